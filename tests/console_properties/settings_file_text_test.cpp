// What Load Settings from a File takes from a file's lines for the pages, without widgets:
// a line filtered by the field selection, the selected groups of a block line, and an
// IO-Link master's configuration text without its comment header.
#include "core/deviceserver/device_server_config.hpp"
#include "core/iolink/iolink_layer.hpp"
#include "core/views/field_selection.hpp"

#include <gtest/gtest.h>

namespace lh::console {
namespace {

// The result follows the order of the selection, not of the line, and drops the comma after the
// last item. Ids are matched against whole items, so the 25 inside the quoted text of item 24 is
// not taken for item 25. Absent ids are skipped, except Clone Port: 40_02 yields "1" when a port
// line lacks it, and nothing on other lines.
TEST(SettingsFileText, FilterLineBySelection) {
  const std::string network = "10,\"10.0.0.5\",11,\"255.255.0.0\",12,\"10.0.0.1\",13,\"30\",";
  const std::string ports = "41_01,\"RS-232\",42_01,\"9600\",41_02,\"RS-485\",4C_02,\"1\",";
  const std::string email = "22,\"ops@example.com\",24,\"Hello 25, 13,\",25,\"1\",";
  struct Case {
    const char* what;
    std::string line;
    std::vector<std::string> selection;
    std::string filtered;
  };
  const std::vector<Case> cases = {
      {"in selection order, the last comma gone", network, {"13", "10"}, "13,\"30\",10,\"10.0.0.5\""},
      {"nothing selected", network, {}, ""},
      {"an id the line lacks", network, {"14", "11"}, "11,\"255.255.0.0\""},
      {"network ids only from a network line", ports, {"10", "41_02"}, "41_02,\"RS-485\""},
      {"RFC1006 ids only from an RFC1006 line", "80,\"102\",81_01,\"ab\",", {"81_01"}, "81_01,\"ab\""},
      {"RFC1006 ids skipped elsewhere", ports, {"81_01"}, ""},
      {"a port's settings", ports, {"4C_02", "42_01"}, "4C_02,\"1\",42_01,\"9600\""},
      {"a Clone Port the file lacks counts as set", ports, {"40_02", "41_02"}, "40_02,\"1\",41_02,\"RS-485\""},
      {"a Clone Port the file holds", "40_02,\"0\",41_02,\"RS-485\",", {"40_02"}, "40_02,\"0\""},
      {"Clone Port only on a port line", email, {"40_02"}, ""},
      {"an id inside another value is no item", email, {"25", "24"}, "25,\"1\",24,\"Hello 25, 13,\""},
      {"an empty value", "20,\"\",21,\"host\",", {"20", "21"}, "20,\"\",21,\"host\""},
      {"the last item without its comma",
       "10,\"10.0.0.5\",11,\"255.0.0.0\"",
       {"11", "10"},
       "11,\"255.0.0.0\",10,\"10.0.0.5\""},
      {"an empty line", "", {"10", "40_01"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FilterLineBySelection(c.line, c.selection), c.filtered);
  }
}

// Selection entries carry the style's tag before the section name, so the plain id "10" selects
// nothing here. Sections come out in selection order, each with its own trailing comma plus one
// more, which gives the ",," at the ends.
TEST(SettingsFileText, SelectedSectionsOfABlockLine) {
  const std::string block = "[NETWORK],IPAddress=10.0.0.5,[SERIAL1],Baud=9600,Mode=RS-232,[SERIAL10],Baud=1200,";
  const std::string N = NewStyleSectionTag;
  EXPECT_EQ(SelectedSectionsText(block, {N + "SERIAL1", "10", N + "NETWORK"}, NewStyleSectionTag),
            "[SERIAL1],Baud=9600,Mode=RS-232,,[NETWORK],IPAddress=10.0.0.5,,");
  // Names are compared whole: SERIAL1 above did not bring in SERIAL10, nor does SERIAL10 bring in
  // SERIAL1.
  EXPECT_EQ(SelectedSectionsText(block, {N + "SERIAL10"}, NewStyleSectionTag), "[SERIAL10],Baud=1200,,");
  // A section that the block lacks and a tag without a name both select nothing.
  EXPECT_EQ(SelectedSectionsText(block, {N + "SERIAL2", N}, NewStyleSectionTag), "");
  // The other style's tag is not this one's.
  EXPECT_EQ(SelectedSectionsText(block, {N + "NETWORK"}, ProtocolSectionTag), "");
}

// The // lines go, the blank line before the brace stays as "\n", and each CRLF becomes LF. Text
// without such a header is kept in full, braces or not.
TEST(SettingsFileText, AnIoLinkConfigurationTextWithoutItsHeader) {
  EXPECT_EQ(IoLinkConfigTextOfFile("//DEVICE CONFIGURATION DATA\r\n//Device Name = M\r\n\r\n{\r\n  \"a\": 1\r\n}\r\n"),
            "\n{\n  \"a\": 1\n}\n");
  EXPECT_EQ(IoLinkConfigTextOfFile("{\"a\": 1}"), "{\"a\": 1}");
  EXPECT_EQ(IoLinkConfigTextOfFile("no braces\r\nat all"), "no braces\nat all");
  // A CR with no LF after it is not a line break, so it stays.
  EXPECT_EQ(IoLinkConfigTextOfFile("x{\r"), "x{\r");
}

}  // namespace
}  // namespace lh::console
