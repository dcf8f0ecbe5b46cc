// The MIME-style header of a binary section, the plain binary header and
// the decoding of a text-encoded section.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "internal/vesk_core_internal.h"
#include "detail/vesk_binary_detail.h"
#include "vesk_alloc.h"
#include "vesk_basex.h"
#include "vesk_codes.h"
#include "vesk_file.h"
#include "vesk_flags.h"
#include "vesk_read_binary.h"
#include "vesk_read_mime.h"

namespace {

using vesk::detail::is_space;
using vesk::detail::starts_with_ci;

// A readable end-of-text for cursors that have no line yet or have run out of header lines, so
// that code testing *cur needs no null check.
const char empty_text[] = "";

// none stands both for "no header seen yet" and for a name that is not in the table; the value of
// such a header is passed over without being checked.
enum class Header {
  none,
  number_of_elements,
  size_padding,
  third_dimension,
  second_dimension,
  fastest_dimension,
  byte_order,
  element_type,
  id,
  size,
  md5,
  transfer_encoding,
  content_type,
};

// The names carry their colon, which keeps a short name from matching a longer one:
// "X-Binary-Size:" does not begin the line "X-Binary-Size-Padding: 4095".
struct HeaderName {
  const char *name;
  Header header;
};

// Tried in this order; the first that begins the line wins.
constexpr HeaderName header_names[] = {
    {"X-Binary-Number-of-Elements:", Header::number_of_elements},
    {"X-Binary-Size-Padding:", Header::size_padding},
    {"X-Binary-Size-Third-Dimension:", Header::third_dimension},
    {"X-Binary-Size-Second-Dimension:", Header::second_dimension},
    {"X-Binary-Size-Fastest-Dimension:", Header::fastest_dimension},
    {"X-Binary-Element-Byte-Order:", Header::byte_order},
    {"X-Binary-Element-Type:", Header::element_type},
    {"X-Binary-ID:", Header::id},
    {"X-Binary-Size:", Header::size},
    {"Content-MD5:", Header::md5},
    {"Content-Transfer-Encoding:", Header::transfer_encoding},
    {"Content-Type:", Header::content_type},
};

struct EncodingName {
  const char *name;
  int encoding;
};

// 7bit, 8bit and Binary all mean that the data stand in the file as they are, so they share one
// code; the text decoders of this file refuse that code.
constexpr EncodingName encoding_names[] = {
    {"Quoted-Printable", VESK_ENC_QP}, {"Base64", VESK_ENC_BASE64},
    {"X-Base32k", VESK_ENC_BASE32K},   {"X-Base8", VESK_ENC_BASE8},
    {"X-Base10", VESK_ENC_BASE10},     {"X-Base16", VESK_ENC_BASE16},
    {"7bit", VESK_ENC_NONE},           {"8bit", VESK_ENC_NONE},
    {"Binary", VESK_ENC_NONE},
};

struct ConversionName {
  const char *name;
  unsigned int compression;
};

// Each prefix that matches overrides the one before, so "x-cbf_packed_v2"
// ends as packed version 2 although it also begins with "x-cbf_packed".
constexpr ConversionName conversion_names[] = {
    {"x-cbf_packed", VESK_COMPRESS_PACKED},
    {"x-cbf_packed_v2", VESK_COMPRESS_PACKED_V2},
    {"x-cbf_canonical", VESK_COMPRESS_CANONICAL},
    {"x-cbf_byte_offset", VESK_COMPRESS_BYTE_OFFSET},
    {"x-cbf_predictor", VESK_COMPRESS_PREDICTOR},
};

// Matched up to and including the slash; the subtype after it is not looked at.
constexpr const char *media_types[] = {"application/", "image/", "text/", "audio/", "video/"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The scanning state of one header block: the current line (in the file's
// token buffer), the place in it, and whether the line just read belongs
// to the next header rather than to the value being scanned.
struct Scan {
  vesk_file *file;
  const char *line = nullptr;
  // Points into line or at empty_text, never null, because the value scanners dereference it
  // without asking.
  const char *cur = empty_text;
  int freshline = 0;

  // After a successful call an empty cur means that the header's value is finished and freshline
  // is set; otherwise cur is at a character that is neither blank nor part of a comment.
  [[nodiscard]] int skip() { return vesk_skip_whitespace(file, &line, &cur, &freshline); }
};

// A decimal value as by strtol in base 10.
long decimal_value(const char *text) {
  errno = 0;
  return std::strtol(text, nullptr, 10);
}

// A count of bytes or elements: a decimal value that is neither negative
// nor beyond a long.  An empty value is 0, as for the other decimal
// headers.
bool count_value(const char *text, size_t *out) {
  // strtol sets errno on overflow but does not clear it on success, so an ERANGE left by an
  // earlier call would refuse a good value.
  errno = 0;
  char *end = nullptr;
  const long v = std::strtol(text, &end, 10);
  // Text after the digits is ignored, so "12 bytes" counts as 12, while "-1" is refused. *out
  // keeps its old value on refusal.
  if (v < 0 || errno == ERANGE)
    return false;
  *out = static_cast<size_t>(v);
  return true;
}

// X-Binary-Element-Type: a sign word, then "N-bit" with N from 1 to 64,
// then the kind of number, in that order, anywhere in the value and its
// continuation lines.
int element_type_value(Scan &scan, int &bits, int &sign, int &real) {
  // The stage is the part looked for next: 1 the sign, 2 the width, 3 the kind, 4 all found.
  // "signed 32-bit integer" goes through them with sign 1, bits 32 and real 0. Text that does not
  // fit the current stage is passed one character at a time.
  int stage = 1;
  bool empty = true;
  for (;;) {
    VESK_TRY(scan.skip());
    if (*scan.cur == '\0')
      break;
    empty = false;
    // A quote at the end of a line goes back to skip(), which moves to a continuation line; going
    // on from here would let the step at the loop's end pass the terminator.
    if (*scan.cur == '"') {
      ++scan.cur;
      if (*scan.cur == '\0')
        continue;
    }
    const char *p = scan.cur;
    if (stage == 1) {
      // "unsigned" is not mistaken for "signed": the scan reaches its "u" first, matches the whole
      // word below and steps over it.
      if (starts_with_ci(p, "signed")) {
        sign = 1;
        scan.cur = p + 6;
        stage = 2;
        continue;
      }
      if (starts_with_ci(p, "unsigned")) {
        sign = 0;
        scan.cur = p + 8;
        stage = 2;
        continue;
      }
    } else if (stage == 2) {
      const char *q = p;
      while (*q == ' ' || *q == '\t')
        ++q;
      // A number that continues an earlier digit ("164" read as "64") is
      // not a width.
      if (is_digit(*q) && !(q > scan.line && q[-1] >= '0' && q[-1] <= '9' && q == p)) {
        long n = 0;
        // Stopping once n reaches 1000 keeps a long run of digits from overflowing. The next loop
        // passes the remaining digits, so the "-" is looked for after the whole number:
        // "12345-bit" stops at n = 1234 and is refused as too wide.
        while (is_digit(*q) && n < 1000)
          n = n * 10 + (*q++ - '0');
        while (is_digit(*q))
          ++q;
        if (*q == '-' && starts_with_ci(q + 1, "bit") && n >= 1 && n <= 64) {
          bits = static_cast<int>(n);
          scan.cur = q + 1;
          stage = 3;
          continue;
        }
      }
    } else if (stage == 3) {
      const char *q = nullptr;
      if (starts_with_ci(p, "integer")) {
        real = 0;
        scan.cur = p + 7;
        stage = 4;
        continue;
      }
      // A real or complex kind counts only with "IEEE" after it, with at most one space between;
      // without it the scan goes on in stage 3.
      if (starts_with_ci(p, "real"))
        q = p + 4;
      else if (starts_with_ci(p, "complex"))
        q = p + 7;
      if (q != nullptr) {
        if (*q == ' ')
          ++q;
        if (starts_with_ci(q, "ieee")) {
          real = 1;
          scan.cur = q + 4;
          stage = 4;
          continue;
        }
      }
    }
    ++scan.cur;
  }
  // Reaching the end before stage 4 means that a part is missing or out of order, as in "32-bit
  // signed integer", where no width follows the sign.
  if (empty || stage != 4)
    return VESK_ERR_FORMAT;
  return 0;
}

// Leaves encoding untouched when the name is unknown. A leading quote is optional and is stepped
// over before the comparison.
int transfer_encoding_value(const char *value, int &encoding) {
  bool quoted = false;
  if (*value == '"') {
    quoted = true;
    ++value;
  }
  for (const auto &e : encoding_names) {
    if (!starts_with_ci(value, e.name))
      continue;
    // The name must end here, or a longer word would pass for a known one: "Base64" and "Base64
    // (comment)" are accepted, "Base64x" is not. A closing quote ends it only if one was opened.
    const char after = value[std::strlen(e.name)];
    if (is_space(after) || after == '(' || after == '\0' || (quoted && after == '"')) {
      encoding = e.encoding;
      return 0;
    }
  }
  return VESK_ERR_FORMAT;
}

// Content-Type: a media type, then parameters separated by ";", possibly
// on continuation lines, of which "conversions=" names the compression.
int content_type_value(Scan &scan, unsigned int *compression) {
  bool known = false;
  for (const char *m : media_types)
    if (starts_with_ci(scan.cur, m)) {
      scan.cur += std::strlen(m);
      known = true;
      break;
    }
  if (!known)
    return VESK_ERR_FORMAT;

  bool found = false;
  bool packed = false;
  unsigned int result = VESK_COMPRESS_NONE;
  // Set after a ";" or a move to a new line, the places where a parameter name may begin.
  // Elsewhere the loop only looks for the next such place, so "conversions" inside another value
  // is not taken for a parameter.
  bool at_parameter = false;
  for (;;) {
    if (at_parameter) {
      at_parameter = false;
      VESK_TRY(scan.skip());
      if (*scan.cur == '\0')
        break;
      const char *p = scan.cur;
      // Once a packed conversion is known, later parameters are read only as its options, with or
      // without quotes. In conversions="x-cbf_packed_v2"; "uncorrelated_sections" the second part
      // adds its flag to the packed version 2 code.
      if (packed) {
        if (*p == '"')
          ++p;
        if (starts_with_ci(p, "uncorrelated_sections"))
          result |= VESK_UNCORRELATED_SECTIONS;
        else if (starts_with_ci(p, "flat"))
          result |= VESK_FLAT_IMAGE;
      } else if (starts_with_ci(p, "conversions")) {
        p += 11;
        while (*p == ' ' || *p == '\t')
          ++p;
        if (*p == '=') {
          ++p;
          while (*p == ' ' || *p == '\t')
            ++p;
          if (compression != nullptr) {
            const char *q = *p == '"' ? p + 1 : p;
            // Starts afresh for each conversions parameter; a name that is not in the table leaves
            // no compression.
            result = VESK_COMPRESS_NONE;
            for (const auto &c : conversion_names)
              if (starts_with_ci(q, c.name))
                result = c.compression;
            found = true;
            packed = result == VESK_COMPRESS_PACKED || result == VESK_COMPRESS_PACKED_V2;
          }
          // Left on the opening quote, not behind it, so that the loop passes the value as a
          // quoted string and does not take its closing quote for an opening one.
          scan.cur = p;
        }
      }
      continue;
    }
    const char c = *scan.cur;
    // A quoted string is passed as a whole, since a ";" or "(" inside it separates nothing. A
    // backslash takes the next character with it, and a string left open ends with its line.
    if (c == '"') {
      ++scan.cur;
      while (*scan.cur != '\0' && *scan.cur != '"') {
        if (*scan.cur == '\\' && scan.cur[1] != '\0')
          ++scan.cur;
        ++scan.cur;
      }
      if (*scan.cur == '"')
        ++scan.cur;
    } else if (c == ';') {
      ++scan.cur;
      at_parameter = true;
    } else if (c == '(' || c == '\n' || c == '\r' || c == '\0') {
      // A comment, or the end of the line: skip_whitespace passes both and
      // moves onto a continuation line, where a new parameter may begin.
      const unsigned before = scan.file->line;
      VESK_TRY(scan.skip());
      if (*scan.cur == '\0')
        break;
      if (scan.file->line != before)
        at_parameter = true;
    } else {
      ++scan.cur;
    }
  }
  // Without a conversions parameter the caller's value stays, which parse_mime_header has set to
  // no compression.
  if (found && compression != nullptr)
    *compression = result;
  return 0;
}

// Printable ASCII without space and colon; a byte outside that range ends the name.
bool is_header_name_char(char c) { return c >= '!' && c <= '~' && c != ':'; }

}  // namespace

namespace vesk::detail {

// Takes an int so that the codes of vesk_get_character can be tested directly; negative error
// codes match nothing. The fixed list does not depend on the locale.
bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Folds only a to z, on both sides. If text is the shorter one, its terminator differs from the
// prefix character and ends the loop, so nothing is read beyond it. What follows the prefix is for
// the caller to check.
bool starts_with_ci(const char *text, const char *prefix) {
  for (; *prefix != '\0'; ++text, ++prefix) {
    char a = *text, b = *prefix;
    if (a >= 'a' && a <= 'z')
      a = static_cast<char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z')
      b = static_cast<char>(b - 'a' + 'A');
    if (a != b)
      return false;
  }
  return true;
}

}  // namespace vesk::detail

extern "C" {

int vesk_is_blank(const char *line) {
  if (line == nullptr)
    return 1;
  for (; *line != '\0'; ++line)
    if (!is_space(static_cast<unsigned char>(*line)))
      return 0;
  return 1;
}

int vesk_nblen(const char *line, size_t *nblen) {
  if (nblen == nullptr)
    return VESK_ERR_ARGUMENT;
  *nblen = 0;
  if (line == nullptr)
    return VESK_ERR_FORMAT;
  size_t n = 0;
  for (size_t i = 0; line[i] != '\0'; ++i)
    if (!is_space(static_cast<unsigned char>(line[i])))
      n = i + 1;
  *nblen = n;
  return 0;
}

// Moves *curpoint to the next character that is neither blank nor inside a parenthesised comment,
// going on over continuation lines. When the value ends, *curpoint is empty, *freshline is 1 and
// *line holds the line that ended it.
int vesk_skip_whitespace(vesk_file *file, const char **line, const char **curpoint,
                         int *freshline) {
  if (file == nullptr || line == nullptr || curpoint == nullptr || freshline == nullptr)
    return VESK_ERR_ARGUMENT;
  // The next header's line is already waiting in *line; reading another one here would lose it.
  if (*freshline) {
    *curpoint = empty_text;
    return 0;
  }
  const char *p = *curpoint != nullptr ? *curpoint : empty_text;
  // The nesting depth is kept from line to line, so a comment may continue on the next one. In "(a
  // (b) c) x" it goes 1, 2, 1, 0 and the result is "x".
  int depth = 0;
  for (;;) {
    if (*p == '\0') {
      const char *next = nullptr;
      VESK_TRY(vesk_read_line(file, &next));
      *line = next;
      // Only a line that starts with a blank and holds something else continues the value. A line
      // of blanks alone ends the header and is left for the caller to see.
      if (!vesk_is_blank(next) && (next[0] == ' ' || next[0] == '\t')) {
        p = next;
        continue;
      }
      *freshline = 1;
      *curpoint = empty_text;
      return 0;
    }
    if (depth > 0) {
      // An escaped parenthesis does not change the depth: the backslash is stepped over here and
      // the character after it below.
      if (*p == '\\' && p[1] != '\0')
        ++p;
      else if (*p == '(')
        ++depth;
      else if (*p == ')')
        --depth;
      ++p;
      continue;
    }
    if (is_space(static_cast<unsigned char>(*p))) {
      ++p;
      continue;
    }
    if (*p == '(') {
      depth = 1;
      ++p;
      continue;
    }
    *freshline = 0;
    *curpoint = p;
    return 0;
  }
}

// Gathers the separate pointers for parse_mime_header; a null pointer means that the value is not
// wanted. This form does not report whether a size was given, so a size of 0 is ambiguous to its
// callers.
int vesk_parse_mimeheader(vesk_file *file, int *encoding, size_t *size, long *id, char *digest,
                          unsigned int *compression, int *bits, int *sign, int *real,
                          const char **byteorder, size_t *dimover, size_t *dimfast,
                          size_t *dimmid, size_t *dimslow, size_t *padding) {
  vesk::detail::MimeHeaderOut out;
  out.encoding = encoding;
  out.size = size;
  out.id = id;
  out.digest = digest;
  out.compression = compression;
  out.bits = bits;
  out.sign = sign;
  out.real = real;
  out.byteorder = byteorder;
  out.dimover = dimover;
  out.dimfast = dimfast;
  out.dimmid = dimmid;
  out.dimslow = dimslow;
  out.padding = padding;
  return vesk::detail::parse_mime_header(file, out);
}

}  // extern "C"

namespace vesk::detail {

// Reads header lines up to and including the blank line that ends them, so the data that follow
// are next in the file. The digest buffer needs room for 25 characters.
int parse_mime_header(vesk_file *file, const MimeHeaderOut &out) {
  if (file == nullptr)
    return VESK_ERR_ARGUMENT;
  int *const encoding = out.encoding;
  size_t *const size = out.size;
  bool *const size_given = out.size_given;
  long *const id = out.id;
  char *const digest = out.digest;
  unsigned int *const compression = out.compression;
  int *const bits = out.bits, *const sign = out.sign, *const real = out.real;
  const char **const byteorder = out.byteorder;
  size_t *const dimover = out.dimover, *const dimfast = out.dimfast, *const dimmid = out.dimmid,
               *const dimslow = out.dimslow, *const padding = out.padding;
  // The defaults are set before the first read, so they also hold for headers that do not occur
  // and after an early error. A sign or real of -1 means "not given", which 0 could not, being
  // unsigned or integer.
  if (size_given) *size_given = false;
  if (encoding) *encoding = 0;
  if (size) *size = 0;
  if (id) *id = 0;
  if (digest) *digest = '\0';
  if (compression) *compression = VESK_COMPRESS_NONE;
  if (bits) *bits = 0;
  if (sign) *sign = -1;
  if (real) *real = -1;
  if (byteorder) *byteorder = "little_endian";
  if (dimover) *dimover = 0;
  if (dimfast) *dimfast = 0;
  if (dimmid) *dimmid = 0;
  if (dimslow) *dimslow = 0;
  if (padding) *padding = 0;

  Scan scan{file};
  Header current = Header::none;
  unsigned lines = 0;
  for (;;) {
    // With freshline set, skip() has already read this line while looking for a continuation, and
    // it is handled now instead of reading on.
    if (!scan.freshline)
      VESK_TRY(vesk_read_line(file, &scan.line));
    scan.freshline = 0;
    ++lines;
    const char *line = scan.line;
    // The text field or the section ends here before a blank line has closed the header.
    if (line[0] == ';' || starts_with_ci(line, "--CIF-BINARY-FORMAT-SECTION--"))
      return VESK_ERR_FORMAT;

    // A continuation line keeps the current header, and its text goes through the same case of the
    // switch again. As the first line it has nothing to continue.
    if (line[0] == ' ' || line[0] == '\t') {
      if (lines == 1)
        return VESK_ERR_FORMAT;
      if (vesk_is_blank(line))
        return 0;
      scan.cur = line;
    } else {
      const char *p = line;
      while (is_header_name_char(*p))
        ++p;
      // A line without "name:" must be the blank one that ends the header. As the very first line
      // even a blank one is refused, since a header needs at least one field.
      if (p == line || *p != ':') {
        if (lines == 1 || !vesk_is_blank(line))
          return VESK_ERR_FORMAT;
        return 0;
      }
      current = Header::none;
      scan.cur = p + 1;
      for (const auto &h : header_names)
        if (starts_with_ci(line, h.name)) {
          current = h.header;
          scan.cur = line + std::strlen(h.name);
          break;
        }
    }
    // An empty value leaves scan.cur empty (and, when the next line was read
    // already, freshline set): decimal headers then read 0, the others
    // that check their value refuse it.
    VESK_TRY(scan.skip());

    const char *value = scan.cur;
    switch (current) {
      case Header::none:
        break;
      case Header::number_of_elements:
        if (dimover && !count_value(value, dimover))
          return VESK_ERR_FORMAT;
        break;
      case Header::size_padding:
        // A padding above max_padding is refused here, before a caller can use it as a length.
        if (padding && (!count_value(value, padding) || *padding > max_padding))
          return VESK_ERR_FORMAT;
        break;
      case Header::third_dimension:
        if (dimslow) *dimslow = static_cast<size_t>(decimal_value(value));
        break;
      case Header::second_dimension:
        if (dimmid) *dimmid = static_cast<size_t>(decimal_value(value));
        break;
      case Header::fastest_dimension:
        if (dimfast) *dimfast = static_cast<size_t>(decimal_value(value));
        break;
      case Header::id:
        if (id) *id = decimal_value(value);
        break;
      case Header::size:
        if (size && !count_value(value, size))
          return VESK_ERR_FORMAT;
        // A written 0 and an empty value both leave *size at 0. This flag tells them apart, and
        // read_mime_section needs it to accept an empty array but refuse a missing size.
        if (size_given) {
          // Only a number counts: a size line without one is as good as none.
          char *end = nullptr;
          (void)std::strtol(value, &end, 10);
          *size_given = end != value;
        }
        break;
      case Header::md5:
        if (digest) {
          // An MD5 digest is 16 bytes, which base64 writes as 24 characters. A longer value is cut
          // there and a shorter one kept; whether it is a digest is not checked here.
          size_t n = 0;
          while (n < 24 && value[n] != '\0') {
            digest[n] = value[n];
            ++n;
          }
          digest[n] = '\0';
        }
        break;
      case Header::byte_order:
        // The result points to a string constant, so the caller must not free it and may keep it
        // after the file is gone.
        if (byteorder) {
          if (starts_with_ci(value, "big_endian"))
            *byteorder = "big_endian";
          else if (starts_with_ci(value, "little_endian"))
            *byteorder = "little_endian";
          else
            return VESK_ERR_FORMAT;
        }
        break;
      case Header::transfer_encoding:
        // Checked only when the caller wants it; an element type or content type that cannot be
        // read is refused even if nobody asked for its value.
        if (encoding) VESK_TRY(transfer_encoding_value(value, *encoding));
        break;
      case Header::element_type: {
        // Read into locals first, so that a refused element type leaves the caller's defaults in
        // place.
        int b = 0, s = -1, r = -1;
        VESK_TRY(element_type_value(scan, b, s, r));
        if (bits) *bits = b;
        if (sign) *sign = s;
        if (real) *real = r;
        current = Header::none;
        break;
      }
      case Header::content_type:
        VESK_TRY(content_type_value(scan, compression));
        current = Header::none;
        break;
    }
  }
}

}  // namespace vesk::detail

namespace {

// vesk_read_mime, also telling (*decoded) how many bytes were decoded, and
// decoding no more than the first `limit` bytes of the data.
int read_mime_section(vesk_file *infile, vesk_file *outfile, size_t *size, long *id,
                      size_t *decoded, char *old_digest, char *new_digest,
                      size_t limit = SIZE_MAX) {
  if (infile == nullptr)
    return VESK_ERR_ARGUMENT;
  int encoding = 0;
  // The element count is read only to judge a size of 0, as explained below.
  size_t file_size = 0, dimover = 0;
  unsigned int compression = 0;
  bool size_given = false;
  vesk::detail::MimeHeaderOut header;
  header.encoding = &encoding;
  header.size = &file_size;
  header.size_given = &size_given;
  header.id = id;
  header.digest = old_digest;
  header.compression = &compression;
  header.dimover = &dimover;
  VESK_TRY(vesk::detail::parse_mime_header(infile, header));
  // The decoders must know how much to produce.  "X-Binary-Size: 0" says
  // it for an empty array (no element count either), whose section holds
  // no data at all.
  if (file_size == 0 && !(size_given && dimover == 0))
    return VESK_ERR_FORMAT;
  // Drops bits left from earlier reading, so that the decoder starts on a whole byte right after
  // the header.
  VESK_TRY(vesk_reset_in_bits(infile));
  // The limit shortens only the decoding. For a size of 1000 and a limit of 16, 16 bytes are asked
  // for while *size still reports 1000.
  const size_t wanted = file_size < limit ? file_size : limit;
  switch (encoding) {
    case VESK_ENC_BASE64:
      VESK_TRY(vesk_frombase64(infile, outfile, wanted, decoded, new_digest));
      break;
    case VESK_ENC_QP:
      VESK_TRY(vesk_fromqp(infile, outfile, wanted, decoded, new_digest));
      break;
    case VESK_ENC_BASE32K:
      VESK_TRY(vesk_frombase32k(infile, outfile, wanted, decoded, new_digest));
      break;
    case VESK_ENC_BASE8:
    case VESK_ENC_BASE10:
    case VESK_ENC_BASE16:
      VESK_TRY(vesk_frombasex(infile, outfile, wanted, decoded, new_digest));
      break;
    // Also reached when the header names no encoding or one that leaves the data as they are:
    // there is no text to decode then.
    default:
      return VESK_ERR_FORMAT;
  }
  if (outfile != nullptr)
    VESK_TRY(vesk_flush_bits(outfile));
  // Set only on success, unlike *id and the old digest, which the header parser has filled even if
  // decoding fails later.
  if (size)
    *size = file_size;
  return 0;
}

}  // namespace

namespace vesk::detail {

int read_mime(vesk_file *infile, vesk_file *outfile, size_t *decoded, char *old_digest,
              char *new_digest) {
  return read_mime_section(infile, outfile, nullptr, nullptr, decoded, old_digest, new_digest);
}

// No digest is requested, because one taken over a prefix could not be compared with the header's,
// which covers the whole data.
int read_mime_prefix(vesk_file *infile, vesk_file *outfile, size_t n) {
  return read_mime_section(infile, outfile, nullptr, nullptr, nullptr, nullptr, nullptr, n);
}

}  // namespace vesk::detail

extern "C" {

int vesk_parse_binaryheader(vesk_file *file, size_t *size, long *id, unsigned int *compression,
                            int mime) {
  if (file == nullptr)
    return VESK_ERR_ARGUMENT;
  int c = vesk_get_character(file);
  // Passes whatever text stands before the marker. The first byte that is neither blank nor
  // printable ASCII ends the loop, as does an error code, which is negative.
  while (c >= 0 && c < 256 && (is_space(c) || (c >= 0x21 && c <= 0x7E)))
    c = vesk_get_character(file);
  // Accepts these control bytes in any number and order, or none, so the call also works when the
  // lexer has already consumed the first of them.
  while (c == 0x0C || c == 0x1A || c == 0x04)
    c = vesk_get_character(file);
  if (c == VESK_ERR_FILEREAD)
    return VESK_ERR_FILEREAD;
  if (c != 0xD5)
    return VESK_ERR_FORMAT;
  // The fields or data after the marker start on a byte boundary.
  VESK_TRY(vesk_reset_in_bits(file));
  // The MIME header has already given size and compression; the file now stands at the first data
  // byte.
  if (mime)
    return 0;

  int file_id = 0, file_size = 0, file_compression = 0;
  // All three fields are read even if the caller wants none of them, because the data start only
  // after the third: 3 times 64 bits, 24 bytes.
  VESK_TRY(vesk_get_integer(file, &file_id, 1, 64));
  VESK_TRY(vesk_get_integer(file, &file_size, 0, 64));
  VESK_TRY(vesk_get_integer(file, &file_compression, 0, 64));
  if (id) *id = file_id;
  // Goes through unsigned int so that a value with the top bit of the int set is not
  // sign-extended: 0x80000000 becomes 2147483648 and not a huge size_t.
  if (size) *size = static_cast<unsigned int>(file_size);
  if (compression) *compression = static_cast<unsigned int>(file_compression);
  return 0;
}

// Decodes the whole section. The size returned is the one the header states; the number of bytes
// actually decoded is available only through the internal read_mime.
int vesk_read_mime(vesk_file *infile, vesk_file *outfile, size_t *size, long *id,
                   char *old_digest, char *new_digest) {
  return read_mime_section(infile, outfile, size, id, nullptr, old_digest, new_digest);
}

}  // extern "C"
