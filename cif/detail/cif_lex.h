// The lexer as the grammar calls it.
#pragma once

#include <string>

#include "detail/cif_ws.h"
#include "internal/vesk_wiring.h"
#include "vesk_stx.h"
#include "vesk_types.h"

namespace vesk::detail {

// vesk_lex, with the values it returns made for the tree of `values`
// (make_value: short ones in its slabs); null makes plain heap blocks, as
// vesk_lex does.  Names are always plain heap blocks.
[[nodiscard]] int lex_token(vesk_handle handle, YYSTYPE *val, vesk_context *values);

// The words that follow, as lex_token would give them one by one as WORD
// tokens, up to `room` of them into out: the common values of a loop read
// in one call.  Stops before the first token that is not such a word (the
// file then stands before it, for lex_token), and reads none under
// whitespace retention.  Returns how many it read.  With starts, the
// place where each word began is stored there too (0-based line, column as
// a message gives it), the handle itself keeping only the last word's.
[[nodiscard]] size_t lex_words(vesk_handle handle, vesk_context *values, const char **out,
                               size_t room, ValueStart *starts = nullptr);

// lex_words under whitespace retention: each word with the record of the
// layout before it (make_record) in records at the same index.  Reads
// none while the comment file holds layout not yet stored.
[[nodiscard]] size_t lex_kept_words(vesk_handle handle, vesk_context *values, const char **out,
                                    const char **records, size_t room, RecordCache &cache,
                                    std::string &converted);

}  // namespace vesk::detail
