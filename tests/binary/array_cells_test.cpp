// Arrays in binary cells: storing, fetching, parameters, digests and the
// moves between the three kinds of cell.
#include <cstring>
#include <string>
#include <vector>

#include "binary_test_support.h"
#include "internal/vesk_core_internal.h"

namespace {

using vesk_test::digest_of;

// Tests drive one free-standing column node, mainly through its row 0. A test fills a cell either
// with vesk_set_binary, which encodes an array into the context's temporary file, or with
// file_cell, which points the cell at bytes in a stream. It then fetches the data or asks for the
// parameters, and afterwards looks at the cell text again, because both calls can rewrite it: the
// digest may become marked as checked, and a text-encoded cell may become a temporary one. Rows of
// the column share one context and so one temporary file, which makes offsets depend on what was
// stored earlier in the same test.
class Cells : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(vesk_make_node(&column_, VESK_COLUMN, nullptr, nullptr), 0); }
  // The framework runs this even when the assertion in SetUp fails, and then column_ is still null
  // and there is nothing to free.
  void TearDown() override {
    if (column_ != nullptr) {
      EXPECT_EQ(vesk_free_node(column_), 0);
    }
  }
  // Returns a copy, so a test can keep the text and compare it after the row has been rewritten. A
  // null value comes back as an empty string, so the two can't be told apart here.
  std::string cell(unsigned row = 0) {
    const char *value = nullptr;
    EXPECT_EQ(vesk_get_columnrow(&value, column_, row), 0);
    return value ? value : "";
  }
  // The first character of a binary cell is its type code. The cast keeps a code above 127
  // positive, so that it compares equal to the VESK_BINTEXT constants where plain char is signed.
  // An empty cell gives 0, the terminator of the string.
  int type(unsigned row = 0) { return static_cast<unsigned char>(cell(row)[0]); }

  // A file object over a real stream holding bytes, handed to a cell of the
  // given type at start: the cell owns the only connection.
  void file_cell(const std::string &bytes, int type, long start, long size, const char *digest,
                 int bits, unsigned compression, int read_headers, size_t dimover = 0) {
    FILE *stream = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    // The stream was just written, and C requires a repositioning call before the same stream is
    // read.
    std::rewind(stream);
    vesk_file *file = nullptr;
    ASSERT_EQ(vesk_make_file(&file, stream), 0);
    // With VESK_DIGEST_CHECK here, a fetch verifies the cell's recorded digest; with 0 a digest
    // that does not match goes unnoticed.
    file->read_headers = read_headers;
    // Fixed for each cell made here: id 5, digest not yet checked, signed integers, little endian,
    // fast dimension 10. Tests expect these values back, so changing one means changing them too.
    // A dimover of 0 means that no element count is recorded. A failed assertion leaves only this
    // helper, not the test that called it.
    ASSERT_EQ(vesk_set_bintext(column_, 0, type, 5, file, start, size, 0, digest, bits, 1, 0,
                               "little_endian", dimover, 10, 0, 0, 0, compression),
              0);
    // Gives up the connection from vesk_make_file, leaving the cell's own. Replacing the cell, as
    // the tests with loops do, then releases the file as well.
    ASSERT_EQ(vesk_delete_fileconnection(&file), 0);
  }

  vesk_node *column_ = nullptr;
};

TEST_F(Cells, StoredArrayIsATemporaryCell) {
  std::vector<int> values(1000);
  // Runs from -5000 to 31963, so a lost sign would show in the comparison at the end.
  for (int i = 0; i < 1000; ++i)
    values[i] = i * 37 - 5000;
  ASSERT_EQ(vesk_set_binary(column_, 0, VESK_COMPRESS_NONE, 1, values.data(), 4, 1, 1000, 0,
                            "little_endian", 1000, 0, 0, 0, 0),
            0);
  EXPECT_EQ(type(), VESK_BINTEXT_TEMPORARY);
  // Fields: id file start size checked digest bits sign ...
  char id[16], file[32], start[32], size[32], bits[16];
  int checked = 0, sign = 0;
  char digest[32];
  // The type character is skipped, and all eight conversions must succeed. Numbers in the cell are
  // hexadecimal: 1000 elements of 4 bytes are 4000 bytes, written fa0, and 32 bits are written 20.
  // The field widths are one less than the buffers, to leave room for the terminator.
  ASSERT_EQ(std::sscanf(cell().c_str() + 1, "%15s %31s %31s %31s %d %31s %15s %d", id, file, start,
                        size, &checked, digest, bits, &sign),
            8);
  EXPECT_STREQ(size, "fa0");
  EXPECT_STREQ(bits, "20");
  EXPECT_EQ(sign, 1);
  // A stored array counts as checked from the start, since its digest was taken from the very
  // bytes being written.
  EXPECT_EQ(checked, 1);
  const std::string raw(reinterpret_cast<const char *>(values.data()), 4000);
  EXPECT_EQ(std::string(digest), digest_of(raw));

  std::vector<int> back(1000);
  size_t nelem_read = 0, dimfast, dimmid, dimslow, padding;
  int realarray = -1;
  const char *byteorder = nullptr;
  ASSERT_EQ(vesk_get_binary(column_, 0, nullptr, back.data(), 4, 1, 1000, &nelem_read, &realarray,
                            &byteorder, nullptr, &dimfast, &dimmid, &dimslow, &padding),
            0);
  EXPECT_EQ(back, values);
  EXPECT_EQ(realarray, 0);
}

TEST_F(Cells, OnlyLittleEndianIsStored) {
  short v[3] = {1, -2, 3};
  // Gives the row an ordinary value first, so that the refused store below has something to
  // replace.
  ASSERT_EQ(vesk_set_columnrow(column_, 0, vesk_copy_string(nullptr, "old", '\xC0'), 1), 0);
  EXPECT_EQ(vesk_set_binary(column_, 0, VESK_COMPRESS_NONE, 1, v, 2, 1, 3, 0, "BIG_ENDIAN", 3, 0, 0,
                            0, 0),
            VESK_ERR_FORMAT);
  EXPECT_EQ(cell(), "");  // the old value went, nothing took its place
  // The name of the byte order is matched without regard to case. The same upper-case spelling
  // style passes here, so the refusal above is due to the order itself.
  EXPECT_EQ(vesk_set_binary(column_, 0, VESK_COMPRESS_NONE, 1, v, 2, 1, 3, 0, "LITTLE_ENDIAN", 3,
                            0, 0, 0, 0),
            0);
  EXPECT_EQ(type(), VESK_BINTEXT_TEMPORARY);
}

TEST_F(Cells, ParametersWithoutDecoding) {
  // Uncompressed, 16 bits, no element count, 200 bytes: 100 elements of 2.
  file_cell(std::string(200, 'x'), VESK_BINTEXT_FILE, 0, 200, nullptr, 16, VESK_COMPRESS_NONE, 0);
  unsigned compression = 0;
  size_t elsize = 0, nelem = 0, dimfast = 0;
  int elsigned = -1, elunsigned = -1, id = 0;
  // Everything comes from the cell's fields: 16 bits give an element size of 2, the sign field
  // gives signed and not unsigned, and 200 bytes / 2 give 100 elements. Outputs passed as null are
  // skipped.
  ASSERT_EQ(vesk_binary_parameters(column_, 0, &compression, &id, nullptr, &elsize, &elsigned,
                                   &elunsigned, &nelem, nullptr, nullptr, nullptr, nullptr,
                                   &dimfast, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(compression, unsigned(VESK_COMPRESS_NONE));
  EXPECT_EQ(id, 5);
  EXPECT_EQ(elsize, 2u);
  EXPECT_EQ(nelem, 100u);
  EXPECT_EQ(elsigned, 1);
  EXPECT_EQ(elunsigned, 0);
  EXPECT_EQ(dimfast, 10u);
  // With no output at all, not even the compression that the other calls in these tests ask for,
  // the call is an argument error.
  EXPECT_EQ(vesk_binary_parameters(column_, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr),
            VESK_ERR_ARGUMENT);
}

TEST_F(Cells, ElementCountWalkedWithoutWidthOrCount) {
  // Neither a width (bits 0) nor a count (dimover 0) is recorded, so the size in bytes can't be
  // divided into elements.
  file_cell(std::string(200, 'x'), VESK_BINTEXT_FILE, 0, 200, nullptr, 0,
            VESK_COMPRESS_BYTE_OFFSET, 0);
  unsigned compression = 0;
  // Both start with values the call would not produce, which tells a written result from an
  // untouched variable.
  size_t nelem = 99, elsize = 7;
  ASSERT_EQ(vesk_binary_parameters(column_, 0, &compression, nullptr, nullptr, &elsize, nullptr,
                                   nullptr, &nelem, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr),
            0);
  // Each 'x' is a one-byte delta: walking the stream counts 200 fields.
  EXPECT_EQ(nelem, 200u);
  EXPECT_EQ(elsize, 7u);  // left as it was
}

TEST_F(Cells, LyingSizeNeverReadsBeyondTheCell) {
  // 8 bytes of data recorded as 6: only 3 two-byte elements come out, and
  // the caller's buffer past them is untouched.
  file_cell(std::string("\x01\x00\x02\x00\x03\x00\x04\x00", 8), VESK_BINTEXT_FILE, 0, 6, nullptr,
            16, VESK_COMPRESS_NONE, 0);
  // The nines mark what the fetch must leave alone. Six elements are asked for and the file holds
  // four, but 6 recorded bytes / 2 allow three.
  short out[6] = {9, 9, 9, 9, 9, 9};
  size_t nelem_read = 0, dimfast, dimmid, dimslow, padding;
  int realarray;
  const char *byteorder;
  EXPECT_EQ(vesk_get_binary(column_, 0, nullptr, out, 2, 1, 6, &nelem_read, &realarray,
                            &byteorder, nullptr, &dimfast, &dimmid, &dimslow, &padding),
            0);
  EXPECT_EQ(nelem_read, 3u);
  const short expected[6] = {1, 2, 3, 9, 9, 9};
  EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0);
  // A buffer smaller than the data gets what fits.
  short two[2] = {0, 0};
  EXPECT_EQ(vesk_get_binary(column_, 0, nullptr, two, 2, 1, 2, &nelem_read, &realarray,
                            &byteorder, nullptr, &dimfast, &dimmid, &dimslow, &padding),
            0);
  EXPECT_EQ(nelem_read, 2u);
  EXPECT_EQ(two[1], 2);
}

TEST_F(Cells, ByteOffsetFetchStopsAtTheArrayNotAtTheBuffer) {
  // Row 0: three elements; row 1 right after it in the temporary file, whose
  // bytes a fetch of row 0 into a longer buffer must not decode.
  const int values[3] = {7, -7, 300};
  const int next[3] = {1, 2, 3};
  // The end of row 0 is known in two ways: from the recorded count of 3, or, with a dimover of 0,
  // only from the recorded size. Both must stop the decoder.
  for (size_t dimover : {size_t{3}, size_t{0}}) {
    SCOPED_TRACE(dimover);
    ASSERT_EQ(vesk_set_binary(column_, 0, VESK_COMPRESS_BYTE_OFFSET, 1, const_cast<int *>(values),
                              4, 1, 3, 0, "little_endian", dimover, 0, 0, 0, 0),
              0);
    ASSERT_EQ(vesk_set_binary(column_, 1, VESK_COMPRESS_BYTE_OFFSET, 1, const_cast<int *>(next),
                              4, 1, 3, 0, "little_endian", 3, 0, 0, 0, 0),
              0);
    // The deltas of row 0 are 7, -14 and 307. The first two take a byte each, the third an escape
    // byte and two more, 5 bytes in all. Row 1 follows with three deltas of 1, so a decoder
    // running on would put 301, 302 and 303 where the -1 entries must survive.
    int back[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    size_t nelem_read = 0, dimfast, dimmid, dimslow, padding;
    int realarray;
    const char *byteorder;
    ASSERT_EQ(vesk_get_binary(column_, 0, nullptr, back, 4, 1, 8, &nelem_read, &realarray,
                              &byteorder, nullptr, &dimfast, &dimmid, &dimslow, &padding),
              0);
    EXPECT_EQ(nelem_read, 3u);
    const int expected[8] = {7, -7, 300, -1, -1, -1, -1, -1};
    EXPECT_EQ(std::memcmp(back, expected, sizeof back), 0);
  }
  // An empty array fetches as nothing, and reports no elements.
  ASSERT_EQ(vesk_set_binary(column_, 0, VESK_COMPRESS_BYTE_OFFSET, 1, nullptr, 4, 1, 0, 0,
                            "little_endian", 0, 0, 0, 0, 0),
            0);
  int back[2] = {-1, -1};
  // The counts start at 9, so the zeros expected below must have been written by the calls. A
  // count of zero is a result to report, not an error.
  size_t nelem_read = 9, nelem = 9, dimfast, dimmid, dimslow, padding;
  int realarray;
  const char *byteorder;
  unsigned compression = 0;
  EXPECT_EQ(vesk_get_binary(column_, 0, nullptr, back, 4, 1, 2, &nelem_read, &realarray,
                            &byteorder, nullptr, &dimfast, &dimmid, &dimslow, &padding),
            0);
  EXPECT_EQ(nelem_read, 0u);
  EXPECT_EQ(back[0], -1);
  ASSERT_EQ(vesk_binary_parameters(column_, 0, &compression, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, &nelem, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(nelem, 0u);
}

TEST_F(Cells, CompressedDataLongerThanTheirSizeAreRefused) {
  std::vector<int> values(200);
  // The first delta is 0 and takes one byte; each of the other 199 is 1000 and takes three, an
  // escape byte and a 16-bit value. That makes 598 bytes.
  for (int i = 0; i < 200; ++i)
    values[i] = i * 1000;  // differences that need more than one byte
  ASSERT_EQ(vesk_set_binary(column_, 0, VESK_COMPRESS_BYTE_OFFSET, 1, values.data(), 4, 1, 200, 0,
                            "little_endian", 200, 0, 0, 0, 0),
            0);
  // A second array right after it in the temporary file.
  ASSERT_EQ(vesk_set_binary(column_, 1, VESK_COMPRESS_BYTE_OFFSET, 1, values.data(), 4, 1, 200, 0,
                            "little_endian", 200, 0, 0, 0, 0),
            0);
  vesk_file *file = nullptr;
  long start = 0;
  size_t size = 0;
  // Only the file, offset and size are needed, to write the same cell again with a false size.
  ASSERT_EQ(vesk_get_bintext(column_, 0, nullptr, nullptr, &file, &start, &size, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
            0);
  // Still claims 200 elements, but in 5 bytes fewer, so the last two fields no longer fit. The
  // bytes cut off are still in the file, and a decoder that went by the count alone would succeed.
  ASSERT_EQ(vesk_set_bintext(column_, 0, VESK_BINTEXT_TEMPORARY, 1, file, start,
                             static_cast<long>(size) - 5, 0, nullptr, 32, 1, 0, "little_endian",
                             200, 0, 0, 0, 0, VESK_COMPRESS_BYTE_OFFSET),
            0);
  std::vector<int> back(200);
  size_t nelem_read = 0, dimfast, dimmid, dimslow, padding;
  int realarray;
  const char *byteorder;
  EXPECT_EQ(vesk_get_binary(column_, 0, nullptr, back.data(), 4, 1, 200, &nelem_read, &realarray,
                            &byteorder, nullptr, &dimfast, &dimmid, &dimslow, &padding),
            VESK_ERR_FORMAT);
  // The truthful neighbour still reads.
  EXPECT_EQ(vesk_get_binary(column_, 1, nullptr, back.data(), 4, 1, 200, &nelem_read, &realarray,
                            &byteorder, nullptr, &dimfast, &dimmid, &dimslow, &padding),
            0);
  EXPECT_EQ(back, values);
}

TEST_F(Cells, DataCutShortIsAReadError) {
  // Here the recorded size of 8 is more than the file holds, so the data run out in the file
  // itself, which is a read error and not a format error.
  file_cell(std::string("\x01\x00\x02", 3), VESK_BINTEXT_FILE, 0, 8, nullptr, 16,
            VESK_COMPRESS_NONE, 0);
  short out[4];
  size_t nelem_read = 0, dimfast, dimmid, dimslow, padding;
  int realarray;
  const char *byteorder;
  EXPECT_EQ(vesk_get_binary(column_, 0, nullptr, out, 2, 1, 4, &nelem_read, &realarray,
                            &byteorder, nullptr, &dimfast, &dimmid, &dimslow, &padding),
            VESK_ERR_FILEREAD);
  // The count is reported along with the error: 3 bytes hold one whole 16-bit element, and the odd
  // byte is not counted.
  EXPECT_EQ(nelem_read, 1u);
}

TEST_F(Cells, DigestOfARawCellIsCheckedOnce) {
  const std::string data("\x05\x00\x06\x00", 4);
  for (bool good : {false, true}) {
    SCOPED_TRACE(good ? "matching" : "mismatch");
    const std::string digest = digest_of(good ? data : "other");
    // Two leading bytes make the section start at offset 2, so digesting from the beginning of the
    // file would give a mismatch even in the good case.
    file_cell("xx" + data, VESK_BINTEXT_FILE, 2, 4, digest.c_str(), 16, VESK_COMPRESS_NONE,
              VESK_DIGEST_CHECK);
    EXPECT_EQ(vesk_check_digest(column_, 0), good ? 0 : VESK_ERR_FORMAT);
    int checked = -1;
    ASSERT_EQ(vesk_get_bintext(column_, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &checked,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr),
              0);
    // Only a match is recorded in the cell. After a mismatch it stays unchecked, so the next fetch
    // tests the digest again instead of relying on the earlier call.
    EXPECT_EQ(checked, good ? 1 : 0);
    // Fetching fails the same way while the digest does not match.
    short out[2];
    size_t nelem_read = 0, dimfast, dimmid, dimslow, padding;
    int realarray;
    const char *byteorder;
    EXPECT_EQ(vesk_get_binary(column_, 0, nullptr, out, 2, 1, 2, &nelem_read, &realarray,
                              &byteorder, nullptr, &dimfast, &dimmid, &dimslow, &padding),
              good ? 0 : VESK_ERR_FORMAT);
  }
}

// A MIME section whose body is the Base64 form of the bytes 05 00 06 00, which the tests hold in
// data: two little-endian 16-bit values, 5 and 6. The empty line ends the header, and the digest
// is filled in by mime_text.
constexpr char base64_section[] =
    "Content-Transfer-Encoding: BASE64\nX-Binary-Size: 4\n"
    "Content-MD5: %s\n\nBQAGAA==\n--CIF-BINARY-FORMAT-SECTION----\n;\n";

// The text without the digest is a little over 100 characters, so an MD5 digest in Base64, 24
// characters, fits easily. Anything too long would be cut off by snprintf, not written past the
// buffer.
std::string mime_text(const std::string &digest) {
  char text[300];
  std::snprintf(text, sizeof text, base64_section, digest.c_str());
  return text;
}

TEST_F(Cells, TextEncodedCellMovesToTheTemporaryFile) {
  const std::string data("\x05\x00\x06\x00", 4);
  // The section begins after the leading newline, hence a start of 1. The size of 4 is that of the
  // decoded bytes, not of the Base64 text.
  file_cell("\n" + mime_text(digest_of(data)), VESK_BINTEXT_MIME, 1, 4, digest_of(data).c_str(),
            16, VESK_COMPRESS_NONE, VESK_DIGEST_CHECK, 2);
  short out[2] = {};
  size_t nelem_read = 0, dimover = 0, dimfast, dimmid, dimslow, padding;
  int realarray, id = 0;
  const char *byteorder;
  ASSERT_EQ(vesk_get_binary(column_, 0, &id, out, 2, 1, 2, &nelem_read, &realarray, &byteorder,
                            &dimover, &dimfast, &dimmid, &dimslow, &padding),
            0);
  EXPECT_EQ(out[0], 5);
  EXPECT_EQ(out[1], 6);
  // To deliver the elements the fetch decodes the section into the temporary file and rewrites the
  // cell to point there. The id and the dimensions must survive that rewrite.
  EXPECT_EQ(type(), VESK_BINTEXT_TEMPORARY);
  EXPECT_EQ(id, 5);
  EXPECT_EQ(dimover, 2u);
  EXPECT_EQ(dimfast, 10u);
  size_t size = 0;
  int checked = 0;
  unsigned compression = 0;
  // The rewritten cell describes the decoded bytes: four of them, uncompressed, with the digest
  // already verified during the move.
  ASSERT_EQ(vesk_get_bintext(column_, 0, nullptr, nullptr, nullptr, nullptr, &size, &checked,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, &compression),
            0);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(checked, 1);
  EXPECT_EQ(compression, unsigned(VESK_COMPRESS_NONE));
}

TEST_F(Cells, TextEncodedCellThatFailsStaysWhereItIs) {
  const std::string data("\x05\x00\x06\x00", 4);
  struct Case {
    const char *what;
    std::string text;
    long size;
    int error;
  };
  // The first case has a digest that belongs to other bytes; the second promises 6 bytes where the
  // body decodes to 4; the third lacks the colon after X-Binary-Size; the fourth ends before the
  // empty line that closes a header, so it is reported as a read error.
  const Case cases[] = {
      {"digest mismatch", "\n" + mime_text(digest_of("other")), 4, VESK_ERR_FORMAT},
      {"fewer bytes than the cell says", "\n" + mime_text(digest_of(data)), 6, VESK_ERR_FORMAT},
      {"header damaged", "\nContent-Transfer-Encoding: BASE64\nX-Binary-Size 4\n\n", 4,
       VESK_ERR_FORMAT},
      {"header cut short", "\nContent-Transfer-Encoding: BASE64\n", 4, VESK_ERR_FILEREAD},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The cell carries the header's digest, as the reader records it.
    const std::string digest = c.text.find(digest_of("other")) != std::string::npos
                                   ? digest_of("other")
                                   : digest_of(data);
    file_cell(c.text, VESK_BINTEXT_MIME, 1, c.size, digest.c_str(), 16, VESK_COMPRESS_NONE,
              VESK_DIGEST_CHECK);
    // Calls the move directly, without a fetch around it. On failure the cell must keep its type
    // and go on naming the encoded section.
    EXPECT_EQ(vesk_mime_temp(column_, 0), c.error);
    EXPECT_EQ(type(), VESK_BINTEXT_MIME);
  }
  // Clearing the row drops the last cell. Had a failed move kept a connection to the temporary
  // file, the context would still hold that file in the check below.
  EXPECT_EQ(vesk_set_columnrow(column_, 0, nullptr, 1), 0);
  EXPECT_EQ(column_->context->temporary, nullptr);  // no cell uses it
}

// A raw cell read with its digest checked is digested in the same pass as
// it is decoded: a mismatch anywhere in the section, also beyond the
// elements asked for, is still refused, and leaves the cell unchecked.
TEST_F(Cells, DigestCheckedInTheDecodingPass) {
  struct Case {
    const char *what;
    std::string data;
    int bits;
    unsigned compression;
    size_t dimover;
  };
  // All three sections decode to 5 and 6, so the same expectations serve each: as 16-bit values in
  // the first, as deltas 5 and 1 in the others. They differ in how the end is found: by size, by a
  // count of 2, or by decoding until the bytes run out.
  const Case cases[] = {
      {"uncompressed", std::string("\x05\x00\x06\x00", 4), 16, VESK_COMPRESS_NONE, 2},
      {"byte offset with a count", std::string("\x05\x01", 2), 16, VESK_COMPRESS_BYTE_OFFSET, 2},
      {"byte offset counted as decoded", std::string("\x05\x01", 2), 16,
       VESK_COMPRESS_BYTE_OFFSET, 0},
  };
  for (const Case &c : cases) {
    // Asking for one element leaves the last byte outside what the caller wants, though it still
    // belongs to what the digest covers.
    for (size_t asked : {size_t{2}, size_t{1}}) {
      for (bool good : {true, false}) {
        SCOPED_TRACE(std::string(c.what) + (good ? ", matching" : ", last byte differs") +
                     ", elements asked " + std::to_string(asked));
        // The file keeps the right data; it is the recorded digest that is taken from a copy with
        // one bit of the last byte flipped. Only a digest that takes in the whole section, last
        // byte included, can tell the two cases apart.
        std::string other = c.data;
        other.back() = static_cast<char>(other.back() ^ 0x40);
        const std::string digest = digest_of(good ? c.data : other);
        file_cell("xyz" + c.data, VESK_BINTEXT_FILE, 3, static_cast<long>(c.data.size()),
                  digest.c_str(), c.bits, c.compression, VESK_DIGEST_CHECK, c.dimover);
        const std::string before = cell();
        short out[2] = {-1, -1};
        // 77 elements and a dimension of 0 can't come from these cells, so they show whether a
        // refused fetch wrote its outputs.
        size_t nelem_read = 77, dimfast = 0, dimmid, dimslow, padding;
        int realarray;
        const char *byteorder;
        // The second round starts from what the first left in the cell. A matching array must
        // still be fetched once it is marked as checked, and a mismatch must be refused again.
        for (int pass = 0; pass < 2; ++pass) {
          EXPECT_EQ(vesk_get_binary(column_, 0, nullptr, out, 2, 1, asked, &nelem_read,
                                    &realarray, &byteorder, nullptr, &dimfast, &dimmid, &dimslow,
                                    &padding),
                    good ? 0 : VESK_ERR_FORMAT);
        }
        int checked = -1;
        ASSERT_EQ(vesk_get_bintext(column_, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   &checked, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr),
                  0);
        if (good) {
          EXPECT_EQ(checked, 1);
          EXPECT_EQ(nelem_read, asked);
          EXPECT_EQ(out[0], 5);
          EXPECT_EQ(out[1], asked == 2 ? 6 : -1);
          EXPECT_EQ(dimfast, 10u);
        } else {
          // The contents of out are not compared here: decoding and digesting share a pass, so
          // elements may already be in the buffer when the mismatch shows.
          EXPECT_EQ(checked, 0);
          EXPECT_EQ(cell(), before);
          EXPECT_EQ(nelem_read, 77u);  // no count is reported for a refused array
          EXPECT_EQ(dimfast, 0u);
        }
      }
    }
  }
}

TEST_F(Cells, DigestCheckedFetchUnderAllocationFailures) {
  const std::string data("\x05\x01\x7f", 3);
  file_cell(data, VESK_BINTEXT_FILE, 0, 3, digest_of(data).c_str(), 16, VESK_COMPRESS_BYTE_OFFSET,
            VESK_DIGEST_CHECK);
  const std::string before = cell();
  int err = VESK_ERR_ALLOC;
  long n = 0;
  short out[3] = {};
  size_t nelem_read = 0, dimfast, dimmid, dimslow, padding;
  int realarray;
  const char *byteorder;
  // Each round lets one more allocation succeed before one fails, until the fetch gets through.
  // The limit of 50 keeps the loop finite if it never does.
  for (; err != 0 && n < 50; ++n) {
    vesk::detail::set_alloc_countdown(n);
    err = vesk_get_binary(column_, 0, nullptr, out, 2, 1, 3, &nelem_read, &realarray, &byteorder,
                          nullptr, &dimfast, &dimmid, &dimslow, &padding);
    // Switched off before the checks, so that they don't run under the simulated failure.
    vesk::detail::set_alloc_countdown(-1);
    if (err != 0) {
      // Tested as a bit, since error codes can be combined and the allocation failure may come
      // with others.
      EXPECT_NE(err & VESK_ERR_ALLOC, 0) << err;
      EXPECT_EQ(cell(), before);  // still unchecked, still on its file
    }
  }
  ASSERT_EQ(err, 0);
  // The counter is also raised after the round that succeeds, so success at the first attempt
  // would leave 1. More than 1 means at least one failure was really seen.
  EXPECT_GT(n, 1);
  // The elements are running sums of the deltas 5, 1 and 127, the last being 133. 0x7f is the
  // largest delta that takes a single byte.
  EXPECT_EQ(out[2], 5 + 1 + 127);
  int checked = 0;
  ASSERT_EQ(vesk_get_bintext(column_, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &checked,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(checked, 1);
}

// A fetch reads its section from the file once: a byte-offset section
// without a count is counted while it is decoded, and a digest to check is
// taken in the same pass, not in a pass of its own.
TEST_F(Cells, FetchReadsItsSectionOnce) {
  constexpr size_t n = 300000;  // one-byte deltas of 1, or 16-bit values 0x0101
  const std::string data(n, '\x01');
  const std::string digest = digest_of(data);
  struct Case {
    const char *what;
    unsigned compression;
    size_t dimover;
    int read_headers;
    size_t elements;
  };
  const Case cases[] = {
      {"byte offset without a count", VESK_COMPRESS_BYTE_OFFSET, 0, 0, n},
      {"byte offset, digest checked", VESK_COMPRESS_BYTE_OFFSET, n, VESK_DIGEST_CHECK, n},
      {"byte offset without a count, digest checked", VESK_COMPRESS_BYTE_OFFSET, 0,
       VESK_DIGEST_CHECK, n},
      {"uncompressed, digest checked", VESK_COMPRESS_NONE, n / 2, VESK_DIGEST_CHECK, n / 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    vesk_test::CountingStream stream(data);
    vesk_file *file = nullptr;
    ASSERT_EQ(vesk_make_file(&file, stream.get()), 0);
    file->read_headers = c.read_headers;
    // The digest is recorded as unchecked in all four cases, but only those with VESK_DIGEST_CHECK
    // in read_headers have to verify it.
    ASSERT_EQ(vesk_set_bintext(column_, 0, VESK_BINTEXT_FILE, 5, file, 0, n, 0, digest.c_str(),
                               16, 1, 0, "little_endian", c.dimover, 0, 0, 0, 0, c.compression),
              0);
    ASSERT_EQ(vesk_delete_fileconnection(&file), 0);
    // One element more than the longest section holds, so the fetch has to find the end by itself
    // instead of stopping at a full buffer.
    std::vector<short> out(n + 1, -1);
    size_t nelem_read = 0, dimfast, dimmid, dimslow, padding;
    int realarray;
    const char *byteorder;
    ASSERT_EQ(vesk_get_binary(column_, 0, nullptr, out.data(), 2, 1, n + 1, &nelem_read,
                              &realarray, &byteorder, nullptr, &dimfast, &dimmid, &dimslow,
                              &padding),
              0);
    EXPECT_EQ(nelem_read, c.elements);
    // The byte-offset sum reaches 300000, which does not fit 16 bits and wraps: 300000 - 4 * 65536
    // = 37856, or -27680 as a signed short. Uncompressed, each pair of 01 bytes is simply 0x0101.
    EXPECT_EQ(out[c.elements - 1], c.compression == VESK_COMPRESS_NONE ? 0x0101 : short(n));
    // The section once, and at most a buffer's worth of read-ahead.
    EXPECT_LT(stream.bytes_read(), n + n / 2);
    ASSERT_EQ(vesk_set_columnrow(column_, 0, nullptr, 1), 0);  // closes the stream
    // One close exactly: the cell held the last connection, and the file must not close its stream
    // twice.
    EXPECT_EQ(stream.closes(), 1);
  }
}

// Without an element count a byte-offset section is counted as it is
// decoded, within its recorded size: data that end inside a field, or a
// file that ends before the size, are refused as the count walk refuses
// them.
TEST_F(Cells, CountlessByteOffsetFetchEndsWithItsBytes) {
  struct Case {
    const char *what;
    std::string file_bytes;
    long size;
    int error;
    size_t nelem_read;
  };
  // The bytes 05 and 01 give 5 and 6. 0x80 announces a 16-bit delta, here 10 00, or 16, for a
  // third element of 22. In the second case that delta lacks its high byte; in the third the file
  // has 2 of the 4 bytes recorded.
  const Case cases[] = {
      {"whole fields", std::string("\x05\x01\x80\x10\x00", 5), 5, 0, 3},
      {"ends inside a field", std::string("\x05\x01\x80\x10", 4), 4, VESK_ERR_FORMAT, 2},
      {"file shorter than the size", std::string("\x05\x01", 2), 4, VESK_ERR_FILEREAD, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    file_cell(c.file_bytes, VESK_BINTEXT_FILE, 0, c.size, nullptr, 16, VESK_COMPRESS_BYTE_OFFSET,
              0);
    short out[8] = {};
    size_t nelem_read = 0, dimfast, dimmid, dimslow, padding;
    int realarray;
    const char *byteorder;
    EXPECT_EQ(vesk_get_binary(column_, 0, nullptr, out, 2, 1, 8, &nelem_read, &realarray,
                              &byteorder, nullptr, &dimfast, &dimmid, &dimslow, &padding),
              c.error);
    // Whole elements decoded before the error are counted and delivered, unlike after a digest
    // mismatch, where no count is reported.
    EXPECT_EQ(nelem_read, c.nelem_read);
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(out[1], 6);
    if (c.error == 0) {
      EXPECT_EQ(out[2], 6 + 0x10);
    }
  }
}

// Reporting the parameters of a text-encoded section needs only its
// header, so the section is not decoded and the temporary file is not
// touched; a digest still to be checked is checked by decoding without
// storing.  Only a stream that must be read to answer (a byte-offset
// stream without a count) is decoded, once, into the temporary file.
TEST_F(Cells, ParametersOfATextEncodedSectionLeaveItEncoded) {
  const std::string data("\x05\x00\x06\x00", 4);
  for (int read_headers : {0, int{VESK_DIGEST_CHECK}}) {
    for (bool good : {true, false}) {
      SCOPED_TRACE(std::to_string(read_headers) + (good ? " matching" : " mismatch"));
      const std::string digest = digest_of(good ? data : "other");
      file_cell("\n" + mime_text(digest), VESK_BINTEXT_MIME, 1, 4, digest.c_str(), 16,
                VESK_COMPRESS_NONE, read_headers, 2);
      unsigned compression = 0;
      size_t elsize = 0, nelem = 0;
      // A wrong digest matters only when checking was asked for. Otherwise the header answers the
      // question and the mismatch stays unseen.
      const int expected = good || read_headers == 0 ? 0 : VESK_ERR_FORMAT;
      EXPECT_EQ(vesk_binary_parameters(column_, 0, &compression, nullptr, nullptr, &elsize,
                                       nullptr, nullptr, &nelem, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr),
                expected);
      EXPECT_EQ(type(), VESK_BINTEXT_MIME);
      // Holds in later rounds too: file_cell replaced the temporary cell left by the round before,
      // and with its last cell gone the context let the temporary file go.
      EXPECT_EQ(column_->context->temporary, nullptr);
      int checked = -1;
      ASSERT_EQ(vesk_get_bintext(column_, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 &checked, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr),
                0);
      EXPECT_EQ(checked, good && read_headers != 0 ? 1 : 0);
      // A refused section is not fetched. The round with a wrong digest but no checking does go
      // on, and its fetch is expected to succeed.
      if (expected != 0)
        continue;
      EXPECT_EQ(elsize, 2u);
      EXPECT_EQ(nelem, 2u);
      // The data asked for are decoded then, into the temporary file.
      short out[2] = {};
      size_t nelem_read = 0, dimfast, dimmid, dimslow, padding;
      int realarray;
      const char *byteorder;
      ASSERT_EQ(vesk_get_binary(column_, 0, nullptr, out, 2, 1, 2, &nelem_read, &realarray,
                                &byteorder, nullptr, &dimfast, &dimmid, &dimslow, &padding),
                0);
      EXPECT_EQ(out[1], 6);
      EXPECT_EQ(type(), VESK_BINTEXT_TEMPORARY);
    }
  }

  // A byte-offset stream without a count: "BQF/" holds the three one-byte
  // deltas 5, 1 and 127.
  file_cell("\nContent-Transfer-Encoding: BASE64\nX-Binary-Size: 3\n\nBQF/\n"
            "--CIF-BINARY-FORMAT-SECTION----\n;\n",
            VESK_BINTEXT_MIME, 1, 3, nullptr, 16, VESK_COMPRESS_BYTE_OFFSET, 0);
  // Nothing in the cell gives a count, and with byte offset the 3 bytes alone don't tell the
  // number of elements, so the stream has to be decoded to answer.
  unsigned compression = 0;
  size_t nelem = 0;
  ASSERT_EQ(vesk_binary_parameters(column_, 0, &compression, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, &nelem, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(nelem, 3u);
  EXPECT_EQ(type(), VESK_BINTEXT_TEMPORARY);
}

// A packed stream names its element count in a header of its own: for a
// section still text-encoded that header alone is decoded to report it,
// and the section itself waits until its data are asked for.
TEST(TextEncodedStreamHeader, ParametersDecodeOnlyTheStreamHeader) {
  std::vector<int> values(500);
  // Values between -300 and 699 in an irregular order, so both signs and varying differences go
  // through the packing.
  for (size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<int>(i * i % 1000) - 300;
  FILE *stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  {
    // The writer lives in a block of its own and is freed before reading starts. Freeing it must
    // leave the stream open, since the same stream is rewound and read below.
    vesk_handle w = nullptr;
    ASSERT_EQ(vesk_make_handle(&w), 0);
    ASSERT_EQ(vesk_require_category(w, "array_data"), 0);
    ASSERT_EQ(vesk_require_column(w, "data"), 0);
    ASSERT_EQ(vesk_new_row(w), 0);
    ASSERT_EQ(vesk_set_integerarray_wdims(w, VESK_COMPRESS_PACKED, 1, values.data(), 4, 1,
                                          values.size(), "little_endian", 0, 0, 0, 0),
              0);
    ASSERT_EQ(vesk_write_file(w, stream, 0, VESK_OUTPUT_CIF, VESK_HDR_MIME, VESK_ENC_BASE64), 0);
    ASSERT_EQ(vesk_free_handle(w), 0);
  }
  std::rewind(stream);
  vesk_handle h = nullptr;
  ASSERT_EQ(vesk_make_handle(&h), 0);
  ASSERT_EQ(vesk_read_file(h, stream, 0), 0);  // the handle owns the stream now
  ASSERT_EQ(vesk_find_category(h, "array_data"), 0);
  ASSERT_EQ(vesk_find_column(h, "data"), 0);
  vesk_node *column = vesk_get_link(h->node);
  // A precondition for the rest: reading must have left the section encoded, or the test would
  // show nothing about reporting from the header.
  ASSERT_EQ(vesk_is_mimebinary(column, 0), 1);

  // Comparison covers every member. A member that neither call wrote would keep its default in
  // both objects and compare equal, which is why compression, count and element size are also
  // checked by value.
  struct Parameters {
    unsigned compression = 0;
    size_t nelem = 0, elsize = 0;
    int eltype = 0, elsigned = 0, elunsigned = 0, minelem = 1, maxelem = -1;
    bool operator==(const Parameters &) const = default;
  };
  const auto parameters = [&](Parameters &p) {
    return vesk_binary_parameters(column, 0, &p.compression, nullptr, &p.eltype, &p.elsize,
                                  &p.elsigned, &p.elunsigned, &p.nelem, &p.minelem, &p.maxelem,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  };
  Parameters encoded;
  ASSERT_EQ(parameters(encoded), 0);
  // Only the low byte names the method here; flags in higher bits, which may accompany it, are
  // masked off.
  EXPECT_EQ(encoded.compression & 0xFF, unsigned{VESK_COMPRESS_PACKED});
  EXPECT_EQ(encoded.nelem, values.size());
  EXPECT_EQ(encoded.elsize, 4u);
  EXPECT_EQ(vesk_is_mimebinary(column, 0), 1);
  // With no temporary file in the context, the section can't have been decoded into it just to
  // report the parameters.
  EXPECT_EQ(column->context->temporary, nullptr);

  std::vector<int> back(values.size());
  size_t nelem_read = 0, dimfast, dimmid, dimslow, padding;
  int realarray;
  const char *byteorder;
  ASSERT_EQ(vesk_get_binary(column, 0, nullptr, back.data(), 4, 1, back.size(), &nelem_read,
                            &realarray, &byteorder, nullptr, &dimfast, &dimmid, &dimslow,
                            &padding),
            0);
  EXPECT_EQ(back, values);
  EXPECT_EQ(vesk_is_mimebinary(column, 0), 0);
  EXPECT_NE(column->context->temporary, nullptr);
  // Decoded, the stream reports what its header alone reported.
  Parameters decoded;
  ASSERT_EQ(parameters(decoded), 0);
  EXPECT_TRUE(decoded == encoded);
  EXPECT_EQ(vesk_free_handle(h), 0);
}

TEST_F(Cells, LastTemporaryCellTakesTheTemporaryFileWithIt) {
  // The fifth byte is the terminator of the literal; only the four letters are stored.
  char bytes[5] = "abcd";
  ASSERT_EQ(vesk_set_binary(column_, 0, VESK_COMPRESS_NONE, 1, bytes, 1, 0, 4, 0, "little_endian",
                            4, 0, 0, 0, 0),
            0);
  ASSERT_EQ(vesk_set_binary(column_, 1, VESK_COMPRESS_NONE, 1, bytes, 1, 0, 4, 0, "little_endian",
                            4, 0, 0, 0, 0),
            0);
  long start = -1;
  ASSERT_EQ(vesk_get_bintext(column_, 1, nullptr, nullptr, nullptr, &start, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
            0);
  // Arrays are appended to the shared file: row 0 takes bytes 0 to 3, so row 1 starts at 4.
  EXPECT_EQ(start, 4);
  ASSERT_NE(column_->context->temporary, nullptr);
  // One connection for the context itself and one for each of the two cells.
  EXPECT_EQ(vesk_file_connections(column_->context->temporary), 3u);
  // Freeing the first value leaves the file in use by row 1. Only when the second goes is the
  // context's own connection the last, and then the file is dropped.
  ASSERT_EQ(vesk_free_value(column_->context, column_, 0), 0);
  ASSERT_EQ(vesk_free_value(column_->context, column_, 1), 0);
  EXPECT_EQ(column_->context->temporary, nullptr);
  ASSERT_EQ(vesk_set_binary(column_, 0, VESK_COMPRESS_NONE, 1, bytes, 1, 0, 4, 0, "little_endian",
                            4, 0, 0, 0, 0),
            0);
  ASSERT_EQ(vesk_get_bintext(column_, 0, nullptr, nullptr, nullptr, &start, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
            0);
  // An offset of 0 shows a fresh file. In the old one the new array would have followed the 8
  // bytes stored before.
  EXPECT_EQ(start, 0);
}

TEST_F(Cells, AllocationFailureSweepOfStoringAndFetching) {
  std::vector<int> values(300);
  // Differences between squares grow from 1 to 597, so the array uses both one-byte deltas and
  // escaped 16-bit ones.
  for (int i = 0; i < 300; ++i)
    values[i] = i * i;
  int err = VESK_ERR_ALLOC;
  long n = 0;
  for (; err != 0 && n < 200; ++n) {
    vesk::detail::set_alloc_countdown(n);
    err = vesk_set_binary(column_, 0, VESK_COMPRESS_BYTE_OFFSET, 1, values.data(), 4, 1, 300, 0,
                          "little_endian", 300, 0, 0, 0, 0);
    vesk::detail::set_alloc_countdown(-1);
    if (err != 0) {
      EXPECT_NE(err & VESK_ERR_ALLOC, 0) << err;
      const char *value = nullptr;
      (void)vesk_get_columnrow(&value, column_, 0);  // the row may not exist yet
      // A failed store must leave no half-made cell. Either the row was never created, and value
      // keeps its initial null, or it exists and holds null.
      EXPECT_EQ(value, nullptr);
    }
  }
  ASSERT_EQ(err, 0);
  EXPECT_GT(n, 1);
  std::vector<int> back(300);
  size_t nelem_read = 0, dimfast, dimmid, dimslow, padding;
  int realarray;
  const char *byteorder;
  ASSERT_EQ(vesk_get_binary(column_, 0, nullptr, back.data(), 4, 1, 300, &nelem_read, &realarray,
                            &byteorder, nullptr, &dimfast, &dimmid, &dimslow, &padding),
            0);
  EXPECT_EQ(back, values);
}

}  // namespace

namespace {

// The bare identifier 0 compresses as packed version 1; the cell records
// VESK_COMPRESS_PACKED with the flags, so that the array can be fetched
// (a stream under 0 would have no stream header to read).
TEST_F(Cells, IdentifierZeroIsStoredAsPackedVersionOne) {
  std::vector<int> values(120);
  // Scatters the values over the range -150 to 150.
  for (int i = 0; i < 120; ++i)
    values[i] = (i * 7919) % 301 - 150;
  // The identifier bits are zero and only a flag is set. The dimensions 10 * 4 * 3 agree with the
  // 120 elements.
  ASSERT_EQ(vesk_set_binary(column_, 0, 0x0000 | VESK_UNCORRELATED_SECTIONS, 1, values.data(), 4, 1, 120, 0,
                            "little_endian", 120, 10, 4, 3, 0),
            0);
  unsigned compression = 0;
  size_t nelem = 0;
  ASSERT_EQ(vesk_binary_parameters(column_, 0, &compression, nullptr, nullptr, nullptr, nullptr, nullptr, &nelem,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  // The flag is kept and the identifier filled in, so the cell's record agrees with the stream
  // that was written.
  EXPECT_EQ(compression, unsigned(VESK_COMPRESS_PACKED | VESK_UNCORRELATED_SECTIONS));
  EXPECT_EQ(nelem, 120u);
  // 12345 lies outside the range of the values, so the extra last entry shows whether the fetch
  // wrote past the 120 elements.
  std::vector<int> back(121, 12345);
  size_t nelem_read = 0, dimfast, dimmid, dimslow, padding;
  int realarray = -1;
  const char *byteorder = nullptr;
  // Asked for one more than it holds: the cell gives what its stream counts.
  ASSERT_EQ(vesk_get_binary(column_, 0, nullptr, back.data(), 4, 1, 121, &nelem_read, &realarray, &byteorder,
                            nullptr, &dimfast, &dimmid, &dimslow, &padding),
            0);
  EXPECT_EQ(nelem_read, 120u);
  EXPECT_EQ(std::vector<int>(back.begin(), back.begin() + 120), values);
  EXPECT_EQ(back[120], 12345);
}

}  // namespace
