// Firmware loads and the TCP exports end to end: lhdrvd on a veth end in a host namespace,
// l2devsim behind it with its boot loader and TCP port 4606, the library's real driver,
// sockets and clock with shortened waits.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "LHLib.h"
#include "l2_net.hpp"
#include "lh_ip.hpp"

using namespace lh::test;
using namespace lhlib;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Loads firmware into simulated devices and talks to them over TCP, then checks the result from
// the device's side: the image and map files and the log that the simulator writes. A test calls
// Start with the devices' configuration, which runs the simulator and then creates the library and
// lists its adapters. Layer-2 loads go through lib and TCP requests through ip, the latter from
// inside the host's namespace. Progress codes gather in the global g_calls, so a test clears it
// between loads. The last test does without the fixture and calls the exports of the shared
// library.
Timings FastLayer2() {
  Timings t{100, 200, 30, 300};
  t.resetSettleMs = 150;
  t.silentPauseMs = 100;
  t.pollPauseMs = 100;
  t.bootAckMs = 300;
  return t;
}
// The limits of 950 and 1800 ms in the TCP tests rest on the one-second values here, so change
// them together.
const IpTimings kFastIp{1000, 1000, 10, 300};

// The last byte is the device's number and also the end of its IP address: Dev(0x21, 5) is
// 00:C0:4E:21:00:05 at 10.0.1.5.
Mac Dev(std::uint8_t model, std::uint8_t n) { return {0x00, 0xC0, 0x4E, model, 0x00, n}; }
std::string M(const Mac& mac) { return devsim::l2::FormatMac(mac); }

// A device at 10.0.1.<n>.
std::string Device(const Mac& mac, const std::string& extra = "") {
  // One number feeds the name, the version and the address, so a reply shows which device gave it:
  // 5 gives "FW 5", "V2.0.5" and 10.0.1.5. The extra lines go last and so belong to this device's
  // section.
  const std::string n = std::to_string(mac[5]);
  return "[device]\nmac = " + M(mac) + "\nname = FW " + n + "\nversion = V2.0." + n + "\nstored = 10.0.1." + n +
         "/255.255.0.0/10.0.0.254\n" + extra;
}

Bytes Pattern(std::size_t n, unsigned seed) {
  Bytes b(n);
  // The term i >> 8 keeps the pattern from repeating every 256 bytes, so a chunk written to the
  // wrong place shows. With seed 1, byte 0 is 31 and byte 256 is 32; without the term both would
  // be 31.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed * 31 + i * 7 + (i >> 8));
  return b;
}

// Global because the callback gets nothing but a code and so cannot be told which test it belongs
// to.
std::vector<int> g_calls;
void Record(int code) { g_calls.push_back(code); }

std::uint32_t Le32(const Bytes& f, std::size_t at) {
  // The top byte is made unsigned before the shift, since 0x80 and above would not fit a signed
  // int when moved up by 24 bits. The caller makes sure that at + 3 lies inside f.
  return f[at] | (f[at + 1] << 8) | (f[at + 2] << 16) | (static_cast<std::uint32_t>(f[at + 3]) << 24);
}

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class FirmwareEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    LH_REQUIRE_ROOT();
    net = std::make_unique<L2Net>(1);
    net->StartService();
    imageDir = net->dir + "/images";
    std::filesystem::create_directories(imageDir);
    // The vector outlives each test, so codes from the one before have to go.
    g_calls.clear();
  }

  // The simulator with these devices; their addresses on its interface, one of the same
  // network on the host's.
  void Start(const std::string& devices, const std::vector<Mac>& onTcp = {}) {
    net->Sim(0, "a", "[simulator]\nspread_ms = 40\nreset_offline_ms = 100\nsplit_gap_ms = 80\n" + devices,
             {"--image-dir", imageDir});
    lib = net->MakeLibrary(FastLayer2());
    ASSERT_TRUE(lib->ListAdapters());
    // Layer-2 loads need no IP addresses; only tests that use TCP name devices in onTcp.
    if (onTcp.empty()) return;
    // The /16 puts this address and the devices' 10.0.1.x on one network, so no route is needed.
    net->host->RunChecked({"ip", "addr", "add", "10.0.255.254/16", "dev", "lan0"});
    for (const Mac& mac : onTcp)
      net->segments[0]->RunChecked({"ip", "addr", "add", "10.0.1." + std::to_string(mac[5]) + "/16", "dev", "sim0"});
  }

  std::string File(const std::string& name, const Bytes& bytes) {
    const std::string path = net->dir + "/" + name;
    // The stream is a temporary that is destroyed at the end of this statement, which flushes and
    // closes the file before its path is handed out.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // The simulator names its files after the address without colons, such as 00C04E210001.image.
  std::string Base(const Mac& mac) {
    std::string name = M(mac);
    name.erase(std::remove(name.begin(), name.end(), ':'), name.end());
    return imageDir + "/" + name;
  }
  // The image the device's last goto started, once the simulator has written it.
  Bytes Image(const Mac& mac) {
    const std::string path = Base(mac) + ".image";
    // A load can return before the simulator has written the file, hence the wait.
    EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(path); }, std::chrono::seconds(3))) << path;
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Does not wait as Image does and gives an empty string for a missing file, so tests call it
  // after Image.
  std::string Map(const Mac& mac) {
    std::ifstream in(Base(mac) + ".map");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Boot packets the device got, with this boot command (8 write, 5 goto).
  std::vector<SimFrame> Boot(const Mac& mac, int bootCommand) {
    std::vector<SimFrame> out;
    for (auto& f : SimFrames(net->Log("a"), "in", ADMIN_BOOT_PACKET))
      if (f.dst == M(mac) && f.bytes.size() > 24 && f.bytes[23] == bootCommand) out.push_back(f);
    return out;
  }
  // TCP messages the devices took, with this command.
  std::vector<SimFrame> Tcp(int command) {
    // The log is not split by device here, so counts add up over all devices and over the whole
    // test.
    std::vector<SimFrame> out;
    for (auto& f : ReadSimLog(net->Log("a")))
      if (f.dir == "tcp-in" && f.cmd == command) out.push_back(f);
    return out;
  }

  std::unique_ptr<L2Net> net;
  std::unique_ptr<Library> lib;
  std::string imageDir;
  // The library's access to the system, not the namespace of the same name, which is net->host.
  std::unique_ptr<Host> host = MakeSystemHost();
  std::unique_ptr<Network> network = MakeSystemNetwork();
  // Has to stay below host and network: members are initialised in the order of their declaration,
  // and this one is built from both.
  IpClient ip{*network, *host, kFastIp};
};

}  // namespace

TEST_F(FirmwareEndToEnd, LayerTwoImagesArriveByteIdentical) {
  const Mac a = Dev(0x21, 1), b = Dev(0x06, 2);  // load base 0; base 0x10000, short format
  Start(Device(a) + Device(b));
  // 2500 bytes end in a partial chunk of 500, while 3000 divide evenly and must not produce an
  // empty fourth chunk.
  const Bytes small = Pattern(2500, 1), even = Pattern(3000, 2);
  ASSERT_EQ(lib->LoadFirmwareFileToDevice(a.data(), File("a.bin", small).c_str(), Record), LH_STATUS_SUCCESS);
  // The codes come in this order in a complete load; the 3 is absent when a load fails.
  EXPECT_EQ(g_calls, (std::vector<int>{4, 5, 2, 3}));
  g_calls.clear();
  ASSERT_EQ(lib->LoadFirmwareFileToDevice(b.data(), File("b.bin", even).c_str(), Record), LH_STATUS_SUCCESS);
  EXPECT_EQ(g_calls, (std::vector<int>{4, 5, 2, 3}));

  EXPECT_EQ(Image(a), small);
  // Each line is an address and a length: 0x3E8 is 1000 and 0x7D0 is 2000. The other device's map
  // shows the same steps on top of its base 0x10000.
  EXPECT_EQ(Map(a), "0x00000000 1000\n0x000003E8 1000\n0x000007D0 500\n");
  EXPECT_EQ(Image(b), even);
  EXPECT_EQ(Map(b), "0x00010000 1000\n0x000103E8 1000\n0x000107D0 1000\n");
  for (const Mac& mac : {a, b}) {
    const auto writes = Boot(mac, BOOT_CMD_WRITE_MEMORY);
    ASSERT_EQ(writes.size(), 3u) << "each chunk once";
    for (const auto& w : writes) {
      // The packet length is the same for each chunk, also for the last one of 500 bytes.
      EXPECT_EQ(w.len, kBootPacketLength);
      EXPECT_EQ(w.note.find("length field"), std::string::npos) << w.note;
    }
    const auto gotos = Boot(mac, BOOT_CMD_GOTO);
    ASSERT_EQ(gotos.size(), 1u);
    EXPECT_NE(gotos[0].note.find("started"), std::string::npos) << gotos[0].note;
    std::size_t resets = 0;
    // The comparison counts as 0 or 1, so the sum is the number of resets sent to this device.
    for (const auto& f : SimFrames(net->Log("a"), "in", ADMIN_RESET)) resets += f.dst == M(mac);
    EXPECT_EQ(resets, 1u) << "answers as running its application after the first";
  }
}

TEST_F(FirmwareEndToEnd, ADeviceThatNeverAcknowledgesFailsWithinTheBounds) {
  const Mac dev = Dev(0x21, 1);
  Start(Device(dev, "fault = ack * drop\n"));
  const std::string path = File("a.bin", Pattern(2500, 3));
  EXPECT_EQ(lib->LoadFirmwareFileToDevice(dev.data(), path.c_str(), Record), LH_STATUS_UNSUCCESSFUL);
  // Taken at once, so that reading the log afterwards does not add to the measured time.
  const auto returned = Clock::now();
  EXPECT_EQ(g_calls, (std::vector<int>{4, 5, 2}));
  const auto writes = Boot(dev, BOOT_CMD_WRITE_MEMORY);
  ASSERT_EQ(writes.size(), 3u);
  // The load does not move on without an answer: all three writes carry address 0, from bytes 25
  // to 28 of the frame.
  for (const auto& w : writes) EXPECT_EQ(Le32(w.bytes, 25), 0u) << "the first chunk, again";
  for (std::size_t i = 1; i < writes.size(); ++i) {
    // The window is 300 ms. The lower limit allows 20 ms for inexact time stamps, the upper one
    // for a busy machine.
    EXPECT_GE(writes[i].tMs - writes[i - 1].tMs, 280u);
    EXPECT_LT(writes[i].tMs - writes[i - 1].tMs, 600u);
  }
  // The load ended when the third window closed.
  const auto sinceThird = static_cast<long long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(returned.time_since_epoch()).count() -
      static_cast<long long>(writes[2].tMs));
  // This compares the simulator's time stamps with the steady clock of this process, so both have
  // to count from the same origin.
  EXPECT_GE(sinceThird, 280);
  EXPECT_LT(sinceThird, 800);
  // The image must not be started while part of it is unconfirmed.
  EXPECT_TRUE(Boot(dev, BOOT_CMD_GOTO).empty());
}

TEST_F(FirmwareEndToEnd, ALateAcknowledgementIsNotTakenForTheNextChunk) {
  const Mac dev = Dev(0x21, 1);
  // Chunk 2's first answer comes after its window (500 ms here), while its resend's window is
  // open; chunk 3's first answer is lost.
  Start(Device(dev, "fault = ack 2 delay 750\nfault = ack 4 drop\n"));
  Timings t = FastLayer2();
  t.bootAckMs = 500;
  // Replaces the library that Start made with the 300 ms window. The new one has to list the
  // adapters again.
  lib = net->MakeLibrary(t);
  ASSERT_TRUE(lib->ListAdapters());
  const Bytes image = Pattern(3500, 4);
  ASSERT_EQ(lib->LoadFirmwareFileToDevice(dev.data(), File("a.bin", image).c_str(), nullptr), LH_STATUS_SUCCESS);
  std::map<std::uint32_t, int> sends;
  for (const auto& w : Boot(dev, BOOT_CMD_WRITE_MEMORY)) ++sends[Le32(w.bytes, 25)];
  // Chunk 2, at 1000, goes out twice because its answer comes 250 ms after the window. The chunk
  // at 2000 needs two sends as well, since its own first answer is lost; a count of one would mean
  // that a leftover answer to chunk 2 had been taken for it.
  EXPECT_EQ(sends, (std::map<std::uint32_t, int>{{0, 1}, {1000, 2}, {2000, 2}, {3000, 1}}));
  EXPECT_EQ(Image(dev), image);
}

TEST_F(FirmwareEndToEnd, TcpImagesArriveByteIdentical) {
  const Mac resets = Dev(0x06, 3), plain = Dev(0x21, 4);
  Start(Device(resets, "reset_before_load = 1\n") + Device(plain), {resets, plain});
  // Sockets belong to the namespace their thread is in when they are created, so the guard has to
  // come before the first request.
  NsGuard in(*net->host);
  const Bytes image = Pattern(2900, 5);
  const std::uint8_t addr3[4] = {10, 0, 1, 3}, addr4[4] = {10, 0, 1, 4};
  ASSERT_EQ(ip.LoadFirmwareFileToDevice(addr3, File("c.bin", image).c_str(), Record), LH_STATUS_SUCCESS);
  // The extra 1 between 4 and 5 is there because this device asks to be reset before a load; the
  // second device below does not.
  EXPECT_EQ(g_calls, (std::vector<int>{4, 1, 5, 2, 3}));
  EXPECT_EQ(Image(resets), image);
  // TCP chunks hold 1400 bytes: 0x578 is 1400 and 0xAF0 is 2800, which leaves 100 of the 2900.
  EXPECT_EQ(Map(resets), "0x00010000 1400\n0x00010578 1400\n0x00010AF0 100\n");
  EXPECT_EQ(Tcp(TCP_RESET).size(), 1u);
  const auto loads = Tcp(LOAD);
  ASSERT_EQ(loads.size(), 3u);
  // Eight bytes of header in front of 1400, 1400 and 100 bytes of data.
  const std::size_t lengths[] = {1408, 1408, 108};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(loads[i].len, lengths[i]);
    ASSERT_EQ(loads[i].bytes.size(), 8u);
    EXPECT_EQ(loads[i].bytes[1], i) << "sequence";
    // The offset counts from the start of the image: 0, 1400, 2800. The base 0x10000 seen in the
    // map is not part of the message.
    EXPECT_EQ(Le32(loads[i].bytes, 4), 1400 * i) << "offset";
    EXPECT_EQ(loads[i].note.find("expected"), std::string::npos) << loads[i].note;
  }
  ASSERT_EQ(Tcp(GOTO).size(), 1u);
  EXPECT_EQ(Tcp(GOTO)[0].bytes[1], 3) << "GOTO carries the number of LOADs";

  g_calls.clear();
  const Bytes other = Pattern(2500, 6);
  ASSERT_EQ(ip.LoadFirmwareFileToDevice(addr4, File("d.bin", other).c_str(), Record), LH_STATUS_SUCCESS);
  EXPECT_EQ(g_calls, (std::vector<int>{4, 5, 2, 3})) << "not reset";
  EXPECT_EQ(Image(plain), other);
  // The count covers both devices, so it is still the one reset of the first load.
  EXPECT_EQ(Tcp(TCP_RESET).size(), 1u);
}

TEST_F(FirmwareEndToEnd, TcpRepliesSplitClosedSilentAndMissing) {
  const Mac split = Dev(0x21, 5), silent = Dev(0x21, 6);
  Start(Device(split, "reset_before_load = 1\nboot_timeout = 4\nfault = info 1 split 100\nfault = bootget 1 close\n") +
            Device(silent, "fault = accept * silent\n"),
        {split, silent});
  NsGuard in(*net->host);
  const std::uint8_t addr5[4] = {10, 0, 1, 5}, addr6[4] = {10, 0, 1, 6}, nobody[4] = {10, 0, 77, 77};

  // A reply split across two segments 80 ms apart arrives whole.
  Bytes reply(600, 0xEE);
  ASSERT_EQ(ip.GetDeviceInfo(addr5, reply.data(), static_cast<int>(reply.size()), nullptr), LH_STATUS_SUCCESS);
  EXPECT_EQ(0, std::memcmp(reply.data(), addr5, 4));
  EXPECT_EQ(reply[12], 255);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.data() + 24)), "V2.0.5");
  EXPECT_EQ(0, std::memcmp(reply.data() + 88, split.data(), 6));
  EXPECT_EQ(reply[100], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.data() + 114)), "FW 5") << "the name item";
  // The reply is 532 bytes long although 600 were offered. The fill byte right after it must be
  // untouched.
  EXPECT_EQ(reply[532], 0xEE);
  std::vector<std::size_t> parts;
  // The log may lag behind the reply, so it is read afresh until both parts are in it.
  WaitFor(
      [&] {
        parts.clear();
        for (const auto& f : ReadSimLog(net->Log("a")))
          if (f.dir == "tcp-out") parts.push_back(f.len);
        return parts.size() >= 2;
      },
      std::chrono::seconds(2));
  EXPECT_EQ(parts, (std::vector<std::size_t>{100, 432})) << "it did go out in two parts";

  // Closed without a reply; then the time-out set and read back.
  std::uint8_t value = 0xAB;
  // The fault applies to the first request only, which is why the same call succeeds two lines
  // further down.
  EXPECT_EQ(ip.GetDeviceBootTimeout(addr5, &value), LH_STATUS_UNSUCCESSFUL);
  EXPECT_EQ(ip.SetDeviceBootTimeout(addr5, 0x109), LH_STATUS_SUCCESS);
  EXPECT_EQ(ip.GetDeviceBootTimeout(addr5, &value), LH_STATUS_SUCCESS);
  // Only the low byte of the 0x109 that was set reaches the device, so 9 comes back.
  EXPECT_EQ(value, 9);

  // A peer that accepts and then says nothing: the receive time-out ends it.
  auto start = Clock::now();
  EXPECT_EQ(ip.GetDeviceInfo(addr6, reply.data(), 532, nullptr), LH_STATUS_UNSUCCESSFUL);
  EXPECT_GE(MsSince(start), 950);
  // A second wait of 1000 ms would go past this limit, so the request may time out only once.
  EXPECT_LT(MsSince(start), 1800);
  // Nobody at the address: the connect's own time-out (or the network's answer) ends it.
  start = Clock::now();
  EXPECT_EQ(ip.GetDeviceInfo(nobody, reply.data(), 532, nullptr), LH_STATUS_UNSUCCESSFUL);
  EXPECT_LT(MsSince(start), 1800);

  // A missing file is reported before the device is reset.
  g_calls.clear();
  const std::string missing = net->dir + "/no-such-image.bin";
  // When the file cannot be opened, the status is the errno value itself.
  EXPECT_EQ(ip.LoadFirmwareFileToDevice(addr5, missing.c_str(), Record), static_cast<LhStatus>(ENOENT));
  EXPECT_EQ(g_calls, (std::vector<int>{4}));
  EXPECT_TRUE(Tcp(TCP_RESET).empty());

  // The reset goes out; the device restarts and refuses connections for a while.
  ASSERT_EQ(ip.ResetDevice(addr5), LH_STATUS_SUCCESS);
  // ResetDevice can return before the simulator has logged the message, so the log is polled.
  EXPECT_TRUE(WaitFor([&] { return Tcp(TCP_RESET).size() == 1; }, std::chrono::seconds(2)));
}

// The exports of libLHLib.so itself, with the protocol's own waits: a layer-2 load and the
// TCP requests.
TEST(LHLibFirmwareExports, ThroughTheSharedLibrary) {
  LH_REQUIRE_ROOT();
  L2Net net(1);
  const std::string images = net.dir + "/images";
  std::filesystem::create_directories(images);
  // Only the second device gets an IP address below; the first is reached by its MAC address
  // alone.
  const Mac l2 = Dev(0x21, 1), tcp = Dev(0x21, 2);
  net.Sim(0, "a", "[simulator]\nreset_offline_ms = 300\n" + Device(l2) + Device(tcp, "boot_timeout = 3\n"),
          {"--image-dir", images});
  net.host->RunChecked({"ip", "addr", "add", "10.0.255.254/16", "dev", "lan0"});
  net.segments[0]->RunChecked({"ip", "addr", "add", "10.0.1.2/16", "dev", "sim0"});
  const Bytes image = Pattern(1500, 7);
  const std::string path = net.dir + "/image.bin";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  NsGuard in(*net.host);
  // RTLD_NOW resolves every symbol here, so an undefined one fails at this line and not in the
  // middle of a load.
  void* so = dlopen((BinDir() + "/libLHLib.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(so, nullptr) << dlerror();
  // The types come from the header's declarations, while the names are plain strings that only
  // match exports with C linkage.
  auto macLoad = reinterpret_cast<decltype(&LHMacLoadFirmwareFileToDevice)>(dlsym(so, "LHMacLoadFirmwareFileToDevice"));
  auto info = reinterpret_cast<decltype(&LHIpGetDeviceInfo)>(dlsym(so, "LHIpGetDeviceInfo"));
  auto getTimeout = reinterpret_cast<decltype(&LHIpGetDeviceBootTimeout)>(dlsym(so, "LHIpGetDeviceBootTimeout"));
  auto setTimeout = reinterpret_cast<decltype(&LHIpSetDeviceBootTimeout)>(dlsym(so, "LHIpSetDeviceBootTimeout"));
  auto reset = reinterpret_cast<decltype(&LHIpResetDevice)>(dlsym(so, "LHIpResetDevice"));
  auto ipLoad = reinterpret_cast<decltype(&LHIpLoadFirmwareFileToDevice)>(dlsym(so, "LHIpLoadFirmwareFileToDevice"));
  ASSERT_TRUE(macLoad && info && getTimeout && setTimeout && reset && ipLoad);

  g_calls.clear();
  EXPECT_EQ(macLoad(l2.data(), path.c_str(), Record), LH_STATUS_SUCCESS);
  EXPECT_EQ(g_calls, (std::vector<int>{4, 5, 2, 3}));
  std::ifstream got(images + "/00C04E210001.image", std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(got), std::istreambuf_iterator<char>()), image);

  const std::uint8_t addr[4] = {10, 0, 1, 2};
  // Exactly the length of a full reply.
  std::uint8_t reply[532] = {};
  ASSERT_EQ(info(addr, reply, sizeof reply, nullptr), LH_STATUS_SUCCESS);
  EXPECT_EQ(0, std::memcmp(reply + 88, tcp.data(), 6));
  std::uint8_t value = 0;
  ASSERT_EQ(getTimeout(addr, &value), LH_STATUS_SUCCESS);
  EXPECT_EQ(value, 3);
  ASSERT_EQ(setTimeout(addr, 6), LH_STATUS_SUCCESS);
  ASSERT_EQ(getTimeout(addr, &value), LH_STATUS_SUCCESS);
  EXPECT_EQ(value, 6);
  g_calls.clear();
  EXPECT_EQ(ipLoad(addr, path.c_str(), Record), LH_STATUS_SUCCESS);
  // No 1 among the codes, as this device's configuration does not ask for a reset before loading.
  EXPECT_EQ(g_calls, (std::vector<int>{4, 5, 2, 3}));
  // The device starts the new image and is off-line for a while: reset it once it answers again.
  EXPECT_TRUE(
      WaitFor([&] { return info(addr, reply, sizeof reply, nullptr) == LH_STATUS_SUCCESS; }, std::chrono::seconds(10)));
  EXPECT_EQ(reset(addr), LH_STATUS_SUCCESS);
  // Comes last, because the function pointers above are invalid once the library is unloaded.
  ASSERT_EQ(dlclose(so), 0);
}
