// The compression dispatch, the stream header query and the uncompressed
// scheme with its width and sign conversions.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "codec_files.h"
#include "internal/vesk_io_internal.h"
#include "md5.h"
#include "vesk_alloc.h"
#include "vesk_compress.h"
#include "vesk_flags.h"
#include "vesk_predictor.h"
#include "vesk_uncompressed.h"

namespace {

using vesk_test::hex;
using vesk_test::MemoryFile;
using vesk_test::StreamFile;
using Bytes = std::vector<uint8_t>;

// Every scheme sees the array as a single row: nelem goes in as the fast dimension and the other
// two are 1. With dimensions given, the packed schemes predict from neighbours, and in a single
// row the only one is the element to the left. The size, bits and digest pointers are passed on as
// they come, null included.
int compress_into(MemoryFile &file, void *source, size_t elsize, int elsign, size_t nelem, unsigned compression,
                  size_t *size, int *bits, char *digest, const char *byteorder = "little_endian") {
  return vesk_compress(source, elsize, elsign, nelem, compression, file.get(), size, bits, digest, 0, byteorder,
                       nelem, 1, 1, 0);
}

TEST(Uncompressed, WritesTheElementsLeastSignificantByteFirst) {
  int16_t values[] = {1, -2, 3};
  // An empty memory file collects the output, and -2 in 16 bits is FFFE, so its low byte FE must
  // come out before FF.
  MemoryFile file;
  size_t size = 0;
  int bits = 0;
  ASSERT_EQ(compress_into(file, values, 2, 1, 3, VESK_COMPRESS_NONE, &size, &bits, nullptr), 0);
  EXPECT_EQ(hex(file.content()), "01 00 FE FF 03 00");
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(bits, 16);

  // Elements said to be big-endian have their bytes reversed.
  const uint8_t big[] = {0x12, 0x34, 0x56, 0x78, 0xCA, 0xFE, 0xBA, 0xBE};
  MemoryFile reversed;
  // The byte order is spelled with a capital B here and must still select the reversal: 12 34 56
  // 78 becomes 78 56 34 12. The const_cast is needed because the source parameter is a plain void
  // pointer.
  ASSERT_EQ(compress_into(reversed, const_cast<uint8_t *>(big), 4, 0, 2, VESK_COMPRESS_NONE, &size, &bits, nullptr,
                          "Big_endian"),
            0);
  EXPECT_EQ(hex(reversed.content()), "78 56 34 12 BE BA FE CA");
}

TEST(Uncompressed, DigestIsTheMd5OfExactlyTheBytesWritten) {
  std::vector<uint32_t> values(100000);
  // The odd multiplier keeps the products distinct modulo 2^32, and neighbours differ by far more
  // than 16 bits, so the byte-offset scheme cannot stay with its one-byte differences.
  for (size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<uint32_t>(i * 2654435761u);
  for (unsigned compression : {VESK_COMPRESS_NONE, VESK_COMPRESS_BYTE_OFFSET}) {
    SCOPED_TRACE(compression);
    MemoryFile file;
    // The text goes in before the compressor starts. A digest that covered the whole file, and not
    // only the compressor's own output, would then differ from the expected one.
    vesk_put_string(file.get(), "header text, not digested\n");
    // Sixteen digest bytes become 24 base64 characters, and the last place is for the terminating
    // null.
    char digest[25] = {};
    size_t size = 0;
    ASSERT_EQ(compress_into(file, values.data(), 4, 0, values.size(), compression, &size, nullptr, digest), 0);
    const Bytes all = file.content();
    // Without this check, a size larger than the file would make the subtraction below wrap around
    // and point outside the buffer.
    ASSERT_GE(all.size(), size);
    MD5_CTX ctx;
    MD5Init(&ctx);
    // The start is found by counting back from the end of the file, so the length of the text in
    // front does not matter.
    MD5Update(&ctx, all.data() + (all.size() - size), static_cast<unsigned int>(size));
    unsigned char raw[16];
    MD5Final(raw, &ctx);
    char expect[25];
    vesk::detail::md5_digest_to64(expect, raw);
    EXPECT_STREQ(digest, expect);
  }
}

// Each case reads one element. A change of sign moves the value by half the stored range: -2 read
// as unsigned is -2 + 32768 = 32766, and unsigned 0 read as signed is 0 - 32768, the pattern
// 0x8000. Without a change of sign the value is only widened or cut, as when FE in a signed byte
// becomes FFFFFFFE.
TEST(Uncompressed, ConvertsStoredWidthAndSign) {
  struct Case {
    const char *what;
    Bytes stored;
    // The width need not be a whole number of bytes. Twelve bits of FF 0F are all ones, which is
    // -1 when signed and 0xFFF when unsigned.
    int data_bits, data_sign;
    size_t elsize;
    int elsign;
    // The element's bit pattern sits in the low elsize bytes with zeros above, so a 2-byte -2 is
    // 0xFFFE and not a sign-extended 64-bit value.
    uint64_t expect;
  } cases[] = {
      {"signed -2 as signed", {0xFE, 0xFF}, 16, 1, 2, 1, 0xFFFE},
      {"signed -2 as unsigned is shifted up", {0xFE, 0xFF}, 16, 1, 2, 0, 32766},
      {"unsigned 0 as signed is shifted down", {0x00, 0x00}, 16, 0, 2, 1, 0x8000},
      {"signed byte into 4 bytes", {0xFE}, 8, 1, 4, 1, 0xFFFFFFFE},
      {"unsigned byte into 8 bytes", {0xFE}, 8, 0, 8, 0, 0xFE},
      {"32 bits into 2 bytes truncates", {0x34, 0x12, 0x01, 0x00}, 32, 1, 2, 1, 0x1234},
      {"64 bits into 8 bytes", {1, 2, 3, 4, 5, 6, 7, 0x88}, 64, 1, 8, 1, 0x8807060504030201u},
      {"12-bit fields through the bit stream", {0xFF, 0x0F}, 12, 1, 4, 1, 0xFFFFFFFF},
      {"12-bit unsigned", {0xFF, 0x0F}, 12, 0, 4, 0, 0xFFF},
      {"40-bit signed into 8 bytes", {0, 0, 0, 0, 0xFF}, 40, 1, 8, 1, 0xFFFFFFFF00000000u},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFile file(c.stored);
    // Starting from zero matters because a narrow element fills only the first elsize bytes. The
    // comparison with a 64-bit number also takes the host to be little-endian.
    uint64_t out = 0;
    size_t got = 0;
    EXPECT_EQ(vesk_decompress(&out, c.elsize, c.elsign, 1, &got, VESK_COMPRESS_NONE, c.data_bits, c.data_sign,
                              file.get(), 0, "little_endian", 1, 1, 1, 1, 0),
              0);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(out, c.expect);
  }
}

TEST(Uncompressed, RoundTripsAcrossBlocksAndStopsAtShortData) {
  // At 2 bytes each, 100001 elements make 200002 bytes. Once the last is dropped, 200001 remain:
  // 100000 whole elements and one odd byte.
  std::vector<uint16_t> values(100001);
  for (size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<uint16_t>(i * 40503u);
  MemoryFile out;
  ASSERT_EQ(compress_into(out, values.data(), 2, 0, values.size(), VESK_COMPRESS_NONE, nullptr, nullptr, nullptr), 0);
  Bytes bytes = out.content();
  bytes.pop_back();  // the last element is cut in half
  for (bool stream_file : {false, true}) {
    SCOPED_TRACE(stream_file ? "stream file" : "memory file");
    // Eight spare elements behind the expected end hold a pattern that shows if the reader writes
    // too far.
    std::vector<uint16_t> back(values.size() + 8, 0xA5A5);
    size_t got = 0;
    int err;
    if (stream_file) {
      StreamFile in(bytes);
      err = vesk_decompress(back.data(), 2, 0, values.size(), &got, VESK_COMPRESS_NONE, 16, 0, in.get(), 0,
                            "little_endian", 0, 0, 0, 0, 0);
    } else {
      MemoryFile in(bytes);
      err = vesk_decompress(back.data(), 2, 0, values.size(), &got, VESK_COMPRESS_NONE, 16, 0, in.get(), 0,
                            "little_endian", 0, 0, 0, 0, 0);
    }
    // Running out of data is an error, yet the count and the elements before the cut are still
    // delivered. Callers may rely on both.
    EXPECT_EQ(err, VESK_ERR_FILEREAD);
    ASSERT_EQ(got, values.size() - 1);
    EXPECT_TRUE(std::equal(values.begin(), values.end() - 1, back.begin()));
    // The check begins after the place of the halved element, so the test leaves open what that
    // one place contains.
    for (size_t i = values.size(); i < back.size(); ++i)
      EXPECT_EQ(back[i], 0xA5A5);
  }
}

// A stored width of 64 bits for a 4-byte element, a width of 0, and element sizes of 3 and 6 must
// all be refused before any data moves. That is why the output still holds 7 and the file position
// is still 0 afterwards.
TEST(Uncompressed, RefusesWhatItCannotHold) {
  MemoryFile file(Bytes{1, 2, 3, 4, 5, 6, 7, 8});
  uint32_t out[2] = {7, 7};
  EXPECT_EQ(vesk_decompress_none(out, 4, 1, 1, nullptr, VESK_COMPRESS_NONE, 64, 1, file.get(), 0, "l", 0, 0, 0, 0,
                                 0),
            VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_decompress_none(out, 4, 1, 1, nullptr, VESK_COMPRESS_NONE, 0, 1, file.get(), 0, "l", 0, 0, 0, 0, 0),
            VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_decompress_none(out, 3, 1, 1, nullptr, VESK_COMPRESS_NONE, 8, 1, file.get(), 0, "l", 0, 0, 0, 0, 0),
            VESK_ERR_ARGUMENT);
  EXPECT_EQ(out[0], 7u);
  EXPECT_EQ(file.position(), 0);
  EXPECT_EQ(vesk_compress_none(out, 6, 1, 1, 0, file.get(), nullptr, nullptr, 0, "l", 0, 0, 0, 0), VESK_ERR_ARGUMENT);
}

TEST(Dispatch, SchemesByTheLowByte) {
  int32_t values[] = {5, 6};
  struct Case {
    unsigned compression;
    int err;
    // The whole output in hex. For version 1, the differences 5 and 1 fit code 1 of 4 bits, so the
    // header is 1 * 8 + 1 = 9 in 6 bits. Then 9 + (5 << 6) + (1 << 10) = 0x0549, stored as 49 05.
    // In version 2, 4 bits is code 2: 17 + (5 << 7) + (1 << 11) = 0x0A91.
    const char *bytes;
  } cases[] = {
      {VESK_COMPRESS_NONE, 0, "05 00 00 00 06 00 00 00"},
      {VESK_COMPRESS_BYTE_OFFSET, 0, "05 01"},
      {VESK_COMPRESS_BYTE_OFFSET | VESK_NO_EXPAND, 0, "05 01"},
      {VESK_COMPRESS_PREDICTOR, VESK_ERR_NOTIMPLEMENTED, ""},
      // Differences 5 and 1 in one chunk of two 4-bit entries after the
      // 32-byte header.
      {VESK_COMPRESS_PACKED, 0, "02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 49 05"},
      {VESK_COMPRESS_PACKED_V2, 0, "02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 91 0A"},
      {0, 0, "02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 49 05"},
      {0x30, VESK_ERR_ARGUMENT, ""},
      {0x0171, VESK_ERR_ARGUMENT, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.compression);
    MemoryFile file;
    // The value 99 shows whether a refused scheme resets the size. It must come back as 0, the
    // length of the empty output.
    size_t size = 99;
    char digest[25] = {};
    EXPECT_EQ(compress_into(file, values, 4, 1, 2, c.compression, &size, nullptr, digest), c.err);
    EXPECT_EQ(hex(file.content()), c.bytes);
    EXPECT_EQ(size, file.content().size());
    // The digest is completed even when the scheme failed.
    if (c.err != 0) {
      EXPECT_STREQ(digest, "1B2M2Y8AsgTpgAmY7PhCfg==");  // MD5 of nothing
    }
  }

  // One file serves all the calls below. Each refused call has to leave the position at 0, or the
  // last decode would not find its two bytes.
  MemoryFile file(Bytes{0x05, 0x01});
  int32_t out[2] = {0, 0};
  size_t got = 9;
  EXPECT_EQ(vesk_decompress(out, 4, 1, 2, &got, 0x30, 32, 1, file.get(), 0, "l", 0, 0, 0, 0, 0), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_decompress(out, 4, 1, 2, &got, VESK_COMPRESS_PREDICTOR, 32, 1, file.get(), 0, "l", 0, 0, 0, 0, 0),
            VESK_ERR_NOTIMPLEMENTED);
  EXPECT_EQ(got, 0u);
  // Two bytes are too few for the reserved field of a packed stream.
  EXPECT_EQ(vesk_decompress(out, 4, 1, 2, &got, VESK_COMPRESS_PACKED, 32, 1, file.get(), 0, "l", 0, 0, 0, 0, 0),
            VESK_ERR_FILEREAD);
  EXPECT_EQ(file.position(), 0);
  // The first byte gives 5 and the second adds 1, which makes 6. The flag above the low byte must
  // not change the choice of scheme.
  EXPECT_EQ(vesk_decompress(out, 4, 1, 2, &got, VESK_COMPRESS_BYTE_OFFSET | VESK_NO_EXPAND, 32, 1, file.get(), 0, "l",
                            0, 0, 0, 0, 0),
            0);
  EXPECT_EQ(out[0], 5);
  EXPECT_EQ(out[1], 6);
  // A null file is an argument error even for the plain scheme.
  EXPECT_EQ(vesk_compress(values, 4, 1, 2, VESK_COMPRESS_NONE, nullptr, nullptr, nullptr, nullptr, 0, "l", 0, 0, 0, 0),
            VESK_ERR_ARGUMENT);
}

// Calling the two predictor entry points directly must give the same error as the dispatch. The
// counts drop from 5 to 0, the file stays empty and the element keeps its value.
TEST(Dispatch, PredictorIsReportedNotFatal) {
  MemoryFile file;
  int32_t v = 1;
  size_t size = 5;
  EXPECT_EQ(vesk_compress_predictor(&v, 4, 1, 1, VESK_COMPRESS_PREDICTOR, file.get(), &size, nullptr, 0, "l", 1, 1,
                                    1, 0),
            VESK_ERR_NOTIMPLEMENTED);
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(file.content().empty());
  size_t got = 5;
  EXPECT_EQ(vesk_decompress_predictor(&v, 4, 1, 1, &got, VESK_COMPRESS_PREDICTOR, 32, 1, file.get(), 0, "l", 1, 1, 1,
                                      1, 0),
            VESK_ERR_NOTIMPLEMENTED);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(v, 1);
}

// Builds the 24 bytes in front of a packed stream's reserved field: count, minimum and maximum,
// each as 64 bits with the low byte first. A negative limit goes in as two's complement, so -5
// becomes FB followed by seven FF bytes.
Bytes stream_header(uint64_t count, int64_t min, int64_t max) {
  Bytes b;
  for (uint64_t v : {count, static_cast<uint64_t>(min), static_cast<uint64_t>(max)})
    for (int i = 0; i < 8; ++i)
      b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return b;
}

TEST(Dispatch, StreamHeaderParameters) {
  struct Case {
    const char *what;
    int64_t min, max;
    size_t elsize;
    // Each flag tells whether the limits make sense under that reading. From -129 to 0 is in order
    // only when signed, because -129 is huge as an unsigned number. From 5 to -1 is in order only
    // when unsigned. If neither reading is in order, as for 10 and 5, both flags are 1.
    int elsigned, elunsigned;
  } cases[] = {
      {"0 to 1000", 0, 1000, 2, 1, 1},
      {"-5 to -1", -5, -1, 1, 1, 1},
      {"all zero", 0, 0, 0, 1, 1},
      {"0 to 255", 0, 255, 1, 1, 1},
      {"-129 to 0 is only signed", -129, 0, 1, 1, 0},
      {"0 to 70000", 0, 70000, 4, 1, 1},
      {"min above max either way", 10, 5, 1, 1, 1},
      {"5 to -1 makes sense only unsigned", 5, -1, 1, 0, 1},
      {"clipped beyond 32 bits", -(int64_t{1} << 40), int64_t{1} << 40, 1, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (unsigned compression : {VESK_COMPRESS_PACKED, VESK_COMPRESS_PACKED_V2 | VESK_FLAT_IMAGE,
                                 VESK_COMPRESS_CANONICAL, VESK_COMPRESS_PREDICTOR}) {
      Bytes bytes = stream_header(1234, c.min, c.max);
      // One marker byte follows the header, so reading it back at the end proves that exactly 24
      // bytes were consumed.
      bytes.push_back(0x77);
      MemoryFile file(bytes);
      // The flags start at -1, which is neither 0 nor 1, so a flag that was never written cannot
      // pass as a result.
      int eltype = 0, elsigned = -1, elunsigned = -1, minelem = 0, maxelem = 0;
      size_t elsize = 99, nelem = 0;
      ASSERT_EQ(vesk_decompress_parameters(&eltype, &elsize, &elsigned, &elunsigned, &nelem, &minelem, &maxelem,
                                           compression, file.get()),
                0);
      EXPECT_EQ(eltype, VESK_INTEGER);
      EXPECT_EQ(nelem, 1234u);
      EXPECT_EQ(elsize, c.elsize);
      EXPECT_EQ(elsigned, c.elsigned);
      EXPECT_EQ(elunsigned, c.elunsigned);
      // Limits outside the int range are clipped: -(2^40) becomes INT32_MIN and 2^40 becomes
      // INT32_MAX.
      if (c.min >= INT32_MIN && c.max <= INT32_MAX) {
        EXPECT_EQ(minelem, c.min);
        EXPECT_EQ(maxelem, c.max);
      } else {
        EXPECT_EQ(minelem, INT32_MIN);
        EXPECT_EQ(maxelem, INT32_MAX);
      }
      EXPECT_EQ(vesk_get_character(file.get()), 0x77);  // left at the data
    }
  }
}

// These schemes store no count or limits, so the query answers zeros, allows both signs and reads
// nothing. The nines put in beforehand prove that the zeros were really written.
TEST(Dispatch, ParametersOfSchemesWithoutHeader) {
  for (unsigned compression : {VESK_COMPRESS_NONE, VESK_COMPRESS_BYTE_OFFSET, VESK_COMPRESS_BYTE_OFFSET | VESK_NO_EXPAND}) {
    SCOPED_TRACE(compression);
    MemoryFile file(Bytes{1, 2, 3});
    int elsigned = 0, elunsigned = 0, minelem = 9, maxelem = 9;
    size_t nelem = 9, elsize = 9;
    EXPECT_EQ(vesk_decompress_parameters(nullptr, &elsize, &elsigned, &elunsigned, &nelem, &minelem, &maxelem,
                                         compression, file.get()),
              0);
    EXPECT_EQ(nelem, 0u);
    EXPECT_EQ(elsize, 0u);
    EXPECT_EQ(minelem, 0);
    EXPECT_EQ(maxelem, 0);
    EXPECT_EQ(elsigned, 1);
    EXPECT_EQ(elunsigned, 1);
    EXPECT_EQ(file.position(), 0);
  }
  MemoryFile file(stream_header(1, 0, 1));
  // Identifier 0 is refused here although vesk_compress accepts it as packed version 1.
  EXPECT_EQ(vesk_decompress_parameters(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, file.get()),
            VESK_ERR_FORMAT);
  EXPECT_EQ(vesk_decompress_parameters(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x33, file.get()),
            VESK_ERR_FORMAT);

  // A count of 2^33 is an overflow error even where size_t could hold it.
  MemoryFile huge(stream_header(uint64_t{1} << 33, 0, 1));
  size_t nelem = 0;
  EXPECT_EQ(vesk_decompress_parameters(nullptr, nullptr, nullptr, nullptr, &nelem, nullptr, nullptr,
                                       VESK_COMPRESS_PACKED, huge.get()),
            VESK_ERR_OVERFLOW);
  // Three bytes end inside the 8-byte count field.
  MemoryFile cut(Bytes{1, 0, 0});
  EXPECT_EQ(vesk_decompress_parameters(nullptr, nullptr, nullptr, nullptr, &nelem, nullptr, nullptr,
                                       VESK_COMPRESS_PACKED, cut.get()),
            VESK_ERR_FILEREAD);
}

}  // namespace
