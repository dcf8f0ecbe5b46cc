// The binary section writer: a binary cell as a whole CIF text field, with
// MIME-style or plain header, raw (CBF) or text-encoded (imgCIF) data.
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "detail/vesk_binary_detail.h"
#include "detail/vesk_internal.h"
#include "vesk_alloc.h"
#include "vesk_basex.h"
#include "vesk_binary.h"
#include "vesk_codes.h"
#include "vesk_file.h"
#include "vesk_flags.h"
#include "vesk_string.h"
#include "vesk_tree.h"
#include "vesk_write_binary.h"

namespace {

using vesk::detail::Bintext;

// These are the bits of write_encoding that name an encoding. The same field also carries the
// line-end flags, so write_binary masks with this before it tests that exactly one encoding is
// set.
constexpr int encoding_mask = VESK_ENC_NONE | VESK_ENC_QP | VESK_ENC_BASE64 | VESK_ENC_BASE32K |
                              VESK_ENC_BASE8 | VESK_ENC_BASE10 | VESK_ENC_BASE16;

// Only the low 8 bits choose the name; the flag bits above them are written separately by
// write_mime_header. The leading blanks make the text a continuation of the Content-Type line, and
// it has no line feed so that further parameters can follow it.
const char *conversions_line(unsigned int compression) {
  switch (compression & 0xFF) {
    case VESK_COMPRESS_CANONICAL:
      return "     conversions=\"x-CBF_CANONICAL\"";
    case 0:  // the identifier 0 selects packed compression, so it is written as packed
    case VESK_COMPRESS_PACKED:
      return "     conversions=\"x-CBF_PACKED\"";
    case VESK_COMPRESS_BYTE_OFFSET:
      return "     conversions=\"x-CBF_BYTE_OFFSET\"";
    case VESK_COMPRESS_PREDICTOR:
      return "     conversions=\"x-CBF_PREDICTOR\"";
    case VESK_COMPRESS_PACKED_V2:
      return "     conversions=\"x-CBF_PACKED_V2\"";
    default:
      return "     conversions=\"x-CBF_UNKNOWN\"";
  }
}

// Takes the whole write_encoding, line-end flags included, and tests single bits. The order of the
// tests does not matter, because write_binary has already refused more than one encoding.
const char *encoding_name(int encoding) {
  if (encoding & VESK_ENC_QP) return "QUOTED-PRINTABLE";
  if (encoding & VESK_ENC_BASE64) return "BASE64";
  if (encoding & VESK_ENC_BASE32K) return "X-BASE32K";
  if (encoding & VESK_ENC_BASE8) return "X-BASE8";
  if (encoding & VESK_ENC_BASE10) return "X-BASE10";
  if (encoding & VESK_ENC_BASE16) return "X-BASE16";
  return "BINARY";
}

// The element size the base-8/10/16 encoders group the bytes by: the
// stored width for an uncompressed array, else 4.
size_t basex_element_size(const Bintext &b) {
  if (b.compression != VESK_COMPRESS_NONE)
    return 4;
  // Widths are rounded to a whole number of bytes: 12 bits give 2, 32 give 4 and 48 give 6. There
  // is no 5 or 7, and a width of 3 bits or less, 0 included, falls back to 4.
  if (b.bits <= 3) return 4;
  if (b.bits <= 11) return 1;
  if (b.bits <= 19) return 2;
  if (b.bits <= 27) return 3;
  if (b.bits <= 43) return 4;
  if (b.bits <= 59) return 6;
  return 8;
}

int write_line(vesk_file *file, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Formats one header line and adds its line feed. The text may have at most 254 characters, which
// leaves the last two places of the buffer for the line feed and the terminator; a longer one
// gives VESK_ERR_FORMAT and nothing of it is written, rather than a cut line.
int write_line(vesk_file *file, const char *format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  if (n < 0 || static_cast<size_t>(n) >= sizeof line - 1)
    return VESK_ERR_FORMAT;
  line[n] = '\n';
  line[n + 1] = '\0';
  return vesk_write_string(file, line);
}

int write_mime_header(vesk_file *file, const Bintext &b) {
  VESK_TRY(vesk_write_string(file, "--CIF-BINARY-FORMAT-SECTION--\n"));
  if (b.compression == VESK_COMPRESS_NONE) {
    VESK_TRY(vesk_write_string(file, "Content-Type: application/octet-stream\n"));
  } else {
    VESK_TRY(vesk_write_string(file, "Content-Type: application/octet-stream;\n"));
    VESK_TRY(vesk_write_string(file, conversions_line(b.compression)));
    const unsigned low = b.compression & 0xFF;
    // The two modifier flags are written for the packed kinds only, with 0 counted as packed just
    // as conversions_line does. With any other compression they are left out of the header.
    if (low == VESK_COMPRESS_PACKED || low == VESK_COMPRESS_PACKED_V2 || low == 0) {
      if (b.compression & VESK_UNCORRELATED_SECTIONS)
        VESK_TRY(vesk_write_string(file, "; \"uncorrelated_sections\""));
      if (b.compression & VESK_FLAT_IMAGE)
        VESK_TRY(vesk_write_string(file, "; \"flat\""));
    }
    VESK_TRY(vesk_write_string(file, "\n"));
  }
  VESK_TRY(write_line(file, "Content-Transfer-Encoding: %s", encoding_name(file->write_encoding)));
  VESK_TRY(write_line(file, "X-Binary-Size: %lu", static_cast<unsigned long>(b.size)));
  VESK_TRY(write_line(file, "X-Binary-ID: %d", b.id));
  if (b.realarray)
    VESK_TRY(write_line(file, "X-Binary-Element-Type: \"signed %d-bit real IEEE\"", b.bits));
  else if (b.sign != 0)
    VESK_TRY(write_line(file, "X-Binary-Element-Type: \"signed %d-bit integer\"", b.bits));
  else
    VESK_TRY(write_line(file, "X-Binary-Element-Type: \"unsigned %d-bit integer\"", b.bits));
  const char *order = nullptr;
  // The lengths 11 and 14 take in the terminating NUL, so the whole name has to match, in either
  // case of letters, and not just its beginning.
  if (vesk_cistrncmp(b.byteorder, "big_endian", 11) == 0)
    order = "BIG_ENDIAN";
  else if (vesk_cistrncmp(b.byteorder, "little_endian", 14) == 0)
    order = "LITTLE_ENDIAN";
  else
    return VESK_ERR_FORMAT;
  VESK_TRY(write_line(file, "X-Binary-Element-Byte-Order: %s", order));
  if (vesk_is_base64digest(b.digest))
    VESK_TRY(write_line(file, "Content-MD5: %24s", b.digest));
  // A dimension or count of 0 means not known, and its line is left out instead of being written
  // as 0.
  if (b.dimover != 0)
    VESK_TRY(write_line(file, "X-Binary-Number-of-Elements: %ld", static_cast<long>(b.dimover)));
  if (b.dimfast != 0)
    VESK_TRY(
        write_line(file, "X-Binary-Size-Fastest-Dimension: %ld", static_cast<long>(b.dimfast)));
  if (b.dimmid != 0)
    VESK_TRY(write_line(file, "X-Binary-Size-Second-Dimension: %ld", static_cast<long>(b.dimmid)));
  // A value that is negative when seen as a long is written as its magnitude, so a stored -5
  // appears as 5.
  if (b.dimslow != 0) {
    long slow = static_cast<long>(b.dimslow);
    if (slow < 0)
      slow = -slow;
    VESK_TRY(write_line(file, "X-Binary-Size-Third-Dimension: %ld", slow));
  }
  if (b.padding != 0)
    VESK_TRY(write_line(file, "X-Binary-Size-Padding: %ld", static_cast<long>(b.padding)));
  // The blank line ends the header; a reader takes what follows it as the data.
  return vesk_write_string(file, "\n");
}

// Writes the zero bytes in pieces of at most 100, the size of the zeros array with 4-byte
// integers. A padding of 1023 takes ten pieces of 100 and one of 23.
int write_padding(vesk_file *file, size_t padding) {
  static const int zeros[25] = {};
  while (padding > 0) {
    const size_t n = padding < 100 ? padding : 100;
    VESK_TRY(vesk_put_bits(file, zeros, static_cast<int>(n * 8)));
    padding -= n;
  }
  return 0;
}

int write_binary(vesk_node *column, unsigned int row, vesk_file *file, int isbuffer) {
  if (file == nullptr)
    return VESK_ERR_ARGUMENT;
  const int encoding = file->write_encoding & encoding_mask;
  // Clearing the lowest set bit leaves something only when two or more are set: 4 & 3 is 0, but 6
  // & 5 is 4.
  if (encoding == 0 || (encoding & (encoding - 1)) != 0)
    return VESK_ERR_ARGUMENT;
  if (!vesk_is_binary(column, row) || vesk_is_mimebinary(column, row))
    return VESK_ERR_ARGUMENT;

  Bintext b;
  {
    const char *value = nullptr;
    VESK_TRY(vesk_get_columnrow(&value, column, row));
    VESK_TRY(vesk::detail::parse_bintext(value, b));
  }
  // The size is passed on as a long to vesk_set_bintext, so one that does not fit is refused here.
  if (b.file == nullptr || b.size > static_cast<size_t>(LONG_MAX))
    return VESK_ERR_FORMAT;
  const int headers = file->write_headers;
  // A padding stored in the cell takes precedence over the flags. When several flags are set, the
  // last test that matches wins, which is the largest padding.
  if (b.padding == 0) {
    if (headers & VESK_PAD_1K) b.padding = 1023;
    if (headers & VESK_PAD_2K) b.padding = 2047;
    if (headers & VESK_PAD_4K) b.padding = 4095;
  }
  vesk_file *source = b.file;
  VESK_TRY(vesk_set_fileposition(source, b.start, SEEK_SET));

  // The digest must be known before the header is written, as Content-MD5 comes ahead of the data.
  // Computing it reads through the section, so the source is moved back to the start afterwards.
  if (!vesk_is_base64digest(b.digest) && (headers & VESK_DIGEST_CHECK)) {
    VESK_TRY(vesk_md5digest(source, b.size, b.digest));
    VESK_TRY(vesk_set_fileposition(source, b.start, SEEK_SET));
    b.checked_digest = 1;
    VESK_TRY(vesk_set_bintext(column, row, b.type, b.id, b.file, b.start,
                              static_cast<long>(b.size), 1, b.digest, b.bits, b.sign, b.realarray,
                              b.byteorder, b.dimover, b.dimfast, b.dimmid, b.dimslow, b.padding,
                              b.compression));
  }
  VESK_TRY(vesk_reset_in_bits(source));

  const bool mime = (headers & VESK_HDR_MIME) != 0;
  // An array without compression needs the MIME lines to describe its elements. This is tested
  // before the first write, so a refusal leaves the output untouched.
  if (b.compression == VESK_COMPRESS_NONE && !mime)
    return VESK_ERR_ARGUMENT;

  // The line feed comes first because a ";" opens a text field only at the beginning of a line.
  VESK_TRY(vesk_write_string(file, "\n;\n"));
  if (mime)
    VESK_TRY(write_mime_header(file, b));
  else
    VESK_TRY(vesk_write_string(file, "START OF BINARY SECTION\n"));

  long new_start = 0;
  const bool raw = encoding == VESK_ENC_NONE;
  if (raw) {
    for (int c : {0x0C, 0x1A, 0x04, 0xD5})
      VESK_TRY(vesk_put_character(file, c));
    VESK_TRY(vesk_flush_bits(file));
    // Without MIME lines the id, size and compression travel as three 64-bit integers, 24 bytes
    // between the marker bytes and the data.
    if (!mime) {
      VESK_TRY(vesk_put_integer(file, b.id, 1, 64));
      VESK_TRY(vesk_put_integer(file, static_cast<int>(static_cast<unsigned int>(b.size)), 0, 64));
      VESK_TRY(vesk_put_integer(file, static_cast<int>(b.compression), 0, 64));
      VESK_TRY(vesk_flush_bits(file));
    }
    // Taken after the markers and integers and once the bits are flushed, so it is the place of
    // the first data byte, which a re-pointed cell needs as its start.
    VESK_TRY(vesk_get_fileposition(file, &new_start));
    VESK_TRY(vesk_copy_file(file, source, b.size));
    VESK_TRY(write_padding(file, b.padding));
  } else {
    VESK_TRY(vesk_set_fileposition(source, b.start, SEEK_SET));
    // Exactly one encoding is set and raw was handled above, so the last branch is left with base
    // 8, 10 or 16.
    if (encoding == VESK_ENC_QP)
      VESK_TRY(vesk_toqp(source, file, b.size));
    else if (encoding == VESK_ENC_BASE64)
      VESK_TRY(vesk_tobase64(source, file, b.size));
    else if (encoding == VESK_ENC_BASE32K)
      VESK_TRY(vesk_tobase32k(source, file, b.size));
    else
      VESK_TRY(vesk_tobasex(source, file, b.size, basex_element_size(b),
                            encoding == VESK_ENC_BASE8    ? 8
                            : encoding == VESK_ENC_BASE10 ? 10
                                                          : 16));
  }
  // The leading line feed puts the closing line at the beginning of a line, whatever byte the data
  // or padding ended with.
  VESK_TRY(vesk_write_string(file, mime ? "\n--CIF-BINARY-FORMAT-SECTION----\n;\n"
                                        : "\nEND OF BINARY SECTION\n;\n"));
  VESK_TRY(vesk_flush_characters(file));

  // Only a raw copy can stand in for the cell's data, since a text-encoded one holds other bytes.
  // The digest, its checked state and the padding used here go along with the new place.
  if (raw && new_start != 0 && isbuffer && b.type == VESK_BINTEXT_TEMPORARY)
    return vesk_set_bintext(column, row, VESK_BINTEXT_FILE, b.id, file, new_start,
                            static_cast<long>(b.size), b.checked_digest, b.digest, b.bits, b.sign,
                            b.realarray, b.byteorder, b.dimover, b.dimfast, b.dimmid, b.dimslow,
                            b.padding, b.compression);
  return 0;
}

}  // namespace

namespace vesk::detail {

// Decodes a text-encoded cell first, which changes the cell itself, because write_binary refuses
// such cells. The public vesk_write_binary goes straight to write_binary and leaves that step to
// its caller.
int write_binary_cell(vesk_node *column, unsigned int row, vesk_file *file, int isbuffer) {
  if (vesk_is_mimebinary(column, row))
    VESK_TRY(vesk_mime_temp(column, row));
  return write_binary(column, row, file, isbuffer);
}

}  // namespace vesk::detail

extern "C" int vesk_write_binary(vesk_node *column, unsigned int row, vesk_file *file,
                                 int isbuffer) {
  return write_binary(column, row, file, isbuffer);
}
