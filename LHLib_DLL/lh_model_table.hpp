// The library's built-in model table, keyed by the fourth byte of a device MAC.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace lhlib {

using Mac = std::array<std::uint8_t, 6>;

struct Layer2ModelRow {
  std::uint8_t code;  // the fourth byte of a device MAC
  const char* name;
  std::uint32_t ports;
  std::uint8_t extendedFormat;
  std::uint32_t bootLoadBase;
  std::uint32_t bootEntry;
  std::uint8_t familyMember;
};

inline constexpr std::size_t kLayer2ModelRowCount = 63;
// The last row is a real model and at the same time the end of the table.
inline constexpr std::uint8_t kLayer2ModelLastCode = 'X';
// MACs of the outside firm's devices begin with these three bytes.
inline constexpr std::array<std::uint8_t, 3> kOutsideOui = {0x02, 0x3E, 0x91};

std::span<const Layer2ModelRow> Layer2ModelTable();

// The row whose code equals mac[3], or null when none does.
const Layer2ModelRow* FindLayer2ModelRow(const Mac& mac);

bool IsOutsideOui(const Mac& mac);
std::uint8_t ModelIsFamilyMember(const Mac& mac);
std::uint32_t ModelBootLoadBase(const Mac& mac);
std::uint32_t ModelBootEntry(const Mac& mac);
std::uint8_t ModelHasExtendedFormat(const Mac& mac);

}  // namespace lhlib
