// Values read into a tree live in the tree's slabs: what a caller takes out
// stays the caller's past the tree, what a caller puts in is the tree's,
// and the loops that fill columns in bulk put every value where it belongs.
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <string>
#include <vector>

#include "internal/vesk_core_internal.h"
#include "internal/vesk_slab.h"
#include "read_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define SLAB_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SLAB_TEST_ASAN 1
#endif
#endif
#ifdef SLAB_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

using vesk_read_test::picture_value;
using vesk_read_test::Reader;

vesk_node *column_of(vesk_handle h, const char *category, const char *column) {
  if (vesk_find_category(h, category) != 0 || vesk_find_column(h, column) != 0)
    return nullptr;
  return h->node;
}

// A text field's text longer than the values that share slabs.
std::string long_text() {
  std::string text;
  for (int line = 0; line < 50; ++line)
    text += std::string(59, static_cast<char>('a' + line % 26)) + "\n";
  return text;
}

// A loop of `rows` rows of three columns, the values naming their place.
std::string loop_text(unsigned rows, unsigned values) {
  std::string text = "data_d\nloop_\n_l.a\n_l.b\n_l.c\n";
  for (unsigned v = 0; v < values; ++v)
    text += "v" + std::to_string(v / 3) + "." + "abc"[v % 3] + (v % 3 == 2 ? "\n" : " ");
  (void)rows;
  return text + "\n_x.y 'quoted one'\n_x.z\n;" + long_text() + ";\n";
}

TEST(ReadSlabs, TakenOutValuesOutliveTheTree) {
  std::vector<const char *> taken;
  {
    Reader reader;
    ASSERT_EQ(reader.read(loop_text(2, 6)), 0);
    for (const char *name : {"a", "b", "c"}) {
      vesk_node *column = column_of(reader.handle(), "l", name);
      ASSERT_NE(column, nullptr);
      for (unsigned row = 0; row < 2; ++row) {
        const char *value = nullptr;
        ASSERT_EQ(vesk_get_columnrow(&value, column, row), 0);
        ASSERT_EQ(vesk_set_columnrow(column, row, nullptr, 0), 0);
        taken.push_back(value);
      }
    }
    vesk_node *item = column_of(reader.handle(), "x", "y");
    ASSERT_NE(item, nullptr);
    const char *value = nullptr;
    ASSERT_EQ(vesk_get_columnrow(&value, item, 0), 0);
    // Overwriting without release also hands the old value over.
    ASSERT_EQ(vesk_set_columnrow(item, 0, vesk_copy_string(nullptr, "new", '\x80'), 0), 0);
    taken.push_back(value);
    // A long value (a slab of its own) too.
    vesk_node *text = column_of(reader.handle(), "x", "z");
    ASSERT_NE(text, nullptr);
    ASSERT_EQ(vesk_get_columnrow(&value, text, 0), 0);
    ASSERT_EQ(vesk_set_columnrow(text, 0, nullptr, 0), 0);
    taken.push_back(value);
    EXPECT_EQ(reader.tree(), "data_d{l{a[- -] b[- -] c[- -]} x{y[?\"new\"] z[-]}}");
  }
  // The tree and its context are gone; the values are the caller's.
  std::vector<std::string> seen;
  for (const char *value : taken)
    seen.push_back(picture_value(value));
  EXPECT_EQ(seen, (std::vector<std::string>{"w\"v0.a\"", "w\"v1.a\"", "w\"v0.b\"", "w\"v1.b\"",
                                            "w\"v0.c\"", "w\"v1.c\"", "s\"quoted one\"",
                                            picture_value(("\xC3" + long_text()).substr(0, 3000).c_str())}));
  for (const char *value : taken)
    vesk_free_string(nullptr, value);
}

// A value taken out of one tree and given to a cell of another (or of its
// own tree again) belongs to that cell; whichever tree goes first, nothing
// is freed twice or kept.
TEST(ReadSlabs, TakenOutValuesGoToOtherCells) {
  for (int order = 0; order < 3; ++order) {
    SCOPED_TRACE(order);
    auto *first = new Reader;
    Reader second;
    ASSERT_EQ(first->read("data_a _c.x one _c.y two _c.z three\n"), 0);
    ASSERT_EQ(second.read("data_b _c.w four\n"), 0);
    vesk_node *x = column_of(first->handle(), "c", "x");
    vesk_node *y = column_of(first->handle(), "c", "y");
    vesk_node *z = column_of(first->handle(), "c", "z");
    vesk_node *w = column_of(second.handle(), "c", "w");
    const char *one = nullptr, *two = nullptr, *four = nullptr;
    ASSERT_EQ(vesk_get_columnrow(&one, x, 0), 0);
    ASSERT_EQ(vesk_get_columnrow(&two, y, 0), 0);
    ASSERT_EQ(vesk_get_columnrow(&four, w, 0), 0);
    ASSERT_EQ(vesk_set_columnrow(x, 0, nullptr, 0), 0);
    ASSERT_EQ(vesk_set_columnrow(y, 0, nullptr, 0), 0);
    ASSERT_EQ(vesk_set_columnrow(w, 0, nullptr, 0), 0);
    // one goes to the other tree, two back to its own, four across too.
    ASSERT_EQ(vesk_set_columnrow(w, 0, one, 1), 0);
    ASSERT_EQ(vesk_insert_columnrow(y, 0, two), 0);
    ASSERT_EQ(vesk_set_columnrow(z, 0, four, 1), 0);
    if (order == 0) {
      delete first;
      first = nullptr;
    }
    EXPECT_EQ(second.tree(), "data_b{c{w[w\"one\"]}}");
    if (first != nullptr) {
      EXPECT_EQ(first->tree(), "data_a{c{x[-] y[w\"two\" -] z[w\"four\"]}}");
    }
    if (order == 1) {
      ASSERT_EQ(second.read("data_c _c.v five\n"), 0);
    }
    delete first;
  }
}

TEST(ReadSlabs, ValuesReadAreRetypedInPlace) {
  Reader reader;
  ASSERT_EQ(reader.read("data_a _c.x plain _c.y ?\n"), 0);
  vesk_handle h = reader.handle();
  ASSERT_EQ(vesk_find_category(h, "c"), 0);
  ASSERT_EQ(vesk_find_column(h, "x"), 0);
  ASSERT_EQ(vesk_set_typeofvalue(h, "dblq"), 0);
  ASSERT_EQ(vesk_find_column(h, "y"), 0);
  ASSERT_EQ(vesk_set_typeofvalue(h, "word"), 0);
  EXPECT_EQ(reader.tree(), "data_a{c{x[d\"plain\"] y[w\"?\"]}}");
}

// Loops long enough to need scratch chunks, with the last row complete or
// short by one or two values: every value reaches its column in turn.
TEST(ReadSlabs, LongLoopsFillTheirColumnsInTurn) {
  for (unsigned values : {3u, 600u, 3 * 70000u, 3 * 90000u + 1, 3 * 90000u + 2}) {
    SCOPED_TRACE(values);
    Reader reader;
    ASSERT_EQ(reader.read(loop_text(0, values)), 0);
    EXPECT_EQ(reader.messages(), values % 3 == 0 ? std::vector<std::string>{}
                                                 : std::vector<std::string>{"incomplete row in category l"});
    for (unsigned k = 0; k < 3; ++k) {
      vesk_node *column = column_of(reader.handle(), "l", std::string(1, "abc"[k]).c_str());
      ASSERT_NE(column, nullptr);
      const unsigned rows = values / 3 + (k < values % 3 ? 1 : 0);
      ASSERT_EQ(column->children, rows);
      for (unsigned row = 0; row < rows; row += 997) {
        const std::string want = "v" + std::to_string(row) + "." + "abc"[k];
        ASSERT_STREQ(reinterpret_cast<const char *>(column->child[row]) + 1, want.c_str());
      }
    }
    EXPECT_EQ(picture_value(reinterpret_cast<const char *>(column_of(reader.handle(), "x", "y")->child[0])),
              "s\"quoted one\"");
  }
}

// A column named twice in one loop keeps the values of both positions, in
// the order read, however long the loop.
TEST(ReadSlabs, AColumnNamedTwiceInALoopKeepsBothPositions) {
  for (unsigned rows : {2u, 5000u}) {
    SCOPED_TRACE(rows);
    std::string text = "data_d\nloop_\n_l.a\n_l.b\n_l.a\n";
    for (unsigned row = 0; row < rows; ++row)
      text += "p" + std::to_string(row) + " q" + std::to_string(row) + " r" + std::to_string(row) + "\n";
    Reader reader;
    (void)reader.read(text);
    vesk_node *a = column_of(reader.handle(), "l", "a");
    vesk_node *b = column_of(reader.handle(), "l", "b");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(a->children, 2 * rows);
    ASSERT_EQ(b->children, rows);
    for (unsigned row = 0; row < rows; ++row) {
      ASSERT_STREQ(reinterpret_cast<const char *>(a->child[2 * row]) + 1, ("p" + std::to_string(row)).c_str());
      ASSERT_STREQ(reinterpret_cast<const char *>(a->child[2 * row + 1]) + 1, ("r" + std::to_string(row)).c_str());
      ASSERT_STREQ(reinterpret_cast<const char *>(b->child[row]) + 1, ("q" + std::to_string(row)).c_str());
    }
  }
}

// The words of a loop are read in runs; what follows a run is read, and
// reported, at its own place.
TEST(ReadSlabs, MessagesAfterARunOfWordsGiveTheirPlace) {
  std::string text = "data_a\nloop_\n_l.a\n_l.b\n";
  for (int i = 0; i < 300; ++i)
    text += "x" + std::to_string(i) + " y\n";
  text += "  last 'q'\n_q.r\n   _q.s\n";
  Reader reader;
  EXPECT_NE(reader.read_stream(text), 0);
  EXPECT_EQ(reader.log(), (std::vector<std::string>{
                              "error input line 307 (4) -- data name with no value",
                              "error input line 307 (6) -- syntax error",
                              "warning input line 307 (6) -- no rows in category q"}));
  vesk_node *b = column_of(reader.handle(), "l", "b");
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->children, 301u);
  EXPECT_EQ(picture_value(reinterpret_cast<const char *>(b->child[300])), "s\"q\"");
}

// Reading again into the same handle gives the last tree's slabs back.
TEST(ReadSlabs, ReadingAgainDropsTheLastTreesSlabs) {
  Reader reader;
  const std::string text = loop_text(0, 30000);
  ASSERT_EQ(reader.read(text), 0);
  vesk_context *context = reader.root()->context;
  const size_t slabs = vesk::detail::slab_count(context);
  EXPECT_GT(slabs, 0u);
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(reader.read(text), 0);
  EXPECT_EQ(vesk::detail::slab_count(context), slabs);
}

TEST(ReadSlabs, AllocationFailuresInLongLoopsLeaveASoundTree) {
  const std::string text = loop_text(0, 900);
  int failures = 0;
  for (long n = 0;; ++n) {
    ASSERT_LT(n, 5000) << "the read never succeeded";
    Reader reader;
    vesk::detail::set_alloc_countdown(n);
    const int result = reader.read(text);
    vesk::detail::set_alloc_countdown(-1);
    SCOPED_TRACE(n);
    // Whatever was read is in the tree, each column holding its values in
    // order.
    vesk_node *a = column_of(reader.handle(), "l", "a");
    for (unsigned row = 0; a != nullptr && row < a->children; ++row) {
      const std::string want = "v" + std::to_string(row) + ".a";
      ASSERT_STREQ(reinterpret_cast<const char *>(a->child[row]) + 1, want.c_str());
    }
    if (result == 0) {
      EXPECT_EQ(a->children, 300u);
      break;
    }
    EXPECT_NE(result & VESK_ERR_ALLOC, 0) << result;
    ++failures;
  }
  EXPECT_GT(failures, 900);
}

// Random edits of a tree that was read, values taken out and put back:
// every value ends up freed once (the sanitizer builds check it), and
// values handed out survive the tree.
TEST(ReadSlabs, RandomEditsOfATreeRead) {
  for (unsigned seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    Reader reader;
    ASSERT_EQ(reader.read(loop_text(0, 3 * (rng() % 400 + 1))), 0);
    vesk_handle h = reader.handle();
    std::vector<std::string> texts;
    std::vector<const char *> held;
    for (int step = 0; step < 300; ++step) {
      const char *const names[] = {"a", "b", "c", "y", "z"};
      const unsigned pick = rng() % 5;
      vesk_node *column = column_of(h, pick < 3 ? "l" : "x", names[pick]);
      if (column == nullptr || column->children == 0)
        continue;
      const unsigned row = rng() % column->children;
      const char *value = nullptr;
      ASSERT_EQ(vesk_get_columnrow(&value, column, row), 0);
      switch (rng() % 6) {
        case 0:  // take it out
          ASSERT_EQ(vesk_set_columnrow(column, row, nullptr, 0), 0);
          if (value != nullptr) {
            held.push_back(value);
            texts.push_back(value);
          }
          break;
        case 1:  // put a held one back somewhere
          if (!held.empty()) {
            ASSERT_EQ(vesk_insert_columnrow(column, row, held.back()), 0);
            held.pop_back();
            texts.pop_back();
          }
          break;
        case 2:
          ASSERT_EQ(vesk_delete_columnrow(column, row), 0);
          break;
        case 3:
          ASSERT_EQ(vesk_set_columnrow(column, row, vesk_copy_string(nullptr, "set", '\x80'), 1), 0);
          break;
        case 4:
          ASSERT_EQ(vesk_free_value(column->context, column, row), 0);
          break;
        default:
          if (rng() % 8 == 0) {
            ASSERT_EQ(reader.read(loop_text(0, 30)), 0);
          }
          break;
      }
    }
    if (seed % 2 == 0) {
      ASSERT_EQ(vesk_reset_datablocks(h), 0);
    }
    for (size_t i = 0; i < held.size(); ++i)
      EXPECT_EQ(texts[i], held[i]);
    // Half the held values are freed before the tree, half after it.
    for (size_t i = 0; i < held.size() / 2; ++i)
      vesk_free_string(nullptr, held[i]);
    held.erase(held.begin(), held.begin() + static_cast<long>(held.size() / 2));
    texts.erase(texts.begin(), texts.begin() + static_cast<long>(texts.size() / 2));
    ASSERT_EQ(reader.read(""), 0);
    for (size_t i = 0; i < held.size(); ++i) {
      EXPECT_EQ(texts[i], held[i]);
      vesk_free_string(nullptr, held[i]);
    }
  }
}

// Each handle's slabs are its tree's own: handles read on threads of their
// own at once, and a value one of them hands over outlives its tree on
// another thread.
TEST(ReadSlabs, HandlesReadOnThreadsOfTheirOwn) {
  constexpr int kThreads = 4;
  std::vector<const char *> handed(kThreads, nullptr);
  std::vector<std::string> trees(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &handed, &trees] {
      vesk_handle h = nullptr;
      if (vesk_make_handle(&h) != 0)
        return;
      vesk_set_vesk_logfile(h, nullptr);
      for (int round = 0; round < 5; ++round) {
        const std::string text = loop_text(0, 3 * (2000 + 100 * t));
        if (vesk_read_buffered_file(h, nullptr, 0, text.data(), text.size()) != 0)
          break;
      }
      vesk_node *a = column_of(h, "l", "a");
      if (a != nullptr && a->children > 0) {
        handed[t] = reinterpret_cast<const char *>(a->child[a->children - 1]);
        (void)vesk_set_columnrow(a, a->children - 1, nullptr, 0);
      }
      trees[t] = std::to_string(a != nullptr ? a->children : 0);
      vesk_free_handle(h);
    });
  }
  for (std::thread &thread : threads)
    thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(trees[t], std::to_string(2000 + 100 * t));
    ASSERT_NE(handed[t], nullptr);
    EXPECT_EQ(picture_value(handed[t]), "w\"v" + std::to_string(1999 + 100 * t) + ".a\"");
    vesk_free_string(nullptr, handed[t]);
  }
}

#ifdef SLAB_TEST_ASAN
// Slab bytes no value owns are poisoned: reading past a value's end is
// caught as it would be for a heap block.
TEST(ReadSlabs, OverrunsOfValuesAreCaught) {
  Reader reader;
  ASSERT_EQ(reader.read("data_a loop_ _l.a 1 22 333 4444 55555 666666 7777777 88888888 999999999 '" +
                        std::string(2500, 'x') + "'\n"),
            0);
  vesk_node *column = column_of(reader.handle(), "l", "a");
  ASSERT_NE(column, nullptr);
  unsigned caught = 0;
  for (unsigned row = 0; row < column->children; ++row) {
    const char *value = reinterpret_cast<const char *>(column->child[row]);
    const char *past = value + std::strlen(value) + 1;
    caught += __asan_address_is_poisoned(past) ? 1 : 0;
    EXPECT_FALSE(__asan_region_is_poisoned(const_cast<char *>(value), std::strlen(value) + 1));
  }
  // One length in eight ends a value on the last byte of an 8-byte granule,
  // whose next byte the sanitizer cannot poison; the long value is a slab
  // of its own, a heap block that ends with it.
  EXPECT_GE(caught, 9u);
}
#endif

}  // namespace
