// Replacement global operator new and delete that take part in the
// library's allocation-failure countdown while vesk_test::count_new is
// set, so that a sweep over the countdown also reaches every allocation of
// the library's C++ containers (a std::bad_alloc that must not cross the C
// interface).  Unset, they are malloc and free.
//
// Replacements are program-wide: include this header in exactly one
// source of a test executable; other sources of it that turn the counting
// on include failing_new_switch.h.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

#include "failing_new_switch.h"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void *operator new(std::size_t size) {
  if (void *p = vesk_test::failing_allocate(size))
    return p;
  throw std::bad_alloc();
}
void *operator new[](std::size_t size) {
  if (void *p = vesk_test::failing_allocate(size))
    return p;
  throw std::bad_alloc();
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
  return vesk_test::failing_allocate(size);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
  return vesk_test::failing_allocate(size);
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
