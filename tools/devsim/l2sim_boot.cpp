// The simulated devices' boot loader: chunk writes into a memory map, acknowledged; a goto
// lays the chunks out as the running image and restarts the device into it.
#include <algorithm>
#include <cstdio>
#include <utility>

#include "l2sim.hpp"
#include "lh_byte_order.hpp"

namespace devsim::l2 {
namespace {

std::string Hex32(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", v);
  return text;
}

}  // namespace

// Raises the device's counter for this kind first, so nth counts from 1: a fault with nth 2 hits
// on the second call only, one with nth 0 on every call. Call it once per event, because each call
// uses up a number. The pointers lead into d.config.faults and hold only while that list is
// unchanged.
std::vector<const Fault*> Simulator::NextFaults(Device& d, ReplyKind kind) {
  const unsigned n = ++d.counts[static_cast<int>(kind)];
  std::vector<const Fault*> hits;
  for (const Fault& f : d.config.faults)
    if (f.kind == kind && (f.nth == 0 || f.nth == n)) hits.push_back(&f);
  return hits;
}

// Clears the goto marks as well, so a plain reset is not mistaken for a started image. StartImage
// relies on this and sets them again afterwards.
void Simulator::Restart(Device& d, std::uint64_t nowMs) {
  d.resetAt = nowMs;
  ++changes_;
  d.viaGoto = false;
  d.rejected = false;
}

// Chunks are matched by exact start address. One that merely overlaps another is kept as its own
// entry, and the overlap is settled in StartImage. On false nothing was changed.
bool Simulator::WriteMemory(Device& d, std::uint32_t address, std::span<const std::uint8_t> data) {
  for (MemoryChunk& c : d.memory) {
    if (c.address != address) continue;
    // The same chunk again: it replaces the earlier one.
    if (d.memoryBytes - c.data.size() + data.size() > kMaxMemoryBytes) return false;
    // The old size comes off before the new one goes on, so a repeated write is not counted twice:
    // 1000 bytes held, with a 200-byte chunk replaced by 300 bytes, makes 1100.
    d.memoryBytes = d.memoryBytes - c.data.size() + data.size();
    c.data.assign(data.begin(), data.end());
    return true;
  }
  if (d.memoryBytes + data.size() > kMaxMemoryBytes) return false;
  d.memory.push_back({address, Bytes(data.begin(), data.end())});
  d.memoryBytes += data.size();
  return true;
}

// Only a write that was stored is acknowledged. Unreadable packets, wrong checksums, a full memory
// and a goto all return before the reply and leave just a note.
void Simulator::BootPacket(Device& d, std::span<const std::uint8_t> frame, const Mac& from, std::uint64_t nowMs,
                           std::vector<Outgoing>& out, std::vector<Dropped>& dropped, std::string& note) {
  const auto p = lhlib::ParseBootPacket(frame);
  if (!p) {
    note = "boot packet not understood";
    return;
  }
  if (!p->checksumValid) {
    note = "boot packet with a wrong checksum ignored";
    return;
  }
  if (p->command == lhlib::BOOT_CMD_GOTO) {
    StartImage(d, nowMs, p->address == lhlib::ModelBootEntry(d.config.mac), note);
    // StartImage overwrites note, so the prefix can only be added after the call.
    note = "goto " + Hex32(p->address) + ": " + note;
    return;
  }
  if (!WriteMemory(d, p->address, p->data)) {
    note = "memory full: write to " + Hex32(p->address) + " not taken";
    return;
  }
  note = "write " + std::to_string(p->data.size()) + " bytes at " + Hex32(p->address);
  // A wrong length field is noted but does not stop the acknowledgement. For 256 data bytes the
  // field should be 266 in the extended format and 282 otherwise.
  const std::size_t lengthField = lh::GetLe16(&frame[lhlib::kOffLength]);
  const std::size_t expected = p->data.size() + (lhlib::ModelHasExtendedFormat(d.config.mac) ? 10 : 26);
  if (lengthField != expected)
    note += "; length field " + std::to_string(lengthField) + ", expected " + std::to_string(expected);
  Bytes ack(lhlib::kBootAckLength);
  ack.resize(lhlib::BuildBootAck(ack, from, d.config.mac));
  Reply(d, ReplyKind::Ack, std::move(ack), nowMs + d.config.replyDelayMs, out, dropped);
}

// A rejected goto runs the same course as a good one: the image is recorded, the memory map
// emptied and the device restarted. Only the rejected flag and the note tell them apart.
void Simulator::StartImage(Device& d, std::uint64_t nowMs, bool entryValid, std::string& note) {
  bool reject = !entryValid;
  // The faults are fetched even when the entry is already wrong, so the goto count still advances.
  for (const Fault* f : NextFaults(d, ReplyKind::Goto)) reject = reject || f->action == FaultAction::Reject;

  RunningImage image;
  image.chunks = d.memory;
  std::stable_sort(image.chunks.begin(), image.chunks.end(),
                   [](const MemoryChunk& a, const MemoryChunk& b) { return a.address < b.address; });
  if (!image.chunks.empty()) {
    image.base = image.chunks.front().address;
    // Held in 64 bits because a chunk near the top of the address space would wrap: 0xFFFFFF00
    // plus 0x200 bytes ends at 0x100000100.
    std::uint64_t end = image.base;
    for (const MemoryChunk& c : image.chunks) {
      // Each chunk has to start exactly where the bytes so far end. After 0x100 bytes at 0x1000, a
      // chunk at 0x1180 clears the flag, since 0x1100 was due.
      if (c.address != end) image.contiguous = false;
      end = std::max<std::uint64_t>(end, std::uint64_t{c.address} + c.data.size());
    }
    // Two small chunks far apart could otherwise demand gigabytes. Beyond the limit bytes stays
    // empty while the chunks are still kept; within it, gaps read as zero.
    if (end - image.base <= kMaxImageSpan) {
      image.bytes.assign(static_cast<std::size_t>(end - image.base), 0);
      // In write order, so a later write wins where chunks overlap.
      for (const MemoryChunk& c : d.memory)
        std::copy(c.data.begin(), c.data.end(), image.bytes.begin() + (c.address - image.base));
    }
  }
  note = "image of " + std::to_string(image.bytes.size()) + " bytes in " + std::to_string(image.chunks.size()) +
         " chunks from " + Hex32(image.base) + (image.contiguous ? "" : " (with gaps)") +
         (reject ? (entryValid ? ", rejected" : ", wrong entry: rejected") : ", started");
  d.image = std::move(image);
  d.memory.clear();
  d.memoryBytes = 0;
  switched_.push_back(d.config.mac);
  // Has to come before the two flags below, because Restart clears both.
  Restart(d, nowMs);
  d.viaGoto = true;
  d.rejected = reject;
}

std::vector<MemoryChunk> Simulator::Memory(const Mac& mac) const {
  for (const Device& d : devices_) {
    if (d.config.mac != mac) continue;
    std::vector<MemoryChunk> chunks = d.memory;
    std::stable_sort(chunks.begin(), chunks.end(),
                     [](const MemoryChunk& a, const MemoryChunk& b) { return a.address < b.address; });
    return chunks;
  }
  return {};
}

std::optional<RunningImage> Simulator::Image(const Mac& mac) const {
  for (const Device& d : devices_)
    if (d.config.mac == mac) return d.image;
  return std::nullopt;
}

// Hands over the list and leaves it empty, so each goto, rejected ones included, is reported once.
std::vector<Mac> Simulator::TakeSwitchedImages() { return std::exchange(switched_, {}); }

std::optional<std::uint8_t> Simulator::BootTimeout(const Mac& mac) const {
  for (const Device& d : devices_)
    if (d.config.mac == mac) return d.bootTimeout;
  return std::nullopt;
}

}  // namespace devsim::l2
