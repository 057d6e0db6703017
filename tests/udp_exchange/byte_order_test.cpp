// The shared byte-order helpers, against byte strings written out by hand.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "lh_byte_order.hpp"

namespace {

// Pins the 16-bit and 32-bit helpers in both byte orders. One test reads fixed bytes; the other
// writes 0x1234A5F0 through a table of put and get pairs, compares the bytes and reads them back.
constexpr std::array<std::uint8_t, 4> kBytes = {0x12, 0x34, 0xA5, 0xF0};

TEST(ByteOrder, ReadsBothOrders) {
  EXPECT_EQ(lh::GetLe16(kBytes.data()), 0x3412u);
  EXPECT_EQ(lh::GetBe16(kBytes.data()), 0x1234u);
  EXPECT_EQ(lh::GetLe32(kBytes.data()), 0xF0A53412u);
  EXPECT_EQ(lh::GetBe32(kBytes.data()), 0x1234A5F0u);
  // High bytes must not sign-extend through int promotion.
  const std::uint8_t high[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(lh::GetLe32(high), 0xFFFFFFFFu);
  EXPECT_EQ(lh::GetBe16(high), 0xFFFFu);
}

TEST(ByteOrder, WritesWhatItReads) {
  struct Case {
    // The pairs share 32-bit signatures so that one table holds them all; the lambdas capture
    // nothing and therefore convert to plain function pointers.
    void (*put)(std::uint8_t*, std::uint32_t);
    std::uint32_t (*get)(const std::uint8_t*);
    std::array<std::uint8_t, 4> expected;
  };
  const Case cases[] = {
      {[](std::uint8_t* p, std::uint32_t v) { lh::PutLe32(p, v); },
       [](const std::uint8_t* p) { return lh::GetLe32(p); },
       {0xF0, 0xA5, 0x34, 0x12}},
      {[](std::uint8_t* p, std::uint32_t v) { lh::PutBe32(p, v); },
       [](const std::uint8_t* p) { return lh::GetBe32(p); },
       {0x12, 0x34, 0xA5, 0xF0}},
      {[](std::uint8_t* p, std::uint32_t v) { lh::PutLe16(p, static_cast<std::uint16_t>(v)); },
       [](const std::uint8_t* p) { return std::uint32_t{lh::GetLe16(p)}; },
       {0xF0, 0xA5, 0, 0}},
      {[](std::uint8_t* p, std::uint32_t v) { lh::PutBe16(p, static_cast<std::uint16_t>(v)); },
       [](const std::uint8_t* p) { return std::uint32_t{lh::GetBe16(p)}; },
       {0xA5, 0xF0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Zeroed first, so the two bytes a 16-bit write leaves alone compare as 0. Those writes keep
    // the low half of the value, 0xA5F0.
    std::array<std::uint8_t, 4> out{};
    c.put(out.data(), 0x1234A5F0u);
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(c.get(out.data()), c.get(c.expected.data()));
  }
}

}  // namespace
