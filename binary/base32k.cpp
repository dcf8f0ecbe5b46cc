// The base-32K transfer encoding: fifteen data bits in each 16-bit code
// unit 0x0100 + v, a UTF-16 text barely larger than the data.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>

#include "detail/basex_32k.h"
#include "detail/basex_sink.h"
#include "internal/vesk_core_internal.h"
#include "vesk_alloc.h"
#include "vesk_basex.h"
#include "vesk_file.h"

namespace vesk::detail {

void encode32k_units(const unsigned char *in, size_t size, unsigned char *out) {
  uint32_t bits = 0;
  unsigned held = 0;
  auto emit = [&out](uint32_t v) {
    *out++ = static_cast<unsigned char>(1 + (v >> 8));
    *out++ = static_cast<unsigned char>(v & 0xFF);
  };
  for (size_t i = 0; i < size; ++i) {
    bits = (bits << 8) | in[i];
    held += 8;
    if (held >= 15) {
      held -= 15;
      emit((bits >> held) & 0x7FFF);
      bits &= (1u << held) - 1;
    }
  }
  if (held > 0)
    emit((bits << (15 - held)) & 0x7FFF);
}

size_t decode32k_units(const unsigned char *in, size_t units, unsigned char *out) {
  uint32_t bits = 0;
  unsigned held = 0;
  size_t n = 0;
  for (size_t u = 0; u < units; ++u) {
    bits = (bits << 15) | ((static_cast<uint32_t>(in[2 * u] - 1) & 0x7F) << 8) | in[2 * u + 1];
    held += 15;
    while (held >= 8) {
      held -= 8;
      out[n++] = static_cast<unsigned char>(bits >> held);
    }
    bits &= (1u << held) - 1;
  }
  return n;
}

namespace {

constexpr size_t kChunkBytes = 30;  // 240 bits: exactly 16 units
constexpr unsigned kPadUnit = 0x003D;
constexpr unsigned kFirstUnit = 0x0100;
constexpr unsigned kLastUnit = 0x80FF;
constexpr unsigned kTerminatorUnit = 0xEFBB;

bool host_is_big_endian() { return std::endian::native == std::endian::big; }

int put_unit_bytes(vesk_file *out, const unsigned char *bytes, size_t n) {
  for (size_t i = 0; i < n; ++i)
    VESK_TRY(vesk_put_character(out, bytes[i]));
  return 0;
}

// Fills chunk with up to 30 bytes of what is left; *ended is set when the
// input ran out before `wanted` bytes.
int read_chunk(vesk_file *in, unsigned char *chunk, size_t wanted, size_t *got, bool *ended) {
  *got = 0;
  while (*got < wanted) {
    const int c = vesk_get_character(in);
    if (c > 255)
      return VESK_ERR_FILEREAD;
    if (c < 0) {
      *ended = true;
      break;
    }
    chunk[(*got)++] = static_cast<unsigned char>(c);
  }
  return 0;
}

int encode_32k(vesk_file *infile, vesk_file *outfile, size_t size) {
  if (infile == nullptr || outfile == nullptr)
    return VESK_ERR_ARGUMENT;
  const bool big = host_is_big_endian();
  // A little-endian host writes FE FF and its units most significant byte
  // first; a big-endian host FF FE and least significant first.  Either
  // stream says by its mark how to read it.
  const unsigned char mark[2] = {static_cast<unsigned char>(big ? 0xFF : 0xFE),
                                 static_cast<unsigned char>(big ? 0xFE : 0xFF)};
  unsigned char chunk[kChunkBytes];
  unsigned char units[2 * 16];
  bool ended = false;
  size_t remaining = size;
  size_t n = 0;
  VESK_TRY(read_chunk(infile, chunk, std::min(remaining, kChunkBytes), &n, &ended));
  VESK_TRY(put_unit_bytes(outfile, mark, 2));
  size_t last = n;
  while (n > 0) {
    remaining -= n;
    encode32k_units(chunk, n, units);
    const size_t len = 2 * ((8 * n + 14) / 15);
    if (big)
      vesk_endianFix(reinterpret_cast<char *>(units), len, 1, 0);
    VESK_TRY(put_unit_bytes(outfile, units, len));
    last = n;
    if (ended)
      break;
    VESK_TRY(read_chunk(infile, chunk, std::min(remaining, kChunkBytes), &n, &ended));
  }
  // 8 to 14 fill bits in the last unit would decode to one byte too many.
  const size_t fill = 15 - (8 * last) % 15;
  if (last > 0 && last < kChunkBytes && fill >= 8 && fill <= 14) {
    const unsigned char pad[2] = {static_cast<unsigned char>(big ? 0x3D : 0x00),
                                  static_cast<unsigned char>(big ? 0x00 : 0x3D)};
    VESK_TRY(put_unit_bytes(outfile, pad, 2));
  }
  static constexpr unsigned char terminator[3] = {0xEF, 0xBB, 0xBF};
  VESK_TRY(put_unit_bytes(outfile, terminator, 3));
  VESK_TRY(vesk_flush_characters(outfile));
  return ended && remaining > 0 ? VESK_ERR_FILEREAD : 0;
}

int decode_32k(vesk_file *infile, vesk_file *outfile, size_t *readsize, char *digest) {
  if (infile == nullptr)
    return VESK_ERR_ARGUMENT;
  const int m0 = vesk_get_character(infile);
  const int m1 = m0 < 0 ? -1 : vesk_get_character(infile);
  if (m0 > 255 || m1 > 255)
    return VESK_ERR_FILEREAD;
  const bool msb_first = m0 == 0xFE && m1 == 0xFF;
  if (!msb_first && !(m0 == 0xFF && m1 == 0xFE))
    return VESK_ERR_FORMAT;

  DecodedSink sink(outfile, digest != nullptr);
  uint32_t bits = 0;
  unsigned held = 0;
  // The last whole byte is held back until it is known whether a pad
  // marker follows, which says that it is only fill bits.
  int pending = -1;
  bool padded = false;
  for (;;) {
    const int b0 = vesk_get_character(infile);
    if (b0 > 255)
      return VESK_ERR_FILEREAD;
    if (b0 < 0)
      break;
    const int b1 = vesk_get_character(infile);
    if (b1 > 255)
      return VESK_ERR_FILEREAD;
    if (b1 < 0)
      break;
    const unsigned unit = msb_first ? unsigned(b0) << 8 | unsigned(b1) : unsigned(b1) << 8 | unsigned(b0);
    // The terminator's first two bytes end the data; they are looked for in
    // stream order too, so that a least-significant-first stream does not
    // run on into the text after it.
    if (unit == kTerminatorUnit || (b0 == 0xEF && b1 == 0xBB))
      break;
    if (unit == kPadUnit) {
      if (padded || pending < 0)
        return VESK_ERR_FORMAT;
      padded = true;
      continue;
    }
    // Anything else outside the data range (a line end written into the
    // text, say) is skipped whole.
    if (unit < kFirstUnit || unit > kLastUnit)
      continue;
    if (padded)
      return VESK_ERR_FORMAT;
    bits = (bits << 15) | (unit - kFirstUnit);
    held += 15;
    while (held >= 8) {
      held -= 8;
      if (pending >= 0)
        VESK_TRY(sink.put(static_cast<unsigned char>(pending)));
      pending = static_cast<int>((bits >> held) & 0xFF);
    }
    bits &= (1u << held) - 1;
  }
  if (pending >= 0 && !padded)
    VESK_TRY(sink.put(static_cast<unsigned char>(pending)));
  return sink.finish(readsize, digest);
}

}  // namespace
}  // namespace vesk::detail

extern "C" {

VESK_API int vesk_tobase32k(vesk_file *infile, vesk_file *outfile, size_t size) {
  return vesk::detail::encode_32k(infile, outfile, size);
}

VESK_API int vesk_frombase32k(vesk_file *infile, vesk_file *outfile, size_t size, size_t *readsize,
                              char *digest) {
  (void)size;  // the stream carries its own end
  return vesk::detail::decode_32k(infile, outfile, readsize, digest);
}

VESK_API char *vesk_encode32k_bit_op(unsigned char *txt, size_t size, size_t *size2) {
  if (size2 != nullptr)
    *size2 = 0;
  if (txt == nullptr || size == 0 || size > SIZE_MAX / 16)
    return nullptr;
  const size_t len = 2 * ((8 * size + 14) / 15);
  void *block = nullptr;
  if (vesk_alloc(&block, nullptr, 1, len) != 0)
    return nullptr;
  vesk::detail::encode32k_units(txt, size, static_cast<unsigned char *>(block));
  if (size2 != nullptr)
    *size2 = len;
  return static_cast<char *>(block);
}

VESK_API int vesk_decode32k_bit_op(char *encoded, char *decoded, size_t size) {
  if (size < 2)
    return 1;
  if (encoded == nullptr || decoded == nullptr)
    return 0;
  vesk::detail::decode32k_units(reinterpret_cast<const unsigned char *>(encoded), size / 2,
                                reinterpret_cast<unsigned char *>(decoded));
  return 1;
}

VESK_API int vesk_isBigEndian(void) { return vesk::detail::host_is_big_endian() ? 1 : 0; }

VESK_API void vesk_endianFix(char *str, size_t size, int fromEndian, int toEndian) {
  if (str == nullptr || (fromEndian != 0) == (toEndian != 0))
    return;
  for (size_t i = 0; i + 1 < size; i += 2)
    std::swap(str[i], str[i + 1]);
}

}  // extern "C"
