/*
 * Turns a bus message into a datagram of one fixed form and back, with the same text rule on both
 * sides. Encoding signals refusal with an empty string, which cannot be mistaken for a datagram
 * since each starts with the magic. Parsing strips the magic, takes two number lines with TakeLine
 * and treats the remainder as the text.
 */
#include "bus_wire.hpp"

#include <charconv>

namespace lh::msgbus {
namespace {

bool TextFits(std::string_view text) {
  if (text.empty() || text.size() > kMaxMessageText) return false;
  // Unsigned, so bytes from 0x80 up pass instead of comparing as negative.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// Digits with an optional leading minus, the whole field and nothing else, written as the
// encoder writes them (no leading zeros, no "-0"), so each message has one form.
template <typename T>
bool ParseField(std::string_view field, T* out) {
  // 20 characters hold both 18446744073709551615 and -9223372036854775808, the longest 64-bit
  // values.
  if (field.empty() || field.size() > 20) return false;
  const char* begin = field.data();
  const char* end = begin + field.size();
  const std::string_view digits = field[0] == '-' ? field.substr(1) : field;
  if (digits.empty() || (digits[0] == '0' && (digits.size() > 1 || field[0] == '-'))) return false;
  // from_chars takes a minus only for signed types, so -5 is refused as wParam; a number out of
  // range is refused through ec.
  auto [ptr, ec] = std::from_chars(begin, end, *out);
  return ec == std::errc() && ptr == end;
}

bool TakeLine(std::string_view& rest, std::string_view* line) {
  const std::size_t nl = rest.find('\n');
  if (nl == std::string_view::npos) return false;
  *line = rest.substr(0, nl);
  rest.remove_prefix(nl + 1);
  return true;
}

}  // namespace

std::string EncodeMessage(const BusMessage& message) {
  if (!TextFits(message.text)) return {};
  std::string out(kWireMagic);
  out += std::to_string(message.wParam);
  out += '\n';
  out += std::to_string(message.lParam);
  out += '\n';
  out += message.text;
  return out;
}

std::optional<BusMessage> ParseMessage(std::string_view datagram) {
  // A datagram shorter than the magic compares unequal here, so the substr below cannot start past
  // its end.
  if (datagram.size() > kMaxDatagram || datagram.substr(0, kWireMagic.size()) != kWireMagic) return std::nullopt;
  std::string_view rest = datagram.substr(kWireMagic.size());
  std::string_view wField, lField;
  if (!TakeLine(rest, &wField) || !TakeLine(rest, &lField)) return std::nullopt;
  BusMessage message;
  if (!ParseField(wField, &message.wParam) || !ParseField(lField, &message.lParam)) return std::nullopt;
  if (!TextFits(rest)) return std::nullopt;
  message.text.assign(rest);
  return message;
}

}  // namespace lh::msgbus
