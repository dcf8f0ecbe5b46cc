// Case-insensitive comparison, byte-pair swapping and the typed string
// copies that node names and cell values are made of.
#include <cstring>

#include "internal/vesk_slab.h"
#include "vesk_alloc.h"
#include "vesk_string.h"

namespace {

// Characters compare as signed bytes mapped to upper case by the ASCII rule
// only, so results do not depend on the locale.
int upper_signed(char c) {
  const int v = static_cast<signed char>(c);
  return (v >= 'a' && v <= 'z') ? v - ('a' - 'A') : v;
}

const char *typed_concat(const char *s1, const char *s2, char type) {
  const size_t n1 = s1 ? std::strlen(s1) : 0;
  const size_t n2 = std::strlen(s2);
  const size_t prefix = type != 0 ? 1 : 0;
  void *block = nullptr;
  if (vesk_alloc(&block, nullptr, 1, prefix + n1 + n2 + 1) != 0)
    return nullptr;
  char *out = static_cast<char *>(block);
  if (prefix)
    out[0] = type;
  if (n1)
    std::memcpy(out + prefix, s1, n1);
  std::memcpy(out + prefix + n1, s2, n2);
  out[prefix + n1 + n2] = '\0';
  return out;
}

}  // namespace

extern "C" {

VESK_API int vesk_cistrcmp(const char *s1, const char *s2) {
  // A missing name compares as the empty one rather than crashing.
  s1 = s1 != nullptr ? s1 : "";
  s2 = s2 != nullptr ? s2 : "";
  for (;; ++s1, ++s2) {
    const int a = upper_signed(*s1), b = upper_signed(*s2);
    if (a != b || a == 0)
      return a - b;
  }
}

VESK_API int vesk_cistrncmp(const char *s1, const char *s2, size_t n) {
  s1 = s1 != nullptr ? s1 : "";
  s2 = s2 != nullptr ? s2 : "";
  for (; n > 0; --n, ++s1, ++s2) {
    const int a = upper_signed(*s1), b = upper_signed(*s2);
    if (a != b || a == 0)
      return a - b;
  }
  return 0;
}

VESK_API int vesk_swab(const void *src, void *dst, size_t len) {
  if (len == 0)
    return 0;
  if ((len & 1) != 0 || src == nullptr || dst == nullptr)
    return VESK_ERR_ARGUMENT;
  const unsigned char *s = static_cast<const unsigned char *>(src);
  unsigned char *d = static_cast<unsigned char *>(dst);
  for (size_t i = 0; i < len; i += 2) {
    const unsigned char a = s[i], b = s[i + 1];
    d[i] = b;
    d[i + 1] = a;
  }
  return 0;
}

VESK_API const char *vesk_copy_string(vesk_context *, const char *string, char type) {
  if (string == nullptr)
    return nullptr;
  return typed_concat(nullptr, string, type);
}

VESK_API const char *vesk_copy_strings(vesk_context *, const char *string1, const char *string2,
                                       char type) {
  if (string2 == nullptr)
    return nullptr;
  return typed_concat(string1, string2, type);
}

VESK_API void vesk_free_string(vesk_context *, const char *string) {
  // A value the reader put in a slab belongs to the slab; one the caller
  // took out of its tree holds a pin on it.
  if (string != nullptr && vesk::detail::is_slab_string(string)) {
    vesk::detail::release_pinned(string);
    return;
  }
  void *block = const_cast<char *>(string);
  (void)vesk_free(&block, nullptr);
}

}  // extern "C"
