// The hook by which the CIF lexer hands a binary section met inside a text
// field to the reader of binary sections in binary/.  The weak default in
// cif/ finds no section, so a build without binary/ reads such a text
// field as text.
#pragma once

#include "vesk_types.h"

namespace vesk::detail {

// binary/: called by the lexer while it reads a text field of the file
// being read (handle->file), right after it read the character c: a "-"
// (already appended to the token buffer) that may complete the opening
// boundary line "--CIF-BINARY-FORMAT-SECTION--", or a byte 0x1A or 0x04,
// which opens a plain section.
// No section here: returns 0 with *text null, and the text field goes on.
// A section: reads its header, passes over its data, reads on to the end of
// the text field (the character after the closing ";" is consumed, as for
// any text field) and returns 0 with *text the binary-cell text, a typed
// block (type 0xC4 or 0xC5) that now belongs to the caller: the lexer
// returns it as a BINARY token.  The text holds one connection on
// handle->file; whoever drops the text instead of storing it in a cell gives
// the connection back with hook_release_binary(nullptr, text) before
// freeing it.
// Failure: returns the error flags (the lexer returns ERROR with them),
// having logged what went wrong through vesk_log.
[[nodiscard]] int hook_read_binary_section(vesk_handle handle, int c, const char **text);

}  // namespace vesk::detail
