// The validator's content-type checks, shared by its value checks and the
// interface.
#pragma once

namespace vesk::detail {

enum class ContentFit { fits, refused, unknown };

// How value fits the DDLm content type (ignoring the type's case); unknown
// for a type without a pattern.
ContentFit fit_content_type(const char *type, const char *value);

// True for a type that has a pattern (or accepts every value).
bool is_content_type(const char *type);

}  // namespace vesk::detail
