// The bintext of binary cells, the release of their file connections, and
// decoding a text-encoded section.
#include <cstring>
#include <string>

#include "binary_test_support.h"
#include "internal/vesk_core_internal.h"

namespace {

using vesk_test::CountingStream;
using vesk_test::InputFile;

// 24 characters, so it fits the char[25] buffers of these tests with its terminator. It is well
// formed and must therefore come back unchanged, unlike the text given in
// InvalidDigestIsRecordedAsHyphensAndUnchecked.
constexpr char empty_digest[] = "1B2M2Y8AsgTpgAmY7PhCfg==";

// A column of a fresh tree, freed with the test.
class Column : public testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body but still run TearDown, which is why
  // TearDown checks column_ for null.
  void SetUp() override { ASSERT_EQ(vesk_make_node(&column_, VESK_COLUMN, nullptr, nullptr), 0); }
  // The tree is freed after the test body, along with whatever cells are still in it. A test whose
  // cell cannot be released that way has to detach it first.
  void TearDown() override {
    if (column_ != nullptr) {
      EXPECT_EQ(vesk_free_node(column_), 0);
    }
  }
  // The first character of a non-null value is its type byte and the text starts at +1. An empty
  // row gives null with a return of 0, so callers must check before they index.
  const char *cell(unsigned row = 0) {
    const char *value = nullptr;
    EXPECT_EQ(vesk_get_columnrow(&value, column_, row), 0);
    return value;
  }
  vesk_node *column_ = nullptr;
};

TEST_F(Column, RecordsAndReadsEverySixteenFields) {
  CountingStream stream("");
  vesk_file *file = nullptr;
  ASSERT_EQ(vesk_make_file(&file, stream.get()), 0);
  // Nearly every field gets a different value, so that two swapped fields would show up in the
  // comparisons below. The row is 2 in a fresh column, which also covers setting a row past the
  // end. The id of -5 and the -3 passed as a size_t check that negative numbers survive being
  // written as text and read back.
  ASSERT_EQ(vesk_set_bintext(column_, 2, VESK_BINTEXT_FILE, -5, file, 0x1234, 4000, 1,
                             empty_digest, 32, 1, 0, "big_endian", 1000, 40, 25,
                             static_cast<size_t>(-3), 7, VESK_COMPRESS_PACKED | VESK_FLAT_IMAGE),
            0);
  // One connection is ours from vesk_make_file, the other was added for the cell.
  EXPECT_EQ(vesk_file_connections(file), 2u);
  EXPECT_EQ(vesk_is_binary(column_, 2), 1);
  EXPECT_EQ(vesk_is_mimebinary(column_, 2), 0);
  EXPECT_EQ(static_cast<unsigned char>(cell(2)[0]), VESK_BINTEXT_FILE);

  // real starts at 9 because 0 is the expected result: a field that was never written would
  // otherwise pass.
  int type = 0, id = 0, checked = 0, bits = 0, sign = 0, real = 9;
  vesk_file *got_file = nullptr;
  long start = 0;
  size_t size = 0, dimover = 0, dimfast = 0, dimmid = 0, dimslow = 0, padding = 0;
  char digest[25] = {};
  const char *byteorder = nullptr;
  unsigned compression = 0;
  ASSERT_EQ(vesk_get_bintext(column_, 2, &type, &id, &got_file, &start, &size, &checked, digest,
                             &bits, &sign, &real, &byteorder, &dimover, &dimfast, &dimmid,
                             &dimslow, &padding, &compression),
            0);
  EXPECT_EQ(type, VESK_BINTEXT_FILE);
  EXPECT_EQ(id, -5);
  EXPECT_EQ(got_file, file);
  EXPECT_EQ(start, 0x1234);
  EXPECT_EQ(size, 4000u);
  EXPECT_EQ(checked, 1);
  EXPECT_STREQ(digest, empty_digest);
  EXPECT_EQ(bits, 32);
  EXPECT_EQ(sign, 1);
  EXPECT_EQ(real, 0);
  EXPECT_STREQ(byteorder, "big_endian");
  EXPECT_EQ(dimover, 1000u);
  EXPECT_EQ(dimfast, 40u);
  EXPECT_EQ(dimmid, 25u);
  EXPECT_EQ(dimslow, static_cast<size_t>(-3));
  EXPECT_EQ(padding, 7u);
  EXPECT_EQ(compression, unsigned(VESK_COMPRESS_PACKED | VESK_FLAT_IMAGE));

  // Our own connection goes; the cell's keeps the stream open.
  ASSERT_EQ(vesk_delete_fileconnection(&file), 0);
  EXPECT_EQ(stream.closes(), 0);
  // The cell holds the last connection by now, so freeing its value has to close the stream, and
  // exactly once.
  ASSERT_EQ(vesk_free_value(column_->context, column_, 2), 0);
  EXPECT_EQ(stream.closes(), 1);
  EXPECT_EQ(cell(2), nullptr);
}

TEST_F(Column, InvalidDigestIsRecordedAsHyphensAndUnchecked) {
  vesk_file *file = nullptr;
  ASSERT_EQ(vesk_make_file(&file, nullptr), 0);
  // The digest is passed as already checked (1), yet its text is not a valid digest. The flag must
  // not survive without a digest to back it.
  ASSERT_EQ(vesk_set_bintext(column_, 0, VESK_BINTEXT_TEMPORARY, 1, file, 0, 10, 1,
                             "not a digest", 8, 0, 0, "little_endian", 0, 0, 0, 0, 0,
                             VESK_COMPRESS_NONE),
            0);
  // Starts at neither 0 nor 1, so the 0 expected below must have been written by the call.
  int checked = 7;
  char digest[25] = {};
  ASSERT_EQ(vesk_get_bintext(column_, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &checked,
                             digest, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(checked, 0);
  EXPECT_STREQ(digest, "------------------------");
  // Take the cell's connection back by hand: the file is no temporary file
  // of the tree's context, so the cell must not be freed through the tree.
  const char *value = cell();
  // The last argument of 0 leaves the old value alive, where 1 would free it. That keeps the
  // pointer fetched above valid for vesk_free_string.
  ASSERT_EQ(vesk_set_columnrow(column_, 0, nullptr, 0), 0);
  vesk_free_string(nullptr, value);
  vesk_free_file(&file);
}

TEST_F(Column, ByteOrderFieldIsReadByItsFirstLetter) {
  struct Case {
    const char *recorded, *delivered;
  };
  // Case does not matter and neither does the rest of the word: "LITTLE_ENDIAN" is delivered in
  // lower case, and "Bogus order with blanks" counts as big-endian for its B. The blanks matter
  // too, because the fields of a bintext are separated by blanks and an order spread over several
  // words must not shift the ones after it.
  const Case cases[] = {{"big_endian", "big_endian"},
                        {"LITTLE_ENDIAN", "little_endian"},
                        {"x", "unknown"},
                        {"Bogus order with blanks", "big_endian"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.recorded);
    CountingStream stream("");
    vesk_file *file = nullptr;
    ASSERT_EQ(vesk_make_file(&file, stream.get()), 0);
    ASSERT_EQ(vesk_set_bintext(column_, 0, VESK_BINTEXT_FILE, 1, file, 0, 10, 0, nullptr, 8, 0, 0,
                               c.recorded, 0, 0, 0, 0, 0, VESK_COMPRESS_NONE),
              0);
    // Dropping our connection at once leaves the cell with the only one, which the closes() check
    // at the end of each pass relies on.
    vesk_delete_fileconnection(&file);
    const char *byteorder = nullptr;
    // The padding comes after the byte order in the text, so reading 0 instead of 99 shows that
    // the parser found its place again.
    size_t padding = 99;
    ASSERT_EQ(vesk_get_bintext(column_, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, &byteorder, nullptr, nullptr,
                               nullptr, nullptr, &padding, nullptr),
              0);
    EXPECT_STREQ(byteorder, c.delivered);
    EXPECT_EQ(padding, 0u);
    // Replacing the cell releases its connection and so the stream.
    ASSERT_EQ(vesk_set_columnrow(column_, 0, nullptr, 1), 0);
    EXPECT_EQ(stream.closes(), 1);
  }
}

TEST_F(Column, ReaderFormWithoutWidthsIsAccepted) {
  CountingStream stream("");
  vesk_file *file = nullptr;
  ASSERT_EQ(vesk_make_file(&file, stream.get()), 0);
  char text[300];
  // Printing starts at text + 1 to leave room for the type byte. Id, start, size and bits are in
  // hexadecimal and the rest of the numbers in decimal: a size of 0x10 is written as "10" and must
  // be read as 16, while the compression 0x70 is written as "112".
  const int n = std::snprintf(text + 1, sizeof text - 1,
                              "%lx %p %lx %lx %d %s %x %d %d %s %ld %ld %ld %ld %ld %u", 3ul,
                              static_cast<void *>(file), 0x40ul, 0x10ul, 0, "------------------------",
                              16u, 0, 1, "little_endian", 8l, 8l, 0l, 0l, 0l, 0x70u);
  ASSERT_GT(n, 0);
  text[0] = static_cast<char>(VESK_BINTEXT_MIME);
  // The type argument is 0 because the text already carries its type byte in front. The column
  // takes over the copy.
  ASSERT_EQ(vesk_set_columnrow(column_, 0, vesk_copy_string(nullptr, text, 0), 1), 0);
  EXPECT_EQ(vesk_is_mimebinary(column_, 0), 1);
  int id = 0, bits = 0, real = 0;
  size_t size = 0, dimover = 0;
  long start = 0;
  unsigned compression = 0;
  ASSERT_EQ(vesk_get_bintext(column_, 0, nullptr, &id, nullptr, &start, &size, nullptr, nullptr,
                             &bits, nullptr, &real, nullptr, &dimover, nullptr, nullptr, nullptr,
                             nullptr, &compression),
            0);
  EXPECT_EQ(id, 3);
  EXPECT_EQ(start, 0x40);
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(bits, 16);
  EXPECT_EQ(real, 1);
  EXPECT_EQ(dimover, 8u);
  EXPECT_EQ(compression, unsigned(VESK_COMPRESS_BYTE_OFFSET));
  // The cell owns the connection the "reader" made: freeing closes.
  ASSERT_EQ(vesk_free_value(column_->context, column_, 0), 0);
  EXPECT_EQ(stream.closes(), 1);
}

TEST_F(Column, TextAndDamagedCellsAreRefused) {
  // Here the type byte is passed separately and is put in front of "plain". It marks ordinary
  // text, hence VESK_ERR_ASCII below.
  ASSERT_EQ(vesk_set_columnrow(column_, 0, vesk_copy_string(nullptr, "plain", '\xC0'), 1), 0);
  // The first byte passes as a binary type, but the text ends after three fields, so it fails
  // later than the plain text does, with VESK_ERR_FORMAT.
  ASSERT_EQ(vesk_set_columnrow(column_, 1, vesk_copy_string(nullptr, "\xC4 1 2 3", 0), 1), 0);
  int type = 0;
  EXPECT_EQ(vesk_is_binary(column_, 0), 0);
  EXPECT_EQ(vesk_get_bintext(column_, 0, &type, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
            VESK_ERR_ASCII);
  EXPECT_EQ(vesk_get_bintext(column_, 1, &type, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
            VESK_ERR_FORMAT);
  // The column has only rows 0 and 1, so this is a missing row and not an empty one.
  EXPECT_EQ(vesk_get_bintext(column_, 5, &type, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
            VESK_ERR_NOTFOUND);
  // A damaged text names no file to release: take it out by hand.
  const char *damaged = cell(1);
  // Detached without being freed, since freeing it as a binary value would need the file its text
  // fails to name.
  ASSERT_EQ(vesk_set_columnrow(column_, 1, nullptr, 0), 0);
  vesk_free_string(nullptr, damaged);
}

TEST_F(Column, BadArgumentsLeaveTheCell) {
  vesk_file *file = nullptr;
  ASSERT_EQ(vesk_make_file(&file, nullptr), 0);
  // Three refusals follow, with one bad argument each: a type that is not binary, a null file and
  // a negative start.
  EXPECT_EQ(vesk_set_bintext(column_, 0, 0xC0, 1, file, 0, 1, 0, nullptr, 8, 0, 0,
                             "little_endian", 0, 0, 0, 0, 0, 0x40),
            VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_set_bintext(column_, 0, VESK_BINTEXT_FILE, 1, nullptr, 0, 1, 0, nullptr, 8, 0,
                             0, "little_endian", 0, 0, 0, 0, 0, 0x40),
            VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_set_bintext(column_, 0, VESK_BINTEXT_FILE, 1, file, -1, 1, 0, nullptr, 8, 0, 0,
                             "little_endian", 0, 0, 0, 0, 0, 0x40),
            VESK_ERR_ARGUMENT);
  // Still only our own connection: a refused call must not leave one behind.
  EXPECT_EQ(vesk_file_connections(file), 1u);
  EXPECT_EQ(vesk_free_value(nullptr, nullptr, 0), VESK_ERR_ARGUMENT);
  vesk_free_file(&file);
}

TEST_F(Column, AllocationFailureLeavesTheOldValueAndNoConnection) {
  CountingStream stream("");
  vesk_file *file = nullptr;
  ASSERT_EQ(vesk_make_file(&file, stream.get()), 0);
  ASSERT_EQ(vesk_set_columnrow(column_, 0, vesk_copy_string(nullptr, "old", '\xC0'), 1), 0);
  // Set to the failure code only so that the loop is entered.
  int err = VESK_ERR_ALLOC;
  // Each pass lets the failure strike one allocation later, until the call gets through. The limit
  // of 20 keeps a call that fails every time from looping forever, and the check after the loop
  // then reports it.
  for (long n = 0; err == VESK_ERR_ALLOC && n < 20; ++n) {
    vesk::detail::set_alloc_countdown(n);
    err = vesk_set_bintext(column_, 0, VESK_BINTEXT_FILE, 1, file, 0, 1, 0, nullptr, 8, 0, 0,
                           "little_endian", 0, 0, 0, 0, 0, 0x40);
    // Switched off before anything else runs, or the checks below could hit the failure
    // themselves.
    vesk::detail::set_alloc_countdown(-1);
    if (err == VESK_ERR_ALLOC) {
      // The + 1 skips the type byte.
      EXPECT_STREQ(cell() + 1, "old");
      EXPECT_EQ(vesk_file_connections(file), 1u);
    }
  }
  EXPECT_EQ(err, 0);
  EXPECT_EQ(vesk_file_connections(file), 2u);
  vesk_delete_fileconnection(&file);
  ASSERT_EQ(vesk_free_value(column_->context, column_, 0), 0);
  EXPECT_EQ(stream.closes(), 1);
}

TEST(ReadMime, DecodesBase64AndQuotedPrintable) {
  struct Case {
    const char *what, *text;
    int error;
    const char *data;
  };
  // Each text is a header, a blank line and the encoded body. In the quoted-printable case "=3D"
  // stands for "=" and the "=" at the line end is a soft break that adds nothing, so "a=3Db="
  // yields the three bytes "a=b" that the size announces. The last case announces 30 bytes but
  // holds 3, which is a read error and not a format error.
  const Case cases[] = {
      {"base64",
       "Content-Transfer-Encoding: BASE64\nX-Binary-Size: 3\nX-Binary-ID: 4\n"
       "Content-MD5: kAFQmDzST7DWlj99KOF/cg==\n\nYWJj\n--CIF",
       0, "abc"},
      {"quoted-printable", "Content-Transfer-Encoding: QUOTED-PRINTABLE\nX-Binary-Size: 3\n\na=3Db=\n",
       0, "a=b"},
      {"raw section", "Content-Transfer-Encoding: BINARY\nX-Binary-Size: 3\n\nabc", VESK_ERR_FORMAT,
       ""},
      {"no size", "Content-Transfer-Encoding: BASE64\n\nYWJj\n", VESK_ERR_FORMAT, ""},
      {"size without a number", "Content-Transfer-Encoding: BASE64\nX-Binary-Size: n/a\n\nYWJj\n",
       VESK_ERR_FORMAT, ""},
      {"empty array", "Content-Transfer-Encoding: BASE64\nX-Binary-Size: 0\n\n\n--CIF", 0, ""},
      {"size 0 with elements", "Content-Transfer-Encoding: BASE64\nX-Binary-Size: 0\n"
       "X-Binary-Number-of-Elements: 3\n\nYWJj\n", VESK_ERR_FORMAT, ""},
      {"no encoding", "X-Binary-Size: 3\n\nYWJj\n", VESK_ERR_FORMAT, ""},
      {"data cut short", "Content-Transfer-Encoding: BASE64\nX-Binary-Size: 30\n\nYWJj\n",
       VESK_ERR_FILEREAD, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    InputFile in(c.text);
    vesk_file *out = nullptr;
    ASSERT_EQ(vesk_make_file(&out, nullptr), 0);
    size_t size = 0;
    long id = 0;
    char old_digest[25] = {}, new_digest[25] = {};
    EXPECT_EQ(vesk_read_mime(in.get(), out, &size, &id, old_digest, new_digest), c.error);
    if (c.error == 0) {
      EXPECT_EQ(size, std::strlen(c.data));
      const char *base = out->characters_base;
      // characters points at the current position in the buffer and characters_used counts the
      // bytes from there on. Adding the distance from the base gives everything written, wherever
      // the position stands.
      EXPECT_EQ(std::string(base, out->characters - base + out->characters_used), c.data);
      char expected[25];
      // The digest is computed from the current position onwards, so the file must be rewound
      // first.
      ASSERT_EQ(vesk_set_fileposition(out, 0, SEEK_SET), 0);
      ASSERT_EQ(vesk_md5digest(out, size, expected), 0);
      EXPECT_STREQ(new_digest, expected);
    }
    vesk_free_file(&out);
  }
}

}  // namespace
