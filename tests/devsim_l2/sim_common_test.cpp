// The parsing the simulator programs share.
#include <gtest/gtest.h>

#include "sim_common.hpp"

namespace {

TEST(SimCommon, OptionsComeInPairs) {
  // Writable arrays, since argv is an array of char* and a string literal does not convert to
  // that. Slot 0 is the program name, so three arguments make one pair.
  char p[] = "sim", a[] = "--log", b[] = "x.log", c[] = "--port";
  char* full[] = {p, a, b};
  char* cut[] = {p, a, b, c};
  const auto pairs = devsim::OptionPairs(3, full);
  ASSERT_TRUE(pairs);
  EXPECT_EQ(*pairs, (devsim::KeyValues{{"--log", "x.log"}}));
  EXPECT_FALSE(devsim::OptionPairs(4, cut));  // --port without its value
}

TEST(SimCommon, Numbers) {
  // want is nullopt where the text must be refused. 101 is over its max of 100, while the twenty
  // nines exceed 2^64-1 and so must fail even with the widest max.
  struct Case {
    const char* text;
    std::uint64_t max;
    std::optional<std::uint64_t> want;
  };
  const Case cases[] = {
      {"42", 100, 42},
      {" 0x1F ", 100, 31},
      {"101", 100, std::nullopt},
      {"-1", 100, std::nullopt},
      {"", 100, std::nullopt},
      {"12a", 100, std::nullopt},
      {"0x", 100, std::nullopt},
      {"99999999999999999999", ~0ull, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(devsim::ParseNumber(c.text, c.max), c.want) << c.text;
}

TEST(SimCommon, HexBytes) {
  EXPECT_EQ(devsim::ParseHex("00:c0-4e 1F"), (std::vector<std::uint8_t>{0x00, 0xC0, 0x4E, 0x1F}));
  // Three digits leave the last byte half given, and z is no hex digit.
  EXPECT_FALSE(devsim::ParseHex("abc"));
  EXPECT_FALSE(devsim::ParseHex("zz"));
}

TEST(SimCommon, KeyValueSpecs) {
  std::string error;
  // Spaces around keys and values go, the empty entry between the two semicolons is skipped, and
  // only the first '=' splits, which leaves A=B whole.
  const auto kv = devsim::SplitKeyValues(" mac = 00:01 ;; name=A=B ; ", ';', &error);
  ASSERT_TRUE(kv) << error;
  EXPECT_EQ(*kv, (devsim::KeyValues{{"mac", "00:01"}, {"name", "A=B"}}));
  EXPECT_FALSE(devsim::SplitKeyValues("mac=1,fault", ',', &error));
  EXPECT_NE(error.find("fault"), std::string::npos);
}

}  // namespace
