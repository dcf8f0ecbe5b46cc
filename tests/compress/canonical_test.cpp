// Canonical Huffman compression: the streams of small arrays checked bit by
// bit, the Huffman construction's tie rules, round trips of generated and
// detector-like arrays against the plain reference writer and reader,
// signed small elements (and streams of the older, wrapping rule), empty
// arrays, and tables and streams that must be refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "canonical_reference.h"
#include "codec_files.h"
#include "internal/vesk_core_internal.h"
#include "vesk_alloc.h"
#include "vesk_canonical.h"
#include "vesk_compress.h"
#include "vesk_flags.h"

namespace {

using vesk_test::hex;
using vesk_test::MemoryFile;
using vesk_test::StreamFile;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t guard_byte = 0xA5;
constexpr size_t guard_size = 64;
constexpr size_t header_bytes = 32;

template <class T>
Bytes raw_of(const std::vector<T> &values) {
  Bytes raw(values.size() * sizeof(T));
  if (!values.empty())
    std::memcpy(raw.data(), values.data(), raw.size());
  return raw;
}

struct Compressed {
  int err = 0;
  Bytes bytes;
  size_t size = 0;
  int bits = 0;
};

Compressed compress(const Bytes &raw, size_t elsize, int elsign) {
  Compressed c;
  MemoryFile file;
  c.err = vesk_compress(const_cast<uint8_t *>(raw.data()), elsize, elsign, raw.size() / elsize,
                        VESK_COMPRESS_CANONICAL, file.get(), &c.size, &c.bits, nullptr, 0, "little_endian", 0, 0, 0,
                        0);
  c.bytes = file.content();
  return c;
}

struct Decompressed {
  int err = 0;
  Bytes raw;  // the elements delivered
  size_t nelem_read = 0;
  long position = 0;
  size_t header_nelem = 0;
  int minelem = 0, maxelem = 0;
};

// Reads the stream header, then decodes nelem elements into a buffer with a
// guard region behind it, which must survive.
template <class File>
Decompressed decompress_from(File &file, size_t nelem, size_t elsize, int elsign) {
  Decompressed d;
  d.err = vesk_decompress_parameters(nullptr, nullptr, nullptr, nullptr, &d.header_nelem, &d.minelem, &d.maxelem,
                                     VESK_COMPRESS_CANONICAL, file.get());
  if (d.err != 0)
    return d;
  Bytes out(nelem * elsize + guard_size, guard_byte);
  d.nelem_read = 12345;
  d.err = vesk_decompress(out.data(), elsize, elsign, nelem, &d.nelem_read, VESK_COMPRESS_CANONICAL,
                          static_cast<int>(8 * elsize), elsign, file.get(), 0, "little_endian", nelem, nelem, 1, 1, 0);
  for (size_t i = nelem * elsize; i < out.size(); ++i)
    EXPECT_EQ(out[i], guard_byte) << "written beyond the destination at byte " << i;
  d.raw.assign(out.begin(), out.begin() + static_cast<long>(std::min(d.nelem_read, nelem) * elsize));
  d.position = file.position();
  return d;
}

Decompressed decompress(const Bytes &stream, size_t nelem, size_t elsize, int elsign) {
  MemoryFile file(stream);
  return decompress_from(file, nelem, elsize, elsign);
}

// The code lengths of a stream's table, by symbol index (b = 8).
std::vector<unsigned> lengths_of(const Bytes &stream, unsigned *m = nullptr) {
  std::vector<unsigned> len(256 + 66, 0);
  const unsigned b = stream.at(header_bytes), width = stream.at(header_bytes + 1);
  EXPECT_EQ(b, 8u);
  if (m != nullptr)
    *m = width;
  for (size_t i = 0; i <= 256; ++i)
    len[i] = stream.at(header_bytes + 2 + i);
  for (unsigned k = 9; k <= width; ++k)
    len[256 + k] = stream.at(header_bytes + 2 + 257 + (k - 9));
  return len;
}

size_t table_bytes(unsigned m) { return 2 + 257 + (m > 8 ? m - 8 : 0); }

// Checks a round trip of raw through the library, against the reference
// writer's bytes and the reference reader's values, from a memory file and
// from a stream file.
void check_round_trip(const Bytes &raw, size_t elsize, int elsign) {
  const size_t nelem = raw.size() / elsize;
  const Compressed c = compress(raw, elsize, elsign);
  ASSERT_EQ(c.err, 0);
  EXPECT_EQ(c.size, c.bytes.size());
  EXPECT_EQ(c.bits, static_cast<int>(8 * elsize));
  const vesk_test::ReferenceStream ref = vesk_test::reference_canonical_encode(raw, elsize, elsign != 0);
  ASSERT_EQ(ref.err, 0);
  ASSERT_EQ(ref.bytes.size(), c.bytes.size());
  EXPECT_TRUE(ref.bytes == c.bytes) << "the stream differs from the reference writer's";

  const Decompressed back = decompress(c.bytes, nelem, elsize, elsign);
  EXPECT_EQ(back.err, 0);
  EXPECT_EQ(back.nelem_read, nelem);
  EXPECT_EQ(back.header_nelem, nelem);
  EXPECT_TRUE(back.raw == raw) << "the array came back changed";
  EXPECT_LE(back.position, static_cast<long>(c.bytes.size()));

  StreamFile stream(c.bytes);
  const Decompressed again = decompress_from(stream, nelem, elsize, elsign);
  EXPECT_EQ(again.err, 0);
  EXPECT_TRUE(again.raw == raw) << "from a stream file";
  EXPECT_EQ(again.position, back.position);

  MemoryFile tree(c.bytes);
  ASSERT_EQ(vesk_decompress_parameters(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       VESK_COMPRESS_CANONICAL, tree.get()),
            0);
  const vesk_test::ReferenceValues walked = vesk_test::reference_canonical_decode(tree.get(), nelem, elsize,
                                                                                  elsign != 0);
  EXPECT_EQ(walked.err, 0);
  ASSERT_EQ(walked.values.size(), nelem);
  for (size_t i = 0; i < nelem; ++i) {
    uint32_t x = 0;
    std::memcpy(&x, raw.data() + i * elsize, elsize);
    ASSERT_EQ(walked.values[i], x) << "the tree walk differs at element " << i;
  }
}

TEST(Canonical, FourTwoByteElementsBitByBit) {
  // Differences 100, 1, 1, 1: symbol 1 three times, 100 once, the stop
  // code once.  Lengths 1, 2, 2; the longest codes number from 0 in symbol
  // order (100 is 00, the stop code 01) and symbol 1 is 1.  Sent most
  // significant bit first: 00 1 1 1 01, least significant bit first in the
  // byte: 0x5C.
  for (int elsign : {0, 1}) {
    SCOPED_TRACE(elsign);
    const Bytes raw = raw_of(std::vector<uint16_t>{100, 101, 102, 103});
    const Compressed c = compress(raw, 2, elsign);
    ASSERT_EQ(c.err, 0);
    Bytes expect = {4, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0, 103, 0, 0, 0, 0, 0, 0, 0,
                    0, 0, 0, 0, 0, 0, 0, 0, 8, 8};
    Bytes lengths(257, 0);
    lengths[1] = 1;
    lengths[100] = 2;
    lengths[256] = 2;
    expect.insert(expect.end(), lengths.begin(), lengths.end());
    expect.push_back(0x5C);
    EXPECT_EQ(hex(c.bytes), hex(expect));
    EXPECT_EQ(c.size, 32u + 2 + 257 + 1);
    EXPECT_EQ(c.bits, 16);

    // The plan of the stream: 256 header bits, the table, 2+1+1+1+2 bits.
    MemoryFile file;
    vesk_compress_data *data = nullptr;
    ASSERT_EQ(vesk_make_compressdata(&data, file.get()), 0);
    ASSERT_EQ(vesk_initialise_compressdata(data, 8, 33), 0);
    int lo = 0, hi = 0;
    ASSERT_EQ(vesk_count_values(data, const_cast<uint8_t *>(raw.data()), 2, elsign, 4, &lo, &hi), 0);
    EXPECT_EQ(lo, 100);
    EXPECT_EQ(hi, 103);
    EXPECT_EQ(data->node[1].count, 3u);
    EXPECT_EQ(data->node[100].count, 1u);
    EXPECT_EQ(data->node[256].count, 1u);
    vesk_compress_node *list = nullptr;
    ASSERT_EQ(vesk_create_list(data, &list), 0);
    while (list->next != nullptr)
      ASSERT_EQ(vesk_reduce_list(data, &list), 0);
    ASSERT_EQ(vesk_generate_codelengths(list, 0), 0);
    EXPECT_EQ(vesk_count_bits(data), 256u + 16 + 8 * 257 + 7);
    vesk_free_compressdata(data);

    const Decompressed back = decompress(c.bytes, 4, 2, elsign);
    EXPECT_EQ(back.err, 0);
    EXPECT_EQ(hex(back.raw), hex(raw));
    EXPECT_EQ(back.position, static_cast<long>(c.bytes.size()));
  }
}

TEST(Canonical, ValueSymbolsAndTheirTable) {
  // 0 then 1000: symbols 0, 256 + 11 and the stop code, each once.  The
  // list is 267, 256, 0 (equal counts: higher index first); 267 and 256
  // join, so 0 has length 1 and code 1, the stop code 00, 267 01.  Then:
  // 1, 01, the 11 bits of 1000 from the lowest, 00.
  const Compressed c = compress(raw_of(std::vector<int32_t>{0, 1000}), 4, 1);
  ASSERT_EQ(c.err, 0);
  unsigned m = 0;
  const std::vector<unsigned> len = lengths_of(c.bytes, &m);
  EXPECT_EQ(m, 11u);
  ASSERT_EQ(c.bytes.size(), header_bytes + table_bytes(11) + 2);
  EXPECT_EQ(len[0], 1u);
  EXPECT_EQ(len[256], 2u);
  EXPECT_EQ(len[265], 0u);
  EXPECT_EQ(len[266], 0u);
  EXPECT_EQ(len[267], 2u);
  EXPECT_EQ(hex(Bytes(c.bytes.end() - 2, c.bytes.end())), "45 1F");

  struct Case {
    const char *what;
    std::vector<int32_t> values;
    int elsign;
    unsigned m;
    unsigned widest;  // the value symbol that must be used, 0 for none
  } cases[] = {
      {"smooth data need no value symbols", {5, 7, 10, 3, -120, 7, 6, 5, 5, 5, 4}, 1, 8, 0},
      {"-128 and 127 are direct", {-128, -1, 126}, 1, 8, 0},
      {"128 needs 9 bits", {0, 128}, 1, 9, 9},
      {"-129 needs 9 bits", {0, -129}, 1, 9, 9},
      {"2^31 - 1 in 32 bits", {0, INT32_MAX}, 1, 32, 32},
      // 0 to -2^31 is -2^31, in 32 bits; on to 2^31 - 1 is 2^32 - 1, which
      // wraps to -1 in 32 bits: the true difference goes in 33.
      {"overflowing difference", {0, INT32_MIN, INT32_MAX}, 1, 33, 33},
      {"unsigned 0xFFFFFFFF after 0 overflows", {0, -1}, 0, 33, 33},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const Bytes raw = raw_of(k.values);
    const Compressed out = compress(raw, 4, k.elsign);
    ASSERT_EQ(out.err, 0);
    unsigned width = 0;
    const std::vector<unsigned> l = lengths_of(out.bytes, &width);
    EXPECT_EQ(width, k.m);
    if (k.widest != 0) {
      EXPECT_NE(l[256 + k.widest], 0u);
    }
    check_round_trip(raw, 4, k.elsign);
  }
}

TEST(Canonical, HuffmanTieRules) {
  // Counts 5, 1, 1, 2, 1 at symbols 0 to 4 (and the stop code's 1): the
  // list is in increasing count, equal counts by decreasing index.
  MemoryFile file;
  vesk_compress_data *data = nullptr;
  ASSERT_EQ(vesk_make_compressdata(&data, file.get()), 0);
  ASSERT_EQ(vesk_initialise_compressdata(data, 8, 0), 0);
  EXPECT_EQ(data->maxbits, 33u);
  EXPECT_EQ(data->endcode, 256u);
  EXPECT_EQ(data->nodes, (33u + 256) * 2 + 1);
  EXPECT_EQ(data->node[255].code, static_cast<unsigned>(-1));
  EXPECT_EQ(data->node[127].code, 127u);
  EXPECT_EQ(data->node[270].code, 270u);
  const size_t counts[] = {5, 1, 1, 2, 1};
  for (size_t i = 0; i < 5; ++i)
    data->node[i].count = counts[i];
  data->node[256].count = 1;
  vesk_compress_node *list = nullptr;
  ASSERT_EQ(vesk_create_list(data, &list), 0);
  std::vector<unsigned> order;
  for (vesk_compress_node *n = list; n != nullptr; n = n->next)
    order.push_back(static_cast<unsigned>(n - data->node));
  EXPECT_EQ(order, (std::vector<unsigned>{256, 4, 2, 1, 3, 0}));
  // 256 and 4 make a node of 2, which goes before the older 3 (count 2).
  ASSERT_EQ(vesk_reduce_list(data, &list), 0);
  order.clear();
  for (vesk_compress_node *n = list; n != nullptr; n = n->next)
    order.push_back(static_cast<unsigned>(n - data->node));
  EXPECT_EQ(order, (std::vector<unsigned>{2, 1, 290, 3, 0}));
  EXPECT_EQ(data->node[290].child[0], &data->node[256]);
  EXPECT_EQ(data->node[290].child[1], &data->node[4]);
  // Then (2 1) of 2 goes before 290, (291 290) of 4 after 3, (3 292) of 6
  // after 0: 0 is alone under the root, 3 one level down, the rest two
  // further.
  while (list->next != nullptr)
    ASSERT_EQ(vesk_reduce_list(data, &list), 0);
  ASSERT_EQ(vesk_generate_codelengths(list, 0), 0);
  std::vector<unsigned> lengths;
  for (size_t i : {0, 1, 2, 3, 4, 256})
    lengths.push_back(data->node[i].bitcount);
  EXPECT_EQ(lengths, (std::vector<unsigned>{1, 4, 4, 2, 4, 4}));
  vesk_free_compressdata(data);
  EXPECT_EQ(vesk_initialise_compressdata(nullptr, 8, 33), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_make_compressdata(&data, nullptr), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_free_compressdata(nullptr), 0);
}

TEST(Canonical, OrderingALopsidedTree) {
  // Equal counts make a chain of left children: a deep chain is walked
  // without a stack, in order, and its links come out unchanged.
  std::vector<vesk_compress_node> nodes(200000);
  for (size_t i = 0; i + 1 < nodes.size(); ++i)
    nodes[i].child[0] = &nodes[i + 1];
  vesk_compress_node *list = nullptr;
  ASSERT_EQ(vesk_order_node(&nodes[0], &list), 0);
  size_t i = nodes.size();
  for (vesk_compress_node *n = list; n != nullptr; n = n->next)
    ASSERT_EQ(n, &nodes[--i]);
  EXPECT_EQ(i, 0u);
  for (size_t j = 0; j + 1 < nodes.size(); ++j) {
    ASSERT_EQ(nodes[j].child[0], &nodes[j + 1]);
    ASSERT_EQ(nodes[j].child[1], nullptr);
  }
  ASSERT_EQ(vesk_order_node(nullptr, &list), 0);
  EXPECT_EQ(list, nullptr);
}

TEST(Canonical, CanonicalCodesFromLengths) {
  // Lengths 3, 3, 3, 3, 2, 2 for symbols 0, 1, 2, 3, 10, 256: first(3) = 0
  // gives 000 001 010 011, first(2) = (0 + 4) / 2 = 2 gives 10 and 11.
  MemoryFile file;
  vesk_compress_data *data = nullptr;
  ASSERT_EQ(vesk_make_compressdata(&data, file.get()), 0);
  ASSERT_EQ(vesk_initialise_compressdata(data, 8, 33), 0);
  const struct {
    unsigned sym, len, code;
  } table[] = {{0, 3, 0}, {1, 3, 1}, {2, 3, 2}, {3, 3, 3}, {10, 2, 2}, {256, 2, 3}};
  for (const auto &t : table)
    data->node[t.sym].bitcount = t.len;
  ASSERT_EQ(vesk_generate_canonicalcodes(data), 0);
  for (const auto &t : table) {
    unsigned reversed = 0;
    for (unsigned b = 0; b < t.len; ++b)
      reversed |= ((t.code >> (t.len - 1 - b)) & 1u) << b;
    EXPECT_EQ(data->node[t.sym].bitcode[0], reversed) << "symbol " << t.sym;
  }
  data->node[5].bitcount = 65;
  EXPECT_EQ(vesk_generate_canonicalcodes(data), VESK_ERR_ARGUMENT);
  vesk_free_compressdata(data);
}

// Signed small elements: the writer keeps x + s to the element's width, so
// a negative element does not run past it.
TEST(Canonical, SignedSmallElementsSurvive) {
  {
    const Bytes raw = raw_of(std::vector<int8_t>{-1, -128, 5});
    check_round_trip(raw, 1, 1);
    const Decompressed back = decompress(compress(raw, 1, 1).bytes, 3, 1, 1);
    EXPECT_EQ(hex(back.raw), "FF 80 05");
    EXPECT_EQ(back.minelem, -128);
    EXPECT_EQ(back.maxelem, 5);
  }
  {
    const Bytes raw = raw_of(std::vector<int16_t>{-1, -32768, 32767, 5, -300});
    check_round_trip(raw, 2, 1);
    const Decompressed back = decompress(compress(raw, 2, 1).bytes, 5, 2, 1);
    EXPECT_EQ(back.minelem, -32768);
    EXPECT_EQ(back.maxelem, 32767);
  }
}

// A stream made by the older rule, where v = x + s ran past 2^n for every
// negative element: {-1, -128, 5} as bytes read unsigned (255, 128, 5) plus
// 128 are 383, 256, 133, whose differences from 128 on are 255, -127, -123.
// The reader takes the low 8 bits of the running value less s, which gives
// the elements back; an unsigned reader clips a running value above 255.
TEST(Canonical, StreamsOfTheWrappingRuleReadExactly) {
  MemoryFile file;
  vesk_compress_data *data = nullptr;
  ASSERT_EQ(vesk_make_compressdata(&data, file.get()), 0);
  ASSERT_EQ(vesk_initialise_compressdata(data, 8, 33), 0);
  data->node[256 + 9].count = 1;        // 255 needs 9 bits
  data->node[256 - 127].count = 1;      // -127
  data->node[256 - 123].count = 1;      // -123
  data->node[256].count = 1;
  vesk_compress_node *list = nullptr;
  ASSERT_EQ(vesk_create_list(data, &list), 0);
  while (list->next != nullptr)
    ASSERT_EQ(vesk_reduce_list(data, &list), 0);
  ASSERT_EQ(vesk_generate_codelengths(list, 0), 0);
  // The count, and the minimum and maximum as the old rule saw them:
  // v - s for v = 133 and 383.
  for (int v : {3, 5, 255})
    ASSERT_EQ(vesk_put_integer(file.get(), v, 1, 64), 0);
  ASSERT_EQ(vesk_put_integer(file.get(), 0, 0, 64), 0);
  ASSERT_EQ(vesk_put_table(data, nullptr), 0);
  ASSERT_EQ(vesk_generate_canonicalcodes(data), 0);
  for (int d : {255, -127, -123})
    ASSERT_EQ(vesk_put_code(data, d, 0, nullptr), 0);
  ASSERT_EQ(vesk_put_stopcode(data, nullptr), 0);
  ASSERT_EQ(vesk_flush_bits(file.get()), 0);
  vesk_free_compressdata(data);
  const Bytes stream = file.content();

  Decompressed back = decompress(stream, 3, 1, 1);
  EXPECT_EQ(back.err, 0);
  EXPECT_EQ(hex(back.raw), "FF 80 05");
  // Into 2-byte signed elements the same differences give 255, 128, 5.
  back = decompress(stream, 3, 2, 1);
  EXPECT_EQ(back.err, 0);
  EXPECT_EQ(hex(back.raw), "FF 00 80 00 05 00");
  // Unsigned: the running value starts at 0 and reaches 255, 128, 5.
  back = decompress(stream, 3, 1, 0);
  EXPECT_EQ(back.err, 0);
  EXPECT_EQ(hex(back.raw), "FF 80 05");
}

TEST(Canonical, UnsignedClipOfAForeignRunningValue) {
  // 2-byte elements 300, 20, 255, 256 read as 1-byte unsigned: the running
  // values 300 and 256 are delivered as 255, the others as they are.
  const Bytes stream = compress(raw_of(std::vector<uint16_t>{300, 20, 255, 256}), 2, 0).bytes;
  const Decompressed back = decompress(stream, 4, 1, 0);
  EXPECT_EQ(back.err, 0);
  EXPECT_EQ(hex(back.raw), "FF 14 FF FF");
  // Signed 1-byte elements take the low 8 bits of the running value less
  // 128 instead: 300 is 0x2C, 256 is 0.
  const Decompressed low = decompress(stream, 4, 1, 1);
  EXPECT_EQ(low.err, 0);
  EXPECT_EQ(hex(low.raw), "2C 14 FF 00");
}

TEST(Canonical, EarlyStopCode) {
  const Bytes stream = compress(raw_of(std::vector<int32_t>{7, 8, -9}), 4, 1).bytes;
  for (size_t elsize : {1, 2, 4}) {
    SCOPED_TRACE(elsize);
    const Decompressed back = decompress(stream, 5, elsize, 1);
    EXPECT_EQ(back.err, VESK_ERR_ENDOFDATA);
    EXPECT_EQ(back.nelem_read, 3u);
  }
  const Decompressed back = decompress(stream, 5, 4, 1);
  EXPECT_EQ(hex(back.raw), hex(raw_of(std::vector<int32_t>{7, 8, -9})));
  // Fewer elements than the stream holds: those asked for, and no more.
  const Decompressed two = decompress(stream, 2, 4, 1);
  EXPECT_EQ(two.err, 0);
  EXPECT_EQ(hex(two.raw), hex(raw_of(std::vector<int32_t>{7, 8})));
}

TEST(Canonical, EmptyArray) {
  const Compressed c = compress(Bytes{}, 4, 1);
  ASSERT_EQ(c.err, 0);
  // The header, then b = 8, m = 8 and 257 zero lengths: the stop code
  // alone, of length 0.
  Bytes expect(32, 0);
  expect.push_back(8);
  expect.push_back(8);
  expect.resize(expect.size() + 257, 0);
  EXPECT_EQ(hex(c.bytes), hex(expect));
  EXPECT_EQ(c.size, expect.size());
  check_round_trip(Bytes{}, 4, 1);
  const Decompressed none = decompress(c.bytes, 0, 2, 0);
  EXPECT_EQ(none.err, 0);
  EXPECT_EQ(none.nelem_read, 0u);
  EXPECT_EQ(none.header_nelem, 0u);
  const Decompressed more = decompress(c.bytes, 3, 2, 0);
  EXPECT_EQ(more.err, VESK_ERR_ENDOFDATA);
  EXPECT_EQ(more.nelem_read, 0u);
}

// Generated arrays of every element size and sign.
template <class T>
std::vector<T> generated(int kind, size_t n, std::mt19937_64 &rng) {
  std::vector<T> v(n);
  const int64_t lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
  std::uniform_int_distribution<int64_t> any(lo, hi);
  std::poisson_distribution<int> counts(20);
  std::geometric_distribution<int> skew(0.4);
  for (size_t i = 0; i < n; ++i) {
    switch (kind) {
      case 0: v[i] = static_cast<T>(i * 3); break;                       // ramp, wrapping
      case 1: v[i] = static_cast<T>(any(rng)); break;                    // noise over the range
      case 2: v[i] = static_cast<T>(i % 97 == 0 ? hi : counts(rng)); break;  // spikes on counts
      case 3: v[i] = static_cast<T>(i % 2 ? lo : hi); break;             // extremes
      case 4: v[i] = static_cast<T>(7); break;                           // one symbol
      case 5: {                                                          // long codes
        const int g = skew(rng);
        v[i] = static_cast<T>(i % 2 ? g : -g);
        break;
      }
      default: v[i] = static_cast<T>(i % 1000 == 0 ? any(rng) : (i & 1)); break;  // one symbol dominates
    }
  }
  return v;
}

template <class T>
void round_trips_of() {
  std::mt19937_64 rng(sizeof(T) * 100 + std::numeric_limits<T>::is_signed);
  const int elsign = std::numeric_limits<T>::is_signed ? 1 : 0;
  for (int kind = 0; kind < 7; ++kind) {
    for (size_t n : {1, 2, 3, 17, 1001, 70001}) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << ", " << n << " elements");
      check_round_trip(raw_of(generated<T>(kind, n, rng)), sizeof(T), elsign);
    }
  }
}

TEST(Canonical, RoundTripsOfGeneratedArrays) {
  round_trips_of<uint8_t>();
  round_trips_of<int8_t>();
  round_trips_of<uint16_t>();
  round_trips_of<int16_t>();
  round_trips_of<uint32_t>();
  round_trips_of<int32_t>();
}

TEST(Canonical, CodesLongerThanSixteenBits) {
  // Differences with Fibonacci counts make the deepest Huffman tree: 26
  // symbols give codes of 25 bits.
  std::vector<int32_t> values;
  int32_t run = 0;
  size_t a = 1, b = 1;
  for (int sym = 0; sym < 26; ++sym) {
    for (size_t i = 0; i < a; ++i) {
      run += sym < 13 ? sym : -(sym - 12);
      values.push_back(run);
    }
    const size_t next = a + b;
    a = b;
    b = next;
  }
  std::shuffle(values.begin(), values.end(), std::mt19937_64(5));
  const Bytes raw = raw_of(values);
  const Compressed c = compress(raw, 4, 1);
  ASSERT_EQ(c.err, 0);
  const std::vector<unsigned> len = lengths_of(c.bytes);
  EXPECT_GT(*std::max_element(len.begin(), len.end()), 16u);
  check_round_trip(raw, 4, 1);
}

TEST(Canonical, DetectorLikeFrame) {
  std::mt19937_64 rng(11);
  std::poisson_distribution<int32_t> background(10);
  std::vector<int32_t> frame(487 * 195);
  for (int32_t &v : frame)
    v = background(rng);
  for (size_t i = 0; i < frame.size(); i += 4099)
    frame[i] = 800000;
  for (size_t i = 60 * 487; i < 77 * 487; ++i)
    frame[i] = -1;
  check_round_trip(raw_of(frame), 4, 1);
  std::vector<uint16_t> narrow(frame.begin(), frame.end());
  check_round_trip(raw_of(narrow), 2, 0);
}

// Builds a stream with the header of one element and the given table,
// followed by the code bytes.
Bytes stream_with_table(unsigned b, unsigned m, const std::vector<std::pair<size_t, unsigned>> &lengths,
                        const Bytes &codes, size_t count = 1) {
  Bytes s(32, 0);
  s[0] = static_cast<uint8_t>(count);
  s.push_back(static_cast<uint8_t>(b));
  s.push_back(static_cast<uint8_t>(m));
  const size_t endcode = size_t{1} << b;
  const size_t n = endcode + 1 + (m > b ? m - b : 0);
  Bytes table(n, 0);
  for (const auto &[sym, len] : lengths)
    table.at(sym <= endcode ? sym : sym - b) = static_cast<uint8_t>(len);
  s.insert(s.end(), table.begin(), table.end());
  s.insert(s.end(), codes.begin(), codes.end());
  return s;
}

TEST(Canonical, TablesThatMustBeRefused) {
  struct Case {
    const char *what;
    unsigned b, m;
    std::vector<std::pair<size_t, unsigned>> lengths;
    int err;
  } cases[] = {
      {"oversubscribed", 8, 8, {{0, 1}, {1, 1}, {256, 1}}, VESK_ERR_FORMAT},
      {"undersubscribed", 8, 8, {{0, 1}, {256, 2}}, VESK_ERR_FORMAT},
      {"one code alone", 8, 8, {{0, 1}}, VESK_ERR_FORMAT},
      {"a length above 64", 8, 8, {{0, 1}, {1, 65}, {256, 2}}, VESK_ERR_FORMAT},
      {"b above 15", 16, 16, {}, VESK_ERR_FORMAT},
      {"m above 65", 8, 66, {{0, 1}, {256, 1}}, VESK_ERR_FORMAT},
      // Complete codes are taken, whatever their shape.
      {"complete", 8, 8, {{0, 1}, {256, 1}}, 0},
      {"complete with a 64-bit code", 8, 8, {}, 0},
      {"b of 4", 4, 40, {{3, 1}, {16, 2}, {16 + 40, 2}}, 0},
  };
  // 0 .. 63 of lengths 1 .. 63 and 64 twice: complete.
  for (size_t i = 0; i < 63; ++i)
    cases[7].lengths.push_back({i, static_cast<unsigned>(i + 1)});
  cases[7].lengths.push_back({100, 64});
  cases[7].lengths.push_back({256, 64});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // One zero byte of codes: the longest codes number from 0, so all zero
    // bits are the first of them.
    const Bytes s = stream_with_table(c.b, c.m, c.lengths, Bytes(16, 0));
    const Decompressed d = decompress(s, 1, 4, 1);
    EXPECT_EQ(d.err & ~VESK_ERR_ENDOFDATA, c.err);
    if (c.err != 0) {
      EXPECT_EQ(d.nelem_read, 0u);
    }
    // The tree agrees on what is a code.
    MemoryFile file(s);
    ASSERT_EQ(vesk_set_fileposition(file.get(), 24, SEEK_SET), 0);
    const vesk_test::ReferenceValues walked = vesk_test::reference_canonical_decode(file.get(), 1, 4, true);
    EXPECT_EQ(walked.err & ~VESK_ERR_ENDOFDATA, c.err);
  }
}

TEST(Canonical, ShortStreams) {
  std::mt19937_64 rng(3);
  const Bytes raw = raw_of(generated<int32_t>(2, 5000, rng));
  const Bytes full = compress(raw, 4, 1).bytes;
  for (size_t cut : {size_t{0}, size_t{20}, size_t{30}, size_t{33}, size_t{100}, header_bytes + 259,
                     header_bytes + 260, full.size() / 2, full.size() * 3 / 4}) {
    SCOPED_TRACE(cut);
    const Bytes part(full.begin(), full.begin() + static_cast<long>(cut));
    const Decompressed d = decompress(part, 5000, 4, 1);
    EXPECT_NE(d.err & (VESK_ERR_FILEREAD), 0);
    EXPECT_LT(d.nelem_read, 5000u);
    EXPECT_TRUE(std::equal(d.raw.begin(), d.raw.end(), raw.begin())) << "elements before the end differ";
    StreamFile stream(part);
    const Decompressed s = decompress_from(stream, 5000, 4, 1);
    EXPECT_EQ(s.err, d.err);
    EXPECT_EQ(s.nelem_read, d.nelem_read);
  }
}

TEST(Canonical, NoByteAfterTheLastCodeIsRead) {
  // The differences 1, then 0 sixty-three times: 0 has a one-bit code, 1
  // and the stop code two bits.  The decoder must stop in the byte of the
  // last code it needs, leaving the stop code's byte and what follows.
  std::vector<int16_t> values(64, 1);
  Bytes stream = compress(raw_of(values), 2, 1).bytes;
  stream.push_back('X');
  for (size_t nelem : {size_t{1}, size_t{8}, size_t{9}, size_t{63}, size_t{64}}) {
    SCOPED_TRACE(nelem);
    MemoryFile file(stream);
    const Decompressed d = decompress_from(file, nelem, 2, 1);
    EXPECT_EQ(d.err, 0);
    const size_t bits = 2 + (nelem - 1);
    EXPECT_EQ(d.position, static_cast<long>(header_bytes + 2 + 257 + (bits + 7) / 8));
  }
}

TEST(Canonical, Arguments) {
  MemoryFile file;
  int32_t v[2] = {1, 2};
  EXPECT_EQ(vesk_compress_canonical(v, 8, 1, 2, VESK_COMPRESS_CANONICAL, file.get(), nullptr, nullptr, 0, "l", 0, 0,
                                    0, 0),
            VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_compress_canonical(v, 3, 1, 2, VESK_COMPRESS_CANONICAL, file.get(), nullptr, nullptr, 0, "l", 0, 0,
                                    0, 0),
            VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_compress_canonical(nullptr, 4, 1, 2, VESK_COMPRESS_CANONICAL, file.get(), nullptr, nullptr, 0, "l",
                                    0, 0, 0, 0),
            VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_compress_canonical(v, 4, 1, 2, VESK_COMPRESS_CANONICAL, nullptr, nullptr, nullptr, 0, "l", 0, 0, 0,
                                    0),
            VESK_ERR_ARGUMENT);
  EXPECT_TRUE(file.content().empty());
  size_t got = 7;
  EXPECT_EQ(vesk_decompress_canonical(v, 8, 1, 1, &got, VESK_COMPRESS_CANONICAL, 64, 1, file.get(), 0, "l", 0, 0, 0,
                                      0, 0),
            VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_decompress_canonical(nullptr, 4, 1, 1, &got, VESK_COMPRESS_CANONICAL, 32, 1, file.get(), 0, "l", 0,
                                      0, 0, 0, 0),
            VESK_ERR_ARGUMENT);
  EXPECT_EQ(file.position(), 0);
  // Reals are coded as their bit patterns.
  const std::vector<float> reals = {1.5f, -2.25f, 1e30f, 0.0f};
  MemoryFile rf;
  size_t size = 0;
  ASSERT_EQ(vesk_compress(const_cast<float *>(reals.data()), 4, 1, 4, VESK_COMPRESS_CANONICAL, rf.get(), &size,
                          nullptr, nullptr, 1, "little_endian", 0, 0, 0, 0),
            0);
  const Decompressed back = decompress(rf.content(), 4, 4, 1);
  EXPECT_EQ(hex(back.raw), hex(raw_of(reals)));
}

TEST(Canonical, AllocationFailures) {
  std::mt19937_64 rng(9);
  const Bytes raw = raw_of(generated<int32_t>(2, 3000, rng));
  const Bytes stream = compress(raw, 4, 1).bytes;
  for (long n = 0;; ++n) {
    MemoryFile file;
    vesk::detail::set_alloc_countdown(n);
    const int cerr = vesk_compress(const_cast<uint8_t *>(raw.data()), 4, 1, 3000, VESK_COMPRESS_CANONICAL, file.get(),
                                   nullptr, nullptr, nullptr, 0, "little_endian", 0, 0, 0, 0);
    vesk::detail::set_alloc_countdown(-1);
    if (cerr == 0) {
      EXPECT_TRUE(file.content() == stream);
      break;
    }
    EXPECT_NE(cerr & VESK_ERR_ALLOC, 0) << n;
    ASSERT_LT(n, 100);
  }
  for (long n = 0;; ++n) {
    MemoryFile file(stream);
    ASSERT_EQ(vesk_decompress_parameters(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         VESK_COMPRESS_CANONICAL, file.get()),
              0);
    std::vector<int32_t> out(3000);
    size_t got = 0;
    vesk::detail::set_alloc_countdown(n);
    const int derr = vesk_decompress(out.data(), 4, 1, 3000, &got, VESK_COMPRESS_CANONICAL, 32, 1, file.get(), 0,
                                     "little_endian", 0, 0, 0, 0, 0);
    vesk::detail::set_alloc_countdown(-1);
    if (derr == 0) {
      EXPECT_TRUE(raw_of(out) == raw);
      break;
    }
    EXPECT_EQ(derr, VESK_ERR_ALLOC) << n;
    ASSERT_LT(n, 100);
  }
}

}  // namespace
