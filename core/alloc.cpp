// The counted memory primitives.  Every block the library hands out or
// keeps in its records comes from here, so that one countdown can make any
// allocation fail in tests.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "internal/vesk_core_internal.h"
#include "vesk_alloc.h"

namespace vesk::detail {

long alloc_countdown = -1;
bool alloc_fail_once = false;
long alloc_failures = 0;

void set_alloc_countdown(long successes) {
  alloc_countdown = successes;
  alloc_fail_once = false;
  alloc_failures = 0;
}

void set_alloc_failure(long successes) {
  alloc_countdown = successes;
  alloc_fail_once = successes >= 0;
  alloc_failures = 0;
}

long alloc_failures_injected() { return alloc_failures; }

bool alloc_should_fail() {
  if (alloc_countdown < 0)
    return false;
  if (alloc_countdown == 0) {
    if (alloc_fail_once)
      alloc_countdown = -1;
    ++alloc_failures;
    return true;
  }
  --alloc_countdown;
  return false;
}

}  // namespace vesk::detail

using vesk::detail::alloc_should_fail;

extern "C" {

VESK_API int vesk_alloc(void **new_block, size_t *new_nelem, size_t elsize, size_t nelem) {
  if (new_block == nullptr)
    return VESK_ERR_ARGUMENT;
  *new_block = nullptr;
  if (new_nelem != nullptr)
    *new_nelem = 0;
  return vesk_realloc(new_block, new_nelem, elsize, nelem);
}

VESK_API int vesk_realloc(void **old_block, size_t *old_nelem, size_t elsize, size_t nelem) {
  if (old_block == nullptr || elsize == 0)
    return VESK_ERR_ARGUMENT;

  if (old_nelem != nullptr && nelem == *old_nelem)
    return 0;

  if (nelem == 0) {
    std::free(*old_block);
    *old_block = nullptr;
    if (old_nelem != nullptr)
      *old_nelem = 0;
    return 0;
  }

  // A count times size that wraps around would give a block far smaller
  // than the caller believes it has.
  VESK_FAIL_IF(nelem > SIZE_MAX / elsize, VESK_ERR_ALLOC);
  const size_t bytes = elsize * nelem;
  VESK_FAIL_IF(alloc_should_fail(), VESK_ERR_ALLOC);
  // Growing in place (large blocks are remapped rather than copied) keeps
  // appending rows to long columns linear in the row count.
  void *block = std::realloc(*old_block, bytes);
  VESK_FAIL_IF(block == nullptr, VESK_ERR_ALLOC);

  size_t keep = 0;
  if (old_nelem != nullptr && *old_block != nullptr)
    keep = *old_nelem < nelem ? *old_nelem : nelem;
  std::memset(static_cast<char *>(block) + keep * elsize, 0, bytes - keep * elsize);
  *old_block = block;
  if (old_nelem != nullptr)
    *old_nelem = nelem;
  return 0;
}

VESK_API int vesk_free(void **old_block, size_t *old_nelem) {
  if (old_block == nullptr)
    return VESK_ERR_ARGUMENT;
  std::free(*old_block);
  *old_block = nullptr;
  if (old_nelem != nullptr)
    *old_nelem = 0;
  return 0;
}

VESK_API int vesk_free_text(const char **old_block, size_t *old_nelem) {
  if (old_block == nullptr)
    return VESK_ERR_ARGUMENT;
  void *block = const_cast<char *>(*old_block);
  const int err = vesk_free(&block, old_nelem);
  if (err == 0)
    *old_block = nullptr;
  return err;
}

}  // extern "C"
