// Packed compression, versions 1 and 2: streams pinned byte for byte,
// round trips of every element size, sign and mode against the plain
// reference coder, the writer's one-element steps, neighbour averages, and
// short, damaged and hostile streams.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec_files.h"
#include "internal/vesk_core_internal.h"
#include "packed_reference.h"
#include "vesk_alloc.h"
#include "vesk_compress.h"
#include "vesk_file.h"
#include "vesk_flags.h"
#include "vesk_packed.h"

namespace {

using vesk_test::hex;
using vesk_test::MemoryFile;
using vesk_test::PackedMode;
using vesk_test::packed_reference_decode;
using vesk_test::packed_reference_encode;
using vesk_test::StreamFile;
using Bytes = std::vector<uint8_t>;
using Values = std::vector<uint64_t>;

// Fills the whole output buffer before a decode, so a byte behind the destination that changes
// shows up.
constexpr uint8_t guard_byte = 0xA5;
constexpr size_t guard_size = 64;
// The packed header is 32 bytes long. These 24 are read by vesk_decompress_parameters, and the
// last 8, the reserved field, are left for the decoder. The reference decoder also starts at the
// reserved field, so it is given the stream from this offset.
constexpr size_t parameters_header = 24;  // count, minimum, maximum

// Eight bytes are a case apart because shifting a 64-bit number by 64 is undefined. For 2 bytes
// the result is 0xFFFF.
uint64_t mask_of(size_t elsize) { return elsize == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * elsize)) - 1; }

Values masked(Values v, size_t elsize) {
  for (uint64_t &x : v)
    x &= mask_of(elsize);
  return v;
}

// Copies the first elsize bytes of each 64-bit number, which are its low bytes on a little-endian
// host. With elsize 2, the value 300 is laid down as 2C 01.
Bytes raw_of(const Values &values, size_t elsize) {
  Bytes raw(values.size() * elsize);
  for (size_t i = 0; i < values.size(); ++i)
    std::memcpy(raw.data() + i * elsize, &values[i], elsize);
  return raw;
}

struct Compressed {
  int err = 0;
  Bytes bytes;
  // The length the compressor reports, kept apart from the real length of bytes so that a test can
  // compare the two.
  size_t size = 0;
  int bits = 0;
};

// An empty array is allowed: raw is then empty too and its data pointer may be null, which the
// compressor must accept for a count of 0. The digest is not asked for.
Compressed compress(const Values &values, const PackedMode &m) {
  Compressed c;
  Bytes raw = raw_of(values, m.elsize);
  MemoryFile file;
  c.err = vesk_compress(raw.data(), m.elsize, m.elsign, values.size(), m.compression, file.get(), &c.size, &c.bits,
                        nullptr, 0, "little_endian", m.dimfast, m.dimmid, m.dimslow, 0);
  c.bytes = file.content();
  return c;
}

struct Decompressed {
  int err = 0;
  Values values;
  size_t nelem_read = 0;
  long position = 0;
  // The number of bits the reader has taken from the file but not used, from 0 to 7 after a good
  // decode.
  int held_bits = 0;
};

// Decodes nelem elements of a whole stream (the parameters header read
// first) into a buffer with a guard region behind it, which must survive.
template <class File>
Decompressed decompress_from(File &file, size_t nelem, const PackedMode &m) {
  // The position must be at the start of the stream on entry. The parameters call moves it to the
  // reserved field, where the decoder expects it, so the two calls cannot change places.
  Decompressed d;
  int err = vesk_decompress_parameters(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, m.compression,
                                       file.get());
  EXPECT_EQ(err, 0);
  Bytes out(nelem * m.elsize + guard_size, guard_byte);
  // An unlikely count, so a decoder that returns early without setting it is noticed.
  d.nelem_read = 12345;
  d.err = vesk_decompress(out.data(), m.elsize, m.elsign, nelem, &d.nelem_read, m.compression,
                          static_cast<int>(8 * m.elsize), m.elsign, file.get(), 0, "little_endian", nelem, m.dimfast,
                          m.dimmid, m.dimslow, 0);
  for (size_t i = nelem * m.elsize; i < out.size(); ++i)
    EXPECT_EQ(out[i], guard_byte) << "written beyond the destination at byte " << i;
  // Only the elements reported as read are collected, so a short decode gives a shorter vector
  // that can be compared directly with the reference's. The second bound keeps a count that is too
  // large from reading into the guard.
  for (size_t i = 0; i < d.nelem_read && i < nelem; ++i) {
    uint64_t v = 0;
    std::memcpy(&v, out.data() + i * m.elsize, m.elsize);
    d.values.push_back(v);
  }
  d.position = file.position();
  // Has to be taken while the file is still open, because the caller may destroy it on return.
  d.held_bits = file.get()->bits[0];
  return d;
}

Decompressed decompress(const Bytes &stream, size_t nelem, const PackedMode &m) {
  MemoryFile file(stream);
  return decompress_from(file, nelem, m);
}

// Builds all 32 header bytes, the reserved field included. Only the low half of the count is set,
// so a count of 4 gives 04 and then 31 zeros.
Bytes header_for(uint32_t count) {
  Bytes h(32, 0);
  std::memcpy(h.data(), &count, 4);
  return h;
}

Bytes cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Leaving out the three dimensions leaves them 0, and then each element is predicted from the one
// before it. Any nonzero dimension turns on prediction from neighbour averages, unless the
// flat-image flag is set.
PackedMode mode(size_t elsize, bool elsign, unsigned compression, size_t f = 0, size_t m = 0, size_t sl = 0) {
  PackedMode p;
  p.elsize = elsize;
  p.elsign = elsign;
  p.compression = compression;
  p.dimfast = f;
  p.dimmid = m;
  p.dimslow = sl;
  return p;
}

// Streams worked out bit by bit from the chunk layout.
TEST(Packed, StreamsWorkedOutByHand) {
  const unsigned v1 = VESK_COMPRESS_PACKED, v2 = VESK_COMPRESS_PACKED_V2;
  struct Case {
    const char *what;
    PackedMode mode;
    Values values;
    // Bits fill each byte from its low end. In the first case of 1, 2, 3, 4, the header 10 takes
    // bits 0 to 5 and the entries of 1 start at bits 6, 10, 14 and 18. That gives 10 + 64 = 0x4A,
    // then 0x04 + 0x40 = 0x44, then 0x04.
    Bytes chunks;  // after the 32-byte header
  } cases[] = {
      // One chunk, k = 2, size code 0: header value 2 in 6 bits.
      {"four zeros", mode(4, false, v1), {0, 0, 0, 0}, {0x02}},
      // Header 1 * 8 + 2 = 10, then four 4-bit entries of 1.
      {"1, 2, 3, 4 in version 1", mode(4, false, v1), {1, 2, 3, 4}, {0x4A, 0x44, 0x04}},
      // Header 10 in 7 bits, then four 3-bit entries of 1.
      {"1, 2, 3, 4 in version 2", mode(4, false, v2), {1, 2, 3, 4}, {0x8A, 0x24, 0x01}},
      // A chunk of one zero, then header 56 (k = 0, full width) and the
      // 65-bit form: 100000 in 32 bits, then 33 zero bits.
      {"full width, 65 bits", mode(4, false, v1), {0, 100000},
       {0x00, 0x0E, 0x6A, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      // With dimensions the entry is clipped to the element's 32 bits.
      {"full width, clipped", mode(4, false, v1, 2, 1), {0, 100000}, {0x00, 0x0E, 0x6A, 0x18, 0x00, 0x00}},
      // A flat image is coded as one row: the 65-bit form again.
      {"full width, flat image", mode(4, false, v1 | VESK_FLAT_IMAGE, 2, 1), {0, 100000},
       {0x00, 0x0E, 0x6A, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      // 8-byte elements 2^32 - 1 and 2^32 + 1: both full width (the second
      // difference, 2, has low words out of unsigned order), header 57 and
      // two 65-bit entries: low word, high word, a 0 bit.
      {"8-byte full width", mode(8, false, v1), {0xFFFFFFFFu, 0x100000001u},
       {0xF9, 0xFF, 0xFF, 0xFF, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"empty array", mode(4, false, v1), {}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes stream = cat(header_for(static_cast<uint32_t>(c.values.size())), c.chunks);
    const Compressed out = compress(c.values, c.mode);
    EXPECT_EQ(out.err, 0);
    EXPECT_EQ(hex(out.bytes), hex(stream));
    EXPECT_EQ(out.size, stream.size());
    EXPECT_EQ(out.bits, static_cast<int>(8 * c.mode.elsize));
    // The reference coder is held to the same hand-made bytes, since the larger tests below take
    // its output as the right answer.
    EXPECT_EQ(hex(packed_reference_encode(c.values, c.mode)), hex(stream));

    // Decodes the stream written by hand, not the compressor's output, so matching mistakes in
    // both directions cannot cancel out.
    const Decompressed back = decompress(stream, c.values.size(), c.mode);
    EXPECT_EQ(back.err, 0);
    EXPECT_EQ(back.values, c.values);
    EXPECT_EQ(back.nelem_read, c.values.size());
  }
}

TEST(Packed, IdentifierZeroIsVersionOne) {
  const Values values = {5, 3, 200, 7, 7, 7, 100000, 1};
  // The low byte is 0 and the flag sits above it. The flag must still be obeyed when the
  // identifier is left out.
  const Compressed zero = compress(values, mode(4, true, 0x000 | VESK_UNCORRELATED_SECTIONS, 4, 2));
  const Compressed one = compress(values, mode(4, true, VESK_COMPRESS_PACKED | VESK_UNCORRELATED_SECTIONS, 4, 2));
  EXPECT_EQ(zero.err, 0);
  EXPECT_EQ(hex(zero.bytes), hex(one.bytes));
}

// Data of every shape the detectors give, and the deltas at each width
// boundary of both tables.
std::vector<Values> test_arrays(size_t elsize, size_t n) {
  // The seed depends only on the arguments, so a second call with the same size and count gives
  // the same arrays again in the same run.
  std::mt19937_64 rng(elsize * 1000 + n);
  const uint64_t mask = mask_of(elsize);
  std::vector<Values> arrays;
  Values ramp(n), noise(n), spikes(n), extremes(n), steps(n), counts(n);
  std::poisson_distribution<int> background(20);
  for (size_t i = 0; i < n; ++i) {
    ramp[i] = (i * 3) & mask;
    noise[i] = rng() & mask;
    // Every 37th element, beginning with element 5, is a random value among numbers from 100 to
    // 103. This forces the writer to choose between long chunks and chunks cut short around a
    // spike.
    spikes[i] = (i % 37 == 5 ? (rng() & mask) : 100 + (rng() & 3)) & mask;
    // The sign bit of the element. Together with its neighbour and the two ends of the range it
    // makes differences that wrap around.
    const uint64_t top = uint64_t{1} << (8 * elsize - 1);
    const uint64_t ends[] = {0, mask, top, top - 1, 1, mask - 1};
    extremes[i] = ends[rng() % 6] & mask;
    counts[i] = static_cast<uint64_t>(background(rng)) & mask;
  }
  // Deltas of +-2^(w-1) and +-(2^(w-1) - 1) for every table width.
  uint64_t v = 0;
  // Four elements share a width w, which runs from 2 to 33 and then repeats. At w = 4 the steps
  // are +8, +7, -8 and -7: 8 is one too many for 4 bits while -8 just fits. The four add up to 0,
  // so the running value returns to where it began before w changes.
  for (size_t i = 0; i < n; ++i) {
    const int w = 2 + static_cast<int>(i / 4) % 32;
    const int64_t d = (int64_t{1} << (w - 1)) - (i % 2 == 0 ? 0 : 1);
    v += (i % 4 < 2) ? static_cast<uint64_t>(d) : static_cast<uint64_t>(-d);
    steps[i] = v & mask;
  }
  // The order is fixed, because callers pick arrays by index: 0 ramp, 1 noise, 2 spikes, 3
  // extremes, 4 steps, 5 counts.
  arrays.push_back(ramp);
  arrays.push_back(noise);
  arrays.push_back(spikes);
  arrays.push_back(extremes);
  arrays.push_back(steps);
  arrays.push_back(counts);
  return arrays;
}

struct Shape {
  const char *what;
  size_t f, m, s;
  unsigned flags;
  // Must equal the product of the dimensions, with 0 counted as 1, or the compressor refuses the
  // call. An example is 5 * 4 * 9 = 180. If f is 0 and another dimension is given, f is n over the
  // other two: 161 / 7 = 23.
  size_t n;
};

const Shape shapes[] = {
    {"no dimensions", 0, 0, 0, 0, 161},
    {"2-D", 23, 7, 0, 0, 161},
    {"2-D, the fast dimension from the count", 0, 7, 1, 0, 161},
    {"3-D", 5, 4, 9, 0, 180},
    {"3-D uncorrelated", 5, 4, 9, VESK_UNCORRELATED_SECTIONS, 180},
    {"one column", 1, 161, 0, 0, 161},
    {"one row a section", 7, 1, 23, 0, 161},
    {"flat 2-D", 23, 7, 0, VESK_FLAT_IMAGE, 161},
};

// Covers four element sizes, both signs, both versions, eight shapes and six arrays, 768 streams
// in all. Each one is compared byte for byte with the reference before it is decoded, so a failure
// tells the writer from the reader.
TEST(Packed, RoundTripsAgreeWithTheReference) {
  for (size_t elsize : {1, 2, 4, 8}) {
    for (bool elsign : {false, true}) {
      for (unsigned scheme : {VESK_COMPRESS_PACKED, VESK_COMPRESS_PACKED_V2}) {
        for (const Shape &sh : shapes) {
          const size_t n = sh.n;
          const std::vector<Values> arrays = test_arrays(elsize, n);
          for (size_t a = 0; a < arrays.size(); ++a) {
            SCOPED_TRACE(testing::Message() << "elsize " << elsize << " signed " << elsign << " scheme " << scheme
                                            << " " << sh.what << " array " << a);
            const PackedMode m = mode(elsize, elsign, scheme | sh.flags, sh.f, sh.m, sh.s);
            const Compressed out = compress(arrays[a], m);
            ASSERT_EQ(out.err, 0);
            const Bytes expect = packed_reference_encode(arrays[a], m);
            ASSERT_EQ(hex(out.bytes), hex(expect));
            EXPECT_EQ(out.size, expect.size());
            const Decompressed back = decompress(out.bytes, n, m);
            EXPECT_EQ(back.err, 0);
            EXPECT_EQ(back.values, arrays[a]);
            // The decoder must finish at the very end of the file, which means that it also took
            // the last, partly used byte.
            EXPECT_EQ(back.position, static_cast<long>(out.bytes.size()));
            // The reference decoder reads the library's stream as well, which checks the
            // reference's own two halves against each other.
            const auto ref = packed_reference_decode(Bytes(out.bytes.begin() + parameters_header, out.bytes.end()),
                                                     n, m);
            EXPECT_EQ(ref.err, 0);
            EXPECT_EQ(ref.values, arrays[a]);
          }
        }
      }
    }
  }
}

TEST(Packed, OddLengthsAndTheRingBoundary) {
  // The writer keeps up to 128 differences waiting and writes a chunk when the ring is full. The
  // lengths just below, at and above 128 and 256 test the point where a chunk is forced and the
  // point where the rest is drained.
  for (size_t n : {1, 2, 3, 127, 128, 129, 200, 255, 256, 257, 1000, 4099}) {
    for (unsigned scheme : {VESK_COMPRESS_PACKED, VESK_COMPRESS_PACKED_V2}) {
      SCOPED_TRACE(testing::Message() << "n " << n << " scheme " << scheme);
      const Values values = test_arrays(2, n)[5];
      const PackedMode m = mode(2, false, scheme);
      const Compressed out = compress(values, m);
      ASSERT_EQ(out.err, 0);
      EXPECT_EQ(hex(out.bytes), hex(packed_reference_encode(values, m)));
      const Decompressed back = decompress(out.bytes, n, m);
      EXPECT_EQ(back.err, 0);
      EXPECT_EQ(back.values, values);
    }
  }
}

// The position after a decode is just past the last byte the stream used,
// and the unused bits of that byte stay in the bit accumulator; whatever
// follows the stream is left unread, from memory and from stream files,
// across the block boundaries of the reader.
TEST(Packed, DecodingStopsAtTheEndOfTheStream) {
  // The smallest stream ends within its first few bytes, while the largest is long enough to cross
  // the reader's blocks many times.
  for (size_t n : {4, 1000, 300000}) {
    const Values values = test_arrays(4, n)[5];
    const PackedMode m = mode(4, true, VESK_COMPRESS_PACKED_V2);
    const Compressed out = compress(values, m);
    ASSERT_EQ(out.err, 0);
    const Bytes stream = cat(out.bytes, {0x11, 0x22, 0x33});
    const auto ref = packed_reference_decode(Bytes(out.bytes.begin() + parameters_header, out.bytes.end()), n, m);
    // Rounds the bits up to whole bytes. If 83 bits were used from the reserved field on, that is
    // 11 bytes, and the position is 24 + 11 = 35.
    const long used_bytes = static_cast<long>(parameters_header + (ref.bits_used + 7) / 8);
    // The unused bits of the last byte: with 83 bits used, 83 % 8 = 3 and 5 are left. The outer
    // remainder turns 8 into 0 when the stream ends exactly on a byte.
    const int held = static_cast<int>((8 - ref.bits_used % 8) % 8);
    {
      MemoryFile file(stream);
      const Decompressed back = decompress_from(file, n, m);
      EXPECT_EQ(back.values, values);
      EXPECT_EQ(back.position, used_bytes);
      EXPECT_EQ(back.held_bits, held);
      // The held bits have to be dropped first, so that the next read starts at a whole byte and
      // finds the first one after the stream.
      EXPECT_EQ(vesk_reset_in_bits(file.get()), 0);
      EXPECT_EQ(vesk_get_character(file.get()), 0x11);
    }
    {
      // The same checks on a stream file, where a reader that takes whole blocks has to give back
      // what it did not use.
      StreamFile file(stream);
      const Decompressed back = decompress_from(file, n, m);
      EXPECT_EQ(back.values, values);
      EXPECT_EQ(back.position, used_bytes);
      EXPECT_EQ(back.held_bits, held);
      EXPECT_EQ(vesk_reset_in_bits(file.get()), 0);
      EXPECT_EQ(vesk_get_character(file.get()), 0x11);
    }
  }
}

// Neighbours of a 3 x 2 image: element 3 starts the second row, 4 is in its
// middle, 5 in the last column.
TEST(Packed, NeighboursOfAThreeByTwoImage) {
  uint32_t image[6] = {10, 20, 30, 40, 50, 60};
  unsigned char *base = reinterpret_cast<unsigned char *>(image);
  struct Case {
    // The call is made after this element is coded and prepares the prediction for the next one,
    // so 2 stands for the step from the end of the first row to element 3.
    size_t just_coded;
    std::vector<int> entries;  // trail index -> element, -1 unused
    // The rounding term is half the number of neighbours. For four neighbours it is (40 + 30 + 20
    // + 10 + 2) / 4 = 25, and for two it is (20 + 10 + 1) / 2 = 15.
    uint32_t average;
  } cases[] = {
      {0, {0, -1, -1, -1, -1, -1, -1, -1}, 10},               // element 1: left
      {2, {-1, 1, 0, -1, -1, -1, -1, -1}, (20 + 10 + 1) / 2},  // element 3: up-right, up
      {3, {3, 2, 1, 0, -1, -1, -1, -1}, (40 + 30 + 20 + 10 + 2) / 4},
      {4, {4, -1, 2, -1, -1, -1, -1, -1}, (50 + 30 + 1) / 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.just_coded);
    unsigned char *trail[8] = {};
    // Entry 0 is where the caller puts the element just coded. If the next element starts a row,
    // it has no left neighbour and the call must clear this entry again.
    trail[0] = base + 4 * c.just_coded;
    size_t f = c.just_coded % 3, m = c.just_coded / 3, sl = 0;
    unsigned int average = 0;
    ASSERT_EQ(vesk_update_qel_pointers(trail, &f, &m, &sl, 3, 2, 1, 4, &average, VESK_COMPRESS_PACKED), 0);
    // The call itself moves the place on to the next element and carries into the next row at the
    // end of one, so a caller must not advance it too.
    EXPECT_EQ(f, (c.just_coded + 1) % 3);
    EXPECT_EQ(m, (c.just_coded + 1) / 3);
    for (int e = 0; e < 8; ++e) {
      if (c.entries[e] < 0)
        EXPECT_EQ(trail[e], nullptr) << "entry " << e;
      else
        EXPECT_EQ(trail[e], base + 4 * c.entries[e]) << "entry " << e;
    }
    EXPECT_EQ(average, c.average);
  }
}

TEST(Packed, SectionsAndUncorrelatedSections) {
  // 3 x 2 x 2: element 7 (f 1, m 0, s 1) uses its left neighbour only;
  // element 6 (first of section 1) the same place of section 0 even when
  // the sections are uncorrelated; element 10 (f 1, m 1, s 1) eight
  // neighbours, or four when uncorrelated.
  int32_t a[12];
  for (int i = 0; i < 12; ++i)
    a[i] = 100 * i;
  unsigned char *base = reinterpret_cast<unsigned char *>(a);
  // Sets up the place of the element just coded, lets the call move on by one and returns how many
  // neighbours were used. Element 5, for instance, is f 2, m 1, s 0, and the step leads to the
  // first element of section 1.
  auto count_for = [&](size_t just_coded, unsigned flags, unsigned *average) {
    unsigned char *trail[8] = {};
    trail[0] = base + 4 * just_coded;
    size_t f = just_coded % 3, m = (just_coded / 3) % 2, sl = just_coded / 6;
    EXPECT_EQ(vesk_update_qel_pointers(trail, &f, &m, &sl, 3, 2, 2, 4, average, VESK_COMPRESS_PACKED | flags), 0);
    int c = 0;
    for (auto *p : trail)
      c += p != nullptr;
    return c;
  };
  unsigned avg = 0;
  // In the first row of a section there is no row above to use, so the first element has only its
  // counterpart in the section before. The flag for uncorrelated sections makes no difference
  // here.
  EXPECT_EQ(count_for(5, 0, &avg), 1);
  EXPECT_EQ(avg, 0u);  // element 0
  EXPECT_EQ(count_for(5, VESK_UNCORRELATED_SECTIONS, &avg), 1);
  EXPECT_EQ(count_for(6, 0, &avg), 1);
  EXPECT_EQ(avg, 600u);
  EXPECT_EQ(count_for(9, 0, &avg), 8);
  // The left neighbour is 9 and the three above are 8, 7 and 6. The section before adds the same
  // place, 4, and the three above that, 2, 1 and 0. The sum is 3700, and (3700 + 4) / 8 = 463.
  EXPECT_EQ(avg, (900u + 800 + 700 + 600 + 400 + 200 + 100 + 0 + 4) / 8);
  EXPECT_EQ(count_for(9, VESK_UNCORRELATED_SECTIONS, &avg), 4);
  // Without the earlier section the four values sum to 3000, and (3000 + 2) / 4 is 750 after the
  // remainder is dropped.
  EXPECT_EQ(avg, (900u + 800 + 700 + 600 + 2) / 4);
}

// Four neighbours of 40000 in 16 bits sum to 160000, which is 28928 modulo
// 2^16: their average is 7232.  The array still reads back exactly.
TEST(Packed, TwoByteAveragesAreTakenModuloTheElement) {
  uint16_t image[6] = {40000, 40000, 40000, 40000, 40000, 40000};
  unsigned char *trail[8] = {};
  trail[0] = reinterpret_cast<unsigned char *>(image + 3);
  // Element 3 has just been coded, so the next is element 4 in the middle of the second row, which
  // has exactly the four neighbours 3, 2, 1 and 0.
  size_t f = 0, m = 1, sl = 0;
  unsigned int average = 0;
  ASSERT_EQ(vesk_update_qel_pointers(trail, &f, &m, &sl, 3, 2, 1, 2, &average, VESK_COMPRESS_PACKED), 0);
  EXPECT_EQ(average, 7232u);
  const Values values(image, image + 6);
  for (unsigned scheme : {VESK_COMPRESS_PACKED, VESK_COMPRESS_PACKED_V2}) {
    const PackedMode pm = mode(2, false, scheme, 3, 2);
    const Compressed out = compress(values, pm);
    EXPECT_EQ(hex(out.bytes), hex(packed_reference_encode(values, pm)));
    // A poor prediction costs space but no accuracy, as long as the reader forms the same wrapped
    // average. An average taken without the wrap on either side would break the round trip.
    EXPECT_EQ(decompress(out.bytes, 6, pm).values, values);
  }
}

// An 8-byte difference that fits in 32 bits but whose low words are out of
// unsigned order takes the full-width code and keeps its 64-bit value, with
// and without averaging: 2^32 + 1 after 2^32 - 1 is a difference of 2.
TEST(Packed, EightByteDifferencesKeepTheirValueAtFullWidth) {
  // Further on, 0x200000003 after 0x1FFFFFFFE is a difference of 5 whose low words, 3 and
  // 0xFFFFFFFE, are again out of order. The step down to 5 does not fit in 32 bits at all.
  const Values values = {0xFFFFFFFFu, 0x100000001u, 0x1FFFFFFFEu, 0x200000003u, 5, 0xFFFFFFFF00000001u};
  for (unsigned scheme : {VESK_COMPRESS_PACKED, VESK_COMPRESS_PACKED_V2}) {
    // The last two modes give the six values dimensions, 3 by 2 and 2 by 3, and so use 64-bit
    // averages and entries clipped to 64 bits.
    for (const PackedMode &pm : {mode(8, false, scheme), mode(8, true, scheme, 3, 2), mode(8, false, scheme, 2, 3)}) {
      const Compressed out = compress(values, pm);
      ASSERT_EQ(out.err, 0);
      EXPECT_EQ(hex(out.bytes), hex(packed_reference_encode(values, pm)));
      EXPECT_EQ(decompress(out.bytes, values.size(), pm).values, values);
    }
  }
}

// The writer's one-element steps give the stream of the fast coder.
Bytes stream_by_steps(const Values &values, const PackedMode &m) {
  MemoryFile file;
  vesk_file *out = file.get();
  // Clears the bit state before the first field is put, so the header begins at a whole byte.
  EXPECT_EQ(vesk_reset_bits(out), 0);
  const bool v2 = (m.compression & 0xFF) == VESK_COMPRESS_PACKED_V2;
  const bool dims = m.dimfast != 0 || m.dimmid != 0 || m.dimslow != 0;
  const bool average = dims && (m.compression & VESK_FLAT_IMAGE) == 0;
  // The width of a full entry: the element's own bits with averaging, or 0 to choose the 65-bit
  // form.
  const int clip = average ? static_cast<int>(8 * m.elsize) : 0;
  const int numints = m.elsize == 8 ? 2 : 1;
  const size_t n = values.size();
  const size_t slow = m.dimslow ? m.dimslow : 1, mid = m.dimmid ? m.dimmid : 1;
  const size_t fast = m.dimfast ? m.dimfast : n / (mid * slow);
  EXPECT_EQ(vesk_put_integer(out, static_cast<int>(n), 0, 64), 0);
  // Minimum, maximum and the reserved field, all zero, complete the 32-byte header.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(vesk_put_integer(out, 0, 1, 64), 0);
  Bytes raw = raw_of(values, m.elsize);
  const int bits = static_cast<int>(8 * m.elsize);
  const uint64_t b = m.elsign ? uint64_t{1} << (bits - 1) : 0;
  // Adding b maps signed values onto unsigned order: for 2 bytes, -2 is FFFE, and FFFE + 8000
  // wraps to 7FFE. For 1- and 2-byte elements the sum is then sign-extended to the word, so 8000
  // becomes FFFF8000. The second word matters only for 8-byte elements.
  auto internal = [&](uint64_t x, unsigned int *w) {
    uint64_t v = (x + b) & mask_of(m.elsize);
    if (m.elsize <= 2 && (v >> (bits - 1)) != 0)
      v |= ~mask_of(m.elsize);
    w[0] = static_cast<unsigned int>(v);
    w[1] = static_cast<unsigned int>(v >> 32);
  };
  // The ring of waiting differences has to start zeroed, since its count and its place are kept
  // inside.
  vesk_packed_data data = {};
  // The first prediction is b as it stands, without the sign extension that internal applies. For
  // signed 2-byte elements it is 0x00008000, and extending it would change the first entry of
  // every such stream.
  unsigned int last[2] = {static_cast<unsigned int>(b), static_cast<unsigned int>(b >> 32)};
  unsigned char *trail[8] = {};
  size_t f = 0, mm = 0, ss = 0;
  for (size_t i = 0; i < n; ++i) {
    unsigned int e[2];
    internal(values[i], e);
    EXPECT_EQ((v2 ? vesk_add_offsetv2 : vesk_add_offset)(&data, e, last, numints), 0);
    // One chunk is written as soon as the ring holds 128, before the next difference is added. It
    // frees at least one place, so the ring never goes past 128.
    if (data.offsets == 128) {
      EXPECT_EQ(vesk_pack_nextchunk(&data, out, nullptr, v2, clip), 0);
    }
    if (average) {
      // The average is taken from the original element bytes, not from the internal words, and the
      // result goes through internal afterwards. The rest of trail and the place in the image
      // carry over from one element to the next.
      trail[0] = raw.data() + i * m.elsize;
      unsigned int a[2] = {0, 0};
      EXPECT_EQ(vesk_update_qel_pointers(trail, &f, &mm, &ss, fast, mid, slow, m.elsize, a, m.compression), 0);
      internal(uint64_t{a[0]} | uint64_t{a[1]} << 32, last);
    } else {
      last[0] = e[0];
      last[1] = e[1];
    }
  }
  // What is still waiting may need several chunks, because each one takes only a power of two of
  // the differences.
  while (data.offsets != 0) {
    EXPECT_EQ(vesk_pack_nextchunk(&data, out, nullptr, v2, clip), 0);
  }
  // Completes the last byte. Without it the bits still held would be missing from the file.
  EXPECT_EQ(vesk_flush_bits(out), 0);
  return file.content();
}

TEST(Packed, TheWritersStepsGiveTheSameStream) {
  for (size_t elsize : {1, 2, 4, 8}) {
    for (unsigned scheme : {VESK_COMPRESS_PACKED, VESK_COMPRESS_PACKED_V2}) {
      for (const Shape &sh : shapes) {
        const size_t n = sh.n;
        // The 8-byte case uses the steps at the width boundaries and the others use the spikes, so
        // chunk lengths vary in each.
        const Values values = test_arrays(elsize, n)[elsize == 8 ? 4 : 2];
        SCOPED_TRACE(testing::Message() << "elsize " << elsize << " scheme " << scheme << " " << sh.what);
        // Only the 1-byte elements are unsigned here.
        const PackedMode m = mode(elsize, elsize % 2 == 0, scheme | sh.flags, sh.f, sh.m, sh.s);
        const Compressed out = compress(values, m);
        ASSERT_EQ(out.err, 0);
        EXPECT_EQ(hex(stream_by_steps(values, m)), hex(out.bytes));
      }
    }
  }
}

TEST(Packed, ChunkChoiceOfTheSteps) {
  vesk_packed_data data = {};
  unsigned int zero = 0;
  // 200 small differences and one large: the first chunk is decided when
  // the ring first holds 128.
  for (unsigned int v = 1; v <= 3; ++v)
    ASSERT_EQ(vesk_add_offset(&data, &v, &zero, 1), 0);
  unsigned int big = 100000;
  ASSERT_EQ(vesk_add_offset(&data, &big, &zero, 1), 0);
  // 1, 2 and 3 fit the 4-bit code 1; 100000 takes the full width.
  EXPECT_EQ(data.size[0], 1u);
  // Code 1 holds -8 to 7 in version 1. Code 7 is the full width, since 100000 does not fit in 16
  // bits either.
  EXPECT_EQ(data.size[2], 1u);
  EXPECT_EQ(data.size[3], 7u);
  // The last argument is a power of two, not a count: 2 looks at entries 0 to 3 and finds the 7,
  // while 1 starting at entry 1 looks at entries 1 and 2 and finds only 1.
  EXPECT_EQ(vesk_maximum_size(&data, 0, 2), 7u);
  EXPECT_EQ(vesk_maximum_size(&data, 1, 1), 1u);
  MemoryFile file;
  unsigned long bits = 0;
  // Two 4-bit entries; doubling to four would make them all 65 bits.
  EXPECT_EQ(vesk_pack_nextchunk(&data, file.get(), &bits, 0, 0), 0);
  // One entry costs 6 + 4 = 10 bits. Two together cost 14 against 20 in separate chunks, so the
  // chunk doubles. Four together would cost 6 + 4 * 65 = 266 against 14 + 6 + 2 * 65 = 150, so it
  // stops at two.
  EXPECT_EQ(bits, 6u + 2 * 4);
  EXPECT_EQ(data.offsets, 2u);
  // Size code 9 does not exist in version 1, whose codes run from 0 to 7.
  EXPECT_EQ(vesk_pack_chunk(&data, 9, 0, file.get(), &bits, 0, 0), VESK_ERR_ARGUMENT);
  // A chunk of 2^2 = 4 entries is refused because only two are waiting, and both must still be
  // there for the next call.
  EXPECT_EQ(vesk_pack_chunk(&data, 7, 2, file.get(), &bits, 0, 0), VESK_ERR_ARGUMENT);
  // With a clip of 32, both remaining entries are written with 32 bits in place of 65, the 3 along
  // with the large one.
  EXPECT_EQ(vesk_pack_chunk(&data, 7, 1, file.get(), &bits, 0, 32), 0);
  EXPECT_EQ(bits, 6u + 2 * 32);
  EXPECT_EQ(data.offsets, 0u);
  // An empty ring is no error: the call writes nothing and reports 0 bits.
  EXPECT_EQ(vesk_pack_nextchunk(&data, file.get(), &bits, 0, 0), 0);
  EXPECT_EQ(bits, 0u);
}

// A one-word difference out of unsigned order holds its true value in the
// upper words: 0 - 0xFFFFFFFF is 1 in 32 bits but -(2^32 - 1) in truth.
TEST(Packed, OneWordDifferencesOutOfOrder) {
  vesk_packed_data data = {};
  unsigned int e = 0, l = 0xFFFFFFFFu;
  ASSERT_EQ(vesk_add_offsetv2(&data, &e, &l, 1), 0);
  EXPECT_EQ(data.size[0], 15u);
  EXPECT_EQ(data.offset[0][0], 1u);
  EXPECT_EQ(data.offset[0][1], 0xFFFFFFFFu);
  EXPECT_EQ(data.offset[0][3], 0xFFFFFFFFu);
  // The reverse order: the low word 0xFFFFFFFF looks like -1, but the element is the larger one,
  // so the difference is positive. It takes the full width and its upper words are 0.
  e = 0xFFFFFFFFu;
  l = 0;
  ASSERT_EQ(vesk_add_offsetv2(&data, &e, &l, 1), 0);
  EXPECT_EQ(data.size[1], 15u);
  EXPECT_EQ(data.offset[1][1], 0u);
  e = 5;
  l = 7;
  ASSERT_EQ(vesk_add_offsetv2(&data, &e, &l, 1), 0);
  // The elements are in order here, so the small negative difference gets the first code of
  // version 2, which holds -4 to 3.
  EXPECT_EQ(data.size[2], 1u);  // -2 in 3 bits
  EXPECT_EQ(data.offset[2][1], 0xFFFFFFFFu);
}

TEST(Packed, CountsThatDoNotMatchTheDimensions) {
  const Values values(7, 1);
  // Seven elements do not fill 3 * 2 and do not divide by 2 * 2. The flat image is checked against
  // its dimensions too, although it is coded as one row, and 2 * 2 * 2 is 8. In the last mode the
  // product does not fit in size_t.
  for (const PackedMode &m : {mode(4, false, VESK_COMPRESS_PACKED, 3, 2), mode(4, false, VESK_COMPRESS_PACKED, 0, 2, 2),
                              mode(4, false, VESK_COMPRESS_PACKED_V2 | VESK_FLAT_IMAGE, 2, 2, 2),
                              mode(4, false, VESK_COMPRESS_PACKED, SIZE_MAX / 2, 4)}) {
    const Compressed out = compress(values, m);
    EXPECT_EQ(out.err, VESK_ERR_ARGUMENT);
    // The check comes before the header is written, so a refused call leaves no partial stream
    // behind.
    EXPECT_TRUE(out.bytes.empty());
    EXPECT_EQ(out.size, 0u);
    // The parameters are read without complaint, and the refusal comes from the decoder, which is
    // told the same dimensions.
    const Decompressed back = decompress(header_for(7), 7, m);
    EXPECT_EQ(back.err, VESK_ERR_ARGUMENT);
    EXPECT_EQ(back.nelem_read, 0u);
  }
  // dimfast 0 is the count over the other two.
  const Values six(6, 3);
  const PackedMode m = mode(4, false, VESK_COMPRESS_PACKED, 0, 2);
  const Compressed out = compress(six, m);
  EXPECT_EQ(out.err, 0);
  EXPECT_EQ(hex(out.bytes), hex(compress(six, mode(4, false, VESK_COMPRESS_PACKED, 3, 2)).bytes));
  EXPECT_EQ(decompress(out.bytes, 6, m).values, six);
}

TEST(Packed, RefusedArguments) {
  uint32_t v[4] = {1, 2, 3, 4};
  MemoryFile file;
  // The reported size must be set to 0 even when the arguments are refused, so a caller never sees
  // an old value.
  size_t size = 99;
  EXPECT_EQ(vesk_compress_packed(v, 3, 0, 4, VESK_COMPRESS_PACKED, file.get(), &size, nullptr, 0, "little_endian",
                                 0, 0, 0, 0),
            VESK_ERR_ARGUMENT);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(vesk_compress_packed(nullptr, 4, 0, 4, VESK_COMPRESS_PACKED, file.get(), &size, nullptr, 0,
                                 "little_endian", 0, 0, 0, 0),
            VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_compress_packed(v, 4, 0, 4, VESK_COMPRESS_PACKED, nullptr, &size, nullptr, 0, "little_endian", 0, 0,
                                 0, 0),
            VESK_ERR_ARGUMENT);
  EXPECT_TRUE(file.content().empty());
  size_t got = 99;
  EXPECT_EQ(vesk_decompress_packed(v, 16, 0, 4, &got, VESK_COMPRESS_PACKED, 32, 0, file.get(), 0, "little_endian", 4,
                                   0, 0, 0, 0),
            VESK_ERR_ARGUMENT);
  EXPECT_EQ(got, 0u);
}

// Every truncation of a stream stops with VESK_ERR_FILEREAD after exactly
// the elements whose entries were read whole, from memory and stream files.
TEST(Packed, ShortStreamsStopAfterTheElementsBeforeTheEnd) {
  for (size_t elsize : {1, 4, 8}) {
    for (unsigned scheme : {VESK_COMPRESS_PACKED, VESK_COMPRESS_PACKED_V2}) {
      const Values values = test_arrays(elsize, 300)[elsize == 1 ? 1 : 4];
      // Twenty by fifteen makes the 300 elements and turns on averaging, so the elements read
      // before the cut also depend on rows decoded earlier.
      const PackedMode m = mode(elsize, false, scheme, 20, 15);
      const Compressed out = compress(values, m);
      ASSERT_EQ(out.err, 0);
      // Cuts go byte by byte at first, through the reserved field and the first chunks, and then
      // every 7 bytes to keep the test short. The smallest cut leaves the parameters header whole,
      // as decompress needs it.
      for (size_t cut = parameters_header; cut < out.bytes.size(); cut += (cut < 60 ? 1 : 7)) {
        SCOPED_TRACE(testing::Message() << "elsize " << elsize << " scheme " << scheme << " cut " << cut);
        const Bytes shorter(out.bytes.begin(), out.bytes.begin() + cut);
        const auto ref = packed_reference_decode(Bytes(shorter.begin() + parameters_header, shorter.end()), 300, m);
        // Even the longest cut must fail, because the last byte of a stream always holds some of
        // its bits.
        ASSERT_EQ(ref.err, VESK_ERR_FILEREAD);
        const Decompressed back = decompress(shorter, 300, m);
        EXPECT_EQ(back.err, VESK_ERR_FILEREAD);
        EXPECT_EQ(back.nelem_read, ref.values.size());
        EXPECT_EQ(back.values, ref.values);
        StreamFile sf(shorter);
        const Decompressed from_stream = decompress_from(sf, 300, m);
        EXPECT_EQ(from_stream.err, VESK_ERR_FILEREAD);
        EXPECT_EQ(from_stream.values, ref.values);
      }
    }
  }
}

// Bytes differ by at most 9 bits: a version-2 chunk of wider entries for
// 1-byte elements is refused after the elements before it.
TEST(Packed, ChunksWiderThanTheElementNeeds) {
  // A chunk of two 3-bit entries (header 8 + 1 = 9), then a chunk of two
  // entries of size code 9 (11 bits): 9 * 8 + 1 = 73.
  uint64_t bits = 0;
  int at = 0;
  // Adds the low w bits of v above those already there, in the same order as the stream. The six
  // calls put 42 bits, which fit the 64-bit word and fill 6 bytes.
  auto put = [&](uint64_t v, int w) {
    bits |= (v & ((uint64_t{1} << w) - 1)) << at;
    at += w;
  };
  put(9, 7);
  put(1, 3);
  put(2, 3);
  put(73, 7);
  put(5, 11);
  put(5, 11);
  Bytes chunks;
  for (int i = 0; i < (at + 7) / 8; ++i)
    chunks.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  const Bytes stream = cat(header_for(4), chunks);
  for (size_t elsize : {1, 2}) {
    SCOPED_TRACE(elsize);
    const PackedMode m = mode(elsize, false, VESK_COMPRESS_PACKED_V2);
    const Decompressed back = decompress(stream, 4, m);
    const auto ref = packed_reference_decode(Bytes(stream.begin() + parameters_header, stream.end()), 4, m);
    if (elsize == 1) {
      EXPECT_EQ(back.err, VESK_ERR_FORMAT);
      EXPECT_EQ(ref.err, VESK_ERR_FORMAT);
      // Only the first chunk is delivered: the entries 1 and 2 add up to 1 and 3. The second is
      // refused on its header, before any of its entries are used.
      EXPECT_EQ(back.values, (Values{1, 3}));
    } else {
      EXPECT_EQ(back.err, 0);
      EXPECT_EQ(ref.err, 0);
      // Elements of 2 bytes may need entries as wide as the table has, so 11 bits are accepted,
      // and adding 5 twice gives 8 and 13.
      EXPECT_EQ(back.values, (Values{1, 3, 8, 13}));
    }
    EXPECT_EQ(back.values, ref.values);
  }
}

// Random streams decode as the reference decodes them, values, count and
// error, and never write beyond the destination.
TEST(Packed, HostileStreamsAgreeWithTheReference) {
  // A fixed seed makes every run test the same streams, so the round number in a failure message
  // is enough to find it again.
  std::mt19937_64 rng(7);
  for (int round = 0; round < 600; ++round) {
    // Size, version and sign change with different bits of the round number, so any 16 rounds in a
    // row meet every combination. Dimensions are added in every other group of 16, when the count
    // divides by 3.
    const size_t elsize = size_t{1} << (round % 4);
    const unsigned scheme = (round / 4) % 2 ? VESK_COMPRESS_PACKED_V2 : VESK_COMPRESS_PACKED;
    const size_t nelem = 1 + rng() % 300;
    PackedMode m = mode(elsize, (round / 8) % 2 != 0, scheme);
    if ((round / 16) % 2 != 0 && nelem % 3 == 0) {
      m.dimfast = 3;
      m.dimmid = nelem / 3;
    }
    Bytes stream = header_for(static_cast<uint32_t>(nelem));
    const size_t len = rng() % 400;
    // Every third round clears the upper half of each byte. The first chunk header is then at most
    // 15, size code 0 or 1, so these streams get further before they fail than fully random ones
    // tend to.
    for (size_t i = 0; i < len; ++i)
      stream.push_back(static_cast<uint8_t>(rng() & (round % 3 == 0 ? 0x0F : 0xFF)));
    SCOPED_TRACE(testing::Message() << "round " << round);
    const Decompressed back = decompress(stream, nelem, m);
    const auto ref = packed_reference_decode(Bytes(stream.begin() + parameters_header, stream.end()), nelem, m);
    // The stream may also be long enough to decode in full, so the expected error is whatever the
    // reference reports, 0 included.
    EXPECT_EQ(back.err, ref.err);
    EXPECT_EQ(back.nelem_read, ref.values.size());
    EXPECT_EQ(back.values, masked(ref.values, elsize));
  }
}

TEST(Packed, ParametersOfAPackedStream) {
  const Values values(1000, 42);
  for (unsigned scheme : {VESK_COMPRESS_PACKED, VESK_COMPRESS_PACKED_V2}) {
    const Compressed out = compress(values, mode(4, true, scheme));
    MemoryFile file(out.bytes);
    size_t nelem = 0, elsize = 9;
    int elsigned = 0, elunsigned = 0, minelem = 1, maxelem = 1, eltype = 0;
    EXPECT_EQ(vesk_decompress_parameters(&eltype, &elsize, &elsigned, &elunsigned, &nelem, &minelem, &maxelem, scheme,
                                         file.get()),
              0);
    EXPECT_EQ(nelem, 1000u);
    // The writer stores zeros for both limits although every element is 42. From limits of 0 the
    // query can derive no element size and answers 0, so a caller has to know the size by other
    // means.
    EXPECT_EQ(minelem, 0);
    EXPECT_EQ(maxelem, 0);
    EXPECT_EQ(elsize, 0u);
    // The query stops in front of the reserved field, which the decoder reads itself.
    EXPECT_EQ(file.position(), 24);
  }
}

TEST(Packed, RealArraysTravelAsTheirBitPatterns) {
  float reals[5] = {1.5f, -2.25f, 0.0f, 1e30f, -1e-30f};
  for (unsigned scheme : {VESK_COMPRESS_PACKED, VESK_COMPRESS_PACKED_V2}) {
    MemoryFile file;
    size_t size = 0;
    // The argument after the null digest marks the elements as reals. They are differenced as
    // 32-bit integers all the same.
    ASSERT_EQ(vesk_compress(reals, 4, 1, 5, scheme, file.get(), &size, nullptr, nullptr, 1, "little_endian", 5, 1, 1,
                            0),
              0);
    // The file was just written, so it has to be set back to the start before it can be read.
    ASSERT_EQ(vesk_set_fileposition(file.get(), 0, SEEK_SET), 0);
    ASSERT_EQ(vesk_decompress_parameters(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, scheme,
                                         file.get()),
              0);
    float back[5] = {};
    size_t got = 0;
    ASSERT_EQ(vesk_decompress(back, 4, 1, 5, &got, scheme, 32, 1, file.get(), 1, "little_endian", 5, 5, 1, 1, 0), 0);
    // Compares the bytes and not the float values, since the round trip has to keep every bit.
    EXPECT_EQ(std::memcmp(back, reals, sizeof reals), 0);
  }
}

TEST(Packed, StreamsThatBeginInsideAByte) {
  // Three bits of something else before the stream: the decoder takes the
  // held bits first.
  const Values values = test_arrays(2, 500)[2];
  const PackedMode m = mode(2, true, VESK_COMPRESS_PACKED_V2, 25, 20);
  const Compressed out = compress(values, m);
  ASSERT_EQ(out.err, 0);
  Bytes shifted(out.bytes.size() + 1, 0);
  shifted[0] = 0x5;
  // Moves the stream up by three bits: the low five bits of each byte go to the top of one byte
  // and the high three to the bottom of the next. A byte FF becomes F8 and 07, which is why the
  // buffer is one byte longer.
  for (size_t i = 0; i < out.bytes.size(); ++i) {
    shifted[i] |= static_cast<uint8_t>(out.bytes[i] << 3);
    shifted[i + 1] |= static_cast<uint8_t>(out.bytes[i] >> 5);
  }
  MemoryFile file(shifted);
  int three = 0;
  ASSERT_EQ(vesk_get_integer(file.get(), &three, 0, 3), 0);
  EXPECT_EQ(three, 5);
  // Count, minimum and maximum are skipped with the bit reader, since the stream no longer starts
  // at a whole byte. After 3 + 192 bits, five bits of the current byte are still held when the
  // decoder begins.
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(vesk_get_integer(file.get(), nullptr, 0, 64), 0);
  std::vector<uint16_t> back(500);
  size_t got = 0;
  ASSERT_EQ(vesk_decompress(back.data(), 2, 1, 500, &got, m.compression, 16, 1, file.get(), 0, "little_endian", 500,
                            25, 20, 0, 0),
            0);
  EXPECT_EQ(Values(back.begin(), back.end()), values);
}

TEST(Packed, OutputErrorsReachTheCaller) {
  // Random 4-byte elements hardly compress, so the output is far larger than a usual stdio buffer
  // and the failing device is really written to during the call.
  const Values values = test_arrays(4, 100000)[1];
  Bytes raw = raw_of(values, 4);
  FILE *stream = std::fopen("/dev/full", "w");
  if (stream == nullptr)
    GTEST_SKIP() << "no /dev/full";
  vesk_file *file = nullptr;
  ASSERT_EQ(vesk_make_file(&file, stream), 0);
  const int err = vesk_compress(raw.data(), 4, 0, values.size(), VESK_COMPRESS_PACKED, file, nullptr, nullptr,
                                nullptr, 0, "little_endian", 0, 0, 0, 0);
  // The write error is tested as a bit in the result, so other error bits may be set beside it.
  EXPECT_NE(err & VESK_ERR_FILEWRITE, 0);
  vesk_free_file(&file);
}

// Arrays need not be aligned to their element size, in either direction.
TEST(Packed, UnalignedArrays) {
  for (size_t elsize : {2, 4, 8}) {
    const size_t n = 20 * 9;
    const Values values = test_arrays(elsize, n)[5];
    Bytes raw = raw_of(values, elsize);
    // Both buffers are one byte longer and the data starts at offset 1, an odd address, so an
    // access that needs alignment would fail on hosts that demand it. The guard region follows the
    // destination as in the other tests.
    Bytes src(raw.size() + 1), dst(raw.size() + 1 + guard_size, guard_byte);
    std::memcpy(src.data() + 1, raw.data(), raw.size());
    for (unsigned scheme : {VESK_COMPRESS_PACKED, VESK_COMPRESS_PACKED_V2}) {
      SCOPED_TRACE(testing::Message() << "elsize " << elsize << " scheme " << scheme);
      MemoryFile file;
      ASSERT_EQ(vesk_compress(src.data() + 1, elsize, 1, n, scheme, file.get(), nullptr, nullptr, nullptr, 0,
                              "little_endian", 20, 9, 0, 0),
                0);
      // The stream must be the same as for aligned data, since only the element values count.
      EXPECT_EQ(hex(file.content()), hex(packed_reference_encode(values, mode(elsize, true, scheme, 20, 9))));
      ASSERT_EQ(vesk_set_fileposition(file.get(), 0, SEEK_SET), 0);
      ASSERT_EQ(vesk_decompress_parameters(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, scheme,
                                           file.get()),
                0);
      size_t got = 0;
      ASSERT_EQ(vesk_decompress(dst.data() + 1, elsize, 1, n, &got, scheme, static_cast<int>(8 * elsize), 1,
                                file.get(), 0, "little_endian", n, 20, 9, 0, 0),
                0);
      EXPECT_EQ(std::memcmp(dst.data() + 1, raw.data(), raw.size()), 0);
      // The guard begins one byte later than the length of the data because of the shifted start.
      // The buffer is reused for both versions, so the second also confirms that the first left
      // the guard alone.
      for (size_t i = raw.size() + 1; i < dst.size(); ++i)
        ASSERT_EQ(dst[i], guard_byte);
    }
  }
}

}  // namespace
