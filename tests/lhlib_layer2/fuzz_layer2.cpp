// Received frames of any shape through the library's receive ring into the for-all queries,
// the MAC list and the single-device exports: nothing may read past a frame or write past the
// room the caller gave. Input: an operation byte, a flags byte, then frames as a 2-byte
// big-endian length and the bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fake_driver.hpp"
#include "lh_library.hpp"

using namespace lhlib;
using namespace lhtest;

namespace {

// Aborts rather than using assert, so a broken bound ends the run as a crash even in builds where
// NDEBUG turns assert off.
void Require(bool ok) {
  if (!ok) std::abort();
}

const Mac kHost = {0x02, 0x00, 0x00, 0x00, 0x0A, 0x01};
constexpr std::uint32_t kRoom = 3;

// An array one element longer than the room told to the library. Elements 0 to 2 belong to the
// callee and element 3 is the guard, filled with 0xEE: a write one record too far changes it. The
// bytewise memset needs a T that is plain data.
template <typename T>
struct Guarded {
  Guarded() { std::memset(static_cast<void*>(items), 0xEE, sizeof items); }
  bool GuardIntact() const {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&items[kRoom]);
    for (std::size_t i = 0; i < sizeof(T); ++i)
      if (p[i] != 0xEE) return false;
    return true;
  }
  T items[kRoom + 1];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t op = data[0] % 5;
  const std::uint32_t flags = data[1];
  std::vector<Bytes> frames;
  // A frame starts only when both length bytes are there, and a length beyond the end of the input
  // is cut to what is left. An input ending in 00 05 AA BB gives a two-byte frame, and a length of
  // 0 gives an empty one.
  for (std::size_t at = 2; at + 2 <= size && frames.size() < 150;) {
    const std::size_t n = std::min<std::size_t>((data[at] << 8) | data[at + 1], kMaxFrameLength);
    at += 2;
    const std::size_t take = std::min(n, size - at);
    frames.emplace_back(data + at, data + at + take);
    at += take;
  }
  Mac target = {0x00, 0xC0, 0x4E, 0x21, 0x00, 0x01};
  // The single-device exports ask for the source address of the first frame (bytes 6 to 11), so
  // that the injected frames can pass for that device's replies. Shorter frames leave the fixed
  // address.
  if (!frames.empty() && frames[0].size() >= 12) std::memcpy(target.data(), frames[0].data() + 6, 6);

  FakeWorld world;
  world.AddAdapter("lan0", kHost);
  auto lib = std::make_unique<Library>(world, world, Timings{40, 40, 5, 40});
  Require(lib->ListAdapters());
  Require(lib->SetDefaultNicIndex(0) == LH_STATUS_SUCCESS);
  const std::uint64_t t = world.NowMs();
  // Four frames share each millisecond: frames 0 to 3 arrive at t + 1, and the last of 150 at t +
  // 38.
  for (std::size_t i = 0; i < frames.size(); ++i) world.Inject(0, t + 1 + i / 4, frames[i]);

  std::uint32_t found = 0;
  switch (op) {
    case 0: {
      Guarded<AllInfo> records;
      lib->GetAllInfoForAllDevices(5, records.items, kRoom, &found, flags);
      Require(found <= kRoom && records.GuardIntact());
      // The name's last byte must be a terminator however long the name in the frame was, or a
      // caller reading it as a string would run on.
      for (std::uint32_t i = 0; i < found; ++i) Require(records.items[i].DeviceName[255] == 0);
      break;
    }
    case 1: {
      Guarded<DeviceAndIpInfo> records;
      lib->GetDeviceAndIpInfoForAllDevices(records.items, kRoom, &found, flags);
      Require(found <= kRoom && records.GuardIntact());
      break;
    }
    case 2: {
      Guarded<std::uint8_t[6]> macs;
      lib->GetDeviceMacList(macs.items, kRoom, &found);
      Require(found <= kRoom && macs.GuardIntact());
      break;
    }
    case 3: {
      // The library is told of 446 bytes; the 8 behind them must still hold 0xEE afterwards.
      std::uint8_t buf[446 + 8];
      std::memset(buf, 0xEE, sizeof buf);
      std::uint32_t received = 0;
      lib->GetDeviceInfo(target.data(), buf, 446, &received);
      Require(received <= 446);
      for (std::size_t i = 446; i < sizeof buf; ++i) Require(buf[i] == 0xEE);
      break;
    }
    default: {
      IpInfo stored{}, current{};
      lib->GetDeviceIpInfo(target.data(), &stored, &current);
      break;
    }
  }
  return 0;
}
