/*
 * Checks the table of device models and the lookups that use the fourth byte of a MAC address as
 * its key. The rows are first checked on their own: their number, distinct codes and the last row.
 * Sample addresses then go through each lookup, including codes without a row and a three-byte
 * prefix that overrides the boot addresses and the format but not the family. The remaining tests
 * hold the ordinary rows to one common set of values and probe the prefix check byte by byte.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "lh_model_table.hpp"

using namespace lhlib;

namespace {

// The prefix here is not the outside one, so the lookups depend on the code alone.
Mac WithCode(std::uint8_t code) { return {0x02, 0x5A, 0xC7, code, 0x00, 0x01}; }

TEST(ModelTable, SixtyThreeRowsEndingWithX) {
  const auto rows = Layer2ModelTable();
  ASSERT_EQ(rows.size(), 63u);
  EXPECT_EQ(rows.back().code, 'X');
  std::set<std::uint8_t> codes;
  for (const Layer2ModelRow& row : rows) {
    EXPECT_TRUE(codes.insert(row.code).second) << "duplicate code " << int(row.code);
    EXPECT_NE(row.name, nullptr);
    EXPECT_GT(row.ports, 0u);
  }
}

TEST(ModelTable, Lookups) {
  struct Case {
    const char* name;
    Mac mac;
    bool rowFound;
    std::uint8_t family;
    std::uint32_t base;
    std::uint32_t entry;
    std::uint8_t extended;
  };
  const Case cases[] = {
      {"0x00", WithCode(0x00), true, 0, 0, 0, 0},
      {"0x03", WithCode(0x03), true, 0, 0, 0, 0},
      {"0x06", WithCode(0x06), true, 0, 0x10000, 0x1000, 0},
      {"0x10", WithCode(0x10), true, 0, 0x100000, 0x10, 1},
      {"0x11", WithCode(0x11), true, 0, 0x100000, 0x10, 1},
      {"0x25", WithCode(0x25), true, 1, 0x8000100, 0x1000800, 1},
      {"0x27", WithCode(0x27), true, 1, 0x8000100, 0x1000800, 1},
      {"0x26", WithCode(0x26), true, 1, 0, 0, 1},
      {"0x07", WithCode(0x07), true, 1, 0, 0, 1},
      {"'X' row", WithCode(0x58), true, 1, 0, 0, 1},
      {"0x59, past the 'X' row", WithCode(0x59), false, 1, 0, 0, 1},
      {"0xFF", WithCode(0xFF), false, 1, 0, 0, 1},
      // Outside firm: no boot addresses, extended format; the family lookup still goes by the row.
      {"outside prefix, code 0x06", {0x02, 0x3E, 0x91, 0x06, 0x00, 0x01}, true, 0, 0, 0, 1},
      {"outside prefix, code 0x25", {0x02, 0x3E, 0x91, 0x25, 0x00, 0x01}, true, 1, 0, 0, 1},
      {"almost the outside prefix", {0x02, 0x3E, 0x92, 0x06, 0x00, 0x01}, true, 0, 0x10000, 0x1000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Layer2ModelRow* row = FindLayer2ModelRow(c.mac);
    EXPECT_EQ(row != nullptr, c.rowFound);
    // A code without a row, such as 0x59, still goes through the lookups below, which then give
    // family 1, no boot addresses and the extended format.
    if (row) {
      EXPECT_EQ(row->code, c.mac[3]);
    }
    EXPECT_EQ(ModelIsFamilyMember(c.mac), c.family);
    EXPECT_EQ(ModelBootLoadBase(c.mac), c.base);
    EXPECT_EQ(ModelBootEntry(c.mac), c.entry);
    EXPECT_EQ(ModelHasExtendedFormat(c.mac), c.extended);
  }
}

TEST(ModelTable, RowsWithoutSpecialValuesHaveTheCommonOnes) {
  const std::set<std::uint8_t> special = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x10, 0x11, 0x25, 0x27};
  int common = 0;
  for (const Layer2ModelRow& row : Layer2ModelTable()) {
    if (special.count(row.code)) continue;
    SCOPED_TRACE(int(row.code));
    EXPECT_EQ(row.bootLoadBase, 0u);
    EXPECT_EQ(row.bootEntry, 0u);
    EXPECT_EQ(row.extendedFormat, 1);
    EXPECT_EQ(row.familyMember, 1);
    ++common;
  }
  // 52 rows. With the codes distinct, this also shows that each of the 11 special codes has its
  // row: a missing one would raise the count.
  EXPECT_EQ(common, 63 - 11);
}

TEST(ModelTable, OutsideOui) {
  // The last three bytes do not matter, so both extremes match; below, each prefix byte is changed
  // in turn.
  EXPECT_TRUE(IsOutsideOui({0x02, 0x3E, 0x91, 0x00, 0x00, 0x00}));
  EXPECT_TRUE(IsOutsideOui({0x02, 0x3E, 0x91, 0xFF, 0xFF, 0xFF}));
  EXPECT_FALSE(IsOutsideOui({0x03, 0x3E, 0x91, 0x00, 0x00, 0x00}));
  EXPECT_FALSE(IsOutsideOui({0x02, 0x3F, 0x91, 0x00, 0x00, 0x00}));
  EXPECT_FALSE(IsOutsideOui({0x02, 0x3E, 0x90, 0x00, 0x00, 0x00}));
}

}  // namespace
