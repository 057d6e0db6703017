// What the statistics view shows and what the user types, without widgets: port ranges, the
// command line, cell texts, the throughput bar, column resets and the printed lines.
#include "columns.hpp"
#include "port_input.hpp"
#include "view_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lh::vexo2::test {
namespace {

// Both ends are included, so Seq(3, 5) gives 3, 4, 5, and a above b gives an empty list.
std::vector<unsigned> Seq(unsigned a, unsigned b) {
  std::vector<unsigned> v;
  for (unsigned n = a; n <= b; ++n) v.push_back(n);
  return v;
}

// Appends the parts as they come, without sorting or dropping doubles. The expected lists must
// therefore be written in ascending order, as ParsePortRange is expected to return them.
std::vector<unsigned> Join(std::vector<std::vector<unsigned>> parts) {
  std::vector<unsigned> v;
  for (auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

// The numbers are compared only when the result is Ok, so a refused case leaves its list empty.
struct RangeCase {
  const char* text;
  RangeParse result;
  std::vector<unsigned> numbers;
};

// A descending range such as "5-3" is accepted and names nothing, and "3-5-7" counts as "3-5". The
// end of "1-4294967297" is 2^32 + 1, which would shrink to 1 in 32 bits and pass as "1-1", so the
// bound has to be checked before any narrowing.
TEST(PortRange, PartsNumbersAndRefusals) {
  const std::vector<RangeCase> cases = {
      {"3-15,21,45,51-56,74", RangeParse::Ok, Join({Seq(3, 15), {21, 45}, Seq(51, 56), {74}})},
      {"3 - 5", RangeParse::Ok, {3, 4, 5}},
      {"*7*", RangeParse::Ok, {7}},
      {"5-3", RangeParse::Ok, {}},
      {"1000", RangeParse::Ok, {1000}},
      {"1-1000", RangeParse::Ok, Seq(1, 1000)},
      {"4,4,3-4", RangeParse::Ok, {3, 4}},
      {"3-5-7", RangeParse::Ok, {3, 4, 5}},
      {"3-", RangeParse::Invalid, {}},
      {"-5", RangeParse::Invalid, {}},
      {"3,,5", RangeParse::Invalid, {}},
      {"3;5", RangeParse::Invalid, {}},
      {"", RangeParse::Invalid, {}},
      {"-", RangeParse::Invalid, {}},
      {"COM3", RangeParse::Invalid, {}},
      // Numbers that would collide with the family codes, or name no port.
      {"1001", RangeParse::OutOfBounds, {}},
      {"0", RangeParse::OutOfBounds, {}},
      {"0-5", RangeParse::OutOfBounds, {}},
      {"998-1002", RangeParse::OutOfBounds, {}},
      {"1-4294967297", RangeParse::OutOfBounds, {}},
      {"99999999999999999999999999999999", RangeParse::OutOfBounds, {}},
  };
  for (const RangeCase& c : cases) {
    // The leftover 999999 proves that an accepted text replaces the list instead of adding to it:
    // "5-3" must leave it empty.
    std::vector<unsigned> numbers{999999};
    EXPECT_EQ(ParsePortRange(c.text, &numbers), c.result) << c.text;
    if (c.result == RangeParse::Ok) {
      EXPECT_EQ(numbers, c.numbers) << c.text;
    }
  }
}

// Written out, the ranges name 20 million numbers, yet the result holds each of the 1000 ports
// once. The final "7" is already among them and must change nothing.
TEST(PortRange, AHugeTextStaysWithinThePortNumbers) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "1-1000,";
  text += "7";
  std::vector<unsigned> numbers;
  ASSERT_EQ(ParsePortRange(text, &numbers), RangeParse::Ok);
  EXPECT_EQ(numbers, Seq(1, 1000));
}

TEST(CommandLine, KindsSwitchesAndPorts) {
  EXPECT_EQ(ParseCommandLine("").kind, CommandLine::Empty);
  EXPECT_EQ(ParseCommandLine("   ").kind, CommandLine::Empty);
  EXPECT_EQ(ParseCommandLine("hello").kind, CommandLine::Invalid);
  // Digits alone name no port on the command line, although ParsePortRange would accept the same
  // text.
  EXPECT_EQ(ParseCommandLine("3,5").kind, CommandLine::Invalid);

  // The next slash ends a switch, so no space is needed between two of them.
  const CommandLine both = ParseCommandLine("/tessal/marvik");
  EXPECT_EQ(both.kind, CommandLine::Switches);
  // Applied in the fixed order, whatever order they were written in.
  EXPECT_EQ(both.families, (std::vector<Family>{Family::DeviceServer, Family::SerialCard}));
  EXPECT_FALSE(both.help);
  // Switches are matched in either case, and "/?" sets help without adding a family, which leaves
  // four.
  const CommandLine all = ParseCommandLine("/HALCYRA /telvisk /? /marvik /tessal");
  EXPECT_EQ(all.families.size(), 4u);
  EXPECT_TRUE(all.help);

  // The x of "xcom9" is dropped and the empty piece between two commas is skipped. Ports keep the
  // order in which they first appear, so the second COM3 adds nothing.
  const CommandLine ports = ParseCommandLine("com3,com5, COM7 ,xcom9,COM3,,com1-2");
  EXPECT_EQ(ports.kind, CommandLine::Ports);
  // Only 0-9, C, M and O are kept; "COM1-2" becomes COM12; doubles are named once.
  EXPECT_EQ(ports.ports, (std::vector<std::string>{"COM3", "COM5", "COM7", "COM9", "COM12"}));
}

TEST(CommandLine, ALineOfAnyLengthIsReadWhole) {
  std::string line = "COM1";
  for (int n = 2; n <= 3000; ++n) line += ",COM" + std::to_string(n);
  const CommandLine cl = ParseCommandLine(line);
  ASSERT_EQ(cl.kind, CommandLine::Ports);
  ASSERT_EQ(cl.ports.size(), 3000u);
  EXPECT_EQ(cl.ports.back(), "COM3000");
  // An unknown switch of 100000 characters is passed over and the one after it still counts.
  const CommandLine longSwitch = ParseCommandLine("/" + std::string(100000, 'x') + "/TELVISK");
  EXPECT_EQ(longSwitch.families, std::vector<Family>{Family::VirtualSerial});
}

TEST(CellText, StatesValuesAndTimes) {
  // The raw record and the counters get different values for the same kind of total, 77 and
  // 4294967295, so a column that reads the wrong source shows up.
  RawPortStats raw;
  PortCounters c;
  raw.StatusFlags = kFlagOpen | kFlagCts | kFlagCd;
  raw.TxTotalRaw = 77;
  // The largest 32-bit value would print as -1 if it passed through a signed int.
  c.TxTotal = 4294967295u;
  // Column 10 adds the three error counters: 65535 + 2 + 3 = 65540, which no longer fits 16 bits.
  c.OverrunErrors = 65535;
  c.FramingErrors = 2;
  c.ParityErrors = 3;
  c.TxDelta = 1000;
  // This field and the next hold the same span in different units. 3723 seconds are 1 hour, 2
  // minutes and 3 seconds, so both time columns must read 1:02:03.
  c.CDRunTime = 3723000;  // ms
  c.CDDayRunTime = 3723;  // s
  c.RxCPSDayAvMax = 9;
  EXPECT_EQ(CellText(0, "COM3", raw, c, 2000), "COM3");
  EXPECT_EQ(CellText(1, "COM3", raw, c, 2000), "OPEN");
  EXPECT_EQ(CellText(2, "COM3", raw, c, 2000), "ON");
  EXPECT_EQ(CellText(3, "COM3", raw, c, 2000), "OFF");
  EXPECT_EQ(CellText(4, "COM3", raw, c, 2000), "ON");
  // 1000 * 10 * 1000 / 2000 = 5000. The ending "*$" marks the cell as a bar for IsBarText.
  EXPECT_EQ(CellText(7, "COM3", raw, c, 2000), "5000*$");
  // An interval of zero must give 0 and not a division by zero.
  EXPECT_EQ(CellText(7, "COM3", raw, c, 0), "0*$");
  EXPECT_EQ(CellText(8, "COM3", raw, c, 2000), "4294967295");
  EXPECT_EQ(CellText(10, "COM3", raw, c, 2000), "65540");
  EXPECT_EQ(CellText(17, "COM3", raw, c, 2000), "77");
  EXPECT_EQ(CellText(31, "COM3", raw, c, 2000), "9");
  EXPECT_EQ(CellText(53, "COM3", raw, c, 2000), "1:02:03");
  EXPECT_EQ(CellText(55, "COM3", raw, c, 2000), "1:02:03");
  // A closed port shows every line off, whatever its flags say.
  raw.StatusFlags = kFlagCts;
  EXPECT_EQ(CellText(1, "COM3", raw, c, 2000), "CLOSED");
  EXPECT_EQ(CellText(2, "COM3", raw, c, 2000), "OFF");
}

TEST(ThroughputBar, StaysInsideItsCell) {
  struct Case {
    std::uint64_t value;
    int width;
    std::uint64_t maximum;
    int bar;
  };
  // Widths are rounded to the nearest whole: 600 * 100 / 115200 is about 0.52 and gives 1, while a
  // value of 1 gives 0. UINT64_MAX times 144 would overflow 64 bits, so the value has to be
  // limited before multiplying. A width or maximum that is zero, or a negative width, gives no
  // bar.
  const Case cases[] = {
      {57600, 100, 115200, 50},    {0, 100, 115200, 0},           {115200, 100, 115200, 100},
      {1500000, 100, 115200, 100}, {UINT64_MAX, 144, 19200, 144}, {1, 100, 115200, 0},
      {600, 100, 115200, 1},       {57600, 0, 115200, 0},         {57600, 100, 0, 0},
      {57600, -5, 115200, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BarWidth(c.value, c.width, c.maximum), c.bar) << c.value << " " << c.width << " " << c.maximum;
  std::uint64_t v = 0;
  EXPECT_TRUE(IsBarText("57600*$", &v));
  EXPECT_EQ(v, 57600u);
  EXPECT_FALSE(IsBarText("57600", &v));
}

TEST(StateColours, ByText) {
  EXPECT_EQ(ColourOfText("OFF"), StateColour::Grey);
  EXPECT_EQ(ColourOfText("CLOSED"), StateColour::DarkRed);
  EXPECT_EQ(ColourOfText("ON"), StateColour::Blue);
  EXPECT_EQ(ColourOfText("OPEN"), StateColour::Green);
  // The whole text has to match: "ONE" begins with "ON" but gets no colour of its own.
  EXPECT_EQ(ColourOfText("ONE"), StateColour::Normal);
}

TEST(ResetColumns, StatesAndRawValuesAreRefused) {
  for (int id = 0; id < kColumnCount; ++id) {
    // Fresh counters for every column keep one reset from hiding the effect of another.
    PortCounters c;
    c.TxTotal = 5;
    c.RxTotal = 6;
    c.OverrunErrors = c.FramingErrors = c.ParityErrors = 7;
    c.PrevTxRaw = 8;
    const bool refused = id <= 7 || (id >= 14 && id <= 21);
    EXPECT_EQ(ResetColumn(id, &c), !refused) << id;
    // No column reset may touch the previous raw value, whether it is accepted or refused.
    EXPECT_EQ(c.PrevTxRaw, 8u) << id;
    if (id == 8) {
      EXPECT_EQ(c.TxTotal, 0u);
    }
    if (id == 8) {
      EXPECT_EQ(c.RxTotal, 6u);  // TxTotal alone
    }
    // Column 10 shows a sum, so its reset has to clear all three parts.
    if (id == 10) {
      EXPECT_EQ(c.OverrunErrors + c.FramingErrors + c.ParityErrors, 0);
    }
    // Column 12 must leave the overrun count alone.
    if (id == 12) {
      EXPECT_EQ(c.OverrunErrors, 7u);
    }
  }
  PortCounters all;
  all.TxTotal = all.CDRuns = all.CDHourRunTimeWrk = all.TxCPSDayAvMaxWrk = 9;
  // These fields and PrevFlags survive a full reset, while the counters set above return to their
  // defaults.
  all.PrevRxRaw = all.TxDelta = 4;
  all.PrevFlags = 0x100;
  ResetPortCounters(&all);
  PortCounters expected;
  expected.PrevRxRaw = expected.TxDelta = 4;
  expected.PrevFlags = 0x100;
  EXPECT_EQ(all, expected);
}

TEST(PrintText, CellsPaddedBarsBlankAndLinesWrapped) {
  const std::vector<std::string> lines =
      PrintLines({"Port Name", "Status", "Actual Throughput"}, {{"COM3", "OPEN", "57600*$"}});
  // A failed ASSERT ends the test here, before the lines below are read by index.
  ASSERT_EQ(lines.size(), 3u);
  // Each column as wide as its widest text: the values end under their names.
  EXPECT_EQ(lines[0], "Port Name   Status Actual Throughput ");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "     COM3     OPEN    57600          ");
  // The value 4294967295 is ten characters wide, wider than its heading, so both "TxTotal" and "7"
  // are padded to ten.
  EXPECT_EQ(PrintLines({"Port Name", "TxTotal"}, {{"COM3", "4294967295"}, {"COM12", "7"}}),
            (std::vector<std::string>{"Port Name    TxTotal ", "", "     COM3 4294967295 ", "    COM12          7 "}));
  // No space in sight: the lines are cut where they are full.
  const std::vector<std::string> wrapped = WrapLines({"abcdefg", "", "xy"}, 3);
  // The empty line under the headings has to survive wrapping as a line of its own.
  EXPECT_EQ(wrapped, (std::vector<std::string>{"abc", "def", "g", "", "xy"}));
  // A limit of 0 is taken as 1; otherwise the cutting would never advance.
  EXPECT_EQ(WrapLines({"ab"}, 0), (std::vector<std::string>{"a", "b"}));
}

struct WrapCase {
  int charsPerLine;
  std::vector<std::string> wrapped;
};

// Lines are cut between words, at the same places in every line, so the columns stay in line
// on the continued lines.
TEST(PrintText, LinesAreCutBetweenWholeWordsAlike) {
  // The widest texts are 11, 13, 12 and 9 characters, and each column adds one space, so a full
  // line has 49.
  const std::vector<std::string> lines = PrintLines({"Port Name", "OverrunErrors", "Status Flags", "TxCPSInst"},
                                                    {{"COM3", "7", "256", "1234"}, {"COM12  <NA>", "65535", "0", "5"}});
  ASSERT_EQ(lines[0], "  Port Name OverrunErrors Status Flags TxCPSInst ");
  ASSERT_EQ(lines[2], "       COM3             7          256      1234 ");
  ASSERT_EQ(lines[3], "COM12  <NA>         65535            0         5 ");
  // The closing space counts towards the limit: 12 + 14 fills the limit of 26 exactly, while at 20
  // each column gets its own line. "COM12  <NA>" contains spaces itself, so at 9 it is cut inside
  // the cell.
  const WrapCase cases[] = {
      {200, lines},
      // "OverrunErrors" does not fit whole after the names: it starts the next line.
      {20,
       {"  Port Name ", "OverrunErrors ", "Status Flags ", "TxCPSInst ", "", "       COM3 ", "            7 ",
        "         256 ", "     1234 ", "COM12  <NA> ", "        65535 ", "           0 ", "        5 "}},
      {26,
       {"  Port Name OverrunErrors ", "Status Flags TxCPSInst ", "", "       COM3             7 ",
        "         256      1234 ", "COM12  <NA>         65535 ", "           0         5 "}},
      // Shorter than a word: that word is cut where the line ends, in every line alike.
      {9, {"  Port ", "Name ",     "OverrunEr", "rors ",   "Status ", "Flags ",    "TxCPSInst", " ", "",
           "       ", "COM3 ",     "         ", "   7 ",   "       ", "  256 ",    "     1234", " ", "COM12  ",
           "<NA> ",   "        6", "5535 ",     "       ", "    0 ",  "        5", " "}},
  };
  for (const WrapCase& c : cases) {
    EXPECT_EQ(WrapLines(lines, c.charsPerLine), c.wrapped) << c.charsPerLine;
    for (const std::string& l : WrapLines(lines, c.charsPerLine))
      EXPECT_LE(l.size(), static_cast<std::size_t>(c.charsPerLine));
  }
}

struct UnknownCase {
  std::vector<unsigned> numbers;
  const char* text;
};

// The input may be unsorted and hold doubles, like the two 8s here. Two neighbours are listed
// singly, as in "COM6, COM7", while three or more become a run. A single port takes the singular
// wording.
TEST(UnknownPorts, NamedOnceInOrderWithRuns) {
  const UnknownCase cases[] = {
      {{2}, "COM2 was not added: no driver knows this port."},
      {{7, 6}, "COM6, COM7 were not added: no driver knows these ports."},
      {{9, 7, 8, 20, 1000, 999, 998, 8},
       "COM7-COM9, COM20, COM998-COM1000 were not added: no driver knows these ports."},
      {Seq(1, 1000), "COM1-COM1000 were not added: no driver knows these ports."},
  };
  for (const UnknownCase& c : cases) EXPECT_EQ(UnknownPortsText(c.numbers), c.text);
}

}  // namespace
}  // namespace lh::vexo2::test
