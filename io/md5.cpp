// The MD5 message digest, written from the algorithm's description in
// RFC 1321: 64-byte blocks, four rounds of sixteen steps over the chaining
// words, and the length in bits appended after a single 1 bit of padding.
#include <bit>
#include <cstdint>
#include <cstring>

#include "internal/vesk_io_internal.h"
#include "md5.h"

namespace {

constexpr uint32_t rotl(uint32_t v, int s) { return (v << s) | (v >> (32 - s)); }

// The four auxiliary functions of the rounds.
// f and g are the selections (x ? y : z) and (z ? x : y), written with one
// operation fewer than their textbook forms.
constexpr uint32_t f(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
constexpr uint32_t g(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
constexpr uint32_t h(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
constexpr uint32_t i(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// One step: a = b + ((a + Fn(b, c, d) + x + t) <<< s).  The terms that do
// not wait for b, the word just computed, are added first; g splits into
// two disjoint halves so that only (b & d) waits for it.
template <uint32_t (*Fn)(uint32_t, uint32_t, uint32_t)>
inline void step(uint32_t &a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) {
  uint32_t sum = a + x + t;
  if constexpr (Fn == g)
    sum = sum + (c & ~d) + (b & d);
  else
    sum += Fn(b, c, d);
  a = b + rotl(sum, s);
}

inline uint32_t load_le32(const unsigned char *p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  } else {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }
}

inline void store_le32(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// One 64-byte block into the chaining words.  The additive constants are
// the integer parts of 2^32 * |sin(n)| for n = 1 to 64.
void transform(uint32_t state[4], const unsigned char *block) {
  uint32_t x[16];
  for (int k = 0; k < 16; ++k)
    x[k] = load_le32(block + 4 * k);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  step<f>(a, b, c, d, x[0], 7, 0xd76aa478);
  step<f>(d, a, b, c, x[1], 12, 0xe8c7b756);
  step<f>(c, d, a, b, x[2], 17, 0x242070db);
  step<f>(b, c, d, a, x[3], 22, 0xc1bdceee);
  step<f>(a, b, c, d, x[4], 7, 0xf57c0faf);
  step<f>(d, a, b, c, x[5], 12, 0x4787c62a);
  step<f>(c, d, a, b, x[6], 17, 0xa8304613);
  step<f>(b, c, d, a, x[7], 22, 0xfd469501);
  step<f>(a, b, c, d, x[8], 7, 0x698098d8);
  step<f>(d, a, b, c, x[9], 12, 0x8b44f7af);
  step<f>(c, d, a, b, x[10], 17, 0xffff5bb1);
  step<f>(b, c, d, a, x[11], 22, 0x895cd7be);
  step<f>(a, b, c, d, x[12], 7, 0x6b901122);
  step<f>(d, a, b, c, x[13], 12, 0xfd987193);
  step<f>(c, d, a, b, x[14], 17, 0xa679438e);
  step<f>(b, c, d, a, x[15], 22, 0x49b40821);

  step<g>(a, b, c, d, x[1], 5, 0xf61e2562);
  step<g>(d, a, b, c, x[6], 9, 0xc040b340);
  step<g>(c, d, a, b, x[11], 14, 0x265e5a51);
  step<g>(b, c, d, a, x[0], 20, 0xe9b6c7aa);
  step<g>(a, b, c, d, x[5], 5, 0xd62f105d);
  step<g>(d, a, b, c, x[10], 9, 0x02441453);
  step<g>(c, d, a, b, x[15], 14, 0xd8a1e681);
  step<g>(b, c, d, a, x[4], 20, 0xe7d3fbc8);
  step<g>(a, b, c, d, x[9], 5, 0x21e1cde6);
  step<g>(d, a, b, c, x[14], 9, 0xc33707d6);
  step<g>(c, d, a, b, x[3], 14, 0xf4d50d87);
  step<g>(b, c, d, a, x[8], 20, 0x455a14ed);
  step<g>(a, b, c, d, x[13], 5, 0xa9e3e905);
  step<g>(d, a, b, c, x[2], 9, 0xfcefa3f8);
  step<g>(c, d, a, b, x[7], 14, 0x676f02d9);
  step<g>(b, c, d, a, x[12], 20, 0x8d2a4c8a);

  step<h>(a, b, c, d, x[5], 4, 0xfffa3942);
  step<h>(d, a, b, c, x[8], 11, 0x8771f681);
  step<h>(c, d, a, b, x[11], 16, 0x6d9d6122);
  step<h>(b, c, d, a, x[14], 23, 0xfde5380c);
  step<h>(a, b, c, d, x[1], 4, 0xa4beea44);
  step<h>(d, a, b, c, x[4], 11, 0x4bdecfa9);
  step<h>(c, d, a, b, x[7], 16, 0xf6bb4b60);
  step<h>(b, c, d, a, x[10], 23, 0xbebfbc70);
  step<h>(a, b, c, d, x[13], 4, 0x289b7ec6);
  step<h>(d, a, b, c, x[0], 11, 0xeaa127fa);
  step<h>(c, d, a, b, x[3], 16, 0xd4ef3085);
  step<h>(b, c, d, a, x[6], 23, 0x04881d05);
  step<h>(a, b, c, d, x[9], 4, 0xd9d4d039);
  step<h>(d, a, b, c, x[12], 11, 0xe6db99e5);
  step<h>(c, d, a, b, x[15], 16, 0x1fa27cf8);
  step<h>(b, c, d, a, x[2], 23, 0xc4ac5665);

  step<i>(a, b, c, d, x[0], 6, 0xf4292244);
  step<i>(d, a, b, c, x[7], 10, 0x432aff97);
  step<i>(c, d, a, b, x[14], 15, 0xab9423a7);
  step<i>(b, c, d, a, x[5], 21, 0xfc93a039);
  step<i>(a, b, c, d, x[12], 6, 0x655b59c3);
  step<i>(d, a, b, c, x[3], 10, 0x8f0ccc92);
  step<i>(c, d, a, b, x[10], 15, 0xffeff47d);
  step<i>(b, c, d, a, x[1], 21, 0x85845dd1);
  step<i>(a, b, c, d, x[8], 6, 0x6fa87e4f);
  step<i>(d, a, b, c, x[15], 10, 0xfe2ce6e0);
  step<i>(c, d, a, b, x[6], 15, 0xa3014314);
  step<i>(b, c, d, a, x[13], 21, 0x4e0811a1);
  step<i>(a, b, c, d, x[4], 6, 0xf7537e82);
  step<i>(d, a, b, c, x[11], 10, 0xbd3af235);
  step<i>(c, d, a, b, x[2], 15, 0x2ad7d2bb);
  step<i>(b, c, d, a, x[9], 21, 0xeb86d391);

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

constexpr char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

namespace vesk::detail {

void md5_digest_to64(char encoded[25], const unsigned char digest[16]) {
  // Five full groups of three bytes make 20 characters; the sixteenth byte
  // makes two more and the padding "==".
  char *out = encoded;
  for (int k = 0; k < 15; k += 3) {
    const uint32_t v = uint32_t(digest[k]) << 16 | uint32_t(digest[k + 1]) << 8 | digest[k + 2];
    *out++ = base64_alphabet[(v >> 18) & 63];
    *out++ = base64_alphabet[(v >> 12) & 63];
    *out++ = base64_alphabet[(v >> 6) & 63];
    *out++ = base64_alphabet[v & 63];
  }
  *out++ = base64_alphabet[digest[15] >> 2];
  *out++ = base64_alphabet[(digest[15] & 3) << 4];
  *out++ = '=';
  *out++ = '=';
  *out = '\0';
}

}  // namespace vesk::detail

extern "C" {

VESK_API void MD5Init(MD5_CTX *context) {
  if (context == nullptr)
    return;
  context->count[0] = context->count[1] = 0;
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
  std::memset(context->buffer, 0, sizeof context->buffer);
}

VESK_API void MD5Update(MD5_CTX *context, const unsigned char *input, unsigned int inputLen) {
  if (context == nullptr || inputLen == 0 || input == nullptr)
    return;
  size_t held = (context->count[0] >> 3) & 63;
  const uint32_t bits_low = static_cast<uint32_t>(inputLen) << 3;
  context->count[0] += bits_low;
  if (context->count[0] < bits_low)
    context->count[1]++;
  context->count[1] += static_cast<uint32_t>(inputLen) >> 29;

  size_t n = inputLen;
  if (held != 0) {
    const size_t take = 64 - held;
    if (n < take) {
      std::memcpy(context->buffer + held, input, n);
      return;
    }
    std::memcpy(context->buffer + held, input, take);
    transform(context->state, context->buffer);
    input += take;
    n -= take;
  }
  for (; n >= 64; n -= 64, input += 64)
    transform(context->state, input);
  std::memcpy(context->buffer, input, n);
}

VESK_API void MD5Final(unsigned char digest[16], MD5_CTX *context) {
  if (context == nullptr || digest == nullptr)
    return;
  unsigned char length[8];
  store_le32(length, context->count[0]);
  store_le32(length + 4, context->count[1]);
  // A 1 bit, then zeros up to 56 bytes modulo 64, then the 64-bit length.
  static const unsigned char padding[64] = {0x80};
  const size_t held = (context->count[0] >> 3) & 63;
  const size_t pad = held < 56 ? 56 - held : 120 - held;
  MD5Update(context, padding, static_cast<unsigned int>(pad));
  MD5Update(context, length, 8);
  for (int k = 0; k < 4; ++k)
    store_le32(digest + 4 * k, context->state[k]);
  std::memset(context, 0, sizeof *context);
}

}  // extern "C"
