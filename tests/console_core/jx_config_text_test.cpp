// The IO-Link master's configuration text as tree items, and back.
#include "core/iolink/jx_config_text.hpp"
#include "iolink_sim.hpp"
#include "iolink_web.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using lh::console::JxConfigItem;
using lh::console::JxConfigText;

namespace {

struct Expected {
  // Digits name the path. Inside a container, names and opening brackets draw from one running
  // count, and the outer brace is 1. In {"a":{"b":1},"c":2}, a is 11, its brace takes 12, so b is
  // 121 and c is 13. An empty object uses up a number too, which is why three names with two empty
  // objects between them get 11, 13 and 15.
  std::uint64_t level;
  std::string name;
  // Quoted text is expected with its escapes decoded, and a bare value in its original spelling,
  // such as TRUE or -1.5e3. A name that holds an object or array has no value.
  std::string value;
  // 1 for a bare number, true, false or null; 0 for quoted text and for a name that holds an
  // object or array.
  unsigned kind;
};

// The description also becomes the test's name, so two cases must still differ once their
// punctuation is replaced.
struct ReadCase {
  const char* what;
  std::string text;
  std::vector<Expected> items;
};

class JxReadCases : public testing::TestWithParam<ReadCase> {};

// The write-back check also covers texts that are broken or give no items: what cannot be read as
// items must still come back unchanged.
TEST_P(JxReadCases, ItemsAndByteIdenticalWriteBack) {
  const ReadCase& c = GetParam();
  const JxConfigText config(c.text);
  const auto& items = config.Items();
  // Fatal, because the loop below indexes both lists by the same position.
  ASSERT_EQ(items.size(), c.items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i].level, c.items[i].level);
    EXPECT_EQ(items[i].name, c.items[i].name);
    EXPECT_EQ(items[i].value, c.items[i].value);
    EXPECT_EQ(items[i].kind, c.items[i].kind);
  }
  EXPECT_FALSE(config.Modified());
  EXPECT_EQ(config.BuildConfigText(), c.text);
}

// Array elements are named [1], [2] and so on, counted from one. In the unterminated case the
// quote opened before b closes at the one before c, so the quote after c never closes; reading
// stops there and keeps a alone. A text without an outer brace yields no items, even though its
// pairs look valid.
INSTANTIATE_TEST_SUITE_P(
    Texts, JxReadCases,
    testing::Values(
        ReadCase{"text and nested number",
                 R"({"a": "x", "b": {"c": 1}})",
                 {{11, "a", "x", 0}, {12, "b", "", 0}, {131, "c", "1", 1}}},
        ReadCase{"brace right after a number",
                 "{\"a\":{\"b\":1},\"c\":2}",
                 {{11, "a", "", 0}, {121, "b", "1", 1}, {13, "c", "2", 1}}},
        ReadCase{"comment on the last line, no line feed", "// head\n{\n  \"a\": 1\n}\n// end", {{11, "a", "1", 1}}},
        ReadCase{
            "array of two objects",
            "{\"list\": [ {\"x\": \"1\"}, {\"x\": \"2\"} ]}",
            {{11, "list", "", 0}, {121, "[1]", "", 0}, {1221, "x", "1", 0}, {123, "[2]", "", 0}, {1241, "x", "2", 0}}},
        ReadCase{
            "true and false in any case", "{\"a\": TRUE, \"b\": False}", {{11, "a", "TRUE", 1}, {12, "b", "False", 1}}},
        ReadCase{"no brace at all", "\"a\": 1, \"b\": \"x\"", {}},
        ReadCase{"empty objects",
                 "{\"a\": {}, \"b\": {\n}, \"c\": 3}",
                 {{11, "a", "", 0}, {13, "b", "", 0}, {15, "c", "3", 1}}},
        ReadCase{"escapes in keys and values",
                 R"({"k\"ey": "say \"hi\" \\ \u00e9\n"})",
                 {{11, "k\"ey", "say \"hi\" \\ \xc3\xa9\n", 0}}},
        ReadCase{"signed, decimal and exponent numbers, null",
                 "{\"a\": -1.5e3, \"b\": 0.25, \"c\": null}",
                 {{11, "a", "-1.5e3", 1}, {12, "b", "0.25", 1}, {13, "c", "null", 1}}},
        ReadCase{"array of plain values",
                 "{\"a\": [1, \"two\", true]}",
                 {{11, "a", "", 0}, {121, "[1]", "1", 1}, {122, "[2]", "two", 0}, {123, "[3]", "true", 1}}},
        ReadCase{"comment holding quotes and braces", "{\n// \"x\": { [\n\"a\": 1\n}", {{11, "a", "1", 1}}},
        ReadCase{"unterminated quote ends the text", "{\"a\": 1, \"b: 2, \"c\": 3}", {{11, "a", "1", 1}}},
        ReadCase{"depth four",
                 R"({"a": {"b": {"c": {"d": "deep"}}}})",
                 {{11, "a", "", 0}, {121, "b", "", 0}, {1221, "c", "", 0}, {12221, "d", "deep", 0}}}),
    [](const testing::TestParamInfo<ReadCase>& info) {
      std::string name;
      // GoogleTest allows only letters, digits and underscores here, so "line, no" becomes
      // "line__no". The cast matters because isalnum is undefined for negative char values.
      for (const char ch : std::string(info.param.what))
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST(JxConfigText, DepthFollowsNestingAndFiveDeepStaysInTheItems) {
  const JxConfigText config(R"({"a": {"b": {"c": {"d": {"e": 5}}}}, "z": 1})");
  const auto& items = config.Items();
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[4].name, "e");
  EXPECT_EQ(items[4].depth, 5);
  // Items deeper than the shown depth are still listed, so a caller that displays them has to
  // filter by depth itself.
  EXPECT_GT(items[4].depth, lh::console::kJxShownDepth);
  EXPECT_EQ(items[5].name, "z");
  EXPECT_EQ(items[5].depth, 1);
}

// Items are numbered in reading order: name 0, n 1, on 2, list 3, its element [1] 4, and x 5. The
// edits cover a quoted value, bare values and a container, and the comment, spacing and line
// breaks around them must survive.
TEST(JxConfigText, EditedValuesAreSplicedAndReadBack) {
  const std::string text =
      "// header\n{\n  \"name\": \"old\",\n  \"n\": 7,\n  \"on\": true,\n  \"list\": [ { \"x\": \"1\" } ]\n}\n";
  JxConfigText config(text);
  ASSERT_EQ(config.Items().size(), 6u);
  EXPECT_FALSE(config.SetValue(3, "container"));  // "list" holds no value of its own
  ASSERT_TRUE(config.SetValue(0, "a \"quoted\", {braced} [x]\nline"));
  // A bare value given text that is no number is written with quotes, while FALSE below stays
  // bare. The 2 given to x keeps its quotes because the old value had them.
  ASSERT_TRUE(config.SetValue(1, "not a number"));
  ASSERT_TRUE(config.SetValue(2, "FALSE"));
  ASSERT_TRUE(config.SetValue(5, "2"));
  EXPECT_TRUE(config.Modified());
  const std::string written = config.BuildConfigText();
  EXPECT_EQ(written,
            "// header\n{\n  \"name\": \"a \\\"quoted\\\", {braced} [x]\\nline\",\n  \"n\": \"not a number\",\n"
            "  \"on\": FALSE,\n  \"list\": [ { \"x\": \"2\" } ]\n}\n");
  // Reading the written text again must match the edited object's own items, so SetValue has to
  // update the items as well as the text.
  const JxConfigText back(written);
  ASSERT_EQ(back.Items().size(), config.Items().size());
  for (std::size_t i = 0; i < back.Items().size(); ++i) {
    EXPECT_EQ(back.Items()[i].name, config.Items()[i].name);
    EXPECT_EQ(back.Items()[i].value, config.Items()[i].value);
    EXPECT_EQ(back.Items()[i].level, config.Items()[i].level);
  }
  config.Reset();
  EXPECT_FALSE(config.Modified());
  EXPECT_EQ(config.BuildConfigText(), text);
}

// A bare value edited in is kept apart from what stands around it, so it reads back as written.
TEST(JxConfigText, EditedBareValuesStayApartFromTheirNeighbours) {
  // Item 0 is a, so array elements start at index 1. [5true] reads as two elements, 5 and true;
  // putting 3 straight in place of true would give 53, a single number. Likewise [truee3] would
  // turn into 5e3 and [-true] into -5.
  const struct {
    const char* text;
    std::size_t index;
    const char* value;
  } cases[] = {
      {"{\"a\": [true5]}", 1, "1"},   // against the digit after it
      {"{\"a\": [5true]}", 2, "3"},   // against the digit before it
      {"{\"a\": [-true]}", 1, "5"},   // a lone minus before it
      {"{\"a\": [5.true]}", 2, "3"},  // a point before it
      {"{\"a\": [5etrue]}", 2, "3"},  // an exponent mark before it
      {"{\"a\": [truee3]}", 1, "5"},  // an exponent mark and digits after it
      {"{\"a\": [1,2]}", 1, "7"},     // apart already: written in place
      {"{\"a\": 4, \"b\": 5}", 0, "true"},
  };
  for (const auto& c : cases) {
    JxConfigText config(c.text);
    // A copy rather than a reference: SetValue changes the items, and the loop below needs the
    // values from before the edit.
    const auto items = config.Items();
    ASSERT_LT(c.index, items.size()) << c.text;
    // Only bare values can run together with their neighbours; quotes already mark where a text
    // ends.
    ASSERT_EQ(items[c.index].kind, 1u) << c.text;
    ASSERT_TRUE(config.SetValue(c.index, c.value));
    const JxConfigText back(config.BuildConfigText());
    // A count that differs means the edit merged with a neighbour or split off an extra item.
    ASSERT_EQ(back.Items().size(), items.size()) << c.text << " -> " << config.BuildConfigText();
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(back.Items()[i].name, items[i].name) << c.text;
      EXPECT_EQ(back.Items()[i].value, i == c.index ? c.value : items[i].value) << c.text << " item " << i;
    }
  }
  // Nothing is added where nothing can join.
  JxConfigText plain("{\"a\": [1,2]}");
  ASSERT_TRUE(plain.SetValue(1, "7"));
  EXPECT_EQ(plain.BuildConfigText(), "{\"a\": [7,2]}");
}

// Texts beyond the item or depth limit are refused with a reason, and still written back as
// they were read; texts at the limits are read.
TEST(JxConfigText, ItemsAndDepthAreCapped) {
  using lh::console::kJxMaxDepth;
  using lh::console::kJxMaxItems;
  // The object around these brackets is a level itself, so kJxMaxDepth - 1 of them reach the limit
  // exactly and one more passes it.
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // A text of n items: the key "a" and n - 1 elements of its array.
  const auto list = [](std::size_t n) {
    std::string t = "{\"a\": [";
    // Runs n - 1 times: n = 3 gives {"a": [0,0,]}, which is a and two elements. The comma before
    // the closing bracket adds no item.
    for (std::size_t i = 0; i + 1 < n; ++i) t += "0,";
    return t + "]}";
  };
  // The limits are tested on both sides, one step apart. The 32768 opening brackets that never
  // close must be refused for their depth, not read to the end first or reported as merely
  // unfinished.
  const struct {
    std::string text;
    bool refused;
    const char* reason;
  } cases[] = {
      {"{\"a\": " + nested(kJxMaxDepth - 1) + "}", false, ""},
      {"{\"a\": " + nested(kJxMaxDepth) + "}", true, "Nested deeper than 64 levels"},
      {std::string(32u << 10, '['), true, "Nested deeper than 64 levels"},
      {list(kJxMaxItems), false, ""},
      {list(kJxMaxItems + 1), true, "More than 100000 items"},
  };
  for (const auto& c : cases) {
    const JxConfigText config(c.text);
    // A refused text gives no items at all, not the part read before the limit was met.
    EXPECT_EQ(config.Items().empty(), c.refused) << c.text.substr(0, 40);
    EXPECT_NE(config.Error().find(c.reason), std::string::npos) << config.Error();
    EXPECT_EQ(config.Error().empty(), !c.refused);
    EXPECT_EQ(config.BuildConfigText(), c.text);
  }
}

// Runs the reader on what the simulated master really serves, not on text written for the test.
TEST(JxConfigText, SimulatorConfigurationsRoundTrip) {
  devsim::iolink::WebApi web;
  devsim::iolink::SimConfig sim;
  std::string error;
  ASSERT_TRUE(devsim::iolink::ApplyMasterSpec("id=JX00042;ip=10.1.2.3/255.255.255.0/10.1.2.1;ports=2", sim, &error))
      << error;
  devsim::iolink::Master master = sim.masters.at(0);
  master.text = "Line 3 master";
  web.Add(master);
  const std::string text = web.Handle("10.1.2.3", "GET", "/api/config/data", "").body;
  // A reply without a brace would give no items and still be written back unchanged, so the round
  // trip alone could pass on an error page.
  ASSERT_NE(text.find('{'), std::string::npos) << text;
  const JxConfigText config(text);
  EXPECT_EQ(config.BuildConfigText(), text);
  std::vector<std::string> names;
  for (const JxConfigItem& item : config.Items()) names.push_back(item.name);
  // The names come in reading order, with each container ahead of its contents. Two ports were
  // asked for, so the group of element, port and mode appears twice.
  EXPECT_EQ(names,
            (std::vector<std::string>{"deviceName", "model", "ports", "[1]", "port", "mode", "[2]", "port", "mode"}));
}

}  // namespace
