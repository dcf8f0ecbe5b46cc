// MIME header lines, the plain binary header and the line helpers.
#include <cstring>
#include <string>

#include "binary_test_support.h"

namespace {

using vesk_test::InputFile;
using vesk_test::le64;

// The results of one header parse, used both for what a case expects and for what the parser
// delivers. The initial values are those expected from a header that does not mention the field,
// so a case states only its differences. As both sides start from the same values, a field the
// parser leaves untouched passes as well; the digest and the byte order are the exceptions, since
// the test hands over separate variables for them.
struct Fields {
  int encoding = 0;
  size_t size = 0;
  long id = 0;
  std::string digest;
  unsigned compression = VESK_COMPRESS_NONE;
  // -1 means that no element type was given, because 0 already stands for unsigned in sign and for
  // integer in real.
  int bits = 0, sign = -1, real = -1;
  std::string byteorder = "little_endian";
  size_t dimover = 0, dimfast = 0, dimmid = 0, dimslow = 0, padding = 0;
};

// One row of the table: a header, the error code it must give and, for code 0, the fields it must
// yield.
struct HeaderCase {
  const char *what;
  const char *text;  // header lines; the parse must stop before "DATA"
  // When this is not 0 the expected fields are never compared, so such rows just pass Fields{}.
  int error;
  Fields expected;
};

// Builds the expected fields from the defaults plus the changes made by set. The parameter is a
// plain function pointer, so the lambdas in the table cannot capture anything.
Fields with(void (*set)(Fields &)) {
  Fields f;
  set(f);
  return f;
}

// Many rows exist to mark where a rule ends. Element types of 8 and 64 bits pass while 0 and 65
// are refused, and 164 guards against reading only its last two digits. An indented line belongs
// to the header above it: after X-Other its "X-Binary-Size: 7" is ignored and size stays 0, while
// " 20" after "X-Binary-Size: 10" makes the size 20. The short digest "abc" is copied together
// with its line end. A new row in the middle renumbers the later test names.
const HeaderCase header_cases[] = {
    {"written byte-offset header",
     "Content-Type: application/octet-stream;\n"
     "     conversions=\"x-CBF_BYTE_OFFSET\"\n"
     "Content-Transfer-Encoding: BINARY\n"
     "X-Binary-Size: 4096\n"
     "X-Binary-ID: 1\n"
     "X-Binary-Element-Type: \"signed 32-bit integer\"\n"
     "X-Binary-Element-Byte-Order: LITTLE_ENDIAN\n"
     "Content-MD5: 1B2M2Y8AsgTpgAmY7PhCfg==\n"
     "X-Binary-Number-of-Elements: 1000\n"
     "X-Binary-Size-Fastest-Dimension: 40\n"
     "X-Binary-Size-Second-Dimension: 25\n"
     "X-Binary-Size-Third-Dimension: 1\n"
     "X-Binary-Size-Padding: 4095\n"
     "\nDATA",
     0, with([](Fields &f) {
       // BINARY is expected as VESK_ENC_NONE, the same as 8bit further down.
       f.encoding = VESK_ENC_NONE;
       f.size = 4096;
       f.id = 1;
       f.digest = "1B2M2Y8AsgTpgAmY7PhCfg==";
       f.compression = VESK_COMPRESS_BYTE_OFFSET;
       // "signed 32-bit integer" is split into three results: the width, the sign and integer or
       // real.
       f.bits = 32, f.sign = 1, f.real = 0;
       // The numbers agree with each other, 40 * 25 * 1 = 1000, and all five differ, so results
       // delivered to the wrong field are noticed.
       f.dimover = 1000, f.dimfast = 40, f.dimmid = 25, f.dimslow = 1, f.padding = 4095;
     })},
    {"media type in any case", "content-type: APPLICATION/OCTET-STREAM\n\nDATA", 0, Fields{}},
    {"unknown media type", "Content-Type: foo/bar\n\nDATA", VESK_ERR_FORMAT, Fields{}},
    {"packed v2 with flat", "Content-Type: image/x;conversions=\"x-CBF_PACKED_V2\"; \"flat\"\n\nDATA",
     0, with([](Fields &f) { f.compression = VESK_COMPRESS_PACKED_V2 | VESK_FLAT_IMAGE; })},
    {"packed with flag on a continuation line",
     "Content-Type: application/octet-stream; conversions=x-cbf_packed\n"
     "   uncorrelated_sections\n\nDATA",
     0, with([](Fields &f) { f.compression = VESK_COMPRESS_PACKED | VESK_UNCORRELATED_SECTIONS; })},
    {"flags count only after packed",
     "Content-Type: application/octet-stream; conversions=\"x-CBF_CANONICAL\"; flat\n\nDATA", 0,
     with([](Fields &f) { f.compression = VESK_COMPRESS_CANONICAL; })},
    {"later conversions replaces an earlier one",
     "Content-Type: text/plain; conversions=x-cbf_canonical; conversions = \"x-cbf_byte_offset\"\n"
     "\nDATA",
     0, with([](Fields &f) { f.compression = VESK_COMPRESS_BYTE_OFFSET; })},
    {"conversions inside a comment or quotes is no parameter",
     "Content-Type: application/x (conversions=x-cbf_packed); a=\"; conversions=x-cbf_packed\"\n"
     "\nDATA",
     0, Fields{}},
    {"unknown conversion", "Content-Type: application/x; conversions=\"zip\"\n\nDATA", 0, Fields{}},
    {"encoding upper case", "Content-Transfer-Encoding: BASE64\n\nDATA", 0,
     with([](Fields &f) { f.encoding = VESK_ENC_BASE64; })},
    {"encoding quoted", "Content-Transfer-Encoding: \"Base64\"\n\nDATA", 0,
     with([](Fields &f) { f.encoding = VESK_ENC_BASE64; })},
    {"encoding with a longer word", "Content-Transfer-Encoding: base64x\n\nDATA", VESK_ERR_FORMAT,
     Fields{}},
    {"encoding with a comment", "Content-Transfer-Encoding: binary (raw)\n\nDATA", 0,
     with([](Fields &f) { f.encoding = VESK_ENC_NONE; })},
    {"quoted-printable", "Content-Transfer-Encoding: quoted-printable\n\nDATA", 0,
     with([](Fields &f) { f.encoding = VESK_ENC_QP; })},
    {"base-16", "Content-Transfer-Encoding: X-BASE16\n\nDATA", 0,
     with([](Fields &f) { f.encoding = VESK_ENC_BASE16; })},
    {"8bit", "Content-Transfer-Encoding: 8bit\n\nDATA", 0,
     with([](Fields &f) { f.encoding = VESK_ENC_NONE; })},
    {"blank before the colon", "X-Binary-Size : 10\n\nDATA", VESK_ERR_FORMAT, Fields{}},
    {"unknown header and its continuation ignored",
     "X-Other: 5\n  X-Binary-Size: 7\nX-Binary-ID: 3\n\nDATA", 0,
     with([](Fields &f) { f.id = 3; })},
    {"continuation replaces a size", "X-Binary-Size: 10\n 20\n\nDATA", 0,
     with([](Fields &f) { f.size = 20; })},
    {"blank first line", "\nX-Binary-Size: 10\n\nDATA", VESK_ERR_FORMAT, Fields{}},
    {"first line begins with a blank", " X-Binary-Size: 10\n\nDATA", VESK_ERR_FORMAT, Fields{}},
    {"line without a name", "X-Binary-Size: 10\nnonsense\n\nDATA", VESK_ERR_FORMAT, Fields{}},
    {"text field ends inside the header", "X-Binary-Size: 10\n;\n", VESK_ERR_FORMAT, Fields{}},
    {"boundary inside the header", "X-Binary-Size: 10\n--CIF-BINARY-FORMAT-SECTION----\n",
     VESK_ERR_FORMAT, Fields{}},
    {"header ends with a line of blanks", "X-Binary-ID: -4\n   \nDATA", 0,
     with([](Fields &f) { f.id = -4; })},
    {"element type 33 bits", "X-Binary-Element-Type: \"signed 33-bit integer\"\n\nDATA", 0,
     with([](Fields &f) { f.bits = 33, f.sign = 1, f.real = 0; })},
    {"element type unsigned", "X-Binary-Element-Type: \"unsigned 16-bit integer\"\n\nDATA", 0,
     with([](Fields &f) { f.bits = 16, f.sign = 0, f.real = 0; })},
    {"element type real", "X-Binary-Element-Type: signed 64-bit real IEEE\n\nDATA", 0,
     with([](Fields &f) { f.bits = 64, f.sign = 1, f.real = 1; })},
    {"element type over a continuation line",
     "X-Binary-Element-Type: \"signed\n 8-bit (small)\n integer\"\n\nDATA", 0,
     with([](Fields &f) { f.bits = 8, f.sign = 1, f.real = 0; })},
    {"element type 0 bits", "X-Binary-Element-Type: signed 0-bit integer\n\nDATA",
     VESK_ERR_FORMAT, Fields{}},
    {"element type 65 bits", "X-Binary-Element-Type: signed 65-bit integer\n\nDATA",
     VESK_ERR_FORMAT, Fields{}},
    {"element type 164 bits", "X-Binary-Element-Type: signed 164-bit integer\n\nDATA",
     VESK_ERR_FORMAT, Fields{}},
    {"element type without dash", "X-Binary-Element-Type: signed 32 bit integer\n\nDATA",
     VESK_ERR_FORMAT, Fields{}},
    {"element type in the wrong order", "X-Binary-Element-Type: 32-bit signed integer\n\nDATA",
     VESK_ERR_FORMAT, Fields{}},
    {"element type without sign", "X-Binary-Element-Type: 32-bit integer\n\nDATA",
     VESK_ERR_FORMAT, Fields{}},
    {"element type empty", "X-Binary-Element-Type:\n\nDATA", VESK_ERR_FORMAT, Fields{}},
    {"big endian", "X-Binary-Element-Byte-Order: big_endian\n\nDATA", 0,
     with([](Fields &f) { f.byteorder = "big_endian"; })},
    {"unknown byte order", "X-Binary-Element-Byte-Order: middle_endian\n\nDATA", VESK_ERR_FORMAT,
     Fields{}},
    {"short digest copied as it stands", "Content-MD5: abc\n\nDATA", 0,
     with([](Fields &f) { f.digest = "abc\n"; })},
    {"header names in any case", "x-binary-size: 12\nX-BINARY-ID: 9\n\nDATA", 0,
     with([](Fields &f) { f.size = 12, f.id = 9; })},
    {"CR LF line ends", "X-Binary-Size: 12\r\nX-Binary-ID: 9\r\n\r\nDATA", 0,
     with([](Fields &f) { f.size = 12, f.id = 9; })},
};

// The instantiated suite is named Cases/MimeHeader, so the plain TESTs called MimeHeader below do
// not clash with it, although they do not use this fixture.
class MimeHeader : public testing::TestWithParam<HeaderCase> {};

// Parses one row's text, compares the error code and, for a good header, each field and then the
// position in the file.
TEST_P(MimeHeader, ParsesToFieldsOrRefuses) {
  const HeaderCase &c = GetParam();
  InputFile in(c.text);
  ASSERT_NE(in.get(), nullptr);
  Fields got;
  // Room for the 24 base64 characters of an MD5 digest and the terminator. The starting text must
  // be gone afterwards: without a Content-MD5 line the parser is expected to leave an empty
  // string.
  char digest[25] = "unchanged";
  // Starts as null, so the parser must supply "little_endian" itself when the header has no byte
  // order line.
  const char *byteorder = nullptr;
  const int err = vesk_parse_mimeheader(in.get(), &got.encoding, &got.size, &got.id, digest,
                                        &got.compression, &got.bits, &got.sign, &got.real,
                                        &byteorder, &got.dimover, &got.dimfast, &got.dimmid,
                                        &got.dimslow, &got.padding);
  EXPECT_EQ(err, c.error);
  // After a refused header the results are not examined, nor is the place where reading stopped.
  if (c.error != 0)
    return;
  const Fields &e = c.expected;
  EXPECT_EQ(got.encoding, e.encoding);
  EXPECT_EQ(got.size, e.size);
  EXPECT_EQ(got.id, e.id);
  EXPECT_EQ(std::string(digest), e.digest);
  EXPECT_EQ(got.compression, e.compression);
  EXPECT_EQ(got.bits, e.bits);
  EXPECT_EQ(got.sign, e.sign);
  EXPECT_EQ(got.real, e.real);
  // Has to be fatal, as building a std::string from a null pointer is undefined.
  ASSERT_NE(byteorder, nullptr);
  EXPECT_EQ(std::string(byteorder), e.byteorder);
  EXPECT_EQ(got.dimover, e.dimover);
  EXPECT_EQ(got.dimfast, e.dimfast);
  EXPECT_EQ(got.dimmid, e.dimmid);
  EXPECT_EQ(got.dimslow, e.dimslow);
  EXPECT_EQ(got.padding, e.padding);
  // The file is left just after the blank line that ends the header (after
  // a CR LF line end, on its LF: raw readers pass it as white space).
  std::string rest = in.rest();
  // Only texts with a CR get this allowance; in the other cases an extra line end before "DATA"
  // still fails the test.
  if (std::strchr(c.text, '\r') != nullptr && rest.starts_with("\n"))
    rest.erase(0, 1);
  EXPECT_EQ(rest, "DATA");
}

INSTANTIATE_TEST_SUITE_P(Cases, MimeHeader, testing::ValuesIn(header_cases),
                         [](const testing::TestParamInfo<HeaderCase> &info) {
                           // Test names may hold only letters, digits and underscores, which rules
                           // out the descriptions in the table, so the index is used.
                           return "case" + std::to_string(info.index);
                         });

TEST(MimeHeader, UnwantedResultsAreNotChecked) {
  // With no byte order or encoding wanted their values are not looked at;
  // the media type and the element type are checked all the same.
  InputFile a("X-Binary-Element-Byte-Order: sideways\nContent-Transfer-Encoding: zip\n\n");
  // In the table an unknown byte order and an unknown encoding word are refused; here both pass
  // because all the result pointers are null.
  EXPECT_EQ(vesk_parse_mimeheader(a.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr),
            0);
  InputFile b("Content-Type: foo/bar\n\n");
  EXPECT_EQ(vesk_parse_mimeheader(b.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr),
            VESK_ERR_FORMAT);
  // The sign word is missing, which is an error even though nobody asks for bits, sign or real.
  InputFile c("X-Binary-Element-Type: 8-bit integer\n\n");
  EXPECT_EQ(vesk_parse_mimeheader(c.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr),
            VESK_ERR_FORMAT);
}

// Running out of input is told apart from a malformed header: a ";" line or a boundary inside the
// header gives VESK_ERR_FORMAT in the table, while the end of the file gives VESK_ERR_FILEREAD.
TEST(MimeHeader, EndOfInputBeforeTheBlankLineIsAReadError) {
  // The input ends at once, after a complete line, and in the middle of a line. A size already
  // read does not turn the failure into a success.
  for (const char *text : {"", "X-Binary-Size: 10\n", "X-Binary-Size: 10"}) {
    SCOPED_TRACE(text);
    InputFile in(text);
    size_t size = 0;
    EXPECT_EQ(vesk_parse_mimeheader(in.get(), nullptr, &size, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr),
              VESK_ERR_FILEREAD);
  }
}

TEST(BinaryHeader, PlainHeaderFields) {
  // The length 28 is the 24 characters of the text line with its line end plus the 4 marker bytes.
  // In the file the identifier comes first, then the size, then the compression, whereas the
  // parser's parameters start with the size.
  const std::string text = std::string("START OF BINARY SECTION\n\x0C\x1A\x04\xD5", 28) + le64(1) +
                           le64(4000) + le64(0x70) + "NEXT";
  InputFile in(text);
  size_t size = 0;
  long id = 0;
  unsigned compression = 0;
  // The last argument 0 asks for the three numeric fields after the marker;
  // MarkerOnlyForMimeSections passes 1 to stop right behind it.
  ASSERT_EQ(vesk_parse_binaryheader(in.get(), &size, &id, &compression, 0), 0);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(size, 4000u);
  EXPECT_EQ(compression, unsigned(VESK_COMPRESS_BYTE_OFFSET));
  // Nothing beyond the third field may be consumed, since the data would start here.
  EXPECT_EQ(in.rest(), "NEXT");
}

TEST(BinaryHeader, NegativeIdentifierIsSignExtended) {
  // ~0ull - 6 is 2^64 - 7, the 64-bit two's complement form of -7. The text line before the marker
  // is left out, and the parser must cope with that.
  const std::string text = std::string("\x0C\x1A\x04\xD5", 4) + le64(~0ull - 6) + le64(1) + le64(0);
  InputFile in(text);
  long id = 0;
  ASSERT_EQ(vesk_parse_binaryheader(in.get(), nullptr, &id, nullptr, 0), 0);
  EXPECT_EQ(id, -7);
}

TEST(BinaryHeader, MarkerOnlyForMimeSections) {
  // A line end and 4 marker bytes make up the length 5. If the numeric fields were read here,
  // "raw" would be taken for the start of one.
  InputFile in(std::string("\n\x0C\x1A\x04\xD5", 5) + "raw");
  ASSERT_EQ(vesk_parse_binaryheader(in.get(), nullptr, nullptr, nullptr, 1), 0);
  EXPECT_EQ(in.rest(), "raw");
}

TEST(BinaryHeader, BadMarkersAndFields) {
  struct Case {
    const char *what;
    std::string text;
    int error;
  };
  // A lone 0xD5 is enough to get to the fields, so the later rows leave out the rest of the
  // marker. A size of 2^40 does not fit in 32 bits, and the identifier 2^31 is one more than the
  // largest signed 32-bit value, 2147483647. In the last row the identifier is complete but the
  // size breaks off after three bytes, which is a read error, while a marker that never comes is a
  // format error.
  const Case cases[] = {
      {"no marker before end of input", "START OF BINARY SECTION\n", VESK_ERR_FORMAT},
      {"another control byte", std::string("START\n\x0C\x1A\x04\x01", 10), VESK_ERR_FORMAT},
      {"size with a high half", std::string("\xD5", 1) + le64(1) + le64(1ull << 40) + le64(0x70),
       VESK_ERR_OVERFLOW},
      {"identifier beyond 32 bits", std::string("\xD5", 1) + le64(1ull << 31) + le64(1) + le64(0),
       VESK_ERR_OVERFLOW},
      {"fields cut short", std::string("\xD5", 1) + le64(1) + "abc", VESK_ERR_FILEREAD},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    InputFile in(c.text);
    size_t size = 0;
    long id = 0;
    unsigned compression = 0;
    EXPECT_EQ(vesk_parse_binaryheader(in.get(), &size, &id, &compression, 0), c.error);
  }
}

TEST(LineHelpers, BlankAndNonBlankLength) {
  EXPECT_EQ(vesk_is_blank(nullptr), 1);
  EXPECT_EQ(vesk_is_blank(""), 1);
  EXPECT_EQ(vesk_is_blank(" \t\r\n\v\f"), 1);
  EXPECT_EQ(vesk_is_blank("  x "), 0);
  size_t n = 99;
  // Counts up to the last character that is not blank, so the blank inside "ab c" is included and
  // the length is 4.
  EXPECT_EQ(vesk_nblen("ab c \t\n", &n), 0);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(vesk_nblen("   ", &n), 0);
  EXPECT_EQ(n, 0u);
  // Unlike vesk_is_blank, which takes null for a blank line, this function reports null as an
  // error.
  EXPECT_EQ(vesk_nblen(nullptr, &n), VESK_ERR_FORMAT);
  EXPECT_EQ(n, 0u);
}

TEST(LineHelpers, SkipWhitespaceFollowsCommentsAndContinuations) {
  // The comment holds a nested pair of parentheses and an escaped ")", neither of which closes it,
  // and it runs on into the second line. That line begins with a blank, which makes it a
  // continuation.
  InputFile in("  (a (nested) \\) comment\n still) value\nnext\n");
  const char *line = nullptr;
  ASSERT_EQ(vesk_read_line(in.get(), &line), 0);
  const char *cur = line;
  int fresh = 0;
  ASSERT_EQ(vesk_skip_whitespace(in.get(), &line, &cur, &fresh), 0);
  // Crossing into a continuation line does not count as a fresh line.
  EXPECT_EQ(fresh, 0);
  EXPECT_EQ(std::string(cur), "value\n");
  // At the end of the line the next line is read; it is no continuation.
  cur += 5;
  // The cursor stands on the line end after "value". The line read next starts with no blank, so
  // fresh is set, the cursor shows an empty string, and the new text has to be taken from line.
  ASSERT_EQ(vesk_skip_whitespace(in.get(), &line, &cur, &fresh), 0);
  EXPECT_EQ(fresh, 1);
  EXPECT_EQ(std::string(cur), "");
  EXPECT_EQ(std::string(line), "next\n");
  // A fresh line is left alone.
  ASSERT_EQ(vesk_skip_whitespace(in.get(), &line, &cur, &fresh), 0);
  EXPECT_EQ(std::string(line), "next\n");
}

}  // namespace
