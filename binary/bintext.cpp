// The bintext: the text a binary cell holds, recording where its bytes lie
// and how to decode them, and the release of a cell's file connection.
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "detail/vesk_binary_detail.h"
#include "internal/vesk_core_internal.h"
#include "internal/vesk_value_type.h"
#include "internal/vesk_wiring.h"
#include "vesk_alloc.h"
#include "vesk_binary.h"
#include "vesk_codes.h"
#include "vesk_file.h"
#include "vesk_string.h"
#include "vesk_tree.h"

namespace {

using vesk::detail::Bintext;
using vesk::detail::type_byte;
using vesk::detail::ValueType;

// The public names of the binary type bytes are the tree's own.
static_assert(VESK_BINTEXT_FILE == type_byte(ValueType::bintext_file) &&
              VESK_BINTEXT_MIME == type_byte(ValueType::bintext_mime) &&
              VESK_BINTEXT_TEMPORARY == type_byte(ValueType::bintext_temporary));

bool is_bintext_type(int type) {
  return type == VESK_BINTEXT_FILE || type == VESK_BINTEXT_MIME || type == VESK_BINTEXT_TEMPORARY;
}

// Splits the cell text into its blank-separated fields, one at a time.
struct Fields {
  // Unread tail of the cell text. Fields handed out are views into that same text, so it must
  // outlive them.
  std::string_view rest;

  // Only spaces and tabs separate fields, and a run of them counts as one. A field is therefore
  // never empty, and false means the text is used up; field then keeps its former value.
  bool next(std::string_view &field) {
    size_t i = 0;
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t'))
      ++i;
    size_t j = i;
    while (j < rest.size() && rest[j] != ' ' && rest[j] != '\t')
      ++j;
    if (i == j)
      return false;
    field = rest.substr(i, j - i);
    rest.remove_prefix(j);
    return true;
  }
};

// The whole field must be a number: from_chars skips no blanks and takes no plus sign or "0x", and
// the end check turns down "12x". Out-of-range values fail too.
template <typename T>
bool parse_number(std::string_view field, T &value, int base) {
  const char *first = field.data(), *last = field.data() + field.size();
  auto [end, ec] = std::from_chars(first, last, value, base);
  return ec == std::errc() && end == last;
}

// An unsigned field that the recording wrote as a signed value ("%ld"), so
// a leading minus wraps round as it did when written.
bool parse_wrapped(std::string_view field, size_t &value) {
  if (!field.empty() && field[0] == '-') {
    unsigned long magnitude = 0;
    if (!parse_number(field.substr(1), magnitude, 10))
      return false;
    // Unsigned subtraction undoes the cast to long in format_bintext: SIZE_MAX is written as "-1"
    // and comes back as SIZE_MAX where long and size_t have the same width.
    value = static_cast<size_t>(0) - magnitude;
    return true;
  }
  unsigned long v = 0;
  if (!parse_number(field, v, 10))
    return false;
  value = v;
  return true;
}

// Reads what "%p" printed, whose spelling varies between C libraries: "(nil)", "0x1f40" or bare
// hexadecimal digits. The address means something only in the process that wrote it, while the
// connection is held.
bool parse_pointer(std::string_view field, vesk_file *&file) {
  if (field == "(nil)" || field == "0") {
    file = nullptr;
    return true;
  }
  if (field.size() > 2 && field[0] == '0' && (field[1] == 'x' || field[1] == 'X'))
    field.remove_prefix(2);
  std::uintptr_t address = 0;
  if (!parse_number(field, address, 16))
    return false;
  file = reinterpret_cast<vesk_file *>(address);
  return true;
}

// The byte order as recorded: up to its first blank, at most 14 characters.
void byteorder_field(const char *byteorder, char (&out)[15]) {
  // Fourteen characters fill the buffer with its NUL and match the "%14s" column. Stopping at a
  // blank matters because a blank inside the name would split it and shift the later fields.
  size_t n = 0;
  while (n < 14 && byteorder[n] != '\0' && byteorder[n] != ' ' && byteorder[n] != '\t' &&
         byteorder[n] != '\n')
    out[n] = byteorder[n], ++n;
  // An empty name would vanish between its separators and leave fifteen fields, so a word stands
  // in for it.
  if (n == 0)
    std::memcpy(out, "unknown", (n = 7));
  out[n] = '\0';
}

}  // namespace

namespace vesk::detail {

// Every binary cell's text is made by format_bintext and read by
// parse_bintext: once either has run, the tree and the writer below binary/
// may meet such a cell, and reach its release and its writer through the
// wiring table.
namespace {
void wire_binary_cells() {
  wire(wiring.release_binary, release_binary_cell);
  wire(wiring.write_binary, write_binary_cell);
}
}  // namespace

// Reverses format_bintext, so field order and number bases must change in both together: id,
// start, size and bits are hexadecimal, the other numbers decimal. A failure can leave b partly
// filled. b.text is not set here; read_cell does that.
int parse_bintext(const char *value, Bintext &b) {
  if (!is_binary_value(value))
    return VESK_ERR_ASCII;
  wire_binary_cells();
  b.type = static_cast<unsigned char>(value[0]);
  Fields fields{std::string_view(value + 1)};
  std::string_view f[16];
  for (auto &field : f)
    if (!fields.next(field))
      return VESK_ERR_FORMAT;

  unsigned long id = 0, start = 0, size = 0;
  unsigned int bits = 0;
  if (!parse_number(f[0], id, 16) || !parse_pointer(f[1], b.file) ||
      !parse_number(f[2], start, 16) || !parse_number(f[3], size, 16) ||
      !parse_number(f[4], b.checked_digest, 10) || !parse_number(f[6], bits, 16) ||
      !parse_number(f[7], b.sign, 10) || !parse_number(f[8], b.realarray, 10) ||
      !parse_wrapped(f[10], b.dimover) || !parse_wrapped(f[11], b.dimfast) ||
      !parse_wrapped(f[12], b.dimmid) || !parse_wrapped(f[13], b.dimslow) ||
      !parse_wrapped(f[14], b.padding) || !parse_number(f[15], b.compression, 10))
    return VESK_ERR_FORMAT;
  // A start above LONG_MAX would turn negative in b.start, which store_cell refuses.
  if (start > static_cast<unsigned long>(LONG_MAX) || bits > 64)
    return VESK_ERR_FORMAT;
  // Narrowing through unsigned int restores the sign: an id of -1 is written as ffffffff and read
  // back as -1.
  b.id = static_cast<int>(static_cast<unsigned int>(id));
  b.start = static_cast<long>(start);
  b.size = size;
  b.bits = static_cast<int>(bits);

  // The digest is cut to the 24 characters that fit before the NUL, but its form is not checked
  // here.
  const size_t n = f[5].size() < 24 ? f[5].size() : 24;
  std::memcpy(b.digest, f[5].data(), n);
  b.digest[n] = '\0';

  // A field has at least one character, so index 0 exists. Only that letter decides, and
  // b.byteorder then points at a literal that stays valid after the cell text is freed.
  const char c = f[9][0];
  b.byteorder = (c == 'B' || c == 'b') ? "big_endian"
                : (c == 'L' || c == 'l') ? "little_endian"
                                         : "unknown";
  return 0;
}

// With widths the fields are padded into columns; Fields skips the extra blanks, so both forms
// parse alike. On success the caller owns *text until a cell takes it; on failure *text is
// untouched.
int format_bintext(const Bintext &b, bool widths, const char **text) {
  if (b.byteorder == nullptr || text == nullptr)
    return VESK_ERR_ARGUMENT;
  char order[15];
  byteorder_field(b.byteorder, order);
  char digest[25];
  std::snprintf(digest, sizeof digest, "%s", vesk_is_base64digest(b.digest) ? b.digest : no_digest);
  char buffer[512];
  // Going through unsigned int keeps a negative id at eight hexadecimal digits where long is 64
  // bits, instead of sign-extending it.
  const unsigned long id = static_cast<unsigned int>(b.id);
  const int n = std::snprintf(
      buffer, sizeof buffer,
      widths ? "%lx %p %lx %lx %1d %24s %x %d %d %14s %ld %ld %ld %ld %ld %u"
             : "%lx %p %lx %lx %d %s %x %d %d %s %ld %ld %ld %ld %ld %u",
      id, static_cast<void *>(b.file), static_cast<unsigned long>(b.start),
      static_cast<unsigned long>(b.size), b.checked_digest ? 1 : 0, digest,
      static_cast<unsigned int>(b.bits), b.sign, b.realarray, order,
      static_cast<long>(b.dimover), static_cast<long>(b.dimfast), static_cast<long>(b.dimmid),
      static_cast<long>(b.dimslow), static_cast<long>(b.padding), b.compression);
  // A cut-off text would lose its last fields and no longer parse, so it is refused.
  if (n < 0 || static_cast<size_t>(n) >= sizeof buffer)
    return VESK_ERR_FORMAT;
  const char *copy = vesk_copy_string(nullptr, buffer, static_cast<char>(b.type));
  if (copy == nullptr)
    return VESK_ERR_ALLOC;
  wire_binary_cells();
  *text = copy;
  return 0;
}

int release_record(vesk_context *context, const Bintext &b) {
  // The close calls get the address of a local copy, so b.file keeps the old pointer afterwards
  // and the same record must not be released twice.
  vesk_file *file = b.file;
  if (file == nullptr)
    return 0;
  if (b.type == VESK_BINTEXT_TEMPORARY)
    return vesk_close_temporary(context, &file);
  return vesk_delete_fileconnection(&file);
}

// Gives back the connection a binary cell holds on its file.  The value is
// the cell's typed string; the tree frees the string itself.
int release_binary_cell(vesk_context *context, const char *value) {
  Bintext b;
  VESK_TRY(parse_bintext(value, b));
  return release_record(context, b);
}

// b.text is the tree's own string, not a copy. store_cell compares its address to tell whether the
// cell still holds this record.
int read_cell(vesk_node *column, unsigned int row, Bintext &b) {
  const char *value = nullptr;
  VESK_TRY(vesk_get_columnrow(&value, column, row));
  VESK_TRY(parse_bintext(value, b));
  b.text = value;
  return 0;
}

// Formats the text, takes a connection on the new file, and only then touches the cell. Without an
// old record, or when the cell has changed since it was read, the plain replacement below is used.
// On success b carries the cleaned digest and the new text.
int store_cell(vesk_node *column, unsigned int row, const Bintext *old, Bintext &b) {
  if (column == nullptr || b.file == nullptr || b.byteorder == nullptr || !is_bintext_type(b.type) ||
      b.start < 0)
    return VESK_ERR_ARGUMENT;
  if (b.size > static_cast<size_t>(LONG_MAX))
    return VESK_ERR_FORMAT;
  const bool valid = vesk_is_base64digest(b.digest) != 0;
  if (!valid)
    std::memcpy(b.digest, no_digest, sizeof no_digest);
  // The checked flag cannot stand without a digest, so it is cleared when the digest was replaced.
  b.checked_digest = valid && b.checked_digest ? 1 : 0;

  const char *text = nullptr;
  VESK_TRY(format_bintext(b, true, &text));
  // The new connection is taken before the old one is released, so a record rewritten for the same
  // file keeps it connected throughout.
  vesk_file *file = b.file;
  int err = vesk_add_fileconnection(&file, nullptr);
  if (err != 0) {
    vesk_free_string(nullptr, text);
    return err;
  }
  vesk_node *col = vesk_get_link(column);
  const char *current = nullptr;
  if (old != nullptr && old->text != nullptr && col != nullptr &&
      vesk_get_columnrow(&current, col, row) == 0 && current == old->text) {
    // The cell still holds the record read: its connection is given back
    // from the record, as releasing the value would after parsing it.
    err = vesk_set_columnrow(col, row, nullptr, 0);
    // The cell is already empty here, so it never points at a freed string. The old text is freed
    // even if the release fails; the cell then stays empty and the error is returned.
    if (err == 0) {
      err = release_record(col->context, *old);
      vesk_free_string(nullptr, current);
      if (err == 0)
        err = vesk_set_columnrow(col, row, text, 0);
    }
  } else {
    err = vesk_set_columnrow(column, row, text, 1);
  }
  // The new text did not reach the cell, so both it and its connection are given back. The two
  // error codes are combined with OR.
  if (err != 0) {
    vesk_free_string(nullptr, text);
    return err | vesk_delete_fileconnection(&file);
  }
  // From here the string belongs to the cell, and b.text only refers to it.
  b.text = text;
  return 0;
}

}  // namespace vesk::detail

extern "C" {

// Negative sizes are refused before the cast to size_t, which would make them huge. store_cell
// gets no old record, and byteorder is only borrowed for the call.
int vesk_set_bintext(vesk_node *column, unsigned int row, int type, int id, vesk_file *file,
                     long start, long size, int checked_digest, const char *digest, int bits,
                     int sign, int realarray, const char *byteorder, size_t dimover,
                     size_t dimfast, size_t dimmid, size_t dimslow, size_t padding,
                     unsigned int compression) {
  if (column == nullptr || file == nullptr || byteorder == nullptr || !is_bintext_type(type) ||
      start < 0 || size < 0)
    return VESK_ERR_ARGUMENT;
  Bintext b;
  b.type = type;
  b.id = id;
  b.file = file;
  b.start = start;
  b.size = static_cast<size_t>(size);
  b.checked_digest = checked_digest;
  // A valid digest is 24 characters and a NUL; anything else is no digest.
  std::memcpy(b.digest, vesk_is_base64digest(digest) ? digest : vesk::detail::no_digest, 25);
  b.bits = bits;
  b.sign = sign;
  b.realarray = realarray;
  b.byteorder = byteorder;
  b.dimover = dimover;
  b.dimfast = dimfast;
  b.dimmid = dimmid;
  b.dimslow = dimslow;
  b.padding = padding;
  b.compression = compression;
  return vesk::detail::store_cell(column, row, nullptr, b);
}

// Any output pointer may be null. The record is read into a local first, so a failure leaves the
// outputs untouched. No connection is added for the returned file.
int vesk_get_bintext(vesk_node *column, unsigned int row, int *type, int *id, vesk_file **file,
                     long *start, size_t *size, int *checked_digest, char *digest, int *bits,
                     int *sign, int *realarray, const char **byteorder, size_t *dimover,
                     size_t *dimfast, size_t *dimmid, size_t *dimslow, size_t *padding,
                     unsigned int *compression) {
  Bintext b;
  VESK_TRY(vesk::detail::read_cell(column, row, b));
  if (type) *type = b.type;
  if (id) *id = b.id;
  if (file) *file = b.file;
  if (start) *start = b.start;
  if (size) *size = b.size;
  if (checked_digest) *checked_digest = b.checked_digest;
  // The caller's buffer needs 25 bytes: up to 24 characters and the NUL.
  if (digest) std::memcpy(digest, b.digest, 25);
  if (bits) *bits = b.bits;
  if (sign) *sign = b.sign;
  if (realarray) *realarray = b.realarray;
  // This is one of parse_bintext's literals, so the caller must not free it.
  if (byteorder) *byteorder = b.byteorder;
  if (dimover) *dimover = b.dimover;
  if (dimfast) *dimfast = b.dimfast;
  if (dimmid) *dimmid = b.dimmid;
  if (dimslow) *dimslow = b.dimslow;
  if (padding) *padding = b.padding;
  if (compression) *compression = b.compression;
  return 0;
}

}  // extern "C"
