// The base-8/10/16 and base-32K transfer encodings: the documented texts
// byte for byte, round trips of every short length in every form, and
// malformed streams.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "internal/vesk_core_internal.h"
#include "md5.h"
#include "vesk_alloc.h"
#include "vesk_basex.h"
#include "vesk_codes.h"
#include "vesk_file.h"
#include "vesk_flags.h"
#include "vesk_handle.h"
#include "vesk_stx.h"
#include "vesk_write.h"

namespace {

using Bytes = std::string;

// A memory file, freed at the end of the test.
class MemFile {
 public:
  // Passing no stream is what keeps the characters in memory, where content() can read them back.
  MemFile() { EXPECT_EQ(vesk_make_file(&file_, nullptr), 0); }
  // Delegates first, so file_ exists before the bytes go in. Iterating as unsigned char hands
  // bytes above 0x7F over as 128 to 255 instead of negative values. The final rewind lets a codec
  // under test start reading at byte 0.
  explicit MemFile(const Bytes &content) : MemFile() {
    for (unsigned char c : content)
      EXPECT_EQ(vesk_put_character(file_, c), 0);
    EXPECT_EQ(vesk_flush_characters(file_), 0);
    rewind();
  }
  ~MemFile() { vesk_free_file(&file_); }
  // Two copies would hold the same file_ and each destructor would free it, so copying is ruled
  // out.
  MemFile(const MemFile &) = delete;
  MemFile &operator=(const MemFile &) = delete;

  vesk_file *get() const { return file_; }
  void rewind() { EXPECT_EQ(vesk_set_fileposition(file_, 0, SEEK_SET), 0); }
  // Everything the file holds, flushed or pending.
  Bytes content() const { return Bytes(file_->characters_base, file_->characters + file_->characters_used); }

 private:
  vesk_file *file_ = nullptr;
};

// The generator's sequence is fixed by the standard for a given seed, so a failing length can be
// reproduced from the seed alone.
Bytes random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n, '\0');
  for (auto &c : b)
    c = static_cast<char>(rng() & 0xFF);
  return b;
}

// The expected value for the digests that the decoders report: 16 raw MD5 bytes become 24 base-64
// characters, plus the terminating NUL, hence the buffer of 25.
Bytes digest_of(const Bytes &bytes) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<unsigned>(bytes.size()));
  unsigned char raw[16];
  MD5Final(raw, &ctx);
  char encoded[25];
  EXPECT_EQ(vesk_md5digest_to64(encoded, raw), 0);
  return encoded;
}

// Takes ints so that values such as 0xFF can be listed without a narrowing error where char is
// signed.
Bytes hex_bytes(std::initializer_list<int> values) {
  Bytes b;
  for (int v : values)
    b.push_back(static_cast<char>(v));
  return b;
}

// Six bytes at element size 4 make one full element and one with two bytes missing, so the padding
// is exercised as well.
const Bytes kSix = hex_bytes({1, 2, 3, 4, 5, 6});

constexpr int kForward = VESK_ENC_FORWARD | VESK_ENC_LFTERM;
constexpr int kBackward = VESK_ENC_BACKWARD | VESK_ENC_LFTERM;

struct Encoded {
  int err;
  Bytes text;
};

// The byte order and the line ends are not arguments of the encoder: they travel in the output
// file's write_encoding, which has to be set before the call. The text is copied out before the
// two files are freed on return.
Encoded to_basex(const Bytes &data, size_t elsize, unsigned base, int encoding) {
  MemFile in(data), out;
  out.get()->write_encoding = encoding;
  const int err = vesk_tobasex(in.get(), out.get(), data.size(), elsize, base);
  return {err, out.content()};
}

// After a failed decode, readsize and digest still hold the values that the helper put there
// beforehand.
struct Decoded {
  int err;
  Bytes bytes;
  size_t readsize;
  Bytes digest;
};

Decoded from_basex(const Bytes &text, size_t size) {
  MemFile in(text), out;
  // Recognisable starting values: the tests of malformed input look for them to show that a
  // failing decoder leaves both outputs alone.
  size_t readsize = 12345;
  char digest[25] = "untouched";
  const int err = vesk_frombasex(in.get(), out.get(), size, &readsize, digest);
  return {err, out.content(), readsize, digest};
}

Encoded to_32k(const Bytes &data) {
  MemFile in(data), out;
  const int err = vesk_tobase32k(in.get(), out.get(), data.size());
  return {err, out.content()};
}

// The size passed is 0, yet the tests expect the whole data back: here the stream itself marks
// where the data ends. This differs from vesk_frombasex, where size 0 reads nothing.
Decoded from_32k(const Bytes &text) {
  MemFile in(text), out;
  size_t readsize = 12345;
  char digest[25] = "untouched";
  const int err = vesk_frombase32k(in.get(), out.get(), 0, &readsize, digest);
  return {err, out.content(), readsize, digest};
}

// ---- Base-8/10/16: the encoder ----

TEST(BasexEncode, WritesTheDocumentedText) {
  // Each element is printed as one number without leading zeros. Forward takes the first byte as
  // least significant, so 1 2 3 4 gives 4030201; backward gives 1020304. A short last element
  // carries two '=' per missing byte, after the number when forward and before it when backward.
  // In octal, FF 01 is 0x01FF = 511 = 777, and the lone 08 becomes 10== because one byte of two is
  // missing.
  struct Case {
    const char *name;
    Bytes data;
    size_t elsize;
    unsigned base;
    int encoding;
    const char *text;
  } cases[] = {
      {"eight bytes forward", hex_bytes({1, 2, 3, 4, 5, 6, 7, 8}), 4, 16, kForward,
       "# Hexadecimal encoding, byte 0, byte order 1234...\n#\nH4> 4030201 8070605\n"},
      {"short last element forward", kSix, 4, 16, kForward,
       "# Hexadecimal encoding, byte 0, byte order 1234...\n#\nH4> 4030201 605====\n"},
      {"short last element backward", kSix, 4, 16, kBackward,
       "# Hexadecimal encoding, byte 0, byte order ...4321\n#\nH4< 1020304 ====506\n"},
      {"octal", hex_bytes({0xFF, 0x01, 0x08}), 2, 8, kForward,
       "# Octal encoding, byte 0, byte order 1234...\n#\nO2> 777 10==\n"},
      {"decimal", hex_bytes({0xFF, 0x01, 0x08}), 2, 10, kForward,
       "# Decimal encoding, byte 0, byte order 1234...\n#\nD2> 511 8==\n"},
      {"no leading zeros", hex_bytes({0, 0, 0, 0, 0x0A, 0, 0, 0}), 4, 16, kForward,
       "# Hexadecimal encoding, byte 0, byte order 1234...\n#\nH4> 0 A\n"},
      // Without exactly one order flag the padding still follows the order
      // that the prefix announces, so that the text reads back.
      {"both order flags", kSix, 4, 16, VESK_ENC_FORWARD | VESK_ENC_BACKWARD | VESK_ENC_LFTERM,
       "# Hexadecimal encoding, byte 0, byte order 1234...\n#\nH4> 4030201 605====\n"},
      {"no order flag", kSix, 4, 16, VESK_ENC_LFTERM,
       "# Hexadecimal encoding, byte 0, byte order ...4321\n#\nH4< 1020304 ====506\n"},
      {"carriage return line feed", hex_bytes({7}), 1, 10, VESK_ENC_FORWARD | VESK_ENC_CRTERM | VESK_ENC_LFTERM,
       "# Decimal encoding, byte 0, byte order 1234...\r\n#\r\nD1> 7\r\n"},
      {"nothing", Bytes(), 4, 16, kForward, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Encoded e = to_basex(c.data, c.elsize, c.base, c.encoding);
    EXPECT_EQ(e.err, 0);
    EXPECT_EQ(e.text, c.text);
  }
}

// 2400 bytes of 4-byte elements are 600 numbers: a block of 512, then one of 88. The second header
// therefore names byte 512 * 4 = 2048.
TEST(BasexEncode, RepeatsTheHeaderEvery512ElementsAndKeepsLinesShort) {
  const Encoded e = to_basex(random_bytes(2400, 7), 4, 16, kForward);
  ASSERT_EQ(e.err, 0);
  const Bytes second = "\n#\n# Hexadecimal encoding, byte 2048, byte order 1234...\n#\nH4> ";
  const size_t at = e.text.find(second);
  ASSERT_NE(at, Bytes::npos);
  // The second header's own "# Hexadecimal" begins at offset 3 of the match, so searching from
  // offset 10 can find nothing but a third header.
  EXPECT_EQ(e.text.find("# Hexadecimal", at + 10), Bytes::npos) << "600 elements make two blocks";
  // 512 numbers between the first header and the second.
  size_t numbers = 0;
  // One blank precedes each number, including the one right after the "H4>" prefix, so counting
  // blanks counts numbers. The loop stops at the second header, whose wording contains blanks too.
  for (size_t i = e.text.find("H4> "); i < at; ++i)
    numbers += e.text[i] == ' ' ? 1 : 0;
  EXPECT_EQ(numbers, 512u);
  size_t line_start = 0;
  for (size_t i = 0; i < e.text.size(); ++i) {
    if (e.text[i] == '\n') {
      // The length is measured without the line end itself.
      EXPECT_LE(i - line_start, 80u);
      line_start = i + 1;
    }
  }
}

// Element sizes run from 1 to 8 and the bases are 8, 10 and 16, so 0, 9, base 2 and base 0 fall
// outside. The same two files serve all the calls, which lets the checks at the end detect a read
// or a write by any of them.
TEST(BasexEncode, RefusesBadArgumentsWritingNothing) {
  MemFile in(kSix), out;
  out.get()->write_encoding = kForward;
  EXPECT_EQ(vesk_tobasex(in.get(), out.get(), 6, 0, 16), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_tobasex(in.get(), out.get(), 6, 9, 16), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_tobasex(in.get(), out.get(), 6, 4, 2), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_tobasex(in.get(), out.get(), 6, 4, 0), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_tobasex(nullptr, out.get(), 6, 4, 16), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_tobasex(in.get(), nullptr, 6, 4, 16), VESK_ERR_ARGUMENT);
  EXPECT_EQ(out.content(), "");
  EXPECT_EQ(vesk_get_character(in.get()), 1) << "nothing was read";
}

// Seven bytes are requested from a file that holds six.
TEST(BasexEncode, ShortInputIsAReadError) {
  MemFile in(kSix), out;
  out.get()->write_encoding = kForward;
  EXPECT_EQ(vesk_tobasex(in.get(), out.get(), 7, 4, 16), VESK_ERR_FILEREAD);
}

// ---- Base-8/10/16: the decoder ----

TEST(BasexDecode, ReadsTheDocumentedTextsAndVariants) {
  // The decimal 67305985 is 0x04030201, hence bytes 1 2 3 4 under the forward order. Fourteen pads
  // on an 8-byte element remove seven bytes and leave one. The size is a limit in bytes, not in
  // elements: three 4-byte numbers cut at 6 yield kSix. In the last row 102 is read forward as 2
  // 1, and after the '<' the same digits give 1 2.
  struct Case {
    const char *name;
    Bytes text;
    size_t size;
    Bytes bytes;
  } cases[] = {
      {"forward with padding", "# Hexadecimal encoding, byte 0, byte order 1234...\n#\nH4> 4030201 605====\n", 6, kSix},
      {"backward with padding", "# Hexadecimal encoding, byte 0, byte order ...4321\n#\nH4< 1020304 ====506\n", 6,
       kSix},
      {"lower-case prefix and digits", "h4> 4030201 605====\n", 6, kSix},
      {"comments between and after lines", "# a\nH4> 4030201\n# b\n#\nH4> 605====\n", 6, kSix},
      {"a comment ends a number", "H4> 4030201 605====# note\n", 6, kSix},
      {"carriage returns", "#\r\nH4> 4030201\r\nH4> 605====\r\n", 6, kSix},
      {"octal and decimal lines mixed", "O2> 777\nD2> 8==\n", 3, hex_bytes({0xFF, 0x01, 0x08})},
      {"element size from the prefix", "D1> 1 2 3\n", 3, hex_bytes({1, 2, 3})},
      {"decimal, four bytes, forward before any prefix", "\t67305985\n", 4, hex_bytes({1, 2, 3, 4})},
      {"eight-byte element with fourteen pads", "H8> 5==============\n", 1, hex_bytes({5})},
      {"fourteen pads before the number", "H8< ==============5\n", 1, hex_bytes({5})},
      {"more numbers than asked for", "H4> 4030201 8070605 C0B0A09\n", 6, kSix},
      {"leading zeros", "H2> 0000000000000000000000000000000001\n", 2, hex_bytes({1, 0})},
      {"a direction mark mid-line switches the order", "H2> 102 <102\n", 4, hex_bytes({2, 1, 1, 2})},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = from_basex(c.text, c.size);
    EXPECT_EQ(d.err, 0);
    EXPECT_EQ(d.bytes, c.bytes);
    // The digest and the count cover the bytes delivered, so surplus numbers in the text do not
    // enter either.
    EXPECT_EQ(d.readsize, c.bytes.size());
    EXPECT_EQ(d.digest, digest_of(c.bytes));
  }
}

TEST(BasexDecode, MalformedTextIsAFormatError) {
  // Pads come in pairs, and at least one byte of the element must remain: 605=== has an odd count,
  // and eight pads would remove all four bytes. A number must fit its element, so 1FF fails for
  // one byte, and 10000000000000000 is 2 to the power 64, one more than eight bytes can hold.
  // Eighty zeros fail on length alone, although their value would fit.
  struct Case {
    const char *name;
    Bytes text;
  } cases[] = {
      {"unknown base letter", "X4> 1\n"},
      {"direction mark in the first column", ">4> 1\n"},
      {"blank in the first column", " H4> 1\n"},
      {"digit outside hexadecimal", "H4> 1G\n"},
      {"hexadecimal digit in decimal", "D4> 1A\n"},
      {"eight in octal", "O4> 18\n"},
      {"sign", "H4> -1\n"},
      {"radix prefix", "H4> 0x1\n"},
      {"number wider than its bytes", "H1> 1FF\n"},
      {"number wider than 64 bits", "H8> 10000000000000000\n"},
      {"odd count of pads", "H4> 605===\n"},
      {"more pads than the element can lose", "H4> 5========\n"},
      {"pads on a one-byte element", "H1> 5==\n"},
      {"pads without a number", "H4> ==\n"},
      {"number of 80 characters", "D8> " + Bytes(80, '0') + "\n"},
      {"unterminated comment", "H4> 1 # no line end"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A size of 100 exceeds what any of these texts could supply, so the decoder cannot finish
    // successfully before it reaches the malformed part.
    const Decoded d = from_basex(c.text, 100);
    EXPECT_EQ(d.err, VESK_ERR_FORMAT);
    EXPECT_EQ(d.readsize, 12345u) << "readsize is not set on failure";
    EXPECT_EQ(d.digest, "untouched");
  }
  // A 79-character number is still read.
  EXPECT_EQ(from_basex("D1> " + Bytes(78, '0') + "7\n", 1).bytes, hex_bytes({7}));
}

// Text that merely stops is reported differently from text that is wrong. In the second case the
// four bytes are there, but without a following character the decoder cannot know that the number
// has ended.
TEST(BasexDecode, InputEndingEarlyIsAReadError) {
  EXPECT_EQ(from_basex("H4> 4030201 605====\n", 7).err, VESK_ERR_FILEREAD);
  EXPECT_EQ(from_basex("H4> 4030201", 4).err, VESK_ERR_FILEREAD) << "the last number needs its separator";
  EXPECT_EQ(from_basex("", 1).err, VESK_ERR_FILEREAD);
}

// The digest of zero bytes is still delivered and readsize is overwritten with 0. The following
// 'H' shows that the input position has not moved.
TEST(BasexDecode, SizeZeroReadsNothing) {
  MemFile in("H4> 1\n"), out;
  size_t readsize = 9;
  char digest[25];
  EXPECT_EQ(vesk_frombasex(in.get(), out.get(), 0, &readsize, digest), 0);
  EXPECT_EQ(readsize, 0u);
  EXPECT_STREQ(digest, "1B2M2Y8AsgTpgAmY7PhCfg==");
  EXPECT_EQ(vesk_get_character(in.get()), 'H');
}

// A null output is a supported way to verify a section without storing it, whereas a null input is
// an argument error.
TEST(BasexDecode, WithoutOutputFileOnlyCountsAndDigests) {
  MemFile in("H4> 4030201 605====\n");
  size_t readsize = 0;
  char digest[25];
  EXPECT_EQ(vesk_frombasex(in.get(), nullptr, 6, &readsize, digest), 0);
  EXPECT_EQ(readsize, 6u);
  EXPECT_EQ(Bytes(digest), digest_of(kSix));
  EXPECT_EQ(vesk_frombasex(nullptr, nullptr, 6, &readsize, digest), VESK_ERR_ARGUMENT);
}

// Every length from 0 to 100, every base, both byte orders and every
// element size: the decoder gives back exactly the bytes, and stops at the
// end of the encoded text, before the section's closing lines.
TEST(BasexRoundTrip, EveryLengthBaseOrderAndElementSize) {
  // Begins with a line end and a dash, which are the two characters expected next once the decoder
  // has stopped in the right place.
  const Bytes trailer = "\n--CIF-BINARY-FORMAT-SECTION----\n;\n";
  for (unsigned base : {8u, 10u, 16u}) {
    // Besides the two plain orders, the list covers CR LF line ends and the cases with neither or
    // both order flags, where the encoder has to pick an order that it also announces.
    for (int encoding : {kForward, kBackward, VESK_ENC_BACKWARD | VESK_ENC_CRTERM | VESK_ENC_LFTERM,
                         VESK_ENC_LFTERM, VESK_ENC_FORWARD | VESK_ENC_BACKWARD | VESK_ENC_LFTERM}) {
      for (size_t elsize = 1; elsize <= 8; ++elsize) {
        for (size_t n = 0; n <= 100; ++n) {
          SCOPED_TRACE(testing::Message() << "base " << base << " encoding " << encoding << " elsize " << elsize
                                          << " length " << n);
          // The seed varies with length, element size and base but not with the encoding, so the
          // five encodings are compared on identical bytes.
          const Bytes data = random_bytes(n, static_cast<unsigned>(n * 131 + elsize * 7 + base));
          const Encoded e = to_basex(data, elsize, base, encoding);
          ASSERT_EQ(e.err, 0);
          MemFile in(e.text + trailer), out;
          size_t readsize = 0;
          char digest[25];
          // The exact byte count goes in, since the base-8/10/16 text has no end marker of its
          // own. The asserts abort at the first mismatch, so one defect does not print thousands
          // of texts.
          ASSERT_EQ(vesk_frombasex(in.get(), out.get(), n, &readsize, digest), 0) << e.text;
          ASSERT_EQ(out.content(), data) << e.text;
          EXPECT_EQ(readsize, n);
          EXPECT_EQ(Bytes(digest), digest_of(data));
          if (n > 0) {
            EXPECT_EQ(vesk_read_character(in.get()), '\n');
            EXPECT_EQ(vesk_read_character(in.get()), '-');
          }
        }
      }
    }
  }
}

// ---- Whole files ----

// An imgCIF file with one array section, written in the given encoding with
// a digest, read back with the digest checked at once, and the array
// fetched (decoded again, into the tree's temporary file).
class FileSection {
 public:
  FileSection() { EXPECT_EQ(vesk_make_handle(&h_), 0); }
  ~FileSection() { EXPECT_EQ(vesk_free_handle(h_), 0); }
  FileSection(const FileSection &) = delete;
  FileSection &operator=(const FileSection &) = delete;

  // Data block, category, column and row are created in this order because each one is made inside
  // the one before; the array then goes into the resulting cell. The elsize > 1 argument is
  // repeated in fetch so that the elements are read back the way they were stored.
  int store(const Bytes &values, size_t elsize, unsigned compression) {
    VESK_TRY(vesk_new_datablock(h_, "section"));
    VESK_TRY(vesk_new_category(h_, "array_data"));
    VESK_TRY(vesk_new_column(h_, "data"));
    VESK_TRY(vesk_new_row(h_));
    return vesk_set_integerarray(h_, compression, 1, const_cast<char *>(values.data()), elsize, elsize > 1,
                                 values.size() / elsize);
  }

  // The stream stays with this function, which closes it; read() instead hands its stream to the
  // handle. Text is collected even after a failed write, and the error is returned at the end.
  int write(int encoding, Bytes *text) {
    FILE *stream = std::tmpfile();
    if (stream == nullptr)
      return VESK_ERR_FILEOPEN;
    int err = vesk_write_file(h_, stream, 0, VESK_OUTPUT_CIF, VESK_DIGEST_CHECK, encoding);
    // A stream that has just been written must be repositioned before it may be read, and the text
    // is wanted from its start anyway.
    std::rewind(stream);
    text->clear();
    // The int keeps a 0xFF byte, which base-32K text contains, distinct from EOF.
    for (int c; (c = std::fgetc(stream)) != EOF;)
      text->push_back(static_cast<char>(c));
    std::fclose(stream);
    return err;
  }

  int read(const Bytes &text) {
    FILE *stream = std::tmpfile();
    if (stream == nullptr)
      return VESK_ERR_FILEOPEN;
    std::fwrite(text.data(), 1, text.size(), stream);
    std::rewind(stream);
    return vesk_read_file(h_, stream, VESK_DIGEST_NOW);  // the handle owns the stream now
  }

  // Looks up the cell that store() filled, by the same three names, and goes back to its first
  // row. Both calls are needed on a freshly read handle before the array can be fetched.
  int fetch(size_t elsize, size_t nelem, Bytes *values) {
    VESK_TRY(vesk_find_datablock(h_, "section"));
    VESK_TRY(vesk_find_category(h_, "array_data"));
    VESK_TRY(vesk_find_column(h_, "data"));
    VESK_TRY(vesk_rewind_row(h_));
    // Eight guard bytes follow the room for nelem elements. If the library writes past the end
    // they change, and the function reports VESK_ERR_OVERFLOW.
    values->assign(nelem * elsize + 8, '\x77');
    size_t nelem_read = 0;
    VESK_TRY(vesk_get_integerarray(h_, nullptr, values->data(), elsize, elsize > 1, nelem, &nelem_read));
    if (values->substr(nelem * elsize) != Bytes(8, '\x77'))
      return VESK_ERR_OVERFLOW;
    // Cutting to the number of elements really read makes a short result differ in length from the
    // expected values.
    values->resize(nelem_read * elsize);
    return 0;
  }

 private:
  vesk_handle h_ = nullptr;
};

TEST(TransferEncodingFiles, SectionsRoundTripThroughWholeFiles) {
  struct Form {
    size_t elsize;
    unsigned compression;
    std::vector<size_t> lengths;  // in elements
  };
  // (An empty section reads as one whose size is missing, whatever its
  // encoding; the encoders' empty texts are checked above.)
  std::vector<size_t> every;
  for (size_t n = 1; n <= 100; ++n)
    every.push_back(n);
  // One-byte elements run through lengths 1 to 100, while the wider ones use a few lengths each.
  // Byte-offset compression yields a byte count that need not be a multiple of 4, so the last
  // number in the text may need padding.
  const Form forms[] = {
      {1, VESK_COMPRESS_NONE, every},               // element size 1 in the text
      {2, VESK_COMPRESS_NONE, {1, 2, 3, 17, 50}},   // 2
      {4, VESK_COMPRESS_NONE, {1, 2, 5, 25}},       // 4
      {8, VESK_COMPRESS_NONE, {1, 3, 12}},          // 8
      {4, VESK_COMPRESS_BYTE_OFFSET, {1, 2, 3, 9, 25}},  // 4, sections of any length
  };
  struct Encoding {
    int flags;
    const char *header;
  } encodings[] = {
      {VESK_ENC_BASE8, "X-BASE8"},
      {VESK_ENC_BASE10 | VESK_ENC_BACKWARD, "X-BASE10"},
      {VESK_ENC_BASE16, "X-BASE16"},
      {VESK_ENC_BASE16 | VESK_ENC_BACKWARD | VESK_ENC_CRTERM | VESK_ENC_LFTERM, "X-BASE16"},
      {VESK_ENC_BASE32K, "X-BASE32K"},
  };
  for (const auto &enc : encodings) {
    for (const auto &form : forms) {
      for (size_t n : form.lengths) {
        SCOPED_TRACE(testing::Message() << enc.header << " encoding " << enc.flags << " elsize " << form.elsize
                                        << " compression " << form.compression << " elements " << n);
        const Bytes values = random_bytes(n * form.elsize, static_cast<unsigned>(n * 17 + form.elsize));
        Bytes text;
        {
          // The inner scope frees the source handle before the text is read, so the target can
          // depend on nothing but the text.
          FileSection source;
          ASSERT_EQ(source.store(values, form.elsize, form.compression), 0);
          ASSERT_EQ(source.write(enc.flags, &text), 0);
        }
        // Without this check a file written in some other encoding would round-trip just as well
        // and the test would prove nothing.
        ASSERT_NE(text.find(std::string("Content-Transfer-Encoding: ") + enc.header), Bytes::npos);
        FileSection target;
        ASSERT_EQ(target.read(text), 0) << text;
        Bytes back;
        ASSERT_EQ(target.fetch(form.elsize, n, &back), 0) << text;
        EXPECT_EQ(back, values) << text;
      }
    }
  }
}

// ---- Base-32K ----

TEST(Base32k, TwoBytesGiveTheDocumentedStream) {
  if (vesk_isBigEndian())
    GTEST_SKIP() << "the documented stream is a little-endian host's";
  const Bytes ff = hex_bytes({0xFF, 0xFF});
  const Encoded e = to_32k(ff);
  EXPECT_EQ(e.err, 0);
  // In order: byte-order mark FE FF, two data units, the pad marker 00 3D and the terminator EF BB
  // BF. The marker is there because two units hold 30 bits, which is three whole bytes, one more
  // than the data.
  EXPECT_EQ(e.text, hex_bytes({0xFE, 0xFF, 0x80, 0xFF, 0x41, 0x00, 0x00, 0x3D, 0xEF, 0xBB, 0xBF}));
  const Decoded d = from_32k(e.text);
  EXPECT_EQ(d.err, 0);
  EXPECT_EQ(d.bytes, ff);
  EXPECT_EQ(d.readsize, 2u);
  EXPECT_EQ(d.digest, digest_of(ff));
}

// A unit carries 15 bits, so n bytes need 8n/15 units, rounded up. The pad marker appears when
// those units have room for a further whole byte: 29 bytes take 16 units = 240 bits = 30 bytes, so
// it is needed; 31 bytes take 17 units = 255 bits, still 31 bytes, so it is not.
TEST(Base32k, UnitCountsAndPadMarker) {
  struct Case {
    size_t n;
    size_t units;
    bool pad;
  } cases[] = {
      {0, 0, false}, {1, 1, false},   {2, 2, true},   {15, 8, false}, {29, 16, true},
      {30, 16, false}, {31, 17, false}, {32, 18, true}, {60, 32, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.n);
    const Encoded e = to_32k(random_bytes(c.n, 3));
    ASSERT_EQ(e.err, 0);
    // Two bytes of mark, two per unit, two for the optional pad marker and three for the
    // terminator.
    ASSERT_EQ(e.text.size(), 2 + 2 * c.units + (c.pad ? 2 : 0) + 3);
    EXPECT_EQ(e.text.substr(e.text.size() - 3), hex_bytes({0xEF, 0xBB, 0xBF}));
    const Bytes marker = vesk_isBigEndian() ? hex_bytes({0x3D, 0}) : hex_bytes({0, 0x3D});
    // Data cannot be mistaken for the marker, because data units are never below 0x0100. With n =
    // 0 the two bytes compared are the byte-order mark.
    EXPECT_EQ(e.text.substr(e.text.size() - 5, 2) == marker, c.pad);
  }
}

TEST(Base32k, RoundTripsEveryLength) {
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 100; ++n)
    lengths.push_back(n);
  // 300 bytes fill 160 units exactly, so 299 and 301 test either side of that boundary; the last
  // two lengths test longer streams.
  for (size_t n : {299u, 300u, 301u, 4096u, 10007u})
    lengths.push_back(n);
  for (size_t n : lengths) {
    SCOPED_TRACE(n);
    const Bytes data = random_bytes(n, static_cast<unsigned>(n + 11));
    const Encoded e = to_32k(data);
    ASSERT_EQ(e.err, 0);
    // The text after the terminator must not be taken for data, even though no size is given to
    // stop the decoder.
    const Decoded d = from_32k(e.text + "\n--CIF-BINARY-FORMAT-SECTION----\n;\n");
    ASSERT_EQ(d.err, 0);
    ASSERT_EQ(d.bytes, data);
    EXPECT_EQ(d.readsize, n);
    EXPECT_EQ(d.digest, digest_of(data));
  }
}

// A stream as a big-endian host writes it: FF FE, every unit least
// significant byte first.
Bytes least_significant_first(const Bytes &most_significant_first) {
  Bytes s = most_significant_first;
  s[0] = static_cast<char>(0xFF);
  s[1] = static_cast<char>(0xFE);
  // Starting at 2 and shortening by 5 leaves out the mark and the three terminator bytes, which
  // are not swapped. Differing order arguments are what make the helper swap the pairs.
  vesk_endianFix(s.data() + 2, s.size() - 5, 1, 0);
  return s;
}

TEST(Base32k, DecodesEitherByteOrderAndStopsAtTheTerminator) {
  if (vesk_isBigEndian())
    GTEST_SKIP() << "builds the other order from a little-endian host's stream";
  // 29, 32 and 77 bytes need a pad marker while 1 and 45 do not, so both endings are met in the
  // swapped order.
  for (size_t n : {1u, 29u, 32u, 45u, 77u}) {
    SCOPED_TRACE(n);
    const Bytes data = random_bytes(n, 5);
    const Bytes swapped = least_significant_first(to_32k(data).text);
    MemFile in(swapped + "\n--CIF-BINARY-FORMAT-SECTION----\n;\n"), out;
    size_t readsize = 0;
    ASSERT_EQ(vesk_frombase32k(in.get(), out.get(), n, &readsize, nullptr), 0);
    EXPECT_EQ(out.content(), data);
    EXPECT_EQ(readsize, n);
    // The decoder reads two bytes at a time: EF BB is enough to recognise the end, which leaves BF
    // unread. A caller that goes on reading must expect that byte.
    EXPECT_EQ(vesk_get_character(in.get()), 0xBF) << "the third terminator byte is left";
    EXPECT_EQ(vesk_get_character(in.get()), '\n');
  }
}

TEST(Base32k, SkipsLineEndUnitsInsideTheStream) {
  const Bytes data = random_bytes(40, 9);
  Bytes text = to_32k(data).text;
  const Bytes line_end = vesk_isBigEndian() ? hex_bytes({0x0A, 0}) : hex_bytes({0, 0x0A});
  // The later position is filled first so that the second insertion does not shift it. Both
  // offsets are even: an odd one would split a unit and misalign everything after it.
  text.insert(20, line_end);
  text.insert(2, line_end + line_end);
  const Decoded d = from_32k(text);
  EXPECT_EQ(d.err, 0);
  EXPECT_EQ(d.bytes, data);
}

// The mark is mandatory and must be complete. A pad marker may occur once, after at least one data
// unit and with no data behind it, since it applies to the last unit's surplus byte.
TEST(Base32k, MalformedStreams) {
  struct Case {
    const char *name;
    Bytes text;
  } cases[] = {
      {"no byte-order mark", hex_bytes({0x80, 0xFF, 0x41, 0x00, 0xEF, 0xBB, 0xBF})},
      {"empty", Bytes()},
      {"one byte", hex_bytes({0xFE})},
      {"pad marker before data", hex_bytes({0xFE, 0xFF, 0x00, 0x3D, 0x80, 0xFF, 0xEF, 0xBB, 0xBF})},
      {"pad marker with no data", hex_bytes({0xFE, 0xFF, 0x00, 0x3D, 0xEF, 0xBB, 0xBF})},
      {"data after the pad marker", hex_bytes({0xFE, 0xFF, 0x80, 0xFF, 0x00, 0x3D, 0x41, 0x00, 0xEF, 0xBB, 0xBF})},
      {"two pad markers", hex_bytes({0xFE, 0xFF, 0x80, 0xFF, 0x00, 0x3D, 0x00, 0x3D, 0xEF, 0xBB, 0xBF})},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = from_32k(c.text);
    EXPECT_EQ(d.err, VESK_ERR_FORMAT);
    EXPECT_EQ(d.readsize, 12345u);
    EXPECT_EQ(d.digest, "untouched");
  }
  EXPECT_EQ(from_32k(hex_bytes({0x80, 0xFF})).bytes, "") << "nothing written without a mark";
  EXPECT_EQ(vesk_frombase32k(nullptr, nullptr, 0, nullptr, nullptr), VESK_ERR_ARGUMENT);
}

// Without the terminator the pad marker is still in place, so the result has two bytes and not
// three.
TEST(Base32k, EndOfInputEndsTheData) {
  Bytes text = to_32k(hex_bytes({0xFF, 0xFF})).text;
  text.resize(text.size() - 3);  // no terminator
  const Decoded d = from_32k(text);
  EXPECT_EQ(d.err, 0);
  EXPECT_EQ(d.bytes, hex_bytes({0xFF, 0xFF}));
}

// 50 bytes are requested but 45 exist. The encoder reports the error and still leaves a complete
// stream, which decodes to the 45 bytes that it did get.
TEST(Base32k, ShortInputStillEndsTheStreamButIsAReadError) {
  const Bytes data = random_bytes(45, 2);
  MemFile in(data), out;
  EXPECT_EQ(vesk_tobase32k(in.get(), out.get(), 50), VESK_ERR_FILEREAD);
  const Decoded d = from_32k(out.content());
  EXPECT_EQ(d.err, 0);
  EXPECT_EQ(d.bytes, data);
}

// ---- Output errors ----

TEST(TransferEncodings, WriteErrorsReachTheCaller) {
  // A stream opened for reading rejects writes, which provokes the write error without needing a
  // full disk.
  FILE *readonly = std::fopen("/dev/null", "r");
  ASSERT_NE(readonly, nullptr);
  vesk_file *out = nullptr;
  ASSERT_EQ(vesk_make_file(&out, readonly), 0);
  out->write_encoding = kForward;
  {
    MemFile in(kSix);
    // Tested as a bit instead of for equality, so the check also holds if other error bits are set
    // alongside it.
    EXPECT_NE(vesk_tobasex(in.get(), out, 6, 4, 16) & VESK_ERR_FILEWRITE, 0);
  }
  // Drops what the failed call left pending, so that the next codec starts with an empty buffer
  // and its error is its own.
  vesk_reset_characters(out);
  {
    MemFile in(kSix);
    EXPECT_NE(vesk_tobase32k(in.get(), out, 6) & VESK_ERR_FILEWRITE, 0);
  }
  vesk_reset_characters(out);
  {
    MemFile in("H4> 4030201 605====\n");
    EXPECT_NE(vesk_frombasex(in.get(), out, 6, nullptr, nullptr) & VESK_ERR_FILEWRITE, 0);
  }
  vesk_reset_characters(out);
  {
    // The text is prepared through memory files, so only the decoding touches the unwritable
    // output.
    MemFile in(to_32k(kSix).text);
    EXPECT_NE(vesk_frombase32k(in.get(), out, 6, nullptr, nullptr) & VESK_ERR_FILEWRITE, 0);
  }
  vesk_reset_characters(out);
  vesk_free_file(&out);
}

// ---- The block operations and byte helpers ----

TEST(Base32kBitOps, EncodeAndDecodeAreInverse) {
  for (size_t n = 1; n <= 64; ++n) {
    SCOPED_TRACE(n);
    Bytes data = random_bytes(n, static_cast<unsigned>(n));
    size_t len = 0;
    char *units = vesk_encode32k_bit_op(reinterpret_cast<unsigned char *>(data.data()), n, &len);
    ASSERT_NE(units, nullptr);
    // Rounds 8n/15 up in integers: for n = 2, (16 + 14) / 15 = 2.
    const size_t count = (8 * n + 14) / 15;
    ASSERT_EQ(len, 2 * count);
    for (size_t u = 0; u < count; ++u) {
      // The block operation puts the high byte first whatever the host. Units are a 15-bit value
      // plus 0x0100, hence 0x0100 to 0x80FF. That range stays clear of the line end 0x000A, the
      // pad marker 0x003D, the terminator's leading 0xEFBB and the mark 0xFEFF.
      const unsigned unit = static_cast<unsigned char>(units[2 * u]) << 8 | static_cast<unsigned char>(units[2 * u + 1]);
      EXPECT_GE(unit, 0x0100u);
      EXPECT_LE(unit, 0x80FFu);
    }
    // The decoded bytes are the data and, at most, one byte of fill bits;
    // nothing is written past them.
    const size_t whole = 15 * count / 8;
    ASSERT_GE(whole, n);
    ASSERT_LE(whole, n + 1);
    std::vector<char> decoded(whole + 4, '\x5A');
    EXPECT_EQ(vesk_decode32k_bit_op(units, decoded.data(), len), 1);
    EXPECT_EQ(Bytes(decoded.data(), n), data);
    if (whole > n) {
      EXPECT_EQ(decoded[n], '\0');
    }
    EXPECT_EQ(Bytes(decoded.data() + whole, 4), Bytes(4, '\x5A'));
    // The block comes from the library's allocator and is released through it; vesk_free takes the
    // address of a void pointer, hence the extra variable.
    void *block = units;
    EXPECT_EQ(vesk_free(&block, nullptr), 0);
  }
}

TEST(Base32kBitOps, FirstUnitsOfKnownBytes) {
  unsigned char ff[2] = {0xFF, 0xFF};
  size_t len = 0;
  char *units = vesk_encode32k_bit_op(ff, 2, &len);
  ASSERT_NE(units, nullptr);
  // The first 15 bits are 0x7FFF, and adding 0x0100 gives 0x80FF. The one remaining bit goes to
  // the top of the next unit, 0x4000, which becomes 0x4100.
  EXPECT_EQ(Bytes(units, len), hex_bytes({0x80, 0xFF, 0x41, 0x00}));
  void *block = units;
  vesk_free(&block, nullptr);
}

TEST(Base32kBitOps, NothingToEncodeOrNoMemoryGivesNull) {
  unsigned char one = 1;
  // Reset to 7 before each encoder call, so that the zero afterwards must have been stored by that
  // call.
  size_t len = 7;
  EXPECT_EQ(vesk_encode32k_bit_op(&one, 0, &len), nullptr);
  EXPECT_EQ(len, 0u);
  len = 7;
  EXPECT_EQ(vesk_encode32k_bit_op(nullptr, 1, &len), nullptr);
  EXPECT_EQ(len, 0u);
  // Makes the next allocation fail; -1 switches the failures off again straight after the call,
  // before other code allocates.
  vesk::detail::set_alloc_countdown(0);
  len = 7;
  EXPECT_EQ(vesk_encode32k_bit_op(&one, 1, &len), nullptr);
  vesk::detail::set_alloc_countdown(-1);
  EXPECT_EQ(len, 0u);
  // The decoder returns 1 for success and 0 for failure. Null buffers are refused for a nonzero
  // length but accepted when there is nothing to decode.
  EXPECT_EQ(vesk_decode32k_bit_op(nullptr, nullptr, 4), 0);
  EXPECT_EQ(vesk_decode32k_bit_op(nullptr, nullptr, 0), 1);
}

// Pairs are swapped when the two order arguments differ, and equal arguments leave the bytes
// alone. An odd last byte has no partner and stays: "abcde" becomes "badce". With a length of 3
// just the first pair of "abcdef" changes.
TEST(ByteOrderHelpers, HostOrderAndPairSwaps) {
  EXPECT_EQ(vesk_isBigEndian(), std::endian::native == std::endian::big ? 1 : 0);
  char same[] = "abcde";
  vesk_endianFix(same, 5, 1, 1);
  EXPECT_STREQ(same, "abcde");
  vesk_endianFix(same, 5, 0, 0);
  EXPECT_STREQ(same, "abcde");
  char odd[] = "abcde";
  vesk_endianFix(odd, 5, 0, 1);
  EXPECT_STREQ(odd, "badce");
  char part[] = "abcdef";
  vesk_endianFix(part, 3, 1, 0);
  EXPECT_STREQ(part, "bacdef");
  // Passes if it returns without touching the null buffer, despite the nonzero length.
  vesk_endianFix(nullptr, 4, 0, 1);
}

}  // namespace
