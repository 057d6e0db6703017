// The switch library end to end against simulated switches and tftpd-hpa:
//   host eth0 10.7.1.1/24  <->  sw eth0 10.7.1.2-.8/24: bf-switch-sim with seven switches,
//                                tftpd-hpa on 10.7.1.2, 10.7.1.4 and 10.7.1.7 (their TFTP servers)
#include "bytes.hpp"
#include "switch_env.hpp"

#include <optional>
#include <set>

using namespace bftest;
using namespace lh::test;

namespace {

// Runs the library's calls on the host side of a simulated network and judges them by return code,
// by the record or buffer handed in, by the files on the TFTP servers and by the requests the
// simulated switches logged. The network is built once for the suite, while the local folder and
// timings are set up for each test. Files on the servers outlive a test, so tests that need one
// absent remove it first. Expected requests are written as hex: items of type, length and value,
// the first two four bytes each.
const std::string kS1 = "02:00:00:00:00:01";  // plain, broadcast replies, TFTP server
const std::string kS2 = "02:00:00:00:00:02";  // hardware maker's name, long model, unicast replies
const std::string kS3 = "02:00:00:00:00:03";  // error text on every acknowledged command, TFTP server
const std::string kS4 = "02:00:00:00:00:04";  // no TFTP server
const std::string kS5 = "02:00:00:00:00:05";  // wrong vendor
const std::string kS6 = "02:00:00:00:00:06";  // silent, TFTP server
const std::string kS7 = "02:00:00:00:00:07";  // refuses settings, unicast replies

SwitchRecord S(int n) {
  return CommandRecord("BF-2208", Bytes{2, 0, 0, 0, 0, static_cast<std::uint8_t>(n)},
                       Bytes{10, 7, 1, static_cast<std::uint8_t>(n + 1)});
}

// Holds what the tests share: the simulated network, the servers' root folders and a folder per
// test. A new switch needs its address within the Link range, an entry in Simulate and a MAC that
// follows the pattern of S.
class BFLibSwitches : public SwitchSuite<BFLibSwitches> {
 protected:
  static void SetUpTestSuite() {
    // Without root no network is built and net_ stays empty, so SetUp must stop at Ready() before
    // it uses net_.
    if (!IsRoot()) return;
    net_ = std::make_unique<SwitchLan>();
    net_->Link("10.7.1", 8);
    // The servers come first because their root folders go into the switch descriptions below,
    // where a switch looks for uploaded files. The digit in each name is the switch's number, one
    // less than the last octet.
    root1_ = net_->Tftpd("10.7.1.2", "tftp1");
    root3_ = net_->Tftpd("10.7.1.4", "tftp3");
    root6_ = net_->Tftpd("10.7.1.7", "tftp6");
    // Starts with a comma because it is appended right after the address. The first two switches
    // spell out their own values instead.
    const std::string common = ",model=BF-2208,mask=255.255.255.0,gw=10.7.1.254";
    net_->Simulate({"mac=" + kS1 +
                        ",ip=10.7.1.2,model=BF-2208,mask=255.255.255.0,gw=10.7.1.254,fw=2.5.1(A3),"
                        "value9=0102030405,dhcp=01,sfp=5346500001,reply=broadcast,tftp-root=" +
                        root1_,
                    "mac=" + kS2 +
                        ",ip=10.7.1.3,vendor=Fellnet,model=BF-5216X-RACKMOUNT-48-PORT-EDITION,"
                        "mask=255.255.0.0,gw=10.7.0.1,fw=3.0.0,dhcp=00000001,reply=unicast",
                    "mac=" + kS3 + ",ip=10.7.1.4" + common +
                        ",fault=error-text,error=Flash busy,"
                        "fault-on=backup+restore+default+fw-upgrade+bl-upgrade+reboot+sfp,tftp-root=" +
                        root3_,
                    "mac=" + kS4 + ",ip=10.7.1.5" + common,
                    "mac=" + kS5 + ",ip=10.7.1.6" + common + ",fault=wrong-vendor",
                    "mac=" + kS6 + ",ip=10.7.1.7" + common + ",fault=silent,tftp-root=" + root6_,
                    "mac=" + kS7 + ",ip=10.7.1.8" + common + ",fault=refuse,fault-on=ip+dhcp,reply=unicast"});
  }
  void SetUp() override {
    SwitchSuite::SetUp();
    // A skip or failure in the base SetUp only returns from that function, so this one has to
    // check for itself before going on.
    if (!Ready()) return;
    // Named after the running test, so that a listing of the folder shows no files of another
    // test.
    dir_ = net_->Dir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir_);
  }
  // Tests compare the result with complete command lists, so it must cover the running test only.
  // Where one test makes several rounds, it takes a count or a log mark first.
  std::vector<SimEntry> Seen(const std::string& mac) const { return SeenEntries(mac); }

  static inline std::string root1_, root3_, root6_;
  std::string dir_;
  // The test framework creates a new fixture object for each test, so each starts from the fast
  // timings. A test that needs others nests its own scope.
  TimingsScope timings_{FastTimings()};
};

struct Found {
  unsigned message;
  std::uintptr_t wParam;
  std::intptr_t lParam;
};

// The context is the vector passed as the last argument of BFSchNetWorkMsg; it has to live until
// the search returns.
void Collect(void* context, unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
  static_cast<std::vector<Found>*>(context)->push_back({message, wParam, lParam});
}

TEST_F(BFLibSwitches, SearchFillsRecordsByteForByte) {
  // The search is given no count, so the array must have room for BF_SEARCH_RECORDS entries.
  // Starting from zeros lets the end of the test show that slots past the last answer were left
  // alone.
  std::vector<SwitchRecord> records(BF_SEARCH_RECORDS);
  std::memset(records.data(), 0, records.size() * sizeof(SwitchRecord));
  std::vector<Found> found;
  // The lambda fills records and found by reference, so Host has to run it within this process.
  const int n = Host([&] { return BFSchNetWorkMsg(records.data(), Collect, &found); });
  // S5 answers with another vendor and S6 stays silent: neither is stored.
  ASSERT_EQ(n, 5);
  ASSERT_EQ(found.size(), 5u);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(found[i].message, 0x80C8u);
    // wParam carries the index of the record just stored, counting up from 0 without gaps.
    EXPECT_EQ(found[i].wParam, static_cast<std::uintptr_t>(i));
    EXPECT_EQ(found[i].lParam, 0);
  }
  // The version 2.5.1(A3) is split: the part before the bracket goes to offset 86, the part inside
  // to 102. The one-byte DHCP value 01 fills the first of four bytes and leaves the others zero.
  RecordBytes s1{};
  Put(s1, 0, "Vardane");
  Put(s1, 32, "BF-2208");
  Put(s1, 64, Bytes{2, 0, 0, 0, 0, 1});
  Put(s1, 71, Bytes{10, 7, 1, 2});
  Put(s1, 76, Bytes{255, 255, 255, 0});
  Put(s1, 81, Bytes{10, 7, 1, 254});
  Put(s1, 86, "2.5.1");
  Put(s1, 102, "A3");
  Put(s1, 118, Bytes{1, 2, 3, 4, 5});
  Put(s1, 123, Bytes{1, 0, 0, 0});
  // No bracket in the version and no value9 in the description, so offsets 102 and 118 stay zero.
  // Its DHCP value is four bytes long and is stored as it came, with the 1 at the end.
  RecordBytes s2{};
  Put(s2, 0, "Fellnet");
  Put(s2, 32, "BF-5216X-RACKMOUNT-48-PORT-EDIT");  // 31 of 34 letters, then the zero
  Put(s2, 64, Bytes{2, 0, 0, 0, 0, 2});
  Put(s2, 71, Bytes{10, 7, 1, 3});
  Put(s2, 76, Bytes{255, 255, 0, 0});
  Put(s2, 81, Bytes{10, 7, 0, 1});
  Put(s2, 86, "3.0.0");
  Put(s2, 123, Bytes{0, 0, 0, 1});
  // Answers may come in any order, so records are told apart by byte 69, the last of the MAC that
  // starts at 64.
  std::set<int> macs;
  for (int i = 0; i < n; ++i) {
    const RecordBytes b = BytesOf(records[i]);
    macs.insert(b[69]);
    if (b[69] == 1 || b[69] == 2) {
      EXPECT_EQ(Hex(b), Hex(b[69] == 1 ? s1 : s2));
    }
  }
  // Five records and five different numbers: no switch was stored twice.
  EXPECT_EQ(macs, (std::set<int>{1, 2, 3, 4, 7}));
  for (std::size_t i = static_cast<std::size_t>(n); i < records.size(); ++i) {
    ASSERT_EQ(Hex(BytesOf(records[i])), Hex(RecordBytes{})) << i;
  }
  const auto seen = Seen(kS1);
  ASSERT_EQ(seen.size(), 1u);
  // Type 7, length 4, value 1.
  EXPECT_EQ(seen[0].bytes, "000000070000000400000001");
  EXPECT_EQ(seen[0].to, "255.255.255.255");
  EXPECT_EQ(seen[0].from.substr(0, 9), "10.7.1.1:");
}

TEST_F(BFLibSwitches, BackupMatchesTheServersFile) {
  const std::string content = RandomBytes(3000, 7);
  WriteFile(root1_ + "/usr/etc/config/Quagga.conf", content);
  const std::string local = dir_ + "/backup.conf";
  // Old content makes sure that the backup replaces a file instead of only creating one.
  WriteFile(local, "earlier backup");
  SwitchRecord r = S(1);
  EXPECT_EQ(Host([&] { return BFBackupFile(&r, local.c_str()); }), 0);
  // Compared inside EXPECT_TRUE so that a mismatch does not print thousands of random bytes.
  EXPECT_TRUE(ReadFile(local) == content);
  const auto seen = Seen(kS1);
  ASSERT_EQ(Commands(seen), (std::vector<std::string>{"backup"}));
  // The request names no MAC, which is why it goes to the switch's own address and not to
  // broadcast.
  EXPECT_EQ(seen[0].bytes, "000000150000000101");
  EXPECT_EQ(seen[0].to, "10.7.1.2");
}

// The file is fetched before the switch is told about the backup, so a failed download must leave
// the switch's log empty as well as the earlier local file intact.
TEST_F(BFLibSwitches, BackupWithoutTheFileTellsTheSwitchNothing) {
  struct Case {
    const char* what;
    std::optional<std::size_t> size;  // of the server's file; none: no file
  };
  for (const Case& c : {Case{"no file: the server's \"File not found\"", std::nullopt},
                        Case{"a file above the backup limit", lh::bf::kBackupFileLimit + 1}}) {
    SCOPED_TRACE(c.what);
    const std::string remote = root1_ + "/usr/etc/config/Quagga.conf";
    std::filesystem::remove(remote);
    if (c.size) WriteFile(remote, RandomBytes(*c.size, 3));
    const std::string local = dir_ + "/backup.conf";
    WriteFile(local, "earlier backup");
    SwitchRecord r = S(1);
    EXPECT_EQ(Host([&] { return BFBackupFile(&r, local.c_str()); }), -4);
    EXPECT_EQ(ReadFile(local), "earlier backup");
    // No partly written file may stay behind next to the old backup.
    EXPECT_EQ(tftptest::Listing(dir_), std::vector<std::string>{"backup.conf"});
    EXPECT_TRUE(Seen(kS1).empty());
  }
}

TEST_F(BFLibSwitches, RestoreLandsUnchanged) {
  const std::string content = RandomBytes(5000, 11);
  const std::string local = dir_ + "/restore.conf";
  WriteFile(local, content);
  // A copy left by an earlier run would make the upload look successful even if nothing was sent.
  std::filesystem::remove(root1_ + "/home/Quagga.conf");
  SwitchRecord r = S(1);
  EXPECT_EQ(Host([&] { return BFRestoreFile(&r, local.c_str()); }), 0);
  EXPECT_TRUE(ReadFile(root1_ + "/home/Quagga.conf") == content);
  const auto seen = Seen(kS1);
  ASSERT_EQ(Commands(seen), (std::vector<std::string>{"announce", "restore"}));
  EXPECT_EQ(seen[0].bytes, "0000002b0000000101");
  EXPECT_EQ(seen[0].to, "10.7.1.2");
  EXPECT_EQ(seen[1].bytes, "000000180000000101");
  // The switch found the whole file in place when it was asked to restore it.
  EXPECT_EQ(seen[1].notes, "file=/home/Quagga.conf size=5000 fnv=" + Fnv(content));
}

struct UpgradeCase {
  const char* what;
  int (*upgrade)(SwitchRecord*, const char*);
  const char* file;
  std::size_t size;
  unsigned seed;
  std::vector<std::string> commands;
  const char* upgradeBytes;
  const char* rebootBytes;
};

TEST_F(BFLibSwitches, UpgradesSendAnnouncementUpgradeAndRebootInOrder) {
  // Both reboots are type 2c with value 1, then type 3 with the six MAC bytes. The firmware reboot
  // adds a third item that repeats the upgrade's own type 1f; the boot loader reboot has none.
  const UpgradeCase cases[] = {
      {"firmware",
       BFFWUpgrade,
       "firmware.bin",
       70000,
       13,
       {"announce", "fw-upgrade", "reboot-upgrade"},
       "0000001f0000000101",
       "0000002c0000000101"
       "00000003000000060200000000"
       "01"
       "0000001f0000000101"},
      {"boot loader",
       BFBLUpgrade,
       "bootloader.bin",
       20000,
       17,
       {"announce", "bl-upgrade", "reboot"},
       "000000230000000101",
       "0000002c0000000101"
       "00000003000000060200000000"
       "01"},
  };
  for (const UpgradeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string image = RandomBytes(c.size, c.seed);
    const std::string local = dir_ + "/" + c.file;
    WriteFile(local, image);
    std::filesystem::remove(root1_ + "/home/" + c.file);
    // Both rows talk to the same switch, so the second would also see the three requests of the
    // first. They are counted here and cut off below.
    const std::size_t before = Seen(kS1).size();
    SwitchRecord r = S(1);
    EXPECT_EQ(Host([&] { return c.upgrade(&r, local.c_str()); }), 0);
    auto seen = Seen(kS1);
    seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(before));
    ASSERT_EQ(Commands(seen), c.commands);
    EXPECT_EQ(seen[0].bytes, "0000002b0000000101");
    EXPECT_EQ(seen[1].bytes, c.upgradeBytes);
    EXPECT_EQ(seen[1].to, "10.7.1.2");
    // The note is taken when the upgrade request arrives, so a matching size and checksum prove
    // that the upload was complete by then.
    EXPECT_EQ(seen[1].notes,
              "file=/home/" + std::string(c.file) + " size=" + std::to_string(c.size) + " fnv=" + Fnv(image));
    EXPECT_EQ(seen[2].bytes, c.rebootBytes);
    // The reboot carries the MAC and can go to broadcast, unlike the upgrade request before it.
    EXPECT_EQ(seen[2].to, "255.255.255.255");
  }
}

// The announcement precedes the upload and is therefore still seen. Whatever would make the switch
// use the file must not follow, since the file never arrived.
TEST_F(BFLibSwitches, FailedTransferIsNeverFollowedByApplyOrReboot) {
  const std::string local = dir_ + "/image.bin";
  WriteFile(local, RandomBytes(2000, 19));
  SwitchRecord r = S(4);  // no TFTP server answers on its address
  struct Case {
    const char* name;
    int (*call)(SwitchRecord*, const char*);
  };
  for (const Case& c :
       {Case{"restore", BFRestoreFile}, Case{"firmware", BFFWUpgrade}, Case{"boot loader", BFBLUpgrade}}) {
    SCOPED_TRACE(c.name);
    const std::size_t mark = net_->log.Mark();
    EXPECT_EQ(Host([&] { return c.call(&r, local.c_str()); }), -1);
    EXPECT_EQ(Commands(net_->log.Since(mark, kS4)), (std::vector<std::string>{"announce"}));
  }
}

TEST_F(BFLibSwitches, ErrorTextIsMinusSixOnlyForBackupRebootAndSfp) {
  // Without this file the download would fail first with -4 and the switch would not be asked at
  // all.
  WriteFile(root3_ + "/usr/etc/config/Quagga.conf", "hostname s3\n");
  const std::string file = dir_ + "/file.bin";
  WriteFile(file, RandomBytes(600, 23));
  SwitchRecord r = S(3);
  std::uint8_t buffer[32];
  // The 0xAA filling shows that the library itself ends the text with a zero: the length of 10
  // counts only the letters of "Flash busy".
  std::memset(buffer, 0xAA, sizeof buffer);
  int length = -1;
  EXPECT_EQ(Host([&] { return BFBackupFile(&r, (dir_ + "/backup.conf").c_str()); }), -6);
  EXPECT_EQ(Host([&] { return BFReboot(&r); }), -6);
  EXPECT_EQ(Host([&] { return BFSFPTest(&r, buffer, sizeof buffer, &length); }), -6);
  EXPECT_EQ(length, 10);
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer), "Flash busy");
  // The same error text gives -4 from here on. The uploads succeed, since this switch has a TFTP
  // server, so the code comes from the switch's reply.
  EXPECT_EQ(Host([&] { return BFLoadDefaultFile(&r); }), -4);
  EXPECT_EQ(Host([&] { return BFRestoreFile(&r, file.c_str()); }), -4);
  EXPECT_EQ(Host([&] { return BFFWUpgrade(&r, file.c_str()); }), -4);
  EXPECT_EQ(Host([&] { return BFBLUpgrade(&r, file.c_str()); }), -4);
  // A refused upgrade is not followed by a reboot.
  EXPECT_EQ(Commands(Seen(kS3)), (std::vector<std::string>{"backup", "reboot", "sfp", "default", "announce", "restore",
                                                           "announce", "fw-upgrade", "announce", "bl-upgrade"}));
}

TEST_F(BFLibSwitches, WrongVendorIsRefusedAndSilenceIsNoReply) {
  SwitchRecord r5 = S(5);
  std::uint8_t buffer[16];
  std::memset(buffer, 0xAA, sizeof buffer);
  int length = -1;
  EXPECT_EQ(Host([&] { return BFReboot(&r5); }), -4);
  EXPECT_EQ(Host([&] { return BFLoadDefaultFile(&r5); }), -4);
  EXPECT_EQ(Host([&] { return BFSFPTest(&r5, buffer, sizeof buffer, &length); }), -4);
  // On a refused reply the caller's buffer does not keep its old content: all 16 bytes are cleared
  // and the length is 0.
  EXPECT_EQ(length, 0);
  EXPECT_EQ(Hex(buffer, sizeof buffer), Hex(Bytes(16, 0)));
  // Copied so that the refused DHCP change can be shown to leave the whole record as it was.
  const SwitchRecord before = r5;
  EXPECT_EQ(Host([&] { return BFModDhcpSettings(&r5, 1); }), -4);
  EXPECT_EQ(std::memcmp(&r5, &before, sizeof r5), 0);

  SwitchRecord r6 = S(6);
  EXPECT_EQ(Host([&] { return BFReboot(&r6); }), -1);
  EXPECT_EQ(Host([&] { return BFLoadDefaultFile(&r6); }), -1);
  EXPECT_EQ(Host([&] { return BFModIPSettings(&r6, "10.7.1.7", nullptr, nullptr); }), -1);
  EXPECT_EQ(Host([&] { return BFSFPTest(&r6, buffer, sizeof buffer, &length); }), -1);
  EXPECT_EQ(Commands(Seen(kS6)), (std::vector<std::string>{"reboot", "default", "ip", "sfp"}));
}

TEST_F(BFLibSwitches, UnacknowledgedFirmwareStillRebootsButBootLoaderDoesNot) {
  // The switch never answers: every receive ends at its time-out, 10 x 11 of them.
  lh::udp::UdpTimings quick = FastTimings();
  // Shortened because each wait runs its full length here: 110 receives of 10 ms come to about 1.1
  // s.
  quick.receiveTimeout = 10ms;
  quick.retryPause = 2ms;
  TimingsScope scope(quick);
  const std::string image = RandomBytes(1500, 29);
  const std::string local = dir_ + "/image.bin";
  WriteFile(local, image);
  SwitchRecord r = S(6);
  // Silence after a firmware upgrade counts as success and the reboot is sent, whereas an error
  // reply gives -4 and no reboot. The boot loader call below treats silence as failure and answers
  // -1.
  EXPECT_EQ(Host([&] { return BFFWUpgrade(&r, local.c_str()); }), 0);
  EXPECT_EQ(Commands(Seen(kS6)), (std::vector<std::string>{"announce", "fw-upgrade", "reboot-upgrade"}));
  EXPECT_TRUE(ReadFile(root6_ + "/home/firmware.bin") == image);
  // Leaves the firmware requests out of the second comparison.
  const std::size_t mark = net_->log.Mark();
  EXPECT_EQ(Host([&] { return BFBLUpgrade(&r, local.c_str()); }), -1);
  EXPECT_EQ(Commands(net_->log.Since(mark, kS6)), (std::vector<std::string>{"announce", "bl-upgrade"}));
}

TEST_F(BFLibSwitches, SettingsRepliesWriteTheNewAddressBack) {
  SwitchRecord r = S(1);
  // S leaves these two fields zero. With real values in them, the request below can show that they
  // were taken from the record.
  const std::uint8_t mask[4] = {255, 255, 255, 0}, gateway[4] = {10, 7, 1, 254};
  std::memcpy(r.SubnetMask, mask, 4);
  std::memcpy(r.DefaultGateway, gateway, 4);
  // Only the mask given: the record's address and gateway go with it.
  EXPECT_EQ(Host([&] { return BFModIPSettings(&r, nullptr, "255.255.0.0", nullptr); }), 0);
  EXPECT_EQ(Hex(r.SubnetMask, 4), "ffff0000");
  EXPECT_EQ(Host([&] { return BFModDhcpSettings(&r, 1); }), 0);
  // The flag is stored as one byte followed by three zeros, not as a big-endian number.
  EXPECT_EQ(Hex(r.DhcpFlag, 4), "01000000");
  EXPECT_EQ(Host([&] { return BFModDhcpSettings(&r, 0); }), 0);
  EXPECT_EQ(Hex(r.DhcpFlag, 4), "00000000");
  // Naming all three values brings the record back to the settings it started with.
  EXPECT_EQ(Host([&] { return BFModIPSettings(&r, "10.7.1.2", "255.255.255.0", "10.7.1.254"); }), 0);
  EXPECT_EQ(Hex(r.SubnetMask, 4), "ffffff00");
  const auto seen = Seen(kS1);
  ASSERT_EQ(Commands(seen), (std::vector<std::string>{"ip", "dhcp", "dhcp", "ip"}));
  // Type 0b opens a settings change and the MAC picks the switch. Items 4, 5 and 6 are address,
  // mask and gateway; only the mask ffff0000 came from the caller.
  EXPECT_EQ(seen[0].bytes,
            "0000000b0000000101"
            "00000003000000060200000000"
            "01"
            "0000000400000004"
            "0a070102"
            "0000000500000004"
            "ffff0000"
            "0000000600000004"
            "0a0701fe");
  EXPECT_EQ(seen[0].to, "255.255.255.255");
  // A DHCP change opens the same way but carries only item 0e, with the flag as a single byte.
  EXPECT_EQ(seen[1].bytes,
            "0000000b0000000101"
            "00000003000000060200000000"
            "01"
            "0000000e0000000101");

  // A switch that refuses (and answers by unicast) leaves the record as it was.
  SwitchRecord r7 = S(7);
  const SwitchRecord before = r7;
  EXPECT_EQ(Host([&] { return BFModIPSettings(&r7, "10.7.1.9", nullptr, nullptr); }), -4);
  EXPECT_EQ(std::memcmp(&r7, &before, sizeof r7), 0);
  // The fault covers address and DHCP changes only. A reboot that works shows the switch can be
  // reached, so the -4 above was a real refusal.
  EXPECT_EQ(Host([&] { return BFReboot(&r7); }), 0);
}

TEST_F(BFLibSwitches, LocatorFactoryDefaultSfpLoadDefaultAndReboot) {
  SwitchRecord r = S(1);
  std::uint8_t buffer[64];
  int length = -1;
  EXPECT_EQ(Host([&] { return BFSignal(&r, 1); }), 0);
  EXPECT_EQ(Host([&] { return BFSignal(&r, 0); }), 0);
  EXPECT_EQ(Host([&] { return BFFactoryDefault(&r); }), 0);
  EXPECT_EQ(Host([&] { return BFSFPTest(&r, buffer, sizeof buffer, &length); }), 0);
  EXPECT_EQ(length, 5);
  // The buffer was not initialised, so only the five bytes reported in length may be compared.
  EXPECT_EQ(Hex(buffer, 5), "5346500001");
  EXPECT_EQ(Host([&] { return BFLoadDefaultFile(&r); }), 0);
  EXPECT_EQ(Host([&] { return BFReboot(&r); }), 0);
  const auto seen = Seen(kS1);
  ASSERT_EQ(Commands(seen),
            (std::vector<std::string>{"led-on", "led-off", "factory-default", "sfp", "default", "reboot"}));
  // On and off are two request types, 5b and 5c, both with the value 1; the argument of BFSignal
  // picks the type and is not sent as the value.
  EXPECT_EQ(seen[0].bytes, "0000005b0000000101");
  EXPECT_EQ(seen[0].to, "10.7.1.2");
  EXPECT_EQ(seen[1].bytes, "0000005c0000000101");
  // Factory default names the switch by MAC and goes to broadcast, while loading the default file
  // (type 1b, below) has no MAC and goes to the switch's address.
  EXPECT_EQ(seen[2].bytes,
            "0000002d0000000101"
            "00000003000000060200000000"
            "01");
  EXPECT_EQ(seen[2].to, "255.255.255.255");
  // The first item differs from the other commands here: its value is four bytes long and holds 3.
  EXPECT_EQ(seen[3].bytes,
            "0000005e0000000400000003"
            "00000003000000060200000000"
            "01");
  EXPECT_EQ(seen[4].bytes, "0000001b0000000101");
  EXPECT_EQ(seen[4].to, "10.7.1.2");
}

}  // namespace
