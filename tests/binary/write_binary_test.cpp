// The binary section writer, byte for byte.
#include <cstring>
#include <string>
#include <vector>

#include "binary_test_support.h"

#include <vesk/vesk_write_binary.h>

namespace {

using vesk_test::CountingStream;
using vesk_test::le64;
using vesk_test::digest_of;

// Pins down the output of vesk_write_binary by comparing it with expected bytes. The tests put a
// cell in row 0 of the fixture's column, either from an array with vesk_set_binary or from
// ready-made bytes with make_cell, and then write it out. Most go through write(), which
// normalises the flags, writes to a temporary stream and reads everything back as a string. The
// tests of refusals and of moved cells set up the output file themselves, because they need flags
// or a last argument that write() does not pass. Expected text is spelled with line feeds and goes
// through crlf() where the output is CBF.
std::string crlf(std::string s) {
  std::string out;
  for (char c : s) {
    if (c == '\n')
      out += '\r';
    out += c;
  }
  return out;
}

// Each test gets a fresh column from SetUp. make_cell sets row 0 every time, so a second call
// within a test replaces the cell that write() will see.
class Writer : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(vesk_make_node(&column_, VESK_COLUMN, nullptr, nullptr), 0); }
  void TearDown() override {
    // gtest runs TearDown even after a fatal failure in SetUp, so the column may still be null
    // here.
    if (column_ != nullptr) {
      EXPECT_EQ(vesk_free_node(column_), 0);
    }
  }

  // A cell holding the given compressed bytes in the tree's temporary file.
  void make_cell(const std::string &bytes, unsigned compression, int bits = 32, int sign = 1,
                 const char *digest = nullptr, size_t dimover = 0, size_t dimslow = 0,
                 size_t padding = 0) {
    // A failing ASSERT in this helper returns from the helper only; the test that called it runs
    // on with whatever cell was there before.
    vesk_file *temp = nullptr;
    ASSERT_EQ(vesk_open_temporary(column_->context, &temp), 0);
    // Append after whatever the temporary file already holds. Tests call make_cell repeatedly, and
    // writing elsewhere could overwrite the bytes of another cell; the position taken next becomes
    // the cell's start.
    ASSERT_EQ(vesk_set_fileposition(temp, 0, SEEK_END), 0);
    long start = 0;
    ASSERT_EQ(vesk_get_fileposition(temp, &start), 0);
    for (char c : bytes)
      ASSERT_EQ(vesk_put_character(temp, static_cast<unsigned char>(c)), 0);
    ASSERT_EQ(vesk_flush_characters(temp), 0);
    // The cell refers to the bytes by file, start and length. It is recorded as not yet checked
    // (the 0 before digest), and a null digest means that it has none.
    ASSERT_EQ(vesk_set_bintext(column_, 0, VESK_BINTEXT_TEMPORARY, 1, temp, start,
                               static_cast<long>(bytes.size()), 0, digest, bits, sign, 0,
                               "little_endian", dimover, 0, 0, dimslow, padding, compression),
              0);
    // This gives up only the connection opened above. The cell keeps the temporary file in use,
    // which is why context->temporary is still set after make_cell returns.
    ASSERT_EQ(vesk_close_temporary(column_->context, &temp), 0);
  }

  // Writes the cell with normalised flags and returns the bytes written.
  std::string write(int ciforcbf, int headers, int encoding = 0, int expected_error = 0) {
    FILE *stream = std::tmpfile();
    vesk_file *out = nullptr;
    // EXPECT rather than ASSERT, since a fatal assertion needs a function that returns void.
    EXPECT_EQ(vesk_make_file(&out, stream), 0);
    // The flags are changed in place, so a test that passes 0 gets the defaults: MIME headers,
    // with BINARY encoding for CBF and BASE64 for CIF.
    EXPECT_EQ(vesk_normalize_write_flags(ciforcbf, &headers, &encoding), 0);
    out->write_headers = headers;
    out->write_encoding = encoding;
    // With 0 as the last argument the cell can be written again after this output is gone, as the
    // first test does with CBF and then CIF.
    EXPECT_EQ(vesk_write_binary(column_, 0, out, 0), expected_error);
    // Characters may still sit in the file object's own buffer; without the flush the end of the
    // section could be missing from the stream. It also runs after an expected error, so partial
    // output can be examined.
    vesk_flush_characters(out);
    std::rewind(stream);
    std::string bytes;
    // c has to be an int so that a data byte 0xFF is not taken for EOF.
    for (int c; (c = std::fgetc(stream)) != EOF;)
      bytes.push_back(static_cast<char>(c));
    vesk_free_file(&out);
    return bytes;
  }

  vesk_node *column_ = nullptr;
};

// The byte-offset stream of the ramp 0, 1, ..., 999: a first difference of
// 0 and then 999 differences of 1, one byte each.
std::string ramp_byte_offset() { return std::string(1, '\0') + std::string(999, '\x01'); }

TEST_F(Writer, ByteOffsetSectionAsCbfMatchesTheFormatByteForByte) {
  std::vector<int> ramp(1000);
  for (int i = 0; i < 1000; ++i)
    ramp[i] = i;
  // The 1000 elements of 4 bytes shrink to 1000 bytes, so X-Binary-Size (bytes stored) and
  // X-Binary-Number-of-Elements happen to be equal here.
  ASSERT_EQ(vesk_set_binary(column_, 0, VESK_COMPRESS_BYTE_OFFSET, 1, ramp.data(), 4, 1, 1000, 0,
                            "little_endian", 1000, 0, 0, 0, 0),
            0);
  const std::string data = ramp_byte_offset();
  // Only the text parts go through crlf(). The four marker bytes and the data are joined on
  // untouched, since raw data must not have its line feeds expanded.
  const std::string expected =
      crlf("\n;\n--CIF-BINARY-FORMAT-SECTION--\n"
           "Content-Type: application/octet-stream;\n"
           "     conversions=\"x-CBF_BYTE_OFFSET\"\n"
           "Content-Transfer-Encoding: BINARY\n"
           "X-Binary-Size: 1000\n"
           "X-Binary-ID: 1\n"
           "X-Binary-Element-Type: \"signed 32-bit integer\"\n"
           "X-Binary-Element-Byte-Order: LITTLE_ENDIAN\n"
           "Content-MD5: " + digest_of(data) + "\n"
           "X-Binary-Number-of-Elements: 1000\n"
           "\n") +
      std::string("\x0C\x1A\x04\xD5", 4) + data + crlf("\n--CIF-BINARY-FORMAT-SECTION----\n;\n");
  EXPECT_EQ(write(VESK_OUTPUT_CBF, 0), expected);

  // As imgCIF (default encoding): the same lines with Base64 and line feeds.
  const std::string cif = write(VESK_OUTPUT_CIF, 0);
  // The data starts with bytes 00 01 01, which Base64 turns into "AAEB"; the following groups of
  // 01 01 01 give "AQEB".
  const std::string head =
      "\n;\n--CIF-BINARY-FORMAT-SECTION--\n"
      "Content-Type: application/octet-stream;\n"
      "     conversions=\"x-CBF_BYTE_OFFSET\"\n"
      "Content-Transfer-Encoding: BASE64\n"
      "X-Binary-Size: 1000\n"
      "X-Binary-ID: 1\n"
      "X-Binary-Element-Type: \"signed 32-bit integer\"\n"
      "X-Binary-Element-Byte-Order: LITTLE_ENDIAN\n"
      "Content-MD5: " + digest_of(data) + "\n"
      "X-Binary-Number-of-Elements: 1000\n"
      "\n"
      "AAEB" + [] {
        std::string groups;
        // One group before the loop and 17 from it make 18 groups: 72 characters for the first 54
        // bytes, which is a full encoded line.
        for (int i = 0; i < 17; ++i)
          groups += "AQEB";  // three bytes 01 01 01
        return groups;
      }() + "\n";
  EXPECT_EQ(cif.substr(0, head.size()), head);
  // The encoder ends its last line, here a short one, and the closing boundary brings its own line
  // feed, hence the empty line between them.
  EXPECT_TRUE(cif.ends_with("\n\n--CIF-BINARY-FORMAT-SECTION----\n;\n"));
  EXPECT_EQ(cif.find('\r'), std::string::npos);
}

TEST_F(Writer, HeaderLinesFollowTheCell) {
  // line is a piece that must occur somewhere in the output; headers goes to write() unchanged,
  // with 0 for the defaults.
  struct Case {
    const char *what;
    unsigned compression;
    int bits, sign;
    size_t dimslow, padding;
    int headers;
    const char *line;
  };
  // Some pieces run on into the next header line to show that nothing comes between. The
  // uncompressed case goes straight from Content-Type to the encoding, so it has no conversions
  // line, and the canonical case would fail if "flat" were appended. VESK_COMPRESS_NONE with a
  // flag added no longer counts as plain none and gets a conversions line. A third dimension of
  // -3, wrapped into size_t, is written as 3. With both padding flags set the larger one wins,
  // giving 4095.
  const Case cases[] = {
      {"packed v2 with both flags", VESK_COMPRESS_PACKED_V2 | VESK_UNCORRELATED_SECTIONS |
       VESK_FLAT_IMAGE, 32, 1, 0, 0, 0,
       "Content-Type: application/octet-stream;\n"
       "     conversions=\"x-CBF_PACKED_V2\"; \"uncorrelated_sections\"; \"flat\"\n"},
      {"uncompressed", VESK_COMPRESS_NONE, 16, 0, 0, 0, 0,
       "Content-Type: application/octet-stream\nContent-Transfer-Encoding: BASE64\n"},
      {"canonical ignores the packed flags", VESK_COMPRESS_CANONICAL | VESK_FLAT_IMAGE, 32, 1, 0, 0,
       0, "     conversions=\"x-CBF_CANONICAL\"\nContent-Transfer-Encoding"},
      {"identifier 0 is packed compression", VESK_FLAT_IMAGE, 32, 1, 0, 0, 0,
       "     conversions=\"x-CBF_PACKED\"; \"flat\"\n"},
      {"flagged none", VESK_COMPRESS_NONE | VESK_NO_EXPAND, 32, 1, 0, 0, 0,
       "     conversions=\"x-CBF_UNKNOWN\"\n"},
      {"unsigned", VESK_COMPRESS_NONE, 16, 0, 0, 0, 0,
       "X-Binary-Element-Type: \"unsigned 16-bit integer\"\n"},
      {"sign not stated counts as signed", VESK_COMPRESS_NONE, 8, -1, 0, 0, 0,
       "X-Binary-Element-Type: \"signed 8-bit integer\"\n"},
      {"negative third dimension", VESK_COMPRESS_NONE, 8, 1, static_cast<size_t>(-3), 0, 0,
       "X-Binary-Size-Third-Dimension: 3\n"},
      {"cell padding", VESK_COMPRESS_NONE, 8, 1, 0, 10, VESK_PAD_4K, "X-Binary-Size-Padding: 10\n"},
      {"default padding", VESK_COMPRESS_NONE, 8, 1, 0, 0, VESK_PAD_1K | VESK_PAD_4K,
       "X-Binary-Size-Padding: 4095\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    make_cell("abcd", c.compression, c.bits, c.sign, nullptr, 0, c.dimslow, c.padding);
    const std::string out = write(VESK_OUTPUT_CIF, c.headers);
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    // The ramp test uses the same default flags and does get a Content-MD5 line, so by default the
    // line depends on the cell already having a digest.
    EXPECT_EQ(out.find("Content-MD5"), std::string::npos);  // no digest, none asked for
  }
}

TEST_F(Writer, RawPaddingIsWrittenAfterTheData) {
  for (size_t cell_padding : {size_t(0), size_t(10)}) {
    make_cell("abcd", VESK_COMPRESS_BYTE_OFFSET, 32, 1, nullptr, 0, 0, cell_padding);
    const std::string out = write(VESK_OUTPUT_CBF, VESK_PAD_4K);
    // A padding stored in the cell wins over the flag: 10 stays 10, and only 0 falls back to the
    // 4095 of VESK_PAD_4K.
    const size_t padding = cell_padding ? cell_padding : 4095;
    const std::string tail = "abcd" + std::string(padding, '\0') +
                             crlf("\n--CIF-BINARY-FORMAT-SECTION----\n;\n");
    EXPECT_TRUE(out.ends_with(tail));
    EXPECT_NE(out.find("X-Binary-Size-Padding: " + std::to_string(padding) + "\r\n"),
              std::string::npos);
  }
}

TEST_F(Writer, PlainSection) {
  make_cell("abcd", VESK_COMPRESS_BYTE_OFFSET);
  // After the marker come three numbers of 64 bits: the id 1 set by make_cell, the data size 4 and
  // the compression. The text lines use CRLF, the numbers and data are raw.
  const std::string expected = crlf("\n;\nSTART OF BINARY SECTION\n") +
                               std::string("\x0C\x1A\x04\xD5", 4) + le64(1) + le64(4) +
                               le64(VESK_COMPRESS_BYTE_OFFSET) + "abcd" +
                               crlf("\nEND OF BINARY SECTION\n;\n");
  EXPECT_EQ(write(VESK_OUTPUT_CBF, VESK_HDR_PLAIN), expected);
  // An uncompressed array cannot go under a plain header: nothing written.
  make_cell("abcd", VESK_COMPRESS_NONE);
  EXPECT_EQ(write(VESK_OUTPUT_CBF, VESK_HDR_PLAIN, 0, VESK_ERR_ARGUMENT), "");
}

TEST_F(Writer, DigestIsComputedOnRequest) {
  make_cell("some compressed bytes", VESK_COMPRESS_BYTE_OFFSET);
  const std::string out = write(VESK_OUTPUT_CBF, VESK_DIGEST_CHECK);
  const std::string digest = digest_of("some compressed bytes");
  EXPECT_NE(out.find("Content-MD5: " + digest + "\r\n"), std::string::npos);
  int checked = 0;
  // A 16-byte MD5 digest takes 24 Base64 characters, plus the terminating null.
  char recorded[25];
  // make_cell stored no digest and a checked flag of 0, so what is read back here was recorded in
  // the cell by the write itself.
  ASSERT_EQ(vesk_get_bintext(column_, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &checked,
                             recorded, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(checked, 1);
  EXPECT_EQ(std::string(recorded), digest);
}

TEST_F(Writer, RefusalsWriteNothing) {
  make_cell("abcd", VESK_COMPRESS_BYTE_OFFSET);
  FILE *stream = std::tmpfile();
  vesk_file *out = nullptr;
  ASSERT_EQ(vesk_make_file(&out, stream), 0);
  // The fields are set directly because write() would pass the flags through
  // vesk_normalize_write_flags first.
  out->write_headers = VESK_HDR_MIME;
  out->write_encoding = VESK_ENC_BASE64 | VESK_ENC_QP;  // two encodings
  EXPECT_EQ(vesk_write_binary(column_, 0, out, 0), VESK_ERR_ARGUMENT);
  // Back to a single valid encoding, so that the next refusals can only come from the argument
  // under test.
  out->write_encoding = VESK_ENC_BASE64;
  EXPECT_EQ(vesk_write_binary(column_, 0, nullptr, 0), VESK_ERR_ARGUMENT);
  // Row 1 holds an ordinary text value, not a binary section.
  ASSERT_EQ(vesk_set_columnrow(column_, 1, vesk_copy_string(nullptr, "text", '\xC0'), 1), 0);
  EXPECT_EQ(vesk_write_binary(column_, 1, out, 0), VESK_ERR_ARGUMENT);
  // Both places are checked: output still buffered would show in characters_used, output already
  // flushed in the stream position.
  EXPECT_EQ(out->characters_used, 0u);
  EXPECT_EQ(std::ftell(stream), 0);
  vesk_free_file(&out);
}

TEST_F(Writer, UnknownByteOrderStopsTheHeaderThere) {
  vesk_file *temp = nullptr;
  ASSERT_EQ(vesk_open_temporary(column_->context, &temp), 0);
  // Set up by hand because make_cell always states "little_endian". The section has no data, as
  // the write fails before reaching it.
  ASSERT_EQ(vesk_set_bintext(column_, 0, VESK_BINTEXT_TEMPORARY, 1, temp, 0, 0, 0, nullptr, 32, 1,
                             0, "middle_endian", 0, 0, 0, 0, 0, VESK_COMPRESS_BYTE_OFFSET),
            0);
  ASSERT_EQ(vesk_close_temporary(column_->context, &temp), 0);
  // Unlike the refusals, this error comes in the middle of the header: the lines up to the element
  // type are already out, and the byte order line, which would be next, is missing.
  const std::string out = write(VESK_OUTPUT_CBF, 0, 0, VESK_ERR_FORMAT);
  EXPECT_TRUE(out.ends_with("X-Binary-Element-Type: \"signed 32-bit integer\"\r\n")) << out;
}

TEST_F(Writer, RawSectionWrittenToABufferMovesTheCellThere) {
  make_cell("abcd", VESK_COMPRESS_BYTE_OFFSET);
  vesk_file *temp = column_->context->temporary;
  // Without this check the later comparison of context->temporary with null would prove nothing.
  ASSERT_NE(temp, nullptr);

  // Base64 leaves the cell where it is.
  {
    CountingStream stream("");
    vesk_file *out = nullptr;
    ASSERT_EQ(vesk_make_file(&out, stream.get()), 0);
    out->write_headers = VESK_HDR_MIME | VESK_DIGEST_NONE;
    out->write_encoding = VESK_ENC_BASE64 | VESK_ENC_LFTERM;
    // A last argument of 1 allows the cell to move to the output, but Base64 text is not the raw
    // data the cell describes.
    ASSERT_EQ(vesk_write_binary(column_, 0, out, 1), 0);
    // The first byte of a cell's value is its type, read here directly.
    EXPECT_EQ(static_cast<unsigned char>(column_->child[0] ? ((const char *)column_->child[0])[0] : 0),
              VESK_BINTEXT_TEMPORARY);
    vesk_delete_fileconnection(&out);
    // The cell took no connection on this output, so dropping ours closes the stream.
    EXPECT_EQ(stream.closes(), 1);
  }
  // Raw data into a buffer: the cell now points at its copy there, holds
  // the output open, and the temporary file has no user left.
  CountingStream stream("");
  vesk_file *out = nullptr;
  ASSERT_EQ(vesk_make_file(&out, stream.get()), 0);
  out->write_headers = VESK_HDR_MIME | VESK_DIGEST_NONE;
  out->write_encoding = VESK_ENC_NONE | VESK_ENC_CRTERM | VESK_ENC_LFTERM;
  ASSERT_EQ(vesk_write_binary(column_, 0, out, 1), 0);
  int type = 0;
  vesk_file *file = nullptr;
  long start = 0;
  ASSERT_EQ(vesk_get_bintext(column_, 0, &type, nullptr, &file, &start, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(type, VESK_BINTEXT_FILE);
  EXPECT_EQ(file, out);
  // start is now an offset in the output, just past the header and marker, where the raw bytes
  // lie.
  EXPECT_EQ(stream.content().substr(static_cast<size_t>(start), 4), "abcd");
  EXPECT_EQ(column_->context->temporary, nullptr);
  vesk_delete_fileconnection(&out);
  // The cell's own connection keeps the stream open, and it also keeps the file pointer valid for
  // the reads below.
  EXPECT_EQ(stream.closes(), 0);
  // The moved cell reads its bytes from the output.
  ASSERT_EQ(vesk_set_fileposition(file, start, SEEK_SET), 0);
  char digest[25];
  // The digest is taken over 4 bytes from the current position, so the seek to start has to come
  // first.
  ASSERT_EQ(vesk_md5digest(file, 4, digest), 0);
  EXPECT_EQ(std::string(digest), digest_of("abcd"));
  ASSERT_EQ(vesk_free_value(column_->context, column_, 0), 0);
  // Freeing the value dropped the last connection, which closed the stream.
  EXPECT_EQ(stream.closes(), 1);
}

}  // namespace
