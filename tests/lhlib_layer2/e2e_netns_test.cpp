// The layer-2 library end to end: lhdrvd on two adapters in a host namespace, l2devsim
// behind each, the library's real driver and clock with shortened waits.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "LHLib.h"
#include "l2_net.hpp"

using namespace lh::test;
using namespace lhlib;

namespace {

// Short enough for a quick run, long enough for a loaded machine under ASan (a discovery
// that heard nothing for 200 ms gave up under load).
const Timings kFast{100, 500, 30, 300};

Mac Dev(int segment, int n) {
  return {0x00, 0xC0, 0x4E, static_cast<std::uint8_t>(0x21 + segment), 0x00, static_cast<std::uint8_t>(n)};
}

std::string M(const Mac& mac) { return devsim::l2::FormatMac(mac); }

// A [device] section; stored 10.<segment>.0.<n>, current 10.<segment>.1.<n>.
std::string Device(int segment, int n, const std::string& extra = "") {
  const std::string s = std::to_string(segment), d = std::to_string(n);
  return "[device]\nmac = " + M(Dev(segment, n)) + "\nname = Dev " + s + "-" + d + "\nmodel_id = 0x" + s + "0" + d +
         "\nstored = 10." + s + ".0." + d + "/255.255.0.0/10." + s + ".0.254\ncurrent = 10." + s + ".1." + d +
         "/255.255.0.0/10." + s + ".1.254\n" + extra;
}

IpInfo Ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return IpInfo{{a, b, c, d}, {255, 255, 0, 0}, {a, b, c, 254}};
}

bool SameIp(const IpInfo& x, const IpInfo& y) { return std::memcmp(&x, &y, sizeof x) == 0; }

Mac MacOf(const AllInfo& r) {
  Mac m;
  std::copy_n(r.Id.HubMac, 6, m.begin());
  return m;
}

// Broadcast identity queries both simulators have seen.
std::size_t BroadcastQueries(L2Net& net) {
  std::size_t n = 0;
  for (const char* sim : {"a", "b"})
    for (const auto& f : SimFrames(net.Log(sim), "in", ADMIN_ID_QUERY)) n += f.dst == "FF:FF:FF:FF:FF:FF";
  return n;
}

std::set<std::string> Destinations(const std::vector<SimFrame>& frames) {
  std::set<std::string> out;
  for (const auto& f : frames) out.insert(f.dst);
  return out;
}

class Layer2EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    LH_REQUIRE_ROOT();
    net = std::make_unique<L2Net>(2);
    net->StartService();
  }

  // Starts both segments' simulators, then a library that has listed the adapters.
  void Start(const std::string& segA, const std::string& segB, const Timings& timings = kFast) {
    net->Sim(0, "a", "[simulator]\nspread_ms = 40\nreset_offline_ms = 100\n" + segA);
    net->Sim(1, "b", "[simulator]\nspread_ms = 40\nreset_offline_ms = 100\n" + segB);
    lib = net->MakeLibrary(timings);
    ASSERT_TRUE(lib->ListAdapters());
    a = L2Net::AdapterIndex(*lib, 0);
    b = L2Net::AdapterIndex(*lib, 1);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
  }

  std::vector<SimFrame> In(const std::string& sim, int cmd) { return SimFrames(net->Log(sim), "in", cmd); }

  std::unique_ptr<L2Net> net;
  std::unique_ptr<Library> lib;
  int a = -1, b = -1;
};

}  // namespace

TEST_F(Layer2EndToEnd, RoomForTwoOfFiveStoresTwoAndMovesOnAtOnce) {
  // A long quiet window, so that listening on (it would end 1300 ms after the query) and
  // moving on at once stay far apart however loaded the machine is.
  Timings timings = kFast;
  timings.discoveryQuietMs = 700;
  std::string five;
  const int delays[] = {0, 10, 600, 610, 620};
  for (int n = 1; n <= 5; ++n) five += Device(0, n, "broadcast_delay_ms = " + std::to_string(delays[n - 1]) + "\n");
  Start(five, Device(1, 1) + Device(1, 2), timings);

  AllInfo records[3];
  std::memset(records, 0xEE, sizeof records);
  std::uint32_t found = 0;
  ASSERT_EQ(lib->GetAllInfoForAllDevices(5, records, 2, &found, 0), LH_STATUS_SOME_ANSWERED);
  EXPECT_EQ(found, 2u);
  EXPECT_EQ(MacOf(records[0]), Dev(0, 1));
  EXPECT_EQ(MacOf(records[1]), Dev(0, 2));
  EXPECT_EQ(records[2].Id.HubMac[0], 0xEE) << "nothing past the room given";
  EXPECT_EQ(records[0].StoredValid, 1);
  EXPECT_EQ(records[0].Stored.Address[3], 1);
  EXPECT_EQ(records[1].CurrentValid, 1);
  EXPECT_EQ(records[1].Current.Address[2], 1);
  EXPECT_STREQ(records[1].DeviceName, "Dev 0-2");

  // Settings asked of the two stored devices only, stored and current, in the 20-byte form.
  const auto stored = In("a", ADMIN_IPINFO_GET), current = In("a", ADMIN_IPINFO_GET_CUR);
  EXPECT_EQ(Destinations(stored), (std::set<std::string>{M(Dev(0, 1)), M(Dev(0, 2))}));
  EXPECT_EQ(Destinations(current), Destinations(stored));
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].len, kIpInfoGetDiscoveryLength);
  EXPECT_TRUE(In("b", ADMIN_IPINFO_GET).empty());
  EXPECT_TRUE(In("b", ADMIN_IPINFO_GET_CUR).empty());

  // The second adapter still got its query, right after the second record (no reply is
  // awaited there: the simulator logs it when it comes to it).
  ASSERT_TRUE(WaitFor([&] { return !In("b", ADMIN_ID_QUERY).empty(); }, std::chrono::seconds(20)));
  const auto queryB = In("b", ADMIN_ID_QUERY);
  ASSERT_EQ(queryB.size(), 1u);
  EXPECT_EQ(queryB[0].dst, "FF:FF:FF:FF:FF:FF");
  const auto repliesA = SimFrames(net->Log("a"), "out", ADMIN_ID_REPLY);
  ASSERT_GE(repliesA.size(), 2u);
  EXPECT_LT(queryB[0].tMs - repliesA[1].tMs, 500u) << "the first adapter should not be listened to any longer";
}

TEST_F(Layer2EndToEnd, WithoutRecordsDevicesAreOnlyCounted) {
  Start(Device(0, 1) + Device(0, 2) + Device(0, 3), "");
  std::uint32_t found = 9;
  EXPECT_EQ(lib->GetAllInfoForAllDevices(5, nullptr, 10, &found, 0), LH_STATUS_SOME_ANSWERED);
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(lib->GetDeviceAndIpInfoForAllDevices(nullptr, 10, &found, 0), LH_STATUS_SOME_ANSWERED);
  EXPECT_EQ(found, 0u);
  EXPECT_TRUE(In("a", ADMIN_IPINFO_GET).empty());
  EXPECT_TRUE(In("a", ADMIN_IPINFO_GET_CUR).empty());
}

TEST_F(Layer2EndToEnd, AFortyByteReplyIsCountedButNotStored) {
  Start(Device(0, 1, "fault = id * short 40\n"), "");
  AllInfo records[4];
  std::uint32_t found = 9;
  EXPECT_EQ(lib->GetAllInfoForAllDevices(5, records, 4, &found, 0), LH_STATUS_SOME_ANSWERED);
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(SimFrames(net->Log("a"), "out", ADMIN_ID_REPLY).at(0).len, 40u);
}

TEST_F(Layer2EndToEnd, SelectionFlags) {
  const std::string devices =
      Device(0, 1) + Device(0, 2, "hardware_line = 1\n") +
      "[device]\nmac = 00:C0:4E:03:00:03\nstored = 10.0.0.3/255.0.0.0/10.0.0.254\n"   // not a family member
      "[device]\nmac = 02:3E:91:21:00:04\nstored = 10.0.0.4/255.0.0.0/10.0.0.254\n";  // the outside firm's
  Start(devices, "");
  const struct {
    std::uint32_t flags;
    std::set<std::string> stored;
  } cases[] = {
      {0x0C, {}},
      {0x08, {M(Dev(0, 1)), "00:C0:4E:03:00:03", "02:3E:91:21:00:04"}},
      {0x04, {M(Dev(0, 2))}},
      {0x01, {M(Dev(0, 1)), M(Dev(0, 2)), "02:3E:91:21:00:04"}},
      {0x20, {"02:3E:91:21:00:04"}},
      {0x21, {"02:3E:91:21:00:04"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    AllInfo records[8];
    std::uint32_t found = 0;
    // 0x02: no IP settings, to keep it short.
    EXPECT_EQ(lib->GetAllInfoForAllDevices(5, records, 8, &found, c.flags | 0x02), LH_STATUS_SOME_ANSWERED);
    std::set<std::string> got;
    for (std::uint32_t i = 0; i < found; ++i) got.insert(M(MacOf(records[i])));
    EXPECT_EQ(got, c.stored);
  }
  EXPECT_TRUE(In("a", ADMIN_IPINFO_GET).empty());
}

TEST_F(Layer2EndToEnd, ALostStoredSettingsReplyLeavesOnlyTheCurrentOnesValid) {
  Start(Device(0, 1, "fault = ipget 1 drop\n"), "");
  AllInfo record;
  std::uint32_t found = 0;
  ASSERT_EQ(lib->GetAllInfoForAllDevices(5, &record, 1, &found, 0), LH_STATUS_SOME_ANSWERED);
  ASSERT_EQ(found, 1u);
  EXPECT_EQ(record.StoredValid, 0);
  EXPECT_EQ(record.Stored.Address[0], 0);
  EXPECT_EQ(record.CurrentValid, 1);
  EXPECT_TRUE(SameIp(record.Current, Ip(10, 0, 1, 1)));

  // As the console asks: current settings only.
  ASSERT_EQ(lib->GetAllInfoForAllDevices(5, &record, 1, &found, 0x11), LH_STATUS_SOME_ANSWERED);
  EXPECT_EQ(In("a", ADMIN_IPINFO_GET).size(), 1u);
  EXPECT_EQ(In("a", ADMIN_IPINFO_GET_CUR).size(), 2u);
  // The short records: stored settings only.
  DeviceAndIpInfo small;
  ASSERT_EQ(lib->GetDeviceAndIpInfoForAllDevices(&small, 1, &found, 0x10), LH_STATUS_SOME_ANSWERED);
  EXPECT_EQ(small.StoredValid, 1);
  EXPECT_TRUE(SameIp(small.Stored, Ip(10, 0, 0, 1)));
  EXPECT_EQ(In("a", ADMIN_IPINFO_GET).size(), 2u);
  EXPECT_EQ(In("a", ADMIN_IPINFO_GET_CUR).size(), 2u);
}

TEST_F(Layer2EndToEnd, NoDeviceAnywhere) {
  Start("", "");
  AllInfo records[2];
  std::uint32_t found = 0;
  EXPECT_EQ(lib->GetAllInfoForAllDevices(5, records, 2, &found, 0), LH_STATUS_UNSUCCESSFUL);
  // Both pointers null: nothing to ask, nothing sent.
  const Mac dev = Dev(0, 1);
  const auto before = In("a", -1).size() + In("b", -1).size();
  EXPECT_EQ(lib->GetDeviceIpInfo(dev.data(), nullptr, nullptr), LH_STATUS_SUCCESS);
  // The reset of every device: one broadcast per adapter, a success with nobody there.
  EXPECT_EQ(lib->ResetDevice(nullptr), LH_STATUS_SUCCESS);
  ASSERT_TRUE(WaitFor([&] { return In("a", ADMIN_RESET).size() + In("b", ADMIN_RESET).size() == 2; },
                      std::chrono::seconds(20)));
  EXPECT_EQ(In("a", ADMIN_RESET).at(0).dst, "FF:FF:FF:FF:FF:FF");
  EXPECT_EQ(In("b", ADMIN_RESET).at(0).dst, "FF:FF:FF:FF:FF:FF");
  EXPECT_EQ(In("a", -1).size() + In("b", -1).size(), before + 2) << "only the two resets";
}

TEST_F(Layer2EndToEnd, AResetForAMacNobodyAnswersForGoesOutEverywhereAndFails) {
  Start(Device(0, 1), Device(1, 1));
  const Mac nobody = Dev(0, 0x77);
  EXPECT_EQ(lib->ResetDevice(nobody.data()), LH_STATUS_UNSUCCESSFUL);
  ASSERT_TRUE(WaitFor([&] { return In("b", ADMIN_RESET).size() == 1; }, std::chrono::seconds(20)));
  for (const char* sim : {"a", "b"}) {
    const auto resets = In(sim, ADMIN_RESET);
    ASSERT_EQ(resets.size(), 1u) << sim;
    EXPECT_EQ(resets[0].dst, M(nobody));
    EXPECT_EQ(resets[0].note, "for no device here");
  }
  // The search asked for it three times per adapter and round.
  EXPECT_EQ(In("a", ADMIN_ID_QUERY).size() - 6, 3u * 3 + 0u) << "unicast tries besides six discoveries";
}

TEST_F(Layer2EndToEnd, TheMacListStopsAtTheRoomGivenAndSaysSo) {
  std::string five;
  for (int n = 1; n <= 5; ++n) five += Device(0, n, "broadcast_delay_ms = " + std::to_string(n * 15) + "\n");
  Start(five, "");
  std::uint8_t macs[5][6];
  std::memset(macs, 0xEE, sizeof macs);
  std::uint32_t found = 0;
  EXPECT_EQ(lib->GetDeviceMacList(macs, 3, &found), LH_STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(found, 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(0, std::memcmp(macs[i], Dev(0, i + 1).data(), 6)) << i;
  for (int i = 3; i < 5; ++i)
    for (int j = 0; j < 6; ++j) EXPECT_EQ(macs[i][j], 0xEE);
  // With room for all: the arrival order, success.
  EXPECT_EQ(lib->GetDeviceMacList(macs, 5, &found), LH_STATUS_SUCCESS);
  EXPECT_EQ(found, 5u);
  EXPECT_EQ(0, std::memcmp(macs[4], Dev(0, 5).data(), 6));
}

TEST_F(Layer2EndToEnd, DeviceInfoDeliversTheReplyFromItsDataOn) {
  Start("", Device(1, 1, "name = a name long enough for a cut\nfault = id * short 60\n") +
                Device(1, 2, "hardware_line = 1\nboot_timeout = 9\n"));
  std::uint8_t buf[446];
  std::memset(buf, 0xEE, sizeof buf);
  std::uint32_t received = 0;
  const Mac cut = Dev(1, 1);
  ASSERT_EQ(lib->GetDeviceInfo(cut.data(), buf, sizeof buf, &received), LH_STATUS_SUCCESS);
  EXPECT_EQ(received, 40u);
  EXPECT_EQ(0, std::memcmp(buf, cut.data(), 6));
  EXPECT_EQ(buf[40], 0xEE);

  const Mac full = Dev(1, 2);
  ASSERT_EQ(lib->GetDeviceInfo(full.data(), buf, sizeof buf, &received), LH_STATUS_SUCCESS);
  EXPECT_EQ(buf[9], 1) << "hardware line byte";
  EXPECT_EQ(buf[13], 0x02) << "ModelId, big-endian";
  EXPECT_EQ(buf[6] & 0x01, 0x01) << "application runs";
  const std::string name(reinterpret_cast<const char*>(buf + 22 + 4 * buf[21] + 2));
  EXPECT_EQ(name, "Dev 1-2");
  // Found behind the second adapter and remembered there.
  const int entry = lib->CacheFind(full);
  ASSERT_GE(entry, 0);
  EXPECT_EQ(lib->CacheAt(entry).adapter, static_cast<std::uint32_t>(b));
  // A small buffer takes what fits.
  std::uint8_t small[10];
  ASSERT_EQ(lib->GetDeviceInfo(full.data(), small, sizeof small, &received), LH_STATUS_SUCCESS);
  EXPECT_EQ(received, 10u);
}

TEST_F(Layer2EndToEnd, NewSettingsAreStoredAndInUseAfterAReset) {
  Start(Device(0, 1), Device(1, 1, "bootloader_ms = 100\nboot_timeout = 1\n"));
  const Mac dev = Dev(1, 1);
  const IpInfo fresh = Ip(192, 168, 40, 7);
  ASSERT_EQ(lib->SetDeviceIpInfo(dev.data(), &fresh), LH_STATUS_SUCCESS);
  IpInfo stored{}, current{};
  ASSERT_EQ(lib->GetDeviceIpInfo(dev.data(), &stored, &current), LH_STATUS_SUCCESS);
  EXPECT_TRUE(SameIp(stored, fresh));
  EXPECT_TRUE(SameIp(current, Ip(10, 1, 1, 1)));

  ASSERT_EQ(lib->ResetDevice(dev.data()), LH_STATUS_SUCCESS);
  // No reply is awaited: the simulator logs the reset when it comes to it.
  ASSERT_TRUE(WaitFor([&] { return In("b", ADMIN_RESET).size() == 1; }, std::chrono::seconds(20)));
  EXPECT_TRUE(In("a", ADMIN_RESET).empty()) << "sent only where the device answers";
  // Offline, then its boot loader (no settings), then back with the new settings in use.
  EXPECT_TRUE(WaitFor(
      [&] {
        return lib->GetDeviceIpInfo(dev.data(), nullptr, &current) == LH_STATUS_SUCCESS && SameIp(current, fresh);
      },
      std::chrono::seconds(20)));
}

TEST_F(Layer2EndToEnd, ADefaultAdapterIsUsedWithoutSearching) {
  Start(Device(0, 1), Device(1, 1));
  ASSERT_EQ(lib->SetDefaultNicIndex(static_cast<std::uint32_t>(b)), LH_STATUS_SUCCESS);
  const Mac dev = Dev(1, 1);
  std::uint8_t buf[446];
  std::uint32_t received = 0;
  ASSERT_EQ(lib->GetDeviceInfo(dev.data(), buf, sizeof buf, &received), LH_STATUS_SUCCESS);
  IpInfo current{};
  ASSERT_EQ(lib->GetDeviceIpInfo(dev.data(), nullptr, &current), LH_STATUS_SUCCESS);
  EXPECT_TRUE(In("a", -1).empty()) << "nothing on the other adapter";
  EXPECT_TRUE(In("b", ADMIN_ID_QUERY).size() == 1 && In("b", ADMIN_ID_QUERY)[0].dst == M(dev));
  // A device behind the other adapter is not found through the default one.
  const Mac other = Dev(0, 1);
  EXPECT_EQ(lib->GetDeviceInfo(other.data(), buf, sizeof buf, &received), LH_STATUS_NOT_FOUND);
}

TEST_F(Layer2EndToEnd, FaultyRepliesAreIgnoredOrRefused) {
  Start(Device(0, 1, "fault = ipcur 1 foreign_source then_real\n") +
            Device(0, 2, "fault = ipget 1 wrong_command then_real\n") + Device(0, 3, "fault = ipset 1 wrong_echo\n") +
            Device(0, 4, "fault = id 1 delay 500\n") +
            Device(0, 5, "fault = ipget * short 24\nfault = id * short 24\n") +
            Device(0, 6, "fault = ipcur * foreign_source\n"),
        "");
  IpInfo got{};
  // A decoy from another MAC, then the device: the device's settings.
  Mac dev = Dev(0, 1);
  ASSERT_EQ(lib->GetDeviceIpInfo(dev.data(), nullptr, &got), LH_STATUS_SUCCESS);
  EXPECT_TRUE(SameIp(got, Ip(10, 0, 1, 1)));
  // The current settings under the current-settings command first: not taken as stored.
  dev = Dev(0, 2);
  ASSERT_EQ(lib->GetDeviceIpInfo(dev.data(), &got, nullptr), LH_STATUS_SUCCESS);
  EXPECT_TRUE(SameIp(got, Ip(10, 0, 0, 2)));
  // A wrong echo is no acceptance; the second try is.
  dev = Dev(0, 3);
  const IpInfo fresh = Ip(172, 20, 0, 3);
  ASSERT_EQ(lib->SetDeviceIpInfo(dev.data(), &fresh), LH_STATUS_SUCCESS);
  EXPECT_EQ(In("a", ADMIN_IPINFO_SET).size(), 2u);
  // An identity reply too late for the first exchange: the second one is answered.
  dev = Dev(0, 4);
  std::uint8_t buf[446];
  std::uint32_t received = 0;
  std::size_t asked = In("a", ADMIN_ID_QUERY).size();
  ASSERT_EQ(lib->GetDeviceInfo(dev.data(), buf, sizeof buf, &received), LH_STATUS_SUCCESS);
  EXPECT_EQ(In("a", ADMIN_ID_QUERY).size() - asked, 2u);
  // Replies too short to hold what is asked: the settings are refused, the identity is
  // delivered as far as it goes.
  dev = Dev(0, 5);
  EXPECT_EQ(lib->GetDeviceIpInfo(dev.data(), &got, nullptr), LH_STATUS_UNSUCCESSFUL);
  ASSERT_EQ(lib->GetDeviceInfo(dev.data(), buf, sizeof buf, &received), LH_STATUS_SUCCESS);
  EXPECT_EQ(received, 4u);
  // Only a foreign source answers: nothing is taken.
  dev = Dev(0, 6);
  EXPECT_EQ(lib->GetDeviceIpInfo(dev.data(), nullptr, &got), LH_STATUS_UNSUCCESSFUL);
}

TEST_F(Layer2EndToEnd, BrokenItemListsAndADeviceOnBothAdapters) {
  Start(Device(0, 1, "fault = id * no_terminator\ncapabilities = 0x0C\n") +
            Device(0, 2, "fault = id * item_length 200\n") + Device(1, 9),
        Device(1, 9));
  AllInfo records[8];
  std::uint32_t found = 0;
  ASSERT_EQ(lib->GetAllInfoForAllDevices(5, records, 8, &found, 0), LH_STATUS_SOME_ANSWERED);
  ASSERT_EQ(found, 4u);
  std::map<std::string, std::vector<const AllInfo*>> byMac;
  for (std::uint32_t i = 0; i < found; ++i) byMac[M(MacOf(records[i]))].push_back(&records[i]);
  ASSERT_EQ(byMac[M(Dev(0, 1))].size(), 1u);
  EXPECT_STREQ(byMac[M(Dev(0, 1))][0]->DeviceName, "Dev 0-1");
  EXPECT_EQ(byMac[M(Dev(0, 1))][0]->CapabilityFlags, 0x0C);
  ASSERT_EQ(byMac[M(Dev(0, 2))].size(), 1u);
  EXPECT_STREQ(byMac[M(Dev(0, 2))][0]->DeviceName, "Dev 0-2");
  // Stored once per adapter it answered on, each with its settings.
  ASSERT_EQ(byMac[M(Dev(1, 9))].size(), 2u);
  EXPECT_EQ(byMac[M(Dev(1, 9))][0]->CurrentValid, 1);
  EXPECT_EQ(byMac[M(Dev(1, 9))][1]->CurrentValid, 1);
}

// The shared library itself: loading starts the service through lhdrvctl and discovers,
// the exports work, unloading stops the service. Real waits.
// A burst of numbered frames from the segment while the ring's reads are posted: through the
// real service every frame the ring and the driver's queue can hold comes out, in the order
// sent, while the library waits on the service's connection between looks.
TEST_F(Layer2EndToEnd, ABurstComesOutOfTheRingInOrderAndWhole) {
  lib = net->MakeLibrary(kFast);
  ASSERT_TRUE(lib->ListAdapters());
  Handle h = lib->PrepareAdapter(L2Net::AdapterIndex(*lib, 0));
  ASSERT_TRUE(h);
  lib->PostRxRing(*h);
  // The ring's 100 reads and the driver's 20 queued frames.
  constexpr int kBurst = kRxRingSize + 20;
  {
    NsGuard in(*net->segments[0]);
    const int s = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    sockaddr_ll addr{};
    addr.sll_family = AF_PACKET;
    addr.sll_protocol = htons(0x11FE);
    addr.sll_ifindex = static_cast<int>(if_nametoindex("sim0"));
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    for (int i = 0; i < kBurst; ++i) {
      std::uint8_t f[60] = {};
      std::copy(kLan0Mac.begin(), kLan0Mac.end(), f);
      f[6] = 0x02;
      f[11] = 0x77;
      f[12] = 0x11;
      f[13] = 0xFE;
      f[14] = static_cast<std::uint8_t>(i);
      ASSERT_EQ(send(s, f, sizeof f, 0), static_cast<ssize_t>(sizeof f));
    }
    close(s);
  }
  std::vector<int> taken;
  std::uint8_t buf[kMaxFrameLength];
  std::uint32_t bytes = 0;
  const std::uint64_t deadline = lib->host().NowMs() + 5000;
  while (static_cast<int>(taken.size()) < kBurst && lib->host().NowMs() < deadline) {
    if (lib->TakeRxFrame(*h, buf, sizeof buf, &bytes))
      taken.push_back(buf[14]);
    else
      lib->AwaitFrame(*h, deadline);
  }
  ASSERT_EQ(taken.size(), static_cast<std::size_t>(kBurst));
  for (int i = 0; i < kBurst; ++i) EXPECT_EQ(taken[static_cast<std::size_t>(i)], i) << "frame " << i;
}

TEST(LHLibLoad, LoadDiscoversAndUnloadStopsTheService) {
  LH_REQUIRE_ROOT();
  L2Net net(2);
  // Replies close together: the real quiet window (500 ms) ends a discovery only after all came.
  net.Sim(0, "a", "[simulator]\nspread_ms = 40\n" + Device(0, 1) + Device(0, 2));
  net.Sim(1, "b", "[simulator]\nspread_ms = 40\n" + Device(1, 1));
  void* so = nullptr;
  {
    // lhdrvctl, and the service it starts, run where this thread is.
    NsGuard in(*net.host);
    so = dlopen((BinDir() + "/libLHLib.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  ASSERT_NE(so, nullptr) << dlerror();
  EXPECT_TRUE(std::filesystem::exists(net.pidFile)) << "the service was started";
  EXPECT_TRUE(WaitFor([&] { return BroadcastQueries(net) == 4; }, std::chrono::seconds(30)))
      << "two discoveries on each adapter";
  auto version = reinterpret_cast<int (*)()>(dlsym(so, "LHMacGetCurrentAllInfoStructureVersion"));
  auto macList = reinterpret_cast<decltype(&LHMacGetDeviceMacList)>(dlsym(so, "LHMacGetDeviceMacList"));
  ASSERT_TRUE(version && macList);
  EXPECT_EQ(version(), 5);
  std::uint8_t macs[8][6];
  std::uint32_t found = 0;
  EXPECT_EQ(macList(macs, 8, &found), LH_STATUS_SUCCESS);
  EXPECT_EQ(found, 3u);
  EXPECT_EQ(dlsym(so, "_ZN5lhlib7Library4InitEv"), nullptr) << "only the exports are visible";
  ASSERT_EQ(dlclose(so), 0);
  EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(net.sock); }, std::chrono::seconds(30)))
      << "unloading stops the service";
}
