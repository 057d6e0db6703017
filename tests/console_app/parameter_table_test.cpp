/*
 * Checks the table that pairs two-character parameter ids with names, and the text helpers built
 * around it. FixConfigKeys turns a name at the start of an entry into its id, ParameterNameForId
 * goes the other way, and the remaining helpers write and take apart items of the form id, quoted
 * value, comma.
 */
#include "core/deviceserver/parameter_table.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace lh::console;

namespace {

TEST(ParameterTable, RowsIdsAndEndRow) {
  const auto rows = ParameterTable();
  ASSERT_EQ(rows.size(), 102u);
  EXPECT_STREQ(rows.back().Id, "**");
  EXPECT_STREQ(rows.back().Name, "**");
  EXPECT_STREQ(rows[0].Id, "10");
  EXPECT_STREQ(rows[0].Name, "IP Address");
  EXPECT_STREQ(rows[kFirstRfc1006Row].Id, "80");
  EXPECT_STREQ(rows[kLastRfc1006Row].Id, "84");
  EXPECT_STREQ(rows[100].Name, "Enable Monitoring Secure Data via Telnet");
  std::set<std::string> ids;
  // The end row is left out, as its id is a marker. The ids must be unique because the lookup by
  // id has to return the name of this very row.
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
    const std::string id = rows[i].Id;
    EXPECT_TRUE(ids.insert(id).second) << id;
    ASSERT_EQ(id.size(), 2u);
    EXPECT_EQ(ParameterNameForId(id), rows[i].Name);
  }
  EXPECT_EQ(ParameterNameForId("A1"), "Enable SNMP");
  // The port suffix is ignored: 41_07 is looked up as 41. An unknown id gives an empty name.
  EXPECT_EQ(ParameterNameForId("41_07"), "Mode");
  EXPECT_EQ(ParameterNameForId("ZZ"), "");
}

TEST(ParameterTable, FixConfigKeys) {
  struct Case {
    const char* entry;
    const char* fixed;
  };
  // The name must fill the whole key up to the first equals sign, so Enable does not match inside
  // Enable SNMP and names inside a value stay as they are. For the RFC1006 keys the port number
  // moves behind the id: Local TSAP 05 becomes 81_05.
  const Case cases[] = {
      {"IP Address=1.2.3.4", "10=1.2.3.4"},
      {"Baud Rate=9600", "42=9600"},
      {"Enable SNMP=1", "A1=1"},  // after Enable (4C), which is only its beginning
      {"Enable=1", "4C=1"},
      {"Enable Telnet/ssh=0", "A0=0"},
      {"Local TSAP 05=ab", "81_05=ab"},  // per-port RFC1006 key
      {"ConnectTo TSAP 12=x", "84_12=x"},
      {"TCP Port Number=102", "80=102"},
      {"Email Sender=a=b", "23=a=b"},  // only the key changes
      {"RTS=RTS on", "76=RTS on"},
      {"Mode=Enable SNMP", "41=Enable SNMP"},
      {"UDP IP Address 8=10.0.0.1", "6B=10.0.0.1"},
      {"EOL - Byte 1=13", "49=13"},
      {"Port (Listen)=4000", "4E=4000"},
      {"Unknown Key=5", "Unknown Key=5"},
      {"Baud Rates=9600", "Baud Rates=9600"},  // a longer key is not the name
      {"", ""},
      {"IP Address", "IP Address"},
  };
  for (const Case& c : cases) {
    std::string e = c.entry;
    FixConfigKeys(e);
    EXPECT_EQ(e, c.fixed) << c.entry;
  }
}

TEST(ParameterTable, FirstQuotedItem) {
  struct Case {
    const char* line;
    const char* first;
  };
  // The opening quote must be at index 3, after a two-character id and its comma, or at index 6,
  // after an id with a port suffix such as 41_01. The result ends with the closing quote and
  // leaves the comma out.
  const Case cases[] = {
      {"10,\"1.2.3.4\",11,\"255.0.0.0\",", "10,\"1.2.3.4\""},
      {"41_01,\"RS232\",42_01,\"9600\",", "41_01,\"RS232\""},
      {"12,\"10.0.0.1\"", "12,\"10.0.0.1\""},  // one item without its comma
      {"41_01,\"RS232\"", "41_01,\"RS232\""},
      {"10,\"\",11,\"x\",", "10,\"\""},
      {"no quotes here", ""},
      {"", ""},
      {"1,\"x\"", ""},  // the quote is neither at 3 nor at 6
  };
  for (const Case& c : cases) EXPECT_EQ(FirstQuotedItem(c.line), c.first) << c.line;
}

TEST(ParameterTable, ItemsAndNetworkLine) {
  // A single item ends with a comma so that items can be strung together, while the network line
  // ends without one.
  EXPECT_EQ(ConfigItem("41_01", "RS232"), "41_01,\"RS232\",");
  EXPECT_EQ(NetworkConfigLine("10.0.0.2", "255.255.255.0", "10.0.0.1"),
            "10,\"10.0.0.2\",11,\"255.255.255.0\",12,\"10.0.0.1\"");
}

}  // namespace
