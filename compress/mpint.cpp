// Multi-word integer accumulators: arrays of 32-bit words taken as one
// two's-complement integer, for elements wider than a machine word and for
// the neighbour sums of the packed schemes.
#include <cstdint>
#include <cstring>

#include "vesk_alloc.h"
#include "vesk_mpint.h"

namespace {

using Word = unsigned int;
// The loads and stores copy 4 bytes into each word, and the shifts and carries count on 32 bits,
// so any other width would break them.
static_assert(sizeof(Word) == 4, "accumulator words are 32 bits");

// Only the first letter counts, in either case; any other string means least significant word
// first.
bool big_endian(const char *border) { return border[0] == 'B' || border[0] == 'b'; }

// Element sizes the accumulators take: 1, 2, or a whole number of words.
bool valid_elsize(size_t elsize) { return elsize == 1 || elsize == 2 || (elsize != 0 && elsize % 4 == 0); }

size_t words_of(size_t elsize) { return (elsize + 3) / 4; }

// Adds one at word from. A word that wraps to 0 passes the carry on, and the first that does not
// ends it. A carry out of the top word is dropped, so all ones become zero, and from equal to
// acsize changes nothing.
void increment_from(Word *acc, size_t acsize, size_t from) {
  for (size_t i = from; i < acsize; ++i)
    if (++acc[i] != 0)
      return;
}

// Needs shift below 32 * acsize, which shift_acc sees to. Whole words move first, then the
// remaining bits: a shift by 40 moves one word and then 8 bits.
void shift_left(Word *acc, size_t acsize, unsigned long long shift) {
  const size_t words = static_cast<size_t>(shift / 32);
  const unsigned bits = static_cast<unsigned>(shift % 32);
  if (words != 0) {
    // From the top down, so that a word is read before it is overwritten.
    for (size_t i = acsize; i-- > words;)
      acc[i] = acc[i - words];
    for (size_t i = 0; i < words; ++i)
      acc[i] = 0;
  }
  // With no bits left over, the neighbour would be shifted by 32, the full width of a word, which
  // is undefined.
  if (bits != 0) {
    for (size_t i = acsize; i-- > 1;)
      acc[i] = (acc[i] << bits) | (acc[i - 1] >> (32 - bits));
    acc[0] <<= bits;
  }
}

void shift_right(Word *acc, size_t acsize, unsigned long long shift) {
  const size_t words = static_cast<size_t>(shift / 32);
  const unsigned bits = static_cast<unsigned>(shift % 32);
  if (words != 0) {
    for (size_t i = 0; i + words < acsize; ++i)
      acc[i] = acc[i + words];
    for (size_t i = acsize - words; i < acsize; ++i)
      acc[i] = 0;
  }
  if (bits != 0) {
    for (size_t i = 0; i + 1 < acsize; ++i)
      acc[i] = (acc[i] >> bits) | (acc[i + 1] << (32 - bits));
    acc[acsize - 1] = static_cast<Word>(static_cast<int32_t>(acc[acsize - 1]) >> bits);
  }
}

// A shift of either sign, the direction of `left` for a positive one.
int shift_acc(Word *acc, size_t acsize, int shift, bool left) {
  if (acsize == 0)
    return 0;
  if (acc == nullptr)
    return VESK_ERR_ARGUMENT;
  // Widened first, because the negation of the smallest int does not fit in an int.
  long long s = shift;
  if (s < 0) {
    s = -s;
    left = !left;
  }
  const auto amount = static_cast<unsigned long long>(s);
  if (amount >= 32ull * acsize) {
    std::memset(acc, 0, acsize * sizeof(Word));
    return 0;
  }
  if (left)
    shift_left(acc, acsize, amount);
  else
    shift_right(acc, acsize, amount);
  return 0;
}

}  // namespace

extern "C" {

VESK_API int vesk_mpint_load_acc(unsigned int *acc, size_t acsize, void *source, size_t elsize,
                                 int elsign, const char *border) {
  if (acc == nullptr || source == nullptr || border == nullptr || !valid_elsize(elsize))
    return VESK_ERR_ARGUMENT;
  const size_t numints = words_of(elsize);
  if (numints > acsize)
    return VESK_ERR_ARGUMENT;

  const auto *bytes = static_cast<const unsigned char *>(source);
  bool negative;
  if (elsize <= 4) {
    Word w = 0;
    std::memcpy(&w, bytes, elsize);  // the low bytes of a little-endian word
    const unsigned width = static_cast<unsigned>(8 * elsize);
    negative = elsign != 0 && ((w >> (width - 1)) & 1u) != 0;
    // A narrow negative is extended inside its word: the signed byte 0xFE becomes 0xFFFFFFFE. At
    // 32 bits nothing is left to fill, and a shift by the full width would be undefined.
    if (negative && width < 32)
      w |= ~Word{0} << width;
    acc[0] = w;
  } else {
    // border orders the words only; the bytes inside each stay as they lie. A big-endian source of
    // 8 bytes has its first word placed in acc[1].
    const bool reverse = big_endian(border);
    for (size_t i = 0; i < numints; ++i)
      std::memcpy(&acc[reverse ? numints - 1 - i : i], bytes + 4 * i, 4);
    negative = elsign != 0 && (acc[numints - 1] >> 31) != 0;
  }
  // The words above the element repeat its sign, so that the whole accumulator holds the same
  // value as the element.
  const Word fill = negative ? ~Word{0} : 0;
  for (size_t i = numints; i < acsize; ++i)
    acc[i] = fill;
  return 0;
}

VESK_API int vesk_mpint_store_acc(unsigned int *acc, size_t acsize, void *dest, size_t elsize,
                                  int elsign, const char *border) {
  (void)elsign;
  if (acc == nullptr || dest == nullptr || border == nullptr || !valid_elsize(elsize))
    return VESK_ERR_ARGUMENT;
  const size_t numints = words_of(elsize);
  if (numints > acsize)
    return VESK_ERR_FORMAT;

  auto *bytes = static_cast<unsigned char *>(dest);
  if (elsize <= 4) {
    std::memcpy(bytes, &acc[0], elsize);
  } else {
    const bool reverse = big_endian(border);
    for (size_t i = 0; i < numints; ++i)
      std::memcpy(bytes + 4 * i, &acc[reverse ? numints - 1 - i : i], 4);
  }
  return 0;
}

VESK_API int vesk_mpint_clear_acc(unsigned int *acc, size_t acsize) {
  if (acsize == 0)
    return 0;
  if (acc == nullptr)
    return VESK_ERR_ARGUMENT;
  std::memset(acc, 0, acsize * sizeof(Word));
  return 0;
}

VESK_API int vesk_mpint_increment_acc(unsigned int *acc, size_t acsize) {
  if (acsize == 0)
    return 0;
  if (acc == nullptr)
    return VESK_ERR_ARGUMENT;
  increment_from(acc, acsize, 0);
  return 0;
}

VESK_API int vesk_mpint_decrement_acc(unsigned int *acc, size_t acsize) {
  if (acsize == 0)
    return 0;
  if (acc == nullptr)
    return VESK_ERR_ARGUMENT;
  // The borrow goes on only from a word that was 0: {0, 1} becomes {0xFFFFFFFF, 0}, and zero
  // becomes all ones, which is -1.
  for (size_t i = 0; i < acsize; ++i)
    if (acc[i]-- != 0)
      break;
  return 0;
}

VESK_API int vesk_mpint_negate_acc(unsigned int *acc, size_t acsize) {
  if (acsize == 0)
    return 0;
  if (acc == nullptr)
    return VESK_ERR_ARGUMENT;
  // Inverts and adds one: 5 gives 0xFFFFFFFA and then 0xFFFFFFFB, which is -5. The most negative
  // value comes back unchanged, having no positive counterpart.
  for (size_t i = 0; i < acsize; ++i)
    acc[i] = ~acc[i];
  increment_from(acc, acsize, 0);
  return 0;
}

VESK_API int vesk_mpint_add_acc(unsigned int *acc, size_t acsize, unsigned int *add, size_t addsize) {
  if (acsize == 0 || addsize == 0)
    return 0;
  if (acc == nullptr || add == nullptr)
    return VESK_ERR_ARGUMENT;
  // A longer addend must be the sign extension of what fits; checked first
  // so that a refused addition leaves the accumulator as it was.
  if (addsize > acsize) {
    const Word fill = (add[acsize - 1] >> 31) != 0 ? ~Word{0} : 0;
    for (size_t i = acsize; i < addsize; ++i)
      if (add[i] != fill)
        return VESK_ERR_ARGUMENT;
  }
  const size_t common = addsize < acsize ? addsize : acsize;
  for (size_t i = 0; i < common; ++i) {
    const Word before = acc[i];
    acc[i] += add[i];
    // An unsigned sum below its old value has wrapped. The carry goes into the higher words before
    // their own addends do, and a wrap it causes there is passed on at once: {0xFFFFFFFF, 0} plus
    // {1, 0} gives {0, 1}.
    if (acc[i] < before)
      increment_from(acc, acsize, i + 1);
  }
  return 0;
}

VESK_API int vesk_mpint_leftshift_acc(unsigned int *acc, size_t acsize, int shift) {
  return shift_acc(acc, acsize, shift, true);
}

VESK_API int vesk_mpint_rightshift_acc(unsigned int *acc, size_t acsize, int shift) {
  return shift_acc(acc, acsize, shift, false);
}

}  // extern "C"
