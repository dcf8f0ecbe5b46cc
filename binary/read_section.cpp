// The reader of binary sections: called by the lexer inside a text field,
// it reads a section's header, passes over its data without storing them
// (or streams them through a decoder to check their digest), and records
// where they lie in a binary-cell text.
#include <climits>
#include <cstdio>
#include <cstring>

#include "detail/vesk_binary_detail.h"
#include "internal/vesk_core_internal.h"
#include "vesk_alloc.h"
#include "vesk_basex.h"
#include "vesk_binary.h"
#include "vesk_codes.h"
#include "vesk_context.h"
#include "vesk_file.h"
#include "vesk_flags.h"
#include "vesk_handle.h"
#include "vesk_read_binary.h"
#include "vesk_read_mime.h"

namespace {

using vesk::detail::Bintext;

constexpr char boundary[] = "\n--CIF-BINARY-FORMAT-SECTION--";
constexpr size_t boundary_length = sizeof boundary - 1;

constexpr int log_error = VESK_LOG_ERROR | VESK_LOG_CURRENT_LOCATION;
constexpr int log_warning = VESK_LOG_WARNING | VESK_LOG_CURRENT_LOCATION;

// Whether the text field read so far, without trailing blanks, ends with
// the opening boundary.  Scanned from the end: the lexer asks at every "-"
// of a text field, so a scan from the start would make long fields of
// dashes quadratic.
bool ends_with_boundary(const vesk_file *file) {
  if (file->buffer == nullptr)
    return false;
  size_t n = file->buffer_used;
  while (n > 0 && vesk::detail::is_space(static_cast<unsigned char>(file->buffer[n - 1])))
    --n;
  if (n < boundary_length)
    return false;
  return vesk::detail::starts_with_ci(file->buffer + n - boundary_length, boundary);
}

// The size of a section without X-Binary-Size, estimated from its element
// width and count as the schemes would store them.
size_t estimated_size(int bits, size_t dimover, unsigned int compression) {
  const unsigned __int128 total = static_cast<unsigned __int128>(bits) * dimover + 7;
  int shift = 3;
  switch (compression & 0xFF) {
    case VESK_COMPRESS_PACKED:
    case VESK_COMPRESS_CANONICAL:
    case VESK_COMPRESS_PACKED_V2:
      shift = 5;
      break;
    case VESK_COMPRESS_BYTE_OFFSET:
      shift = bits <= 31 ? 4 : 5;
      break;
    default:
      break;
  }
  const unsigned __int128 size = total >> shift;
  return size > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(size);
}

// Moves forward over skip bytes of the file being read.  A length beyond
// what a file position can hold is a lie of the header.
int skip_forward(vesk_file *file, unsigned __int128 skip) {
  if (skip > static_cast<unsigned __int128>(LONG_MAX))
    return VESK_ERR_FORMAT;
  return vesk_set_fileposition(file, static_cast<long>(skip), SEEK_CUR);
}

// Reads on to the end of the text field: past the first run of four "-"
// (the end of the closing boundary) when looking for one, then to a ";"
// that starts a line and is followed by a blank (or by anything when the
// CIF 2 delimiter rules apply).  The character after the ";" is consumed.
int read_to_field_end(vesk_handle handle, vesk_file *file, bool find_boundary) {
  const bool delims = (file->read_headers & VESK_PARSE_DELIMS) != 0;
  int dashes = find_boundary ? 0 : 4;
  int previous = 0;
  bool semicolon = false;
  for (;;) {
    const int c = vesk_read_character(file);
    if (c < 0 || c > 255) {
      if (semicolon && c == -1 && dashes >= 4)
        return 0;
      vesk_log(handle, "text field terminated by EOF", log_error);
      return VESK_ERR_FILEREAD;
    }
    if (dashes < 4) {
      dashes = c == '-' ? dashes + 1 : 0;
    } else if (semicolon) {
      if (delims || vesk::detail::is_space(c))
        return 0;
      semicolon = false;
    } else if (c == ';' && previous == '\n') {
      semicolon = true;
    }
    previous = c;
  }
}

// The digest check of a section while it is read: decodes (or, for raw
// data, reads) exactly the section's bytes without storing them.
int check_section(vesk_handle handle, vesk_file *file, int encoding, Bintext &b, bool empty) {
  size_t decoded = b.size;
  char digest[25] = {};
  int err = 0;
  switch (encoding) {
    case VESK_ENC_NONE:
      VESK_TRY(vesk_parse_binaryheader(file, nullptr, nullptr, nullptr, 1));
      VESK_TRY(vesk_get_fileposition(file, &b.start));
      err = vesk_md5digest(file, b.size, digest);
      break;
    case VESK_ENC_BASE64:
      err = vesk_frombase64(file, nullptr, b.size, &decoded, digest);
      break;
    case VESK_ENC_QP:
      err = vesk_fromqp(file, nullptr, b.size, &decoded, digest);
      break;
    case VESK_ENC_BASE32K:
      err = vesk_frombase32k(file, nullptr, b.size, &decoded, digest);
      break;
    case VESK_ENC_BASE8:
    case VESK_ENC_BASE10:
    case VESK_ENC_BASE16:
      err = vesk_frombasex(file, nullptr, b.size, &decoded, digest);
      break;
    default:
      return VESK_ERR_FORMAT;
  }
  if (err != 0) {
    if (err & VESK_ERR_FILEREAD)
      vesk_log(handle, "text field terminated by EOF", log_error);
    return err;
  }
  if (decoded != b.size || (b.size == 0 && !empty)) {
    vesk_log(handle, "size required to process digest", log_error);
    return VESK_ERR_FORMAT;
  }
  if (std::strcmp(digest, b.digest) != 0) {
    char message[80];
    std::snprintf(message, sizeof message, "digest mismatch file %s data %s", b.digest, digest);
    if ((file->read_headers & VESK_DIGEST_WARN) == 0) {
      vesk_log(handle, message, log_error);
      return VESK_ERR_FORMAT;
    }
    vesk_warning(message);
  }
  b.checked_digest = 1;
  return 0;
}

// The header and data of a MIME section; the file is just after the
// opening boundary's last "-".
int read_mime_section(vesk_handle handle, vesk_file *file, Bintext &b, int &encoding) {
  // The line end after the boundary; the header starts on the next line.
  const int c = vesk_read_character(file);
  if (c < 0 || c > 255) {
    vesk_log(handle, "text field terminated by EOF", log_error);
    return VESK_ERR_FILEREAD;
  }
  VESK_TRY(vesk_get_fileposition(file, &b.start));
  int real = -1;
  long id = 0;
  bool size_given = false;
  vesk::detail::MimeHeaderOut header;
  header.encoding = &encoding;
  header.size = &b.size;
  header.size_given = &size_given;
  header.id = &id;
  header.digest = b.digest;
  header.compression = &b.compression;
  header.bits = &b.bits;
  header.sign = &b.sign;
  header.real = &real;
  header.byteorder = &b.byteorder;
  header.dimover = &b.dimover;
  header.dimfast = &b.dimfast;
  header.dimmid = &b.dimmid;
  header.dimslow = &b.dimslow;
  header.padding = &b.padding;
  int err = vesk::detail::parse_mime_header(file, header);
  b.id = static_cast<int>(id);
  if (err != 0) {
    vesk_log(handle,
             (err & VESK_ERR_FILEREAD) ? "text field terminated by EOF"
                                       : "binary section header not understood",
             log_error);
    return err;
  }
  b.realarray = real > 0 ? 1 : 0;
  // A section without Content-Transfer-Encoding carries its data as they
  // are (the MIME default, 7bit).
  if (encoding == 0)
    encoding = VESK_ENC_NONE;

  // "X-Binary-Size: 0" without an element count is an empty array, not a
  // missing size; with a count the header contradicts itself, and the size
  // is estimated as for one that is missing.
  const bool empty = b.size == 0 && size_given && b.dimover == 0;
  if (b.size == 0 && !empty) {
    vesk_log(handle, "binary size missing, attempting recovery", log_warning);
    // Without an element type the cell is recorded 32 bits wide, and so is
    // the section it is written as: the estimate uses that width, so that
    // the section written reads back with the size it was read with.
    b.size = estimated_size(b.bits != 0 ? b.bits : 32, b.dimover, b.compression);
  }

  const int digest_flags = file->read_headers & (VESK_DIGEST_NOW | VESK_DIGEST_WARN);
  const bool checkable = encoding == VESK_ENC_NONE || encoding == VESK_ENC_BASE64 ||
                         encoding == VESK_ENC_QP || encoding == VESK_ENC_BASE32K ||
                         encoding == VESK_ENC_BASE8 || encoding == VESK_ENC_BASE10 ||
                         encoding == VESK_ENC_BASE16;
  if (!checkable) {
    vesk_log(handle, "binary section header not understood", log_error);
    return VESK_ERR_FORMAT;
  }
  if (digest_flags != 0 && vesk_is_base64digest(b.digest))
    return check_section(handle, file, encoding, b, empty);

  // Pass over the data without reading them.  The lengths of the text
  // encodings are lower bounds of the encoded text, so the search for the
  // closing boundary never starts beyond it.
  const unsigned __int128 size = b.size;
  switch (encoding) {
    case VESK_ENC_NONE:
      err = vesk_parse_binaryheader(file, nullptr, nullptr, nullptr, 1);
      if (err == 0)
        err = vesk_get_fileposition(file, &b.start);
      if (err == 0)
        err = skip_forward(file, size);
      break;
    case VESK_ENC_BASE64:
      err = skip_forward(file, size * 8 / 6);
      break;
    case VESK_ENC_BASE32K:
      err = skip_forward(file, size * 16 / 15);
      break;
    case VESK_ENC_QP:
      err = skip_forward(file, size);
      break;
    default:
      err = skip_forward(file, size / 4);
      break;
  }
  if (err != 0)
    vesk_log(handle,
             (err & VESK_ERR_FILEREAD) ? "text field terminated by EOF"
                                       : "binary section data not found",
             log_error);
  return err;
}

int read_plain_section(vesk_handle handle, vesk_file *file, Bintext &b) {
  long id = 0;
  int err = vesk_parse_binaryheader(file, &b.size, &id, &b.compression, 0);
  if (err == 0)
    err = vesk_get_fileposition(file, &b.start);
  if (err == 0)
    err = skip_forward(file, b.size);
  if (err != 0) {
    vesk_log(handle,
             (err & VESK_ERR_FILEREAD) ? "text field terminated by EOF"
                                       : "binary section header not understood",
             log_error);
    return err;
  }
  b.id = static_cast<int>(id);
  return 0;
}

}  // namespace

namespace vesk::detail {

int read_binary_section(vesk_handle handle, int c, const char **text) {
  if (text == nullptr)
    return VESK_ERR_ARGUMENT;
  *text = nullptr;
  if (handle == nullptr || handle->file == nullptr)
    return VESK_ERR_ARGUMENT;
  vesk_file *file = handle->file;
  const bool plain = c == 0x1A || c == 0x04;
  if (!plain && !(c == '-' && ends_with_boundary(file)))
    return 0;

  Bintext b;
  b.byteorder = "little_endian";
  b.sign = -1;
  int encoding = VESK_ENC_NONE;
  if (plain) {
    VESK_TRY(read_plain_section(handle, file, b));
  } else {
    VESK_TRY(read_mime_section(handle, file, b, encoding));
  }
  VESK_TRY(read_to_field_end(handle, file, !plain));

  if (b.bits == 0)
    b.bits = 32;
  if (b.sign == -1)
    b.sign = 1;
  if (b.bits > 64)
    return VESK_ERR_FORMAT;
  if (!vesk_is_base64digest(b.digest))
    std::memcpy(b.digest, no_digest, sizeof no_digest);
  b.type = encoding == VESK_ENC_NONE ? VESK_BINTEXT_FILE : VESK_BINTEXT_MIME;
  b.file = file;

  VESK_TRY(vesk_add_fileconnection(&b.file, nullptr));
  const int err = format_bintext(b, false, text);
  if (err != 0) {
    vesk_delete_fileconnection(&b.file);
    *text = nullptr;
    return VESK_ERR_ALLOC;
  }
  return 0;
}

}  // namespace vesk::detail
