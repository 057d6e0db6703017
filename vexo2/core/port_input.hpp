// What the user types to name ports: the Add Ports dialog's range text and the command line.
// Both are bounded: no text, however long, makes a loop run past the 1000 port numbers.
#pragma once

#include "collector_set.hpp"

#include <string>
#include <vector>

namespace lh::vexo2 {

// Add Ports results below this are port numbers; 1001 to 1004 name driver families.
inline constexpr unsigned kFirstFamilyCode = 1001;
inline constexpr unsigned kHighestPortNumber = 1000;
unsigned FamilyCode(Family f);

enum class RangeParse { Ok, Invalid, OutOfBounds };
// "3-15,21,45": spaces and "*" are ignored; each part is a number or "a-b" (nothing when a is
// above b). Numbers outside 1 to 1000 give OutOfBounds. The numbers come out ascending, each
// once.
RangeParse ParsePortRange(const std::string& text, std::vector<unsigned>* numbers);
inline constexpr const char* kInvalidRangeText = "Invalid Range of Ports!";
inline constexpr const char* kRangeBoundsText = "Port numbers must lie between 1 and 1000!";
inline constexpr const char* kDataErrorTitle = "Data Error...";

// The Add Ports box for port numbers that no driver knows: which were not added and why, runs
// of three or more written "COMa-COMb".
std::string UnknownPortsText(std::vector<unsigned> numbers);

struct CommandLine {
  enum Kind { Empty, Switches, Ports, Invalid } kind = Empty;
  std::vector<Family> families;  // Switches: in the order they are applied
  bool help = false;             // Switches: "/?" was given
  std::vector<std::string> ports;
};
// The whole command line as one text (the arguments joined by spaces), of any length.
CommandLine ParseCommandLine(const std::string& text);
inline constexpr const char* kInvalidParameterText = " Invalid Parameter! ";

}  // namespace lh::vexo2
