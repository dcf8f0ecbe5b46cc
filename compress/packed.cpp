// Packed compression, versions 1 and 2: the fast coder over the file
// object (whole bytes in and out through the codec block helpers, bits
// gathered in 64-bit words), and the writer's one-element steps.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>

#include "detail/vesk_codec_io.h"
#include "internal/vesk_core_internal.h"
#include "internal/vesk_io_internal.h"
#include "detail/vesk_packed_kernel.h"
#include "vesk_alloc.h"
#include "vesk_file.h"
#include "vesk_flags.h"
#include "vesk_packed.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define VESK_PACKED_SSE2 1
#endif

extern "C" {
const int vesk_packed_bits[8] = {0, 4, 5, 6, 7, 8, 16, 65};
const int vesk_packedv2_bits[16] = {0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 65};
}

namespace vesk::detail {
namespace {

namespace pk = packed;
using codec::block_bytes;
using codec::ByteReader;
using codec::ByteWriter;

inline uint64_t low_bits(uint64_t v, int count) { return count >= 64 ? v : v & ((uint64_t{1} << count) - 1); }

// The modes a call's arguments fix; the writer and the reader must see the
// same ones.
struct Modes {
  bool average = false;  // predictions from the neighbours
  int clip = 0;          // width of full-width entries, 0 for the 65-bit form
  pk::Shape shape;
};

int settle(size_t nelem, size_t dimfast, size_t dimmid, size_t dimslow, unsigned int compression, size_t elsize,
           Modes *modes) {
  *modes = Modes{};
  // An empty array has nothing to predict, whatever its dimensions say.
  if ((dimfast == 0 && dimmid == 0 && dimslow == 0) || nelem == 0)
    return 0;
  if (dimslow == 0)
    dimslow = 1;
  if (dimmid == 0)
    dimmid = 1;
  size_t rows = 0, total = 0;
  if (__builtin_mul_overflow(dimmid, dimslow, &rows))
    return VESK_ERR_ARGUMENT;
  if (dimfast == 0)
    dimfast = nelem / rows;
  if (__builtin_mul_overflow(dimfast, rows, &total) || total != nelem)
    return VESK_ERR_ARGUMENT;
  modes->average = (compression & VESK_FLAT_IMAGE) == 0;
  modes->clip = modes->average ? static_cast<int>(8 * elsize) : 0;
  modes->shape = {dimfast, dimmid, dimslow, dimfast * dimmid, (compression & VESK_UNCORRELATED_SECTIONS) == 0};
  return 0;
}

const pk::Version &version_of(unsigned int compression) {
  return (compression & 0xFFu) == VESK_COMPRESS_PACKED_V2 ? pk::version2 : pk::version1;
}

// ------------------------------------------------------------ bits out

// Bits into the file's output a block at a time: fields of up to 32 bits
// join a 64-bit word, which leaves four bytes at a time.
class BitOut {
 public:
  explicit BitOut(vesk_file *file) : file_(file), writer_(file) {
    base_ = writer_.space();
    p_ = base_;
    end_ = base_ + writer_.capacity();
  }

  // Makes room for `bytes` more bytes in the block.
  void room(size_t bytes) {
    if (static_cast<size_t>(end_ - p_) < bytes + 8) {
      err_ |= writer_.put(static_cast<size_t>(p_ - base_));
      p_ = base_;
    }
  }

  void put(uint64_t value, int count) {  // count 0 to 32
    Cursor c = cursor();
    put(c, value, count);
    resume(c, static_cast<uint64_t>(count));
  }

  // The state of the output in locals, for a run of fields (kept out of
  // the object, which the byte stores could otherwise alias).
  struct Cursor {
    uint64_t acc;
    int held;
    uint8_t *p;
  };
  Cursor cursor() const { return {acc_, held_, p_}; }
  void resume(const Cursor &c, uint64_t bits) {
    acc_ = c.acc;
    held_ = c.held;
    p_ = c.p;
    bits_ += bits;
  }
  // Stores the whole word every time and moves on by its complete bytes:
  // no branch on how full the word is, which small entries would make
  // hard to predict.
  static void put(Cursor &c, uint64_t value, int count) {
    c.acc |= low_bits(value, count) << c.held;
    c.held += count;
    std::memcpy(c.p, &c.acc, 8);
    const int bytes = c.held >> 3;
    c.p += bytes;
    c.acc >>= 8 * bytes;
    c.held &= 7;
  }

  // Writes the whole bytes; a partial last byte goes to the file's bit
  // accumulator, for the caller's flush.
  int finish() {
    while (held_ >= 8) {
      *p_++ = static_cast<uint8_t>(acc_);
      acc_ >>= 8;
      held_ -= 8;
    }
    err_ |= writer_.put(static_cast<size_t>(p_ - base_));
    p_ = base_;
    if (held_ > 0 && err_ == 0) {
      const int last = static_cast<int>(acc_);
      err_ |= vesk_put_bits(file_, &last, held_);
    }
    held_ = 0;
    return err_;
  }

  int error() const { return err_; }
  uint64_t bits() const { return bits_; }

 private:
  vesk_file *file_;
  ByteWriter writer_;
  uint8_t *base_, *p_, *end_;
  uint64_t acc_ = 0;
  int held_ = 0;
  uint64_t bits_ = 0;
  int err_ = 0;
};

// ------------------------------------------------------------- bits in

// Bits from the file a block at a time.  Blocks are used where they lie
// (a memory file's content, the read-ahead); the bytes taken beyond the
// last bit used are given back at the end, so the file is left just after
// the stream, a partial last byte in its bit accumulator, as a reader of
// single bits would leave it.
class BitIn {
 public:
  // The bits the file holds come first; the block reader is made once
  // they are taken over, so that it reads whole bytes.
  explicit BitIn(vesk_file *file) : file_(file), acc_(held_bits(file)), held_(file->bits[0]) {
    file->bits[0] = 0;
    file->bits[1] = 0;
    reader_.emplace(file);
  }
  BitIn(const BitIn &) = delete;
  BitIn &operator=(const BitIn &) = delete;

  // At least `count` bits (up to 56) held; false at the end of the input.
  bool need(int count) {
    if (held_ >= count)
      return true;
    if (end_ - p_ >= 8) {
      refill_fast();
      return true;
    }
    return refill_slow(count);
  }

  // The bytes held in the block beyond the bits already taken in.
  size_t window() const { return static_cast<size_t>(end_ - p_); }

  // Tops the held bits up to at least 56; needs 8 bytes in the window.
  void refill_fast() {
    Cursor c = cursor();
    refill_fast(c);
    resume(c);
  }

  // The bit state in locals, for a run of entries.
  struct Cursor {
    uint64_t acc;
    int held;
    const uint8_t *p;
  };
  Cursor cursor() const { return {acc_, held_, p_}; }
  void resume(const Cursor &c) {
    acc_ = c.acc;
    held_ = c.held;
    p_ = c.p;
  }
  static void refill_fast(Cursor &c) {
    uint64_t v;
    std::memcpy(&v, c.p, 8);
    c.acc |= v << c.held;
    const int bytes = (63 - c.held) >> 3;
    c.p += bytes;
    c.held += 8 * bytes;
  }
  static uint64_t take(Cursor &c, int count) {
    const uint64_t v = c.acc & ((uint64_t{1} << count) - 1);
    c.acc >>= count;
    c.held -= count;
    return v;
  }

  uint64_t take(int count) {  // count 1 to 56, held
    const uint64_t v = acc_ & ((uint64_t{1} << count) - 1);
    acc_ >>= count;
    held_ -= count;
    return v;
  }

  int error() const { return err_; }

  // Leaves the file after the last bit used.
  int finish() {
    const int partial = held_ & 7;
    const size_t unused = window() + static_cast<size_t>(held_ >> 3);
    int err = 0;
    if (unused != 0)
      err = vesk_set_fileposition(file_, -static_cast<long>(unused), SEEK_CUR);
    file_->bits[0] = partial;
    file_->bits[1] = static_cast<int>(acc_ & ((1u << partial) - 1));
    return err;
  }

 private:
  bool refill_slow(int count) {
    for (;;) {
      while (held_ <= 56 && p_ < end_) {
        acc_ |= uint64_t{*p_++} << held_;
        held_ += 8;
      }
      if (held_ >= count)
        return true;
      if (ended_)
        return false;
      const uint8_t *data = nullptr;
      size_t got = 0;
      bool ended = false;
      const int err = reader_->read(block_bytes, &data, &got, &ended);
      if (err != 0) {
        err_ |= err;
        ended_ = true;
        return false;
      }
      ended_ = ended;
      p_ = data;
      end_ = data + got;
      if (got == 0)
        return false;
    }
  }

  vesk_file *file_;
  uint64_t acc_;
  int held_;
  const uint8_t *p_ = nullptr, *end_ = nullptr;
  bool ended_ = false;
  int err_ = 0;
  std::optional<ByteReader> reader_;
};

// ------------------------------------------------------------- encoding

// Pending differences and their size codes in one line: each block of
// elements is appended behind the pending ones, then chunks leave from the
// front while 128 or more wait.  Every chunk is chosen from the oldest 128
// pending, as by a ring refilled after each element.
inline constexpr size_t block = 4096;

template <class W>
struct Pending {
  W diff[pk::ring_size + block];
  pk::SizeCode code[pk::ring_size + block];
  size_t begin = 0, end = 0;

};

template <class U>
void pack_next(Pending<pk::Word<U>> &q, const pk::Version &v, int clip, BitOut &out) {
  unsigned s = 0, k = 0;
  const size_t b = q.begin;
  pk::choose_chunk(
      v, static_cast<unsigned>(q.code[b]), std::min(q.end - b, pk::ring_size),
      [&](size_t j, unsigned kk) {
        unsigned t = 0;
        for (size_t i = 0; i < (size_t{1} << kk); ++i)
          t = std::max(t, static_cast<unsigned>(q.code[b + j + i]));
        return t;
      },
      &s, &k);
  const size_t n = size_t{1} << k;
  out.room(1100);  // a header and 128 entries of 65 bits
  BitOut::Cursor c = out.cursor();
  BitOut::put(c, s * 8 + k, v.header);
  const pk::Word<U> *d = q.diff + q.begin;
  int w = 0;
  if (s != 0) {
    w = s == v.full ? (clip != 0 ? clip : 65) : v.widths[s];
    if (w <= 32) {
      for (size_t j = 0; j < n; ++j)
        BitOut::put(c, d[j], w);
    } else {
      for (size_t j = 0; j < n; ++j) {
        BitOut::put(c, d[j], 32);
        if (w == 65) {
          // The 65-bit form: the high word for 8-byte elements, else 0,
          // and a 0 bit.
          BitOut::put(c, sizeof(U) == 8 ? static_cast<uint64_t>(d[j]) >> 32 : 0, 32);
          BitOut::put(c, 0, 1);
        } else {
          BitOut::put(c, static_cast<uint64_t>(d[j]) >> 32, w - 32);
        }
      }
    }
  }
  out.resume(c, static_cast<uint64_t>(v.header) + static_cast<uint64_t>(w) * n);
  q.begin += n;
}

#if VESK_PACKED_SSE2
// Differences and size codes of interior elements i to i + n - 1 of a row
// of 4-byte elements predicted from four neighbours, four at a time; the
// number done (a multiple of four) is returned.  The size code counts the
// table widths the difference's magnitude outgrows.
size_t interior_codes4(const uint32_t *src, size_t F, size_t i, size_t n, uint32_t flip, const pk::Version &v,
                       uint32_t *diff, pk::SizeCode *code) {
  const __m128i vflip = _mm_set1_epi32(static_cast<int>(flip));
  const __m128i bias = _mm_set1_epi32(static_cast<int>(0x80000000u));
  const __m128i two = _mm_set1_epi32(2);
  const __m128i full = _mm_set1_epi32(static_cast<int>(v.full));
  __m128i limit[14];
  int limits = 0;
  for (unsigned c = 1; c < v.full; ++c)
    limit[limits++] = _mm_set1_epi32((1 << (v.widths[c] - 1)) - 1);
  size_t j = 0;
  for (; j + 4 <= n; j += 4) {
    const uint32_t *x = src + i + j;
    auto at = [](const uint32_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); };
    const __m128i sum = _mm_add_epi32(_mm_add_epi32(at(x - 1), at(x - F + 1)), _mm_add_epi32(at(x - F), at(x - F - 1)));
    const __m128i a = _mm_srai_epi32(_mm_add_epi32(sum, two), 2);
    const __m128i e = _mm_xor_si128(at(x), vflip);
    const __m128i l = _mm_xor_si128(a, vflip);
    const __m128i d = _mm_sub_epi32(e, l);
    const __m128i sign = _mm_srai_epi32(d, 31);
    const __m128i mag = _mm_xor_si128(d, sign);
    __m128i c = _mm_set1_epi32(1);
    for (int k = 0; k < limits; ++k)
      c = _mm_sub_epi32(c, _mm_cmpgt_epi32(mag, limit[k]));
    // Out of unsigned order with the sign of d: the full width.
    const __m128i above = _mm_cmpgt_epi32(_mm_xor_si128(e, bias), _mm_xor_si128(l, bias));
    const __m128i odd = _mm_cmpeq_epi32(above, sign);
    c = _mm_or_si128(_mm_and_si128(odd, full), _mm_andnot_si128(odd, c));
    c = _mm_andnot_si128(_mm_cmpeq_epi32(d, _mm_setzero_si128()), c);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(diff + j), d);
    const int packed4 = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(c, c), _mm_setzero_si128()));
    std::memcpy(code + j, &packed4, 4);
  }
  return j;
}
#endif

template <class U>
int encode(const void *source, size_t nelem, bool elsign, const pk::Version &v, const Modes &modes, BitOut &out) {
  using W = pk::Word<U>;
  const U *src = static_cast<const U *>(source);
  const W flip = elsign ? W{1} << (8 * sizeof(U) - 1) : W{0};
  void *space = nullptr;
  VESK_TRY(vesk_alloc(&space, nullptr, sizeof(Pending<W>), 1));
  struct Release {
    void *block;
    ~Release() { (void)vesk_free(&block, nullptr); }
  } release{space};
  Pending<W> *q = new (space) Pending<W>();
  W last = flip;  // the first prediction is b itself, not sign-extended
  pk::Position<U> pos;
  for (size_t i0 = 0; i0 < nelem && out.error() == 0; i0 += block) {
    const size_t i1 = std::min(nelem, i0 + block);
    // The pending ones move to the front to make room for the block.
    const size_t waiting = q->end - q->begin;
    std::memmove(q->diff, q->diff + q->begin, waiting * sizeof(W));
    std::memmove(q->code, q->code + q->begin, waiting);
    q->begin = 0;
    q->end = waiting;
    W *diff = q->diff + waiting - i0;
    pk::SizeCode *code = q->code + waiting - i0;
    if (!modes.average) {
      for (size_t i = i0; i < i1; ++i) {
        const W e = pk::internal<U>(pk::sum_value(pk::load(src, i)), flip);
        diff[i] = e - last;
        code[i] = static_cast<pk::SizeCode>(pk::code_of<U>(v, e, last, diff[i]));
        last = e;
      }
    } else {
      auto step = [&, diff, code, flip](size_t i, W a) {
        const U x = pk::load(src, i);
        const W e = pk::internal<U>(pk::sum_value(x), flip);
        const W l = i == 0 ? flip : pk::internal<U>(a, flip);
        diff[i] = e - l;
        code[i] = static_cast<pk::SizeCode>(pk::code_of<U>(v, e, l, diff[i]));
        return pk::sum_value(x);
      };
#if VESK_PACKED_SSE2
      if constexpr (sizeof(U) == 4) {
        const size_t F = modes.shape.F;
        auto run = [&, diff, code, flip, F](size_t i, size_t n) {
          const size_t done = interior_codes4(src, F, i, n, flip, v, diff + i, code + i);
          for (size_t j = i + done; j < i + n; ++j)
            step(j, pk::average4<U>(pk::load(src, j - 1),
                                    pk::load(src, j - F + 1) + pk::load(src, j - F) + pk::load(src, j - F - 1)));
        };
        pk::walk(src, modes.shape, pos, i1, step, run);
      } else
#endif
      {
        pk::walk(src, modes.shape, pos, i1, step);
      }
    }
    q->end = waiting + (i1 - i0);
    while (q->end - q->begin >= pk::ring_size)
      pack_next<U>(*q, v, modes.clip, out);
  }
  while (q->end != q->begin && out.error() == 0)
    pack_next<U>(*q, v, modes.clip, out);
  return out.error();
}

// ------------------------------------------------------------- decoding

inline constexpr size_t batch = 2048;

template <class W, int w>
inline W extend(uint64_t v) {
  using S = std::make_signed_t<W>;
  constexpr int shift = 8 * static_cast<int>(sizeof(W)) - w;
  return static_cast<W>(static_cast<S>(static_cast<W>(v) << shift) >> shift);
}

template <class W>
inline W extend(uint64_t v, int w) {
  using S = std::make_signed_t<W>;
  const int shift = 8 * static_cast<int>(sizeof(W)) - w;
  return static_cast<W>(static_cast<S>(static_cast<W>(v) << shift) >> shift);
}

// n entries of w bits with the window known to hold them all.  The bit
// state is worked on in locals: the stores of entries could otherwise be
// taken for stores into the reader.
template <class W, int w>
void extract_fast(BitIn &in, W *out, size_t n) {
  constexpr size_t per = 56 / w;
  BitIn::Cursor c = in.cursor();
  size_t j = 0;
  for (; j + per <= n; j += per) {
    BitIn::refill_fast(c);
    for (size_t q = 0; q < per; ++q)
      out[j + q] = extend<W, w>(BitIn::take(c, w));
  }
  if (j < n) {
    BitIn::refill_fast(c);
    for (; j < n; ++j)
      out[j] = extend<W, w>(BitIn::take(c, w));
  }
  in.resume(c);
}

template <class W>
bool extract_fast_dispatch(BitIn &in, W *out, size_t n, int w) {
  switch (w) {
#define VESK_PACKED_WIDTH(x) \
  case x:                    \
    extract_fast<W, x>(in, out, n); \
    return true;
    VESK_PACKED_WIDTH(3) VESK_PACKED_WIDTH(4) VESK_PACKED_WIDTH(5) VESK_PACKED_WIDTH(6)
    VESK_PACKED_WIDTH(7) VESK_PACKED_WIDTH(8) VESK_PACKED_WIDTH(9) VESK_PACKED_WIDTH(10)
    VESK_PACKED_WIDTH(11) VESK_PACKED_WIDTH(12) VESK_PACKED_WIDTH(13) VESK_PACKED_WIDTH(14)
    VESK_PACKED_WIDTH(15) VESK_PACKED_WIDTH(16)
#undef VESK_PACKED_WIDTH
    default:
      return false;
  }
}

// A chunk's header: *n entries (2^k, or the remaining count if fewer) of
// *w bits each (0 for size code 0).
inline int read_chunk_header(BitIn &in, const pk::Version &v, unsigned widest, int clip, size_t remaining, size_t *n,
                             int *w) {
  if (!in.need(v.header))
    return in.error() | VESK_ERR_FILEREAD;
  const unsigned header = static_cast<unsigned>(in.take(v.header));
  const unsigned code = header >> 3;
  if (code != v.full && code > widest)
    return VESK_ERR_FORMAT;
  *n = std::min(size_t{1} << (header & 7), remaining);
  *w = code == v.full ? (clip != 0 ? clip : 65) : v.widths[code];
  return 0;
}

// The n entries of w bits of a chunk into out; *got receives the entries
// read whole, also when the stream fails inside the chunk.
template <class U>
int read_chunk_entries(BitIn &in, int w, size_t n, pk::Word<U> *out, size_t *got) {
  using W = pk::Word<U>;
  *got = 0;
  if (w == 0) {
    std::fill(out, out + n, W{0});
    *got = n;
    return 0;
  }
  if (w <= 32) {
    if (in.window() >= n * static_cast<size_t>(w) / 8 + 16 && extract_fast_dispatch<W>(in, out, n, w)) {
      *got = n;
      return 0;
    }
    for (size_t j = 0; j < n; ++j) {
      if (!in.need(w))
        return in.error() | VESK_ERR_FILEREAD;
      out[j] = extend<W>(in.take(w), w);
      *got = j + 1;
    }
    return 0;
  }
  for (size_t j = 0; j < n; ++j) {
    if (!in.need(32))
      return in.error() | VESK_ERR_FILEREAD;
    uint64_t value = in.take(32);
    if (!in.need(32))
      return in.error() | VESK_ERR_FILEREAD;
    const uint64_t high = in.take(w == 65 ? 32 : w - 32);
    if (w == 65) {
      // The 65th bit is read and ignored.
      if (!in.need(1))
        return in.error() | VESK_ERR_FILEREAD;
      (void)in.take(1);
    }
    if constexpr (sizeof(U) == 8)
      value |= high << 32;
    out[j] = static_cast<W>(value);
    *got = j + 1;
  }
  return 0;
}

template <class U>
int read_chunk(BitIn &in, const pk::Version &v, unsigned widest, int clip, size_t remaining, pk::Word<U> *out,
               size_t *got) {
  *got = 0;
  size_t n = 0;
  int w = 0;
  VESK_TRY(read_chunk_header(in, v, widest, clip, remaining, &n, &w));
  return read_chunk_entries<U>(in, w, n, out, got);
}

// A chunk of n entries of w bits (1 to 32) for 4-byte elements inside one
// row, each predicted from its four neighbours: each entry is taken from
// the bits as its element is formed, so that the taking runs beside the
// chain of predictions.  The window must hold the chunk.
inline uint32_t decode_interior4(BitIn &in, uint32_t *dst, size_t i, size_t F, size_t n, int w, uint32_t left) {
  const uint32_t *up = dst + (i - F);
  uint32_t ul = pk::load(dst, i - F - 1), u = pk::load(up, size_t{0});
  if (w == 0) {  // every difference 0
    for (size_t j = 0; j < n; ++j) {
      const uint32_t ur = pk::load(up, j + 1);
      left = pk::average4<uint32_t>(left, ur + u + ul);
      pk::store(dst, i + j, left);
      ul = u;
      u = ur;
    }
    return left;
  }
  BitIn::Cursor c = in.cursor();
  const int shift = 32 - w;
  const uint64_t mask = (uint64_t{1} << w) - 1;
  for (size_t j = 0; j < n; ++j) {
    if (c.held < w)
      BitIn::refill_fast(c);
    const uint32_t raw = static_cast<uint32_t>(c.acc & mask);
    c.acc >>= w;
    c.held -= w;
    const uint32_t delta = static_cast<uint32_t>(static_cast<int32_t>(raw << shift) >> shift);
    const uint32_t ur = pk::load(up, j + 1);
    left = pk::average4<uint32_t>(left, ur + u + ul) + delta;
    pk::store(dst, i + j, left);
    ul = u;
    u = ur;
  }
  in.resume(c);
  return left;
}

template <class U>
int decode(void *destination, size_t nelem, const pk::Version &v, const Modes &modes, BitIn &in, size_t *produced) {
  using W = pk::Word<U>;
  U *dst = static_cast<U *>(destination);
  const unsigned widest = pk::widest_code(v, sizeof(U));
  W delta[batch + pk::ring_size];
  pk::Position<U> pos;
  W sum = 0;
  size_t done = 0;
  int err = 0;
  if constexpr (sizeof(U) == 4) {
    if (modes.average) {
      // Chunk by chunk: those inside one row of four-neighbour elements are
      // decoded in one pass, the others through the walk.
      const pk::Shape &sh = modes.shape;
      while (done < nelem && err == 0) {
        size_t n = 0;
        int w = 0;
        err = read_chunk_header(in, v, widest, modes.clip, nelem - done, &n, &w);
        if (err != 0)
          break;
        const bool interior = pos.m > 0 && !(pos.s > 0 && sh.correlated) && pos.f > 0 && pos.f + n < sh.F;
        if (interior && w <= 32 && in.window() >= n * static_cast<size_t>(w) / 8 + 16) {
          pos.left = decode_interior4(in, dst, pos.i, sh.F, n, w, pos.left);
          pos.i += n;
          pos.f += n;
          done += n;
          continue;
        }
        size_t got = 0;
        err = read_chunk_entries<U>(in, w, n, delta, &got);
        const W *d = delta;
        const size_t base = done;
        pk::walk(dst, sh, pos, done + got, [&](size_t i, W a) {
          const U x = static_cast<U>(a + d[i - base]);
          pk::store(dst, i, x);
          return pk::sum_value(x);
        });
        done += got;
      }
      *produced = done;
      return err;
    }
  }
  while (done < nelem && err == 0) {
    // The entries of whole chunks for the next batch of elements.
    size_t have = 0;
    while (have < batch && done + have < nelem) {
      size_t got = 0;
      err = read_chunk<U>(in, v, widest, modes.clip, nelem - done - have, delta + have, &got);
      have += got;
      if (err != 0)
        break;
    }
    if (!modes.average) {
      for (size_t j = 0; j < have; ++j) {
        sum += delta[j];
        pk::store(dst, done + j, static_cast<U>(sum));
      }
    } else {
      const W *d = delta;
      const size_t base = done;
      pk::walk(dst, modes.shape, pos, done + have, [&](size_t i, W a) {
        const U x = static_cast<U>(a + d[i - base]);
        pk::store(dst, i, x);
        return pk::sum_value(x);
      });
    }
    done += have;
  }
  *produced = done;
  return err;
}

}  // namespace
}  // namespace vesk::detail

using namespace vesk::detail;

extern "C" {

VESK_API int vesk_compress_packed(void *source, size_t elsize, int elsign, size_t nelem,
                                  unsigned int compression, vesk_file *file,
                                  size_t *compressedsize, int *storedbits, int realarray,
                                  const char *byteorder, size_t dimfast, size_t dimmid,
                                  size_t dimslow, size_t padding) {
  (void)byteorder, (void)padding;
  if (compressedsize != nullptr)
    *compressedsize = 0;
  if (file == nullptr || (source == nullptr && nelem != 0))
    return VESK_ERR_ARGUMENT;
  VESK_TRY(codec::check_array(elsize, nelem, realarray));
  // The stream's count field holds 32 bits: a longer array could not be
  // read back whole.
  if (nelem > UINT32_MAX)
    return VESK_ERR_ARGUMENT;
  Modes modes;
  VESK_TRY(settle(nelem, dimfast, dimmid, dimslow, compression, elsize, &modes));
  if (storedbits != nullptr)
    *storedbits = static_cast<int>(8 * elsize);

  const pk::Version &v = version_of(compression);
  BitOut out(file);
  // Count, minimum, maximum and the reserved field, 64 bits each.
  out.room(32);
  out.put(nelem, 32);
  for (int i = 0; i < 7; ++i)
    out.put(0, 32);
  int err;
  const bool sign = elsign != 0;
  switch (elsize) {
    case 1: err = encode<uint8_t>(source, nelem, sign, v, modes, out); break;
    case 2: err = encode<uint16_t>(source, nelem, sign, v, modes, out); break;
    case 4: err = encode<uint32_t>(source, nelem, sign, v, modes, out); break;
    default: err = encode<uint64_t>(source, nelem, sign, v, modes, out); break;
  }
  err |= out.finish();
  if (compressedsize != nullptr)
    *compressedsize = static_cast<size_t>((out.bits() + 7) / 8);
  return err;
}

VESK_API int vesk_decompress_packed(void *destination, size_t elsize, int elsign, size_t nelem,
                                    size_t *nelem_read, unsigned int compression, int data_bits,
                                    int data_sign, vesk_file *file, int realarray,
                                    const char *byteorder, size_t dimover, size_t dimfast,
                                    size_t dimmid, size_t dimslow, size_t padding) {
  (void)elsign, (void)data_bits, (void)data_sign, (void)byteorder, (void)dimover, (void)padding;
  if (nelem_read != nullptr)
    *nelem_read = 0;
  if (file == nullptr || (destination == nullptr && nelem != 0))
    return VESK_ERR_ARGUMENT;
  VESK_TRY(codec::check_elements(elsize, realarray));
  Modes modes;
  VESK_TRY(settle(nelem, dimfast, dimmid, dimslow, compression, elsize, &modes));

  const pk::Version &v = version_of(compression);
  size_t produced = 0;
  int err = 0;
  {
    BitIn in(file);
    // The reserved field.
    for (int i = 0; i < 2 && err == 0; ++i) {
      if (in.need(32))
        (void)in.take(32);
      else
        err = in.error() | VESK_ERR_FILEREAD;
    }
    if (err == 0) {
      switch (elsize) {
        case 1: err = decode<uint8_t>(destination, nelem, v, modes, in, &produced); break;
        case 2: err = decode<uint16_t>(destination, nelem, v, modes, in, &produced); break;
        case 4: err = decode<uint32_t>(destination, nelem, v, modes, in, &produced); break;
        default: err = decode<uint64_t>(destination, nelem, v, modes, in, &produced); break;
      }
    }
    err |= in.finish();
  }
  if (nelem_read != nullptr)
    *nelem_read = produced;
  return err;
}

// ---------------------------------------------------- the writer's steps

namespace {

int add_offset(vesk_packed_data *data, const unsigned int *element, const unsigned int *last, int numints,
               const pk::Version &v) {
  if (data == nullptr || element == nullptr || last == nullptr || (numints != 1 && numints != 2) ||
      data->offsets >= pk::ring_size)
    return VESK_ERR_ARGUMENT;
  const unsigned at = (data->start + data->offsets) % pk::ring_size;
  unsigned int *word = data->offset[at];
  unsigned code;
  if (numints == 1) {
    const uint32_t e = element[0], l = last[0], d = e - l;
    code = pk::code_one_word(v, e, l, d);
    word[0] = d;
    // The difference as a 128-bit value: when it took 33 bits, its sign
    // is the opposite of the low word's.
    uint32_t upper = static_cast<int32_t>(d) < 0 ? 0xFFFFFFFFu : 0u;
    if (d != 0 && code == v.full && (e > l) == (static_cast<int32_t>(d) < 0))
      upper = ~upper;
    word[1] = word[2] = word[3] = upper;
  } else {
    const uint64_t e = uint64_t{element[0]} | uint64_t{element[1]} << 32;
    const uint64_t l = uint64_t{last[0]} | uint64_t{last[1]} << 32;
    const uint64_t d = e - l;
    code = pk::code_of<uint64_t>(v, e, l, d);
    word[0] = static_cast<uint32_t>(d);
    word[1] = static_cast<uint32_t>(d >> 32);
    word[2] = word[3] = static_cast<int64_t>(d) < 0 ? 0xFFFFFFFFu : 0u;
  }
  data->size[at] = code;
  data->numints = static_cast<unsigned>(numints);
  ++data->offsets;
  return 0;
}

}  // namespace

VESK_API int vesk_add_offset(vesk_packed_data *data, unsigned int *element,
                             unsigned int *last_element, int numints) {
  return add_offset(data, element, last_element, numints, pk::version1);
}

VESK_API int vesk_add_offsetv2(vesk_packed_data *data, unsigned int *element,
                               unsigned int *last_element, int numints) {
  return add_offset(data, element, last_element, numints, pk::version2);
}

VESK_API unsigned int vesk_maximum_size(vesk_packed_data *data, unsigned int start,
                                        unsigned int chunk) {
  if (data == nullptr || chunk > 7)
    return 0;
  unsigned int largest = 0;
  const unsigned count = 1u << chunk;
  for (unsigned j = 0; j < count && start + j < data->offsets; ++j) {
    const unsigned code = data->size[(data->start + start + j) % pk::ring_size];
    largest = code > largest ? code : largest;
  }
  return largest;
}

VESK_API int vesk_pack_chunk(vesk_packed_data *data, int size, int chunk, vesk_file *file,
                             unsigned long *bitcount, int v2flag, int clipbits) {
  const pk::Version &v = v2flag ? pk::version2 : pk::version1;
  if (data == nullptr || file == nullptr || size < 0 || static_cast<unsigned>(size) > v.full || chunk < 0 ||
      chunk > 7 || (1u << chunk) > data->offsets || clipbits < 0 || clipbits > 64)
    return VESK_ERR_ARGUMENT;
  const unsigned count = 1u << chunk;
  VESK_TRY(vesk_put_integer(file, size * 8 + chunk, 0, v.header));
  int w = 0;
  if (size != 0) {
    w = static_cast<unsigned>(size) == v.full ? (clipbits != 0 ? clipbits : 65) : v.widths[size];
    for (unsigned j = 0; j < count; ++j) {
      const unsigned int *word = data->offset[(data->start + j) % pk::ring_size];
      const int low = static_cast<int>(word[0]);
      if (w <= 32) {
        VESK_TRY(vesk_put_bits(file, &low, w));
      } else if (w == 65) {
        const int high = data->numints >= 2 ? static_cast<int>(word[1]) : 0;
        const int zero = 0;
        VESK_TRY(vesk_put_bits(file, &low, 32));
        VESK_TRY(vesk_put_bits(file, &high, 32));
        VESK_TRY(vesk_put_bits(file, &zero, 1));
      } else {
        const int high = static_cast<int>(word[1]);
        VESK_TRY(vesk_put_bits(file, &low, 32));
        VESK_TRY(vesk_put_bits(file, &high, w - 32));
      }
    }
  }
  data->start = (data->start + count) % pk::ring_size;
  data->offsets -= count;
  if (bitcount != nullptr)
    *bitcount = static_cast<unsigned long>(v.header) + static_cast<unsigned long>(w) * count;
  return 0;
}

VESK_API int vesk_pack_nextchunk(vesk_packed_data *data, vesk_file *file,
                                 unsigned long *bitcount, int v2flag, int clipbits) {
  if (data == nullptr || file == nullptr)
    return VESK_ERR_ARGUMENT;
  if (bitcount != nullptr)
    *bitcount = 0;
  if (data->offsets == 0)
    return 0;
  const pk::Version &v = v2flag ? pk::version2 : pk::version1;
  const long h = v.header;
  unsigned s = data->size[data->start % pk::ring_size];
  unsigned k = 0;
  long cost = h + v.widths[s];
  while ((2u << k) <= data->offsets) {
    const unsigned t = vesk_maximum_size(data, 1u << k, k);
    const long next = static_cast<long>(v.widths[t]) << k;
    const unsigned m = std::max(s, t);
    const long merged = h + (2 * static_cast<long>(v.widths[m]) << k);
    if (cost + h + next < merged)
      break;
    s = m;
    ++k;
    cost = merged;
  }
  return vesk_pack_chunk(data, static_cast<int>(s), static_cast<int>(k), file, bitcount, v2flag, clipbits);
}

VESK_API int vesk_update_qel_pointers(unsigned char **trail_char_data, size_t *ndimfast,
                                      size_t *ndimmid, size_t *ndimslow, size_t dimfast,
                                      size_t dimmid, size_t dimslow, size_t elsize,
                                      unsigned int *average, unsigned int compression) {
  (void)dimslow;
  if (trail_char_data == nullptr || trail_char_data[0] == nullptr || ndimfast == nullptr || ndimmid == nullptr ||
      ndimslow == nullptr || average == nullptr || !codec::valid_elsize(elsize) || dimfast == 0 || dimmid == 0)
    return VESK_ERR_ARGUMENT;
  if (++*ndimfast >= dimfast) {
    *ndimfast = 0;
    if (++*ndimmid >= dimmid) {
      *ndimmid = 0;
      ++*ndimslow;
    }
  }
  const size_t f = *ndimfast, m = *ndimmid, s = *ndimslow, F = dimfast;
  const size_t D = dimfast * dimmid;
  unsigned char *next = trail_char_data[0] + elsize;
  unsigned char **t = trail_char_data;
  for (int i = 0; i < 8; ++i)
    t[i] = nullptr;
  const bool correlated = (compression & VESK_UNCORRELATED_SECTIONS) == 0;
  if (f > 0)
    t[0] = next - elsize;
  if (m > 0) {
    if (f + 1 < F)
      t[1] = next - (F - 1) * elsize;
    t[2] = next - F * elsize;
    if (f > 0 && f + 1 < F)
      t[3] = next - (F + 1) * elsize;
  }
  if (s > 0 && ((m > 0 && f > 0 && correlated) || (m == 0 && f == 0)))
    t[4] = next - D * elsize;
  if (s > 0 && correlated)
    for (int i = 1; i <= 3; ++i)
      if (t[i] != nullptr)
        t[i + 4] = t[i] - D * elsize;

  uint64_t sum = 0;
  int c = 0;
  for (int i = 0; i < 8; ++i) {
    if (t[i] == nullptr)
      continue;
    ++c;
    switch (elsize) {
      case 1: sum += *t[i]; break;
      case 2: { uint16_t x; std::memcpy(&x, t[i], 2); sum += x; break; }
      case 4: { uint32_t x; std::memcpy(&x, t[i], 4); sum += x; break; }
      default: { uint64_t x; std::memcpy(&x, t[i], 8); sum += x; break; }
    }
  }
  const int shift = c > 1 ? std::countr_zero(static_cast<unsigned>(c)) : 0;
  if (c == 0) {
    average[0] = 0;
    if (elsize == 8)
      average[1] = 0;
    return 0;
  }
  switch (elsize) {
    case 1: average[0] = pk::average<uint8_t>(static_cast<uint32_t>(sum), c, shift); break;
    case 2: average[0] = pk::average<uint16_t>(static_cast<uint32_t>(sum), c, shift); break;
    case 4: average[0] = pk::average<uint32_t>(static_cast<uint32_t>(sum), c, shift); break;
    default: {
      const uint64_t a = pk::average<uint64_t>(sum, c, shift);
      average[0] = static_cast<uint32_t>(a);
      average[1] = static_cast<uint32_t>(a >> 32);
      break;
    }
  }
  return 0;
}

}  // extern "C"
