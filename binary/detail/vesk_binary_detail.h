// Internal helpers shared by the binary-section sources.
#pragma once

#include <cstddef>

#include "md5.h"
#include "vesk_types.h"

namespace vesk::detail {

// The six ASCII white-space characters, whatever the locale.
bool is_space(int c);

// True when text begins with prefix, ASCII letters compared without case.
bool starts_with_ci(const char *text, const char *prefix);

// Where parse_mime_header puts what a section's header lines say: each
// pointer given receives its header's value (all out, as
// vesk_parse_mimeheader describes them).  A null pointer means the header
// is not wanted: it is then passed over unchecked, except that the media
// type of Content-Type and the value of X-Binary-Element-Type are always
// checked.
struct MimeHeaderOut {
  int *encoding = nullptr;             // Content-Transfer-Encoding, one VESK_ENC_* flag
  size_t *size = nullptr;              // X-Binary-Size
  bool *size_given = nullptr;          // whether X-Binary-Size had a number: an explicit
                                       // 0 without an element count is an empty array,
                                       // a missing size one still to be found
  long *id = nullptr;                  // X-Binary-ID
  char *digest = nullptr;              // 25 bytes: the first 24 characters of Content-MD5
  unsigned int *compression = nullptr; // from the conversions parameter of Content-Type
  int *bits = nullptr;                 // X-Binary-Element-Type: width,
  int *sign = nullptr;                 //   1 signed / 0 unsigned,
  int *real = nullptr;                 //   1 IEEE real / 0 integer
  const char **byteorder = nullptr;    // X-Binary-Element-Byte-Order, a constant string
  size_t *dimover = nullptr;           // X-Binary-Number-of-Elements
  size_t *dimfast = nullptr;           // X-Binary-Size-Fastest-Dimension
  size_t *dimmid = nullptr;            // X-Binary-Size-Second-Dimension
  size_t *dimslow = nullptr;           // X-Binary-Size-Third-Dimension
  size_t *padding = nullptr;           // X-Binary-Size-Padding
};

// The most padding a section may have after its data, 1 MiB: far above
// the 4095 bytes any writer asks for, and low enough that a header giving
// a size of padding never makes a copy write without end.
inline constexpr size_t max_padding = size_t{1} << 20;

// vesk_parse_mimeheader with its results gathered in one record.
[[nodiscard]] int parse_mime_header(vesk_file *file, const MimeHeaderOut &out);

// A binary cell's record: every field of its text.  It is parsed once
// where an operation looks the cell up and then passed along; whoever
// changes the cell records it again from the record, never from the text.
struct Bintext {
  int type = 0;               // VESK_BINTEXT_FILE, _MIME or _TEMPORARY
  int id = 0;                 // the section's X-Binary-ID
  vesk_file *file = nullptr;  // where the bytes lie; the cell holds a connection on it
  long start = 0;             // where they begin (for _MIME, the section's header lines)
  size_t size = 0;            // bytes of data (for _MIME, once decoded)
  int checked_digest = 0;     // 1 once the digest was found to agree with the bytes
  char digest[25] = {};       // Content-MD5 as 24 Base64 characters, or 24 hyphens
  int bits = 0;               // stored width of an element
  int sign = 0;               // 1 signed, 0 unsigned
  int realarray = 0;          // 1 for IEEE reals
  const char *byteorder = "unknown";  // a constant string
  size_t dimover = 0, dimfast = 0, dimmid = 0, dimslow = 0;  // element count, dimensions
  size_t padding = 0;         // bytes of padding after the data
  unsigned int compression = 0;  // the compression value, flags included
  // The cell's text this record was read from (null for one not stored):
  // replacing the cell then gives back the old connection without parsing
  // the old text again.
  const char *text = nullptr;
};

// Parses the text of a binary cell (type byte first).
// Errors: VESK_ERR_ASCII (not a binary type byte), VESK_ERR_FORMAT.
[[nodiscard]] int parse_bintext(const char *value, Bintext &fields);

// Formats the sixteen fields behind a type byte into a new typed string
// (*text, out, from vesk_copy_string).  With widths the fields are padded
// as a cell records them; without, as the reader writes them.  The digest
// is written as given, so the caller has already put 24 hyphens in place
// of one that is not valid.
// Errors: VESK_ERR_ALLOC, VESK_ERR_ARGUMENT (null byte order).
[[nodiscard]] int format_bintext(const Bintext &fields, bool widths, const char **text);

// Looks the cell up once and parses it into b (b.text set).
// Errors: VESK_ERR_ASCII, VESK_ERR_FORMAT, those of vesk_get_columnrow.
[[nodiscard]] int read_cell(vesk_node *column, unsigned int row, Bintext &b);

// Records b in the cell, as vesk_set_bintext does: the text is formatted
// once (a digest that is not valid as 24 hyphens, checked only with a
// valid one), a connection is taken on b.file and the cell's old value is
// released.  When old is the record the cell holds (its text still in the
// cell), the old value is released from it without being parsed again.
// On success b.text is the new text; on failure the cell keeps its old
// value, except where releasing that value failed (the cell is then
// empty).
// Errors: VESK_ERR_ARGUMENT, VESK_ERR_FORMAT (a size beyond a file
// position), VESK_ERR_ALLOC, those of the connection and of the cell.
[[nodiscard]] int store_cell(vesk_node *column, unsigned int row, const Bintext *old, Bintext &b);

// Gives back the connection a record holds on its file.
[[nodiscard]] int release_record(vesk_context *context, const Bintext &b);

// vesk_mime_temp on the cell's record b (a VESK_BINTEXT_MIME one): on
// success b is the cell's new VESK_BINTEXT_TEMPORARY record.
[[nodiscard]] int mime_temp(vesk_node *column, unsigned int row, Bintext &b);

// vesk_read_mime, also telling (*decoded, out, may be null) how many bytes
// were decoded.
[[nodiscard]] int read_mime(vesk_file *infile, vesk_file *outfile, size_t *decoded,
                            char *old_digest, char *new_digest);

// As read_mime, decoding only the first n bytes of the data into outfile,
// without a digest: enough for the header of a compressed stream.
[[nodiscard]] int read_mime_prefix(vesk_file *infile, vesk_file *outfile, size_t n);

// Adds the next size bytes of file to md5, taken a large block at a time.
// Errors: VESK_ERR_FILEREAD (the input ended first), VESK_ERR_ALLOC.
[[nodiscard]] int digest_bytes_from(vesk_file *file, size_t size, MD5_CTX *md5);

// The reader of binary sections, the lexer's read_binary_section entry of
// the wiring table (core/internal/vesk_wiring.h), put there by the read
// entry points.
[[nodiscard]] int read_binary_section(vesk_handle handle, int c, const char **text);

// The tree writer's binary cells, the write_binary entry of the wiring
// table: a section still text-encoded is first decoded into the temporary
// file, then the cell is written by vesk_write_binary.
[[nodiscard]] int write_binary_cell(vesk_node *column, unsigned int row, vesk_file *file,
                                    int isbuffer);

// Gives back the connection a binary cell (its typed string) holds on its
// file, the release_binary entry of the wiring table; context is the
// tree's context (null for a value never stored in a tree).
[[nodiscard]] int release_binary_cell(vesk_context *context, const char *value);

// The digest field that stands for "no digest".
inline constexpr char no_digest[] = "------------------------";

}  // namespace vesk::detail
