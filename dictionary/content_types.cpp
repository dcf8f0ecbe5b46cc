// DDLm content types, checked by POSIX extended regular expressions that
// are compiled once per process and shared by every dictionary.
#include <regex.h>

#include <cstring>

#include "detail/vesk_validate_detail.h"
#include "vesk_string.h"
#include "vesk_validate.h"

namespace vesk::detail {
namespace {

// Each content type with its pattern; an empty pattern accepts every
// value.  Where the pattern as first written refused values of its own
// type it is corrected: tags have a period ("_cell.length_a"), an index may
// be a single digit, reals may carry a sign, an exponent and a standard
// uncertainty after either, and file names and category tags are not one
// word ending in an underscore.
struct ContentType {
  const char *names[5];
  const char *pattern;
};

constexpr const char *kRealPattern =
    "^[+-]?([0-9]+([.][0-9]*)?|[.][0-9]+)"
    "(([(][0-9]+[)])?([eEdDqQ][+-]?[0-9]+)?|[eEdDqQ][+-]?[0-9]+[(][0-9]+[)])$";

constexpr ContentType kContentTypes[] = {
    {{"Achar"}, "^[A-Za-z]$"},
    {{"ANchar"}, "^[A-Za-z0-9]$"},
    {{"Element"}, "^[A-Za-z]+$"},
    {{"Tag"}, "^_[^[:space:]]+$"},
    {{"Otag", "Ctag"}, "^_?[A-Za-z0-9_.]+$"},
    {{"Filename"}, ""},
    {{"Savename"}, "[$][A-Za-z0-9]+[_]"},
    {{"Date"}, "^[0-9][0-9][0-9][0-9]-[0-1]?[0-9]-[0-3][0-9]$"},
    {{"Version"}, "^[0-9]+[.][0-9]+[.][0-9]+$"},
    {{"Range"}, "([+-]?[0-9]+)?:([+-]?[0-9]+)?"},
    {{"Digit"}, "^[0-9]$"},
    {{"Count"}, "^[0-9]+$"},
    {{"Index"}, "^[1-9][0-9]*$"},
    {{"Integer"}, "^[+-]?[0-9]+$"},
    {{"Binary"}, "^0b[0-1]+"},
    {{"Hexadecimal"}, "^0x[0-9a-fA-F]+$"},
    {{"Octal"}, "^0o[0-7]+$"},
    {{"Symop"}, "^[0-1]?[0-9]?[0-9]_[0-9][0-9][0-9]$"},
    {{"YesorNo"}, "^y(es)?$|^n(o)?$"},
    {{"Pchar", "Uri", "Text", "Code", "Dimension"}, ""},
    {{"Float", "Real"}, kRealPattern},
    {{"Imag"},
     "^[+-]?(([0-9]+([.][0-9]*)?|[.][0-9]+)([(][0-9]+[)])?([eEdDqQ][+-]?[0-9]+)?)?[iIjJ]$"},
    {{"Label", "Formula"}, ""},
};

constexpr size_t kCount = sizeof kContentTypes / sizeof kContentTypes[0];

// The compiled patterns, made on first use.
struct Compiled {
  regex_t regex[kCount];
  bool ok[kCount] = {};
  Compiled() {
    for (size_t i = 0; i < kCount; ++i)
      if (kContentTypes[i].pattern[0] != '\0')
        ok[i] = regcomp(&regex[i], kContentTypes[i].pattern, REG_EXTENDED | REG_NOSUB) == 0;
  }
  ~Compiled() {
    for (size_t i = 0; i < kCount; ++i)
      if (ok[i])
        regfree(&regex[i]);
  }
};

const Compiled &compiled() {
  static const Compiled patterns;
  return patterns;
}

int index_of(const char *type) {
  if (type == nullptr)
    return -1;
  for (size_t i = 0; i < kCount; ++i)
    for (const char *name : kContentTypes[i].names)
      if (name != nullptr && vesk_cistrcmp(type, name) == 0)
        return static_cast<int>(i);
  return -1;
}

}  // namespace

ContentFit fit_content_type(const char *type, const char *value) {
  const int i = index_of(type);
  if (i < 0)
    return ContentFit::unknown;
  if (kContentTypes[i].pattern[0] == '\0')
    return ContentFit::fits;
  const Compiled &c = compiled();
  if (!c.ok[i] || value == nullptr)
    return ContentFit::refused;
  return regexec(&c.regex[i], value, 0, nullptr, 0) == 0 ? ContentFit::fits : ContentFit::refused;
}

bool is_content_type(const char *type) { return index_of(type) >= 0; }

}  // namespace vesk::detail

extern "C" {

VESK_API int vesk_check_type_contents(const char *type, const char *value) {
  return vesk::detail::fit_content_type(type, value) == vesk::detail::ContentFit::fits ? 0 : 1;
}

VESK_API int vesk_match(const char *string, char *pattern) {
  if (string == nullptr || pattern == nullptr)
    return 1;
  // A pattern of the content types is already compiled.
  using vesk::detail::kContentTypes;
  for (size_t i = 0; i < vesk::detail::kCount; ++i) {
    if (std::strcmp(pattern, kContentTypes[i].pattern) == 0) {
      if (pattern[0] == '\0')
        return 0;
      const auto &c = vesk::detail::compiled();
      return c.ok[i] && regexec(&c.regex[i], string, 0, nullptr, 0) == 0 ? 0 : 1;
    }
  }
  regex_t regex;
  if (regcomp(&regex, pattern, REG_EXTENDED | REG_NOSUB) != 0)
    return 1;
  const int result = regexec(&regex, string, 0, nullptr, 0) == 0 ? 0 : 1;
  regfree(&regex);
  return result;
}

}  // extern "C"
