// The TCP exports over a fake network whose peers are the simulator's devices, on a virtual
// clock: messages, replies read whole, time-outs, short sends and the firmware load.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "fake_network.hpp"
#include "lh_ip.hpp"

using namespace lhlib;
using namespace lhtest;

namespace {

// Must match the `stored` address in Device(), or the simulator has no device there and the
// connections are refused.
const std::uint8_t kAddr[4] = {10, 0, 1, 5};
// No configured device has this address, so connecting to it fails at once, without using up the
// connect time-out.
const std::uint8_t kNobody[4] = {10, 0, 1, 99};
// Must match the `mac` line in Device(), because the tests look up the simulated image and boot
// time-out by it.
const Mac kDev = {0x00, 0xC0, 0x4E, 0x06, 0x00, 0x05};  // load base 0x10000

// In order: connect limit, send and receive limit, pause after a LOAD message, and wait after a
// reset, in milliseconds. The values all differ, so an elapsed time in a test shows which of the
// waits was used.
const IpTimings kT{5000, 10000, 10, 1000};

// `extra` lands inside the [device] section, so device keys and faults can be added directly. It
// may also open [simulator] again: the later value wins, which is how tests replace the 500 ms
// restart or the 40 ms gap.
std::string Device(const std::string& extra = "") {
  return "[simulator]\nreset_offline_ms = 500\nsplit_gap_ms = 40\n[device]\nmac = 00:C0:4E:06:00:05\n"
         "stored = 10.0.1.5/255.255.0.0/10.0.0.254\nname = TCP one\nversion = V4.12 build 7\nboot_timeout = 7\n" +
         extra;
}

// i * 13 alone repeats every 256 bytes. The shifted term breaks that, so misplaced data shows up:
// byte 0 is 0, byte 512 is 1, and byte 1400, the first of the second LOAD message, is 26.
Bytes Pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + (i >> 9));
  return b;
}

// The callback gets only a code and no context, so the codes are collected in a global that each
// new Rig empties.
std::vector<int> g_calls;
void Record(int code) { g_calls.push_back(code); }

// Member order matters: `net` is built on `world`, and `ip` on both, so they must be declared in
// this order. Building a second Rig within a test discards the codes recorded for the first.
struct Rig {
  explicit Rig(const std::string& devices, IpTimings t = kT) : net(world, devices), ip(net, world, t) {
    g_calls.clear();
  }
  // Replaces only the file's data. Tests that need a missing, unsized or failing file set up
  // `world.files` themselves and call `ip` directly.
  LhStatus Load(const Bytes& image, ProgressCallback cb = Record) {
    world.files["/fw/ip.bin"].data = image;
    return ip.LoadFirmwareFileToDevice(kAddr, "/fw/ip.bin", cb);
  }
  FakeWorld world;
  FakeNetwork net;
  IpClient ip;
};

// Builds the reply that the device from Device() should give, so every value here has to follow a
// change to that configuration. The name travels as an item with its terminating zero, the boot
// time-out as a single byte.
Bytes ExpectedInfo(const std::string& name = "TCP one") {
  IpDeviceInfoFields f;
  std::memcpy(f.address, kAddr, 4);
  const std::uint8_t gw[4] = {10, 0, 0, 254}, mask[4] = {255, 255, 0, 0};
  std::memcpy(f.gateway, gw, 4);
  std::memcpy(f.mask, mask, 4);
  f.version = "V4.12 build 7";
  f.mac = kDev;
  Bytes nameValue(name.begin(), name.end());
  nameValue.push_back(0);
  const Item items[] = {{kItemDeviceName, nameValue}, {kItemBootTimeout, {7}}};
  Bytes reply(IpDeviceInfoReply::kLength);
  BuildIpDeviceInfoReply(reply, f, EncodeItems(items));
  return reply;
}

}  // namespace

// 2900 bytes split into 1400 + 1400 + 100. Each length field also counts the 8-byte header, giving
// 1408, 1408 and 108, and a GOTO is a bare header of 8.
TEST(IpLoad, ImageGoesOutInLoadMessagesThenAGotoWithTheirCount) {
  Rig r(Device());
  const Bytes image = Pattern(2900);
  ASSERT_EQ(r.Load(image), LH_STATUS_SUCCESS);
  EXPECT_EQ(g_calls, (std::vector<int>{4, 5, 2, 3})) << "no reset asked for: no 1";
  const auto loads = r.net.With(LOAD);
  ASSERT_EQ(loads.size(), 3u);
  const struct {
    std::uint16_t length;
    std::uint32_t offset;
  } want[] = {{1408, 0}, {1408, 1400}, {108, 2800}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(loads[i].header.length, want[i].length);
    // The argument is the offset within the image, not a memory address: the device adds its own
    // load base, checked below as 0x10000.
    EXPECT_EQ(loads[i].header.argument, want[i].offset);
    EXPECT_EQ(loads[i].header.sequence, i);
    if (i) {
      EXPECT_EQ(loads[i].atMs - loads[i - 1].atMs, 10u) << "the 10 ms pacing";
    }
  }
  const auto gotos = r.net.With(GOTO);
  ASSERT_EQ(gotos.size(), 1u);
  // LOAD messages are numbered from 0, so the GOTO's sequence equals how many went before it, here
  // 3.
  EXPECT_EQ(gotos[0].header.sequence, 3);
  EXPECT_EQ(gotos[0].header.length, 8);
  EXPECT_EQ(gotos[0].header.argument, 0u);
  EXPECT_EQ(gotos[0].connection, loads[0].connection) << "one connection for the transfer";
  // Information first, on a connection of its own.
  const auto info = r.net.With(TCP_INFO);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_NE(info[0].connection, loads[0].connection);
  EXPECT_EQ(info[0].header.sequence, 1);
  // A note containing "expected" counts as the simulator's complaint about a message, and is
  // printed to show what was wrong.
  for (const auto& m : r.net.messages) EXPECT_EQ(m.note.find("expected"), std::string::npos) << m.note;
  const auto running = r.net.sim().Image(kDev);
  ASSERT_TRUE(running.has_value());
  EXPECT_EQ(running->base, 0x10000u);
  EXPECT_EQ(running->bytes, image);
  EXPECT_EQ(r.net.openConnections, 0) << "every socket closed";
}

// With no LOAD sent the count in the GOTO is 0, yet the callback still reports the same four steps
// as for a full image.
TEST(IpLoad, AnEmptyImageSendsGotoZeroAtOnce) {
  Rig r(Device());
  ASSERT_EQ(r.Load({}), LH_STATUS_SUCCESS);
  EXPECT_TRUE(r.net.With(LOAD).empty());
  ASSERT_EQ(r.net.With(GOTO).size(), 1u);
  EXPECT_EQ(r.net.With(GOTO)[0].header.sequence, 0);
  EXPECT_EQ(g_calls, (std::vector<int>{4, 5, 2, 3}));
}

// The sequence is one byte: message 255 carries 255, message 256 carries 0, and the GOTO carries
// 259 % 256 = 3. The offset must not wrap with it; the last one is 361200, which needs more than
// 16 bits.
TEST(IpLoad, TheSequenceCountsModulo256) {
  Rig r(Device());
  const Bytes image = Pattern(258 * 1400 + 1);  // 259 LOAD messages
  ASSERT_EQ(r.Load(image), LH_STATUS_SUCCESS);
  const auto loads = r.net.With(LOAD);
  ASSERT_EQ(loads.size(), 259u);
  EXPECT_EQ(loads[255].header.sequence, 255);
  EXPECT_EQ(loads[256].header.sequence, 0);
  EXPECT_EQ(loads[258].header.argument, 258u * 1400);
  EXPECT_EQ(r.net.With(GOTO).at(0).header.sequence, 259 % 256);
  EXPECT_EQ(r.net.sim().Image(kDev)->bytes, image);
}

TEST(IpLoad, ADeviceThatAsksForAResetIsResetThenWaitedFor) {
  Rig r(Device("reset_before_load = 1\n"));
  ASSERT_EQ(r.Load(Pattern(100)), LH_STATUS_SUCCESS);
  EXPECT_EQ(g_calls, (std::vector<int>{4, 1, 5, 2, 3}));
  const auto resets = r.net.With(TCP_RESET);
  ASSERT_EQ(resets.size(), 1u);
  EXPECT_EQ(resets[0].header.length, 8);
  // The 1000 ms wait follows the reset and the 10 ms one follows the only LOAD, so the pause also
  // separates the last LOAD from the GOTO.
  EXPECT_EQ(r.world.waits, (std::vector<std::uint32_t>{1000, 10}));
  EXPECT_EQ(r.net.With(LOAD).at(0).atMs - resets[0].atMs, 1000u);

  // Still restarting when the transfer connects: refused.
  Rig slow(Device("reset_before_load = 1\n") + "[simulator]\nreset_offline_ms = 1500\n");
  // The restart takes 1500 ms but the client waits only 1000. Code 5 is reported before the
  // transfer connects and code 2 after, so the refused connection leaves 4, 1, 5.
  EXPECT_EQ(slow.Load(Pattern(100)), LH_STATUS_UNSUCCESSFUL);
  EXPECT_EQ(g_calls, (std::vector<int>{4, 1, 5}));
}

// The file is opened and its size checked after the information arrives but before the reset, so a
// bad file never costs the device a restart. A failed open passes on the errno value; the other
// two cases give the general failure.
TEST(IpLoad, FileProblemsAreReportedBeforeTheDeviceIsReset) {
  const struct {
    const char* name;
    std::function<void(FakeWorld&)> files;
    LhStatus result;
  } cases[] = {
      {"missing", [](FakeWorld&) {}, static_cast<LhStatus>(ENOENT)},
      {"no size",
       [](FakeWorld& w) {
         w.files["/fw/ip.bin"] = {Pattern(10), true};
       },
       LH_STATUS_UNSUCCESSFUL},
      {"too large", [](FakeWorld& w) { w.files["/fw/ip.bin"].data.assign(kMaxFirmwareImageBytes + 1, 0); },
       LH_STATUS_UNSUCCESSFUL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r(Device("reset_before_load = 1\n"));
    c.files(r.world);
    EXPECT_EQ(r.ip.LoadFirmwareFileToDevice(kAddr, "/fw/ip.bin", Record), c.result);
    EXPECT_EQ(g_calls, (std::vector<int>{4})) << "after 4, before 5";
    EXPECT_TRUE(r.net.With(TCP_RESET).empty()) << "the device was left running";
    EXPECT_EQ(r.net.connects.size(), 1u) << "only the information was asked";
  }
}

TEST(IpLoad, AReadFailureStopsTheTransferWithoutAGoto) {
  Rig r(Device());
  // Reading fails after 3000 bytes. Two full messages use up 2800; the 200 bytes left do not make
  // a third, and without a GOTO the device never starts a partial image.
  r.world.files["/fw/ip.bin"] = {Pattern(5000), false, 3000};
  EXPECT_EQ(r.ip.LoadFirmwareFileToDevice(kAddr, "/fw/ip.bin", Record), LH_STATUS_UNSUCCESSFUL);
  EXPECT_EQ(r.net.With(LOAD).size(), 2u);
  EXPECT_TRUE(r.net.With(GOTO).empty());
  EXPECT_EQ(g_calls, (std::vector<int>{4, 5, 2}));
  EXPECT_EQ(r.net.openConnections, 0);
}

// Code 4 is reported only once the device information has been received, so an unreachable device
// produces no callback at all.
TEST(IpLoad, NoInformationNoCallback) {
  Rig r(Device());
  r.world.files["/fw/ip.bin"].data = Pattern(10);
  EXPECT_EQ(r.ip.LoadFirmwareFileToDevice(kNobody, "/fw/ip.bin", Record), LH_STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_TRUE(r.world.opened.empty()) << "the file is not even opened";
}

TEST(IpLoad, ShortSendsAreCompleted) {
  Rig r(Device());
  // Each send call accepts at most 100 bytes, so a 1408-byte message takes 15 calls, each
  // continuing where the last stopped. The device must still see three whole messages.
  r.net.maxSend = 100;
  const Bytes image = Pattern(3000);
  ASSERT_EQ(r.Load(image), LH_STATUS_SUCCESS);
  EXPECT_EQ(r.net.With(LOAD).size(), 3u);
  EXPECT_EQ(r.net.sim().Image(kDev)->bytes, image);
}

TEST(IpLoad, APeerThatStopsReadingFailsTheLoadAfterTheSendTimeOut) {
  // The transfer's connection (the second) is accepted but never read.
  Rig r(Device("fault = accept 2 silent\n"));
  // Two messages take 2816 of these 4000 bytes, leaving room for 1184 of the third's 1408. The
  // remaining 224 can never be sent.
  r.net.peerWindow = 4000;
  const std::uint64_t start = r.world.NowMs();
  EXPECT_EQ(r.Load(Pattern(20000)), LH_STATUS_UNSUCCESSFUL);
  EXPECT_EQ(g_calls, (std::vector<int>{4, 5, 2}));
  // Two messages and a part of the third fit; the third's send then waits 10 s.
  EXPECT_EQ(r.world.NowMs() - start, 2 * 10u + 10000u);
  EXPECT_EQ(r.net.openConnections, 0);
}

TEST(IpInfo, TheReplyIsReadToItsFullLength) {
  const struct {
    const char* name;
    std::string faults;
    std::size_t maxReceive;
  } cases[] = {
      {"one piece", "", SIZE_MAX},
      {"in small pieces", "", 7},
      {"split by the device", "fault = info 1 split 100\n", SIZE_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r(Device(c.faults));
    r.net.maxReceive = c.maxReceive;
    // The filler shows where writing stops: the reply ends at byte 532, so that byte must keep its
    // value in a larger buffer.
    Bytes buf(600, 0xEE);
    ASSERT_EQ(r.ip.GetDeviceInfo(kAddr, buf.data(), static_cast<int>(buf.size()), nullptr), LH_STATUS_SUCCESS);
    const Bytes want = ExpectedInfo();
    EXPECT_TRUE(std::equal(want.begin(), want.end(), buf.begin()));
    EXPECT_EQ(buf[532], 0xEE) << "nothing past the reply";
    const auto info = r.net.With(TCP_INFO);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].header.length, 8);
    EXPECT_EQ(info[0].header.sequence, 1);
    EXPECT_EQ(r.net.openConnections, 0);
  }
}

// A reply longer than the caller's buffer is cut to the given length and still counts as success.
// The length passed is 10 although the array has 12, so an overrun is caught without leaving the
// array.
TEST(IpInfo, ASmallBufferTakesWhatFits) {
  Rig r(Device());
  std::uint8_t buf[12];
  std::memset(buf, 0xEE, sizeof buf);
  ASSERT_EQ(r.ip.GetDeviceInfo(kAddr, buf, 10, nullptr), LH_STATUS_SUCCESS);
  EXPECT_EQ(0, std::memcmp(buf, kAddr, 4));
  EXPECT_EQ(buf[10], 0xEE);
}

// A close or a refusal ends the call at once, a silent peer costs the 10 s receive limit, and a
// hanging connect has its own 5 s limit. Delays of 10001 and 9999 ms bracket the receive limit
// from both sides.
TEST(IpInfo, FailuresAndTheirTimes) {
  const struct {
    const char* name;
    std::string faults;
    const std::uint8_t* address;
    bool connectHangs;
    std::uint64_t took;
  } cases[] = {
      {"closed without reply", "fault = info 1 close\n", kAddr, false, 0},
      {"silent after accept", "fault = accept 1 silent\n", kAddr, false, 10000},
      {"stops part-way", "fault = info 1 split 100\n[simulator]\nsplit_gap_ms = 20000\n", kAddr, false, 10000},
      {"slower than the time-out", "fault = info 1 delay 10001\n", kAddr, false, 10000},
      {"nobody there", "", kNobody, false, 0},
      {"connect hangs", "", kAddr, true, 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r(Device(c.faults));
    r.net.connectHangs = c.connectHangs;
    std::uint8_t buf[532];
    const std::uint64_t start = r.world.NowMs();
    EXPECT_EQ(r.ip.GetDeviceInfo(c.address, buf, sizeof buf, nullptr), LH_STATUS_UNSUCCESSFUL);
    EXPECT_EQ(r.world.NowMs() - start, c.took);
    EXPECT_EQ(r.net.openConnections, 0);
  }
  // A reply that takes just under the time-out still counts.
  Rig r(Device("fault = info 1 delay 9999\n"));
  std::uint8_t buf[532];
  EXPECT_EQ(r.ip.GetDeviceInfo(kAddr, buf, sizeof buf, nullptr), LH_STATUS_SUCCESS);
}

// The initial 7 comes from Device(). Both the get and the set request are 9 long, the 8-byte
// header plus one data byte, so of 0x1234 only 0x34 reaches the device.
TEST(IpBootTimeout, GetAndSetOneByte) {
  Rig r(Device());
  std::uint8_t value = 0;
  ASSERT_EQ(r.ip.GetDeviceBootTimeout(kAddr, &value), LH_STATUS_SUCCESS);
  EXPECT_EQ(value, 7);
  ASSERT_EQ(r.ip.SetDeviceBootTimeout(kAddr, 0x1234), LH_STATUS_SUCCESS);
  EXPECT_EQ(r.net.sim().BootTimeout(kDev), 0x34) << "the low byte is sent";
  ASSERT_EQ(r.ip.GetDeviceBootTimeout(kAddr, &value), LH_STATUS_SUCCESS);
  EXPECT_EQ(value, 0x34);
  for (std::uint8_t command : {TCP_GET_BOOT_TIMEOUT, TCP_SET_BOOT_TIMEOUT}) {
    for (const auto& m : r.net.With(command)) {
      EXPECT_EQ(m.header.length, 9);
      EXPECT_EQ(m.header.sequence, 1);
    }
  }
  EXPECT_EQ(r.net.openConnections, 0);
}

// Setting also waits for an answer, so a lost reply fails it just as it fails a get. The output
// variable is written only on success.
TEST(IpBootTimeout, NoReplyIsAFailure) {
  const struct {
    const char* name;
    std::string faults;
  } cases[] = {
      {"closed", "fault = bootget 1 close\nfault = bootset 1 close\n"},
      {"silent", "fault = accept * silent\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r(Device(c.faults));
    std::uint8_t value = 0xAB;
    EXPECT_EQ(r.ip.GetDeviceBootTimeout(kAddr, &value), LH_STATUS_UNSUCCESSFUL);
    EXPECT_EQ(value, 0xAB) << "untouched";
    EXPECT_EQ(r.ip.SetDeviceBootTimeout(kAddr, 3), LH_STATUS_UNSUCCESSFUL);
  }
}

TEST(IpReset, SentWithoutAwaitingAReplyAndTheDeviceRestarts) {
  Rig r(Device());
  ASSERT_EQ(r.ip.ResetDevice(kAddr), LH_STATUS_SUCCESS);
  ASSERT_EQ(r.net.With(TCP_RESET).size(), 1u);
  // Has to be checked before the next call, because GetDeviceInfo reads and would add an entry.
  EXPECT_TRUE(r.net.receiveTimeouts.empty()) << "nothing read";
  std::uint8_t buf[532];
  EXPECT_EQ(r.ip.GetDeviceInfo(kAddr, buf, sizeof buf, nullptr), LH_STATUS_UNSUCCESSFUL) << "restarting";
  // Passes the 500 ms restart set in Device(), after which the device accepts connections again.
  r.world.Advance(600);
  EXPECT_EQ(r.ip.GetDeviceInfo(kAddr, buf, sizeof buf, nullptr), LH_STATUS_SUCCESS);
  EXPECT_EQ(r.ip.ResetDevice(kNobody), LH_STATUS_UNSUCCESSFUL);
}

// Results of the first four calls are ignored, as only the recorded ports and time-outs matter.
// `reset_before_load` makes the load take its reset path too.
TEST(IpExports, EveryWaitIsBoundedAndEveryConnectionGoesToPort4606) {
  Rig r(Device("reset_before_load = 1\n"));
  std::uint8_t buf[532], value = 0;
  r.ip.GetDeviceInfo(kAddr, buf, sizeof buf, nullptr);
  r.ip.GetDeviceBootTimeout(kAddr, &value);
  r.ip.SetDeviceBootTimeout(kAddr, 5);
  r.ip.ResetDevice(kAddr);
  // Lets the restart caused by ResetDevice finish; otherwise the load's first connection would be
  // refused.
  r.world.Advance(600);
  ASSERT_EQ(r.Load(Pattern(3000)), LH_STATUS_SUCCESS);
  for (const auto& c : r.net.connects) {
    EXPECT_EQ(c.port, 4606);
    EXPECT_EQ(c.timeoutMs, 5000u);
  }
  // Zero is excluded because socket time-out options take it to mean waiting without limit.
  for (std::uint32_t t : r.net.sendTimeouts) EXPECT_TRUE(t > 0 && t <= 10000);
  for (std::uint32_t t : r.net.receiveTimeouts) EXPECT_TRUE(t > 0 && t <= 10000);
  // Without this the loop above would pass even if no receive had been recorded.
  EXPECT_FALSE(r.net.receiveTimeouts.empty());
}

// Bad arguments get their own status, distinct from a failed exchange, and a buffer length of zero
// or less counts as one. The empty connection list at the end covers all the calls together.
TEST(IpExports, NullArgumentsAreRefusedWithoutAConnection) {
  Rig r(Device());
  std::uint8_t buf[8];
  EXPECT_EQ(r.ip.GetDeviceInfo(nullptr, buf, 8, nullptr), LH_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(r.ip.GetDeviceInfo(kAddr, nullptr, 8, nullptr), LH_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(r.ip.GetDeviceInfo(kAddr, buf, 0, nullptr), LH_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(r.ip.GetDeviceInfo(kAddr, buf, -5, nullptr), LH_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(r.ip.ResetDevice(nullptr), LH_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(r.ip.GetDeviceBootTimeout(kAddr, nullptr), LH_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(r.ip.SetDeviceBootTimeout(nullptr, 1), LH_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(r.ip.LoadFirmwareFileToDevice(kAddr, nullptr, Record), LH_STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(r.net.connects.empty());
}
