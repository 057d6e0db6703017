// What the simulator programs share: their "--name value" options, the key=value specs and
// configuration values they read, and the bits of a long-running program (stop on a signal,
// ready file, monotonic clock, hex dumps for the logs).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace devsim {

using KeyValues = std::vector<std::pair<std::string, std::string>>;

// The arguments after the program name as (name, value) pairs; nullopt when the last name
// has no value.
std::optional<KeyValues> OptionPairs(int argc, char** argv);

std::string_view Trim(std::string_view s);

// The items between the separators, each trimmed; empty items are kept (a lone "" for "").
std::vector<std::string_view> Split(std::string_view s, char separator);

// Decimal, or hexadecimal after 0x; nullopt when not a number or above max.
std::optional<std::uint64_t> ParseNumber(std::string_view s, std::uint64_t max);

// Pairs of hex digits; spaces, ':' and '-' between them are ignored.
std::optional<std::vector<std::uint8_t>> ParseHex(std::string_view s);

// "key=value<sep>key=value": keys and values trimmed, blank items skipped; nullopt (and why in
// error) for an item without '='.
std::optional<KeyValues> SplitKeyValues(std::string_view spec, char separator, std::string* error);

bool ReadTextFile(const std::string& path, std::string& text);

// SIGTERM and SIGINT set a flag instead of ending the program, so its loop closes its log.
void StopOnSignals();
bool StopRequested();

// Writes the process id to path, through a temporary file, so a waiting test never reads half.
void WriteReadyFile(const std::string& path);

// The monotonic clock, the same in every process: logs of several simulators and the tests'
// own times can be compared.
std::uint64_t MonotonicMs();

std::string Hex(std::span<const std::uint8_t> bytes);

// Text for a JSON string of the simulators' logs: quotes, backslashes and bytes outside
// printable ASCII escaped (without the surrounding quotes).
std::string JsonEscape(std::string_view text);

}  // namespace devsim
