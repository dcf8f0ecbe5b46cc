// The binary section writer: a binary cell as a whole CIF text field, with
// MIME-style or plain header, raw (CBF) or text-encoded (imgCIF) data.
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "detail/vesk_binary_detail.h"
#include "internal/vesk_core_internal.h"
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
    if (low == VESK_COMPRESS_PACKED || low == VESK_COMPRESS_PACKED_V2 || low == 0) {
      if (b.compression & VESK_UNCORRELATED_SECTIONS)
        VESK_TRY(vesk_write_string(file, "; \"uncorrelated_sections\""));
      if (b.compression & VESK_FLAT_IMAGE)
        VESK_TRY(vesk_write_string(file, "; \"flat\""));
    }
    VESK_TRY(vesk_write_string(file, "\n"));
  }
  // A size of 0 beside a count would have a reader take whatever follows
  // the header as the elements.
  if (b.size == 0 && b.dimover != 0)
    return VESK_ERR_FORMAT;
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
  if (vesk_cistrncmp(b.byteorder, "big_endian", 11) == 0)
    order = "BIG_ENDIAN";
  else if (vesk_cistrncmp(b.byteorder, "little_endian", 14) == 0)
    order = "LITTLE_ENDIAN";
  else
    return VESK_ERR_FORMAT;
  VESK_TRY(write_line(file, "X-Binary-Element-Byte-Order: %s", order));
  if (vesk_is_base64digest(b.digest))
    VESK_TRY(write_line(file, "Content-MD5: %24s", b.digest));
  if (b.dimover != 0)
    VESK_TRY(write_line(file, "X-Binary-Number-of-Elements: %ld", static_cast<long>(b.dimover)));
  if (b.dimfast != 0)
    VESK_TRY(
        write_line(file, "X-Binary-Size-Fastest-Dimension: %ld", static_cast<long>(b.dimfast)));
  if (b.dimmid != 0)
    VESK_TRY(write_line(file, "X-Binary-Size-Second-Dimension: %ld", static_cast<long>(b.dimmid)));
  if (b.dimslow != 0) {
    long slow = static_cast<long>(b.dimslow);
    if (slow < 0)
      slow = -slow;
    VESK_TRY(write_line(file, "X-Binary-Size-Third-Dimension: %ld", slow));
  }
  if (b.padding != 0)
    VESK_TRY(write_line(file, "X-Binary-Size-Padding: %ld", static_cast<long>(b.padding)));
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

// The output file and its encoding: exactly one encoding must be chosen.
int check_output(const vesk_file *file) {
  if (file == nullptr)
    return VESK_ERR_ARGUMENT;
  const int encoding = file->write_encoding & encoding_mask;
  if (encoding == 0 || (encoding & (encoding - 1)) != 0)
    return VESK_ERR_ARGUMENT;
  return 0;
}

bool is_raw_type(const char *value) {
  const auto type = static_cast<unsigned char>(value[0]);
  return type == VESK_BINTEXT_FILE || type == VESK_BINTEXT_TEMPORARY;
}

// The record of a cell that can be written (binary and raw), from its
// value as looked up.
int raw_record(const char *value, Bintext &b) {
  if (value == nullptr || !is_raw_type(value))
    return VESK_ERR_ARGUMENT;
  VESK_TRY(vesk::detail::parse_bintext(value, b));
  b.text = value;
  return 0;
}

// The section of the raw cell whose record is b, as a whole text field:
// header and data, the source already at the data.  *raw_start, when
// raw_start is not null, receives where raw data begin in the output (0
// for text-encoded data).
int write_section(const Bintext &b, vesk_file *source, vesk_file *file, long *raw_start) {
  const int encoding = file->write_encoding & encoding_mask;
  const int headers = file->write_headers;
  if (raw_start != nullptr)
    *raw_start = 0;
  VESK_TRY(vesk_reset_in_bits(source));

  const bool mime = (headers & VESK_HDR_MIME) != 0;
  if (b.compression == VESK_COMPRESS_NONE && !mime)
    return VESK_ERR_ARGUMENT;
  // Nor does a plain header carry dimensions: a packed array predicted
  // from its neighbours in rows would be decoded as a flat one, into other
  // values, without a word.
  const unsigned scheme = b.compression & 0xFFu;
  if (!mime && (scheme == VESK_COMPRESS_PACKED || scheme == VESK_COMPRESS_PACKED_V2) &&
      (b.compression & VESK_FLAT_IMAGE) == 0 && b.dimover != 0 &&
      (b.dimfast != 0 || b.dimmid != 0 || b.dimslow != 0))
    return VESK_ERR_ARGUMENT;

  // The section's text field starts a line: with the layout kept, the
  // layout written before it has put the writer at one already.
  const bool at_line_start = file->column == 0 && (headers & VESK_PARSE_WS) != 0;
  VESK_TRY(vesk_write_string(file, at_line_start ? ";\n" : "\n;\n"));
  if (mime)
    VESK_TRY(write_mime_header(file, b));
  else
    VESK_TRY(vesk_write_string(file, "START OF BINARY SECTION\n"));

  if (encoding == VESK_ENC_NONE) {
    for (int c : {0x0C, 0x1A, 0x04, 0xD5})
      VESK_TRY(vesk_put_character(file, c));
    VESK_TRY(vesk_flush_bits(file));
    if (!mime) {
      VESK_TRY(vesk_put_integer(file, b.id, 1, 64));
      VESK_TRY(vesk_put_integer(file, static_cast<int>(static_cast<unsigned int>(b.size)), 0, 64));
      VESK_TRY(vesk_put_integer(file, static_cast<int>(b.compression), 0, 64));
      VESK_TRY(vesk_flush_bits(file));
    }
    // Only a buffer that takes over the cell's data needs the position; a
    // pipe or a FIFO cannot tell one, and is written all the same.
    if (raw_start != nullptr)
      VESK_TRY(vesk_get_fileposition(file, raw_start));
    VESK_TRY(vesk_copy_file(file, source, b.size));
    VESK_TRY(write_padding(file, b.padding));
  } else {
    VESK_TRY(vesk_set_fileposition(source, b.start, SEEK_SET));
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
  VESK_TRY(vesk_write_string(file, mime ? "\n--CIF-BINARY-FORMAT-SECTION----\n;\n"
                                        : "\nEND OF BINARY SECTION\n;\n"));
  return vesk_flush_characters(file);
}

// Writes the raw cell whose record is b (read from the cell; the output
// already checked).  The cell is recorded again at most once: with a
// digest computed here, which it keeps however the writing ends, and, when
// the data of a temporary cell now lie in an output buffer, on that buffer.
int write_record(vesk_node *column, unsigned int row, Bintext &b, vesk_file *file, int isbuffer) {
  if (b.file == nullptr || b.size > static_cast<size_t>(LONG_MAX) ||
      b.padding > vesk::detail::max_padding)
    return VESK_ERR_FORMAT;
  const int headers = file->write_headers;
  if (b.padding == 0) {
    if (headers & VESK_PAD_1K) b.padding = 1023;
    if (headers & VESK_PAD_2K) b.padding = 2047;
    if (headers & VESK_PAD_4K) b.padding = 4095;
  }
  vesk_file *source = b.file;
  VESK_TRY(vesk_set_fileposition(source, b.start, SEEK_SET));

  const Bintext old = b;
  bool digested = false;
  int err = 0;
  if (!vesk_is_base64digest(b.digest) && (headers & VESK_DIGEST_CHECK)) {
    VESK_TRY(vesk_md5digest(source, b.size, b.digest));
    b.checked_digest = 1;
    digested = true;
    err = vesk_set_fileposition(source, b.start, SEEK_SET);
  }
  long raw_start = 0;
  const bool moves = isbuffer && b.type == VESK_BINTEXT_TEMPORARY;
  if (err == 0)
    err = write_section(b, source, file, moves ? &raw_start : nullptr);
  if (err == 0 && raw_start != 0 && isbuffer && b.type == VESK_BINTEXT_TEMPORARY) {
    b.type = VESK_BINTEXT_FILE;
    b.file = file;
    b.start = raw_start;
    return vesk::detail::store_cell(column, row, &old, b);
  }
  if (digested)
    err |= vesk::detail::store_cell(column, row, &old, b);
  return err;
}

}  // namespace

namespace vesk::detail {

int write_binary_cell(vesk_node *column, unsigned int row, vesk_file *file, int isbuffer) {
  const char *value = nullptr;
  if (vesk_get_columnrow(&value, column, row) != 0)
    value = nullptr;
  Bintext b;
  const bool mime = value != nullptr && static_cast<unsigned char>(value[0]) == VESK_BINTEXT_MIME;
  if (mime) {
    VESK_TRY(parse_bintext(value, b));
    b.text = value;
    VESK_TRY(mime_temp(column, row, b));
  }
  VESK_TRY(check_output(file));
  if (!mime)
    VESK_TRY(raw_record(value, b));
  return write_record(column, row, b, file, isbuffer);
}

}  // namespace vesk::detail

extern "C" int vesk_write_binary(vesk_node *column, unsigned int row, vesk_file *file,
                                 int isbuffer) {
  VESK_TRY(check_output(file));
  const char *value = nullptr;
  if (vesk_get_columnrow(&value, column, row) != 0)
    return VESK_ERR_ARGUMENT;
  Bintext b;
  VESK_TRY(raw_record(value, b));
  return write_record(column, row, b, file, isbuffer);
}
