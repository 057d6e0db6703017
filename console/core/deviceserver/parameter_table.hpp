// The device-server configuration parameters by two-hex-digit id and display name, and the
// configuration line that carries settings inside the console: items written as
// id,"value", where a per-port id carries "_" and the two-digit port (41_01 is Mode of port 1).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace lh::console {

struct ParameterRow {
  char Id[6];
  char Name[45];
};

inline constexpr std::size_t kParameterCount = 101;
// Rows 25 to 29 (ids 80 to 84) are the RFC1006 parameters.
inline constexpr std::size_t kFirstRfc1006Row = 25;
inline constexpr std::size_t kLastRfc1006Row = 29;
inline constexpr const char* kParameterEndMarker = "**";

// The 101 rows and the end row ("**" in both fields). Order matters: walks take the first
// row that fits.
std::span<const ParameterRow> ParameterTable();

// Name of the first row whose Id equals the first two characters of the item; empty when none.
std::string ParameterNameForId(std::string_view item);

// Turns the display-name key of an entry key=value into its parameter id; the value is not
// touched. Local TSAP 05=x becomes 81_05=x. An entry that no row fits stays as it is.
void FixConfigKeys(std::string& entry);

// The first item of a configuration line without its comma; the whole line when it is one
// item without a trailing comma; otherwise the empty text.
std::string FirstQuotedItem(std::string_view line);

// One item: id part, comma, the value in double quotes, comma.
std::string ConfigItem(std::string_view idPart, std::string_view value);

// The network line of a device's address, mask and gateway.
std::string NetworkConfigLine(std::string_view address, std::string_view mask, std::string_view gateway);

}  // namespace lh::console
