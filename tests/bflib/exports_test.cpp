// The library's outside: which symbols libBFLib.so exports, and the argument checks that
// answer -2 before anything is sent.
#include "BFLib.h"
#include "bf_library.hpp"
#include "bytes.hpp"
#include "process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

using namespace bftest;

namespace {

// Looks at the library from the outside and at two of its inner helpers, with no network in play.
// The symbol table of the built shared object is listed and compared with a fixed set of names.
// Exported calls are then made with arguments they must turn down, each starting from a valid
// record so that one thing at a time is wrong. Last, UsableSwitchAddress and TransferResult are
// called directly, because they decide which addresses are refused and which code a finished or
// failed transfer gives.
TEST(BFLibExports, ExactlyTheFourteenFunctions) {
  std::string out;
  ASSERT_EQ(lh::test::Run({"nm", "-D", "--defined-only", BFLIB_SO_PATH}, &out), 0) << out;
  std::set<std::string> functions;
  std::istringstream lines(out);
  std::string address, kind, name;
  // A defined symbol prints as address, kind and name, so reading three words at a time stays in
  // step. An undefined one has no address and would shift everything after it; --defined-only
  // keeps those out.
  while (lines >> address >> kind >> name) {
    // T is global code, W a weak symbol and i an indirect function. Other kinds, such as data,
    // stay out of the set but still go through the name checks below.
    if (kind == "T" || kind == "W" || kind == "i") functions.insert(name);
    // Nothing of our own C++ code may show, whatever its kind.
    EXPECT_EQ(name.find("_ZN2lh"), std::string::npos) << name;
    EXPECT_EQ(name.find("TFTP"), std::string::npos) << name;
  }
  // Comparing whole sets fails in both directions: on a function that vanished and on one newly
  // exported.
  const std::set<std::string> expected = {
      "BFSchNetWork", "BFSchNetWorkMsg", "BFModDhcpSettings", "BFModIPSettings", "BFAssignGroupIP",
      "BFBackupFile", "BFRestoreFile",   "BFLoadDefaultFile", "BFFWUpgrade",     "BFReboot",
      "BFBLUpgrade",  "BFSignal",        "BFFactoryDefault",  "BFSFPTest"};
  EXPECT_EQ(functions, expected);
}

SwitchRecord Record() {
  RecordBytes b{};
  Put(b, 0, BF_VENDOR_MAKER);
  Put(b, 32, "BF-2208");
  Put(b, 64, Bytes{2, 0, 0, 0, 0, 1});
  Put(b, 71, Bytes{10, 0, 0, 2});
  return RecordFrom(b);
}

// Each of these must be refused before any socket is opened; the unit run has no network
// to reach, so a call that went on would answer -1 instead.
TEST(BFLibExports, BadArgumentsGiveMinusTwo) {
  SwitchRecord r = Record();
  // Built the same way as r, so group[0] also serves as the untouched copy that r is compared with
  // at the end.
  SwitchRecord group[3] = {Record(), Record(), Record()};
  std::uint8_t buffer[8];
  int length = 0;
  struct Case {
    const char* name;
    int result;
  };
  // The calls run while this list is being built, in the order written. A crash on a null pointer
  // therefore shows up before the first expectation is reported.
  const std::vector<Case> cases = {
      {"search without records", BFSchNetWork(nullptr)},
      {"search with callback without records", BFSchNetWorkMsg(nullptr, nullptr, nullptr)},
      {"dhcp without record", BFModDhcpSettings(nullptr, 1)},
      {"dhcp flag 2", BFModDhcpSettings(&r, 2)},
      {"dhcp flag -1", BFModDhcpSettings(&r, -1)},
      {"ip without record", BFModIPSettings(nullptr, "10.0.0.1", nullptr, nullptr)},
      {"ip with all three absent", BFModIPSettings(&r, nullptr, nullptr, nullptr)},
      {"ip of three parts", BFModIPSettings(&r, "10.0.0", nullptr, nullptr)},
      {"mask of five parts", BFModIPSettings(&r, nullptr, "255.255.255.0.0", nullptr)},
      {"empty gateway", BFModIPSettings(&r, nullptr, nullptr, "")},
      {"group without records", BFAssignGroupIP(nullptr, 3, "192.168.0.100", "192.168.0.200", "255.255.255.0")},
      {"group with negative count", BFAssignGroupIP(group, -1, "192.168.0.100", "192.168.0.200", "255.255.255.0")},
      {"group without first", BFAssignGroupIP(group, 3, nullptr, "192.168.0.200", "255.255.255.0")},
      {"group without last", BFAssignGroupIP(group, 3, "192.168.0.100", nullptr, "255.255.255.0")},
      {"group without mask", BFAssignGroupIP(group, 3, "192.168.0.100", "192.168.0.200", nullptr)},
      {"group last below first", BFAssignGroupIP(group, 3, "192.168.0.100", "192.168.0.99", "255.255.255.0")},
      {"group last octets compared unsigned", BFAssignGroupIP(group, 3, "10.0.0.200", "10.0.0.300", "255.0.0.0")},
      {"group unparsable mask", BFAssignGroupIP(group, 3, "192.168.0.100", "192.168.0.200", "255.255")},
      {"backup without record", BFBackupFile(nullptr, "/tmp/x")},
      {"backup without path", BFBackupFile(&r, nullptr)},
      {"backup with empty path", BFBackupFile(&r, "")},
      {"restore without path", BFRestoreFile(&r, nullptr)},
      {"restore of a missing file", BFRestoreFile(&r, "/nonexistent/bflib/Quagga.conf")},
      {"restore of a folder", BFRestoreFile(&r, "/")},
      {"firmware of a missing file", BFFWUpgrade(&r, "/nonexistent/bflib/firmware.bin")},
      {"firmware without path", BFFWUpgrade(&r, nullptr)},
      {"boot loader of a missing file", BFBLUpgrade(&r, "/nonexistent/bflib/bootloader.bin")},
      {"load default without record", BFLoadDefaultFile(nullptr)},
      {"reboot without record", BFReboot(nullptr)},
      {"signal without record", BFSignal(nullptr, 1)},
      {"factory default without record", BFFactoryDefault(nullptr)},
      {"sfp without record", BFSFPTest(nullptr, buffer, sizeof buffer, &length)},
      {"sfp with negative size", BFSFPTest(&r, buffer, -1, &length)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, -2) << c.name;
  EXPECT_EQ(std::memcmp(&r, &group[0], sizeof r), 0) << "a refused call changed the record";
}

// Requests without a MAC address go to the record's address, and every switch that gets one
// acts on it: an address that reaches none or many is refused.
TEST(BFLibExports, RequestsWithoutMacNeedTheSwitchsOwnAddress) {
  // Restore and upgrade also answer -2 for a missing file, so the file must exist for the address
  // to be the only reason left.
  const std::string image = "/proc/self/exe";  // any readable regular file
  // In order: the unspecified address, the limited broadcast, a multicast group and the reserved
  // range from 240 up.
  for (const Bytes& ip : {Bytes{0, 0, 0, 0}, Bytes{255, 255, 255, 255}, Bytes{224, 0, 0, 1}, Bytes{240, 1, 2, 3}}) {
    SCOPED_TRACE(Hex(ip));
    SwitchRecord r = Record();
    std::memcpy(r.IpAddress, ip.data(), 4);
    EXPECT_EQ(BFBackupFile(&r, "/tmp/bflib-never-written"), -2);
    EXPECT_EQ(BFRestoreFile(&r, image.c_str()), -2);
    EXPECT_EQ(BFLoadDefaultFile(&r), -2);
    EXPECT_EQ(BFFWUpgrade(&r, image.c_str()), -2);
    EXPECT_EQ(BFBLUpgrade(&r, image.c_str()), -2);
    EXPECT_EQ(BFSignal(&r, 1), -2);
    EXPECT_FALSE(lh::bf::UsableSwitchAddress(r));
  }
  SwitchRecord r = Record();
  EXPECT_TRUE(lh::bf::UsableSwitchAddress(r));
}

// The failures share one status, so the error text alone picks the code: -2 for the local file, -3
// for the socket, -1 when nothing is heard in time, -4 for the remaining ones here. Changing a
// message in the client means checking this mapping too.
TEST(BFLibExports, TransferOutcomes) {
  EXPECT_EQ(lh::bf::TransferResult(CTFTPClient::kFinished, ""), 0);
  EXPECT_EQ(lh::bf::TransferResult(CTFTPClient::kFailed, "Can't open file."), -2);
  EXPECT_EQ(lh::bf::TransferResult(CTFTPClient::kFailed, "Could not create socket."), -3);
  EXPECT_EQ(lh::bf::TransferResult(CTFTPClient::kFailed, "Read wait timeout."), -1);
  EXPECT_EQ(lh::bf::TransferResult(CTFTPClient::kFailed, "Can't get packet."), -1);
  EXPECT_EQ(lh::bf::TransferResult(CTFTPClient::kFailed, "No answer."), -1);
  EXPECT_EQ(lh::bf::TransferResult(CTFTPClient::kFailed, "Read took too long."), -1);
  EXPECT_EQ(lh::bf::TransferResult(CTFTPClient::kFailed, "File too large."), -4);
  // The server's own error arrives with its TFTP error number in front, here 1.
  EXPECT_EQ(lh::bf::TransferResult(CTFTPClient::kFailed, "#1:File not found"), -4);
  EXPECT_EQ(lh::bf::TransferResult(CTFTPClient::kFailed, "Wrong packet number"), -4);
  // A transfer stopped in the middle (the step said continue) never counts as done.
  EXPECT_NE(lh::bf::TransferResult(CTFTPClient::kContinue, ""), 0);
}

}  // namespace
