/*
 * Translates between C++ values and the two wire forms used to talk to a serial driver: binary
 * request buffers inside an 8-byte transport frame, and WMI records as lines of text. A request is
 * built with room for its answer, framed and sent; the reply is unframed and its buffer parsed
 * into names or statistics. The functions are pure conversions that share no state, so both ends
 * of the connection can use them. Sizes are checked before bytes are read in the frame and reply
 * parsers.
 */
#include "driver_request.hpp"

#include <cstdlib>
#include <cstring>

namespace lh::vexo2 {
namespace {

// The command goes at offset 0 and the entry size at offset 4; the rest stays zero, so unused name
// slots read as empty. The size must be at least 8.
std::vector<std::uint8_t> BuildRequest(std::uint32_t command, std::size_t entrySize, std::size_t size) {
  std::vector<std::uint8_t> b(size, 0);
  PutU32(b.data(), command);
  PutU32(b.data() + 4, static_cast<std::uint32_t>(entrySize));
  return b;
}

// A missing property counts as 0, as does text that doesn't start with a number.
std::uint64_t Number(const WmiInstance& in, std::string_view name) {
  const std::string* v = in.Find(name);
  return v ? std::strtoull(v->c_str(), nullptr, 10) : 0;
}

}  // namespace

// The 64 extra bytes are the 16-byte header and room for four more names, so a reply can yield up
// to n + 4 of them and the caller has to trim the list.
std::vector<std::uint8_t> BuildNamesRequest(std::size_t n) {
  return BuildRequest(kCmdPortNames, kNameEntrySize, n * kNameEntrySize + 64);
}

// The 16-byte header plus 40 bytes, the space of two further entries.
constexpr std::size_t kStatsRequestExtra = 56;

std::vector<std::uint8_t> BuildStatsRequest(std::size_t n) {
  return BuildRequest(kCmdPortStats, kStatsEntrySize, n * kStatsEntrySize + kStatsRequestExtra);
}

// Inverse of BuildStatsRequest, rounded up so the rebuilt request is never smaller than asked: 96
// bytes give 2 entries, 97 give 3. The comparison keeps the unsigned subtraction from wrapping on
// small sizes.
std::size_t StatsEntriesFor(std::size_t bytes) {
  return bytes > kStatsRequestExtra ? (bytes - kStatsRequestExtra + kStatsEntrySize - 1) / kStatsEntrySize : 0;
}

std::vector<std::string> ParseNamesReply(const std::vector<std::uint8_t>& buffer) {
  std::vector<std::string> names;
  for (std::size_t off = kRequestHeaderSize; off + kNameEntrySize <= buffer.size(); off += kNameEntrySize) {
    const char* entry = reinterpret_cast<const char*>(buffer.data() + off);
    // The search is limited to the slot, so an unterminated name can't run on into the next entry.
    const void* end = std::memchr(entry, 0, kNameEntrySize);
    if (!end || end == entry) break;
    names.emplace_back(entry, static_cast<const char*>(end) - entry);
  }
  return names;
}

bool ParseStatsReply(const std::vector<std::uint8_t>& buffer, std::size_t n, std::vector<RawPortStats>* stats) {
  // Checked before the resize, so a short reply leaves *stats untouched.
  if (buffer.size() < kRequestHeaderSize + n * kStatsEntrySize) return false;
  stats->resize(n);
  for (std::size_t i = 0; i < n; ++i)
    (*stats)[i] = DecodeRawPortStats(buffer.data() + kRequestHeaderSize + i * kStatsEntrySize);
  return true;
}

// The second word is a separate argument because it isn't always the length of the buffer:
// EncodeBufferTooSmall puts the needed size there and sends no body.
static std::vector<std::uint8_t> Frame(std::uint32_t a, std::uint32_t b, const std::vector<std::uint8_t>& buffer) {
  std::vector<std::uint8_t> m(8 + buffer.size());
  PutU32(m.data(), a);
  PutU32(m.data() + 4, b);
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!buffer.empty()) std::memcpy(m.data() + 8, buffer.data(), buffer.size());
  return m;
}

std::vector<std::uint8_t> EncodeControlMessage(std::uint32_t code, const std::vector<std::uint8_t>& buffer) {
  return Frame(code, static_cast<std::uint32_t>(buffer.size()), buffer);
}

std::vector<std::uint8_t> EncodeControlReply(std::uint32_t status, const std::vector<std::uint8_t>& buffer) {
  return Frame(status, static_cast<std::uint32_t>(buffer.size()), buffer);
}

std::vector<std::uint8_t> EncodeBufferTooSmall(std::size_t needed) {
  return Frame(kErrorInsufficientBuffer, static_cast<std::uint32_t>(needed), {});
}

bool DecodeControlFrame(const std::uint8_t* data, std::size_t size, ControlFrame* frame) {
  if (size < 8) return false;
  frame->first = GetU32(data);
  frame->second = GetU32(data + 4);
  // The length comes from the received message and not from the second word, which in a too-small
  // reply names bytes that were not sent.
  frame->buffer.assign(data + 8, data + size);
  return true;
}

// With duplicate names the first property wins; the pointer is valid only while the properties
// stay unchanged.
const std::string* WmiInstance::Find(std::string_view name) const {
  for (const auto& [k, v] : properties)
    if (k == name) return &v;
  return nullptr;
}

// Nothing is escaped, so names must be free of '=' and line breaks, and values of line breaks, to
// survive the round trip.
std::string EncodeWmiInstances(const std::vector<WmiInstance>& instances) {
  std::string text;
  for (const WmiInstance& in : instances) {
    for (const auto& [k, v] : in.properties) text += k + "=" + v + "\n";
    text += "\n";
  }
  return text;
}

// Repeated empty lines produce no empty instances, and a last instance without a closing empty
// line is still kept.
std::vector<WmiInstance> ParseWmiInstances(std::string_view text) {
  std::vector<WmiInstance> out;
  WmiInstance current;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.empty()) {
      if (!current.properties.empty()) out.push_back(std::move(current));
      // The moved-from instance has no guaranteed content, so it is reset before the next record
      // is collected.
      current = {};
      continue;
    }
    // Splitting at the first '=' lets a value contain more of them: "A=b=c" gives the name A and
    // the value "b=c".
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    current.properties.emplace_back(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
  }
  if (!current.properties.empty()) out.push_back(std::move(current));
  return out;
}

std::string WmiPortName(const WmiInstance& instance) {
  const std::string* v = instance.Find("PortName");
  if (!v) return {};
  std::string name = *v;
  static constexpr std::string_view prefix = "\\DosDevices\\";
  if (const std::size_t at = name.find(prefix); at != std::string::npos) name.erase(at, prefix.size());
  return name;
}

RawPortStats WmiRawStats(const WmiInstance& in) {
  RawPortStats raw;
  raw.TxTotalRaw = static_cast<std::uint32_t>(Number(in, "TransmittedCount"));
  raw.RxTotalRaw = static_cast<std::uint32_t>(Number(in, "ReceivedCount"));
  raw.FramingErrorsRaw = static_cast<std::uint16_t>(Number(in, "FrameErrorCount"));
  // Two driver counters share one field; they are added in 64 bits and then cut to 16, so 65535 +
  // 1 is stored as 0.
  raw.OverrunErrorsRaw =
      static_cast<std::uint16_t>(Number(in, "SerialOverrunErrorCount") + Number(in, "BufferOverrunErrorCount"));
  raw.ParityErrorsRaw = static_cast<std::uint16_t>(Number(in, "ParityErrorCount"));
  raw.StatusFlags = static_cast<std::uint16_t>(Number(in, "Status_Flags"));
  return raw;
}

}  // namespace lh::vexo2
