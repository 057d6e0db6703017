/*
 * Plays the raw-frame driver, the clock and the file store in memory. Open hands out a handle,
 * which has to open an adapter by name through Control before Write does anything. Write logs the
 * frame in the world and passes it to the adapter's simulator, whose timed replies go through
 * Inject into a schedule. Pump runs on each Inject and Advance and gives the due frames to the
 * handle holding the adapter, where they complete a pending read or wait in a queue. Handles keep
 * a reference to the world, so they must be destroyed before it.
 */
#include "fake_driver.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace lhtest {
namespace {

// Lowest byte first whatever the host's byte order: 0x11223344 is stored as 44 33 22 11.
void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t GetLe32(const std::uint8_t* p) {
  // Each byte is widened to unsigned before its shift, since a promoted int shifted by 24 could
  // reach the sign bit.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

constexpr std::uint32_t kStatusUnsuccessful = 0xC0000001u;
constexpr std::uint32_t kStatusNoMoreEntries = 0x8000001Au;
constexpr std::uint32_t kStatusBufferOverflow = 0x80000005u;
constexpr std::uint32_t kStatusInsufficientResources = 0xC000009Au;
constexpr std::uint32_t kStatusNameNotFound = 0xC0000034u;
constexpr std::uint32_t kStatusNotConnected = 0xC000009Du;
constexpr std::uint32_t kStatusBufferTooSmall = 0xC0000023u;
constexpr std::uint32_t kStatusNotSupported = 0xC00000BBu;

}  // namespace

// Releases the adapter so that another handle can open it. The index must still be valid here:
// adapter() throws on a removed one, and an exception leaving a destructor ends the program.
FakeHandle::~FakeHandle() {
  if (adapter_ >= 0) world_.adapter(adapter_).openBy = nullptr;
  auto& hs = world_.handles_;
  hs.erase(std::remove(hs.begin(), hs.end(), this), hs.end());
}

std::uint32_t FakeHandle::Control(std::uint32_t code, std::span<const std::uint8_t> input,
                                  std::span<std::uint8_t> output, std::uint32_t* bytes) {
  *bytes = 0;
  switch (code) {
    case lhlib::kIoctlBindWait: return world_.bindWaitFails ? kStatusUnsuccessful : 0x102;  // the driver's own time-out
    case lhlib::kIoctlGetBinding: {
      if (input.size() < 20) return kStatusInsufficientResources;
      if (output.size() < 20) return kStatusBufferOverflow;
      const std::uint32_t index = GetLe32(input.data());
      if (index >= world_.adapters_.size()) return kStatusNoMoreEntries;
      const std::u16string& name = world_.adapter(static_cast<int>(index)).name;
      const std::u16string description = u"Fake adapter";
      // Lengths are in bytes and include the closing zero character. A 4-character name takes 10
      // bytes and the 12-character description 26, so the description starts at 30 and the total
      // is 56.
      const std::uint32_t nameLength = static_cast<std::uint32_t>(2 * (name.size() + 1));
      const std::uint32_t descLength = static_cast<std::uint32_t>(2 * (description.size() + 1));
      const std::uint32_t total = 20 + nameLength + descLength;
      if (output.size() < total) return kStatusBufferOverflow;
      // Clearing the output supplies both zero terminators, as put writes only the characters.
      std::fill(output.begin(), output.end(), 0);
      PutLe32(output.data(), index);
      PutLe32(output.data() + 4, 20);
      PutLe32(output.data() + 8, world_.adapter(static_cast<int>(index)).nameLengthLies ? 4000 : nameLength);
      PutLe32(output.data() + 12, 20 + nameLength);
      PutLe32(output.data() + 16, descLength);
      auto put = [&](const std::u16string& s, std::size_t at) {
        for (std::size_t i = 0; i < s.size(); ++i) {
          output[at + 2 * i] = static_cast<std::uint8_t>(s[i]);
          output[at + 2 * i + 1] = static_cast<std::uint8_t>(s[i] >> 8);
        }
      };
      put(name, 20);
      put(description, 20 + nameLength);
      *bytes = total;
      return 0;
    }
    case lhlib::kIoctlOpenAdapter: {
      if (adapter_ >= 0) return lhlib::kDriverStatusDeviceBusy;
      std::u16string name;
      // The name is read as little-endian UTF-16 without a terminator; a closing zero would count
      // as part of it and spoil the match. An odd last byte is ignored.
      for (std::size_t i = 0; i + 1 < input.size(); i += 2)
        name.push_back(static_cast<char16_t>(input[i] | (input[i + 1] << 8)));
      for (std::size_t i = 0; i < world_.adapters_.size(); ++i) {
        FakeAdapter& a = world_.adapters_[i];
        if (a.name != name) continue;
        if (a.openFails) return kStatusUnsuccessful;
        if (a.openBy) return lhlib::kDriverStatusDeviceBusy;
        // openBy lets Pump find this handle. The handle keeps an index and not a pointer, because
        // adapters_ may move its elements when it grows.
        a.openBy = this;
        adapter_ = static_cast<int>(i);
        return 0;
      }
      return kStatusNameNotFound;
    }
    case lhlib::kIoctlQueryOid: {
      if (adapter_ < 0) return kStatusNotConnected;
      if (output.size() < 8 || input.size() < 4) return kStatusBufferTooSmall;
      const FakeAdapter& a = world_.adapter(adapter_);
      if (a.macQueryFails || GetLe32(input.data()) != lhlib::kOid8023CurrentAddress) return kStatusUnsuccessful;
      // At least 4 after the size check, so a small output cuts the address short. With
      // macQueryShort set, 2 address bytes are copied and *bytes is 6 instead of 10.
      const std::size_t room = output.size() - 4;
      const std::size_t n = std::min<std::size_t>(a.macQueryShort ? 2 : 6, room);
      PutLe32(output.data(), lhlib::kOid8023CurrentAddress);
      std::memcpy(output.data() + 4, a.mac.data(), n);
      *bytes = static_cast<std::uint32_t>(4 + n);
      return 0;
    }
    default: return kStatusNotSupported;
  }
}

void FakeHandle::Write(std::span<const std::uint8_t> frame) {
  if (adapter_ < 0) return;
  // Logged before the checks below, so sent also holds frames that the devices do not get.
  world_.sent.push_back({adapter_, world_.now_, Bytes(frame.begin(), frame.end())});
  FakeAdapter& a = world_.adapter(adapter_);
  // The driver sends only from the adapter's own address.
  if (frame.size() < 14 || !std::equal(a.mac.begin(), a.mac.end(), frame.begin() + 6)) return;
  if (!a.devices) return;
  std::vector<devsim::l2::Outgoing> out;
  std::vector<devsim::l2::Dropped> dropped;
  std::string note;
  a.devices->Receive(frame, world_.now_, out, dropped, note);
  // A reply that is already due is delivered inside this call, before Write returns.
  for (auto& o : out) world_.Inject(adapter_, o.atMs, std::move(o.frame));
}

// A frame longer than the read's buffer is cut to fit. Frames are queued only when no read is
// pending, so queue_ and pending_ are not both filled.
void FakeHandle::Deliver(const Bytes& frame) {
  while (!pending_.empty()) {
    lhlib::ReadOp* op = pending_.front();
    pending_.pop_front();
    auto it = reads_.find(op);
    if (it == reads_.end() || it->second.state != lhlib::ReadState::Pending) continue;
    const std::size_t n = std::min(frame.size(), it->second.buffer.size());
    if (n != 0) std::memcpy(it->second.buffer.data(), frame.data(), n);
    it->second.bytes = static_cast<std::uint32_t>(n);
    it->second.state = lhlib::ReadState::Done;
    return;
  }
  queue_.push_back(frame);
  if (queue_.size() > 20) queue_.pop_front();  // the driver keeps the newest 20
}

lhlib::ReadState FakeHandle::PostRead(lhlib::ReadOp& op, std::span<std::uint8_t> buffer, std::uint32_t* bytes) {
  auto it = reads_.find(&op);
  // Removing the earlier entry keeps op in pending_ once, at its new place behind the other reads.
  if (it != reads_.end() && it->second.state == lhlib::ReadState::Pending) {
    ++world_.repostViolations;
    pending_.erase(std::remove(pending_.begin(), pending_.end(), &op), pending_.end());
  }
  reads_[&op] = Read{buffer, lhlib::ReadState::Pending, 0};
  pending_.push_back(&op);
  // A queued frame means no other read was pending, so Deliver completes op itself and the post
  // returns Done at once. The frame is copied because pop_front destroys the original.
  if (!queue_.empty()) {
    const Bytes frame = queue_.front();
    queue_.pop_front();
    Deliver(frame);
  }
  const Read& r = reads_[&op];
  *bytes = r.bytes;
  return r.state;
}

// Does not use up the result: a finished read reports the same state and bytes until its op is
// posted again. An op never posted is Failed, with *bytes left untouched.
lhlib::ReadState FakeHandle::PollRead(lhlib::ReadOp& op, std::uint32_t* bytes) {
  auto it = reads_.find(&op);
  if (it == reads_.end()) return lhlib::ReadState::Failed;
  *bytes = it->second.bytes;
  return it->second.state;
}

// Reads already Done keep their result, and queued frames stay for the next post.
void FakeHandle::CancelReads() {
  ++world_.cancels;
  for (lhlib::ReadOp* op : pending_) {
    auto it = reads_.find(op);
    if (it != reads_.end() && it->second.state == lhlib::ReadState::Pending)
      it->second.state = lhlib::ReadState::Failed;
  }
  pending_.clear();
}

int FakeWorld::AddAdapter(const std::string& name, const lhlib::Mac& mac, const std::string& devices) {
  FakeAdapter a;
  // Widens char by char, which gives the right name for ASCII text only.
  a.name = std::u16string(name.begin(), name.end());
  a.mac = mac;
  std::string error;
  auto config = devsim::l2::ParseConfig(devices, &error);
  // Thrown before push_back, so a bad configuration adds no adapter.
  if (!config) throw std::runtime_error("device config: " + error);
  a.devices = std::make_unique<devsim::l2::Simulator>(std::move(*config));
  adapters_.push_back(std::move(a));
  return static_cast<int>(adapters_.size() - 1);
}

std::unique_ptr<lhlib::DriverHandle> FakeWorld::Open() {
  if (!driverAvailable) return nullptr;
  ++opens;
  auto h = std::make_unique<FakeHandle>(*this);
  handles_.push_back(h.get());
  return h;
}

void FakeWorld::WaitMs(std::uint32_t ms) {
  // Idle and direct calls of Advance leave no entry here.
  waits.push_back(ms);
  Advance(ms);
}

namespace {

class FakeReadFile : public lhlib::ReadFile {
 public:
  explicit FakeReadFile(const FakeFile& f) : f_(f) {}
  bool Size(std::uint64_t* size) override {
    if (f_.sizeFails) return false;
    *size = f_.data.size();
    return true;
  }
  std::int64_t Read(std::span<std::uint8_t> buffer) override {
    const std::size_t n = std::min({buffer.size(), f_.data.size() - pos_, f_.maxRead});
    // With readFailsAt 100 and pos_ 96, a read of 4 bytes succeeds and one of 8 returns -1 without
    // moving pos_. The n > 0 test lets a read at the end still return 0.
    if (f_.readFailsAt >= 0 && pos_ + n > static_cast<std::size_t>(f_.readFailsAt) && n > 0) return -1;
    std::copy_n(f_.data.begin() + static_cast<std::ptrdiff_t>(pos_), n, buffer.begin());
    pos_ += n;
    return static_cast<std::int64_t>(n);
  }

 private:
  // A copy, so changing the entry in files later does not affect a file already open.
  FakeFile f_;
  std::size_t pos_ = 0;
};

}  // namespace

std::unique_ptr<lhlib::ReadFile> FakeWorld::OpenRead(const char* path, int* error) {
  // Paths that turn out not to exist are logged too.
  opened.push_back(path);
  auto it = files.find(path);
  if (it == files.end()) {
    *error = ENOENT;
    return nullptr;
  }
  return std::make_unique<FakeReadFile>(it->second);
}

bool FakeWorld::RunServiceCommand(bool start) {
  serviceCommands.push_back(start ? "start" : "stop");
  return true;
}

void FakeWorld::Advance(std::uint64_t ms) {
  // The clock jumps in one step, so a frame due along the way is delivered with now_ already at
  // the end.
  now_ += ms;
  Pump();
}

void FakeWorld::Inject(int adapter, std::uint64_t atMs, Bytes frame) {
  scheduled_.push_back({atMs, seq_++, adapter, std::move(frame)});
  Pump();
}

void FakeWorld::Pump() {
  // seq keeps frames of equal time in the order they were injected. Times 1005, 1002, 1005 come
  // out as second, first, third; at now_ 1003 only the second is due.
  std::stable_sort(scheduled_.begin(), scheduled_.end(), [](const Scheduled& a, const Scheduled& b) {
    return a.atMs != b.atMs ? a.atMs < b.atMs : a.seq < b.seq;
  });
  std::size_t due = 0;
  while (due < scheduled_.size() && scheduled_[due].atMs <= now_) ++due;
  std::vector<Scheduled> now(std::make_move_iterator(scheduled_.begin()),
                             std::make_move_iterator(scheduled_.begin() + static_cast<std::ptrdiff_t>(due)));
  scheduled_.erase(scheduled_.begin(), scheduled_.begin() + static_cast<std::ptrdiff_t>(due));
  // A due frame whose adapter nobody has open is lost, not kept for a later open.
  for (const Scheduled& s : now) {
    // Frames reach a handle only while it has the adapter open (its packet filter is set).
    if (FakeHandle* h = adapter(s.adapter).openBy) h->Deliver(s.frame);
  }
}

std::vector<SentFrame> FakeWorld::SentTo(const lhlib::Mac* dst, int command) const {
  const lhlib::Mac want = dst ? *dst : lhlib::kBroadcastMac;
  std::vector<SentFrame> out;
  for (const SentFrame& s : sent) {
    // The length check makes frame[19], compared below as the command, readable. A negative
    // command matches any.
    if (s.frame.size() < 20 || !std::equal(want.begin(), want.end(), s.frame.begin())) continue;
    if (command >= 0 && s.frame[19] != command) continue;
    out.push_back(s);
  }
  return out;
}

}  // namespace lhtest
