// Firmware upload of a 4 MiB image to a simulated device server on a veth pair, over layer 2
// (LHMacLoadFirmwareFileToDevice, 1000-byte chunks each acknowledged) and over TCP
// (LHIpLoadFirmwareFileToDevice, 1400-byte LOAD messages 10 ms apart), through the real
// libLHLib.so, lhdrvd and l2devsim in namespaces of its own. Prints the seconds of each
// transfer and its ratio to what the link and the protocol's waits allow: chunks times the
// round trip of one chunk and its acknowledgement on a plain AF_PACKET socket; LOAD messages
// times 10 ms; and the layer-2 transfer against the same chunks sent to another simulated
// device on the plain socket. Also one chunk's round trip through LHLib against the plain socket.
// Run as root, e.g. scripts/in-netns.sh build/rel/bin/lhlib_firmware_bench [layer2].
#include <dlfcn.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "LHLib.h"
#include "l2_net.hpp"
#include "plain_l2.hpp"

using namespace lh::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kImageBytes = 4u << 20;
constexpr int kProbes = 500;

const lhlib::Mac kLoadDev = {0x00, 0xC0, 0x4E, 0x21, 0x00, 0x01};
const lhlib::Mac kProbeDev = {0x00, 0xC0, 0x4E, 0x21, 0x00, 0x02};
const lhlib::Mac kFloorDev = {0x00, 0xC0, 0x4E, 0x21, 0x00, 0x04};
const std::uint8_t kTcpDevAddr[4] = {10, 0, 1, 3};

// Times of the progress callback's codes, for the current load.
std::vector<std::pair<int, Clock::time_point>> g_steps;
void Step(int code) { g_steps.emplace_back(code, Clock::now()); }

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

Clock::time_point StepTime(int code) {
  for (const auto& [c, t] : g_steps)
    if (c == code) return t;
  return {};
}

template <typename F>
F Symbol(void* so, const char* name) {
  auto f = reinterpret_cast<F>(dlsym(so, name));
  if (!f) {
    std::fprintf(stderr, "lhlib_firmware_bench: %s missing\n", name);
    std::exit(1);
  }
  return f;
}

std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Means of the probes, printed beside the medians: a transfer pays the mean.
double g_lhlibMeanMs = 0, g_plainMeanMs = 0;

double Median(std::vector<double>& ms) {
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

double Mean(const std::vector<double>& ms) {
  double sum = 0;
  for (double v : ms) sum += v;
  return sum / static_cast<double>(ms.size());
}

// Median round trip of one 1000-byte boot write and its acknowledgement, through lhdrvd.
double ChunkRoundTripMs(lhlib::Library& lib, int adapter) {
  lhlib::Handle h = lib.PrepareAdapter(adapter);
  if (!h) return -1;
  lib.PostRxRing(*h);
  std::vector<std::uint8_t> frame(lhlib::kBootPacketLength), rx(lhlib::kMaxFrameLength);
  const std::vector<std::uint8_t> data(lhlib::kBootMaxChunk, 0x5A);
  std::vector<double> ms;
  for (int i = 0; i < kProbes; ++i) {
    const std::size_t n = lhlib::BuildBootWrite(frame, kProbeDev, lib.LocalMac(), 1000u * (i % 16), data, true);
    const auto start = Clock::now();
    lib.SendPacket(*h, {frame.data(), n});
    std::uint32_t bytes = 0;
    bool acked = false;
    const std::uint64_t deadline = lib.host().NowMs() + 2000;
    while (!acked && lib.host().NowMs() < deadline) {
      if (lib.TakeRxFrame(*h, rx.data(), static_cast<std::uint32_t>(rx.size()), &bytes))
        acked = lhlib::IsBootWriteAck({rx.data(), bytes}, kProbeDev);
      else
        lib.AwaitFrame(*h, deadline);
    }
    if (acked) ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  if (ms.empty()) return -1;
  g_lhlibMeanMs = Mean(ms);
  return Median(ms);
}

// The whole image's chunks on a plain AF_PACKET socket to another device, each awaiting its
// acknowledgement: the floor of the transfer, the simulator's work on a growing image included.
double PlainTransferSeconds(L2Net& net, const std::vector<std::uint8_t>& image) {
  lh::bench::PlainL2 plain(*net.host, 0);
  std::vector<std::uint8_t> frame(lhlib::kBootPacketLength);
  const std::uint32_t base = lhlib::ModelBootLoadBase(kFloorDev);
  const bool extended = lhlib::ModelHasExtendedFormat(kFloorDev) != 0;
  const auto start = Clock::now();
  for (std::size_t offset = 0; offset < image.size(); offset += lhlib::kBootMaxChunk) {
    const std::size_t n = std::min(lhlib::kBootMaxChunk, image.size() - offset);
    const std::size_t length = lhlib::BuildBootWrite(
        frame, kFloorDev, kLan0Mac, base + static_cast<std::uint32_t>(offset), {image.data() + offset, n}, extended);
    plain.Send({frame.data(), length});
    if (!plain.Await(2000, [](auto f) { return lhlib::IsBootWriteAck(f, kFloorDev); })) return -1;
  }
  return Seconds(start, Clock::now());
}

// The same exchange on a plain AF_PACKET socket: the floor.
double PlainChunkRoundTripMs(L2Net& net) {
  lh::bench::PlainL2 plain(*net.host, 0);
  std::vector<std::uint8_t> frame(lhlib::kBootPacketLength);
  const std::vector<std::uint8_t> data(lhlib::kBootMaxChunk, 0x5A);
  std::vector<double> ms;
  for (int i = 0; i < kProbes; ++i) {
    const std::size_t n = lhlib::BuildBootWrite(frame, kProbeDev, kLan0Mac, 1000u * (i % 16), data, true);
    const auto start = Clock::now();
    plain.Send({frame.data(), n});
    if (plain.Await(2000, [](auto f) { return lhlib::IsBootWriteAck(f, kProbeDev); }))
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  if (ms.empty()) return -1;
  g_plainMeanMs = Mean(ms);
  return Median(ms);
}

}  // namespace

int main(int argc, char** argv) {
  // "layer2": the layer-2 figures only (the TCP load takes half a minute).
  const bool layer2Only = argc > 1 && std::string(argv[1]) == "layer2";
  if (geteuid() != 0) {
    std::fprintf(stderr, "lhlib_firmware_bench: needs root (network namespaces)\n");
    return 1;
  }
  L2Net net(1);
  const std::string images = net.dir + "/images";
  std::filesystem::create_directories(images);
  net.Sim(0, "dev",
          "[simulator]\nreset_offline_ms = 500\n"
          "[device]\nmac = 00:C0:4E:21:00:01\nstored = 10.0.1.1/255.255.0.0/10.0.0.254\n"
          "[device]\nmac = 00:C0:4E:21:00:02\nstored = 10.0.1.2/255.255.0.0/10.0.0.254\n"
          "[device]\nmac = 00:C0:4E:21:00:03\nstored = 10.0.1.3/255.255.0.0/10.0.0.254\n"
          "[device]\nmac = 00:C0:4E:21:00:04\nstored = 10.0.1.4/255.255.0.0/10.0.0.254\n",
          {"--image-dir", images});
  net.host->RunChecked({"ip", "addr", "add", "10.0.255.254/16", "dev", "lan0"});
  net.segments[0]->RunChecked({"ip", "addr", "add", "10.0.1.3/16", "dev", "sim0"});

  std::vector<std::uint8_t> image(kImageBytes);
  std::mt19937 rng(4606);
  for (auto& b : image) b = static_cast<std::uint8_t>(rng());
  const std::string path = net.dir + "/image.bin";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  const std::size_t chunks = (kImageBytes + lhlib::kBootMaxChunk - 1) / lhlib::kBootMaxChunk;
  const std::size_t loads = (kImageBytes + lhlib::kTcpMaxLoadData - 1) / lhlib::kTcpMaxLoadData;
  std::printf("lhlib_firmware: %zu-byte image to a simulated device on a veth pair (lhdrvd, l2devsim)\n", kImageBytes);

  void* so = nullptr;
  {
    NsGuard in(*net.host);
    so = dlopen((BinDir() + "/libLHLib.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (!so) {
    std::fprintf(stderr, "lhlib_firmware_bench: %s\n", dlerror());
    return 1;
  }
  auto macLoad = Symbol<decltype(&LHMacLoadFirmwareFileToDevice)>(so, "LHMacLoadFirmwareFileToDevice");
  auto ipLoad = Symbol<decltype(&LHIpLoadFirmwareFileToDevice)>(so, "LHIpLoadFirmwareFileToDevice");

  double rttMs = -1;
  {
    auto lib = net.MakeLibrary(lhlib::Timings{});
    lib->ListAdapters();
    rttMs = ChunkRoundTripMs(*lib, L2Net::AdapterIndex(*lib, 0));
  }
  const double plainMs = PlainChunkRoundTripMs(net);
  std::printf(
      "layer 2: round trip of one 1000-byte chunk and its acknowledgement (median of %d): LHLib %.3f ms, "
      "plain socket %.3f ms; ratio %.2f (means %.3f and %.3f ms, ratio %.2f)\n",
      kProbes, rttMs, plainMs, plainMs > 0 ? rttMs / plainMs : 0.0, g_lhlibMeanMs, g_plainMeanMs,
      g_plainMeanMs > 0 ? g_lhlibMeanMs / g_plainMeanMs : 0.0);

  // Layer 2.
  g_steps.clear();
  auto start = Clock::now();
  lhlib::LhStatus status = macLoad(kLoadDev.data(), path.c_str(), Step);
  auto end = Clock::now();
  double transfer = Seconds(StepTime(2), StepTime(3));
  double bound = chunks * plainMs / 1000.0;
  bool same = ReadAll(images + "/00C04E210001.image") == image;
  std::printf(
      "layer 2: result 0x%X, whole load %.2f s (reset and watch included), transfer %.2f s for %zu chunks; "
      "chunks x plain round trip %.2f s; ratio %.2f; image %s\n",
      status, Seconds(start, end), transfer, chunks, bound, bound > 0 ? transfer / bound : 0.0,
      same ? "byte-identical" : "DIFFERENT");

  const double plainTransfer = PlainTransferSeconds(net, image);
  std::printf(
      "layer 2: the same chunks on a plain socket to another device %.2f s; ratio LHLib transfer / plain transfer "
      "%.2f\n",
      plainTransfer, plainTransfer > 0 ? transfer / plainTransfer : 0.0);
  std::fflush(stdout);
  if (layer2Only) {
    dlclose(so);
    return 0;
  }

  // TCP.
  g_steps.clear();
  {
    NsGuard in(*net.host);
    start = Clock::now();
    status = ipLoad(kTcpDevAddr, path.c_str(), Step);
    end = Clock::now();
  }
  transfer = Seconds(StepTime(2), StepTime(3));
  bound = loads * 0.010;
  const std::string tcpImage = images + "/00C04E210003.image";
  WaitFor([&] { return std::filesystem::exists(tcpImage); }, std::chrono::seconds(5));
  same = ReadAll(tcpImage) == image;
  std::printf(
      "TCP: result 0x%X, whole load %.2f s, transfer %.2f s for %zu LOAD messages; LOADs x 10 ms %.2f s; "
      "ratio %.3f (%.1f MB/s); image %s\n",
      status, Seconds(start, end), transfer, loads, bound, transfer / bound, kImageBytes / transfer / 1e6,
      same ? "byte-identical" : "DIFFERENT");
  dlclose(so);
  return 0;
}
