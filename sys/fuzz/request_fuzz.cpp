// Client requests as they come off the socket, mixed with adapter events, driven through
// the decoder and the driver core: nothing a client sends may crash or corrupt the service.
// Input: records of [kind][len][len bytes].
#include "driver_core.hpp"
#include "lhdrv_wire.hpp"

#include <cstring>

namespace {

// Stub adapter whose answers to Send and TransferData hang on the low bit of the id: odd ones stay
// pending, even ones finish at once, so both outcomes reach the driver.
class Port : public lhdrv::AdapterPort {
 public:
  lhdrv::NdisStatus OpenAdapter(lhdrv::AdapterKey) override { return 0; }
  void CloseAdapter(lhdrv::AdapterKey) override {}
  lhdrv::NdisStatus QueryInformation(lhdrv::AdapterKey key, uint32_t oid, std::span<uint8_t> out,
                                     uint32_t* bytes) override {
    const uint8_t mac[6] = {2, 0, 0, 0, 0, static_cast<uint8_t>(key)};
    uint32_t word = oid == OID_GEN_MAXIMUM_FRAME_SIZE ? 1500 : 0;
    const uint8_t* src = oid == OID_802_3_CURRENT_ADDRESS ? mac : reinterpret_cast<const uint8_t*>(&word);
    const size_t n = oid == OID_802_3_CURRENT_ADDRESS ? 6 : 4;
    // The check precedes the copy; a short buffer leaves out and bytes untouched.
    if (out.size() < n) return lhdrv::ndis::kBufferTooShort;
    std::memcpy(out.data(), src, n);
    *bytes = static_cast<uint32_t>(n);
    return 0;
  }
  lhdrv::NdisStatus SetInformation(lhdrv::AdapterKey, uint32_t, std::span<const uint8_t> d) override {
    return d.size() % 2 ? lhdrv::ndis::kInvalidLength : 0;
  }
  lhdrv::NdisStatus Send(lhdrv::AdapterKey, uint64_t id, std::span<const uint8_t>) override {
    return id & 1 ? lhdrv::ndis::kPending : 0;
  }
  void CancelSends(lhdrv::AdapterKey, uint64_t) override {}
  lhdrv::NdisStatus TransferData(lhdrv::AdapterKey, uint64_t id, uint32_t, std::span<uint8_t> dst,
                                 uint32_t* bytes) override {
    *bytes = static_cast<uint32_t>(dst.size());
    return id & 1 ? lhdrv::ndis::kPending : 0;
  }
};

// Time moves only when a record adds to it, so the same input meets the same clock on each replay.
class FuzzClock : public lhdrv::Clock {
 public:
  lhdrv::Millis Now() const override { return now; }
  lhdrv::Millis now{0};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Port port;
  FuzzClock clock;
  std::vector<uint64_t> sends;
  lhdrv::Driver drv(port, clock, [](lhdrv::Completion&&) {});
  drv.BindAdapter(1, u"eth0", u"eth0");
  drv.BindAdapter(2, u"eth1", u"eth1");
  const lhdrv::HandleId handles[2] = {drv.Create(), drv.Create()};
  uint64_t sendId = 0;
  size_t off = 0;
  // off never passes size, because len is cut to what is left, so the subtraction cannot wrap.
  // With size 5 and a first record claiming 200 bytes, len becomes 3 and off ends at 5.
  while (size - off >= 2) {
    const uint8_t kind = data[off];
    const size_t len = std::min<size_t>(data[off + 1], size - off - 2);
    const std::span<const uint8_t> body(data + off + 2, len);
    off += 2 + len;
    const lhdrv::HandleId h = handles[kind & 1];
    // Bit 0 picks the handle or adapter, bits 1 to 6 modulo 10 pick the action, and bit 7 is a
    // flag for cases 6 and 9. Kind 0x8D gives adapter 2, action 6 and the flag set: adapter 2 is
    // unbound.
    switch (((kind >> 1) & 0x3F) % 10) {
      case 0:
      case 1:
      case 2: {
        auto req = lhdrv::wire::DecodeRequest(body);
        if (!req) break;
        // Keeps the output size of a control request under 2048 bytes, whatever the request
        // claims.
        const uint32_t out = req->b % 2048;
        switch (req->op) {
          case lhdrv::wire::Op::kControl: drv.DeviceControl(h, req->tag, req->a, req->payload, out); break;
          case lhdrv::wire::Op::kRead: drv.Read(h, req->tag, req->b); break;
          case lhdrv::wire::Op::kWrite: drv.Write(h, req->tag, req->payload); break;
          case lhdrv::wire::Op::kCancel: drv.Cancel(h, req->a); break;
        }
        break;
      }
      case 3:
        // first(14) and subspan(14) need at least 14 bytes, so a shorter body is skipped.
        if (len >= 14)
          drv.IndicateReceive(1 + (kind & 1), body.first(14), body.subspan(14), static_cast<uint32_t>(len));
        break;
      case 4: drv.IndicatePacket(1 + (kind & 1), body); break;
      case 5: drv.IndicateStatus(1 + (kind & 1), len ? body[0] * 0x01000000u : 0, body); break;
      case 6:
        if (kind & 0x80)
          drv.UnbindAdapter(1 + (kind & 1));
        else
          drv.BindAdapter(1 + (kind & 1), (kind & 1) ? u"eth1" : u"eth0", u"x");
        break;
      case 7: drv.SetPower(1 + (kind & 1), len ? body[0] % 4 : 1); break;
      case 8:
        // One record moves time by 0 to 25.5 seconds, 100 ms for each body byte.
        clock.now += lhdrv::Millis(len * 100);
        drv.RunTimers();
        break;
      case 9:
        // The id comes from a local counter, not from Send, so a completion may arrive for a send
        // that is not outstanding.
        drv.SendComplete((static_cast<uint64_t>(1) << 56) | (++sendId), len ? 0xC0000001u : 0);
        drv.TransferDataComplete(sendId, 0, 0);
        if (kind & 0x80) drv.BindsComplete();
        break;
    }
  }
  drv.Close(handles[0]);
  drv.Close(handles[1]);
  return 0;
}
