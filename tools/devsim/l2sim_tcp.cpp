// The simulated devices on TCP port 4606: messages cut from the stream by their 8-byte
// header; information, reset, boot loader time-out, LOAD into the boot loader's memory map
// and GOTO.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "l2sim.hpp"

namespace devsim::l2 {
namespace {

Ipv4 AddressOf(const IpInfo& ip) {
  Ipv4 a;
  std::memcpy(a.data(), ip.Address, 4);
  return a;
}

}  // namespace

// Lists each address once, leaving out offline devices and those whose address is all zeros. When
// two devices share an address, TcpAccept gives the connection to the first one online in devices_
// order.
std::vector<Ipv4> Simulator::TcpAddresses(std::uint64_t nowMs) {
  std::vector<Ipv4> addresses;
  std::unordered_set<std::uint32_t> seen;
  for (Device& d : devices_) {
    if (StateAt(d, nowMs) == State::Offline) continue;
    const Ipv4 a = AddressOf(d.current);
    if (a == Ipv4{}) continue;
    // The key is only compared for equality, so the host's byte order does not matter.
    std::uint32_t key;
    std::memcpy(&key, a.data(), sizeof key);
    if (seen.insert(key).second) addresses.push_back(a);
  }
  return addresses;
}

// The number returned is the index in sessions_, which the other Tcp calls take; -1 means that no
// online device has the address.
int Simulator::TcpAccept(const Ipv4& local, std::uint64_t nowMs, std::string& note) {
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    Device& d = devices_[i];
    if (StateAt(d, nowMs) == State::Offline || AddressOf(d.current) != local) continue;
    Session s;
    // The session keeps an index into devices_, so devices must hold their positions while
    // sessions are open.
    s.device = i;
    // Counts one Accept event per connection. On a silent session TcpReceive discards whatever
    // arrives.
    for (const Fault* f : NextFaults(d, ReplyKind::Accept)) s.silent = s.silent || f->action == FaultAction::Silent;
    note = "connection to " + FormatMac(d.config.mac) + (s.silent ? ", silent" : "");
    // The first free slot is reused and the other sessions keep their numbers. With 0, 1 and 2
    // handed out and 1 closed, the next connection gets 1; with none free it would get 3.
    auto slot = std::find_if(sessions_.begin(), sessions_.end(), [](const auto& o) { return !o.has_value(); });
    if (slot == sessions_.end()) slot = sessions_.insert(sessions_.end(), std::nullopt);
    *slot = std::move(s);
    return static_cast<int>(slot - sessions_.begin());
  }
  note = "no device at this address now";
  return -1;
}

bool Simulator::TcpSilent(int session) const {
  return session >= 0 && static_cast<std::size_t>(session) < sessions_.size() && sessions_[session] &&
         sessions_[session]->silent;
}

std::optional<Mac> Simulator::TcpDevice(int session) const {
  if (session < 0 || static_cast<std::size_t>(session) >= sessions_.size() || !sessions_[session]) return std::nullopt;
  return devices_[sessions_[session]->device].config.mac;
}

// The slot is emptied, not erased, because erasing would shift the numbers of later sessions.
// Closing twice or with an unknown number does nothing.
void Simulator::TcpClosed(int session) {
  if (session >= 0 && static_cast<std::size_t>(session) < sessions_.size()) sessions_[session].reset();
}

// TCP keeps no message boundaries, so bytes gather in pending until a whole message is there. A
// 12-byte message arriving as 5 and then 7 bytes is handled on the second call, and two messages
// in one read are handled in turn.
void Simulator::TcpReceive(int session, std::span<const std::uint8_t> bytes, std::uint64_t nowMs,
                           std::vector<TcpOutput>& out, std::vector<TcpSeen>& seen) {
  if (session < 0 || static_cast<std::size_t>(session) >= sessions_.size() || !sessions_[session]) return;
  Session& s = *sessions_[session];
  if (s.closed || s.silent) return;
  s.pending.insert(s.pending.end(), bytes.begin(), bytes.end());
  std::size_t pos = 0;
  while (!s.closed && s.pending.size() - pos >= lhlib::kTcpHeaderLength) {
    // This view points into pending, so pending must not change until the loop has ended.
    const std::span<const std::uint8_t> rest(s.pending.data() + pos, s.pending.size() - pos);
    // The loop condition guarantees a whole header here, which the unchecked dereference needs.
    const lhlib::TcpHeader h = *lhlib::ParseTcpHeader(rest);
    TcpSeen item{h, Bytes(rest.begin(), rest.begin() + lhlib::kTcpHeaderLength), {}};
    // The length includes the header. A value below the header size has to end the loop, since a
    // length of 0 would never move pos forward.
    if (h.length < lhlib::kTcpHeaderLength || h.length > lhlib::kTcpMaxMessage) {
      item.note = "message length " + std::to_string(h.length) + " out of range: connection closed";
      out.push_back({nowMs, {}, true, "bad message length"});
      s.closed = true;
      seen.push_back(std::move(item));
      break;
    }
    // The rest is still to come. Nothing goes into seen yet, so the message is reported once, when
    // complete.
    if (rest.size() < h.length) break;
    // This may close the session, which ends the loop; messages behind a reset or GOTO in the same
    // read are then dropped.
    TcpMessage(s, rest.first(h.length), h, nowMs, out, item.note);
    seen.push_back(std::move(item));
    pos += h.length;
  }
  if (s.closed)
    s.pending.clear();
  else
    s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<std::ptrdiff_t>(pos));
}

// Returns true when the connection has to close, and callers store that in s.closed. Delays add
// up, the last split wins, and a close overrides any split.
bool Simulator::TcpReply(Device& d, ReplyKind kind, Bytes reply, std::uint64_t nowMs, std::vector<TcpOutput>& out,
                         std::string& note) {
  std::uint64_t at = nowMs + d.config.replyDelayMs;
  bool close = false;
  std::optional<std::size_t> split;
  for (const Fault* f : NextFaults(d, kind)) {
    if (f->action == FaultAction::Delay) at += f->arg;
    if (f->action == FaultAction::Close) close = true;
    if (f->action == FaultAction::Split) split = f->arg;
  }
  if (close) {
    out.push_back({at, {}, true, "closed without reply"});
    note += "; closed without reply";
    return true;
  }
  // A split at or beyond the end sends the reply whole. A split of 4 on a 10-byte reply sends 4
  // bytes, then 6 more after splitGapMs.
  if (split && *split < reply.size()) {
    out.push_back({at, Bytes(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(*split)), false, "split"});
    out.push_back({at + config_.splitGapMs, Bytes(reply.begin() + static_cast<std::ptrdiff_t>(*split), reply.end()),
                   false, "rest of split reply"});
    note += "; reply split after " + std::to_string(*split) + " bytes";
    return false;
  }
  out.push_back({at, std::move(reply), false, {}});
  return false;
}

// Works through its arguments: output goes to out, the log text to note, and s.closed tells
// TcpReceive to stop.
void Simulator::TcpMessage(Session& s, std::span<const std::uint8_t> message, const lhlib::TcpHeader& h,
                           std::uint64_t nowMs, std::vector<TcpOutput>& out, std::string& note) {
  Device& d = devices_[s.device];
  // The device may have gone offline since the connection was accepted, so its state is asked
  // again for every message.
  if (StateAt(d, nowMs) == State::Offline) {
    note = "device restarting: connection closed";
    out.push_back({nowMs, {}, true, note});
    s.closed = true;
    return;
  }
  // A wrong length gets no reply, but the connection stays open and the next message is read as
  // usual.
  auto lengthIs = [&](std::size_t want) {
    if (h.length == want) return true;
    note = "command " + std::to_string(h.command) + " with length " + std::to_string(h.length) + " ignored";
    return false;
  };
  const auto sequenceNote = [&](std::uint8_t want) {
    return h.sequence == want ? std::string()
                              : "; sequence " + std::to_string(h.sequence) + ", expected " + std::to_string(want);
  };
  switch (h.command) {
    case lhlib::TCP_INFO: {
      if (!lengthIs(lhlib::kTcpHeaderLength)) return;
      lhlib::IpDeviceInfoFields f;
      std::memcpy(f.address, d.current.Address, 4);
      std::memcpy(f.gateway, d.current.Gateway, 4);
      std::memcpy(f.mask, d.current.Mask, 4);
      f.version = d.config.version;
      f.mac = d.config.mac;
      f.resetBeforeLoad = d.config.resetBeforeLoad;
      f.hardwareLine = d.config.hardwareLine;
      Bytes reply(lhlib::IpDeviceInfoReply::kLength);
      lhlib::BuildIpDeviceInfoReply(reply, f, ItemList(d));
      note = "information" + sequenceNote(lhlib::kTcpSingleSequence);
      // The note has to be set before this call, because TcpReply appends to it.
      s.closed = TcpReply(d, ReplyKind::Info, std::move(reply), nowMs, out, note);
      return;
    }
    case lhlib::TCP_RESET:
      if (!lengthIs(lhlib::kTcpHeaderLength)) return;
      Restart(d, nowMs);
      note = "reset";
      // Goes straight to out instead of through TcpReply, so neither the reply delay nor any
      // configured fault applies to a reset.
      out.push_back({nowMs, {}, true, "device resets"});
      s.closed = true;
      return;
    case lhlib::TCP_GET_BOOT_TIMEOUT:
      if (!lengthIs(lhlib::kTcpBootTimeoutMessage)) return;
      note = "boot loader time-out asked";
      // A time-out that was never set is reported as 0.
      s.closed = TcpReply(d, ReplyKind::BootGet, {d.bootTimeout.value_or(0)}, nowMs, out, note);
      return;
    case lhlib::TCP_SET_BOOT_TIMEOUT:
      if (!lengthIs(lhlib::kTcpBootTimeoutMessage)) return;
      // The length check above guarantees this byte exists. The value is stored before replying,
      // so it stays set even when a Close fault swallows the reply.
      d.bootTimeout = message[lhlib::kTcpHeaderLength];
      note = "boot loader time-out set to " + std::to_string(*d.bootTimeout);
      s.closed = TcpReply(d, ReplyKind::BootSet, {*d.bootTimeout}, nowMs, out, note);
      return;
    case lhlib::LOAD: {
      const auto data = message.subspan(lhlib::kTcpHeaderLength);
      // The message carries an offset; adding the model's load base gives the address, in the same
      // memory map that boot packets write to.
      const std::uint32_t address = lhlib::ModelBootLoadBase(d.config.mac) + h.argument;
      note = WriteMemory(d, address, data)
                 ? "LOAD " + std::to_string(data.size()) + " bytes at offset " + std::to_string(h.argument)
                 : "memory full: LOAD not taken";
      // The expected number is the count of LOADs on this connection, cut to 8 bits: 0 for the
      // first, and 0 again after 256. A mismatch is only noted.
      note += sequenceNote(static_cast<std::uint8_t>(s.loads));
      // Counted even when the memory was full, so the numbering stays in step with the sender. A
      // LOAD gets no reply.
      ++s.loads;
      return;
    }
    case lhlib::GOTO: {
      if (!lengthIs(lhlib::kTcpHeaderLength)) return;
      // A GOTO continues the LOAD numbering: after three LOADs numbered 0 to 2 it should carry 3.
      const std::string sequence = sequenceNote(static_cast<std::uint8_t>(s.loads));
      // No entry address is checked on this path, so only a Reject fault can refuse the image.
      StartImage(d, nowMs, true, note);
      note = "GOTO: " + note + sequence;
      out.push_back({nowMs, {}, true, "device starts the image"});
      s.closed = true;
      return;
    }
    default: note = "command not simulated"; return;
  }
}

}  // namespace devsim::l2
