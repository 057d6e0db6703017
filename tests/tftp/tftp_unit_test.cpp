// What the client does before anything reaches the network: packet building, refused
// arguments, steps called out of turn.
#include "tftp_client.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace {

TEST(TftpPacket, BuildsBigEndianWordsTextsAndZeros) {
  TftpPacket p;
  EXPECT_TRUE(p.AddWord(0x0102));
  EXPECT_TRUE(p.AddText("ab"));
  EXPECT_TRUE(p.AddZero());
  ASSERT_EQ(p.length, 5);
  EXPECT_EQ(std::memcmp(p.data, "\x01\x02" "ab\0", 5), 0);
}

TEST(TftpPacket, OverflowMarksThePacketInvalidInsteadOfWritingPastIt) {
  TftpPacket p;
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
  EXPECT_FALSE(q.AddText(fill.c_str()));
  EXPECT_EQ(q.length, -1);
}

class TftpRefusals : public ::testing::Test {
 protected:
  void SetUp() override {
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
    EXPECT_EQ(c.StartRead(bad, file_.c_str()), CTFTPClient::kFailed) << bad;
    EXPECT_STREQ(c.GetErrorText(), "Invalid server address.");
    EXPECT_EQ(c.StartWrite(bad, file_.c_str(), "/home/x"), CTFTPClient::kFailed) << bad;
    EXPECT_EQ(c.GetState(), CTFTPClient::kIdle);
  }
  CTFTPClient c;
  EXPECT_EQ(c.StartRead(nullptr, file_.c_str()), CTFTPClient::kFailed);
}

TEST_F(TftpRefusals, LocalFilesThatCannotBeOpened) {
  CTFTPClient c;
  EXPECT_EQ(c.StartWrite("127.0.0.1", (dir_ / "missing.bin").c_str(), "/home/x"), CTFTPClient::kFailed);
  EXPECT_STREQ(c.GetErrorText(), "Can't open file.");
  EXPECT_EQ(c.StartRead("127.0.0.1", (dir_ / "no-such-folder" / "x.conf").c_str()), CTFTPClient::kFailed);
  EXPECT_STREQ(c.GetErrorText(), "Can't open file.");
  EXPECT_EQ(c.StartRead("127.0.0.1", nullptr), CTFTPClient::kFailed);
  EXPECT_STREQ(c.GetErrorText(), "Can't open file.");
}

TEST_F(TftpRefusals, RemoteNamesLongerThan512AreRefused) {
  CTFTPClient c;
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
  EXPECT_EQ(RunTftpTransfer(c), CTFTPClient::kFailed);
  EXPECT_STREQ(c.GetErrorText(), "Not started.");
}

}  // namespace
