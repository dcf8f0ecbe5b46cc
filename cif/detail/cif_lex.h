// The lexer as the grammar calls it.
#pragma once

#include "vesk_stx.h"
#include "vesk_types.h"

namespace vesk::detail {

// vesk_lex, with the values it returns made for the tree of `values`
// (make_value: short ones in its slabs); null makes plain heap blocks, as
// vesk_lex does.  Names are always plain heap blocks.
[[nodiscard]] int lex_token(vesk_handle handle, YYSTYPE *val, vesk_context *values);

}  // namespace vesk::detail
