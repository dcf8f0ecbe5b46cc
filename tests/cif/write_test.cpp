// The tree writer and the write entry points: header lines, data blocks,
// save frames, single items and loops, item names, stream ownership,
// refused flags and failed streams.
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "internal/vesk_core_internal.h"
#include "write_support.h"

namespace {

using namespace vesk_write_test;

// Matched byte for byte, so a new version number in the writer has to be changed here and in the
// CBF literal of EmptyHandleGivesTheTwoHeaderLines together.
const std::string kCifHeader = "###CBF: VERSION 1.6\n# CIF file written by Vesk v0.9.0\n";

// A stream whose bytes, closes and failures the test sees.
struct Cookie {
  // Filled when stdio flushes or closes the stream, so bytes still held in the stdio buffer do not
  // show here yet.
  std::string data;
  int closes = 0;
  // Looked at on each write callback and not in open(), so a test can set it before the stream
  // exists.
  bool fail_writes = false;

  // The stream keeps a raw pointer to this object. The Cookie must stay where it is and outlive
  // the stream, because the last flush and the close both come back into it.
  FILE *open() {
    // The read and seek callbacks stay null, so the stream cannot be repositioned and the writer
    // has to produce its bytes in order.
    cookie_io_functions_t io{};
    // Lambdas without captures convert to the plain function pointers that stdio wants; the object
    // therefore comes back through the void pointer.
    io.write = [](void *c, const char *buf, size_t n) -> ssize_t {
      auto *self = static_cast<Cookie *>(c);
      if (self->fail_writes)
        return -1;
      self->data.append(buf, n);
      return static_cast<ssize_t>(n);
    };
    io.close = [](void *c) {
      static_cast<Cookie *>(c)->closes++;
      return 0;
    };
    return fopencookie(this, "w", io);
  }
};

using Entry = int (*)(vesk_handle, FILE *, int, int, int, int);

// Writes with isbuffer 1 (the library closes the stream) and returns what
// reached the stream.
std::string written(vesk_handle h, int ciforcbf = VESK_OUTPUT_CIF, int flags = 0,
                    Entry entry = vesk_write_file, int *result = nullptr) {
  // There is no fclose here because isbuffer is 1. A call refused before the stream is taken over
  // leaves closes at 0 and fails the check below, so this helper does not suit refused arguments.
  Cookie cookie;
  FILE *stream = cookie.open();
  const int err = entry(h, stream, 1, ciforcbf, flags, 0);
  // A caller that passes result judges the code itself; without it, anything but 0 fails the test.
  // The stream has to be closed exactly once either way, also when the write stops halfway through
  // the tree.
  if (result != nullptr)
    *result = err;
  else
    EXPECT_EQ(err, 0);
  EXPECT_EQ(cookie.closes, 1);
  return cookie.data;
}

TEST(WriteFile, EmptyHandleGivesTheTwoHeaderLines) {
  Handle h;
  EXPECT_EQ(written(h), kCifHeader);
  EXPECT_EQ(written(h, VESK_OUTPUT_CBF),
            "###CBF: VERSION 1.6\r\n# CBF file written by Vesk v0.9.0\r\n");
  // Any value other than 1 means CBF.
  EXPECT_EQ(written(h, 7).substr(21, 5), "# CBF");
}

TEST(WriteFile, SingleItemsOfOneRow) {
  Handle h;
  ASSERT_EQ(vesk_new_datablock(h, "d"), 0);
  h.category("cell", {"length_a", "note"}, {{"5.959", "a b"}});
  EXPECT_EQ(written(h), kCifHeader + "\ndata_d\n\n_cell.length_a 5.959\n_cell.note 'a b'\n");
  // Offset 56 skips the CBF header: 21 bytes for the first line, then 33 characters and CR LF for
  // the second.
  EXPECT_EQ(written(h, VESK_OUTPUT_CBF).substr(56),
            "\r\ndata_d\r\n\r\n_cell.length_a 5.959\r\n_cell.note 'a b'\r\n");
}

TEST(WriteFile, LoopsAndGroups) {
  struct TreeCase {
    const char *name;
    std::vector<const char *> columns;
    // A null cell is a missing value and comes out as "?", as in the second case.
    std::vector<std::vector<const char *>> rows;
    // What follows the data block line. Each category opens with a blank line, and the rows after
    // the item names start with a blank.
    std::string expected;
  };
  // The cases fix when one row still becomes a loop: an array of four or more elements does, three
  // elements do not, and a column w beside v[1] to v[3] does not complete an array. In the
  // wrapping case the values are 30, 30 and 22 characters; with a blank before each that makes 85,
  // past the 80 of a line, so the third value moves down.
  const std::vector<TreeCase> all = {
      {"one column of three rows is a loop", {"a"}, {{"1"}, {"2"}, {"3"}},
       "\nloop_\n_c.a\n 1\n 2\n 3\n"},
      {"two columns of two rows", {"a", "b"}, {{"1", "x"}, {"2", nullptr}},
       "\nloop_\n_c.a\n_c.b\n 1 x\n 2 ?\n"},
      {"no rows gives the blank line alone", {"a", "b"}, {}, "\n"},
      {"vector[1] to vector[3] are single items",
       {"vector[1]", "vector[2]", "vector[3]"},
       {{"1", "2", "3"}},
       "\n_c.vector[1] 1\n_c.vector[2] 2\n_c.vector[3] 3\n"},
      {"a 3x3 matrix is an array loop",
       {"UB[1][1]", "UB[1][2]", "UB[1][3]", "UB[2][1]", "UB[2][2]", "UB[2][3]", "UB[3][1]",
        "UB[3][2]", "UB[3][3]"},
       {{"1", "2", "3", "4", "5", "6", "7", "8", "9"}},
       "\nloop_\n_c.UB[1][1]\n_c.UB[1][2]\n_c.UB[1][3]\n_c.UB[2][1]\n_c.UB[2][2]\n_c.UB[2][3]\n"
       "_c.UB[3][1]\n_c.UB[3][2]\n_c.UB[3][3]\n\n 1 2 3\n 4 5 6\n 7 8 9\n"},
      {"each array row of each loop row starts a line", {"v[1]", "v[2]", "v[3]", "v[4]"},
       {{"1", "2", "3", "4"}, {"5", "6", "7", "8"}},
       "\nloop_\n_c.v[1]\n_c.v[2]\n_c.v[3]\n_c.v[4]\n\n 1 2 3 4\n\n 5 6 7 8\n"},
      {"esd arrays count too", {"v[1]_esd", "v[2]_ESD", "v[3]_esd", "v[4]_esd"},
       {{"1", "2", "3", "4"}},
       "\nloop_\n_c.v[1]_esd\n_c.v[2]_ESD\n_c.v[3]_esd\n_c.v[4]_esd\n\n 1 2 3 4\n"},
      {"three elements of four are not an array", {"v[1]", "v[2]", "v[3]", "w"},
       {{"1", "2", "3", "4"}}, "\n_c.v[1] 1\n_c.v[2] 2\n_c.v[3] 3\n_c.w 4\n"},
      {"a text field in a loop row", {"a", "b"}, {{"1", "two\nlines"}, {"3", "4"}},
       "\nloop_\n_c.a\n_c.b\n 1\n;two\nlines\n;\n 3 4\n"},
      {"a long row wraps", {"a", "b", "c"},
       {{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
         "cccccccccccccccccccccc"},
        {"1", "2", "3"}},
       "\nloop_\n_c.a\n_c.b\n_c.c\n aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\n"
       " cccccccccccccccccccccc\n 1 2 3\n"},
  };
  for (const TreeCase &c : all) {
    SCOPED_TRACE(c.name);
    // A new handle for each case keeps the categories of earlier cases out of the compared output.
    Handle h;
    ASSERT_EQ(vesk_new_datablock(h, "d"), 0);
    h.category("c", c.columns, c.rows);
    EXPECT_EQ(written(h), kCifHeader + "\ndata_d\n" + c.expected);
  }
}

// Each single item ends with a line feed of its own, also after a value
// that ended its line, as a text field does.
TEST(WriteFile, SingleItemAfterATextField) {
  Handle h;
  ASSERT_EQ(vesk_new_datablock(h, "d"), 0);
  h.category("c", {"a", "b"}, {{"two\nlines", "1"}});
  EXPECT_EQ(written(h), kCifHeader + "\ndata_d\n\n_c.a\n;two\nlines\n;\n\n_c.b 1\n");
}

TEST(WriteFile, ColumnsOfUnequalLengthAreWrittenInRuns) {
  Handle h;
  ASSERT_EQ(vesk_new_datablock(h, "d"), 0);
  h.category("c", {"a", "b"}, {{"1", "x"}});
  // The cursor has to stand on column b, since the rows below are added to the cursor's node.
  // Afterwards a has one row and b has three.
  ASSERT_EQ(vesk_find_column(h, "b"), 0);
  for (const char *v : {"y", "z"})
    ASSERT_EQ(vesk_add_columnrow(h.get()->node, vesk_copy_string(nullptr, v, '\x80')), 0);
  // Neighbouring columns are grouped by their row count: a, with one row, becomes a single item,
  // and b, with three, a loop of its own.
  EXPECT_EQ(written(h), kCifHeader + "\ndata_d\n\n_c.a 1\n\nloop_\n_c.b\n x\n y\n z\n");

  // Runs without rows after a loop: no loop_ without values.
  for (const char *name : {"c", "e"}) {
    vesk_node *empty = nullptr;
    ASSERT_EQ(vesk_make_new_child(&empty, h.get()->node->parent, VESK_COLUMN,
                                  vesk_copy_string(nullptr, name, 0)),
              0);
  }
  // The two new columns both have no rows and so form one run, which adds a single blank line and
  // no item names.
  EXPECT_EQ(written(h), kCifHeader + "\ndata_d\n\n_c.a 1\n\nloop_\n_c.b\n x\n y\n z\n\n");
}

TEST(WriteFile, CategoryWithoutColumnsWritesNothing) {
  Handle h;
  ASSERT_EQ(vesk_new_datablock(h, "d"), 0);
  ASSERT_EQ(vesk_new_category(h, "empty"), 0);
  // Not even the blank line appears here, unlike a category that has columns but no rows.
  EXPECT_EQ(written(h), kCifHeader + "\ndata_d\n");
}

TEST(WriteFile, ItemNamesOfUnnamedAndUnderscoreColumns) {
  Handle h;
  ASSERT_EQ(vesk_new_datablock(h, "d"), 0);
  h.category("c", {"_own.name"}, {{"1"}});
  h.category("(none)", {"_plain"}, {{"2"}});
  h.category("", {"_empty"}, {{"3"}});
  // A column name that begins with an underscore is taken as the whole item name, so the category
  // "c" does not show up in "_own.name".
  EXPECT_EQ(written(h), kCifHeader + "\ndata_d\n\n_own.name 1\n\n_plain 2\n\n_empty 3\n");
}

TEST(WriteFile, TooLongCategoryNameIsWarnedAboutAndWritten) {
  const std::string long73(73, 'k');
  const std::string long90(90, 'k');
  struct NameCase {
    std::string category;
    std::string shown;  // the name in the warning
    std::string written;
  };
  // Underscore, 73 letters and ".a" make 76 characters. That still fits a line, so the name is
  // warned about but written whole.
  const std::string name73 = std::string(1, '_').append(long73).append(".a");
  // The warning shows 77 characters and three dots, 80 together, while the output keeps 80
  // characters of the name itself.
  const std::string cut76 = std::string(1, '_').append(long90, 0, 76);
  const std::string cut79 = std::string(1, '_').append(long90, 0, 79);
  const std::vector<NameCase> all = {
      {long73, name73, name73 + " 1\n"},
      // The cut name fills the line: the value goes to the next one.
      {long90, cut76, cut79 + "\n 1\n"},
  };
  for (const NameCase &c : all) {
    SCOPED_TRACE(c.category.size());
    Handle h;
    ASSERT_EQ(vesk_new_datablock(h, "d"), 0);
    h.category(c.category.c_str(), {"a"}, {{"1"}});
    // The warning goes to stderr during the write, so the capture has to start before it and be
    // collected straight after.
    testing::internal::CaptureStderr();
    const std::string out = written(h);
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, kCifHeader + "\ndata_d\n\n" + c.written);
    const std::string dots = c.category.size() > 80 ? "..." : "";
    EXPECT_EQ(messages, " Vesk: warning -- output line 6(1) column name too long or invalid\n"
                        "         converted to \"" + c.shown + dots + "\"\n");
  }
}

TEST(WriteFile, SaveFramesAndUnnamedBlocks) {
  Handle h;
  ASSERT_EQ(vesk_new_datablock(h, "d"), 0);
  ASSERT_EQ(vesk_new_saveframe(h, "f"), 0);
  h.category("c", {"a"}, {{"1"}});
  // The cursor is inside the save frame by now; new data blocks have to hang from the root, so the
  // test climbs up to it.
  vesk_node *root = h.get()->node;
  while (root->parent != nullptr)
    root = root->parent;
  // An unnamed data block with content, and an empty unnamed one.
  vesk_node *unnamed = nullptr;
  ASSERT_EQ(vesk_make_new_child(&unnamed, root, VESK_DATABLOCK, nullptr), 0);
  vesk_node *frame = nullptr;
  ASSERT_EQ(vesk_make_new_child(&frame, unnamed, VESK_SAVEFRAME, nullptr), 0);
  // The variable is reused for a data block. Only one "data_" is expected below, so this empty
  // unnamed block leaves no trace, while the unnamed block that has a child is opened.
  ASSERT_EQ(vesk_make_new_child(&frame, root, VESK_DATABLOCK, nullptr), 0);
  // The unnamed empty save frame is neither opened nor closed.
  EXPECT_EQ(written(h), kCifHeader + "\ndata_d\n\nsave_f\n\n_c.a 1\n\nsave_\n\ndata_\n");
}

TEST(WriteFile, LocalFileWritesFromTheCursor) {
  Handle h;
  ASSERT_EQ(vesk_new_datablock(h, "d"), 0);
  h.category("c", {"a"}, {{"1"}});
  ASSERT_EQ(vesk_find_category(h, "c"), 0);
  // With the cursor on a category, neither the header nor the data block line is written.
  EXPECT_EQ(written(h, VESK_OUTPUT_CIF, 0, vesk_write_local_file), "\n_c.a 1\n");
  ASSERT_EQ(vesk_find_column(h, "a"), 0);
  int err = 0;
  Cookie cookie;
  FILE *stream = cookie.open();
  // A column is too deep to start from and is refused. With isbuffer 0 the stream remains the
  // test's to close, and closing it before the check brings out any buffered bytes.
  EXPECT_EQ(vesk_write_local_file(h, stream, 0, VESK_OUTPUT_CIF, 0, 0), VESK_ERR_ARGUMENT);
  std::fclose(stream);
  EXPECT_EQ(cookie.data, "");
  // The whole-tree entry points write from the root wherever the cursor is.
  EXPECT_EQ(written(h, VESK_OUTPUT_CIF, 0, vesk_write_file, &err),
            kCifHeader + "\ndata_d\n\n_c.a 1\n");
  EXPECT_EQ(err, 0);
  EXPECT_EQ(vesk_rewind_datablock(h), 0);
  // From the data block its opening line is included, but the two header lines still are not.
  EXPECT_EQ(written(h, VESK_OUTPUT_CIF, 0, vesk_write_local_file), "\ndata_d\n\n_c.a 1\n");
}

TEST(WriteFile, WideFileKeepsLongValuesQuoted) {
  const std::string long100(100, 'w');
  const std::string value = long100 + " x";
  Handle h;
  ASSERT_EQ(vesk_new_datablock(h, "d"), 0);
  h.category("c", {"a"}, {{value.c_str()}});
  EXPECT_EQ(written(h, VESK_OUTPUT_CIF, 0, vesk_write_widefile),
            kCifHeader + "\ndata_d\n\n_c.a '" + value + "'\n");
  testing::internal::CaptureStderr();
  const std::string narrow = written(h);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("output line 7(1) folded"),
            std::string::npos);
  EXPECT_EQ(narrow, kCifHeader + "\ndata_d\n\n_c.a\n;\\\n" + long100.substr(0, 79) + "\\\n" +
                        long100.substr(79) + " x\\\n;\n\n");
}

TEST(WriteFile, ParseFlagsChooseTheCif2Forms) {
  Handle h;
  ASSERT_EQ(vesk_new_datablock(h, "d"), 0);
  h.category("c", {"a"}, {{"x"}});
  ASSERT_EQ(vesk_find_column(h, "a"), 0);
  // The value is stored without brackets; its "bkts" type together with the brackets flag makes
  // the writer add them.
  ASSERT_EQ(vesk_set_value(h, "1 2"), 0);
  ASSERT_EQ(vesk_set_typeofvalue(h, "bkts"), 0);
  EXPECT_EQ(written(h, VESK_OUTPUT_CIF, VESK_PARSE_BRACKETS),
            kCifHeader + "\ndata_d\n\n_c.a [1 2]\n");
}

TEST(WriteFile, WritingStoresTheTypeOfUntypedValues) {
  Handle h;
  ASSERT_EQ(vesk_new_datablock(h, "d"), 0);
  h.category("c", {"a"}, {{"it's x"}});
  // Called for its side effect: writing changes the tree, as the checks below show.
  written(h);
  ASSERT_EQ(vesk_find_column(h, "a"), 0);
  const char *type = nullptr;
  // The child slots of a column hold its cells as character strings, hence the cast from a node
  // pointer.
  const char *cell = h.get()->node->child[0] == nullptr
                         ? nullptr
                         : reinterpret_cast<const char *>(h.get()->node->child[0]);
  ASSERT_NE(cell, nullptr);
  // The first byte of a cell carries its type. It is compared as unsigned because a signed char
  // would be negative here and not equal 0xC2.
  EXPECT_EQ(static_cast<unsigned char>(cell[0]), 0xC2);
  EXPECT_EQ(vesk_get_typeofvalue(h, &type), 0);
  EXPECT_STREQ(type, "dblq");
}

TEST(WriteFile, EmptyTextReadsAsEmptyNotMissing) {
  Handle h;
  ASSERT_EQ(vesk_new_datablock(h, "d"), 0);
  h.category("c", {"a", "b"}, {{"", "1"}});
  // An empty string is written as two quotes, which keeps it apart from the "?" of a null cell.
  EXPECT_EQ(written(h), kCifHeader + "\ndata_d\n\n_c.a ''\n_c.b 1\n");
  ASSERT_EQ(vesk_find_column(h, "a"), 0);
  const char *type = nullptr;
  EXPECT_EQ(vesk_get_typeofvalue(h, &type), 0);
  EXPECT_STREQ(type, "word");
}

TEST(WriteFile, StreamOwnershipFollowsIsbuffer) {
  Handle h;
  Cookie kept;
  FILE *stream = kept.open();
  EXPECT_EQ(vesk_write_file(h, stream, 0, VESK_OUTPUT_CIF, 0, 0), 0);
  EXPECT_EQ(kept.closes, 0);
  // Checked before fclose, so the write has to flush the stream even when the caller keeps it.
  EXPECT_EQ(kept.data, kCifHeader);
  EXPECT_EQ(std::fputs("more", stream) >= 0, true);  // still the caller's and open
  std::fclose(stream);
  EXPECT_EQ(kept.data, kCifHeader + "more");

  Cookie taken;
  // The test must not close this stream itself: the library already has, and a second fclose would
  // be undefined behaviour.
  EXPECT_EQ(vesk_write_file(h, taken.open(), 1, VESK_OUTPUT_CIF, 0, 0), 0);
  EXPECT_EQ(taken.closes, 1);
  EXPECT_EQ(taken.data, kCifHeader);
}

TEST(WriteFile, RefusedFlagsWriteNothing) {
  struct Refusal {
    const char *name;
    int ciforcbf, flags, encoding;
  };
  const std::vector<Refusal> all = {
      {"both header kinds", VESK_OUTPUT_CIF, VESK_HDR_PLAIN | VESK_HDR_MIME, 0},
      {"two encodings", VESK_OUTPUT_CIF, 0, VESK_ENC_BASE64 | VESK_ENC_QP},
      {"no digest and a check", VESK_OUTPUT_CBF, VESK_DIGEST_NONE | VESK_DIGEST_CHECK, 0},
      {"plain headers and digest now", VESK_OUTPUT_CIF, VESK_HDR_PLAIN | VESK_DIGEST_NOW, 0},
      {"both byte orders", VESK_OUTPUT_CIF, 0, VESK_ENC_FORWARD | VESK_ENC_BACKWARD},
  };
  Handle h;
  for (const Entry entry : {Entry{vesk_write_file}, Entry{vesk_write_widefile},
                            Entry{vesk_write_local_file}}) {
    for (const Refusal &r : all) {
      SCOPED_TRACE(r.name);
      // Both values are tried because a refusal leaves the stream with the caller even when
      // isbuffer is 1, which is why the test closes it in either case.
      for (const int isbuffer : {0, 1}) {
        Cookie cookie;
        FILE *stream = cookie.open();
        EXPECT_EQ(entry(h, stream, isbuffer, r.ciforcbf, r.flags, r.encoding), VESK_ERR_ARGUMENT);
        EXPECT_EQ(cookie.closes, 0);  // a refused write does not take the stream over
        std::fclose(stream);
        // Compared after fclose, so header bytes left in the stdio buffer would be noticed.
        EXPECT_EQ(cookie.data, "");
      }
    }
  }
  Cookie cookie;
  FILE *stream = cookie.open();
  EXPECT_EQ(vesk_write_file(nullptr, stream, 0, VESK_OUTPUT_CIF, 0, 0), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_write_file(h, nullptr, 0, VESK_OUTPUT_CIF, 0, 0), VESK_ERR_ARGUMENT);
  std::fclose(stream);
  EXPECT_EQ(cookie.data, "");
  // A CBF clears the text encodings before the check: not refused.
  Cookie cbf;
  EXPECT_EQ(vesk_write_file(h, cbf.open(), 1, VESK_OUTPUT_CBF, 0, VESK_ENC_BASE64), 0);
  EXPECT_EQ(cbf.data.substr(21, 5), "# CBF");
}

TEST(WriteFile, FailedStreamWritesAreReturned) {
  Handle h;
  ASSERT_EQ(vesk_new_datablock(h, "d"), 0);
  h.category("c", {"a"}, {{"1"}});

  Cookie failing;
  failing.fail_writes = true;
  FILE *stream = failing.open();
  // The result is tested as a bit mask, so other error bits may be set beside the write error.
  EXPECT_NE(vesk_write_file(h, stream, 0, VESK_OUTPUT_CIF, 0, 0) & VESK_ERR_FILEWRITE, 0);
  std::fclose(stream);

  // On Linux this device opens normally and fails writes as if the disk were full. Where it does
  // not exist the step is passed over.
  FILE *full = std::fopen("/dev/full", "w");
  if (full != nullptr) {
    EXPECT_NE(vesk_write_file(h, full, 1, VESK_OUTPUT_CIF, 0, 0) & VESK_ERR_FILEWRITE, 0);
  }

  // An array and not a pointer to a literal, because mkstemp writes the final name into it.
  char path[] = "/tmp/vesk_write_ro_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // The stream is valid but opened for reading, so stdio itself refuses the write.
  FILE *read_only = std::fopen(path, "r");
  ASSERT_NE(read_only, nullptr);
  EXPECT_NE(vesk_write_file(h, read_only, 0, VESK_OUTPUT_CIF, 0, 0) & VESK_ERR_FILEWRITE, 0);
  std::fclose(read_only);
  std::remove(path);
}

TEST(WriteFile, NodesThatCannotBeWrittenStopTheWrite) {
  Handle h;
  ASSERT_EQ(vesk_new_datablock(h, "d"), 0);
  vesk_node *block = h.get()->node;
  vesk_node *function = nullptr;
  // A function node directly under a data block has no written form, so the write fails once it
  // gets there, after data_d is out.
  ASSERT_EQ(vesk_make_new_child(&function, block, VESK_FUNCTION,
                                vesk_copy_string(nullptr, "f", 0)),
            0);
  int err = 0;
  const std::string out = written(h, VESK_OUTPUT_CIF, 0, vesk_write_file, &err);
  EXPECT_EQ(err, VESK_ERR_ARGUMENT);
  EXPECT_EQ(out, kCifHeader + "\ndata_d\n");  // what came before stays written

  MemoryOut mem;
  EXPECT_EQ(vesk_write_node(h, nullptr, mem.file(), 0), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_write_node(h, function, mem.file(), 0), VESK_ERR_ARGUMENT);
  EXPECT_EQ(mem.text(), "");
}

TEST(WriteValue, CellsByRow) {
  Handle h;
  ASSERT_EQ(vesk_new_datablock(h, "d"), 0);
  h.category("c", {"a"}, {{"x y"}, {nullptr}});
  ASSERT_EQ(vesk_find_column(h, "a"), 0);
  vesk_node *column = h.get()->node;
  MemoryOut out;
  EXPECT_EQ(vesk_write_value(column, 0, out.file(), 0), 0);
  EXPECT_EQ(vesk_write_value(column, 1, out.file(), 0), 0);
  // Each value brings its own leading blank, so values written one after another stay apart
  // without help from the caller.
  EXPECT_EQ(out.text(), " 'x y' ?");
  EXPECT_EQ(vesk_write_value(column, 2, out.file(), 0), VESK_ERR_NOTFOUND);
  EXPECT_EQ(vesk_write_value(nullptr, 0, out.file(), 0), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_write_value(column->parent, 0, out.file(), 0), VESK_ERR_ARGUMENT);
  // The length passed below does not count the terminating null, so 80 needs 81 bytes.
  char name[81];
  EXPECT_EQ(vesk_compose_itemname(h, column, name, 80), 0);
  EXPECT_STREQ(name, "_c.a");
  // A name that does not fit is cut and still stored: a limit of 3 leaves "_c." along with the
  // error.
  EXPECT_EQ(vesk_compose_itemname(h, column, name, 3), VESK_ERR_FORMAT);
  EXPECT_STREQ(name, "_c.");
  // Columns that would have no item name at all.
  for (const char *category : {static_cast<const char *>(nullptr), "", "(none)"}) {
    SCOPED_TRACE(category == nullptr ? "null" : category);
    vesk_node *block = column->parent->parent;
    vesk_node *unnamed_category = nullptr, *unnamed_column = nullptr;
    ASSERT_EQ(vesk_make_new_child(&unnamed_category, block, VESK_CATEGORY,
                                  vesk_copy_string(nullptr, category, 0)),
              0);
    ASSERT_EQ(vesk_make_new_child(&unnamed_column, unnamed_category, VESK_COLUMN, nullptr), 0);
    EXPECT_EQ(vesk_compose_itemname(h, unnamed_column, name, 80), VESK_ERR_FORMAT);
    EXPECT_STREQ(name, "_(null)");
  }
  EXPECT_EQ(vesk_compose_itemname(h, column->parent, name, 80), VESK_ERR_ARGUMENT);
}

TEST(WriteFile, AllocationFailuresAreReturnedWithoutLeaks) {
  Handle h;
  ASSERT_EQ(vesk_new_datablock(h, "d"), 0);
  h.category("c", {"a", "b"}, {{"1", "x y"}, {"2", "text\nfield"}});
  // Taken before any failure is forced, as the text a later full write has to match.
  const std::string expected = written(h);
  bool succeeded = false;
  // Each round lets the write get one allocation further, until none fails. The same handle serves
  // all rounds, so a failed write must leave the tree fit for the next. The limit of 50 ends the
  // loop if success does not come, and the last check then fails.
  for (long n = 0; n < 50 && !succeeded; ++n) {
    SCOPED_TRACE(n);
    Cookie cookie;
    FILE *stream = cookie.open();
    // Set after the stream is opened and switched off before it is closed, so that the failure
    // falls within the write call.
    vesk::detail::set_alloc_countdown(n);
    const int err = vesk_write_file(h, stream, 0, VESK_OUTPUT_CIF, 0, 0);
    vesk::detail::set_alloc_countdown(-1);
    std::fclose(stream);
    if (err == 0) {
      succeeded = true;
      EXPECT_EQ(cookie.data, expected);
    } else {
      EXPECT_EQ(err, VESK_ERR_ALLOC);
    }
  }
  EXPECT_TRUE(succeeded);
}

}  // namespace
