// Internal helpers shared by the binary-section sources.
#pragma once

#include <cstddef>

#include "vesk_types.h"

namespace vesk::detail {

// The six ASCII white-space characters, whatever the locale.
bool is_space(int c);

// True when text begins with prefix, ASCII letters compared without case.
bool starts_with_ci(const char *text, const char *prefix);

// vesk_parse_mimeheader, also telling (*size_given, out, may be null)
// whether the header had an X-Binary-Size line with a number: an explicit
// size of 0 without an element count is an empty array, a missing size is
// one still to be found.
[[nodiscard]] int parse_mime_header(vesk_file *file, int *encoding, size_t *size, long *id,
                                    char *digest, unsigned int *compression, int *bits, int *sign,
                                    int *real, const char **byteorder, size_t *dimover,
                                    size_t *dimfast, size_t *dimmid, size_t *dimslow,
                                    size_t *padding, bool *size_given);

// Every field of a binary cell's text.
struct Bintext {
  int type = 0;
  int id = 0;
  vesk_file *file = nullptr;
  long start = 0;
  size_t size = 0;
  int checked_digest = 0;
  char digest[25] = {};
  int bits = 0;
  int sign = 0;
  int realarray = 0;
  const char *byteorder = "unknown";
  size_t dimover = 0, dimfast = 0, dimmid = 0, dimslow = 0, padding = 0;
  unsigned int compression = 0;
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
