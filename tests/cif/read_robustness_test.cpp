// Bad input and exhausted memory: every read ends with a result and
// messages, the tree read so far stays sound, nothing leaks.
#include <random>
#include <string>
#include <vector>

#include "internal/vesk_core_internal.h"
#include "read_support.h"

namespace {

using vesk_read_test::Reader;

// Feeds the reader oversized, endlessly nested, random, truncated and repetitive input, and
// allocations that fail at successive points. Each test reads through a Reader, which captures the
// log, then checks the result code, the messages or the tree left behind. Where the exact tree
// can't be predicted, expect_sound walks it instead. The allocation and truncation tests share
// kEverything, which needs the kCif2 flags for its bracketed, braced and triple-quoted values.
constexpr int kCif2 = VESK_PARSE_DELIMS | VESK_PARSE_TRIPLE_QUOTES | VESK_PARSE_BRACKETS |
                      VESK_PARSE_BRACES | VESK_PARSE_PARENS;

// The tree has the shape the grammar builds and holds only typed values.
void expect_sound(const vesk_node *node) {
  ASSERT_NE(node->type, VESK_LINK);
  ASSERT_LE(node->children, node->child_size);
  for (unsigned int i = 0; i < node->children; ++i) {
    // A column's child slots point to value strings, not nodes, so they must not be recursed into.
    if (node->type == VESK_COLUMN) {
      const char *value = reinterpret_cast<const char *>(node->child[i]);
      ASSERT_NE(value, nullptr);
      // The first byte is the type code. Without the unsigned cast, 0xC0 would compare as negative
      // where char is signed.
      ASSERT_GE(static_cast<unsigned char>(value[0]), 0xC0);
      continue;
    }
    ASSERT_EQ(node->child[i]->parent, node);
    expect_sound(node->child[i]);
  }
}

const char kEverything[] =
    "data_a _x.y 1 _x.z 'two words'\n"
    "loop_ _l.a _l.b 1 2 3 4 5 6\n"
    "save_f _q.r \"v\" loop_ _s.t x y save_\n"
    "_t.u [1 [2 3] {'k':'v'}] _t.v '''tri'''\n"
    "_t.w\n;text\nfield\n;\n"
    "data_b _c.d ?\n";

TEST(ReadRobustness, AllocationFailuresAreReportedAndLeakNothing) {
  int failures = 0;
  // The countdown starts one higher on each pass, with a new Reader, so the failure moves through
  // the read until one succeeds.
  for (long n = 0;; ++n) {
    ASSERT_LT(n, 5000) << "the read never succeeded";
    Reader reader;
    vesk::detail::set_alloc_countdown(n);
    const int result = reader.read(kEverything, kCif2);
    // Reset before the checks, so that they and the next Reader's construction don't run under the
    // countdown.
    vesk::detail::set_alloc_countdown(-1);
    SCOPED_TRACE(n);
    expect_sound(reader.root());
    if (result == 0) {
      EXPECT_EQ(reader.tree(),
                "data_a{x{y[w\"1\"] z[s\"two words\"]} l{a[w\"1\" w\"3\" w\"5\"] b[w\"2\" w\"4\" w\"6\"]} "
                "save_f{q{r[d\"v\"]} s{t[w\"x\" w\"y\"]}} t{u[[\"1 [2 3] {'k':'v'}\"] v[S\"tri\"] "
                "w[t\"text\\nfield\"]}} data_b{c{d[n\"?\"]}}");
      break;
    }
    // Tested as a bit, since the result can combine several error flags.
    EXPECT_NE(result & VESK_ERR_ALLOC, 0) << result;
    ++failures;
  }
  // Without this the test would pass even if the countdown had no effect and the first read
  // succeeded.
  EXPECT_GT(failures, 50);
}

TEST(ReadRobustness, LongLines) {
  const std::string word(10 << 20, 'x');
  Reader reader;
  EXPECT_EQ(reader.read("data_a _b.c " + word + "\n_b.d\n;" + word + "\n;\n"), 0);
  // One message for each overlong line: the item's line and the text field's line. The result is
  // still 0 and both values are kept whole.
  EXPECT_EQ(reader.messages(),
            (std::vector<std::string>{"over line size limit", "over line size limit"}));
  vesk_node *column = nullptr;
  ASSERT_EQ(vesk_find_category(reader.handle(), "b"), 0);
  ASSERT_EQ(vesk_find_column(reader.handle(), "c"), 0);
  column = reader.handle()->node;
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(column->child[0]) + 1), word);
  ASSERT_EQ(vesk_find_column(reader.handle(), "d"), 0);
  column = reader.handle()->node;
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(column->child[0]) + 1), word);
}

TEST(ReadRobustness, DeepBrackets) {
  const std::string open(200000, '[');
  Reader reader;
  EXPECT_EQ(reader.read("data_a _b.c " + open, VESK_PARSE_BRACKETS), 0);
  EXPECT_EQ(reader.messages(), (std::vector<std::string>{"over line size limit",
                                                         "file ended before end of bracketed construct"}));
  ASSERT_EQ(vesk_find_category(reader.handle(), "b"), 0);
  ASSERT_EQ(vesk_find_column(reader.handle(), "c"), 0);
  const char *value = reinterpret_cast<const char *>(reader.handle()->node->child[0]);
  // The outer opening bracket is not part of the stored text, so 199999 of the 200000 remain after
  // the type byte.
  EXPECT_EQ(std::string(value + 1), open.substr(1));
}

TEST(ReadRobustness, ThousandsOfLoopKeywords) {
  std::string text = "data_a\n";
  for (int i = 0; i < 5000; ++i)
    text += "loop_\n";
  text += "_b.c 1\n";
  Reader reader;
  EXPECT_EQ(reader.read(text), VESK_ERR_FORMAT);
  // Each loop_ followed by another loop_ draws a message; the last of the 5000 is followed by an
  // item and draws none.
  EXPECT_EQ(reader.messages().size(), 4999u);
  EXPECT_EQ(reader.tree(), "data_a{b{c[w\"1\"]}}");
}

TEST(ReadRobustness, NoiseAndTruncations) {
  // The fixed seed gives the same noise on every run.
  std::mt19937 random(7);
  const int flag_sets[] = {0, kCif2, VESK_PARSE_UTF8 | VESK_PARSE_DEFINES, VESK_PARSE_WIDE};
  for (int round = 0; round < 8; ++round) {
    std::string noise(20000, '\0');
    for (char &c : noise)
      c = static_cast<char>(random() % 256);
    for (int flags : flag_sets) {
      Reader reader;
      const int result = reader.read(noise, flags);
      EXPECT_EQ(result & VESK_ERR_ARGUMENT, 0);
      expect_sound(reader.root());
    }
  }
  const std::string text(kEverything);
  // Starts at 1 because Reader::read takes a different path, through a temporary stream, for empty
  // text.
  for (size_t cut = 1; cut < text.size(); ++cut) {
    SCOPED_TRACE(cut);
    Reader reader;
    reader.read(text.substr(0, cut), kCif2);
    expect_sound(reader.root());
  }
}

}  // namespace

namespace {

// A long loop whose header names one item twice (and one item three times)
// among others: every value is kept, dealt to its column in turn, however
// many rows are staged at once.
TEST(ReadRobustness, RepeatedLoopItemKeepsEveryValue) {
  std::string text = "data_x loop_ _a.x _a.y _a.x _a.z _a.x\n";
  const unsigned rows = 5000;
  for (unsigned r = 0; r < rows; ++r)
    for (unsigned c = 0; c < 5; ++c)
      text += std::to_string(r * 5 + c) + (c == 4 ? "\n" : " ");
  Reader reader;
  EXPECT_EQ(reader.read(text), VESK_ERR_FORMAT);
  vesk_node *category = nullptr;
  ASSERT_EQ(vesk_find_child(&category, reader.root()->child[0], "a"), 0);
  vesk_node *x = nullptr, *y = nullptr, *z = nullptr;
  ASSERT_EQ(vesk_find_child(&x, category, "x"), 0);
  ASSERT_EQ(vesk_find_child(&y, category, "y"), 0);
  ASSERT_EQ(vesk_find_child(&z, category, "z"), 0);
  ASSERT_EQ(x->children, 3 * rows);
  ASSERT_EQ(y->children, rows);
  ASSERT_EQ(z->children, rows);
  for (unsigned r = 0; r < rows; ++r) {
    // Header positions of x. For row 2, whose values are 10 to 14, x holds 10, 12 and 14 at
    // children 6, 7 and 8.
    const unsigned at[3] = {0, 2, 4};
    for (unsigned k = 0; k < 3; ++k)
      ASSERT_STREQ(reinterpret_cast<const char *>(x->child[3 * r + k]) + 1,
                   std::to_string(r * 5 + at[k]).c_str());
    ASSERT_STREQ(reinterpret_cast<const char *>(y->child[r]) + 1, std::to_string(r * 5 + 1).c_str());
  }
  int repeated = 0;
  for (const std::string &m : reader.messages())
    repeated += m == "item name repeated in loop";
  // The first x is no repeat, so three uses give two messages.
  EXPECT_EQ(repeated, 2);
}

}  // namespace
