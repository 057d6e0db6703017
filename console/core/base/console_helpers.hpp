// Small helpers every part of the console uses: where its files live, firmware-style tests
// of device-server version texts, serial-number and address texts, and help topics.
// LoadResString lives with the string table (string_table.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lh::console {

// Three letters at the start of a device-server version text that mark protocol firmware.
inline constexpr const char* kProtocolFirmwarePrefix = "PRT";

// The console's data folder + "/" + name: the folder of the running program when it is the
// user's and writable (build tree, portable install), otherwise PrivateDataFolder(). Empty
// when neither can be used: nothing is then read or written.
std::string GetProgramPath(const std::string& name);
// The program's own folder holds the data only when it is the user's, writable, and no one
// else (group or others) may plant or swap files in it (a build tree, a portable install).
bool IsOwnWritableFolder(const std::string& folder);
// The user's private data folder, "lanterhold" under $XDG_DATA_HOME (or ~/.local/share, the
// home taken from the password database when HOME is unset): created 0700 on first use, and
// an existing one used only when it is the user's own real folder closed to everyone else.
// Empty, with *error saying why, when there is no such folder; never a shared fallback.
std::string PrivateDataFolder(std::string* error = nullptr);
// The folder of the running program file itself (where shipped files such as help lie).
std::string ProgramFolder();
// Overrides the data folder (tests, and a later command-line option); empty restores the default.
void SetProgramDataFolder(const std::string& folder);
// The folder GetProgramPath uses; empty, with *error, when there is none.
std::string ProgramDataFolder(std::string* error = nullptr);

// Configuration style 3: "Calvorin" or "Sarovane" of version 9 or newer.
bool IsNewStyleFirmware(std::string_view version);
// Configuration style 2.
bool IsProtocolStyleFirmware(std::string_view version);

// "%04d-%06ld": bytes 0-1 big-endian, bytes 2-5 big-endian held at 2147483647.
std::string FormatSerialNumber(const std::array<std::uint8_t, 6>& bytes);
std::string FormatSerialNumber(const std::uint8_t* bytes);

// The console's loose address check: 1 to 15 characters, no letters or listed punctuation,
// the dots placed so that each of the first three groups has 1 to 3 characters and at most
// 3 characters follow the third. Values are not range-checked; whoever sends an address to a
// device parses it again.
bool IsValidIPv4(std::string_view text);
// The byte of the first two hexadecimal digits (either case); 0 for a text shorter than 2.
std::uint8_t HexTextToByte(std::string_view text);
// "%d.%d.%d.%d" of the bytes in order.
std::string FormatIPv4(const std::uint8_t* bytes);
std::string FormatIPv4(const std::array<std::uint8_t, 4>& bytes);
// Returns the text before the first "*" (the whole text when there is none) and removes that
// part and the "*" from text.
std::string SplitAtAsterisk(std::string& text);

// Replaces every occurrence of from, left to right, without rescanning what was put in.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to);

// Help: HTML pages shipped beside the program in "help", found by context id.
// The values are the help commands callers pass (15: the topic of a context id).
enum class HelpCommand { kContents = 1, kIndex = 2, kSearch = 3, kContext = 15 };
// The help folder: "help" beside the program, else ../share/lanterhold/help.
std::string HelpFolder();
// The page to open, or empty when the help files are missing. A context id without a page
// of its own opens the contents page.
std::string ResolveHelpPage(const std::string& helpFolder, HelpCommand command, unsigned long data);
// The page the help has of its own for a context id; empty when it has none.
std::string HelpContextPage(const std::string& helpFolder, unsigned long context);

// The note that stands for the firewall rules of the Windows console: which traffic the host
// firewall must let in.
std::string FirewallPortsNote();

// "%02X:%02X:%02X:%02X:%02X:%02X".
std::string FormatMac(const std::uint8_t* mac);
// Six two-digit hexadecimal numbers, colons between them ignored; nothing for any other text.
std::optional<std::array<std::uint8_t, 6>> MacTextToBytes(std::string_view text);
// A dotted IPv4 address in network order; nothing unless it is four decimal numbers of 0 to 255.
std::optional<std::array<std::uint8_t, 4>> IpTextToBytes(std::string_view text);

// The text between double quotes, as messages and the log name things.
std::string Quoted(const std::string& text);
// ASCII letters made upper case; every other byte as it is.
std::string Upper(std::string text);
// Stores value in field; true when it differed.
bool Take(std::string& field, const std::string& value);

}  // namespace lh::console
