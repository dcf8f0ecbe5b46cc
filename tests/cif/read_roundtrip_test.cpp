// Reading what the writer wrote gives back the tree: names, values and
// their types, for CIF and CBF output at both line widths.  A value that
// the writer had to fold reads back as the folded text field, and unfolding
// it gives back the original text exactly.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "read_support.h"

namespace {

using vesk_read_test::picture_value;

// The meaning of a text field written folded: it opens with a backslash
// and a line end, and each backslash that ends a line joins it to the next.
std::string unfold(const std::string &text) {
  if (text.rfind("\\\n", 0) != 0)
    return text;
  std::string out;
  for (size_t i = 2; i < text.size(); ++i) {
    if (text[i] == '\\' && (i + 1 == text.size() || text[i + 1] == '\n')) {
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

// Texts of every kind the writer must handle.
class Values {
 public:
  explicit Values(unsigned seed) : random_(seed) {}

  std::string name() {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
    std::string n(1, letters[pick(26)]);
    for (int i = pick(12); i >= 0; --i)
      n += letters[pick(sizeof letters - 1)];
    return n;
  }

  std::string value() {
    switch (pick(14)) {
      case 0: return std::to_string(pick(100000));
      case 1: return std::to_string(pick(1000)) + "." + std::to_string(pick(1000)) + "(" + std::to_string(pick(9)) + ")";
      case 2: return "a b c";
      case 3: return "it's";
      case 4: return "say \"x\"";
      case 5: return "both ' and \"";
      case 6: return "line one\nline two";
      case 7: return "text\n;with a semicolon line\n; and another";
      case 8: return std::string(120 + pick(200), 'w');
      case 9: {
        std::string s;
        for (int i = 0; i < 40; ++i)
          s += "word" + std::to_string(i) + " ";
        return s + "end";
      }
      case 10: return "caf\xc3\xa9 \xce\xb1\xce\xb2";
      case 11: {
        static const char *special[] = {"?", ".", "data_x", "loop_", "_under", "#hash", "save_x", "x'y'", "'q'"};
        return special[pick(9)];
      }
      case 12: return "ends with quote 'x' ";
      default: return "plain" + std::to_string(pick(100));
    }
  }

  int pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }

 private:
  std::mt19937 random_;
};

// A generated tree: two data blocks with single items, loops and a save
// frame.
void build(vesk_handle h, Values &v) {
  for (int b = 0; b < 2; ++b) {
    ASSERT_EQ(vesk_new_datablock(h, ("block" + std::to_string(b)).c_str()), 0);
    for (int c = 0; c < 3; ++c) {
      ASSERT_EQ(vesk_new_datablock(h, ("block" + std::to_string(b)).c_str()), 0);
      if (c == 2 && b == 1) {
        ASSERT_EQ(vesk_new_saveframe(h, "frame"), 0);
      }
      ASSERT_EQ(vesk_new_category(h, ("cat" + std::to_string(c) + v.name()).c_str()), 0);
      const int columns = 1 + v.pick(4), rows = c == 0 ? 1 : 1 + v.pick(6);
      for (int k = 0; k < columns; ++k)
        ASSERT_EQ(vesk_new_column(h, ("col" + std::to_string(k) + v.name()).c_str()), 0);
      for (int r = 0; r < rows; ++r) {
        ASSERT_EQ(vesk_new_row(h), 0);
        for (int k = 0; k < columns; ++k) {
          ASSERT_EQ(vesk_select_column(h, static_cast<unsigned>(k)), 0);
          ASSERT_EQ(vesk_select_row(h, static_cast<unsigned>(r)), 0);
          ASSERT_EQ(vesk_set_value(h, v.value().c_str()), 0);
        }
      }
    }
  }
}

// Compares the tree read with the tree written, node by node; counts the
// values compared.
void compare(const vesk_node *written, const vesk_node *read, const std::string &where, int &values) {
  SCOPED_TRACE(where);
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(written->type, read->type);
  if (written->type != VESK_ROOT) {
    ASSERT_NE(written->name, nullptr);
    ASSERT_NE(read->name, nullptr);
    EXPECT_STREQ(written->name, read->name);
  }
  ASSERT_EQ(written->children, read->children);
  for (unsigned int i = 0; i < written->children; ++i) {
    if (written->type != VESK_COLUMN) {
      compare(written->child[i], read->child[i], where + "/" + (written->name ? written->name : ""), values);
      continue;
    }
    const char *w = reinterpret_cast<const char *>(written->child[i]);
    const char *r = reinterpret_cast<const char *>(read->child[i]);
    SCOPED_TRACE("row " + std::to_string(i) + ": " + picture_value(w) + " read as " + picture_value(r));
    ASSERT_NE(r, nullptr);
    ++values;
    const auto wtype = static_cast<unsigned char>(w[0]), rtype = static_cast<unsigned char>(r[0]);
    if (rtype == 0xC3 && wtype != 0xC3) {
      // The written form had to change: only to a text field, and the
      // text unfolds to the value.
      EXPECT_EQ(unfold(r + 1), std::string(w + 1));
    } else {
      EXPECT_EQ(wtype, rtype);
      EXPECT_EQ(rtype == 0xC3 ? unfold(r + 1) : std::string(r + 1), std::string(w + 1));
    }
  }
}

std::string written_text(FILE *stream) {
  std::string s;
  std::rewind(stream);
  for (int c; (c = std::fgetc(stream)) != EOF;)
    s += static_cast<char>(c);
  return s;
}

struct Output {
  const char *what;
  int ciforcbf;
  bool wide;
};

TEST(ReadRoundTrip, WhatTheWriterWritesReadsBack) {
  const Output outputs[] = {
      {"CIF, 80 columns", VESK_OUTPUT_CIF, false},
      {"CBF, 80 columns", VESK_OUTPUT_CBF, false},
      {"CIF, 2048 columns", VESK_OUTPUT_CIF, true},
      {"CBF, 2048 columns", VESK_OUTPUT_CBF, true},
  };
  // The writer reports each value it folds on the standard error stream.
  vesk_set_warning_messages_enabled(0);
  int values_compared = 0;
  for (unsigned seed = 1; seed <= 6; ++seed) {
    for (const Output &o : outputs) {
      SCOPED_TRACE(std::string(o.what) + ", seed " + std::to_string(seed));
      Values values(seed);
      vesk_handle original = nullptr;
      ASSERT_EQ(vesk_make_handle(&original), 0);
      build(original, values);
      FILE *stream = std::tmpfile();
      const int written = o.wide ? vesk_write_widefile(original, stream, 0, o.ciforcbf, 0, 0)
                                 : vesk_write_file(original, stream, 0, o.ciforcbf, 0, 0);
      ASSERT_EQ(written, 0);
      const std::string text = written_text(stream);
      std::fclose(stream);

      vesk_read_test::Reader reader;
      const int read = o.wide ? reader.read_stream(text, 0, true) : reader.read_stream(text, 0);
      // Non-ASCII bytes draw warnings; nothing else may be reported.
      for (const std::string &m : reader.messages())
        EXPECT_EQ(m, "invalid character") << text;
      EXPECT_EQ(read, 0);
      vesk_node *root = nullptr;
      ASSERT_EQ(vesk_find_parent(&root, original->node, VESK_ROOT), 0);
      compare(root, reader.root(), "", values_compared);
      if (testing::Test::HasFailure()) {
        ADD_FAILURE() << text;
        vesk_free_handle(original);
        vesk_set_warning_messages_enabled(1);
        return;
      }
      vesk_free_handle(original);
    }
  }
  vesk_set_warning_messages_enabled(1);
  EXPECT_GT(values_compared, 500);
}

}  // namespace
