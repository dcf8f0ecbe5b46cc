// The dREL hook and the function registry, for the validator.
#pragma once

#include <string>

#include "vesk_types.h"

namespace vesk::detail {

// True when the caller set an evaluator on the handle.
bool has_evaluator(vesk_handle handle);

// Runs the handle's evaluator for item in a private directory; *ran tells
// whether it left a value, *generated the value (the first word of its
// output, at most 255 characters).  Without an evaluator nothing is run
// and 0 is returned.  Errors: VESK_ERR_FILEWRITE (the directory or its
// files could not be made), those of writing the debug copies.
[[nodiscard]] int run_drel(vesk_handle handle, vesk_handle dict, const char *item,
                           const char *block, const char *expression, std::string *generated,
                           bool *ran);

// Records "block.function" in "function_location" of the category
// "function_definitions" of the data block "vesk_functions" of dict.
[[nodiscard]] int construct_functions(vesk_handle dict, const char *block, const char *function);

}  // namespace vesk::detail
