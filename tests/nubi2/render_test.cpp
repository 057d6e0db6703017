// The terminal's rendering rules as a table: each case feeds chunks (as the receive thread
// reads them) into an empty terminal and looks at the text and the insertion point.
#include "port_edit_model.hpp"
#include "test_pattern.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace nubi2::test {
namespace {

// Checks how received bytes become terminal text. Each table row runs on its own model: its chunks
// go through Show one by one, then the text and caret are compared. Chunk boundaries are part of
// the input, since a CR alone in a chunk acts differently from one among other bytes. The later
// tests cover the size limit, the redraw position and the generated test pattern.
struct Case {
  const char* name;
  RenderOptions options;
  std::vector<std::string> chunks;
  std::string text;
  std::size_t caret;
};

const RenderOptions kPlain{};
// The flags are positional: hex display, then CR, LF and BS shown by name, then a lone CR starting
// a new line. Reordering the members of RenderOptions would silently change what the rows test.
const RenderOptions kCrLf{false, true, false};
const RenderOptions kHex{true, false, false};
const RenderOptions kLineFeeds{false, false, true};

// The caret counts characters of the rendered text: "ab<CR>\n<LF>cd" is 2 + 4 + 1 + 4 + 2 = 13.
// Literals such as "\x01" "A" are split because a hex escape would otherwise take the following
// letter as another digit.
TEST(PortEditRendering, Table) {
  const Case cases[] = {
      {"plain text appends", kPlain, {"abc", "def"}, "abcdef", 6},
      {"lone CR: next chunk overwrites the line", kPlain, {"abc", "\r", "X"}, "Xbc", 1},
      {"lone CR with the option shows <CR>", kCrLf, {"abc", "\r", "X"}, "abc<CR>X", 8},
      {"several CRs are still a lone CR", kPlain, {"abc", "\r\r\r", "XY"}, "XYc", 2},
      {"CR inside a chunk is dropped", kPlain, {"abc\rX"}, "abcX", 4},
      {"control byte by name",
       kPlain,
       {std::string("\x01"
                    "A")},
       "<0x01>A",
       7},
      {"hex display",
       kHex,
       {std::string("\x01"
                    "A")},
       " 01 41",
       6},
      {"hex display of CR LF and high bytes", kHex, {"\r\n\xff"}, " 0D 0A FF", 9},
      {"LF breaks the line", kPlain, {"ab\ncd"}, "ab\ncd", 5},
      {"LF with the option", kCrLf, {"ab\r\ncd"}, "ab<CR>\n<LF>cd", 13},
      {"backspace takes back the character before it", kPlain, {"abc\bX"}, "abX", 3},
      {"backspace with the option", kCrLf, {"ab\bc"}, "ab<BS>c", 7},
      {"backspace at a chunk's start steps back on the line", kPlain, {"abc", "\bX"}, "abX", 3},
      {"backspaces stop at the line's start", kPlain, {"ab\n", "c", "\b\b\bX"}, "ab\nX", 4},
      {"overwrite stops at the line end", kPlain, {"abc\ndef", "\r", "WXYZ"}, "abc\nWXYZ", 8},
      {"overwrite of a shorter text keeps the rest", kPlain, {"hello world", "\r", "HEL"}, "HELlo world", 3},
      {"lone CR with line feeds goes to a new line", kLineFeeds, {"abc", "\r", "X"}, "abc\nX", 5},
      {"each lone CR with line feeds is a new line", kLineFeeds, {"ab\ncd", "\r", "\r", "X"}, "ab\ncd\n\nX", 8},
      {"bytes 0xA0 and above are characters", kPlain, {"\xa0\xe4\xb5\xff"}, "\xa0\xe4\xb5\xff", 4},
      {"DEL and the C1 controls by name",
       kPlain,
       {"a\x7f\x80\x85\x9f"
        "b"},
       "a<0x7F><0x80><0x85><0x9F>b",
       26},
      {"C1 controls by name with the option too", kCrLf, {"\x9b[m\r\n"}, "<0x9B>[m<CR>\n<LF>", 17},
      {"tab and escape by name", kPlain, {"\t\x1b"}, "<0x09><0x1B>", 12},
  };
  for (const Case& c : cases) {
    PortEditModel model;
    for (const auto& chunk : c.chunks) model.Show(chunk, c.options);
    EXPECT_EQ(model.Text(), c.text) << c.name;
    EXPECT_EQ(model.InsertionPoint(), c.caret) << c.name;
  }
}

TEST(PortEditRendering, FullTerminalEmptiesItselfAndKeepsTheNewChunk) {
  PortEditModel model(100);
  model.Show(std::string(90, 'a'), kPlain);
  // Clears the noted changes, so that the position checked below comes from the second Show alone.
  model.TakeChanges();
  // 90 + 20 would pass the limit of 100, so the old text goes as a whole and the view must redraw
  // from 0.
  model.Show(std::string(20, 'b'), kPlain);
  EXPECT_EQ(model.Text(), std::string(20, 'b'));
  auto changes = model.TakeChanges();
  EXPECT_TRUE(changes.any);
  EXPECT_EQ(changes.from, 0u);
  // Never above the limit, whatever arrives.
  for (int i = 0; i < 50; ++i) {
    // The limit applies to the rendered text: 7 bytes in hex take 21 characters, so from 20 three
    // chunks reach 83 and a fourth would make 104.
    model.Show(std::string(7, 'c'), kHex);
    EXPECT_LE(model.Text().size(), 100u);
  }
}

TEST(PortEditRendering, ChangesTellWhereTheViewMustRedraw) {
  PortEditModel model;
  model.Show("hello\nworld", kPlain);
  model.TakeChanges();
  EXPECT_FALSE(model.TakeChanges().any);
  // The CR needs a chunk of its own to count as lone; it moves the caret back to 6, just after
  // "hello\n", where the W then lands.
  model.Show("\r", kPlain);
  model.Show("W", kPlain);
  auto c = model.TakeChanges();
  EXPECT_TRUE(c.any);
  EXPECT_EQ(c.from, 6u);  // the second line's start
  // The caret stands at 7 after the W, so this overwrites the "o" and the redraw starts there.
  model.Show("!", kPlain);
  EXPECT_EQ(model.TakeChanges().from, 7u);
}

TEST(TestPattern, SizesAndLines) {
  std::string p = BuildTestPattern();
  // Lines of 1 to 26 letters, each with CR LF, make 351 + 52 = 403 bytes; ten such runs give 4030.
  EXPECT_EQ(p.size(), 4030u);
  EXPECT_EQ(p.substr(0, 9), "A\r\nAB\r\nAB");
  EXPECT_EQ(p.substr(p.size() - 28), "ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n");
  std::string f = BuildTestPattern(true, 'Z');
  // With a fill character the lines have full width: 130 lines of 26 + 2 bytes are 3640.
  EXPECT_EQ(f.size(), 3640u);
  EXPECT_EQ(f.substr(0, 28), std::string(26, 'Z') + "\r\n");
  EXPECT_EQ(f.find_first_not_of("Z\r\n"), std::string::npos);
}

}  // namespace
}  // namespace nubi2::test
