/*
 * Maps a device's MAC address to the fixed properties of its model: format, boot addresses and
 * family membership. The fourth byte of the address is the model code, and each query looks it up
 * in one constant table by linear search. The boot and format queries first set aside addresses
 * that begin with the outside prefix, whose fourth byte is not looked up there, while the family
 * query goes straight to the table. Unknown codes get a default that differs by query: no boot
 * addresses, but extended format and family membership.
 */
#include "lh_model_table.hpp"

#include <algorithm>
#include <iterator>

namespace lhlib {
namespace {

// {code, name, ports, extended format, boot load base, boot entry, family member}
constexpr Layer2ModelRow kRows[] = {
    {0x00, "Ketterly Classic 1", 1, 0, 0x0, 0x0, 0},
    {0x01, "Ketterly Classic 2", 2, 0, 0x0, 0x0, 0},
    {0x02, "Ketterly Classic 4", 4, 0, 0x0, 0x0, 0},
    {0x03, "Ketterly Classic 8", 8, 0, 0x0, 0x0, 0},
    {0x04, "Ketterly Classic 16", 16, 0, 0x0, 0x0, 0},
    {0x05, "Ketterly Classic Rack 32", 32, 0, 0x0, 0x0, 0},
    {0x06, "Ketterly Classic Boot", 1, 0, 0x10000, 0x1000, 0},
    {0x07, "Ketterly DS-1-07", 1, 1, 0x0, 0x0, 1},
    {0x08, "Ketterly DS-2-08", 2, 1, 0x0, 0x0, 1},
    {0x09, "Ketterly DS-4-09", 4, 1, 0x0, 0x0, 1},
    {0x0A, "Ketterly DS-8-0A", 8, 1, 0x0, 0x0, 1},
    {0x0B, "Ketterly DS-16-0B", 16, 1, 0x0, 0x0, 1},
    {0x0C, "Ketterly DS-1-0C", 1, 1, 0x0, 0x0, 1},
    {0x0D, "Ketterly DS-2-0D", 2, 1, 0x0, 0x0, 1},
    {0x0E, "Ketterly DS-4-0E", 4, 1, 0x0, 0x0, 1},
    {0x0F, "Ketterly DS-1-0F", 1, 1, 0x0, 0x0, 1},
    {0x10, "Ketterly Module M1", 1, 1, 0x100000, 0x10, 0},
    {0x11, "Ketterly Module M2", 2, 1, 0x100000, 0x10, 0},
    {0x12, "Ketterly DS-1-12", 1, 1, 0x0, 0x0, 1},
    {0x13, "Ketterly DS-2-13", 2, 1, 0x0, 0x0, 1},
    {0x14, "Ketterly DS-4-14", 4, 1, 0x0, 0x0, 1},
    {0x15, "Ketterly RTS-4-15", 4, 1, 0x0, 0x0, 1},
    {0x16, "Ketterly RTS-8-16", 8, 1, 0x0, 0x0, 1},
    {0x17, "Ketterly RTS-16-17", 16, 1, 0x0, 0x0, 1},
    {0x18, "Ketterly RTS-32-18", 32, 1, 0x0, 0x0, 1},
    {0x19, "Ketterly SDS-1-19", 1, 1, 0x0, 0x0, 1},
    {0x1A, "Ketterly SDS-2-1A", 2, 1, 0x0, 0x0, 1},
    {0x1B, "Ketterly SDS-4-1B", 4, 1, 0x0, 0x0, 1},
    {0x1C, "Ketterly ES-1-1C", 1, 1, 0x0, 0x0, 1},
    {0x1D, "Ketterly ES-2-1D", 2, 1, 0x0, 0x0, 1},
    {0x1E, "Ketterly ES-4-1E", 4, 1, 0x0, 0x0, 1},
    {0x1F, "Ketterly ES-8-1F", 8, 1, 0x0, 0x0, 1},
    {0x20, "Ketterly ES-16-20", 16, 1, 0x0, 0x0, 1},
    {0x21, "Ketterly EX-1-21", 1, 1, 0x0, 0x0, 1},
    {0x22, "Ketterly EX-2-22", 2, 1, 0x0, 0x0, 1},
    {0x23, "Ketterly EX-4-23", 4, 1, 0x0, 0x0, 1},
    {0x24, "Ketterly EX-8-24", 8, 1, 0x0, 0x0, 1},
    {0x25, "Ketterly IN-4", 4, 1, 0x8000100, 0x1000800, 1},
    {0x26, "Ketterly IN-2", 2, 1, 0x0, 0x0, 1},
    {0x27, "Ketterly IN-8", 8, 1, 0x8000100, 0x1000800, 1},
    {0x28, "Ketterly DS-1-28", 1, 1, 0x0, 0x0, 1},
    {0x29, "Ketterly RTS-2-29", 2, 1, 0x0, 0x0, 1},
    {0x2A, "Ketterly SDS-4-2A", 4, 1, 0x0, 0x0, 1},
    {0x2B, "Ketterly ES-8-2B", 8, 1, 0x0, 0x0, 1},
    {0x2C, "Ketterly DS-16-2C", 16, 1, 0x0, 0x0, 1},
    {0x2D, "Ketterly RTS-32-2D", 32, 1, 0x0, 0x0, 1},
    {0x2E, "Ketterly SDS-1-2E", 1, 1, 0x0, 0x0, 1},
    {0x2F, "Ketterly ES-2-2F", 2, 1, 0x0, 0x0, 1},
    {0x30, "Ketterly DS-4-30", 4, 1, 0x0, 0x0, 1},
    {0x31, "Ketterly RTS-8-31", 8, 1, 0x0, 0x0, 1},
    {0x32, "Ketterly SDS-16-32", 16, 1, 0x0, 0x0, 1},
    {0x33, "Ketterly ES-32-33", 32, 1, 0x0, 0x0, 1},
    {0x34, "Ketterly DS-1-34", 1, 1, 0x0, 0x0, 1},
    {0x35, "Ketterly RTS-2-35", 2, 1, 0x0, 0x0, 1},
    {0x36, "Ketterly SDS-4-36", 4, 1, 0x0, 0x0, 1},
    {0x37, "Ketterly ES-8-37", 8, 1, 0x0, 0x0, 1},
    {0x38, "Ketterly DS-16-38", 16, 1, 0x0, 0x0, 1},
    {0x39, "Ketterly RTS-32-39", 32, 1, 0x0, 0x0, 1},
    {0x3A, "Ketterly SDS-1-3A", 1, 1, 0x0, 0x0, 1},
    {0x3B, "Ketterly ES-2-3B", 2, 1, 0x0, 0x0, 1},
    {0x3C, "Ketterly DS-4-3C", 4, 1, 0x0, 0x0, 1},
    {0x3D, "Ketterly RTS-8-3D", 8, 1, 0x0, 0x0, 1},
    {'X', "Ketterly Xtend", 1, 1, 0x0, 0x0, 1},
};
// A row added or removed must be matched by the count in the header, or the build stops here.
static_assert(std::size(kRows) == kLayer2ModelRowCount);
// The search gives up after the row with this code, so that row has to stay last; rows placed
// behind it would never be found.
static_assert(kRows[kLayer2ModelRowCount - 1].code == kLayer2ModelLastCode);

}  // namespace

// The span refers to constant static storage, so it stays valid for the life of the library.
std::span<const Layer2ModelRow> Layer2ModelTable() { return kRows; }

// Compares only mac[3] and ignores the prefix, so callers that care must test IsOutsideOui first.
// Code 0x3D finds its row, while 0x3E matches none, runs through to the 'X' row and yields null.
const Layer2ModelRow* FindLayer2ModelRow(const Mac& mac) {
  // The 'X' row is compared like any other and ends the search after it.
  for (const Layer2ModelRow& row : kRows) {
    if (row.code == mac[3]) return &row;
    if (row.code == kLayer2ModelLastCode) break;
  }
  return nullptr;
}

bool IsOutsideOui(const Mac& mac) { return std::equal(kOutsideOui.begin(), kOutsideOui.end(), mac.begin()); }

// Unknown codes count as family members, so ForAllDevices keeps them under LH_FLAG_FAMILY_ONLY;
// 0x00 to 0x06, 0x10 and 0x11 are the codes that are filtered out.
std::uint8_t ModelIsFamilyMember(const Mac& mac) {
  const Layer2ModelRow* row = FindLayer2ModelRow(mac);
  return row ? row->familyMember : 1;
}

// Code 0x25 gives 0x8000100. A result of 0 covers three cases alike: an outside address, an
// unknown code and a row without a load base.
std::uint32_t ModelBootLoadBase(const Mac& mac) {
  if (IsOutsideOui(mac)) return 0;
  const Layer2ModelRow* row = FindLayer2ModelRow(mac);
  return row ? row->bootLoadBase : 0;
}

// Follows the same rules as ModelBootLoadBase, so both are 0 together or both set: code 0x10 pairs
// base 0x100000 with entry 0x10.
std::uint32_t ModelBootEntry(const Mac& mac) {
  if (IsOutsideOui(mac)) return 0;
  const Layer2ModelRow* row = FindLayer2ModelRow(mac);
  return row ? row->bootEntry : 0;
}

// Here the fallback is 1, for outside addresses and unknown codes alike; only codes 0x00 to 0x06
// give 0.
std::uint8_t ModelHasExtendedFormat(const Mac& mac) {
  if (IsOutsideOui(mac)) return 1;
  const Layer2ModelRow* row = FindLayer2ModelRow(mac);
  return row ? row->extendedFormat : 1;
}

}  // namespace lhlib
