// The layer-2 firmware loader over the fake driver, the simulator's boot loader and a virtual
// clock: the protocol's own waits, without waiting for them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

#include "fake_driver.hpp"
#include "lh_library.hpp"

using namespace lhlib;
using namespace lhtest;

namespace {

const Mac kHost0 = {0x02, 0x00, 0x00, 0x00, 0x0A, 0x01};
const Mac kHost1 = {0x02, 0x00, 0x00, 0x00, 0x0B, 0x01};
// Fourth byte 0x21: load base 0, extended format. 0x06: base 0x10000, entry 0x1000, short format.
const Mac kPlain = {0x00, 0xC0, 0x4E, 0x21, 0x00, 0x01};
const Mac kShort = {0x00, 0xC0, 0x4E, 0x06, 0x00, 0x02};
const Mac kHigh = {0x00, 0xC0, 0x4E, 0x25, 0x00, 0x03};
const Mac kOutside = {0x02, 0x3E, 0x91, 0x06, 0x00, 0x04};
const Mac kUnknown = {0x00, 0xC0, 0x4E, 0x59, 0x00, 0x05};  // no model row

std::string M(const Mac& mac) { return devsim::l2::FormatMac(mac); }

std::string Device(const Mac& mac, const std::string& extra = "") {
  return "[device]\nmac = " + M(mac) + "\nstored = 10.0.0.9/255.0.0.0/10.0.0.254\n" + extra;
}

Bytes Pattern(std::size_t n, std::uint8_t seed = 1) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
  return b;
}

std::uint32_t Le32(const Bytes& f, std::size_t at) {
  return f[at] | (f[at + 1] << 8) | (f[at + 2] << 16) | (static_cast<std::uint32_t>(f[at + 3]) << 24);
}
std::uint16_t Le16(const Bytes& f, std::size_t at) { return static_cast<std::uint16_t>(f[at] | (f[at + 1] << 8)); }

// The callback has no context: it records into this list.
std::vector<int> g_calls;
std::vector<std::uint64_t> g_callTimes;
FakeWorld* g_world = nullptr;
void Record(int code) {
  g_calls.push_back(code);
  g_callTimes.push_back(g_world ? g_world->NowMs() : 0);
}

struct Rig {
  explicit Rig(const std::string& devices, Timings t = {}) {
    world.AddAdapter("lan0", kHost0, "[simulator]\nreset_offline_ms = 1000\n" + devices);
    lib = std::make_unique<Library>(world, world, t);
    lib->ListAdapters();
    g_calls.clear();
    g_callTimes.clear();
    g_world = &world;
  }
  ~Rig() { g_world = nullptr; }
  LhStatus Load(const Mac& mac, const Bytes& image, ProgressCallback cb = Record) {
    world.files["/fw/image.bin"].data = image;
    return lib->LoadFirmwareFileToDevice(mac.data(), "/fw/image.bin", cb);
  }
  // Boot writes (command 8) and gotos (5) sent to the device.
  std::vector<SentFrame> Boot(const Mac& mac, int bootCommand) const {
    std::vector<SentFrame> out;
    for (const SentFrame& s : world.SentTo(&mac, ADMIN_BOOT_PACKET))
      if (Le16(s.frame, 23) == bootCommand) out.push_back(s);
    return out;
  }
  devsim::l2::Simulator& sim() { return *world.adapter(0).devices; }

  FakeWorld world;
  std::unique_ptr<Library> lib;
};

const std::vector<int> kAllSteps = {4, 5, 2, 3};

}  // namespace

TEST(FirmwareLoad, ChunksGoToTheLoadBaseInFileOrderAndArriveWhole) {
  const struct {
    Mac mac;
    std::size_t size;
    std::uint32_t base, entry;
    std::uint16_t lengthExtra;
    std::vector<std::size_t> chunks;
  } cases[] = {
      {kPlain, 2500, 0, 0, 10, {1000, 1000, 500}},
      {kShort, 3000, 0x10000, 0x1000, 26, {1000, 1000, 1000}},
      {kHigh, 1, 0x8000100, 0x1000800, 10, {1}},
      {kOutside, 1999, 0, 0, 10, {1000, 999}},  // the outside firm's prefix: base and entry 0
      {kUnknown, 1000, 0, 0, 10, {1000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(M(c.mac));
    Rig r(Device(c.mac));
    const Bytes image = Pattern(c.size);
    ASSERT_EQ(r.Load(c.mac, image), LH_STATUS_SUCCESS);
    EXPECT_EQ(g_calls, kAllSteps);

    const auto writes = r.Boot(c.mac, BOOT_CMD_WRITE_MEMORY);
    ASSERT_EQ(writes.size(), c.chunks.size());
    for (std::size_t i = 0; i < writes.size(); ++i) {
      const Bytes& f = writes[i].frame;
      EXPECT_EQ(f.size(), kBootPacketLength);
      EXPECT_EQ(Le32(f, 25), c.base + 1000 * i);
      EXPECT_EQ(Le16(f, 21), c.chunks[i] + 6) << "sub-length";
      EXPECT_EQ(Le16(f, 17), c.chunks[i] + c.lengthExtra) << "length field";
      EXPECT_TRUE(std::equal(f.begin() + 29, f.begin() + 29 + static_cast<long>(c.chunks[i]),
                             image.begin() + static_cast<long>(1000 * i)));
    }
    const auto gotos = r.Boot(c.mac, BOOT_CMD_GOTO);
    ASSERT_EQ(gotos.size(), 1u);
    EXPECT_EQ(gotos[0].frame.size(), kBootPacketLength);
    EXPECT_EQ(Le32(gotos[0].frame, 29), c.entry);
    EXPECT_GE(gotos[0].atMs, writes.back().atMs);
    EXPECT_EQ(r.world.sent.back().frame.size(), kIdQueryLength) << "the watch comes last";

    const auto running = r.sim().Image(c.mac);
    ASSERT_TRUE(running.has_value());
    EXPECT_EQ(running->base, c.base);
    EXPECT_TRUE(running->contiguous);
    EXPECT_EQ(running->bytes, image);
  }
}

TEST(FirmwareLoad, AnEmptyImageGoesStraightToTheGoto) {
  Rig r(Device(kPlain));
  ASSERT_EQ(r.Load(kPlain, {}), LH_STATUS_SUCCESS);
  EXPECT_EQ(g_calls, kAllSteps);
  EXPECT_TRUE(r.Boot(kPlain, BOOT_CMD_WRITE_MEMORY).empty());
  EXPECT_EQ(r.Boot(kPlain, BOOT_CMD_GOTO).size(), 1u);
}

TEST(FirmwareLoad, ANullCallbackGivesTheSameFramesAndResult) {
  Rig a(Device(kShort));
  ASSERT_EQ(a.Load(kShort, Pattern(2100)), LH_STATUS_SUCCESS);
  Rig b(Device(kShort));
  ASSERT_EQ(b.Load(kShort, Pattern(2100), nullptr), LH_STATUS_SUCCESS);
  EXPECT_TRUE(g_calls.empty());
  ASSERT_EQ(a.world.sent.size(), b.world.sent.size());
  for (std::size_t i = 0; i < a.world.sent.size(); ++i) {
    EXPECT_EQ(a.world.sent[i].frame, b.world.sent[i].frame) << i;
    EXPECT_EQ(a.world.sent[i].atMs, b.world.sent[i].atMs) << i;
  }
}

TEST(FirmwareLoad, FirstChunkNeverAcknowledgedIsSentThreeTimesTwoSecondsApartWithoutAGoto) {
  Rig r(Device(kPlain, "fault = ack * drop\n"));
  ASSERT_EQ(r.Load(kPlain, Pattern(2500)), LH_STATUS_UNSUCCESSFUL);
  EXPECT_EQ(g_calls, (std::vector<int>{4, 5, 2}));
  const auto writes = r.Boot(kPlain, BOOT_CMD_WRITE_MEMORY);
  ASSERT_EQ(writes.size(), 3u);
  for (const auto& w : writes) EXPECT_EQ(Le32(w.frame, 25), 0u) << "always the first chunk";
  EXPECT_EQ(writes[1].atMs - writes[0].atMs, 2000u);
  EXPECT_EQ(writes[2].atMs - writes[1].atMs, 2000u);
  EXPECT_EQ(r.world.NowMs() - writes[2].atMs, 2000u) << "fails when the third window closes";
  EXPECT_TRUE(r.Boot(kPlain, BOOT_CMD_GOTO).empty());
}

TEST(FirmwareLoad, ALateAcknowledgementOfAResentChunkIsNotTakenForTheNext) {
  // Chunk 2's first acknowledgement comes 2.5 s late, after its resend was answered; chunk 3's
  // first acknowledgement is lost. Chunk 3 must be sent again, not credited with the late one.
  Rig r(Device(kPlain, "fault = ack 2 delay 2500\nfault = ack 4 drop\n"));
  const Bytes image = Pattern(3500);
  ASSERT_EQ(r.Load(kPlain, image), LH_STATUS_SUCCESS);
  std::map<std::uint32_t, std::vector<std::uint64_t>> sends;
  for (const auto& w : r.Boot(kPlain, BOOT_CMD_WRITE_MEMORY)) sends[Le32(w.frame, 25)].push_back(w.atMs);
  EXPECT_EQ(sends[0].size(), 1u);
  ASSERT_EQ(sends[1000].size(), 2u);
  ASSERT_EQ(sends[2000].size(), 2u) << "chunk 3 was taken as acknowledged by chunk 2's late answer";
  EXPECT_EQ(sends[3000].size(), 1u);
  // After the resend was answered the late answer was awaited (it came 500 ms later) before
  // chunk 3 went.
  EXPECT_EQ(sends[2000][0] - sends[1000][1], 500u);
  EXPECT_EQ(r.sim().Image(kPlain)->bytes, image);
}

TEST(FirmwareLoad, OnceEverySendIsAnsweredTheNextChunkGoesAtOnce) {
  // The first answer is 2.1 s late: the resend's answer and the late one both arrive, so
  // nothing is owed and chunk 2 follows right after the late one.
  Rig r(Device(kPlain, "fault = ack 1 delay 2100\n"));
  ASSERT_EQ(r.Load(kPlain, Pattern(1500)), LH_STATUS_SUCCESS);
  const auto writes = r.Boot(kPlain, BOOT_CMD_WRITE_MEMORY);
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(Le32(writes[1].frame, 25), 0u);
  EXPECT_EQ(Le32(writes[2].frame, 25), 1000u);
  EXPECT_EQ(writes[2].atMs - writes[0].atMs, 2100u);

  // An answer that never comes is awaited for the resend's whole window.
  Rig lost(Device(kPlain, "fault = ack 1 drop\n"));
  ASSERT_EQ(lost.Load(kPlain, Pattern(1500)), LH_STATUS_SUCCESS);
  const auto w = lost.Boot(kPlain, BOOT_CMD_WRITE_MEMORY);
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[2].atMs - w[1].atMs, 2000u);
}

TEST(FirmwareLoad, ResetsUntilTheApplicationAnswersAtMostThree) {
  const struct {
    const char* name;
    std::string device;
    std::size_t resets;
    std::size_t queriesAfterFirstReset;
    LhStatus result;
  } cases[] = {
      // Back in its application when first asked: one reset.
      {"at once", "", 1, 1, LH_STATUS_SUCCESS},
      // Its boot loader runs 3.5 s after the silence: asked every second until it is done.
      {"boot loader", "bootloader_ms = 3500\n", 1, 5, LH_STATUS_SUCCESS},
      // Never leaves its boot loader: three resets of ten queries each, then the load goes
      // on; the image it is given starts.
      {"stays in boot loader", "bootloader_ms = 3600000\n", 3, 10, LH_STATUS_SUCCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r(Device(kPlain, c.device));
    EXPECT_EQ(r.Load(kPlain, Pattern(100)), c.result);
    ASSERT_EQ(r.world.SentTo(&kPlain, ADMIN_RESET).size(), c.resets);
    // In sending order: the search's query, the first reset, then the queries until the
    // next reset or the first chunk.
    std::size_t queries = 0;
    bool afterReset = false;
    for (const auto& f : r.world.sent) {
      const int cmd = f.frame[19];
      if (cmd == ADMIN_RESET && afterReset) break;
      if (cmd == ADMIN_BOOT_PACKET) break;
      if (cmd == ADMIN_RESET) afterReset = true;
      if (cmd == ADMIN_ID_QUERY) {
        if (!afterReset) {
          EXPECT_EQ(queries, 0u) << "found before the reset";
        }
        queries += afterReset;
      }
    }
    EXPECT_EQ(queries, c.queriesAfterFirstReset);
  }
}

TEST(FirmwareLoad, ASilentDeviceIsQueriedWithTwoSecondPausesAndResetThreeTimes) {
  // Goes silent for good after the first reset (its restart never ends).
  Rig r("[simulator]\nreset_offline_ms = 600000\n" + Device(kPlain));
  const std::uint64_t start = r.world.NowMs();
  EXPECT_EQ(r.Load(kPlain, Pattern(100)), LH_STATUS_UNSUCCESSFUL);
  const auto resets = r.world.SentTo(&kPlain, ADMIN_RESET);
  ASSERT_EQ(resets.size(), 3u);
  // Each reset: 1 s, then ten unanswered queries of 1.5 s with a 2 s pause after each.
  EXPECT_EQ(resets[1].atMs - resets[0].atMs, 1000u + 10 * (1500u + 2000u));
  EXPECT_EQ(g_calls, (std::vector<int>{4, 5, 2})) << "goes on after the third reset; the chunk is never taken";
  EXPECT_EQ(r.Boot(kPlain, BOOT_CMD_WRITE_MEMORY).size(), 3u);
  EXPECT_LT(r.world.NowMs() - start, 3 * 36000u + 7000u);
}

TEST(FirmwareLoad, TheWatchAfterTheGotoDecidesByTheApplicationBit) {
  {
    Rig r(Device(kPlain));
    ASSERT_EQ(r.Load(kPlain, Pattern(10)), LH_STATUS_SUCCESS);
    const auto gotoAt = r.Boot(kPlain, BOOT_CMD_GOTO).at(0).atMs;
    std::size_t polls = 0;
    for (const auto& q : r.world.SentTo(&kPlain, ADMIN_ID_QUERY)) polls += q.atMs > gotoAt;
    EXPECT_EQ(polls, 1u) << "stops at the first answer from the running image";
  }
  {
    // The image does not start: the boot loader answers every poll.
    Rig r(Device(kPlain, "fault = goto * reject\n"));
    EXPECT_EQ(r.Load(kPlain, Pattern(10)), LH_STATUS_UNSUCCESSFUL);
    EXPECT_EQ(g_calls, kAllSteps);
    const auto gotoAt = r.Boot(kPlain, BOOT_CMD_GOTO).at(0).atMs;
    std::size_t polls = 0;
    for (const auto& q : r.world.SentTo(&kPlain, ADMIN_ID_QUERY)) polls += q.atMs > gotoAt;
    EXPECT_EQ(polls, 10u);
  }
}

TEST(FirmwareLoad, NothingReachesTheDeviceWhenTheFileOrTheMacIsWrong) {
  const struct {
    const char* name;
    const std::uint8_t* mac;
    std::function<void(FakeWorld&)> files;
  } cases[] = {
      {"null MAC", nullptr, [](FakeWorld& w) { w.files["/fw/image.bin"].data = Pattern(10); }},
      {"broadcast MAC", kBroadcastMac.data(), [](FakeWorld& w) { w.files["/fw/image.bin"].data = Pattern(10); }},
      {"missing file", kPlain.data(), [](FakeWorld&) {}},
      {"no size", kPlain.data(),
       [](FakeWorld& w) {
         w.files["/fw/image.bin"] = {Pattern(10), true};
       }},
      {"read fails", kPlain.data(),
       [](FakeWorld& w) {
         w.files["/fw/image.bin"] = {Pattern(3000), false, 2000};
       }},
      {"too large", kPlain.data(),
       [](FakeWorld& w) { w.files["/fw/image.bin"].data.assign(kMaxFirmwareImageBytes + 1, 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld world;
    world.AddAdapter("lan0", kHost0, Device(kPlain));
    Library lib(world, world);
    lib.ListAdapters();
    c.files(world);
    g_calls.clear();
    EXPECT_EQ(lib.LoadFirmwareFileToDevice(c.mac, "/fw/image.bin", Record), LH_STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_TRUE(world.sent.empty());
  }
}

TEST(FirmwareLoad, AFileReadInSmallPiecesIsReadWhole) {
  Rig r(Device(kPlain));
  const Bytes image = Pattern(2345);
  r.world.files["/fw/small-reads.bin"] = {image, false, -1, 7};
  ASSERT_EQ(r.lib->LoadFirmwareFileToDevice(kPlain.data(), "/fw/small-reads.bin", Record), LH_STATUS_SUCCESS);
  EXPECT_EQ(r.sim().Image(kPlain)->bytes, image);
}

TEST(FirmwareLoad, TheDefaultAdapterIsUsedWithoutASearch) {
  FakeWorld world;
  world.AddAdapter("lan0", kHost0, Device(kShort));
  world.AddAdapter("lan1", kHost1, Device(kPlain));
  Library lib(world, world);
  lib.ListAdapters();
  ASSERT_EQ(lib.SetDefaultNicIndex(1), LH_STATUS_SUCCESS);
  world.files["/fw/a.bin"].data = Pattern(1200);
  g_calls.clear();
  ASSERT_EQ(lib.LoadFirmwareFileToDevice(kPlain.data(), "/fw/a.bin", Record), LH_STATUS_SUCCESS);
  for (const auto& s : world.sent) EXPECT_EQ(s.adapter, 1);
  EXPECT_TRUE(world.SentTo(nullptr, ADMIN_ID_QUERY).empty()) << "no discovery";
  // A device behind the other adapter is not found through the default one.
  g_calls.clear();
  const std::size_t before = world.sent.size();
  EXPECT_EQ(lib.LoadFirmwareFileToDevice(kShort.data(), "/fw/a.bin", Record), LH_STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(world.SentTo(&kShort, ADMIN_RESET).size(), 0u);
  EXPECT_EQ(world.sent.size(), before + 1) << "one identity query";
}

TEST(FirmwareLoad, ADeviceFoundOnTheSecondAdapterIsLoadedThroughIt) {
  FakeWorld world;
  world.AddAdapter("lan0", kHost0);
  world.AddAdapter("lan1", kHost1, Device(kShort));
  Library lib(world, world);
  lib.ListAdapters();
  world.files["/fw/a.bin"].data = Pattern(1001);
  ASSERT_EQ(lib.LoadFirmwareFileToDevice(kShort.data(), "/fw/a.bin", nullptr), LH_STATUS_SUCCESS);
  for (const auto& s : world.SentTo(&kShort, ADMIN_BOOT_PACKET)) EXPECT_EQ(s.adapter, 1);
  for (const auto& s : world.SentTo(&kShort, ADMIN_RESET)) EXPECT_EQ(s.adapter, 1);
  EXPECT_EQ(world.repostViolations, 0);
}
