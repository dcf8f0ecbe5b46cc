/* Vesk: multi-word integer accumulators.
 *
 * An accumulator is an array of acsize 32-bit words (unsigned int) that the
 * caller owns; word 0 is the least significant and the whole array is one
 * two's-complement integer, its sign the top bit of word acsize - 1.  An
 * element of elsize bytes takes ceil(8 * elsize / 32) words: 1-, 2- and
 * 4-byte elements take word 0 alone, wider ones must be a whole number of
 * words (8, 12, 16 ... bytes).  Arithmetic is modular: a carry or borrow out
 * of the top word is lost and not reported.  No operation allocates.
 *
 * A byte-order name (border) counts by its first letter only: B or b means
 * big-endian, anything else little-endian.
 *
 * Every function returns 0 or VESK_ERR_* flags; a null acc, source, dest,
 * add or border that the operation needs gives VESK_ERR_ARGUMENT and
 * changes nothing. */
#ifndef VESK_MPINT_H
#define VESK_MPINT_H

#include "vesk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* vesk_mpint_load_acc: sets acc to the element at source (borrowed), read
 * as unsigned, then sign-extended through every word above it when elsign
 * is non-zero and the element's top bit is set (else those words are 0).
 * The words of an element wider than 4 bytes are taken in reverse order for
 * a big-endian border; the bytes inside each word stay as in memory.
 * Errors: VESK_ERR_ARGUMENT (an element size that is not 1, 2 or a multiple
 * of 4, or wider than the accumulator). */
VESK_API int vesk_mpint_load_acc(unsigned int *acc, size_t acsize, void *source, size_t elsize,
                                 int elsign, const char *border);

/* vesk_mpint_store_acc: writes the low elsize bytes of acc to dest (out),
 * the words of a wide element reversed for a big-endian border; elsign does
 * not matter.  Errors: VESK_ERR_FORMAT (the element is wider than the
 * accumulator), VESK_ERR_ARGUMENT (an element size that loading refuses). */
VESK_API int vesk_mpint_store_acc(unsigned int *acc, size_t acsize, void *dest, size_t elsize,
                                  int elsign, const char *border);

/* vesk_mpint_clear_acc: sets every word to 0. */
VESK_API int vesk_mpint_clear_acc(unsigned int *acc, size_t acsize);

/* vesk_mpint_increment_acc: adds 1. */
VESK_API int vesk_mpint_increment_acc(unsigned int *acc, size_t acsize);

/* vesk_mpint_decrement_acc: subtracts 1. */
VESK_API int vesk_mpint_decrement_acc(unsigned int *acc, size_t acsize);

/* vesk_mpint_negate_acc: replaces the value by its two's-complement
 * negative. */
VESK_API int vesk_mpint_negate_acc(unsigned int *acc, size_t acsize);

/* vesk_mpint_add_acc: adds the addsize-word integer add (borrowed) to acc.
 * A shorter add counts as unsigned (its missing words are 0).  A longer add
 * must fit: its words beyond acsize must be the sign extension of its word
 * acsize - 1.  With acsize or addsize 0 nothing happens.
 * Errors: VESK_ERR_ARGUMENT (a longer add that does not fit; acc is left
 * unchanged). */
VESK_API int vesk_mpint_add_acc(unsigned int *acc, size_t acsize, unsigned int *add, size_t addsize);

/* vesk_mpint_leftshift_acc: shifts left by shift bits (right for a negative
 * shift); bits shifted out of the top word are lost, and a shift by the
 * accumulator's width or more clears it. */
VESK_API int vesk_mpint_leftshift_acc(unsigned int *acc, size_t acsize, int shift);

/* vesk_mpint_rightshift_acc: shifts right by shift bits (left for a
 * negative shift).  Whole words move down first and the vacated top words
 * become 0; the remaining shift below 32 bits is arithmetic, copying the top
 * word's sign bit, so a shift by 1 or 2 divides a signed value by 2 or 4
 * rounding towards minus infinity, while shifts of 32 bits or more are
 * logical.  A shift by the accumulator's width or more clears it. */
VESK_API int vesk_mpint_rightshift_acc(unsigned int *acc, size_t acsize, int shift);

#ifdef __cplusplus
}
#endif

#endif
