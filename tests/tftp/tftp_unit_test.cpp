// What the client does before anything reaches the network: packet building, refused
// arguments, steps called out of turn.
#include "tftp_client.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace {

// Checks packet building, refusals and datagram reading without a server. The first tests fill a
// TftpPacket and look at its bytes and length. The client tests then make calls that must return
// kFailed and compare the exact error text; several reuse one client, which shows that a refused
// call leaves it able to answer the next. The last two feed handwritten datagrams to ReadTftpAck
// and ReadTftpData through tables of cases.
TEST(TftpPacket, BuildsBigEndianWordsTextsAndZeros) {
  TftpPacket p;
  EXPECT_TRUE(p.AddWord(0x0102));
  EXPECT_TRUE(p.AddText("ab"));
  EXPECT_TRUE(p.AddZero());
  ASSERT_EQ(p.length, 5);
  EXPECT_EQ(std::memcmp(p.data,
                        "\x01\x02"
                        "ab\0",
                        5),
            0);
}

TEST(TftpPacket, OverflowMarksThePacketInvalidInsteadOfWritingPastIt) {
  TftpPacket p;
  // One byte short of full: the first zero fills the packet exactly, the second overflows and sets
  // length to -1.
  const std::string fill(kTftpPacketSize - 1, 'x');
  EXPECT_TRUE(p.AddText(fill.c_str()));
  EXPECT_TRUE(p.AddZero());
  EXPECT_EQ(p.length, kTftpPacketSize);
  EXPECT_FALSE(p.AddZero());
  EXPECT_EQ(p.length, -1);
  EXPECT_FALSE(p.AddWord(1));  // stays invalid
  EXPECT_EQ(p.length, -1);
  TftpPacket q;
  q.AddWord(1);
  // The word's 2 bytes and kTftpPacketSize - 1 of text make one byte too many, so the text is
  // refused and the packet turns invalid.
  EXPECT_FALSE(q.AddText(fill.c_str()));
  EXPECT_EQ(q.length, -1);
}

class TftpRefusals : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes running side by side out of each other's
    // folder.
    dir_ = std::filesystem::temp_directory_path() / ("lhtftp-unit-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    file_ = (dir_ / "local.bin").string();
    FILE* f = std::fopen(file_.c_str(), "wb");
    std::fputs("data", f);
    std::fclose(f);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
  std::string file_;
};

TEST_F(TftpRefusals, AnAddressThatDoesNotParseIsNeverUsed) {
  for (const char* bad : {"", "server", "10.0.0", "10.0.0.256", "1.2.3.4.5"}) {
    CTFTPClient c;
    EXPECT_EQ(c.StartRead(bad, file_.c_str(), 4096), CTFTPClient::kFailed) << bad;
    EXPECT_STREQ(c.GetErrorText(), "Invalid server address.");
    EXPECT_EQ(c.StartWrite(bad, file_.c_str(), "/home/x"), CTFTPClient::kFailed) << bad;
    EXPECT_EQ(c.GetState(), CTFTPClient::kIdle);
  }
  CTFTPClient c;
  EXPECT_EQ(c.StartRead(nullptr, file_.c_str(), 4096), CTFTPClient::kFailed);
}

TEST_F(TftpRefusals, LocalFilesThatCannotBeOpened) {
  CTFTPClient c;
  EXPECT_EQ(c.StartWrite("127.0.0.1", (dir_ / "missing.bin").c_str(), "/home/x"), CTFTPClient::kFailed);
  EXPECT_STREQ(c.GetErrorText(), "Can't open file.");
  EXPECT_EQ(c.StartRead("127.0.0.1", (dir_ / "no-such-folder" / "x.conf").c_str(), 4096), CTFTPClient::kFailed);
  EXPECT_STREQ(c.GetErrorText(), "Can't open file.");
  EXPECT_EQ(c.StartRead("127.0.0.1", nullptr, 4096), CTFTPClient::kFailed);
  EXPECT_STREQ(c.GetErrorText(), "Can't open file.");
}

TEST_F(TftpRefusals, RemoteNamesLongerThan512AreRefused) {
  CTFTPClient c;
  // 513 is the shortest length over the limit. A null name is refused with the same text.
  const std::string tooLong(513, 'n');
  EXPECT_EQ(c.StartWrite("127.0.0.1", file_.c_str(), tooLong.c_str()), CTFTPClient::kFailed);
  EXPECT_STREQ(c.GetErrorText(), "Can't create read req.");
  EXPECT_EQ(c.StartWrite("127.0.0.1", file_.c_str(), nullptr), CTFTPClient::kFailed);
  EXPECT_STREQ(c.GetErrorText(), "Can't create read req.");
}

TEST(TftpSteps, OutOfTurn) {
  CTFTPClient c;
  EXPECT_EQ(c.GetState(), CTFTPClient::kIdle);
  EXPECT_STREQ(c.GetErrorText(), "");
  EXPECT_EQ(c.SendBlock(), CTFTPClient::kFailed);
  EXPECT_STREQ(c.GetErrorText(), "Not connected.");
  EXPECT_EQ(c.ReceiveBlock(), CTFTPClient::kFailed);
  EXPECT_STREQ(c.GetErrorText(), "Not connected.");
  // RunTftpTransfer has a text of its own for a client that was never started; the two single
  // steps say "Not connected."
  EXPECT_EQ(RunTftpTransfer(c), CTFTPClient::kFailed);
  EXPECT_STREQ(c.GetErrorText(), "Not started.");
}

}  // namespace

namespace {

TftpPacket Packet(const std::string& bytes) {
  TftpPacket p;
  p.AddBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
  return p;
}

// Taking ints lets a case write 0xFF without a cast, and push_back keeps zero bytes, at which a C
// string would end.
std::string S(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

TEST(ReadTftpAck, MatchEarlierErrorOther) {
  struct Case {
    std::string bytes;
    std::uint16_t block;
    TftpAckReading reading;
    const char* text;  // error text afterwards, when it is set
  };
  // Earlier here means one block before, counted modulo 65536, so 65535 comes before 0. An error
  // gives # and the code in decimal, 0x12 * 256 + 0x34 = 4660, then the message up to its first
  // zero byte, with the newline shown as a question mark.
  const Case cases[] = {
      {S({0, 4, 0, 7}), 7, TftpAckReading::kMatch, nullptr},
      {S({0, 4, 0, 6}), 7, TftpAckReading::kEarlier, nullptr},
      {S({0, 4, 0xFF, 0xFF}), 0, TftpAckReading::kEarlier, nullptr},  // 65535 before the wrap to 0
      {S({0, 4, 0, 0}), 0, TftpAckReading::kMatch, nullptr},
      {S({0, 4, 0, 8}), 7, TftpAckReading::kOther, nullptr},     // ahead of what was sent
      {S({0, 4, 0, 7, 0}), 7, TftpAckReading::kOther, nullptr},  // not exactly 4 bytes
      {S({0, 4, 0}), 0, TftpAckReading::kOther, nullptr},
      {S({0, 3, 0, 7}), 7, TftpAckReading::kOther, nullptr},
      {S({0, 5, 0, 2}) + "Access violation" + S({0}), 1, TftpAckReading::kError, "#2:Access violation"},
      {S({0, 5, 0, 1}), 1, TftpAckReading::kError, "#1:"},
      {S({0, 5, 0x12, 0x34}) + "no terminator", 1, TftpAckReading::kError, "#4660:no terminator"},
      {S({0, 5, 0, 0}) + "line\nbreak" + S({0}) + "after", 1, TftpAckReading::kError, "#0:line?break"},
      {S({0, 5, 0, 0}) + std::string(1014, 'm'), 1, TftpAckReading::kError, "No ACK found."},
  };
  for (const Case& c : cases) {
    // Filled anew for each case, so a reading that must leave the text alone is seen to do so.
    char text[kTftpPacketSize] = "unchanged";
    EXPECT_EQ(ReadTftpAck(Packet(c.bytes), c.block, text), c.reading) << ::testing::PrintToString(c.bytes);
    EXPECT_STREQ(text, c.text ? c.text : "unchanged") << ::testing::PrintToString(c.bytes);
  }
  char text[kTftpPacketSize] = {};
  // The longest message that fits: 3 characters of prefix, 1013 of message and the ending zero
  // make 1017 bytes. With 1014, in the table above, the text becomes "No ACK found."
  const std::string fits = S({0, 5, 0, 0}) + std::string(1013, 'm');
  EXPECT_EQ(ReadTftpAck(Packet(fits), 1, text), TftpAckReading::kError);
  EXPECT_EQ(std::string(text), "#0:" + std::string(1013, 'm'));
}

TEST(ReadTftpData, ExpectedRepeatedAheadAndMalformed) {
  struct Case {
    std::string bytes;
    std::uint16_t expected;
    TftpDataReading reading;
  };
  // A block holds at most 512 bytes of payload, so 513 is too long. The block just before the
  // expected one is a repeat, also across the wrap: 65535 when 0 is expected. Fewer than 4 bytes,
  // or another opcode, is not data.
  const Case cases[] = {
      {S({0, 3, 0, 1}) + "abc", 1, TftpDataReading::kExpected},
      {S({0, 3, 0, 1}), 1, TftpDataReading::kExpected},  // an empty last block
      {S({0, 3, 0, 1}) + std::string(512, 'x'), 1, TftpDataReading::kExpected},
      {S({0, 3, 0, 1}) + std::string(513, 'x'), 1, TftpDataReading::kTooLong},
      {S({0, 3, 0, 4}), 5, TftpDataReading::kRepeated},
      {S({0, 3, 0xFF, 0xFF}), 0, TftpDataReading::kRepeated},
      {S({0, 3, 0, 0}), 0, TftpDataReading::kExpected},  // block 65536 on the wire
      {S({0, 3, 0, 1}), 0, TftpDataReading::kAhead},
      {S({0, 3, 0, 6}), 5, TftpDataReading::kAhead},
      {S({0, 3, 0}), 1, TftpDataReading::kNotData},
      {S({0, 4, 0, 1}), 1, TftpDataReading::kNotData},
      {S({0, 5, 0, 1}) + "File not found" + S({0}), 1, TftpDataReading::kNotData},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadTftpData(Packet(c.bytes), c.expected), c.reading) << ::testing::PrintToString(c.bytes);
  }
}

}  // namespace
