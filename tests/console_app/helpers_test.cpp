#include "core/base/console_helpers.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

using namespace lh::console;

namespace {

TEST(ConsoleHelpers, IsValidIPv4) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"1.2.3.4", true},
      {"999.999.999.999", true},  // ranges are not tested
      {"1.2.3.", true},           // the last group may be empty
      {"192.168.100.200", true},
      {"1..2.3", false},
      {"1.2.3.4567", false},
      {"abc", false},
      {"1.2.3.4a", false},  // letters in either case
      {"1.2.3.x", false},
      {"1234567890123456", false},  // 16 characters
      {"1.2.3.4        .", false},  // 16 characters
      {"", false},
      {".1.2.3", false},
      {"1234.1.1.1", false},
      {"1.1234.1.1", false},
      {"1.2.3", false},       // only two dots
      {"1.2.3.4.5", true},    // three characters after the third dot; a fourth dot is not looked for
      {"1.2.3.4.56", false},  // four characters after the third dot
      {"1.2.3.-4", false},
      {"1.2.3:4", false},
      {"1.2.3.4/", false},
      {"1.2.3.4_", false},
      {"1 .2.3.4", true},  // blanks pass the character test
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidIPv4(c.text), c.valid) << '"' << c.text << '"';
}

TEST(ConsoleHelpers, FirmwareStyles) {
  struct Case {
    const char* version;
    bool newStyle;
    bool protocolStyle;
  };
  const Case cases[] = {
      {"Calvorin 9.01", true, false},
      {"Calvorin 8.04", false, false},
      {"Sarovane 10.2", true, false},  // " 1." is not in " 10.2"
      {"Sarovane 1.05", false, false},
      {"Calvorin 9.01 (build 3.1)", false, false},  // any " 3." counts
      {"BootLoader 9.01", false, false},
      {"", false, false},
      {"PRT 1.00", false, true},
      {"PRTX", false, true},
      {"EtherNet/IP 3.10", false, true},
      {"EtherNet/IP 2.10", false, false},
      {"Modbus TCP 4.00", false, true},
      {"Modbus TCP 3.00", false, false},
      {"Modbus EtherNet 3.5", false, true},  // EtherNet is tested first
      {"PNIO 2.01", false, true},
      {"Profinet 1.9", false, false},
      {"Calvorin PNIO 9.00", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsNewStyleFirmware(c.version), c.newStyle) << c.version;
    EXPECT_EQ(IsProtocolStyleFirmware(c.version), c.protocolStyle) << c.version;
  }
}

TEST(ConsoleHelpers, FormatSerialNumber) {
  struct Case {
    std::array<std::uint8_t, 6> bytes;
    const char* text;
  };
  const Case cases[] = {
      {{0x00, 0x01, 0x00, 0x00, 0x30, 0x39}, "0001-012345"},
      {{0, 0, 0, 0, 0, 0}, "0000-000000"},
      {{0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF}, "65535-2147483647"},
      {{0x00, 0x0A, 0x80, 0x00, 0x00, 0x00}, "0010-2147483647"},  // held at the limit
      {{0x00, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF}, "0010-2147483647"},
      {{0x12, 0x34, 0x00, 0x0F, 0x42, 0x40}, "4660-1000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatSerialNumber(c.bytes), c.text);
}

TEST(ConsoleHelpers, AddressAndHexTexts) {
  EXPECT_EQ(FormatIPv4(std::array<std::uint8_t, 4>{192, 168, 0, 254}), "192.168.0.254");
  EXPECT_EQ(FormatIPv4(std::array<std::uint8_t, 4>{0, 0, 0, 0}), "0.0.0.0");
  EXPECT_EQ(FormatIPv4(std::array<std::uint8_t, 4>{255, 255, 255, 255}), "255.255.255.255");
  EXPECT_EQ(HexTextToByte("5A"), 0x5A);
  EXPECT_EQ(HexTextToByte("c7:10"), 0xC7);
  EXPECT_EQ(HexTextToByte("0f"), 0x0F);
  EXPECT_EQ(HexTextToByte("F"), 0);
}

TEST(ConsoleHelpers, SplitAtAsterisk) {
  struct Case {
    const char* text;
    const char* head;
    const char* rest;
  };
  const Case cases[] = {
      {"A*B", "A", "B"}, {"A**B", "A", "*B"}, {"AB", "AB", ""}, {"*B", "", "B"}, {"A*", "A", ""}, {"", "", ""},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(SplitAtAsterisk(text), c.head) << c.text;
    EXPECT_EQ(text, c.rest) << c.text;
  }
  // A list walked item by item.
  std::string list = "one*two*three";
  std::vector<std::string> items;
  while (!list.empty()) items.push_back(SplitAtAsterisk(list));
  EXPECT_EQ(items, (std::vector<std::string>{"one", "two", "three"}));
}

TEST(ConsoleHelpers, ReplaceAll) {
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* out;
  };
  const Case cases[] = {
      {"a]b]", "]", "],", "a],b],"},         // the protocol reply's brackets
      {"]]]", "]", "],", "],],],"},          // replacement holds the pattern: not rescanned
      {"aaa", "aa", "b", "ba"},              // overlapping matches: left to right, no overlap
      {"aaaa", "aa", "a", "aa"},             // what was put in is not matched again
      {"***,x***", "***,", "],", "],x***"},  // longer pattern first, rest left
      {"x,,y", ",", "", "xy"},               // replaced by nothing
      {"abc", "", "X", "abc"},               // empty pattern: nothing changes
      {"abc", "d", "X", "abc"},              // no match
      {"", "a", "b", ""},                    // empty text
      {"abc", "abc", "", ""},                // the whole text
      {"a%b#", "%", "%25", "a%25b#"},        // the new-style body's escapes
      {"[a][b]", "[", "\n[", "\n[a]\n[b]"},  // each match at a text boundary
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    ReplaceAll(text, c.from, c.to);
    EXPECT_EQ(text, c.out) << c.text << " / " << c.from << " / " << c.to;
  }
}

TEST(ConsoleHelpers, ProgramPathUsesTheDataFolder) {
  const std::string folder = testing::TempDir() + "lh_data";
  SetProgramDataFolder(folder);
  EXPECT_EQ(GetProgramPath("LTHDCfg.ini"), folder + "/LTHDCfg.ini");
  SetProgramDataFolder("");
  EXPECT_EQ(GetProgramPath("x"), ProgramDataFolder() + "/x");
  EXPECT_FALSE(ProgramFolder().empty());
  EXPECT_NE(ProgramFolder().back(), '/');
}

TEST(ConsoleHelpers, HelpPagesByContextId) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(testing::TempDir()) / "lh_help";
  fs::remove_all(dir);
  // No help files: nothing to open.
  EXPECT_EQ(ResolveHelpPage(dir.string(), HelpCommand::kContents, 0), "");
  fs::create_directories(dir);
  for (const char* page : {"index.html", "keywords.html", "add_device.html"}) std::ofstream(dir / page) << "<html/>";
  std::ofstream(dir / "contexts.map") << "# context id and page\n1043 add_device.html\r\n77 missing.html\n"
                                      << "78 ../../etc/passwd\n";
  const std::string d = dir.string();
  struct Case {
    HelpCommand command;
    unsigned long data;
    const char* page;
  };
  const Case cases[] = {
      {HelpCommand::kContents, 0, "index.html"},  {HelpCommand::kIndex, 0, "keywords.html"},
      {HelpCommand::kSearch, 0, "index.html"},    {HelpCommand::kContext, 1043, "add_device.html"},
      {HelpCommand::kContext, 104, "index.html"},  // no page of its own
      {HelpCommand::kContext, 77, "index.html"},   // mapped to a page that is not there
      {HelpCommand::kContext, 78, "index.html"},   // a mapped name that leaves the folder is refused
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveHelpPage(d, c.command, c.data), d + "/" + c.page) << c.data;
}

TEST(ConsoleHelpers, FirewallNoteNamesThePorts) {
  const std::string note = FirewallPortsNote();
  EXPECT_NE(note.find("4606"), std::string::npos);
  EXPECT_NE(note.find("5010"), std::string::npos);
  EXPECT_NE(note.find("UDP"), std::string::npos);
  EXPECT_NE(note.find("TCP"), std::string::npos);
}

}  // namespace
