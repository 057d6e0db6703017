// The terminal's command line, the Open Ports range and address, the send string and its saved
// list, and the report text: pure functions, cases as tables.
#include "command_line.hpp"
#include "netns.hpp"
#include "nubi2_fixtures.hpp"
#include "report_text.hpp"
#include "send_string.hpp"
#include "small_disk.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace nubi2::test {
namespace {

TEST(CommandLine, NamesSettingsAndSwitches) {
  // The comma separates port names and also the fields of /P, so this line checks that 8, N and 1
  // stay with the switch and are not read as further names.
  CommandLine c = ParseCommandLine("COM3,COM5 /P9600,8,N,1 /WC");
  EXPECT_EQ(c.ports, (std::vector<int>{3, 5}));
  EXPECT_TRUE(c.settings);
  EXPECT_EQ(c.dcb.BaudRate, 9600u);
  EXPECT_EQ(c.dcb.ByteSize, 8);
  EXPECT_EQ(c.dcb.Parity, NOPARITY);
  EXPECT_EQ(c.dcb.StopBits, ONESTOPBIT);
  EXPECT_EQ(c.arrange, 'C');
  EXPECT_TRUE(c.errors.empty());
  EXPECT_FALSE(c.invalid);

  // Names and switches are read in either case and the fill letter is raised: z gives 'Z'. Without
  // a /W the arrangement falls back to 'V'.
  c = ParseCommandLine("com3 /fz");
  EXPECT_EQ(c.ports, std::vector<int>{3});
  EXPECT_TRUE(c.fill);
  EXPECT_EQ(c.fillChar, 'Z');
  EXPECT_EQ(c.arrange, 'V');
  EXPECT_EQ(ParseCommandLine("/Fa").fillChar, 'A');
  // A character that is not a letter, or none, leaves the fill at 'H'.
  EXPECT_EQ(ParseCommandLine("/F#").fillChar, 'H');
  EXPECT_EQ(ParseCommandLine("/F").fillChar, 'H');
  EXPECT_TRUE(ParseCommandLine("/X").invalid);
  EXPECT_TRUE(ParseCommandLine("/max").maximize);
  EXPECT_TRUE(ParseCommandLine("COM1 /?").help);
  // A blank may separate names, and blanks around a comma inside /P do not end the switch. The
  // parser accepts 1.5 stop bits with 7 data bits; refusing such a pair is left to the Port
  // Settings dialog.
  c = ParseCommandLine("COM2 COM7 /P19200 , 7,e,1.5 /wh");
  EXPECT_EQ(c.ports, (std::vector<int>{2, 7}));
  EXPECT_EQ(c.dcb.BaudRate, 19200u);
  EXPECT_EQ(c.dcb.ByteSize, 7);
  EXPECT_EQ(c.dcb.Parity, EVENPARITY);
  // The letter sets the parity only; input parity checking stays off as in the default.
  EXPECT_FALSE(c.dcb.fParity);
  EXPECT_EQ(c.dcb.StopBits, ONE5STOPBITS);
  EXPECT_EQ(c.arrange, 'H');
}

TEST(CommandLine, DevicePathsStandWhereComNamesDo) {
  struct Case {
    const char* line;
    std::vector<int> ports;
    std::vector<std::string> devices;
    // The second row has no /P, so its 115200 is the rate of the default Dcb.
    uint32_t baud;
  } cases[] = {
      {"/dev/pts/3 /P9600,8,N,1", {}, {"/dev/pts/3"}, 9600},
      {"/dev/ttyUSB0,COM3,/dev/pts/12 /WC", {3}, {"/dev/ttyUSB0", "/dev/pts/12"}, 115200},
      {"COM2 /dev/Serial/By-Id/usb-X /P19200", {2}, {"/dev/Serial/By-Id/usb-X"}, 19200},
  };
  for (const Case& k : cases) {
    CommandLine c = ParseCommandLine(k.line);
    EXPECT_TRUE(c.namesPorts) << k.line;
    EXPECT_FALSE(c.invalid) << k.line;
    EXPECT_TRUE(c.errors.empty()) << k.line << ": " << (c.errors.empty() ? "" : c.errors[0]);
    EXPECT_EQ(c.ports, k.ports) << k.line;
    // Paths keep their letter case, unlike COM names. Numbers and paths go into separate lists, so
    // the order between a number and a path is not kept.
    EXPECT_EQ(c.devices, k.devices) << k.line;
    EXPECT_EQ(c.dcb.BaudRate, k.baud) << k.line;
  }
  EXPECT_EQ(ParseCommandLine("/dev/pts/3 /WC").arrange, 'C');
  // A switch is no path, and a path alone after a switch does not name ports.
  EXPECT_TRUE(ParseCommandLine("/X").invalid);
  EXPECT_FALSE(ParseCommandLine("/MAX /dev/pts/3").namesPorts);
}

TEST(CommandLine, AnyLengthAndContentStaysInThePortTable) {
  struct Case {
    // A std::string because the last row holds a NUL, which would end a C string early. Its length
    // 13 is the twelve written bytes plus the literal's closing NUL, so a NUL follows COM9 as
    // well.
    std::string line;
    std::vector<int> ports;
    // A refused name or a bad /P adds one message and the good names are kept. A repeated name is
    // merged silently: COM4 three times gives one port and no error.
    std::size_t errors;
  } cases[] = {
      {"COM256,COM257", {256}, 1},
      {"COM0,COM1", {1}, 1},
      {"COM99999999999999999999999", {}, 1},
      {"COMCOMCOM3", {}, 1},
      {"COM", {}, 1},
      {"COM4,COM4,COM4", {4}, 0},
      {"COM3 /P9600,9,N,1", {3}, 1},
      {"COM3 /P0", {3}, 1},
      {"COM3 /P99999999999", {3}, 1},
      {"COM3 /P9600,8,Q,1", {3}, 1},
      {"COM3 /P9600,8,N,3", {3}, 1},
      {"COM3 /P", {3}, 1},
      {std::string("COM3\0\xff\x01,COM9", 13), {3, 9}, 0},
  };
  for (const Case& k : cases) {
    CommandLine c = ParseCommandLine(k.line);
    EXPECT_EQ(c.ports, k.ports) << k.line;
    EXPECT_EQ(c.errors.size(), k.errors) << k.line;
    for (const auto& e : c.errors) EXPECT_LT(e.size(), 200u) << k.line;
  }
  // Far longer than 79 characters: every name is read, none beyond the table.
  std::string line;
  for (int i = 1; i <= 300; ++i) line += "COM" + std::to_string(i) + ",";
  CommandLine c = ParseCommandLine(line);
  EXPECT_EQ(c.ports.size(), 256u);
  EXPECT_EQ(c.ports.back(), 256);
  // 300 names less the 256 of the table leaves 44, one message each for COM257 to COM300; the
  // comma at the end adds none.
  EXPECT_EQ(c.errors.size(), 44u);
  // A bad /P leaves the default as it was.
  Dcb dcb;
  // The rate 9600 is fine by itself, yet the result must stay 4800: /P is applied whole or not at
  // all.
  dcb.BaudRate = 4800;
  EXPECT_EQ(ParseCommandLine("COM1 /P9600,4", dcb).dcb.BaudRate, 4800u);
  std::string junk(100000, 'C');
  // Text that is no name, path or switch makes the whole line invalid. The same text behind "COM"
  // counts as one bad port name and gives one message, whatever its length.
  EXPECT_TRUE(ParseCommandLine(junk).invalid);
  EXPECT_EQ(ParseCommandLine("COM" + junk).errors.size(), 1u);
}

TEST(OpenPorts, RangeOfPorts) {
  struct Case {
    const char* text;
    // nullopt means the text was refused; an empty list means it was accepted and selects nothing,
    // as with 5-3. Unlike the command line, one number outside the table refuses everything:
    // 250-257 does not yield 250 to 256.
    std::optional<std::vector<int>> ports;
  } cases[] = {
      {"3-5,21,45,51-53,74", std::vector<int>{3, 4, 5, 21, 45, 51, 52, 53, 74}},
      {"5-3", std::vector<int>{}},
      {" 7 , 9* ", std::vector<int>{7, 9}},
      {"3-", std::nullopt},
      {"3-15,", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"-3", std::nullopt},
      {"3--5", std::nullopt},
      {"3-4-5", std::nullopt},
      {"a", std::nullopt},
      {"0", std::nullopt},
      {"250-257", std::nullopt},
      {"1-99999999999999999999", std::nullopt},
      {"256", std::vector<int>{256}},
  };
  for (const Case& k : cases) EXPECT_EQ(ParsePortRange(k.text), k.ports) << k.text;
  EXPECT_EQ(ParsePortRange("1-256")->size(), 256u);
  // 3-15 gives 13 ports, 51-56 gives 6, and 21, 45 and 74 one each: 22, both ends of a range
  // included.
  EXPECT_EQ(ParsePortRange("3-15,21,45,51-56,74")->size(), 22u);
}

TEST(OpenPorts, DevicePathsAmongTheRange) {
  using Ports = std::vector<int>;
  using Devices = std::vector<std::string>;
  struct Case {
    const char* text;
    // Numbers and paths are sorted into their own lists, so the 9 after a path joins 3, 4 and 5,
    // and a repeated path is kept once. Blanks around a path are dropped but one inside refuses
    // it, and one bad item refuses the whole text.
    std::optional<PortSelection> want;
  } cases[] = {
      {"/dev/pts/0", PortSelection{Ports{}, Devices{"/dev/pts/0"}}},
      {" /dev/ttyUSB0 ", PortSelection{Ports{}, Devices{"/dev/ttyUSB0"}}},
      {"3-5,/dev/ttyUSB0,9", PortSelection{Ports{3, 4, 5, 9}, Devices{"/dev/ttyUSB0"}}},
      {"/dev/pts/3,/dev/pts/3,7", PortSelection{Ports{7}, Devices{"/dev/pts/3"}}},
      {"4", PortSelection{Ports{4}, Devices{}}},
      {"/dev/pts/0,", std::nullopt},
      {"/dev/pts/0,3-", std::nullopt},
      {"/ttyS0", std::nullopt},
      {"/dev/", std::nullopt},
      {"/dev/my port", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& k : cases) EXPECT_EQ(ParsePortSelection(k.text), k.want) << k.text;
}

TEST(OpenPorts, SocketAddressAndPort) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {{"192.168.1.10", true},      {"192.168.1.0", false},
               {"192.168.1.255", false},    {"192.168.001.000", true},
               {"10.0.0.1", true},          {"255.255.255.255", false},
               {"192.168.100.1000", false}, {"1.2.3", false},
               {"a.b.c.d", false},          {"", false},
               {"1.2.3.4.5", false},        {"300.1.1.1", false},
               {"192.168.001.005", true},   {"1..2.3", false},
               {"0x1.2.3.4", false},        {" 1.2.3.4", false}};
  for (const Case& k : cases) EXPECT_EQ(IsValidSocketIp(k.text), k.valid) << k.text;
  // The one reading of an address, for the dialog and for the connection alike.
  struct Parsed {
    const char* text;
    std::optional<uint32_t> address;
  } parsed[] = {{"192.168.001.005", 0xC0A80105u}, {"010.000.000.009", 0x0A000009u}, {"127.0.0.1", 0x7F000001u},
                {"1.2.3", std::nullopt},          {"1.2.3.0256", std::nullopt},     {"1.2.3.", std::nullopt},
                {"1.2.3.4.", std::nullopt},       {"-1.2.3.4", std::nullopt}};
  for (const Parsed& k : parsed) EXPECT_EQ(ParseDottedIpv4(k.text), k.address) << k.text;
  EXPECT_EQ(ParseSocketPort("4001"), 4001);
  // 0 and 65536 lie just outside the usable TCP ports, and 12a must fail as a whole instead of
  // being read as 12.
  EXPECT_EQ(ParseSocketPort("0"), std::nullopt);
  EXPECT_EQ(ParseSocketPort("65536"), std::nullopt);
  EXPECT_EQ(ParseSocketPort("12a"), std::nullopt);
}

TEST(SendString, HexAsciiAndTheLimit) {
  // One buffer serves all the calls on purpose: a success replaces its content, a failure must
  // leave what the call before put there.
  std::string bytes;
  EXPECT_EQ(SendStringBytes("0d0A41", true, bytes), SendStringError::None);
  EXPECT_EQ(bytes, "\r\nA");
  // A last digit without a partner is dropped without an error: 41 gives "A" and the 4 is ignored.
  EXPECT_EQ(SendStringBytes("414", true, bytes), SendStringError::None);
  EXPECT_EQ(bytes, "A");
  bytes = "kept";
  EXPECT_EQ(SendStringBytes("0G", true, bytes), SendStringError::InvalidHex);
  EXPECT_EQ(bytes, "kept");
  EXPECT_EQ(SendStringBytes("0G", false, bytes), SendStringError::None);
  EXPECT_EQ(bytes, "0G");
  EXPECT_EQ(SendStringBytes(std::string(256, 'x'), false, bytes), SendStringError::None);
  EXPECT_EQ(bytes.size(), 256u);
  EXPECT_EQ(SendStringBytes(std::string(257, 'x'), false, bytes), SendStringError::TooLong);
  EXPECT_EQ(bytes.size(), 256u);  // not cut, not changed
  // The limit counts bytes to send, not characters typed: 512 hex digits make 256 bytes and fit,
  // 514 make 257 and do not.
  EXPECT_EQ(SendStringBytes(std::string(512, 'a'), true, bytes), SendStringError::None);
  EXPECT_EQ(SendStringBytes(std::string(514, 'a'), true, bytes), SendStringError::TooLong);
}

TEST(SendString, SavedListIsReplacedWhole) {
  std::string dir = MakeTempDir("strings");
  std::string path = dir + "/HexAsciiStrings.txt";
  // The directory is new, so the file does not exist yet: a missing list loads as an empty one.
  EXPECT_TRUE(LoadSavedStrings(path).empty());
  ASSERT_TRUE(SaveSavedStrings(path, {"0D0A", "AT&F", "hello"}));
  EXPECT_EQ(LoadSavedStrings(path), (std::vector<std::string>{"0D0A", "AT&F", "hello"}));
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "0D0A\nAT&F\nhello\n");
  std::filesystem::remove_all(dir);
}

TEST(SendString, FullDiskLeavesTheOldListWhole) {
  // Mounting the small file system needs root.
  LH_REQUIRE_ROOT();
  std::string dir = MakeTempDir("strings-full");
  lh::test::SmallDisk disk;
  // A fatal failure inside Mount returns only from Mount; the wrapper stops the test too, before
  // it writes to a disk that is not there.
  ASSERT_NO_FATAL_FAILURE(disk.Mount(dir, "16k"));
  std::string path = disk.Path() + "/HexAsciiStrings.txt";
  ASSERT_TRUE(SaveSavedStrings(path, {"0D0A", "AT&F"}));
  // 4000 lines of 41 bytes are 164000 bytes, about ten times the disk, so the save runs out of
  // room. Writing straight over the old file would lose the two strings checked below.
  std::vector<std::string> many(4000, std::string(40, 'x'));
  EXPECT_FALSE(SaveSavedStrings(path, many));
  EXPECT_EQ(LoadSavedStrings(path), (std::vector<std::string>{"0D0A", "AT&F"}));
  // No temporary file is left behind.
  int files = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(disk.Path())) ++files;
  EXPECT_EQ(files, 1);
}

TEST(Report, TimesAndText) {
  using std::chrono::seconds;
  EXPECT_EQ(FormatSpan(seconds(86400 + 2 * 3600 + 3 * 60 + 4)), "1:02:03:04");
  EXPECT_EQ(FormatSpan(seconds(0)), "0:00:00:00");
  // A negative span is shown as zero.
  EXPECT_EQ(FormatSpan(seconds(-5)), "0:00:00:00");
  ReportFigures f;
  f.total = seconds(65);
  f.kbTransmitted = 0.5;
  f.kbReceived = 2;
  f.parityErrors = 3;
  // The whole text is compared, so label spacing counts. Figures print without padding zeros
  // (0.5K, 2K), and Total Errors is not summed from the lines below it: it stays 0 beside 3 parity
  // errors.
  EXPECT_EQ(ReportText(f),
            "Total time : 0:00:01:05\nTotal time sending  : 0:00:00:00\nTotal time receiving: 0:00:00:00\n"
            "___________________________\nTotal Bytes Transfered: 0.5K\nTotal Bytes Received  : 2K\n"
            "___________________________\nTotal Errors     : 0\nParity Errors    : 3\nFraming Errors: 0\n"
            "Overrun Errors: 0\n");
  EXPECT_EQ(WithCrLf("a\nb\n"), "a\r\nb\r\n");
}

}  // namespace
}  // namespace nubi2::test
