// Byte-offset compression: the streams of the field table byte for byte,
// round trips across every form boundary for every element size and sign,
// the fast decoder against the plain reference on random and hostile
// streams, short and lying data, the no-expand budget and element counting.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "byte_offset_reference.h"
#include "codec_files.h"
#include "internal/vesk_compress_internal.h"
#include "internal/vesk_core_internal.h"
#include "vesk_alloc.h"
#include "vesk_byte_offset.h"
#include "vesk_compress.h"
#include "vesk_flags.h"

namespace {

using vesk_test::hex;
using vesk_test::MemoryFile;
using vesk_test::reference_decode;
using vesk_test::reference_encode;
using vesk_test::StreamFile;
using Bytes = std::vector<uint8_t>;
using Values = std::vector<uint64_t>;

// Fills a destination before a decode, so that bytes the decoder touched can be told from those it
// left alone.
constexpr uint8_t guard_byte = 0xA5;
constexpr size_t guard_size = 64;

// Copying the first elsize bytes of a 64-bit value yields its low bytes only on a little-endian
// host, which matches the "little_endian" passed to the codec.
Bytes raw_of(const Values &values, size_t elsize) {
  Bytes raw(values.size() * elsize);
  for (size_t i = 0; i < values.size(); ++i)
    std::memcpy(raw.data() + i * elsize, &values[i], elsize);  // the low bytes
  return raw;
}

// Eight bytes are handled apart because shifting a 64-bit value by 64 is undefined.
uint64_t mask_of(size_t elsize) { return elsize == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * elsize)) - 1; }

// Holds both the size the codec reports and the bytes that reached the file, so a test can check
// one against the other.
struct Compressed {
  int err = 0;
  Bytes bytes;
  size_t size = 0;
  int bits = 0;
};

Compressed compress(const Values &values, size_t elsize, unsigned compression = VESK_COMPRESS_BYTE_OFFSET,
                    int realarray = 0) {
  Compressed c;
  Bytes raw = raw_of(values, elsize);
  MemoryFile file;
  // The element count is passed twice, as the number of elements and as the first dimension, with
  // 1 for the other two dimensions and no padding.
  c.err = vesk_compress(raw.data(), elsize, 1, values.size(), compression, file.get(), &c.size, &c.bits,
                        nullptr, realarray, "little_endian", values.size(), 1, 1, 0);
  c.bytes = file.content();
  return c;
}

// The values list has one entry for each requested element, even after a short read. Entries from
// nelem_read on were not decoded, so callers cut the list before comparing.
struct Decompressed {
  int err = 0;
  Values values;
  size_t nelem_read = 0;
  long position = 0;
};

// Decodes into a buffer with a guard region behind it, which must survive.
template <class File>
Decompressed decompress_from(File &file, size_t nelem, size_t elsize, int elsign, int data_bits, int data_sign) {
  Decompressed d;
  // The guard lies directly behind the last element, so a kernel that stores a whole block past
  // the end changes it.
  Bytes out(nelem * elsize + guard_size, guard_byte);
  // An unlikely starting count makes a call that never sets it fail the later comparison.
  d.nelem_read = 12345;
  d.err = vesk_decompress(out.data(), elsize, elsign, nelem, &d.nelem_read, VESK_COMPRESS_BYTE_OFFSET, data_bits,
                          data_sign, file.get(), 0, "little_endian", nelem, nelem, 1, 1, 0);
  for (size_t i = nelem * elsize; i < out.size(); ++i)
    EXPECT_EQ(out[i], guard_byte) << "written beyond the destination at byte " << i;
  for (size_t i = 0; i < nelem; ++i) {
    // Clearing all eight bytes first leaves a narrower element zero-extended, the form in which
    // expected values are written: a 2-byte -1 becomes 0xFFFF.
    uint64_t v = 0;
    std::memcpy(&v, out.data() + i * elsize, elsize);
    d.values.push_back(v);
  }
  // The position is taken while the file is still open, so tests can see how many bytes the
  // decoder used up.
  d.position = file.position();
  return d;
}

Decompressed decompress(const Bytes &stream, size_t nelem, size_t elsize, int elsign, int data_bits, int data_sign) {
  MemoryFile file(stream);
  return decompress_from(file, nelem, elsize, elsign, data_bits, data_sign);
}

// Turns a negative number into its 64-bit pattern, so that it can stand in a Values list; s(-1)
// has all bits set.
uint64_t s(int64_t v) { return static_cast<uint64_t>(v); }

TEST(ByteOffset, StreamsOfTheFieldTable) {
  // A field is one byte, or 0x80 and two bytes, with further escapes leading to four and eight.
  // From 0 to 1000 the delta is 0x03E8, giving 80 E8 03. Two-byte elements use the exact
  // difference: 32767 to -32768 is -65535, too wide for 16 bits, so it takes 01 00 FF FF after the
  // escapes. One-byte elements wrap instead: 0 to 200 is -56, stored as C8, and 200 back to 0 is
  // 56, stored as 38.
  struct Case {
    const char *what;
    size_t elsize;
    Values values;
    Bytes stream;
  } cases[] = {
      {"small steps", 4, {0, 1, 3, 2}, {0x00, 0x01, 0x02, 0xFF}},
      {"16-bit field", 4, {1000}, {0x80, 0xE8, 0x03}},
      {"32-bit field", 4, {100000}, {0x80, 0x00, 0x80, 0xA0, 0x86, 0x01, 0x00}},
      {"-128 needs the 16-bit field", 4, {s(-128)}, {0x80, 0x80, 0xFF}},
      {"127 then -127", 4, {127, s(-127)}, {0x7F, 0x80, 0x02, 0xFF}},
      {"2-byte jump by -65535", 2, {32767, s(-32768)}, {0x80, 0xFF, 0x7F, 0x80, 0x00, 0x80, 0x01, 0x00, 0xFF, 0xFF}},
      {"2-byte unsigned 65535 is -1 as signed", 2, {0, 65535}, {0x00, 0xFF}},
      {"1-byte wraps modulo 256", 1, {0, 200, 0}, {0x00, 0xC8, 0x38}},
      {"1-byte -128 needs the 16-bit field", 1, {0, 128}, {0x00, 0x80, 0x80, 0xFF}},
      {"8-byte 2^40", 8, {uint64_t{1} << 40},
       {0x80, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}},
      // A delta of -2^31 would read as the escape in 32 bits: 64-bit field.
      {"4-byte delta -2^31", 4, {0x80000000u},
       {0x80, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"8-byte delta -2^31", 8, {s(-2147483648LL)},
       {0x80, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"8-byte delta 2^31 - 1 keeps 32 bits", 8, {2147483647},
       {0x80, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x7F}},
      {"empty array", 4, {}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Compressed out = compress(c.values, c.elsize);
    EXPECT_EQ(out.err, 0);
    EXPECT_EQ(hex(out.bytes), hex(c.stream));
    EXPECT_EQ(out.size, c.stream.size());
    EXPECT_EQ(out.bits, static_cast<int>(8 * c.elsize));
    // The reference coder is held to the same table, since the later tests take its output as the
    // expected stream.
    EXPECT_EQ(hex(reference_encode(c.values, c.elsize)), hex(c.stream));

    // Decoding starts from the table's bytes and not from the encoder's output, so a mistake
    // shared by encoder and decoder can't cancel out.
    const Decompressed back = decompress(c.stream, c.values.size(), c.elsize, 1, static_cast<int>(8 * c.elsize), 1);
    EXPECT_EQ(back.err, 0);
    EXPECT_EQ(back.nelem_read, c.values.size());
    Values expect = c.values;
    // Entries such as s(-128) carry sign bits above the element width, which a decode into elsize
    // bytes can't return.
    for (uint64_t &v : expect)
      v &= mask_of(c.elsize);
    EXPECT_EQ(back.values, expect);
    EXPECT_EQ(back.position, static_cast<long>(c.stream.size()));
  }
}

TEST(ByteOffset, SignednessOfTheStoredAndRequestedElements) {
  const Bytes stream = {0x00, 0x01, 0x02, 0xFF};
  const Decompressed same = decompress(stream, 4, 4, 1, 32, 1);
  EXPECT_EQ(same.values, (Values{0, 1, 3, 2}));
  // When stored and requested signedness differ, the top bit of each element is flipped. Signed 0
  // read as unsigned 4-byte data becomes 2^31, and 3 becomes 2147483651, so the order of the
  // values is kept.
  const Decompressed up = decompress(stream, 4, 4, 0, 32, 1);
  EXPECT_EQ(up.values, (Values{2147483648u, 2147483649u, 2147483651u, 2147483650u}));
  const Decompressed down = decompress({0x00}, 1, 2, 1, 16, 0);
  EXPECT_EQ(down.values, (Values{0x8000}));  // unsigned 0 read as signed: -32768

  // Stored values narrower than the element are taken at their own width,
  // as uncompressed data are: 1-byte unsigned 200 is 200 in any element.
  struct Case {
    const char *what;
    // These are the elements as written, at stored_size bytes each; the expected patterns are
    // elsize bytes wide.
    Values stored;
    size_t stored_size;
    int data_sign;
    size_t elsize;
    int elsign;
    Values expect;
  } cases[] = {
      {"1-byte unsigned into 4", {0, 200, 255}, 1, 0, 4, 0, {0, 200, 255}},
      {"1-byte signed into 4", {0, s(-56), 127}, 1, 1, 4, 1, {0, s(-56) & 0xFFFFFFFFu, 127}},
      {"2-byte unsigned into 4", {0, 65535, 40000}, 2, 0, 4, 0, {0, 65535, 40000}},
      {"2-byte unsigned into 8", {65535}, 2, 0, 8, 0, {65535}},
      {"4-byte signed into 8", {s(-5)}, 4, 1, 8, 1, {s(-5)}},
      {"4-byte unsigned into 8", {0xFFFFFFFFu}, 4, 0, 8, 0, {0xFFFFFFFFu}},
      {"4-byte signed into 2 truncates", {70000}, 4, 1, 2, 1, {70000 & 0xFFFF}},
      {"8-byte into 8, signed to unsigned", {s(-1)}, 8, 1, 8, 0, {0x7FFFFFFFFFFFFFFFu}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The reference encodes at the stored width and the decoder is told that width in bits.
    // Unsigned 200 in one byte travels as a delta of -56; cutting the sum to 8 bits restores 200
    // before it is widened to 4 bytes. In the other direction 70000 keeps only its low 16 bits,
    // 4464.
    const Bytes st = reference_encode(c.stored, c.stored_size);
    const Decompressed d =
        decompress(st, c.stored.size(), c.elsize, c.elsign, static_cast<int>(8 * c.stored_size), c.data_sign);
    EXPECT_EQ(d.err, 0);
    EXPECT_EQ(d.values, c.expect);
  }
}

// Deltas on every side of every form boundary, mixed with random ones.
Values boundary_array(size_t elsize, size_t n, std::mt19937_64 &rng) {
  // The field widths change just beyond 127, 32767 and 2147483647 in either direction, so each
  // limit appears with its neighbours. The two 64-bit extremes make the running sum wrap.
  const int64_t steps[] = {0, 1, -1, 126, -126, 127, -127, 128, -128, 129, -129,
                           32766, -32766, 32767, -32767, 32768, -32768, 32769, -32769, 65535, -65535,
                           2147483646LL, -2147483646LL, 2147483647LL, -2147483647LL, 2147483648LL,
                           -2147483648LL, 2147483649LL, -2147483649LL, INT64_MAX, INT64_MIN};
  Values v;
  uint64_t x = 0;
  for (size_t i = 0; i < n; ++i) {
    // One draw serves two purposes: its lowest two bits choose the kind of step, and the bits from
    // 8 upward choose the step itself.
    const uint64_t r = rng();
    switch (r % 4) {
      case 0: x += static_cast<uint64_t>(steps[(r >> 8) % std::size(steps)]); break;
      case 1: x = rng(); break;  // any value of the width
      // Two of the four cases land here, with steps from -10 to 10, so about half of the elements
      // move by a small amount and sit between the wide fields.
      default: x += static_cast<uint64_t>(static_cast<int64_t>((r >> 8) % 21) - 10); break;
    }
    // Only the stored copy is cut to the element width; x runs on in 64 bits. For 2-byte elements
    // the coded difference can therefore be far from the step: adding 1 to 32767 gives -32768, a
    // jump of -65535.
    v.push_back(x & mask_of(elsize));
  }
  return v;
}

TEST(ByteOffset, RoundTripsOfEveryElementSizeAndSign) {
  // The fixed seed yields the same arrays on each run, so a failure can be repeated.
  std::mt19937_64 rng(20261222);
  for (size_t elsize : {1u, 2u, 4u, 8u}) {
    for (int elsign : {0, 1}) {
      // The lengths include a single element, the counts on both sides of 16, and long arrays that
      // are not multiples of it, so that both block loops and leftover elements are reached.
      for (size_t n : {1u, 2u, 15u, 16u, 17u, 33u, 1000u, 70001u}) {
        SCOPED_TRACE(testing::Message() << "elsize " << elsize << " signed " << elsign << " n " << n);
        const Values values = boundary_array(elsize, n, rng);
        const Compressed c = compress(values, elsize);
        ASSERT_EQ(c.err, 0);
        // The stream is compared before it is decoded, so a failure further down points to the
        // decoder.
        ASSERT_EQ(c.bytes, reference_encode(values, elsize));
        // Stored and requested signedness are equal here, so no top bit is flipped and the
        // original patterns must come back.
        const Decompressed d = decompress(c.bytes, n, elsize, elsign, static_cast<int>(8 * elsize), elsign);
        ASSERT_EQ(d.err, 0);
        EXPECT_EQ(d.nelem_read, n);
        ASSERT_EQ(d.values, values);
      }
    }
  }
}

// Images of high counts: most deltas take the 16-bit field, a few the
// 32-bit one, which the decoder takes in vector windows.  Read back at the
// same and at the other signedness, against the reference.
TEST(ByteOffset, HighCountImagesAgreeWithReference) {
  std::mt19937_64 rng(11);
  std::normal_distribution<double> noise(0.0, 300.0);
  for (size_t elsize : {2u, 4u}) {
    Values values;
    for (size_t i = 0; i < 200000; ++i) {
      // Neighbours differ by a few hundred as a rule, which is more than the 127 a single byte can
      // hold.
      int64_t v = 20000 + static_cast<int64_t>(noise(rng));
      // The jump needs the 32-bit field at both sizes. In 2-byte elements 1020000 is cut to 36960,
      // which is -28576 as signed; the step from 20000 is then -48576, still outside 16 bits.
      if (rng() % 500 == 0)
        v += 1000000;
      // This overrides the jump above when both draws hit, and it places an all-ones element among
      // the high counts.
      if (rng() % 700 == 0)
        v = -1;
      values.push_back(static_cast<uint64_t>(v) & mask_of(elsize));
    }
    const Bytes stream = reference_encode(values, elsize);
    for (int elsign : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "elsize " << elsize << " signed " << elsign);
      const Compressed c = compress(values, elsize);
      ASSERT_EQ(c.bytes, stream);
      const int bits = static_cast<int>(8 * elsize);
      const Decompressed d = decompress(stream, values.size(), elsize, elsign, bits, 1);
      // The stream is always stored as signed, so with elsign 0 the result has flipped top bits
      // and can only be compared with the reference, not with the input.
      const auto ref = reference_decode(stream, values.size(), elsize, elsign != 0, bits, true);
      ASSERT_EQ(d.err, 0);
      ASSERT_EQ(d.values, ref.values);
      if (elsign == 1) {
        ASSERT_EQ(d.values, values);
      }
    }
  }
}

TEST(ByteOffset, RealArraysTravelAsTheirBitPatterns) {
  // Negative zero, infinity, NaN and the smallest subnormal would be altered or lost by any step
  // that did arithmetic on the numbers.
  const float f[] = {0.0f, -0.0f, 1.5f, -3.25e38f, std::numeric_limits<float>::infinity(),
                     std::numeric_limits<float>::quiet_NaN(), 1e-45f};
  const double d[] = {0.0, -0.0, 2.5, -1e308, std::numeric_limits<double>::infinity(),
                      std::numeric_limits<double>::quiet_NaN(), 5e-324};
  for (size_t elsize : {4u, 8u}) {
    SCOPED_TRACE(elsize);
    // Both branches are cast to one pointer type, because the conditional operator can't combine a
    // float pointer with a double pointer.
    const void *src = elsize == 4 ? static_cast<const void *>(f) : static_cast<const void *>(d);
    const size_t n = 7;
    MemoryFile out;
    size_t size = 0;
    ASSERT_EQ(vesk_compress(const_cast<void *>(src), elsize, 1, n, VESK_COMPRESS_BYTE_OFFSET, out.get(), &size,
                            nullptr, nullptr, 1, "little_endian", n, 1, 1, 0),
              0);
    MemoryFile in(out.content());
    // Sized for seven doubles, which also leaves room for seven floats.
    uint8_t back[7 * 8] = {};
    size_t got = 0;
    ASSERT_EQ(vesk_decompress(back, elsize, 1, n, &got, VESK_COMPRESS_BYTE_OFFSET, static_cast<int>(8 * elsize), 1,
                              in.get(), 1, "little_endian", n, n, 1, 1, 0),
              0);
    // The comparison is by bytes because NaN is unequal to itself and -0.0 equals 0.0, so
    // comparing as numbers would both fail wrongly and miss a lost sign.
    EXPECT_EQ(std::memcmp(back, src, n * elsize), 0);
  }
}

// Large arrays through a stream file: fields straddle the blocks in which
// the decoder takes its input, and the read-ahead is partly used.
TEST(ByteOffset, LongStreamsFromStreamFilesAcrossBlocks) {
  std::mt19937_64 rng(7);
  for (size_t elsize : {2u, 4u, 8u}) {
    SCOPED_TRACE(elsize);
    const size_t n = 300000;
    const Values values = boundary_array(elsize, n, rng);
    const Bytes stream = reference_encode(values, elsize);
    Bytes with_tail = stream;
    // These bytes are valid one-byte fields, so a decoder that ran past the requested count would
    // take them without an error.
    with_tail.insert(with_tail.end(), {0x01, 0x02, 0x03});  // what follows the section
    StreamFile file(with_tail);
    const Decompressed d = decompress_from(file, n, elsize, 0, static_cast<int>(8 * elsize), 0);
    ASSERT_EQ(d.err, 0);
    ASSERT_EQ(d.values, values);
    // Exactly the section's bytes were consumed.
    EXPECT_EQ(d.position, static_cast<long>(stream.size()));
    // The next character read must be the first one after the section, which shows that input read
    // ahead was left available to the following reader.
    EXPECT_EQ(vesk_get_character(file.get()), 0x01);
  }
}

// Streams of random bytes rich in escapes, read with every element size and
// stored width: the fast decoder must agree with the reference in values,
// count, error and bytes consumed.
TEST(ByteOffset, FastDecoderAgreesWithReferenceOnHostileStreams) {
  std::mt19937_64 rng(99);
  // Three of the six entries are 0x80, so half the picks from this list are an escape's first
  // byte; the zeros beside them help to form the longer escapes.
  const uint8_t specials[] = {0x80, 0x00, 0xFF, 0x7F, 0x80, 0x80};
  for (int round = 0; round < 3000; ++round) {
    // Up to 599 bytes are set against up to 639 elements, so some streams run short while others
    // have bytes to spare. Both numbers can also be 0.
    Bytes stream(rng() % 600);
    for (uint8_t &b : stream)
      b = (rng() % 3 == 0) ? specials[rng() % std::size(specials)] : static_cast<uint8_t>(rng());
    const size_t elsize = size_t{1} << (rng() % 4);
    // A stored width of 64 is drawn only for 8-byte elements, as narrower ones refuse it. Widths
    // of 8, 16 and 32 go with any element size, including stored data wider than the element,
    // which are truncated.
    const int data_bits = elsize == 8 && rng() % 2 ? 64 : static_cast<int>(8 * (size_t{1} << (rng() % 3)));
    const int data_sign = static_cast<int>(rng() % 2);
    const int elsign = static_cast<int>(rng() % 2);
    const size_t nelem = rng() % 640;
    SCOPED_TRACE(testing::Message() << "round " << round << " elsize " << elsize << " bits " << data_bits
                                    << " nelem " << nelem << " stream " << hex(stream));
    const auto ref = reference_decode(stream, nelem, elsize, elsign != 0, data_bits, data_sign != 0);
    const Decompressed d = decompress(stream, nelem, elsize, elsign, data_bits, data_sign);
    EXPECT_EQ(d.err, ref.short_data ? VESK_ERR_FILEREAD : 0);
    ASSERT_EQ(d.nelem_read, ref.values.size());
    // Entries past the count still hold guard bytes or whatever the decoder left there, so only
    // the decoded part is compared.
    const Values head(d.values.begin(), d.values.begin() + static_cast<long>(ref.values.size()));
    EXPECT_EQ(head, ref.values);
    // The file position is compared only when the stream held all the fields; after a short read
    // it is left unchecked.
    if (!ref.short_data) {
      EXPECT_EQ(d.position, static_cast<long>(ref.consumed));
    }
  }
}

TEST(ByteOffset, ShortDataStopsAfterTheElementsBeforeIt) {
  struct Case {
    const char *what;
    Bytes stream;
    size_t nelem;
    // The elements whose fields are complete. In 05 80 10 the first byte gives 5, and the escape
    // then needs two bytes but finds one, so the count is 1 although 2 were asked for.
    Values before;
  } cases[] = {
      {"no data", {}, 3, {}},
      {"fewer fields than elements", {0x01, 0x01}, 3, {1, 2}},
      {"ends after the first escape", {0x05, 0x80}, 2, {5}},
      {"ends inside the 16-bit field", {0x05, 0x80, 0x10}, 2, {5}},
      {"ends inside the 32-bit field", {0x05, 0x80, 0x00, 0x80, 0x01, 0x02}, 2, {5}},
      {"ends inside the 64-bit field", {0x05, 0x80, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 1, 2, 3, 4, 5, 6, 7}, 2, {5}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Both kinds of file are tried, since the end of data is met in memory in one case and while
    // reading from the stream in the other.
    for (bool stream_file : {false, true}) {
      SCOPED_TRACE(stream_file ? "stream file" : "memory file");
      Decompressed d;
      if (stream_file) {
        StreamFile file(c.stream);
        d = decompress_from(file, c.nelem, 4, 1, 32, 1);
      } else {
        d = decompress(c.stream, c.nelem, 4, 1, 32, 1);
      }
      EXPECT_EQ(d.err, VESK_ERR_FILEREAD);
      EXPECT_EQ(d.nelem_read, c.before.size());
      const Values head(d.values.begin(), d.values.begin() + static_cast<long>(c.before.size()));
      EXPECT_EQ(head, c.before);
    }
  }
}

TEST(ByteOffset, RefusedArgumentsWriteAndReadNothing) {
  const Bytes stream = {0x01, 0x02};
  struct Case {
    const char *what;
    size_t elsize;
    // Narrower elements accept stored widths up to 32 bits and 8-byte elements up to 64, so 33
    // fails for 2-byte elements and 65 fails even for 8-byte ones.
    int data_bits;
  } cases[] = {
      {"64-bit stored into 4-byte elements", 4, 64},
      {"33-bit stored into 2-byte elements", 2, 33},
      {"stored width 0", 4, 0},
      {"stored width 65", 8, 65},
      {"element size 3", 3, 24},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFile file(stream);
    // Sixteen bytes hold the two requested elements at the largest size, 8 bytes each.
    Bytes out(16, guard_byte);
    // The codec is called directly and not through vesk_decompress, so the refusal checked is its
    // own.
    EXPECT_EQ(vesk_decompress_byte_offset(out.data(), c.elsize, 1, 2, nullptr, VESK_COMPRESS_BYTE_OFFSET,
                                          c.data_bits, 1, file.get(), 0, "little_endian", 2, 2, 1, 1, 0),
              VESK_ERR_ARGUMENT);
    EXPECT_EQ(out, Bytes(16, guard_byte));
    // The position must stay at 0, so the arguments have to be checked before the first byte is
    // taken.
    EXPECT_EQ(file.position(), 0);
  }
  // The remaining calls cover a bad element size and a null array when compressing, and a null
  // file when decompressing. The file stays empty after the first of them.
  MemoryFile file;
  int32_t one = 1;
  EXPECT_EQ(vesk_compress_byte_offset(&one, 3, 1, 1, VESK_COMPRESS_BYTE_OFFSET, file.get(), nullptr, nullptr, 0,
                                      "little_endian", 1, 1, 1, 0),
            VESK_ERR_ARGUMENT);
  EXPECT_TRUE(file.content().empty());
  EXPECT_EQ(vesk_compress_byte_offset(nullptr, 4, 1, 1, VESK_COMPRESS_BYTE_OFFSET, file.get(), nullptr, nullptr, 0,
                                      "little_endian", 1, 1, 1, 0),
            VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_decompress_byte_offset(&one, 4, 1, 1, nullptr, VESK_COMPRESS_BYTE_OFFSET, 32, 1, nullptr, 0,
                                        "little_endian", 1, 1, 1, 1, 0),
            VESK_ERR_ARGUMENT);
}

TEST(ByteOffset, NoExpandRefusesEveryStreamLongerThanTheRawArray) {
  // The first element differs from the starting value 0 by 1000000 and each later one by 1000000
  // up or down, so every field takes 1 + 2 + 4 = 7 bytes. That makes 700 bytes against 400 raw.
  Values alternating;
  for (int i = 0; i < 100; ++i)
    alternating.push_back(i % 2 == 0 ? 1000000 : 0);
  struct Case {
    const char *what;
    size_t elsize;
    Values values;
    // A stream exactly as long as the raw array is still accepted: two 4-byte elements in 7 + 1
    // bytes fill their 8, while 7 + 3 bytes are refused. Sizes 1 and 8 ignore the limit, so 15
    // bytes for a single 8-byte element pass.
    bool refused;
  } cases[] = {
      {"alternating large steps", 4, alternating, true},
      {"one 4-byte element in the 32-bit field", 4, {100000}, true},
      {"one 4-byte element in the 16-bit field", 4, {1000}, false},
      {"one 2-byte element in the 16-bit field", 2, {1000}, true},
      {"two 2-byte elements in one byte each", 2, {5, 6}, false},
      {"two 2-byte elements, 3 + 1 bytes", 2, {1000, 1001}, false},
      {"two 2-byte elements, 3 + 3 bytes", 2, {1000, 2000}, true},
      {"two 4-byte elements, 7 + 1 bytes", 4, {100000, 100001}, false},
      {"two 4-byte elements, 7 + 3 bytes", 4, {100000, 100300}, true},
      {"a 4-byte delta of -2^31", 4, {0x80000000u, 0x80000000u, 0x80000000u}, true},
      {"1-byte elements are not held to it", 1, {0, 128}, false},
      {"8-byte elements are not held to it", 8, {uint64_t{1} << 40}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Compressed with = compress(c.values, c.elsize, VESK_COMPRESS_BYTE_OFFSET | VESK_NO_EXPAND);
    const Compressed without = compress(c.values, c.elsize);
    ASSERT_EQ(without.err, 0);
    if (c.refused) {
      // The plain run proves that the stream really is longer than the raw array, so the refusal
      // can't come from some other cause.
      EXPECT_GT(without.size, c.values.size() * c.elsize);
      EXPECT_EQ(with.err, VESK_ERR_NOCOMPRESSION);
    } else {
      EXPECT_EQ(with.err, 0);
      // When the limit isn't exceeded, the flag must not change a single byte of the output.
      EXPECT_EQ(with.bytes, without.bytes);
    }
  }
  EXPECT_EQ(compress(alternating, 4).size, 700u);
}

TEST(ByteOffset, CountsTheElementsOfAStream) {
  std::mt19937_64 rng(3);
  const Values values = boundary_array(4, 100000, rng);
  const Bytes stream = reference_encode(values, 4);
  for (bool stream_file : {false, true}) {
    SCOPED_TRACE(stream_file ? "stream file" : "memory file");
    size_t n = 0;
    if (stream_file) {
      StreamFile file(stream);
      // The count is found from the stream's byte length alone, by walking over the fields; the
      // caller needs no element count beforehand.
      EXPECT_EQ(vesk::detail::count_byte_offset_elements(file.get(), stream.size(), &n), 0);
    } else {
      MemoryFile file(stream);
      EXPECT_EQ(vesk::detail::count_byte_offset_elements(file.get(), stream.size(), &n), 0);
      EXPECT_EQ(file.position(), static_cast<long>(stream.size()));
    }
    EXPECT_EQ(n, values.size());
    EXPECT_LT(n, stream.size() / 1);  // the byte count is not the element count
  }

  // A stream cut inside its last field counts the complete ones.
  const Bytes cut = {0x01, 0x80, 0xE8, 0x03, 0x80, 0x00};
  MemoryFile file(cut);
  size_t n = 0;
  EXPECT_EQ(vesk::detail::count_byte_offset_elements(file.get(), cut.size(), &n), VESK_ERR_FORMAT);
  EXPECT_EQ(n, 2u);

  // A size beyond the data.
  MemoryFile small(Bytes{0x01, 0x02});
  // Here the file itself ends before the stated size, which is a read error; above, the stated
  // bytes were all there but ended inside a field.
  EXPECT_EQ(vesk::detail::count_byte_offset_elements(small.get(), 10, &n), VESK_ERR_FILEREAD);
  EXPECT_EQ(n, 2u);
}

// Arrays that do not start at a multiple of their element size (a byte
// buffer with an offset, say) code the same.
TEST(ByteOffset, UnalignedArrays) {
  std::mt19937_64 rng(23);
  for (unsigned compression : {VESK_COMPRESS_BYTE_OFFSET, VESK_COMPRESS_NONE}) {
    for (size_t elsize : {2u, 4u, 8u}) {
      SCOPED_TRACE(testing::Message() << "scheme " << compression << " elsize " << elsize);
      const Values values = boundary_array(elsize, 3000, rng);
      const Bytes raw = raw_of(values, elsize);
      // The extra byte lets the array start at data() + 1, which is no multiple of 2, 4 or 8.
      Bytes shifted(raw.size() + 1);
      std::memcpy(shifted.data() + 1, raw.data(), raw.size());
      MemoryFile out;
      ASSERT_EQ(vesk_compress(shifted.data() + 1, elsize, 1, values.size(), compression, out.get(), nullptr, nullptr,
                              nullptr, 0, "little_endian", 0, 0, 0, 0),
                0);
      MemoryFile in(out.content());
      Bytes back(raw.size() + 1);
      // The destination is shifted as well, so both the loads of the encoder and the stores of the
      // decoder meet unaligned addresses.
      ASSERT_EQ(vesk_decompress(back.data() + 1, elsize, 1, values.size(), nullptr, compression,
                                static_cast<int>(8 * elsize), 1, in.get(), 0, "little_endian", 0, 0, 0, 0, 0),
                0);
      EXPECT_EQ(std::memcmp(back.data() + 1, raw.data(), raw.size()), 0);
    }
  }
}

// A stream that begins inside a byte, after bit fields read before it, is
// assembled from the bit stream with the same result.
TEST(ByteOffset, StreamsThatBeginInsideAByte) {
  std::mt19937_64 rng(17);
  const Values values = boundary_array(4, 5000, rng);
  const Bytes stream = reference_encode(values, 4);
  const Bytes raw = raw_of(values, 4);
  for (unsigned compression : {VESK_COMPRESS_BYTE_OFFSET, VESK_COMPRESS_NONE}) {
    SCOPED_TRACE(compression);
    const Bytes &bytes = compression == VESK_COMPRESS_NONE ? raw : stream;
    MemoryFile file;
    // Three bits go in first, so each byte written after them is split across two bytes of the
    // file and can't be copied whole.
    ASSERT_EQ(vesk_put_integer(file.get(), 0x5, 0, 3), 0);
    for (uint8_t b : bytes)
      ASSERT_EQ(vesk_put_integer(file.get(), b, 0, 8), 0);
    // The last byte is only partly filled at this point and must be flushed before the file is
    // rewound and read.
    ASSERT_EQ(vesk_flush_bits(file.get()), 0);
    ASSERT_EQ(vesk_set_fileposition(file.get(), 0, SEEK_SET), 0);
    int head = 0;
    // Reading the same three bits leaves the other five of the first byte waiting in the bit
    // buffer. The decoder must start with those and not at the next whole byte.
    ASSERT_EQ(vesk_get_integer(file.get(), &head, 0, 3), 0);
    EXPECT_EQ(head, 5);
    std::vector<uint32_t> back(values.size());
    size_t got = 0;
    ASSERT_EQ(vesk_decompress(back.data(), 4, 0, back.size(), &got, compression, 32, 0, file.get(), 0,
                              "little_endian", 0, 0, 0, 0, 0),
              0);
    EXPECT_EQ(got, values.size());
    for (size_t i = 0; i < values.size(); ++i)
      ASSERT_EQ(back[i], static_cast<uint32_t>(values[i])) << i;
  }
}

// With allocations failing from any point on, the codecs either succeed
// with the right data or report VESK_ERR_ALLOC; nothing leaks.  Decoding
// from a stream file needs the token buffer, and without it takes its
// bytes through the bit stream instead.
TEST(ByteOffset, AllocationFailuresAreReported) {
  std::mt19937_64 rng(5);
  const Values values = boundary_array(4, 50000, rng);
  const Bytes raw = raw_of(values, 4);
  struct Scheme {
    unsigned compression;
    const char *byteorder;
  } schemes[] = {{VESK_COMPRESS_BYTE_OFFSET, "little_endian"}, {VESK_COMPRESS_NONE, "big_endian"}};
  for (const Scheme &scheme : schemes) {
    // Each round lets a different number of allocations succeed before they fail, so the failure
    // moves through the codec step by step.
    for (long countdown = 0; countdown < 24; ++countdown) {
      SCOPED_TRACE(testing::Message() << "scheme " << scheme.compression << " countdown " << countdown);
      vesk_file *file = nullptr;
      // The file is made before the countdown is set, so that a failure can only fall inside the
      // compression call.
      ASSERT_EQ(vesk_make_file(&file, nullptr), 0);
      vesk::detail::set_alloc_countdown(countdown);
      size_t size = 0;
      const int err = vesk_compress(const_cast<uint8_t *>(raw.data()), 4, 1, values.size(), scheme.compression, file,
                                    &size, nullptr, nullptr, 0, scheme.byteorder, 0, 0, 0, 0);
      // Failures are switched off again before the test allocates for itself, in the assertions
      // and the copies below.
      vesk::detail::set_alloc_countdown(-1);
      // Error codes are bits that may be combined, so the allocation bit is tested on its own and
      // not by equality.
      EXPECT_TRUE(err == 0 || (err & VESK_ERR_ALLOC) != 0) << err;
      if (err == 0) {
        MemoryFile copy;  // the bytes written, decoded from a stream file
        // The bytes are copied out of the memory file's own buffer, so this must happen before the
        // file is freed at the end of the round.
        const Bytes stream(reinterpret_cast<uint8_t *>(file->characters_base),
                           reinterpret_cast<uint8_t *>(file->characters_base) + size);
        StreamFile in(stream);
        std::vector<uint32_t> back(values.size());
        size_t got = 0;
        // The same countdown now applies to decoding, with the stream file and the destination
        // already allocated.
        vesk::detail::set_alloc_countdown(countdown);
        const int derr = vesk_decompress(back.data(), 4, 1, back.size(), &got, scheme.compression, 32, 1, in.get(), 0,
                                         "little_endian", 0, 0, 0, 0, 0);
        vesk::detail::set_alloc_countdown(-1);
        // Decoding has to succeed at every countdown, because it has a path that needs no buffer;
        // an allocation error would be a failure here.
        EXPECT_EQ(derr, 0);
        EXPECT_EQ(got, values.size());
        for (size_t i = 0; i < values.size() && derr == 0; ++i) {
          const uint32_t expect = static_cast<uint32_t>(values[i]);
          // Uncompressed data were written as big-endian but are read back as little-endian, so
          // each element returns with its bytes reversed: 0x01020304 comes back as 0x04030201.
          ASSERT_EQ(back[i], scheme.compression == VESK_COMPRESS_NONE ? __builtin_bswap32(expect) : expect) << i;
        }
      }
      // The file is released whether or not compression succeeded, since a failed call leaves it
      // with the caller.
      vesk_free_file(&file);
    }
  }
}

}  // namespace
