/*
 * Turns driver requests into replies from in-memory port counters, which text commands change.
 * Handle decodes a message and finds its family, and a failure code set on that family wins over
 * everything else. After that, a family marked wmi accepts one exact query and returns text
 * records, while the others serve names or packed statistics by rewriting the request's own
 * buffer. Control edits the same SimPort objects, so a change shows in the next reply. Families
 * have to be added first, and calls must not overlap, since the shared map has no lock.
 */
#include "vexodrv_standin.hpp"

#include "driver_request.hpp"
#include "port_records.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace lh::devsim {

using namespace lh::vexo2;

namespace {

// Base 0 lets the prefix choose the radix: "16" and "0x10" both give 16, while "010" gives 8. The
// whole text must be used up, so "12k" fails. *v can be overwritten even when the result is false.
bool ParseNumber(const std::string& text, std::uint64_t* v) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtoull reports overflow through errno but does not clear it on success, so a stale value
  // would reject a good number.
  errno = 0;
  *v = std::strtoull(text.c_str(), &end, 0);
  // strtoull takes a minus sign and wraps: without the last test "-1" would pass as 2^64-1.
  return errno == 0 && end && *end == 0 && text[0] != '-';
}

// Null means an unknown key. "flags" gives null too, because that member is 16 bits wide and
// cannot be reached through this pointer type; Control handles it apart.
std::uint64_t* Field(SimPort& p, const std::string& key) {
  if (key == "tx") return &p.tx;
  if (key == "rx") return &p.rx;
  if (key == "txp") return &p.txPackets;
  if (key == "rxp") return &p.rxPackets;
  if (key == "oerr") return &p.overrun;
  if (key == "ferr") return &p.framing;
  if (key == "perr") return &p.parity;
  return nullptr;
}

// The casts cut each count to its field, which is how a script can make a counter wrap: tx =
// 4294967301 (2^32 + 5) goes out as 5, and txp = 65537 as 1.
RawPortStats Raw(const SimPort& p) {
  RawPortStats r;
  r.TxTotalRaw = static_cast<std::uint32_t>(p.tx);
  r.RxTotalRaw = static_cast<std::uint32_t>(p.rx);
  r.TxPackets = static_cast<std::uint16_t>(p.txPackets);
  r.RxPackets = static_cast<std::uint16_t>(p.rxPackets);
  r.OverrunErrorsRaw = static_cast<std::uint16_t>(p.overrun);
  r.FramingErrorsRaw = static_cast<std::uint16_t>(p.framing);
  r.ParityErrorsRaw = static_cast<std::uint16_t>(p.parity);
  r.StatusFlags = p.flags;
  return r;
}

}  // namespace

void DriverStandIn::AddFamily(const std::string& family, const std::vector<std::string>& ports, bool wmi) {
  // A second call for the same family appends its ports and replaces the wmi flag.
  Family& f = families_[family];
  f.wmi = wmi;
  for (const std::string& name : ports) f.ports.push_back(SimPort{name});
}

bool DriverStandIn::IsWmi(const std::string& family) const {
  const auto it = families_.find(family);
  return it != families_.end() && it->second.wmi;
}

// Families are searched in name order and the first match wins, so a port name used in two
// families reaches just one of them. The pointer leads into a vector that AddFamily may
// reallocate.
SimPort* DriverStandIn::Find(const std::string& port) {
  for (auto& [name, f] : families_)
    for (SimPort& p : f.ports)
      if (p.name == port) return &p;
  return nullptr;
}

std::vector<std::uint8_t> DriverStandIn::Handle(const std::string& family, const std::uint8_t* message,
                                                std::size_t size) {
  const auto it = families_.find(family);
  ControlFrame req;
  if (it == families_.end() || !DecodeControlFrame(message, size, &req))
    return EncodeControlReply(kErrorInvalidParameter, {});
  Family& f = it->second;
  // Tested before the query is looked at, so requests that fail this way do not use up the
  // wmiEmpty count.
  if (f.failCode != 0) return EncodeControlReply(f.failCode, {});

  if (f.wmi) {
    const std::string query(req.buffer.begin(), req.buffer.end());
    // The comparison is byte for byte: the three parts joined by single newlines, with no newline
    // or zero byte at the end.
    const std::string expected = std::string(kWmiLanguage) + "\n" + kWmiNamespace + "\n" + kWmiQuery;
    if (req.first != kWmiQueryCode || query != expected) return EncodeControlReply(kErrorInvalidFunction, {});
    std::vector<WmiInstance> instances;
    // An accepted query counts one down and still succeeds, with no instances: after "wmi-empty F
    // 2" two queries come back empty and the third lists the ports.
    if (f.wmiEmpty > 0) {
      --f.wmiEmpty;
    } else {
      for (const SimPort& p : f.ports) {
        WmiInstance in;
        // Counts go out here as decimal text at their full 64 bits, unlike the cut values Raw
        // makes.
        in.properties = {{"InstanceName", "SELBRAND\\" + p.name},
                         {"PortName", "\\DosDevices\\" + p.name},
                         {"TransmittedCount", std::to_string(p.tx)},
                         {"ReceivedCount", std::to_string(p.rx)},
                         {"FrameErrorCount", std::to_string(p.framing)},
                         {"SerialOverrunErrorCount", std::to_string(p.overrun)},
                         {"BufferOverrunErrorCount", "0"},
                         {"ParityErrorCount", std::to_string(p.parity)},
                         {"Status_Flags", std::to_string(p.flags)}};
        instances.push_back(std::move(in));
      }
    }
    const std::string text = EncodeWmiInstances(instances);
    return EncodeControlReply(0, std::vector<std::uint8_t>(text.begin(), text.end()));
  }

  if (req.first != kPortRequestCode) return EncodeControlReply(kErrorInvalidFunction, {});
  std::vector<std::uint8_t>& b = req.buffer;
  // The header must be there before its fields are read, and req.second has to equal the buffer's
  // length exactly.
  if (b.size() < kRequestHeaderSize || req.second != b.size()) return EncodeControlReply(kErrorInvalidParameter, {});
  const std::uint32_t command = GetU32(b.data());
  const std::uint32_t entrySize = GetU32(b.data() + 4);
  // entrySize comes from the message, so zero must not reach the division; it then matches neither
  // command below and is refused. A partial entry at the end does not count as room.
  const std::size_t room = (b.size() - kRequestHeaderSize) / (entrySize ? entrySize : 1);
  if (command == kCmdPortNames && entrySize == kNameEntrySize) {
    // Clears what the sender left there, so unused entries read as empty names and each copied
    // name ends in a zero byte.
    std::memset(b.data() + kRequestHeaderSize, 0, b.size() - kRequestHeaderSize);
    // Names that do not fit are left out and the reply still succeeds, whereas the statistics
    // command refuses a short buffer.
    for (std::size_t i = 0; i < f.ports.size() && i < room; ++i) {
      const std::string& n = f.ports[i].name;
      std::memcpy(b.data() + kRequestHeaderSize + i * kNameEntrySize, n.data(), std::min(n.size(), kNameEntrySize - 1));
    }
  } else if (command == kCmdPortStats && entrySize == kStatsEntrySize) {
    // All ports or none: the error reply is given the size of a request that would hold every
    // port.
    if (room < f.ports.size()) return EncodeBufferTooSmall(BuildStatsRequest(f.ports.size()).size());
    for (std::size_t i = 0; i < f.ports.size(); ++i) {
      const RawPortStatsBytes raw = EncodeRawPortStats(Raw(f.ports[i]));
      // Entry i belongs to port i in the order of the names reply, which is how the two can be
      // matched.
      std::memcpy(b.data() + kRequestHeaderSize + i * kStatsEntrySize, raw.data(), raw.size());
    }
  } else {
    return EncodeControlReply(kErrorInvalidParameter, {});
  }
  return EncodeControlReply(0, b);
}

std::string DriverStandIn::Control(const std::string& line) {
  std::istringstream in(line);
  std::string verb, target;
  in >> verb >> target;
  if (verb == "set" || verb == "add") {
    std::vector<SimPort*> ports;
    if (target == "*") {
      for (auto& [name, f] : families_)
        for (SimPort& p : f.ports) ports.push_back(&p);
    } else if (SimPort* p = Find(target)) {
      ports.push_back(p);
    } else {
      return "error: no port " + target;
    }
    std::string word;
    // Each word takes effect before the next is read, so in "set COM3 tx=5 foo=1" tx stays 5
    // although the reply is an error.
    while (in >> word) {
      const std::size_t eq = word.find('=');
      std::uint64_t v = 0;
      if (eq == std::string::npos || !ParseNumber(word.substr(eq + 1), &v)) return "error: bad value " + word;
      const std::string key = word.substr(0, eq);
      // A scratch port checks the key before any real port is touched, and also when "*" matched
      // no ports.
      SimPort probe;
      if (key != "flags" && !Field(probe, key)) return "error: no field " + key;
      for (SimPort* p : ports) {
        // Flags keep their low 16 bits, so 0x10001 is stored as 1. With add, a count of 10 and
        // tx=5 gives 15.
        if (key == "flags")
          p->flags = static_cast<std::uint16_t>(v);
        else
          *Field(*p, key) = verb == "set" ? v : *Field(*p, key) + v;
      }
    }
    return "ok";
  }
  if (verb == "get") {
    SimPort* p = Find(target);
    if (!p) return "error: no port " + target;
    std::ostringstream out;
    out << "ok tx=" << p->tx << " rx=" << p->rx << " txp=" << p->txPackets << " rxp=" << p->rxPackets
        << " oerr=" << p->overrun << " ferr=" << p->framing << " perr=" << p->parity << " flags=" << p->flags;
    return out.str();
  }
  if (verb == "fail" || verb == "wmi-empty") {
    const auto it = families_.find(target);
    std::string number;
    in >> number;
    std::uint64_t v = 0;
    if (it == families_.end()) return "error: no family " + target;
    // A missing number leaves the text empty, which ParseNumber refuses.
    if (!ParseNumber(number, &v)) return "error: bad value " + number;
    if (verb == "fail")
      it->second.failCode = static_cast<std::uint32_t>(v);
    else
      it->second.wmiEmpty = static_cast<int>(v);
    return "ok";
  }
  return "error: unknown command " + verb;
}

}  // namespace lh::devsim
