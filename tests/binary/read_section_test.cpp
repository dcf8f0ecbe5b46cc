// The reader of binary sections, driven as the lexer drives it: the token
// buffer holds the text field so far and the file is just after the "-"
// that completes the boundary line (or just after a plain section's 0x1A).
#include <cstring>
#include <string>

#include "binary_test_support.h"
#include "detail/vesk_binary_detail.h"
#include "internal/vesk_core_internal.h"

namespace {

using vesk_test::le64;
using vesk_test::digest_of;

// Calls read_binary_section directly and checks what it records, logs and leaves unread.
// Section::open puts the bytes into a temporary file and the start of the text field into the
// token buffer, read runs the reader, and fields parses the cell text it returned. After that,
// rest shows where the lexer would go on. TearDown releases the cell and checks that it had been
// the only other holder of the file. A test that runs several cases calls TearDown itself and
// clears the pointers before it opens the next one.
std::string base64(const std::string &bytes) {
  static const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Three bytes make 24 bits, cut into four 6-bit indexes: 01 02 00 gives 0, 16, 8, 0, or "AQIA".
  // Bytes missing at the end count as zero, and "=" stands in their place.
  for (size_t i = 0; i < bytes.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
  }
  // The newline puts the closing boundary, which callers append directly, at the start of a line.
  return out + "\n";
}

// The file being read, a handle around it (log captured), and the text
// field's token buffer up to the boundary.
class Section : public testing::Test {
 protected:
  // A fatal assertion in here ends only this function, not the test that called it. The flags in
  // read_headers decide when a digest is checked and how the field may end.
  void open(const std::string &after, int read_headers = VESK_DIGEST_NONE, bool plain = false) {
    input_ = after;
    stream_ = std::tmpfile();
    ASSERT_NE(stream_, nullptr);
    std::fwrite(after.data(), 1, after.size(), stream_);
    std::rewind(stream_);
    ASSERT_EQ(vesk_make_file(&file_, stream_), 0);
    file_->read_headers = read_headers;
    log_ = std::tmpfile();
    // The handle is a plain struct that vesk_make_handle never set up. Zeroing it also starts its
    // warning and error counts at 0, which tests compare with exact numbers.
    std::memset(&handle_, 0, sizeof handle_);
    handle_.file = file_;
    handle_.logfile = log_;
    // The opening ";" belongs to the token, as it does when the lexer has read the field this far.
    // The boundary lacks only its last "-", which read passes as the current character.
    const char *field = plain ? ";START OF BINARY SECTION\n" : ";\n--CIF-BINARY-FORMAT-SECTION--";
    for (const char *p = field; *p; ++p)
      ASSERT_EQ(vesk_save_character(file_, *p), 0);
    plain_ = plain;
  }
  // The cell goes first because it holds a connection to the file. One connection must then
  // remain, the test's own; a higher count means that the reader or the cell kept one.
  void TearDown() override {
    if (text_ != nullptr) {
      EXPECT_EQ(vesk::detail::release_binary_cell(nullptr, text_), 0);
      vesk_free_string(nullptr, text_);
    }
    if (file_ != nullptr) {
      EXPECT_EQ(vesk_file_connections(file_), 1u);
      vesk_free_file(&file_);
    }
    // The log is closed here because handle_ is never given to vesk_free_handle.
    if (log_ != nullptr)
      std::fclose(log_);
  }
  int read() { return vesk::detail::read_binary_section(&handle_, plain_ ? 0x1A : '-', &text_); }
  // Each call rewinds and returns the whole log, so a test may call it more than once.
  std::string log() {
    std::fflush(log_);
    std::rewind(log_);
    std::string out;
    for (int c; (c = std::fgetc(log_)) != EOF;)
      out.push_back(static_cast<char>(c));
    return out;
  }
  vesk::detail::Bintext fields() {
    vesk::detail::Bintext b;
    EXPECT_EQ(vesk::detail::parse_bintext(text_, b), 0);
    return b;
  }
  // What the lexer reads next.
  std::string rest() {
    std::string out;
    for (int c; (c = vesk_read_character(file_)) >= 0 && c < 256;)
      out.push_back(static_cast<char>(c));
    return out;
  }

  std::string input_;
  FILE *stream_ = nullptr;
  FILE *log_ = nullptr;
  vesk_file *file_ = nullptr;
  vesk_handle_struct handle_;
  // Null until a section has been recorded, and still null after a read that fails.
  const char *text_ = nullptr;
  bool plain_ = false;
};

// The length is given because the third byte is zero and would end a C string. The line feed,
// carriage return, ";" and "-" look like a field end or a boundary, so the reader must go by the
// size and not by the characters.
const std::string raw_data("\x01\x02\x00\x7F\xFF\x0A\x0D;-", 9);

// The text begins with the newline that ends the boundary line in the token buffer. An empty
// size_line or md5 leaves that header out, and the count of 9 matches raw_data. What follows the
// closing ";" lets a test see where the reader stopped.
std::string raw_section(const std::string &data, const char *size_line, const std::string &md5) {
  return std::string("\nContent-Type: application/octet-stream;\n") +
         "     conversions=\"x-CBF_BYTE_OFFSET\"\n"
         "Content-Transfer-Encoding: BINARY\n" +
         size_line + "X-Binary-ID: 3\n" +
         "X-Binary-Element-Type: \"unsigned 8-bit integer\"\n"
         "X-Binary-Element-Byte-Order: LITTLE_ENDIAN\n" +
         (md5.empty() ? std::string() : "Content-MD5: " + md5 + "\n") +
         "X-Binary-Number-of-Elements: 9\n\n" + std::string("\x0C\x1A\x04\xD5", 4) + data +
         "\n--CIF-BINARY-FORMAT-SECTION----\n; _next 1\n";
}

TEST_F(Section, RawSectionIsRecordedAtItsFirstDataByte) {
  const std::string text = raw_section(raw_data, "X-Binary-Size: 9\n", digest_of(raw_data));
  open(text);
  ASSERT_EQ(read(), 0);
  ASSERT_NE(text_, nullptr);
  const auto b = fields();
  EXPECT_EQ(b.type, VESK_BINTEXT_FILE);
  EXPECT_EQ(b.file, file_);
  // open writes the text from position 0, so an offset in the string is also a file position.
  EXPECT_EQ(static_cast<size_t>(b.start), text.find(raw_data));
  EXPECT_EQ(b.size, 9u);
  EXPECT_EQ(b.id, 3);
  EXPECT_EQ(b.checked_digest, 0);
  EXPECT_EQ(std::string(b.digest), digest_of(raw_data));
  EXPECT_EQ(b.bits, 8);
  EXPECT_EQ(b.sign, 0);
  EXPECT_EQ(b.compression, unsigned(VESK_COMPRESS_BYTE_OFFSET));
  EXPECT_EQ(b.dimover, 9u);
  // One connection is the test's and the other belongs to the recorded cell, which needs the file
  // until its data are fetched.
  EXPECT_EQ(vesk_file_connections(file_), 2u);
  // The field's closing ";" and the blank after it are consumed.
  EXPECT_EQ(rest(), "_next 1\n");
  EXPECT_EQ(log(), "");
}

TEST_F(Section, Base64SectionIsRecordedAtItsHeader) {
  const std::string text = "\nContent-Transfer-Encoding: BASE64\nX-Binary-Size: 9\n\n" +
                           base64(raw_data) + "--CIF-BINARY-FORMAT-SECTION----\n;\n";
  open(text);
  ASSERT_EQ(read(), 0);
  const auto b = fields();
  EXPECT_EQ(b.type, VESK_BINTEXT_MIME);
  // Position 0 is the newline that ends the boundary line, so the header starts at 1. An encoded
  // section is recorded there and not at its data, since its header must be read again for
  // decoding.
  EXPECT_EQ(b.start, 1);
  // The size counts decoded bytes; in the file the data take 12 characters.
  EXPECT_EQ(b.size, 9u);
  EXPECT_EQ(b.bits, 32);  // no element type: the defaults
  EXPECT_EQ(b.sign, 1);
  // 24 dashes mean that no digest was given. A real one has the same length, 16 bytes of MD5 in
  // base64.
  EXPECT_STREQ(b.digest, "------------------------");
  EXPECT_EQ(rest(), "");
}

TEST_F(Section, FieldEndFollowsTheDelimiterRule) {
  const std::string text = "\nContent-Transfer-Encoding: BASE64\nX-Binary-Size: 9\n\n" +
                           base64(raw_data) + "--CIF-BINARY-FORMAT-SECTION----\n;x\n; next\n";
  for (int flags : {0, VESK_PARSE_DELIMS}) {
    SCOPED_TRACE(flags);
    // TearDown does not clear text_ or log_, so they are reset by hand; otherwise the next
    // TearDown would release them a second time. In the first round everything is null and it does
    // nothing.
    TearDown();
    text_ = nullptr, file_ = nullptr, log_ = nullptr;
    open(text, VESK_DIGEST_NONE | flags);
    ASSERT_EQ(read(), 0);
    // CIF 1: ";x" is text and the field ends at "; "; CIF 2: it ends at ";".
    EXPECT_EQ(rest(), flags ? "\n; next\n" : "next\n");
  }
}

TEST_F(Section, MissingSizeIsEstimatedWithAWarning) {
  open(raw_section(raw_data, "", ""));
  ASSERT_EQ(read(), 0);
  // 79 >> 4 is 4, less than the nine bytes present. The read still succeeds, because the search
  // for the closing boundary passes over the other five.
  EXPECT_EQ(fields().size, 4u);  // byte offset of 8-bit values: (8 * 9 + 7) >> 4
  EXPECT_NE(log().find("warning input line"), std::string::npos);
  EXPECT_NE(log().find("binary size missing, attempting recovery"), std::string::npos);
  EXPECT_EQ(handle_.warnings, 1);
}

TEST_F(Section, MissingSizeWithoutElementTypeIsEstimatedAtTheRecordedWidth) {
  // No element type: the cell is recorded 32 bits wide, and the section it
  // is written as says so, so the estimate must use that width too or the
  // written section reads back with another size.
  std::string text = raw_section(raw_data, "", "");
  const std::string type_line = "X-Binary-Element-Type: \"unsigned 8-bit integer\"\n";
  // The header line is cut out of the finished text, and the count of 9 stays.
  text.erase(text.find(type_line), type_line.size());
  open(text);
  ASSERT_EQ(read(), 0);
  EXPECT_EQ(fields().bits, 32);
  // 295 >> 5 is 9. At the 8-bit width of the test before, it would have been 4.
  EXPECT_EQ(fields().size, 9u);  // byte offset of 32-bit values: (32 * 9 + 7) >> 5
}

TEST_F(Section, SizeZeroThatContradictsTheElementCountIsEstimatedToo) {
  // A size of 0 without an element count is an empty array (see the file
  // round trips); with 9 elements stated it is a size gone wrong.
  open(raw_section(raw_data, "X-Binary-Size: 0\n", ""));
  ASSERT_EQ(read(), 0);
  EXPECT_EQ(fields().size, 4u);
  EXPECT_NE(log().find("binary size missing, attempting recovery"), std::string::npos);
}

TEST_F(Section, PlainSectionHasTheDefaults) {
  const std::string data = "abcdef";
  // The first bytes of the marker, up to 0x1A, count as already read, so the file starts with the
  // last two. Then come the id, the size and the compression as 64-bit little-endian numbers, and
  // the data follow at once.
  const std::string text = std::string("\x04\xD5", 2) + le64(7) + le64(data.size()) + le64(0x60) +
                           data + "\nEND OF BINARY SECTION\n;\n";
  open(text, VESK_DIGEST_NONE, true);
  ASSERT_EQ(read(), 0);
  const auto b = fields();
  EXPECT_EQ(b.type, VESK_BINTEXT_FILE);
  EXPECT_EQ(static_cast<size_t>(b.start), text.find(data));
  EXPECT_EQ(b.id, 7);
  EXPECT_EQ(b.size, data.size());
  EXPECT_EQ(b.compression, unsigned(VESK_COMPRESS_PACKED));
  EXPECT_STREQ(b.byteorder, "little_endian");
  EXPECT_EQ(b.dimover + b.dimfast + b.dimmid + b.dimslow + b.padding, 0u);
  EXPECT_STREQ(b.digest, "------------------------");
}

TEST_F(Section, DigestCheckedAtOnce) {
  struct Case {
    const char *what;
    int flags;
    bool good_digest;
    int error;
    const char *logged;
  };
  // An empty string is found in any log, so the log check says nothing for the first and last
  // rows. For the warning it is the captured stderr that counts.
  const Case cases[] = {
      {"matching digest", VESK_DIGEST_NOW | VESK_DIGEST_CHECK, true, 0, ""},
      {"mismatch", VESK_DIGEST_NOW | VESK_DIGEST_CHECK, false, VESK_ERR_FORMAT, "digest mismatch"},
      {"mismatch only warned", VESK_DIGEST_WARN | VESK_DIGEST_CHECK, false, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (bool encoded : {false, true}) {
      SCOPED_TRACE(encoded ? "base64" : "raw");
      // The digest of other bytes is well formed, so the failure comes from the comparison and not
      // from the header.
      const std::string md5 = c.good_digest ? digest_of(raw_data) : digest_of("other");
      const std::string text =
          encoded ? "\nContent-Transfer-Encoding: BASE64\nX-Binary-Size: 9\nContent-MD5: " + md5 +
                        "\n\n" + base64(raw_data) + "--CIF-BINARY-FORMAT-SECTION----\n;\n"
                  : raw_section(raw_data, "X-Binary-Size: 9\n", md5);
      TearDown();
      text_ = nullptr, file_ = nullptr, log_ = nullptr;
      open(text, c.flags);
      testing::internal::CaptureStderr();
      EXPECT_EQ(read(), c.error);
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_NE(log().find(c.logged), std::string::npos);
      if (c.error == 0) {
        const auto b = fields();
        // The cell is marked as checked even when the mismatch was only warned about, so a later
        // fetch does not fail on it.
        EXPECT_EQ(b.checked_digest, 1);
        EXPECT_EQ(std::string(b.digest), md5);
        if (!encoded) {
          // Checking the digest reads through the data, yet the recorded start must still be their
          // first byte.
          EXPECT_EQ(static_cast<size_t>(b.start), text.find(raw_data));
        }
        EXPECT_EQ(err.find("digest mismatch") != std::string::npos, !c.good_digest);
      }
    }
  }
}

TEST_F(Section, BadSectionsFailWithAMessage) {
  struct Case {
    const char *what;
    std::string text;
    int flags;
    int error;
    const char *logged;
  };
  // This section is valid without a digest. The truncated cases are cut from it, one after four
  // data bytes and one inside the header.
  const std::string good = raw_section(raw_data, "X-Binary-Size: 9\n", "");
  // The outcome depends on how far the reader gets. A size of twenty nines does not fit 64 bits
  // and fails in the header. 9223372036854775807 is 2^63 - 1: it can be parsed, but no file
  // position lies that far on, so the seek fails. A size of 900 is a possible position, and the
  // file ends before it.
  const Case cases[] = {
      {"truncated in the data", good.substr(0, good.find(raw_data) + 4), VESK_DIGEST_NONE,
       VESK_ERR_FILEREAD, "text field terminated by EOF"},
      {"truncated in the header", good.substr(0, 60), VESK_DIGEST_NONE, VESK_ERR_FILEREAD,
       "text field terminated by EOF"},
      {"size larger than the data", raw_section(raw_data, "X-Binary-Size: 900\n", ""),
       VESK_DIGEST_NONE, VESK_ERR_FILEREAD, "text field terminated by EOF"},
      {"size beyond any file", raw_section(raw_data, "X-Binary-Size: 99999999999999999999\n", ""),
       VESK_DIGEST_NONE, VESK_ERR_FORMAT, "binary section header not understood"},
      {"size beyond any file position", raw_section(raw_data, "X-Binary-Size: 9223372036854775807\n", ""),
       VESK_DIGEST_NONE, VESK_ERR_FILESEEK, "binary section data not found"},
      {"negative size", raw_section(raw_data, "X-Binary-Size: -5\n", ""), VESK_DIGEST_NONE,
       VESK_ERR_FORMAT, "binary section header not understood"},
      {"negative padding", raw_section(raw_data, "X-Binary-Size: 9\nX-Binary-Size-Padding: -1\n", ""),
       VESK_DIGEST_NONE, VESK_ERR_FORMAT, "binary section header not understood"},
      {"padding beyond the bound",
       raw_section(raw_data, "X-Binary-Size: 9\nX-Binary-Size-Padding: 4611686018427387904\n", ""),
       VESK_DIGEST_NONE, VESK_ERR_FORMAT, "binary section header not understood"},
      {"negative element count",
       raw_section(raw_data, "X-Binary-Number-of-Elements: -1\n", ""),
       VESK_DIGEST_NONE, VESK_ERR_FORMAT, "binary section header not understood"},
      {"size larger than the data, digest checked",
       raw_section(raw_data, "X-Binary-Size: 900\n", digest_of(raw_data)), VESK_DIGEST_NOW,
       VESK_ERR_FILEREAD, "text field terminated by EOF"},
      {"no closing boundary", good.substr(0, good.find("\n--CIF")) + "\n;\n", VESK_DIGEST_NONE,
       VESK_ERR_FILEREAD, "text field terminated by EOF"},
      {"garbage header", "\nthis is no header\n\n", VESK_DIGEST_NONE, VESK_ERR_FORMAT,
       "binary section header not understood"},
      {"no marker before raw data",
       "\nContent-Transfer-Encoding: BINARY\nX-Binary-Size: 2\n\nab\n--CIF-BINARY-FORMAT-"
       "SECTION----\n;\n",
       VESK_DIGEST_NONE, VESK_ERR_FORMAT, "binary section data not found"},
      {"text field ends inside the header", "\nX-Binary-Size: 2\n;\n", VESK_DIGEST_NONE,
       VESK_ERR_FORMAT, "binary section header not understood"},
      {"quoted-printable size cannot be met", "\nContent-Transfer-Encoding: QUOTED-PRINTABLE\n"
       "X-Binary-Size: 5\nContent-MD5: " + digest_of("ab") + "\n\nab\n--CIF-BINARY-FORMAT-SECTION----\n;\n",
       VESK_DIGEST_NOW, VESK_ERR_FORMAT, "digest mismatch"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    text_ = nullptr, file_ = nullptr, log_ = nullptr;
    open(c.text, c.flags);
    EXPECT_EQ(read(), c.error);
    // With no cell to release, the connection count in TearDown also shows that the failed read
    // let go of the file.
    EXPECT_EQ(text_, nullptr);
    EXPECT_NE(log().find(c.logged), std::string::npos) << log();
    // A failed section counts as one error; open has set the count back to 0 for each case.
    EXPECT_EQ(handle_.errors, 1);
  }
}

TEST_F(Section, OtherCharactersAreNoSection) {
  open("\nX-Binary-Size: 2\n\n");
  // A "-" that does not complete the boundary leaves the field as text.
  ASSERT_EQ(vesk_save_character(file_, 'x'), 0);
  // The buffer now ends in "--x", so the "-" passed by read completes nothing. This is not an
  // error: the result is 0 and no cell, and the lexer can go on with the field.
  EXPECT_EQ(read(), 0);
  EXPECT_EQ(text_, nullptr);
  // A character other than the two that can complete a section start gives the same result.
  EXPECT_EQ(vesk::detail::read_binary_section(&handle_, 'a', &text_), 0);
  EXPECT_EQ(text_, nullptr);
}

}  // namespace
