// Multi-word accumulators: loading and storing elements, carries across
// words, negation, addition of shorter and longer addends, shifts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "vesk_alloc.h"
#include "vesk_mpint.h"

namespace {

using Words = std::vector<unsigned int>;

// The element is shorter than the two-word accumulator, so the load also has to write the word
// above it: ones for a negative signed element, zeros for an unsigned one. The filler 0x12345678
// would show through in a word that was left alone.
TEST(Mpint, LoadSignExtendsOnlySignedElements) {
  unsigned char ffff[2] = {0xFF, 0xFF};
  Words acc(2, 0x12345678u);
  ASSERT_EQ(vesk_mpint_load_acc(acc.data(), 2, ffff, 2, 1, "little_endian"), 0);
  EXPECT_EQ(acc, (Words{0xFFFFFFFFu, 0xFFFFFFFFu}));
  // This load runs over an accumulator of all ones, so the zero expected in word 1 proves that the
  // high word is cleared.
  ASSERT_EQ(vesk_mpint_load_acc(acc.data(), 2, ffff, 2, 0, "little_endian"), 0);
  EXPECT_EQ(acc, (Words{0x0000FFFFu, 0}));

  // A positive signed byte is not extended; a 4-byte negative fills the words above.
  unsigned char seven = 0x7F;
  ASSERT_EQ(vesk_mpint_load_acc(acc.data(), 2, &seven, 1, 1, "l"), 0);
  EXPECT_EQ(acc, (Words{0x7Fu, 0}));
  int32_t minus2 = -2;
  Words three(3);
  ASSERT_EQ(vesk_mpint_load_acc(three.data(), 3, &minus2, 4, 1, "l"), 0);
  EXPECT_EQ(three, (Words{0xFFFFFFFEu, 0xFFFFFFFFu, 0xFFFFFFFFu}));
}

TEST(Mpint, WideElementsFollowTheWordOrderAndStoreBack) {
  const unsigned char element[8] = {1, 2, 3, 4, 5, 6, 7, 0x88};
  // On a little-endian host lo is 0x04030201 and hi is 0x88070605. Only hi has its top bit set, so
  // whichever of them lands as the element's top word decides the fill of word 2.
  uint32_t lo, hi;
  std::memcpy(&lo, element, 4);
  std::memcpy(&hi, element + 4, 4);

  Words acc(3);
  ASSERT_EQ(vesk_mpint_load_acc(acc.data(), 3, (void *)element, 8, 1, "little_endian"), 0);
  EXPECT_EQ(acc, (Words{lo, hi, 0xFFFFFFFFu}));  // top bit of the high word set

  ASSERT_EQ(vesk_mpint_load_acc(acc.data(), 3, (void *)element, 8, 1, "big_endian"), 0);
  EXPECT_EQ(acc[0], hi);
  EXPECT_EQ(acc[1], lo);
  EXPECT_EQ(acc[2], 0u);  // the element's top word is now `lo`, which is positive

  // The accumulator now holds hi, lo. Storing in big word order swaps them back, which restores
  // the original bytes. "Big" must select the same order as "big_endian", so neither capitals nor
  // the full name are needed.
  unsigned char back[8] = {};
  ASSERT_EQ(vesk_mpint_store_acc(acc.data(), 3, back, 8, 1, "Big"), 0);
  EXPECT_EQ(std::memcmp(back, element, 8), 0);

  unsigned char two[2] = {};
  // Only the low half, 0x1234, fits in two bytes. The 0xABCD above it is dropped and the store
  // still returns 0.
  Words v{0xABCD1234u};
  ASSERT_EQ(vesk_mpint_store_acc(v.data(), 1, two, 2, 0, "l"), 0);
  EXPECT_EQ(two[0], 0x34);
  EXPECT_EQ(two[1], 0x12);
}

TEST(Mpint, RefusesSizesItCannotHold) {
  unsigned char bytes[16] = {};
  Words acc(4);
  // acsize counts words and elsize counts bytes, so 3 words hold 12 bytes and cannot take a
  // 16-byte element. Load and store have separate expected codes because they report that case
  // differently.
  struct Case {
    size_t acsize, elsize;
    int load, store;
  } cases[] = {
      {4, 6, VESK_ERR_ARGUMENT, VESK_ERR_ARGUMENT},  // not a whole number of words
      {4, 3, VESK_ERR_ARGUMENT, VESK_ERR_ARGUMENT},
      {4, 0, VESK_ERR_ARGUMENT, VESK_ERR_ARGUMENT},
      {1, 8, VESK_ERR_ARGUMENT, VESK_ERR_FORMAT},  // wider than the accumulator
      {3, 16, VESK_ERR_ARGUMENT, VESK_ERR_FORMAT},
      {4, 16, 0, 0},
      {1, 4, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "acsize " << c.acsize << " elsize " << c.elsize);
    EXPECT_EQ(vesk_mpint_load_acc(acc.data(), c.acsize, bytes, c.elsize, 1, "l"), c.load);
    EXPECT_EQ(vesk_mpint_store_acc(acc.data(), c.acsize, bytes, c.elsize, 1, "l"), c.store);
  }
  // The sizes in these calls are valid, so the null pointer or null order string alone causes the
  // refusal.
  EXPECT_EQ(vesk_mpint_load_acc(nullptr, 1, bytes, 1, 0, "l"), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_mpint_load_acc(acc.data(), 1, bytes, 1, 0, nullptr), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_mpint_store_acc(acc.data(), 1, nullptr, 1, 0, "l"), VESK_ERR_ARGUMENT);
}

TEST(Mpint, CarriesAndBorrowsRunThroughTheWords) {
  Words a{0xFFFFFFFFu, 0};
  ASSERT_EQ(vesk_mpint_increment_acc(a.data(), 2), 0);
  EXPECT_EQ(a, (Words{0, 1}));

  // Word 0 is the lowest. The borrow passes through two zero words, turning each into all ones,
  // before the top word can supply it.
  Words b{0, 0, 1};
  ASSERT_EQ(vesk_mpint_decrement_acc(b.data(), 3), 0);
  EXPECT_EQ(b, (Words{0xFFFFFFFFu, 0xFFFFFFFFu, 0}));

  Words top{0xFFFFFFFFu, 0xFFFFFFFFu};  // the carry out of the top word is lost
  ASSERT_EQ(vesk_mpint_increment_acc(top.data(), 2), 0);
  EXPECT_EQ(top, (Words{0, 0}));
  ASSERT_EQ(vesk_mpint_decrement_acc(top.data(), 2), 0);
  EXPECT_EQ(top, (Words{0xFFFFFFFFu, 0xFFFFFFFFu}));

  // Negation is two's complement: inverting {1, 0} gives {0xFFFFFFFE, 0xFFFFFFFF}, and adding one
  // gives all ones. For zero the inverted words are all ones, and adding one wraps back to zero.
  Words one{1, 0};
  ASSERT_EQ(vesk_mpint_negate_acc(one.data(), 2), 0);
  EXPECT_EQ(one, (Words{0xFFFFFFFFu, 0xFFFFFFFFu}));
  Words zero{0, 0};
  ASSERT_EQ(vesk_mpint_negate_acc(zero.data(), 2), 0);
  EXPECT_EQ(zero, (Words{0, 0}));

  Words c{5};
  ASSERT_EQ(vesk_mpint_clear_acc(c.data(), 1), 0);
  EXPECT_EQ(c[0], 0u);
  // A null pointer is accepted when there are no words to clear, but refused below when the count
  // is 1.
  EXPECT_EQ(vesk_mpint_clear_acc(nullptr, 0), 0);
  EXPECT_EQ(vesk_mpint_increment_acc(nullptr, 1), VESK_ERR_ARGUMENT);
}

TEST(Mpint, AdditionOfEqualShorterAndLongerAddends) {
  Words acc{0xFFFFFFFFu, 0};
  Words add{1, 0};
  ASSERT_EQ(vesk_mpint_add_acc(acc.data(), 2, add.data(), 2), 0);
  EXPECT_EQ(acc, (Words{0, 1}));

  // A one-word addend is unsigned, and its carry reaches the top word.
  Words acc3{0xFFFFFFFFu, 0xFFFFFFFFu, 0};
  Words minus1{0xFFFFFFFFu};
  // Word 0 sums to 0x1FFFFFFFE, keeping 0xFFFFFFFE and carrying 1. Word 1 then wraps to 0 and word
  // 2 becomes 1. Had the addend been sign-extended as -1, the result would be {0xFFFFFFFE,
  // 0xFFFFFFFF, 0}.
  ASSERT_EQ(vesk_mpint_add_acc(acc3.data(), 3, minus1.data(), 1), 0);
  EXPECT_EQ(acc3, (Words{0xFFFFFFFEu, 0, 1}));

  // A longer addend that is the sign extension of what fits is taken modulo.
  Words small{3};
  Words neg{0xFFFFFFFFu, 0xFFFFFFFFu};
  ASSERT_EQ(vesk_mpint_add_acc(small.data(), 1, neg.data(), 2), 0);
  EXPECT_EQ(small[0], 2u);

  Words kept{7};
  // The upper word would have to be 0 to extend a low word of 1, so this value does not fit in one
  // word. The refusal must come before the accumulator is changed.
  Words too_big{1, 1};
  EXPECT_EQ(vesk_mpint_add_acc(kept.data(), 1, too_big.data(), 2), VESK_ERR_ARGUMENT);
  EXPECT_EQ(kept[0], 7u);

  // A zero length on either side succeeds without any change, even with the addend that was just
  // refused.
  EXPECT_EQ(vesk_mpint_add_acc(kept.data(), 0, too_big.data(), 2), 0);
  EXPECT_EQ(vesk_mpint_add_acc(kept.data(), 1, too_big.data(), 0), 0);
  EXPECT_EQ(kept[0], 7u);
}

TEST(Mpint, Shifts) {
  // left picks the function to call, not the final direction, since a negative shift reverses it.
  // A shift splits into whole words and remaining bits: 33 moves one word and one bit, so {1, 0,
  // 0} becomes {0, 2, 0}.
  struct Case {
    Words before;
    int shift;
    bool left;
    Words after;
  } cases[] = {
      {{0xFFFFFFFDu, 0xFFFFFFFFu}, 1, false, {0xFFFFFFFEu, 0xFFFFFFFFu}},  // -3 >> 1 = -2
      {{5, 0}, 1, false, {2, 0}},
      {{0xFFFFFFF8u, 0xFFFFFFFFu}, 2, false, {0xFFFFFFFEu, 0xFFFFFFFFu}},  // -8 >> 2 = -2
      {{1, 0, 0}, 33, true, {0, 2, 0}},
      {{0x80000001u, 0}, 1, true, {2, 1}},
      {{0, 0x80000000u}, 32, false, {0x80000000u, 0}},  // whole words move logically
      {{1, 2}, 64, true, {0, 0}},
      {{1, 2}, 1000, false, {0, 0}},
      {{4, 0}, -1, true, {2, 0}},  // negative: the other way
      {{4, 0}, -1, false, {8, 0}},
      {{9, 9}, 0, true, {9, 9}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.left ? "left " : "right ") << c.shift);
    // The shift works in place, so each case runs on a copy of its table entry.
    Words acc = c.before;
    const int err = c.left ? vesk_mpint_leftshift_acc(acc.data(), acc.size(), c.shift)
                           : vesk_mpint_rightshift_acc(acc.data(), acc.size(), c.shift);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(acc, c.after);
  }
  Words acc{1};
  // INT32_MIN has no positive counterpart in an int, so the reversed distance cannot come from
  // plain negation. The result is a right shift far beyond the word, which leaves zero.
  EXPECT_EQ(vesk_mpint_leftshift_acc(acc.data(), 1, INT32_MIN), 0);
  EXPECT_EQ(acc[0], 0u);
}

}  // namespace
