// The library's tables, driver access, receive ring and timing over a fake driver and a
// virtual clock: the real waits of the protocol, without waiting for them.
#include <gtest/gtest.h>

#include <cstring>

#include "fake_driver.hpp"
#include "lh_library.hpp"

using namespace lhlib;
using namespace lhtest;

namespace {

const Mac kHost0 = {0x02, 0x00, 0x00, 0x00, 0x0A, 0x01};
const Mac kHost1 = {0x02, 0x00, 0x00, 0x00, 0x0B, 0x01};

// The last three bytes are 21, 00 and n in hexadecimal, so these addresses hash to 33 + n in the
// cache: Dev(7) belongs at entry 40.
Mac Dev(std::uint8_t n) { return {0x00, 0xC0, 0x4E, 0x21, 0x00, n}; }

// One device section of the simulator's configuration. The number is hexadecimal in the MAC but
// decimal in the name and address: Device(10) ends in 0A and has 10.0.0.10. The extra lines come
// last, so they still belong to this device's section.
std::string Device(std::uint8_t n, const std::string& extra = "") {
  char text[200];
  std::snprintf(text, sizeof text,
                "[device]\nmac = 00:C0:4E:21:00:%02X\nname = Dev %u\nstored = 10.0.0.%u/255.0.0.0/10.0.0.254\n", n, n,
                n);
  return text + extra;
}

// The world serves the library as both driver and host. It is declared first so that it is built
// before the library and destroyed after it.
struct Rig {
  FakeWorld world;
  std::unique_ptr<Library> lib = std::make_unique<Library>(world, world);
  std::uint64_t Now() { return world.NowMs(); }
};

// A frame of the device protocol from a device, numbered in its data.
Bytes Numbered(int n) {
  Bytes f(60);
  IpInfo carried{};
  // The number travels in the last two address bytes, high byte first, so that it can pass 255.
  // NumberOf reads it back from the finished frame.
  carried.Address[2] = static_cast<std::uint8_t>(n >> 8);
  carried.Address[3] = static_cast<std::uint8_t>(n);
  f.resize(BuildIpInfoReply(f, kHost0, Dev(1), ADMIN_IPINFO_GET, carried));
  return f;
}

// Bytes 22 and 23 are the third and fourth bytes of the carried address. For 300 they are 0x01 and
// 0x2C, which gives 256 + 44.
int NumberOf(const std::uint8_t* frame) { return (frame[22] << 8) | frame[23]; }

}  // namespace

// ---- MAC-to-adapter cache.

TEST(MacNicCache, HashIsTheSumOfTheLastThreeBytes) {
  EXPECT_EQ(Library::CacheHash({0, 0, 0, 0, 0, 0}), 0);
  EXPECT_EQ(Library::CacheHash({9, 9, 9, 1, 2, 3}), 6);
  // Three times 255 is 765, which leaves 165. The sum must not be cut to a byte before the
  // remainder is taken: that would give 253 and then 53.
  EXPECT_EQ(Library::CacheHash({0, 0, 0, 0xFF, 0xFF, 0xFF}), (3 * 255) % 200);
}

TEST(MacNicCache, CollidingMacsTakeNeighbouringEntriesAndSurviveADrop) {
  Rig r;
  Library& lib = *r.lib;
  // All three addresses sum to 10, so they compete for entry 10. The first takes it and the second
  // moves on to 11, which makes the second reachable only by probing past entry 10.
  const Mac a = {0, 0, 0, 0, 0, 10}, b = {0, 0, 0, 0, 10, 0}, c = {0, 0, 0, 10, 0, 0};
  ASSERT_TRUE(lib.CachePut(a, 0));
  ASSERT_TRUE(lib.CachePut(b, 1));
  EXPECT_EQ(lib.CacheFind(a), 10);
  EXPECT_EQ(lib.CacheFind(b), 11);
  lib.CacheDrop(10);
  EXPECT_EQ(lib.CacheFind(a), -1);
  EXPECT_EQ(lib.CacheFind(b), 11) << "a freed entry must not end the search";
  // The freed entry is the first free one in c's probe order.
  ASSERT_TRUE(lib.CachePut(c, 2));
  EXPECT_EQ(lib.CacheFind(c), 10);
  // Probing wraps from entry 199 to entry 0.
  const Mac d = {0, 0, 0, 0, 100, 99}, e = {0, 0, 0, 0, 99, 100};
  ASSERT_TRUE(lib.CachePut(d, 0));
  ASSERT_TRUE(lib.CachePut(e, 0));
  EXPECT_EQ(lib.CacheFind(d), 199);
  EXPECT_EQ(lib.CacheFind(e), 0);
}

TEST(MacNicCache, AKnownMacMovesToTheAdapterItLastAnsweredOn) {
  Rig r;
  const Mac m = Dev(7);
  ASSERT_TRUE(r.lib->CachePut(m, 0));
  // Putting a known address again must rewrite its adapter in place. A second entry would leave
  // the old adapter to be found first.
  const int entry = r.lib->CacheFind(m);
  ASSERT_TRUE(r.lib->CachePut(m, 2));
  EXPECT_EQ(r.lib->CacheFind(m), entry);
  EXPECT_EQ(r.lib->CacheAt(entry).adapter, 2u);
}

TEST(MacNicCache, AFullCacheTakesNoMoreButKeepsWhatItHas) {
  Rig r;
  // The pair of i / 100 and i differs for each i, so every put needs an entry of its own: i = 150
  // becomes the ending 1, 150, which is looked up below. Many of them collide, so filling the
  // table also depends on probing.
  for (int i = 0; i < kMacNicCacheSize; ++i)
    ASSERT_TRUE(r.lib->CachePut({0, 0, 0, 0, static_cast<std::uint8_t>(i / 100), static_cast<std::uint8_t>(i)}, 1));
  // The fifth byte is 0 or 1 in the addresses above, so this one cannot be in the table already.
  // Looking it up must also end, although no free entry is left to stop at.
  const Mac extra = {0, 0, 0, 0, 9, 9};
  EXPECT_FALSE(r.lib->CachePut(extra, 1));
  EXPECT_EQ(r.lib->CacheFind(extra), -1);
  EXPECT_GE(r.lib->CacheFind({0, 0, 0, 0, 1, 150}), 0);
  r.lib->CacheClear();
  EXPECT_EQ(r.lib->CacheFind({0, 0, 0, 0, 1, 150}), -1);
}

TEST(MacNicCache, AFullCacheDoesNotFailTheSearchThatFoundTheDevice) {
  Rig r;
  r.world.AddAdapter("lan0", kHost0, Device(1));
  ASSERT_TRUE(r.lib->ListAdapters());
  for (int i = 0; i < kMacNicCacheSize; ++i)
    r.lib->CachePut({0, 0, 0, 0, static_cast<std::uint8_t>(i / 100), static_cast<std::uint8_t>(i)}, 1);
  int adapter = -1;
  EXPECT_TRUE(r.lib->FindDevice(Dev(1), &adapter, nullptr, 0, nullptr));
  EXPECT_EQ(adapter, 0);
  // The search reports the adapter from the answer itself. The cache is only a shortcut, so
  // failing to store the device there must not turn the result into a failure.
  EXPECT_EQ(r.lib->CacheFind(Dev(1)), -1);
}

// ---- Default adapter and structure version.

TEST(DefaultNicIndex, TableOfIndices) {
  Rig r;
  EXPECT_EQ(r.lib->SetDefaultNicIndex(0), LH_STATUS_DEVICE_DOES_NOT_EXIST) << "nothing listed yet";
  r.world.AddAdapter("lan0", kHost0);
  r.world.AddAdapter("lan1", kHost1);
  ASSERT_TRUE(r.lib->ListAdapters());
  // The rows run in order on one library, and each starts from the default the row before left.
  // Indices 0 to 99 are in range but must also be listed; from 100 on they are invalid, except
  // 0xFFFFFFFF, which clears the default and may be repeated. A refused index leaves the default
  // as it was, which is why it stays 1 through the four refusals.
  const struct {
    std::uint32_t index;
    LhStatus status;
    int defaultAfter;
  } cases[] = {
      {1, LH_STATUS_SUCCESS, 1},
      {100, LH_STATUS_INVALID_PARAMETER, 1},
      {0xFFFFFFFEu, LH_STATUS_INVALID_PARAMETER, 1},
      {2, LH_STATUS_DEVICE_DOES_NOT_EXIST, 1},
      {99, LH_STATUS_DEVICE_DOES_NOT_EXIST, 1},
      {0xFFFFFFFFu, LH_STATUS_SUCCESS, -1},
      {0, LH_STATUS_SUCCESS, 0},
      {0xFFFFFFFFu, LH_STATUS_SUCCESS, -1},
      {0xFFFFFFFFu, LH_STATUS_SUCCESS, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(r.lib->SetDefaultNicIndex(c.index), c.status);
    EXPECT_EQ(r.lib->DefaultAdapterIndex(), c.defaultAfter);
  }
  EXPECT_EQ(Library::CurrentAllInfoStructureVersion(), 5);
}

TEST(DefaultNicIndex, ADefaultAdapterIsAskedWithoutASearch) {
  Rig r;
  r.world.AddAdapter("lan0", kHost0);
  r.world.AddAdapter("lan1", kHost1, Device(1));
  ASSERT_TRUE(r.lib->ListAdapters());
  ASSERT_EQ(r.lib->SetDefaultNicIndex(1), LH_STATUS_SUCCESS);
  std::uint8_t buf[446];
  std::uint32_t received = 0;
  const Mac dev = Dev(1);
  EXPECT_EQ(r.lib->GetDeviceInfo(dev.data(), buf, sizeof buf, &received), LH_STATUS_SUCCESS);
  // One frame in all: the request itself. With a default adapter set, no identity query comes
  // first, neither to the device nor as a broadcast.
  ASSERT_EQ(r.world.sent.size(), 1u);
  EXPECT_EQ(r.world.sent[0].adapter, 1);
  EXPECT_TRUE(r.world.SentTo(nullptr, -1).empty());
  EXPECT_EQ(0, std::memcmp(buf, dev.data(), 6));

  // Cleared again, the same call searches from adapter 0 on.
  ASSERT_EQ(r.lib->SetDefaultNicIndex(0xFFFFFFFFu), LH_STATUS_SUCCESS);
  // The log is emptied so that entry 0 below is the first frame of the second call. A search tries
  // a cached adapter first, so a start on adapter 0 also shows that the call through the default
  // adapter left no cache entry pointing to adapter 1.
  r.world.sent.clear();
  EXPECT_EQ(r.lib->GetDeviceInfo(dev.data(), buf, sizeof buf, &received), LH_STATUS_SUCCESS);
  ASSERT_FALSE(r.world.sent.empty());
  EXPECT_EQ(r.world.sent[0].adapter, 0);
}

TEST(DefaultNicIndex, AnAdapterThatWentAwayIsNoLongerListed) {
  Rig r;
  r.world.AddAdapter("lan0", kHost0);
  r.world.AddAdapter("usb0", kHost1);
  ASSERT_TRUE(r.lib->ListAdapters());
  EXPECT_TRUE(r.lib->AdapterListed(1));
  r.world.RemoveLastAdapter();
  // Listing again must also take out entries that no longer have an adapter, not just overwrite
  // those that do.
  ASSERT_TRUE(r.lib->ListAdapters());
  EXPECT_FALSE(r.lib->AdapterListed(1));
  EXPECT_EQ(r.lib->SetDefaultNicIndex(1), LH_STATUS_DEVICE_DOES_NOT_EXIST);
}

// ---- Load and unload.

TEST(LibraryLoad, StartsTheServiceListsAdaptersAndDiscoversTwice) {
  Rig r;
  r.world.AddAdapter("lan0", kHost0, Device(1) + Device(2));
  r.world.AddAdapter("lan1", kHost1, Device(3));
  r.lib->Init();
  EXPECT_EQ(r.world.serviceCommands, std::vector<std::string>{"start"});
  const auto broadcasts = r.world.SentTo(nullptr, ADMIN_ID_QUERY);
  // Two discoveries, each with one broadcast on each of the two adapters, in table order.
  ASSERT_EQ(broadcasts.size(), 4u);
  EXPECT_EQ(broadcasts[0].adapter, 0);
  EXPECT_EQ(broadcasts[1].adapter, 1);
  const struct {
    Mac mac;
    std::uint32_t adapter;
  } expected[] = {{Dev(1), 0}, {Dev(2), 0}, {Dev(3), 1}};
  for (const auto& e : expected) {
    const int entry = r.lib->CacheFind(e.mac);
    ASSERT_GE(entry, 0);
    EXPECT_EQ(r.lib->CacheAt(entry).adapter, e.adapter);
  }
  EXPECT_EQ(0, std::memcmp(r.lib->LocalMac().data(), kHost1.data(), 6)) << "the adapter opened last";
  r.lib->Fini();
  EXPECT_EQ(r.world.serviceCommands, (std::vector<std::string>{"start", "stop"}));
}

TEST(LibraryLoad, ADriverThatCannotBeOpenedStillLoads) {
  Rig r;
  r.world.AddAdapter("lan0", kHost0, Device(1));
  r.world.driverAvailable = false;
  r.lib->Init();
  EXPECT_TRUE(r.world.sent.empty());
  EXPECT_FALSE(r.lib->AdapterListed(0));
  AllInfo records[2];
  // Starts at 7 so that the check below can tell a count set to zero from one never written. The
  // count must be valid for the caller even when the call fails.
  std::uint32_t found = 7;
  EXPECT_EQ(r.lib->GetAllInfoForAllDevices(5, records, 2, &found, 0), LH_STATUS_DEVICE_DOES_NOT_EXIST);
  EXPECT_EQ(found, 0u);
  DeviceAndIpInfo small[2];
  // The same failure has a different status here than in the call above. Callers see these codes,
  // so the two must not be made alike.
  EXPECT_EQ(r.lib->GetDeviceAndIpInfoForAllDevices(small, 2, &found, 0), LH_STATUS_UNSUCCESSFUL);
}

// ---- Driver access.

TEST(DriverAccess, FailuresOfTheDriverEndTheStepThatNeededIt) {
  // The first case fails before any adapter is listed, so there is no device and no record. The
  // others break adapter 1 alone: adapter 0 is asked first and has stored its record by then, so
  // the call fails with a count of 1.
  const struct {
    const char* name;
    void (*breakIt)(FakeWorld&);
    LhStatus allInfo;
  } cases[] = {
      {"bind wait fails", [](FakeWorld& w) { w.bindWaitFails = true; }, LH_STATUS_DEVICE_DOES_NOT_EXIST},
      {"adapter open refused", [](FakeWorld& w) { w.adapter(1).openFails = true; }, LH_STATUS_UNSUCCESSFUL},
      {"MAC query fails", [](FakeWorld& w) { w.adapter(1).macQueryFails = true; }, LH_STATUS_UNSUCCESSFUL},
      {"MAC query answers two bytes", [](FakeWorld& w) { w.adapter(1).macQueryShort = true; }, LH_STATUS_UNSUCCESSFUL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.world.AddAdapter("lan0", kHost0, Device(1));
    r.world.AddAdapter("lan1", kHost1, Device(2));
    c.breakIt(r.world);
    AllInfo records[4];
    std::uint32_t found = 0;
    EXPECT_EQ(r.lib->GetAllInfoForAllDevices(5, records, 4, &found, 0x02), c.allInfo);
    // What adapter 0 gave before adapter 1 failed stays in the caller's buffer.
    EXPECT_EQ(found, c.allInfo == LH_STATUS_UNSUCCESSFUL ? 1u : 0u);
  }
}

TEST(DriverAccess, AnAdapterHeldByAnotherHandleIsRefused) {
  Rig r;
  r.world.AddAdapter("lan0", kHost0, Device(1));
  ASSERT_TRUE(r.lib->ListAdapters());
  // The open handle is what holds the adapter. While it lives a second open fails, and closing it
  // is enough to make the adapter available again. A handle kept too long would therefore block
  // the next exchange.
  Handle holder = r.lib->PrepareAdapter(0);
  ASSERT_TRUE(holder);
  EXPECT_FALSE(r.lib->PrepareAdapter(0));
  holder.Close();
  EXPECT_TRUE(r.lib->PrepareAdapter(0));
}

TEST(DriverAccess, ABindingRecordThatLiesAboutItsNameEndsTheList) {
  Rig r;
  r.world.AddAdapter("lan0", kHost0);
  r.world.AddAdapter("lan1", kHost1);
  r.world.AddAdapter("lan2", kHost1);
  // Only the middle record is bad, yet lan2 behind it is not listed either: the walk ends at a
  // record it cannot believe instead of skipping it. What was listed before it stays, and the
  // listing as a whole still succeeds.
  r.world.adapter(1).nameLengthLies = true;
  ASSERT_TRUE(r.lib->ListAdapters());
  EXPECT_TRUE(r.lib->AdapterListed(0));
  EXPECT_FALSE(r.lib->AdapterListed(1));
  EXPECT_FALSE(r.lib->AdapterListed(2));
  const auto name = r.lib->AdapterName(0);
  EXPECT_EQ(std::u16string(name.begin(), name.end()), u"lan0");
}

// ---- Receive ring.

TEST(RxRing, ExchangesOnOneHandleCancelOutstandingReadsBeforePostingAgain) {
  Rig r;
  r.world.AddAdapter("lan0", kHost0, Device(1, "fault = id 1 drop\nfault = id 2 drop\n"));
  ASSERT_TRUE(r.lib->ListAdapters());
  std::uint8_t buf[kMaxFrameLength];
  std::uint32_t received = 0;
  // Three identity exchanges on one handle; the third is answered.
  ASSERT_TRUE(r.lib->TryAdapter(0, Dev(1), buf, sizeof buf, &received));
  EXPECT_EQ(r.world.repostViolations, 0);
  // One cancel before the second exchange and one before the third. The first has nothing
  // outstanding to cancel. Without them the reads left from the unanswered exchange would be
  // posted a second time while the driver still holds them.
  EXPECT_EQ(r.world.cancels, 2);
  const Mac dev = Dev(1);
  EXPECT_EQ(r.world.SentTo(&dev, ADMIN_ID_QUERY).size(), 3u);
}

TEST(RxRing, MoreThanAHundredFramesBeforeTakingKeepTheFirstHundredAndTheDriversNewestTwenty) {
  Rig r;
  r.world.AddAdapter("lan0", kHost0);
  ASSERT_TRUE(r.lib->ListAdapters());
  Handle h = r.lib->PrepareAdapter(0);
  ASSERT_TRUE(h);
  r.lib->PostRxRing(*h);
  const std::uint64_t at = r.Now() + 5;
  for (int i = 1; i <= 130; ++i) r.world.Inject(0, at, Numbered(i));
  // All 130 frames must arrive before the first take, since a take may free a slot for another
  // frame. Frames 1 to 100 fill the posted reads. Of the remaining 30 the driver keeps the newest
  // 20, numbers 111 to 130, so 101 to 110 are lost.
  r.world.Advance(10);
  std::vector<int> taken;
  std::uint8_t buf[kMaxFrameLength];
  std::uint32_t bytes = 0;
  while (r.lib->TakeRxFrame(*h, buf, sizeof buf, &bytes)) taken.push_back(NumberOf(buf));
  ASSERT_EQ(taken.size(), 120u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(taken[static_cast<std::size_t>(i)], i + 1);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(taken[static_cast<std::size_t>(100 + i)], 111 + i);
}

TEST(RxRing, TakesFramesInArrivalOrderAndCutsThemToTheCallersBuffer) {
  Rig r;
  r.world.AddAdapter("lan0", kHost0);
  ASSERT_TRUE(r.lib->ListAdapters());
  Handle h = r.lib->PrepareAdapter(0);
  r.lib->PostRxRing(*h);
  std::uint8_t buf[kMaxFrameLength];
  std::uint32_t bytes = 0;
  // Go round the ring more than once.
  for (int i = 1; i <= 250; ++i) {
    r.world.Inject(0, r.Now(), Numbered(i));
    // Room for 24 bytes is just enough for NumberOf, which reads up to byte 23. The count returned
    // is that of the bytes copied, not the length of the frame. Each slot has to be posted again
    // after its frame is taken, or reading would stop after the first hundred.
    ASSERT_TRUE(r.lib->TakeRxFrame(*h, buf, 24, &bytes));
    EXPECT_EQ(bytes, 24u);
    EXPECT_EQ(NumberOf(buf), i);
  }
  // With a hundred slots the cursor has gone round twice and stands at 50.
  EXPECT_EQ(r.lib->RingCursor(), 250 % kRxRingSize);
  EXPECT_FALSE(r.lib->TakeRxFrame(*h, buf, sizeof buf, &bytes));
}

TEST(RxRing, SlotsOfAClosedHandleAreNeverTakenOnANewOne) {
  Rig r;
  r.world.AddAdapter("lan0", kHost0);
  ASSERT_TRUE(r.lib->ListAdapters());
  {
    // The inner scope closes the handle with a frame delivered but not taken. The next handle must
    // not receive it, so the slots may not keep a reference to the handle that is gone.
    Handle first = r.lib->PrepareAdapter(0);
    r.lib->PostRxRing(*first);
    r.world.Inject(0, r.Now(), Numbered(1));
  }
  Handle second = r.lib->PrepareAdapter(0);
  std::uint8_t buf[kMaxFrameLength];
  std::uint32_t bytes = 0;
  EXPECT_FALSE(r.lib->TakeRxFrame(*second, buf, sizeof buf, &bytes));
  for (int i = 0; i < kRxRingSize; ++i) EXPECT_EQ(r.lib->SlotAt(i).handle, nullptr);
}

// ---- Timing of the exchanges.

TEST(Timing, ASingleDeviceExchangeWaitsFifteenHundredMilliseconds) {
  // The two delays next to the limit, 1499 and 1501, pin it from both sides. The clock is virtual,
  // so an unanswered exchange can be checked for exactly 1500 milliseconds.
  const struct {
    const char* delay;
    bool answered;
  } cases[] = {{"0", true}, {"1499", true}, {"1501", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delay);
    Rig r;
    r.world.AddAdapter("lan0", kHost0, Device(1, std::string("reply_delay_ms = ") + c.delay + "\n"));
    ASSERT_TRUE(r.lib->ListAdapters());
    Handle h = r.lib->PrepareAdapter(0);
    const std::uint64_t start = r.Now();
    std::uint8_t buf[kMaxFrameLength];
    std::uint32_t received = 0;
    EXPECT_EQ(r.lib->IdExchange(*h, Dev(1), buf, sizeof buf, &received), c.answered);
    if (!c.answered)
      EXPECT_EQ(r.Now() - start, 1500u);
    else
      EXPECT_LE(r.Now() - start, 1500u);
  }
}

TEST(Timing, ASilentDeviceCostsSixSecondsPerAdapterAndRound) {
  Rig r;
  r.world.AddAdapter("lan0", kHost0);
  ASSERT_TRUE(r.lib->ListAdapters());
  std::uint64_t start = r.Now();
  EXPECT_FALSE(r.lib->TryAdapter(0, Dev(9), nullptr, 0, nullptr));
  // Three exchanges of 1500 milliseconds make 4500, and the three pauses of 500 add 1500. The
  // pause is also taken after the last exchange.
  EXPECT_EQ(r.Now() - start, 6000u);
  EXPECT_EQ(r.world.waits, (std::vector<std::uint32_t>{500, 500, 500}));

  // The whole search on two adapters, the device cached on the second: one try there,
  // three rounds over both, two discoveries after each round; the entry is dropped.
  Rig s;
  s.world.AddAdapter("lan0", kHost0);
  s.world.AddAdapter("lan1", kHost1);
  ASSERT_TRUE(s.lib->ListAdapters());
  ASSERT_TRUE(s.lib->CachePut(Dev(9), 1));
  start = s.Now();
  int adapter = -1;
  EXPECT_FALSE(s.lib->FindDevice(Dev(9), &adapter, nullptr, 0, nullptr));
  // In numbers: 6000 for the cached adapter, 36000 for three rounds over two adapters, and 6000
  // for six discoveries that each listen 500 on both adapters, 48000 milliseconds in all.
  EXPECT_EQ(s.Now() - start, 6000u + 3 * 2 * 6000u + 6 * 2 * 500u);
  const Mac dev = Dev(9);
  const auto asked = s.world.SentTo(&dev, ADMIN_ID_QUERY);
  // Three queries per try: 3 on the cached adapter, then 18 in the rounds. Query 0 therefore shows
  // the cached adapter, and query 3 the start of the first round at adapter 0.
  ASSERT_EQ(asked.size(), 3u + 3 * 2 * 3);
  EXPECT_EQ(asked[0].adapter, 1);
  EXPECT_EQ(asked[3].adapter, 0);
  EXPECT_EQ(s.world.SentTo(nullptr, ADMIN_ID_QUERY).size(), 6u * 2);
  EXPECT_EQ(s.lib->CacheFind(Dev(9)), -1);
}

TEST(Timing, DiscoveryListensUntilHalfASecondPassesWithoutAReply) {
  Rig r;
  r.world.AddAdapter("lan0", kHost0,
                     Device(1, "broadcast_delay_ms = 100\n") + Device(2, "broadcast_delay_ms = 450\n") +
                         Device(3, "broadcast_delay_ms = 951\n"));
  const std::uint64_t start = r.Now();
  std::unique_ptr<FrameBuffer[]> frames(new FrameBuffer[kRxRingSize]);
  std::uint32_t copied = 0;
  ASSERT_TRUE(r.lib->DiscoverAll({frames.get(), kRxRingSize}, &copied));
  EXPECT_EQ(copied, 2u) << "the third reply came after the quiet half second";
  // Each reply starts the half second anew: the one at 100 moves the end to 600, the one at 450
  // moves it to 950. The third device would answer at 951, one millisecond too late, so it is
  // neither copied nor cached.
  EXPECT_EQ(r.Now() - start, 950u);
  EXPECT_GE(r.lib->CacheFind(Dev(2)), 0);
  EXPECT_EQ(r.lib->CacheFind(Dev(3)), -1);
}

TEST(Timing, TheForAllQueriesWaitFifteenHundredMillisecondsPerSettingsReply) {
  Rig r;
  r.world.AddAdapter("lan0", kHost0, Device(1, "broadcast_delay_ms = 10\nfault = ipget 1 drop\n"));
  AllInfo record;
  std::uint32_t found = 0;
  const std::uint64_t start = r.Now();
  // One missing half is enough for this status. The record is still stored, and its two valid
  // flags tell the caller which settings can be used.
  EXPECT_EQ(r.lib->GetAllInfoForAllDevices(5, &record, 1, &found, 0), LH_STATUS_SOME_ANSWERED);
  // Identity: stops once the one record is stored; stored settings: lost, the full wait;
  // current settings: answered at once.
  EXPECT_EQ(r.Now() - start, 10u + 1500u);
  EXPECT_EQ(record.StoredValid, 0);
  EXPECT_EQ(record.CurrentValid, 1);
  // The discovery form of the settings query is 20 bytes long.
  const Mac dev = Dev(1);
  for (const auto& s : r.world.SentTo(&dev, -1)) EXPECT_EQ(s.frame.size(), kIpInfoGetDiscoveryLength);
}

TEST(Timing, ASettingsWriteTriesThreeTimesWithASearchBetween) {
  Rig r;
  // The first write gets no reply and the second a reply with other settings, so only the third
  // can succeed. A reply that does not match what was sent must count as a failed try.
  r.world.AddAdapter("lan0", kHost0, Device(1, "fault = ipset 1 drop\nfault = ipset 2 wrong_echo\n"));
  ASSERT_TRUE(r.lib->ListAdapters());
  const Mac dev = Dev(1);
  const IpInfo settings{{10, 1, 1, 1}, {255, 0, 0, 0}, {10, 1, 1, 254}};
  const std::uint64_t start = r.Now();
  EXPECT_EQ(r.lib->SetDeviceIpInfo(dev.data(), &settings), LH_STATUS_SUCCESS);
  EXPECT_EQ(r.world.SentTo(&dev, ADMIN_IPINFO_SET).size(), 3u);
  // Search, a lost reply (the full wait), a search, a wrong echo (ends the wait), a search.
  EXPECT_GE(r.Now() - start, 1500u);
  // Room for one full wait only. Had the wrong echo been ignored and waited out as well, the time
  // would be at least 3000.
  EXPECT_LT(r.Now() - start, 1600u);
  EXPECT_EQ(r.world.SentTo(&dev, ADMIN_ID_QUERY).size(), 3u);
  EXPECT_EQ(r.world.repostViolations, 0);
}

// ---- Arguments that would reach every device.

TEST(Arguments, ANullMacWhereOneDeviceIsMeantIsRefusedWithoutAFrame) {
  Rig r;
  r.world.AddAdapter("lan0", kHost0, Device(1));
  ASSERT_TRUE(r.lib->ListAdapters());
  // With a default adapter no search stands between the call and the wire, so a null or broadcast
  // address that slipped through would be sent at once and reach the device. The empty log further
  // down covers all the refused calls together.
  ASSERT_EQ(r.lib->SetDefaultNicIndex(0), LH_STATUS_SUCCESS);
  std::uint8_t buf[446];
  std::uint32_t received = 0;
  IpInfo ip{};
  EXPECT_EQ(r.lib->GetDeviceInfo(nullptr, buf, sizeof buf, &received), LH_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(r.lib->GetDeviceIpInfo(nullptr, &ip, &ip), LH_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(r.lib->SetDeviceIpInfo(nullptr, &ip), LH_STATUS_INVALID_PARAMETER);
  const Mac dev = Dev(1);
  EXPECT_EQ(r.lib->SetDeviceIpInfo(dev.data(), nullptr), LH_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(r.lib->GetDeviceInfo(dev.data(), buf, sizeof buf, nullptr), LH_STATUS_INVALID_PARAMETER);
  std::uint32_t found = 0;
  EXPECT_EQ(r.lib->GetDeviceMacList(nullptr, 3, &found), LH_STATUS_INVALID_PARAMETER);
  std::uint8_t macs[3][6];
  EXPECT_EQ(r.lib->GetDeviceMacList(macs, 0, &found), LH_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(r.lib->GetDeviceMacList(macs, 3, nullptr), LH_STATUS_INVALID_PARAMETER);
  // Broadcast names no single device, even through the default adapter.
  EXPECT_EQ(r.lib->GetDeviceInfo(kBroadcastMac.data(), buf, sizeof buf, &received), LH_STATUS_NOT_FOUND);
  EXPECT_EQ(r.lib->GetDeviceIpInfo(kBroadcastMac.data(), &ip, nullptr), LH_STATUS_UNSUCCESSFUL);
  EXPECT_EQ(r.lib->SetDeviceIpInfo(kBroadcastMac.data(), &ip), LH_STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(r.world.sent.empty());
  EXPECT_EQ(r.world.adapter(0).devices->Stored(Dev(1))->Address[3], 1) << "no device took new settings";

  // The reset of every device stays what a null MAC asks of the reset export.
  EXPECT_EQ(r.lib->ResetDevice(nullptr), LH_STATUS_SUCCESS);
  // Null is turned into a broadcast here, sent once on the one adapter.
  ASSERT_EQ(r.world.SentTo(nullptr, ADMIN_RESET).size(), 1u);
}
