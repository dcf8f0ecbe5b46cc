// The base-8/10/16 transfer encoding: one octal, decimal or hexadecimal
// number per element, in prefixed lines under repeated comment headers.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>

#include "detail/basex_sink.h"
#include "vesk_alloc.h"
#include "vesk_basex.h"
#include "vesk_file.h"
#include "vesk_flags.h"
#include "internal/vesk_core_internal.h"

namespace vesk::detail {
namespace {

// A header repeats every 512 elements so that a reader can find its place
// (and the byte offset) in a long section by eye.
constexpr size_t kHeaderEvery = 512;
// A number goes on a new line when it would reach past this column.
constexpr unsigned kWrapColumn = 74;
// The decoder's longest number, in characters.
constexpr size_t kMaxDigits = 79;

struct BaseStyle {
  char letter;
  const char *name;
};

constexpr BaseStyle style_of(unsigned base) {
  return base == 8 ? BaseStyle{'O', "Octal"} : base == 10 ? BaseStyle{'D', "Decimal"} : BaseStyle{'H', "Hexadecimal"};
}

int read_byte(vesk_file *file, unsigned char *byte) {
  const int c = vesk_get_character(file);
  if (c < 0 || c > 255)
    return VESK_ERR_FILEREAD;
  *byte = static_cast<unsigned char>(c);
  return 0;
}

int write_block_header(vesk_file *out, const BaseStyle &style, size_t offset, bool forward) {
  if (out->column != 0)
    VESK_TRY(vesk_write_character(out, '\n'));
  if (offset != 0)
    VESK_TRY(vesk_write_string(out, "#\n"));
  char line[128];
  std::snprintf(line, sizeof line, "# %s encoding, byte %lu, byte order %s\n#\n", style.name,
                static_cast<unsigned long>(offset), forward ? "1234..." : "...4321");
  return vesk_write_string(out, line);
}

// The text of one element of `count` bytes (count <= elsize <= 8): its
// number, with "==" for each byte short of elsize after it (forward order)
// or before it (backward order).  Returns the length.
size_t element_text(char *text, const unsigned char *bytes, size_t count, size_t elsize, unsigned base,
                    bool forward) {
  uint64_t value = 0;
  for (size_t i = 0; i < count; ++i) {
    if (forward)
      value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    else
      value = (value << 8) | bytes[i];
  }
  const size_t padding = 2 * (elsize - count);
  size_t len = 0;
  if (!forward)
    len = static_cast<size_t>(std::fill_n(text, padding, '=') - text);
  char *end = std::to_chars(text + len, text + len + 24, value, static_cast<int>(base)).ptr;
  if (base == 16)
    std::transform(text + len, end, text + len, [](char c) { return c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c; });
  len = static_cast<size_t>(end - text);
  if (forward)
    len = static_cast<size_t>(std::fill_n(text + len, padding, '=') - text);
  text[len] = '\0';
  return len;
}

int encode_basex(vesk_file *infile, vesk_file *outfile, size_t size, size_t elsize, unsigned base) {
  if (infile == nullptr || outfile == nullptr || elsize == 0 || elsize > 8 || (base != 8 && base != 10 && base != 16))
    return VESK_ERR_ARGUMENT;
  const BaseStyle style = style_of(base);
  // The "==" padding goes on the side the prefix's order mark points to, so
  // that a short last element reads back whatever order flags were given.
  const bool forward = (outfile->write_encoding & VESK_ENC_FORWARD) != 0;
  const char prefix[] = {style.letter, static_cast<char>('0' + elsize), forward ? '>' : '<', ' ', '\0'};

  size_t offset = 0;
  for (size_t element = 0; offset < size; ++element, offset += std::min(elsize, size - offset)) {
    if (element % kHeaderEvery == 0)
      VESK_TRY(write_block_header(outfile, style, offset, forward));
    const size_t count = std::min(elsize, size - offset);
    unsigned char bytes[8];
    for (size_t i = 0; i < count; ++i)
      VESK_TRY(read_byte(infile, &bytes[i]));
    char text[64];
    const size_t len = element_text(text, bytes, count, elsize, base, forward);
    if (outfile->column + len > kWrapColumn)
      VESK_TRY(vesk_write_character(outfile, '\n'));
    VESK_TRY(outfile->column != 0 ? vesk_write_character(outfile, ' ') : vesk_write_string(outfile, prefix));
    VESK_TRY(vesk_write_string(outfile, text));
  }
  if (outfile->column != 0)
    VESK_TRY(vesk_write_character(outfile, '\n'));
  return vesk_flush_characters(outfile);
}

// What the decoder knows from the line prefixes, and the number being read.
struct BasexReader {
  unsigned base = 10;
  size_t elsize = 4;
  bool forward = true;
  char digits[kMaxDigits];
  size_t ndigits = 0;
  size_t equals = 0;
};

int digit_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return 99;
}

bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Ends the number in progress, if any: checks it and passes on the bytes it
// stands for, never more than the `size` the caller asked for.
int end_number(BasexReader &r, DecodedSink &sink, size_t size) {
  if (r.ndigits == 0 && r.equals == 0)
    return 0;
  const size_t ndigits = r.ndigits;
  const size_t equals = r.equals;
  r.ndigits = 0;
  r.equals = 0;
  // Only plain digits of the base: no sign, no "0x", nothing above 64 bits.
  if (ndigits == 0)
    return VESK_ERR_FORMAT;
  uint64_t value = 0;
  for (size_t i = 0; i < ndigits; ++i) {
    const int d = digit_value(r.digits[i]);
    if (d >= static_cast<int>(r.base) || value > (UINT64_MAX - static_cast<uint64_t>(d)) / r.base)
      return VESK_ERR_FORMAT;
    value = value * r.base + static_cast<uint64_t>(d);
  }
  // The encoder pads a short element with "==" per missing byte, so an
  // element keeps at least one byte.
  if (equals % 2 != 0 || equals > 2 * r.elsize - 2)
    return VESK_ERR_FORMAT;
  const size_t count = r.elsize - equals / 2;
  if (count < 8 && (value >> (8 * count)) != 0)
    return VESK_ERR_FORMAT;
  const size_t take = std::min(count, size - sink.count());
  for (size_t i = 0; i < take; ++i) {
    const size_t place = r.forward ? i : count - 1 - i;
    const auto byte = static_cast<unsigned char>(place < 8 ? value >> (8 * place) : 0);
    VESK_TRY(sink.put(byte));
  }
  return 0;
}

int decode_basex(vesk_file *infile, vesk_file *outfile, size_t size, size_t *readsize, char *digest) {
  if (infile == nullptr)
    return VESK_ERR_ARGUMENT;
  DecodedSink sink(outfile, digest != nullptr);
  BasexReader r;
  while (sink.count() < size) {
    int c = vesk_read_character(infile);
    if (c < 0 || c > 255)
      return VESK_ERR_FILEREAD;
    const unsigned column = infile->column;
    if (c == '#') {
      do {
        c = vesk_read_character(infile);
        if (c < 0 || c > 255)
          return VESK_ERR_FORMAT;
      } while (c != '\n');
      VESK_TRY(end_number(r, sink, size));
    } else if (c == '>' || c == '<') {
      if (column == 1)
        return VESK_ERR_FORMAT;
      if (column > 3)
        VESK_TRY(end_number(r, sink, size));
      r.forward = c == '>';
    } else if (column == 1) {
      switch (c) {
        case 'O': case 'o': r.base = 8; break;
        case 'D': case 'd': r.base = 10; break;
        case 'H': case 'h': r.base = 16; break;
        default: return VESK_ERR_FORMAT;
      }
    } else if (column == 2) {
      if (c >= '1' && c <= '9')
        r.elsize = static_cast<size_t>(c - '0');
    } else if (column == 3) {
      // The direction mark's place; anything else there is ignored.
    } else if (is_blank(c)) {
      VESK_TRY(end_number(r, sink, size));
    } else if (c == '=') {
      ++r.equals;
    } else {
      if (r.ndigits == kMaxDigits)
        return VESK_ERR_FORMAT;
      r.digits[r.ndigits++] = static_cast<char>(c);
    }
  }
  return sink.finish(readsize, digest);
}

}  // namespace
}  // namespace vesk::detail

extern "C" {

VESK_API int vesk_tobasex(vesk_file *infile, vesk_file *outfile, size_t size, size_t elsize, unsigned int base) {
  return vesk::detail::encode_basex(infile, outfile, size, elsize, base);
}

VESK_API int vesk_frombasex(vesk_file *infile, vesk_file *outfile, size_t size, size_t *readsize, char *digest) {
  return vesk::detail::decode_basex(infile, outfile, size, readsize, digest);
}

}  // extern "C"
