// Base64 and quoted-printable between file objects, and the digest form.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <utility>

#include "../io/io_test_util.h"
#include "vesk_alloc.h"
#include "vesk_codes.h"
#include "vesk_file.h"
#include "vesk_flags.h"

using namespace vesk_test;

namespace {

using Encoder = int (*)(vesk_file *, vesk_file *, size_t);
using Decoder = int (*)(vesk_file *, vesk_file *, size_t, size_t *, char *);

// The text an encoder writes for `bytes`, with line-feed line ends.
std::string encode(Encoder e, const std::string &bytes) {
  FilePtr in = memory_file_with(bytes);
  FilePtr out = make_file();
  out->write_encoding = VESK_ENC_LFTERM;
  EXPECT_EQ(e(in.get(), out.get(), bytes.size()), 0);
  EXPECT_EQ(out->characters_used, 0u);  // flushed
  return memory_content(out.get());
}

// Gathers what one decoding leaves behind: the return code, the bytes that reached the output, and
// the two values written through pointers.
struct Decoded {
  int err;
  std::string bytes;
  size_t readsize;
  std::string digest;
};

// Runs a decoder from memory to memory. The size is the number of decoded bytes wanted, not the
// length of the text.
Decoded decode(Decoder d, const std::string &text, size_t size) {
  FilePtr in = memory_file_with(text);
  FilePtr out = make_file();  // write_encoding 0: a line feed written as text would vanish
  // 12345 and "unset" are markers: a test that still finds them afterwards knows the decoder did
  // not store a count or a digest.
  Decoded r{0, "", 12345, "unset"};
  // Sixteen digest bytes become 24 Base64 characters, so 25 leaves room for the terminating null.
  char digest[25] = "unset";
  r.err = d(in.get(), out.get(), size, &r.readsize, digest);
  r.bytes = memory_content(out.get());
  r.digest = digest;
  return r;
}

// Computes the expected digest straight from the plain bytes, for comparison with what a decoder
// reports. The literal values in the first Digest test pin this helper down.
std::string digest_of(const std::string &bytes) {
  FilePtr f = memory_file_with(bytes);
  char digest[25];
  EXPECT_EQ(vesk_md5digest(f.get(), bytes.size(), digest), 0);
  return digest;
}

// Holds the null byte, CR, LF, "=" and ";" among its 256 bytes. The string carries its own length,
// so the leading null does not cut it short.
std::string every_byte_value() {
  std::string s;
  for (int k = 0; k < 256; ++k)
    s.push_back(static_cast<char>(k));
  return s;
}

TEST(Digest, FormOfNothingAndItsCheck) {
  EXPECT_EQ(digest_of(""), "1B2M2Y8AsgTpgAmY7PhCfg==");
  EXPECT_EQ(digest_of("abc"), "kAFQmDzST7DWlj99KOF/cg==");  // 900150983cd24fb0d6963f7d28e17f72
  struct Case {
    const char *text;
    int ok;
  };
  // A digest has 128 bits: 22 Base64 characters and exactly two "=". The rejected texts break this
  // by length (23 and 25 characters), by a space or "-" outside the alphabet, or by a third "=" in
  // place of the 22nd character, which keeps the length at 24.
  const Case cases[] = {
      {"1B2M2Y8AsgTpgAmY7PhCfg==", 1}, {"1B2M2Y8AsgTpgAmY7PhCfg=", 0},  {"1B2M2Y8AsgTpgAmY7PhCfg===", 0},
      {"1B2M2Y8Asg pgAmY7PhCfg==", 0}, {"1B2M2Y8AsgTpgAmY7PhCf===", 0}, {"", 0},
      {"1B2M", 0},                     {"kAFQmDzST7DWlj99KOF/cg==", 1}, {"kAFQmDzST7DWlj99KOF/c-==", 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(vesk_is_base64digest(c.text), c.ok) << c.text;
  EXPECT_EQ(vesk_is_base64digest(nullptr), 0);
  unsigned char raw[16] = {};
  char text[25];
  EXPECT_EQ(vesk_md5digest_to64(nullptr, raw), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_md5digest_to64(text, nullptr), VESK_ERR_ARGUMENT);
  ASSERT_EQ(vesk_md5digest_to64(text, raw), 0);
  EXPECT_STREQ(text, "AAAAAAAAAAAAAAAAAAAAAA==");
}

// Asks for 10000 of 10004 bytes. The next character must then be "t", which shows that the digest
// read no further than its size, whatever buffering lies beneath.
TEST(Digest, OfAStreamFileConsumesItsBytes) {
  std::string bytes(10000, 'q');
  FilePtr f = stream_file_with(bytes + "tail");
  char digest[25];
  ASSERT_EQ(vesk_md5digest(f.get(), bytes.size(), digest), 0);
  EXPECT_EQ(std::string(digest), digest_of(bytes));
  EXPECT_EQ(vesk_get_character(f.get()), 't');
  // After the "t" three bytes are left, so asking for ten is a read error and not a digest of the
  // shorter rest.
  EXPECT_EQ(vesk_md5digest(f.get(), 10, digest), VESK_ERR_FILEREAD);
  EXPECT_EQ(vesk_md5digest(nullptr, 0, digest), VESK_ERR_ARGUMENT);
}

TEST(Base64, EncodesAsRfc2045InLinesOf72) {
  struct Case {
    std::string in, out;
  };
  // The cases cover a full group and both paddings. The last one packs 00 FF FE into the six-bit
  // values 0, 15, 63 and 62, which reaches "/" and "+"; its explicit length keeps the leading
  // null.
  const Case cases[] = {
      {"", ""},
      {"abc", "YWJj\n"},
      {"ab", "YWI=\n"},
      {"a", "YQ==\n"},
      {"foobar", "Zm9vYmFy\n"},
      {"Man is", "TWFuIGlz\n"},
      {std::string("\0\xFF\xFE", 3), "AP/+\n"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(encode(vesk_tobase64, c.in), c.out) << c.in;

  std::string line;
  for (int k = 0; k < 18; ++k)
    line += "eHh4";
  // 54 bytes make 18 groups of four, exactly 72 characters, and must end with one line feed and no
  // empty line after it. Three more bytes open a second line.
  EXPECT_EQ(encode(vesk_tobase64, std::string(54, 'x')), line + "\n");
  EXPECT_EQ(encode(vesk_tobase64, std::string(57, 'x')), line + "\neHh4\n");
}

TEST(Base64, LineEndsFollowTheOutputAndItsColumn) {
  FilePtr in = memory_file_with(std::string(60, 'x'));
  FilePtr out = make_file();
  out->write_encoding = VESK_ENC_CRTERM | VESK_ENC_LFTERM;
  // Leaves the output at column 68 without a line end. The encoder has to count from there: 68 + 4
  // = 72 fills the line, so the 20 groups of the 60 bytes fall into lines of 1, 18 and 1.
  ASSERT_EQ(vesk_write_string(out.get(), "--------------------------------------------------------------------"), 0);
  ASSERT_EQ(vesk_tobase64(in.get(), out.get(), 60), 0);
  // From column 68 one group fits; then full lines.
  std::string line;
  for (int k = 0; k < 18; ++k)
    line += "eHh4";
  EXPECT_EQ(memory_content(out.get()), std::string(68, '-') + "eHh4\r\n" + line + "\r\n" + "eHh4\r\n");
  EXPECT_EQ(out->line, 3u);
  EXPECT_EQ(out->column, 0u);
}

TEST(Base64, DecodesIgnoringForeignBytes) {
  struct Case {
    std::string text;
    size_t size;
    int err;
    std::string bytes;
  };
  // Padding where a group should start ends the data successfully with a short count, while
  // running out of text before the size is reached is a read error. So "YWJj====" with size 6
  // gives 0 and three bytes, but "YWJjY" fails on its unfinished group. With size 0 even text
  // without a single valid character succeeds.
  const Case cases[] = {
      {"YWI=", 2, 0, "ab"},
      {"YWJj", 3, 0, "abc"},
      {"Y W\r\nJ\tj\n", 3, 0, "abc"},
      {"YWJj", 2, 0, "ab"},            // never more than the size
      {"YQ==YWJj", 4, 0, "aabc"},      // a padded group in the middle
      {"YWJj====", 6, 0, "abc"},       // ends early: readsize tells
      {"YWJj=WJj", 6, 0, "abc"},
      {"YWJjY", 6, VESK_ERR_FILEREAD, "abc"},
      {"", 1, VESK_ERR_FILEREAD, ""},
      {"", 0, 0, ""},
      {"!!!!", 0, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    const Decoded r = decode(vesk_frombase64, c.text, c.size);
    EXPECT_EQ(r.err, c.err);
    // Checked on failure too: groups decoded before the error have already gone to the output, so
    // "YWJjY" still delivers "abc".
    EXPECT_EQ(r.bytes, c.bytes);
    if (c.err == 0) {
      EXPECT_EQ(r.readsize, c.bytes.size());
      EXPECT_EQ(r.digest, digest_of(c.bytes));
    } else {
      EXPECT_EQ(r.readsize, 12345u);  // outputs untouched on failure
      EXPECT_EQ(r.digest, "unset");
    }
  }
}

TEST(QuotedPrintable, EscapesAndBreaksLines) {
  struct Case {
    std::string in, out;
  };
  // Non-empty output closes with a soft break, "=" before the line feed, so the final line end
  // adds nothing when decoded; a real line feed is written as "=0A". A ";" is escaped at the start
  // of a line, where it would end a CIF text field, and stays plain elsewhere.
  const Case cases[] = {
      {"a=b", "a=3Db=\n"},
      {";x", "=3Bx=\n"},
      {"x;", "x;=\n"},
      {"\n", "=0A=\n"},
      {"a b", "a b=\n"},
      {"'()+,-./:=?", "=27=28=29=2B=2C=2D=2E=2F=3A=3D=3F=\n"},
      {std::string("\0\x7F\x80\xFF~", 5), "=00=7F=80=FF~=\n"},
      {"", ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(encode(vesk_toqp, c.in), c.out) << c.in;

  // 80 letters: a soft break after the 75th.
  EXPECT_EQ(encode(vesk_toqp, std::string(80, 'q')), std::string(75, 'q') + "=\n" + std::string(5, 'q') + "=\n");
  // An escape that would pass column 75 moves to the next line, where a
  // ";" at the start is escaped.
  EXPECT_EQ(encode(vesk_toqp, std::string(73, 'q') + "=;"),
            std::string(73, 'q') + "=\n=3D;=\n");
  // The 75 letters fill the line, so the break comes before the ";" is written. The choice to
  // escape must use the column after that break, or a bare ";" would start the new line.
  EXPECT_EQ(encode(vesk_toqp, std::string(75, 'q') + ";"), std::string(75, 'q') + "=\n=3B=\n");
  EXPECT_EQ(vesk_toqp(nullptr, nullptr, 0), VESK_ERR_ARGUMENT);
}

TEST(QuotedPrintable, EncodedLinesStayWithin76Characters) {
  // The fixed seed makes the same bytes on each run. About two thirds are letters and the rest
  // arbitrary values, so line breaks meet escapes at varying columns.
  std::mt19937 rng(7);
  std::string bytes;
  for (int k = 0; k < 5000; ++k)
    bytes.push_back(static_cast<char>(rng() % 3 ? 'a' + rng() % 26 : rng() % 256));
  const std::string text = encode(vesk_toqp, bytes);
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    // 75 characters of content and the "=" of the soft break.
    EXPECT_LE(end - start, 76u);
    EXPECT_NE(text[start], ';');
  }
  // The loop stops after the last line feed, so this fails if the text ends in an unterminated
  // line.
  EXPECT_EQ(start, text.size());
}

TEST(QuotedPrintable, DecodesEscapesAndSoftBreaks) {
  struct Case {
    std::string text;
    size_t size;
    int err;
    std::string bytes;
  };
  // Blanks after "=" are accepted only when a line end follows, hence the format error for "= 1".
  // Hex digits may be lower case, and a line end without "=" is data and counts towards the size.
  // Text that stops inside an escape is a read error, not a format error, and the "x" before it is
  // still delivered.
  const Case cases[] = {
      {"=3D", 1, 0, "="},
      {"=\nA", 1, 0, "A"},
      {"=\r\nA", 1, 0, "A"},
      {"=  \nA", 1, 0, "A"},  // transport padding before the line end
      {"=3d=0a", 2, 0, "=\n"},
      {"ab\ncd", 5, 0, "ab\ncd"},
      {"=G1", 1, VESK_ERR_FORMAT, ""},
      {"=1G", 1, VESK_ERR_FORMAT, ""},
      {"= 1", 1, VESK_ERR_FORMAT, ""},
      {"x=4", 2, VESK_ERR_FILEREAD, "x"},
      {"x=", 2, VESK_ERR_FILEREAD, "x"},
      {"abc", 4, VESK_ERR_FILEREAD, "abc"},
      {"", 0, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    const Decoded r = decode(vesk_fromqp, c.text, c.size);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.bytes, c.bytes);
    if (c.err == 0) {
      EXPECT_EQ(r.readsize, c.bytes.size());
      EXPECT_EQ(r.digest, digest_of(c.bytes));
    }
  }
}

// Every byte value, odd lengths and both line-end settings survive both
// encodings; the decoder's digest is the digest of the bytes.
TEST(RoundTrip, EveryByteValueThroughBothEncodings) {
  struct Codec {
    const char *name;
    Encoder encode;
    Decoder decode;
  };
  const Codec codecs[] = {{"base64", vesk_tobase64, vesk_frombase64}, {"qp", vesk_toqp, vesk_fromqp}};
  std::mt19937 rng(99);
  // The line ends would be altered by any text conversion on the way, and "=" is the escape
  // character of quoted-printable and the padding of Base64.
  std::vector<std::string> inputs = {every_byte_value(), "", "\r\n\r\n", std::string(1, '=')};
  // 1, 2 and 3 give the three possible last groups; 53 to 57 lie around the 54 bytes that fill one
  // Base64 line.
  for (size_t n : {1, 2, 3, 53, 54, 55, 56, 57, 1000, 4097, 20000}) {
    std::string s;
    for (size_t k = 0; k < n; ++k)
      s.push_back(static_cast<char>(rng()));
    inputs.push_back(s);
  }
  for (const Codec &codec : codecs)
    for (int encoding : {VESK_ENC_LFTERM, VESK_ENC_CRTERM | VESK_ENC_LFTERM, VESK_ENC_CRTERM})
      for (const std::string &bytes : inputs) {
        SCOPED_TRACE(testing::Message() << codec.name << " encoding " << encoding << " size " << bytes.size());
        FilePtr raw = stream_file_with(bytes);
        FILE *s = std::tmpfile();
        FilePtr text = make_file(s);
        text->write_encoding = encoding;
        ASSERT_EQ(codec.encode(raw.get(), text.get(), bytes.size()), 0);
        // Encoding left the position behind the text, so decoding has to start again from the
        // front.
        ASSERT_EQ(vesk_set_fileposition(text.get(), 0, SEEK_SET), 0);
        FilePtr back = make_file();
        size_t readsize = 0;
        char digest[25];
        ASSERT_EQ(codec.decode(text.get(), back.get(), bytes.size(), &readsize, digest), 0);
        EXPECT_EQ(readsize, bytes.size());
        // Compared as a truth value, so a failure does not print up to 20000 raw bytes.
        EXPECT_TRUE(memory_content(back.get()) == bytes);
        EXPECT_EQ(std::string(digest), digest_of(bytes));
        // Passing over without an output gives the same count and digest.
        ASSERT_EQ(vesk_set_fileposition(text.get(), 0, SEEK_SET), 0);
        // A second buffer keeps the first digest for the comparison below.
        char again[25];
        ASSERT_EQ(codec.decode(text.get(), nullptr, bytes.size(), &readsize, again), 0);
        EXPECT_EQ(readsize, bytes.size());
        EXPECT_STREQ(again, digest);
      }
}

// The test vectors of the Base64 standard, in both directions.
TEST(Base64, StandardVectorsBothWays) {
  const std::pair<std::string, std::string> vectors[] = {
      {"f", "Zg=="},     {"fo", "Zm8="},     {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto &[bytes, text] : vectors) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(encode(vesk_tobase64, bytes), text + "\n");
    // The line feed is passed along as the encoder would write it; the decoder must not count it
    // as data.
    const Decoded r = decode(vesk_frombase64, text + "\n", bytes.size());
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.bytes, bytes);
    EXPECT_EQ(r.digest, digest_of(bytes));
  }
}

// A full disk under the output reaches the caller of every encoder and
// decoder, and the outputs of a failed decoding stay untouched.
TEST(Codes, AFullOutputIsAWriteError) {
  const std::string bytes(10000, 'x');
  // Encoded into memory first, so the decoders get valid text and the output is the one thing that
  // can fail.
  const std::string base64 = encode(vesk_tobase64, bytes), qp = encode(vesk_toqp, bytes);
  struct Case {
    const char *name;
    std::string input;
    Encoder encoder;
    Decoder decoder;
  };
  // Each row sets either the encoder or the decoder and leaves the other null; the call below
  // picks whichever is set.
  const Case cases[] = {
      {"to base64", bytes, vesk_tobase64, nullptr},
      {"to qp", bytes, vesk_toqp, nullptr},
      {"from base64", base64, nullptr, vesk_frombase64},
      {"from qp", qp, nullptr, vesk_fromqp},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // This Linux device accepts being opened but reports a full disk when written to. Systems
    // without it skip the test.
    FILE *full = std::fopen("/dev/full", "w");
    if (full == nullptr)
      GTEST_SKIP() << "no /dev/full";
    FilePtr in = memory_file_with(c.input);
    FilePtr out = make_file(full);
    out->write_encoding = VESK_ENC_LFTERM;
    size_t readsize = 77;
    char digest[25] = "unset";
    const int err = c.encoder != nullptr ? c.encoder(in.get(), out.get(), bytes.size())
                                         : c.decoder(in.get(), out.get(), bytes.size(), &readsize, digest);
    EXPECT_EQ(err, VESK_ERR_FILEWRITE);
    EXPECT_EQ(readsize, 77u);
    EXPECT_STREQ(digest, "unset");
    out->characters_used = 0;  // nothing could be written: drop it
  }
}

TEST(Encoders, ShortInputIsAReadError) {
  // Both kinds of source are tried, memory and stream, since the end of the data is met
  // differently in each. One missing byte is enough for the error.
  for (Encoder e : {vesk_tobase64, vesk_toqp}) {
    FilePtr in = memory_file_with("abcd");
    FilePtr out = make_file();
    EXPECT_EQ(e(in.get(), out.get(), 5), VESK_ERR_FILEREAD);
    FilePtr stream_in = stream_file_with("abcd");
    EXPECT_EQ(e(stream_in.get(), out.get(), 100), VESK_ERR_FILEREAD);
  }
  // Size 0 needs no input, yet missing files are still an argument error and not an empty success.
  EXPECT_EQ(vesk_tobase64(nullptr, nullptr, 0), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_frombase64(nullptr, nullptr, 0, nullptr, nullptr), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_fromqp(nullptr, nullptr, 0, nullptr, nullptr), VESK_ERR_ARGUMENT);
}

}  // namespace
