// Whole arrays by their imgCIF identity: shapes and directions from
// "array_structure_list", pixels in the binary cell of "array_data", the
// description in "array_structure"; images of detector elements; map
// segments and their masks with their default cell-axis frame.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "detail/imgcif_chain.h"
#include "vesk_alloc.h"
#include "vesk_flags.h"
#include "vesk_handle.h"
#include "vesk_simple.h"
#include "vesk_string.h"

namespace vesk::detail::imgcif {
namespace {

// Precedence 1 is the fast index of the caller's array, 2 the mid index,
// 3 the slow index.
struct Axes {
  // Slots are indexed by precedence itself, so slot 0 stays unused and read_axes must check the
  // range 1 to 3 before it indexes.
  bool present[4] = {};
  // Stays 0 for an axis without a row, and for all axes when read_axes runs without `dimensions`;
  // array_size turns an absent mid or slow axis into size 1.
  long long dimension[4] = {};
  bool decreasing[4] = {};

  // Lets the read path skip mirroring and the write path skip its scratch copy when the stored
  // order already is the caller's.
  bool any_decreasing() const { return decreasing[1] || decreasing[2] || decreasing[3]; }
};

// Bits 8 to 11 of the compression argument carry flags; compression_name looks only at the low
// byte, so the two parts are described separately.
constexpr unsigned int kFlagBits = 0x0F00;

// Real elements must be 4 or 8 bytes wide and marked signed, which is why the real-valued entry
// points pass elsign 1. The size of an integer element is not judged here but left to the calls
// that code the data.
int check_element(unsigned int reserved, int eltype, size_t elsize, int elsign) {
  if (reserved != 0)
    return VESK_ERR_ARGUMENT;
  if (eltype == VESK_FLOAT)
    return (elsize == 4 || elsize == 8) && elsign != 0 ? 0 : VESK_ERR_ARGUMENT;
  return eltype == VESK_INTEGER ? 0 : VESK_ERR_ARGUMENT;
}

// The element count of a caller's array, refusing one whose size in bytes
// would not fit in memory's address range.
int element_count(size_t slow, size_t mid, size_t fast, size_t elsize, size_t *count) {
  // For 2 x 3 x 4 elements of 2 bytes, n goes to 6 and then 24, and bytes to 48; the count handed
  // back is 24. The byte size is computed only to detect overflow.
  size_t n = 0, bytes = 0;
  // An elsize of 0 counts as 1 here. `*count` is left alone when any product overflows.
  if (__builtin_mul_overflow(slow, mid, &n) || __builtin_mul_overflow(n, fast, &n) ||
      __builtin_mul_overflow(n, elsize == 0 ? 1 : elsize, &bytes))
    return VESK_ERR_ARGUMENT;
  *count = n;
  return 0;
}

// Reads the array's rows of "array_structure_list": each precedence (1 to
// 3, each once), its dimension when `dimensions` is set, and whether its
// direction is "decreasing" (any letter case; a missing column or value is
// increasing).  Reading needs the fast axis; writing needs only the axes
// of sizes above 1.  Leaves the cursor on column "array_id".
int read_axes(vesk_handle handle, const char *array_id, bool dimensions, bool need_fast,
              Axes *axes) {
  // `axes` must arrive freshly constructed: an axis already marked present would be taken for a
  // duplicate row.
  if (int err = find_column_of(handle, "array_structure_list", "array_id"))
    return err;
  // Each turn handles one row of the array. The search for the next row compares cells of the
  // current column, so every turn has to start on "array_id".
  for (;;) {
    int err = vesk_find_nextrow(handle, array_id);
    // Running out of rows is the normal end of the loop; whether enough axes were seen is decided
    // after it.
    if (err == VESK_ERR_NOTFOUND)
      break;
    if (err != 0)
      return err;
    int precedence = 0;
    if ((err = vesk_find_column(handle, "precedence")) != 0 ||
        (err = vesk_get_integervalue(handle, &precedence)) != 0)
      return err;
    // The range test must come first because the value indexes `present`. A second row with the
    // same precedence makes the shape ambiguous and is a format error.
    if (precedence < 1 || precedence > 3 || axes->present[precedence])
      return VESK_ERR_FORMAT;
    axes->present[precedence] = true;
    // The write path skips this, so a missing or unreadable old dimension does not stop a write
    // that is about to replace it.
    if (dimensions) {
      int dimension = 0;
      if ((err = vesk_find_column(handle, "dimension")) != 0 ||
          (err = vesk_get_integervalue(handle, &dimension)) != 0)
        return err;
      // A negative value would turn into a huge size when array_size casts it to size_t.
      if (dimension < 0)
        return VESK_ERR_FORMAT;
      axes->dimension[precedence] = dimension;
    }
    // The column is optional: not finding it leaves the axis increasing, while other errors end
    // the read.
    err = vesk_find_column(handle, "direction");
    if (err == 0) {
      const char *direction = nullptr;
      if ((err = vesk_get_value(handle, &direction)) != 0)
        return err;
      // Any text other than "decreasing" counts as increasing; no error is raised for an unknown
      // word.
      axes->decreasing[precedence] =
          direction != nullptr && vesk_cistrcmp(direction, "decreasing") == 0;
    } else if (err != VESK_ERR_NOTFOUND) {
      return err;
    }
    // Goes back to the key column, without which the next row search would compare array ids with
    // directions.
    if ((err = vesk_find_column(handle, "array_id")) != 0)
      return err;
  }
  // Without any row for the array, a reader gets "not found", while a writer gets success here and
  // checks in update_axes which axes it needs.
  return axes->present[1] || !need_fast ? 0 : VESK_ERR_NOTFOUND;
}

// Gives the stored shape, with 1 for an absent mid or slow axis. Rows with precedence 1 of
// dimension 512 and precedence 2 of dimension 256 give fast 512, mid 256, slow 1. Each of the
// three size pointers may be null; `axes` may not, and it also brings the directions back to the
// caller.
int array_size(vesk_handle handle, unsigned int reserved, const char *array_id, size_t *slow,
               size_t *mid, size_t *fast, Axes *axes) {
  if (reserved != 0 || array_id == nullptr)
    return VESK_ERR_ARGUMENT;
  // The fast axis is demanded, so its dimension below needs no fallback.
  if (int err = read_axes(handle, array_id, true, true, axes))
    return err;
  if (fast != nullptr)
    *fast = static_cast<size_t>(axes->dimension[1]);
  if (mid != nullptr)
    *mid = axes->present[2] ? static_cast<size_t>(axes->dimension[2]) : 1;
  if (slow != nullptr)
    *slow = axes->present[3] ? static_cast<size_t>(axes->dimension[3]) : 1;
  return 0;
}

// ---- Mirroring decreasing axes ----

void swap_bytes(unsigned char *a, unsigned char *b, size_t n) { std::swap_ranges(a, a + n, b); }

// Turns the elements 1 2 3 into 3 2 1 while the bytes inside each element keep their order, so the
// values do not change.
template <size_t N>
void reverse_elements(unsigned char *row, size_t count) {
  // A struct of bytes has alignment 1, so a row may start at any address, and the fixed size lets
  // std::reverse move whole elements at once.
  struct Element {
    unsigned char bytes[N];
  };
  Element *first = reinterpret_cast<Element *>(row);
  std::reverse(first, first + count);
}

// `count` must be at least 1, since the general case computes count - 1 on an unsigned value;
// mirror calls it only for rows longer than one element.
void reverse_row(unsigned char *row, size_t count, size_t elsize) {
  switch (elsize) {
    case 1: reverse_elements<1>(row, count); return;
    case 2: reverse_elements<2>(row, count); return;
    case 4: reverse_elements<4>(row, count); return;
    case 8: reverse_elements<8>(row, count); return;
    // Other widths swap from both ends inward. With 5 elements the pairs are 0 and 4, then 1 and
    // 3; element 2 stays in place.
    default:
      for (size_t i = 0, j = count - 1; i < j; ++i, --j)
        swap_bytes(row + i * elsize, row + j * elsize, elsize);
  }
}

// Reverses the order of the caller's array along each decreasing axis, in
// place.  The permutation is its own inverse, so the same call turns a
// stored array into the caller's order and back.
void mirror(void *array, size_t elsize, size_t slow, size_t mid, size_t fast, const Axes &axes) {
  // The array lies in memory with fast elements next to each other, rows of them forming planes.
  // Element (s, m, f) starts at s * plane_bytes + m * row_bytes + f * elsize.
  auto *bytes = static_cast<unsigned char *>(array);
  // With fast 3, mid 2 and 2-byte elements, a row takes 6 bytes and a plane 12.
  const size_t row_bytes = fast * elsize, plane_bytes = mid * row_bytes;
  // The rows of all planes form one run of slow * mid rows, so one loop covers them. The three
  // reversals act on independent indexes, and their order does not matter.
  if (axes.decreasing[1] && fast > 1)
    for (size_t r = 0; r < slow * mid; ++r)
      reverse_row(bytes + r * row_bytes, fast, elsize);
  // Swaps whole rows within each plane, never across planes. The test for mid above 1 also keeps
  // mid - 1 from wrapping when mid is 0.
  if (axes.decreasing[2] && mid > 1)
    for (size_t s = 0; s < slow; ++s)
      for (size_t m = 0, n = mid - 1; m < n; ++m, --n)
        swap_bytes(bytes + s * plane_bytes + m * row_bytes,
                   bytes + s * plane_bytes + n * row_bytes, row_bytes);
  // Swaps whole planes, which needs the complete stack: with only part of it, planes would land in
  // the wrong places. get_3d_array therefore demands the full slow size for such an axis.
  if (axes.decreasing[3] && slow > 1)
    for (size_t s = 0, t = slow - 1; s < t; ++s, --t)
      swap_bytes(bytes + s * plane_bytes, bytes + t * plane_bytes, plane_bytes);
}

// ---- Binary identifiers ----

// The binary id of the current row's "binary_id" cell (cursor on that
// column): an empty cell, a null marker or a binary value count as 1.
int row_binary_id(vesk_handle handle, int *id, bool *missing) {
  // `*missing` is set only for an empty cell or a null marker, which choose_data_row may then fill
  // in. A binary value also gives id 1 but is not reported as missing, so that cell is not
  // overwritten.
  const char *text = nullptr;
  // The cell is read as text first, because a null marker has to be told apart from a number
  // before the integer conversion.
  int err = vesk_get_value(handle, &text);
  if (err == VESK_ERR_BINARY || (err == 0 && is_missing(text))) {
    *id = 1;
    *missing = err == 0;
    return 0;
  }
  *missing = false;
  // The assignments above have set `*missing` by now, but `*id` holds nothing useful after an
  // error.
  if (err != 0)
    return err;
  return vesk_get_integervalue(handle, id);
}

// Puts the current row of "array_data" on the array's row holding binary
// section `wanted` (null: the array's first row); cursor on column "data".
int find_data_row(vesk_handle handle, const char *array_id, const int *wanted) {
  // The search has two keys: the row is looked up by array id, then each matching row's binary id
  // is compared.
  if (int err = find_column_of(handle, "array_data", "array_id"))
    return err;
  // Stops at the first row of the array, which is already the answer when `wanted` is null.
  if (int err = vesk_find_row(handle, array_id))
    return err;
  if (wanted != nullptr) {
    int err = vesk_find_column(handle, "binary_id");
    // Without the column the array's section counts as number 1, so a request for 0 or 1 accepts
    // the first row and any other number is not found.
    if (err == VESK_ERR_NOTFOUND) {
      if (*wanted != 0 && *wanted != 1)
        return VESK_ERR_NOTFOUND;
    } else if (err != 0) {
      return err;
    } else {
      // Begins with the row found above, so that row is tested before the search moves on.
      for (;;) {
        int id = 0;
        bool missing = false;
        if ((err = row_binary_id(handle, &id, &missing)) != 0)
          return err;
        if (id == *wanted)
          break;
        // Row searches work on "array_id" and id reads on "binary_id", so the cursor moves from
        // one column to the other and back for each step. When no row is left, the "not found" of
        // the row search is returned.
        if ((err = vesk_find_column(handle, "array_id")) != 0 ||
            (err = vesk_find_nextrow(handle, array_id)) != 0 ||
            (err = vesk_find_column(handle, "binary_id")) != 0)
          return err;
      }
    }
  }
  // The read calls take the current cell, so the cursor has to end on the pixels.
  return vesk_find_column(handle, "data");
}

// Reads an array into the caller's buffer in the caller's order: shape and directions first, then
// the data row, the read itself and the mirroring. `binary_id` works both ways: it selects the
// section on entry and receives the id the read reported. If it is null, the array's first row is
// used and no id is returned.
int get_3d_array(vesk_handle handle, unsigned int reserved, const char *array_id, int *binary_id,
                 void *array, int eltype, size_t elsize, int elsign, size_t slow, size_t mid,
                 size_t fast) {
  // Arguments are checked before the handle is used, so a bad call does not move the cursor.
  if (int err = check_element(reserved, eltype, elsize, elsign))
    return err;
  if (handle == nullptr || array_id == nullptr || array == nullptr)
    return VESK_ERR_ARGUMENT;
  Axes axes;
  size_t stored_slow = 0, stored_mid = 0, stored_fast = 0;
  // The stored sizes are the reference for the check below. Mid and fast must match exactly, since
  // they fix where rows and planes begin. Slow may differ if its axis is increasing: from a stored
  // 100 x 50 x 20, a call with slow 10 asks for 10 * 50 * 20 = 10000 elements.
  if (int err = array_size(handle, reserved, array_id, &stored_slow, &stored_mid, &stored_fast,
                           &axes))
    return err;
  // A mirrored slow axis reverses the whole stored stack of planes, so it
  // can only be read whole.
  if (mid != stored_mid || fast != stored_fast || (axes.decreasing[3] && slow != stored_slow))
    return VESK_ERR_ARGUMENT;
  // Has to follow array_size, which leaves the cursor in another category.
  if (int err = find_data_row(handle, array_id, binary_id))
    return err;
  // A stored dimension of 0 would pass the comparison with an equal request, so empty shapes are
  // refused separately.
  if (slow == 0 || mid == 0 || fast == 0)
    return VESK_ERR_ARGUMENT;
  // The count bounds the read, so it must come from the caller's sizes, which describe the buffer,
  // and not from the stored ones.
  size_t count = 0;
  if (int err = element_count(slow, mid, fast, elsize, &count))
    return err;
  size_t read = 0;
  int section_id = 0;
  // Real data have no sign argument. `read` receives the number of elements obtained, which may be
  // below `count`.
  const int err = eltype == VESK_FLOAT
                      ? vesk_get_realarray(handle, &section_id, array, elsize, count, &read)
                      : vesk_get_integerarray(handle, &section_id, array, elsize, elsign, count,
                                              &read);
  if (err != 0)
    return err;
  // Written only after a successful read, so on failure the caller's selection is unchanged.
  if (binary_id != nullptr)
    *binary_id = section_id;
  // The pixels arrive in stored order; mirroring in place brings them into the caller's order
  // without a second buffer.
  if (axes.any_decreasing())
    mirror(array, elsize, slow, mid, fast, axes);
  // A short read is reported last, when the array and the binary id have already been filled in.
  return read < count ? VESK_ERR_ENDOFDATA : 0;
}

// ---- Writing ----

// Stores a size in a cell as a decimal integer.
int set_size(vesk_handle handle, const char *column, size_t size) {
  // Room enough for a 64-bit size, which takes at most 20 digits. The number goes in as text
  // because a size_t may not fit the int that vesk_set_integervalue is given elsewhere here.
  char text[32];
  std::snprintf(text, sizeof text, "%zu", size);
  if (int err = vesk_require_column(handle, column))
    return err;
  return vesk_set_value(handle, text);
}

// Sets the current cell and gives it a word's type when its text allows
// one (else it keeps the quoted form it classifies as).
int set_word(vesk_handle handle, const char *column, const char *text) {
  // The type can be set only after the value, since both act on the current cell.
  if (int err = vesk_require_column(handle, column))
    return err;
  if (int err = vesk_set_value(handle, text))
    return err;
  const char *type = nullptr;
  // "." and "?" are the CIF null markers and must be typed as null, or they would stand for
  // literal text. compression_name returns "." for a method it has no name for.
  if (std::strcmp(text, ".") == 0 || std::strcmp(text, "?") == 0)
    return vesk_set_typeofvalue(handle, "null");
  // A refusal of "word" is not an error in itself; the result of asking for the present type is
  // returned instead, and `type` is not used further.
  if (vesk_set_typeofvalue(handle, "word") != 0)
    return vesk_get_typeofvalue(handle, &type);
  return 0;
}

// Checks the array's structure rows against the sizes written and then
// overwrites their dimensions.
int update_axes(vesk_handle handle, const char *array_id, const size_t size[4], Axes *axes) {
  // Works in two passes. The first reads and checks all rows, the second writes, so a missing axis
  // is noticed before any dimension has been changed.
  if (int err = read_axes(handle, array_id, false, false, axes))
    return err;
  // Sizes {0, 512, 256, 1} need rows for precedence 1 and 2, but none for 3. An array of a single
  // element needs no rows at all.
  for (int p = 1; p <= 3; ++p)
    if (size[p] > 1 && !axes->present[p])
      return VESK_ERR_NOTFOUND;
  // read_axes has run past the last matching row, so the second pass must start again from the
  // top. The cursor is still on "array_id", as the row search requires.
  if (int err = vesk_rewind_row(handle))
    return err;
  for (;;) {
    int err = vesk_find_nextrow(handle, array_id);
    // The end of the rows is the success exit of the function.
    if (err == VESK_ERR_NOTFOUND)
      return 0;
    if (err != 0)
      return err;
    int precedence = 0;
    // The first pass has checked that precedence lies in 1 to 3, so it can index `size` directly.
    // An axis row whose size is now 1 is rewritten too, replacing its older dimension. The last
    // step returns to the key column for the next search.
    if ((err = vesk_find_column(handle, "precedence")) != 0 ||
        (err = vesk_get_integervalue(handle, &precedence)) != 0 ||
        (err = set_size(handle, "dimension", size[precedence])) != 0 ||
        (err = vesk_find_column(handle, "array_id")) != 0)
      return err;
  }
}

// Chooses (or adds) the array's row of "array_data" for the binary
// section and leaves the cursor on column "data" of it.  The chosen row's
// "binary_id" is written when it was empty, so that the file written names
// the section it holds.
int choose_data_row(vesk_handle handle, const char *array_id, int *binary_id, int *section_id) {
  // `*section_id` receives the id the data must be stored under; with a non-null `binary_id` it
  // equals the caller's value after 0 has become 1.
  int err = 0;
  if ((err = require_column_of(handle, "array_data", "array_id")) != 0)
    return err;
  // An array without data yet gets a row with its id; its still empty "binary_id" cell is then
  // read as 1.
  if ((err = vesk_find_row(handle, array_id)) == VESK_ERR_NOTFOUND) {
    if ((err = vesk_new_row(handle)) != 0 || (err = vesk_set_value(handle, array_id)) != 0)
      return err;
  } else if (err != 0) {
    return err;
  }
  // All reads of the id below need the cursor on this column.
  if ((err = vesk_require_column(handle, "binary_id")) != 0)
    return err;
  int id = 0;
  bool missing = false;
  // With no id given, the array's first row is used whatever its number, and its data are
  // replaced.
  if (binary_id == nullptr) {
    if ((err = row_binary_id(handle, &id, &missing)) != 0)
      return err;
  } else {
    // The change from 0 to 1 is written back, so the caller learns the id in use.
    if (*binary_id == 0)
      *binary_id = 1;
    // Walks the array's rows in file order until one has the requested id.
    for (;;) {
      if ((err = row_binary_id(handle, &id, &missing)) != 0)
        return err;
      if (id == *binary_id)
        break;
      // The next row is searched by array id, so the cursor leaves "binary_id" for that step and
      // returns to it before the next comparison.
      if ((err = vesk_find_column(handle, "array_id")) != 0)
        return err;
      err = vesk_find_nextrow(handle, array_id);
      // No row has the id, so a new one is added. With sections 1 and 2 stored and 3 requested,
      // both rows are compared, the search ends, and the new row gets 3. Marking the id as missing
      // makes the common code below write it.
      if (err == VESK_ERR_NOTFOUND) {
        id = *binary_id;
        missing = true;
        if ((err = vesk_new_row(handle)) != 0 || (err = vesk_set_value(handle, array_id)) != 0 ||
            (err = vesk_find_column(handle, "binary_id")) != 0)
          return err;
        break;
      }
      if (err != 0 || (err = vesk_find_column(handle, "binary_id")) != 0)
        return err;
    }
  }
  // A row that already holds a number is left as it is. The cursor must still be on "binary_id"
  // here, which each way out of the branches above ensures.
  if (missing && (err = vesk_set_integervalue(handle, id)) != 0)
    return err;
  *section_id = id;
  // Leaves the cursor where the write call of set_3d_array expects it.
  return vesk_require_column(handle, "data");
}

// Masks off the flag bits, which describe_array writes to a column of their own. An unknown method
// gives ".", which set_word stores as a null value.
const char *compression_name(unsigned int compression) {
  switch (compression & 0xFF) {
    case VESK_COMPRESS_NONE: return "none";
    case VESK_COMPRESS_CANONICAL: return "canonical";
    case VESK_COMPRESS_PACKED: return "packed";
    case VESK_COMPRESS_BYTE_OFFSET: return "byte_offsets";
    case VESK_COMPRESS_PREDICTOR: return "predictor";
    case VESK_COMPRESS_PACKED_V2: return "packed_v2";
    default: return ".";
  }
}

// The array's row of "array_structure": how its elements are encoded.
int describe_array(vesk_handle handle, const char *array_id, unsigned int compression,
                   int eltype, size_t elsize, int elsign) {
  // Creates or updates the row, so writing an array again replaces its old description instead of
  // adding a second one.
  int err = 0;
  if ((err = require_column_of(handle, "array_structure", "id")) != 0)
    return err;
  // Array ids key this category through "id", not "array_id" as in the others.
  if ((err = vesk_find_row(handle, array_id)) == VESK_ERR_NOTFOUND) {
    if ((err = vesk_new_row(handle)) != 0 || (err = set_word(handle, "id", array_id)) != 0)
      return err;
  } else if (err != 0) {
    return err;
  }
  // Holds the longest text the two formats can give, even with a ten-digit bit count.
  char encoding[48];
  // The limit keeps the product within int: 2-byte elements give 16 and the text "unsigned 16-bit
  // integer" or its signed form, while widths above 1024 bytes are written as INT_MAX bits.
  const int bits = elsize <= 1024 ? static_cast<int>(elsize * 8) : INT_MAX;
  if (eltype == VESK_FLOAT)
    std::snprintf(encoding, sizeof encoding, "signed %d-bit real IEEE", bits);
  else
    std::snprintf(encoding, sizeof encoding, "%s %d-bit integer", elsign ? "signed" : "unsigned",
                  bits);
  // The encoding text contains blanks, so it is typed as a double-quoted string; the compression
  // name is a single word.
  if ((err = vesk_require_column(handle, "encoding_type")) != 0 ||
      (err = vesk_set_value(handle, encoding)) != 0 ||
      (err = vesk_set_typeofvalue(handle, "dblq")) != 0 ||
      (err = set_word(handle, "compression_type", compression_name(compression))) != 0)
    return err;
  const unsigned int flags = compression & kFlagBits;
  // One flag name fits in the cell, and the test for uncorrelated sections comes first, so it wins
  // over the flat flag.
  if (flags != 0) {
    const char *flag = (flags & VESK_UNCORRELATED_SECTIONS) ? "uncorrelated_sections"
                       : (flags & VESK_FLAT_IMAGE)         ? "flat"
                                                           : nullptr;
    if (flag == nullptr)
      return VESK_ERR_ARGUMENT;
    if ((err = set_word(handle, "compression_type_flag", flag)) != 0)
      return err;
  } else if (vesk_find_column(handle, "compression_type_flag") == 0) {
    // A flag left from an earlier write would describe the new data wrongly.
    if ((err = vesk_set_value(handle, nullptr)) != 0)
      return err;
  }
  if ((err = vesk_require_column(handle, "byte_order")) != 0)
    return err;
  // Must agree with the byte order passed to the write calls in set_3d_array.
  return vesk_set_value(handle, "little_endian");
}

// Writes an array in four steps: the dimensions in the structure rows, the choice of the data row,
// the pixels, then the description. The argument checks come before the first step, because
// nothing here undoes an edit when a later step fails.
int set_3d_array(vesk_handle handle, unsigned int reserved, const char *array_id, int *binary_id,
                 unsigned int compression, void *array, int eltype, size_t elsize, int elsign,
                 size_t slow, size_t mid, size_t fast) {
  if (int err = check_element(reserved, eltype, elsize, elsign))
    return err;
  if (handle == nullptr || array_id == nullptr || array == nullptr)
    return VESK_ERR_ARGUMENT;
  // Indexed by precedence, like the members of Axes. A size of 0 means the axis is not used and
  // counts as 1: slow 0, mid 0, fast 100 gives {0, 100, 1, 1} and a count of 100.
  const size_t size[4] = {0, fast == 0 ? 1 : fast, mid == 0 ? 1 : mid, slow == 0 ? 1 : slow};
  // A dimension is read back as an int, so a larger one could not be.
  for (int p = 1; p <= 3; ++p)
    if (size[p] > static_cast<size_t>(INT_MAX))
      return VESK_ERR_ARGUMENT;
  // Computed from the adjusted sizes; the caller's own zeros would make the count 0.
  size_t count = 0;
  if (int err = element_count(size[3], size[2], size[1], elsize, &count))
    return err;
  // Filled by update_axes from the file: the stored directions, not an argument of the caller,
  // decide whether the data are mirrored.
  Axes axes;
  if (int err = update_axes(handle, array_id, size, &axes))
    return err;
  int section_id = 0;
  // Must come directly before the write, which stores into the current cell; update_axes has moved
  // the cursor elsewhere.
  if (int err = choose_data_row(handle, array_id, binary_id, &section_id))
    return err;

  // Decreasing axes are stored mirrored; the caller's array is never
  // touched, so the mirror is made in a scratch copy.
  void *data = array;
  // Stays null when no axis is decreasing; the caller's array is then written directly.
  void *scratch = nullptr;
  if (axes.any_decreasing() && count > 0 && elsize > 0) {
    if (int err = vesk_alloc(&scratch, nullptr, elsize, count))
      return err;
    // element_count has already shown that this product does not overflow.
    std::memcpy(scratch, array, count * elsize);
    mirror(scratch, elsize, size[3], size[2], size[1], axes);
    data = scratch;
  }
  // A single row is written with mid and slow dimensions of 0 rather than 1, while
  // "array_structure_list" still gets the value 1 for any such axis that has a row.
  const bool flat = size[2] == 1 && size[3] == 1;
  const size_t dim_mid = flat ? 0 : size[2], dim_slow = flat ? 0 : size[3];
  // The element count and the dimensions are both passed on. The dimension arguments run from fast
  // to slow, opposite to the order used in this code.
  int err = eltype == VESK_FLOAT
                ? vesk_set_realarray_wdims(handle, compression, section_id, data, elsize, count,
                                           "little_endian", size[1], dim_mid, dim_slow, 0)
                : vesk_set_integerarray_wdims(handle, compression, section_id, data, elsize,
                                              elsign, count, "little_endian", size[1], dim_mid,
                                              dim_slow, 0);
  // The copy is freed whether or not the write succeeded. The codes are or-ed together so that a
  // successful free cannot hide a failed write.
  if (scratch != nullptr)
    err |= vesk_free(&scratch, nullptr);
  if (err != 0)
    return err;
  // Runs last, so a failed write does not change the description of the array.
  return describe_array(handle, array_id, compression, eltype, elsize, elsign);
}

// ---- Map segments ----

// The three fractional cell axes of a map segment's default frame.
struct CellAxis {
  // Serves as the row key in "axis" and as "axis_id" in "array_structure_list_axis", which ties
  // the two categories together.
  const char *name;
  // A unit step along one cell edge, in fractions of the cell.
  int vector[3];
};
// The order matters: make_default_frame pairs entry 0 with the fast index, 1 with mid and 2 with
// slow.
constexpr CellAxis kCellAxes[3] = {
    {"CELL_A_AXIS", {1, 0, 0}}, {"CELL_B_AXIS", {0, 1, 0}}, {"CELL_C_AXIS", {0, 0, 1}}};

// Unlike set_size, it expects the column to exist; make_default_frame requires all the columns
// before it fills a row.
int set_integer(vesk_handle handle, const char *column, int value) {
  if (int err = vesk_find_column(handle, column))
    return err;
  return vesk_set_integervalue(handle, value);
}

// Leaves the type of the value alone, where set_word would ask for "word". The column must exist
// already.
int set_text(vesk_handle handle, const char *column, const char *text) {
  if (int err = vesk_find_column(handle, column))
    return err;
  return vesk_set_value(handle, text);
}

// Adds the cell axes to "axis" and their rows of
// "array_structure_list_axis", each only when no row has its name yet.
int make_default_frame(vesk_handle handle, const char *segment_id, size_t slow, size_t mid,
                       size_t fast) {
  // Both halves follow one pattern: require the category and its columns, then for each axis look
  // for its name and add a row if it is not found. Running it again therefore adds no duplicates.
  int err = vesk_require_category(handle, "axis");
  // The test of `err` stops further calls after the first failure, which the check after the loop
  // then returns.
  for (const char *column : {"system", "vector[1]", "vector[2]", "vector[3]", "id"})
    if (err == 0)
      err = vesk_require_column(handle, column);
  if (err != 0)
    return err;
  for (const CellAxis &axis : kCellAxes) {
    if ((err = vesk_find_column(handle, "id")) != 0)
      return err;
    // An axis already defined keeps its own system and vector; nothing in its row is changed.
    err = vesk_find_row(handle, axis.name);
    if (err == 0)
      continue;
    // Only "not found" leads to a new row; the first test in the chain sends other errors straight
    // to the return.
    if (err != VESK_ERR_NOTFOUND || (err = vesk_new_row(handle)) != 0 ||
        (err = set_word(handle, "id", axis.name)) != 0 ||
        (err = set_word(handle, "system", "fractional")) != 0 ||
        (err = set_integer(handle, "vector[1]", axis.vector[0])) != 0 ||
        (err = set_integer(handle, "vector[2]", axis.vector[1])) != 0 ||
        (err = set_integer(handle, "vector[3]", axis.vector[2])) != 0)
      return err;
  }
  err = vesk_require_category(handle, "array_structure_list_axis");
  for (const char *column :
       {"array_id", "index", "dimension", "precedence", "direction", "axis_id"})
    if (err == 0)
      err = vesk_require_column(handle, column);
  if (err != 0)
    return err;
  // Listed from fast to slow, so index k belongs to precedence k + 1.
  const size_t dimension[3] = {fast, mid, slow};
  // With slow 30, mid 20 and fast 10, CELL_A_AXIS gets precedence 1 and dimension 10, CELL_B_AXIS
  // 2 and 20, CELL_C_AXIS 3 and 30.
  for (int k = 0; k < 3; ++k) {
    if ((err = vesk_find_column(handle, "axis_id")) != 0)
      return err;
    err = vesk_find_row(handle, kCellAxes[k].name);
    if (err == 0)
      continue;
    if (err != VESK_ERR_NOTFOUND || (err = vesk_new_row(handle)) != 0 ||
        (err = set_text(handle, "array_id", segment_id)) != 0 ||
        (err = set_integer(handle, "index", k + 1)) != 0 ||
        (err = set_size(handle, "dimension", dimension[k])) != 0 ||
        (err = set_integer(handle, "precedence", k + 1)) != 0 ||
        (err = set_text(handle, "direction", "increasing")) != 0 ||
        (err = set_text(handle, "axis_id", kCellAxes[k].name)) != 0)
      return err;
  }
  // Ensures only that the columns exist; no displacement is written to them.
  for (const char *column : {"fract_displacement", "fract_displacement_increment", "axis_id"})
    if ((err = vesk_require_column(handle, column)) != 0)
      return err;
  return 0;
}

// Maps a segment id to the id of its array, or of its mask's array. With `require` it adds the
// segment row and the link when they do not exist; otherwise a missing segment or link is "not
// found". The sizes matter only for the default frame, so calls without `require` may pass any
// values.
int map_array_id(vesk_handle handle, const char *segment_id, const char **array_id, bool mask,
                 bool require, size_t slow, size_t mid, size_t fast) {
  if (handle == nullptr || segment_id == nullptr)
    return VESK_ERR_ARGUMENT;
  int err = 0;
  // The two modes differ in whether a missing "map_segment" row is added or ends the call.
  if (require) {
    if ((err = require_column_of(handle, "map_segment", "id")) != 0)
      return err;
    if ((err = vesk_find_row(handle, segment_id)) == VESK_ERR_NOTFOUND) {
      if ((err = vesk_new_row(handle)) != 0 || (err = vesk_set_value(handle, segment_id)) != 0)
        return err;
    } else if (err != 0) {
      return err;
    }
  } else if ((err = find_column_of(handle, "map_segment", "id")) != 0 ||
             (err = vesk_find_row(handle, segment_id)) != 0) {
    return err;
  }
  // Map and mask are linked by separate columns of the same segment row, so each can name its own
  // array.
  if ((err = vesk_require_column(handle, mask ? "mask_array_id" : "array_id")) != 0)
    return err;
  const char *stored = nullptr;
  if ((err = vesk_get_value(handle, &stored)) != 0)
    return err;
  // A link already in place is returned as it is, and the default frame is neither made nor
  // checked.
  if (!is_missing(stored)) {
    if (array_id != nullptr)
      *array_id = stored;
    return 0;
  }
  if (!require)
    return VESK_ERR_NOTFOUND;
  // A new link uses the segment's own id as the array id. The cell is read back so that
  // `*array_id` is the value the handle gives out and not the caller's string.
  if ((err = vesk_set_value(handle, segment_id)) != 0 ||
      (err = vesk_get_value(handle, &stored)) != 0)
    return err;
  if (array_id != nullptr)
    *array_id = stored;
  // Reached only when the link has just been made.
  return make_default_frame(handle, segment_id, slow, mid, fast);
}

// `reserved` and the element type are checked in get_3d_array, after the link has been looked up.
int get_map_segment(vesk_handle handle, unsigned int reserved, const char *segment_id,
                    int *binary_id, void *array, int eltype, size_t elsize, int elsign,
                    size_t slow, size_t mid, size_t fast, bool mask) {
  const char *array_id = nullptr;
  if (int err = map_array_id(handle, segment_id, &array_id, mask, false, slow, mid, fast))
    return err;
  return get_3d_array(handle, reserved, array_id, binary_id, array, eltype, elsize, elsign, slow,
                      mid, fast);
}

// The link and the default frame are made before the pixels are written. set_3d_array also needs a
// row in "array_structure_list" for each axis of size above 1, and the default frame does not add
// rows there.
int set_map_segment(vesk_handle handle, unsigned int reserved, const char *segment_id,
                    int *binary_id, unsigned int compression, void *array, int eltype,
                    size_t elsize, int elsign, size_t slow, size_t mid, size_t fast, bool mask) {
  const char *array_id = nullptr;
  if (int err = map_array_id(handle, segment_id, &array_id, mask, true, slow, mid, fast))
    return err;
  return set_3d_array(handle, reserved, array_id, binary_id, compression, array, eltype, elsize,
                      elsign, slow, mid, fast);
}

// ---- Images of detector elements ----

int element_array(vesk_handle handle, unsigned int element, const char **array_id) {
  // An element can have a row but no array id in it; a null marker is reported as "not found" too,
  // so callers never search for an array named "." or "?".
  if (int err = vesk_get_array_id(handle, element, array_id))
    return err;
  return is_missing(*array_id) ? VESK_ERR_NOTFOUND : 0;
}

int get_image(vesk_handle handle, unsigned int reserved, unsigned int element, void *array,
              int eltype, size_t elsize, int elsign, size_t slow, size_t mid, size_t fast) {
  const char *array_id = nullptr;
  if (int err = element_array(handle, element, &array_id))
    return err;
  // An image is always section 1 of its array. The variable also takes the id reported by the
  // read, which is then dropped.
  int binary_id = 1;
  return get_3d_array(handle, reserved, array_id, &binary_id, array, eltype, elsize, elsign, slow,
                      mid, fast);
}

int set_image(vesk_handle handle, unsigned int reserved, unsigned int element,
              unsigned int compression, void *array, int eltype, size_t elsize, int elsign,
              size_t slow, size_t mid, size_t fast) {
  const char *array_id = nullptr;
  if (int err = element_array(handle, element, &array_id))
    return err;
  // Selects the array's row with binary id 1, an empty id counting as 1, or has one added, so
  // writing an image again replaces it.
  int binary_id = 1;
  return set_3d_array(handle, reserved, array_id, &binary_id, compression, array, eltype, elsize,
                      elsign, slow, mid, fast);
}

}  // namespace
}  // namespace vesk::detail::imgcif

using namespace vesk::detail::imgcif;

// ---- Arrays by identifier ----

VESK_API int vesk_get_3d_array_size(vesk_handle handle, unsigned int reserved,
                                    const char *array_id, size_t *ndimslow, size_t *ndimmid,
                                    size_t *ndimfast) {
  // The directions are needed by the shared code but are not part of the result.
  Axes axes;
  return array_size(handle, reserved, array_id, ndimslow, ndimmid, ndimfast, &axes);
}

VESK_API int vesk_get_3d_array(vesk_handle handle, unsigned int reserved, const char *array_id,
                               int *binary_id, void *array, int eltype, size_t elsize, int elsign,
                               size_t ndimslow, size_t ndimmid, size_t ndimfast) {
  return get_3d_array(handle, reserved, array_id, binary_id, array, eltype, elsize, elsign,
                      ndimslow, ndimmid, ndimfast);
}

VESK_API int vesk_set_3d_array(vesk_handle handle, unsigned int reserved, const char *array_id,
                               int *binary_id, unsigned int compression, void *array, int eltype,
                               size_t elsize, int elsign, size_t ndimslow, size_t ndimmid,
                               size_t ndimfast) {
  return set_3d_array(handle, reserved, array_id, binary_id, compression, array, eltype, elsize,
                      elsign, ndimslow, ndimmid, ndimfast);
}

// ---- Images ----

VESK_API int vesk_get_image_size(vesk_handle handle, unsigned int reserved,
                                 unsigned int element_number, size_t *ndimslow,
                                 size_t *ndimfast) {
  // Treats the array as a plane: the caller's slow size is the array's mid size. Precedence 1 of
  // dimension 2048 and precedence 2 of dimension 1024 give ndimslow 1024 and ndimfast 2048.
  const char *array_id = nullptr;
  if (int err = element_array(handle, element_number, &array_id))
    return err;
  size_t slow = 0, mid = 0, fast = 0;
  Axes axes;
  if (int err = array_size(handle, reserved, array_id, &slow, &mid, &fast, &axes))
    return err;
  // A stack of planes has no two-dimensional size. The outputs are left untouched, and
  // vesk_get_3d_image_size has to be used instead.
  if (slow != 1)
    return VESK_ERR_ARGUMENT;
  if (ndimslow != nullptr)
    *ndimslow = mid;
  if (ndimfast != nullptr)
    *ndimfast = fast;
  return 0;
}

VESK_API int vesk_get_3d_image_size(vesk_handle handle, unsigned int reserved,
                                    unsigned int element_number, size_t *ndimslow,
                                    size_t *ndimmid, size_t *ndimfast) {
  // Passes all three sizes through, so a plain image gives slow 1 and its number of rows in mid.
  const char *array_id = nullptr;
  if (int err = element_array(handle, element_number, &array_id))
    return err;
  Axes axes;
  return array_size(handle, reserved, array_id, ndimslow, ndimmid, ndimfast, &axes);
}

VESK_API int vesk_get_image(vesk_handle handle, unsigned int reserved, unsigned int element_number,
                            void *array, size_t elsize, int elsign, size_t ndimslow,
                            size_t ndimfast) {
  // The caller's slow size goes in as mid, with slow fixed at 1. From a stored stack whose slow
  // axis is increasing, such a call asks for one plane only.
  return get_image(handle, reserved, element_number, array, VESK_INTEGER, elsize, elsign, 1,
                   ndimslow, ndimfast);
}

VESK_API int vesk_get_real_image(vesk_handle handle, unsigned int reserved,
                                 unsigned int element_number, void *array, size_t elsize,
                                 size_t ndimslow, size_t ndimfast) {
  // The first 1 is the sign that check_element demands for real data, the second the slow size of
  // a plane.
  return get_image(handle, reserved, element_number, array, VESK_FLOAT, elsize, 1, 1, ndimslow,
                   ndimfast);
}

VESK_API int vesk_get_3d_image(vesk_handle handle, unsigned int reserved,
                               unsigned int element_number, void *array, size_t elsize,
                               int elsign, size_t ndimslow, size_t ndimmid, size_t ndimfast) {
  return get_image(handle, reserved, element_number, array, VESK_INTEGER, elsize, elsign,
                   ndimslow, ndimmid, ndimfast);
}

VESK_API int vesk_get_real_3d_image(vesk_handle handle, unsigned int reserved,
                                    unsigned int element_number, void *array, size_t elsize,
                                    size_t ndimslow, size_t ndimmid, size_t ndimfast) {
  return get_image(handle, reserved, element_number, array, VESK_FLOAT, elsize, 1, ndimslow,
                   ndimmid, ndimfast);
}

VESK_API int vesk_set_image(vesk_handle handle, unsigned int reserved, unsigned int element_number,
                            unsigned int compression, void *array, size_t elsize, int elsign,
                            size_t ndimslow, size_t ndimfast) {
  // With slow fixed at 1, an existing row of precedence 3 has its dimension set to 1.
  return set_image(handle, reserved, element_number, compression, array, VESK_INTEGER, elsize,
                   elsign, 1, ndimslow, ndimfast);
}

VESK_API int vesk_set_real_image(vesk_handle handle, unsigned int reserved,
                                 unsigned int element_number, unsigned int compression,
                                 void *array, size_t elsize, size_t ndimslow, size_t ndimfast) {
  return set_image(handle, reserved, element_number, compression, array, VESK_FLOAT, elsize, 1, 1,
                   ndimslow, ndimfast);
}

VESK_API int vesk_set_3d_image(vesk_handle handle, unsigned int reserved,
                               unsigned int element_number, unsigned int compression, void *array,
                               size_t elsize, int elsign, size_t ndimslow, size_t ndimmid,
                               size_t ndimfast) {
  return set_image(handle, reserved, element_number, compression, array, VESK_INTEGER, elsize,
                   elsign, ndimslow, ndimmid, ndimfast);
}

VESK_API int vesk_set_real_3d_image(vesk_handle handle, unsigned int reserved,
                                    unsigned int element_number, unsigned int compression,
                                    void *array, size_t elsize, size_t ndimslow, size_t ndimmid,
                                    size_t ndimfast) {
  return set_image(handle, reserved, element_number, compression, array, VESK_FLOAT, elsize, 1,
                   ndimslow, ndimmid, ndimfast);
}

// ---- Map segments ----

VESK_API int vesk_get_map_array_id(vesk_handle handle, unsigned int reserved,
                                   const char *segment_id, const char **array_id, int ismask,
                                   int require, size_t ndimslow, size_t ndimmid,
                                   size_t ndimfast) {
  // Checked here because map_array_id has no such argument; the calls that move pixels leave the
  // check to the shared array code.
  if (reserved != 0)
    return VESK_ERR_ARGUMENT;
  return map_array_id(handle, segment_id, array_id, ismask != 0, require != 0, ndimslow, ndimmid,
                      ndimfast);
}

// `binary_id` has no effect, since the shape belongs to the array id in "array_structure_list" and
// not to a single section.
VESK_API int vesk_get_map_segment_size(vesk_handle handle, unsigned int reserved,
                                       const char *segment_id, int *binary_id, size_t *ndimslow,
                                       size_t *ndimmid, size_t *ndimfast) {
  (void)binary_id;
  const char *array_id = nullptr;
  // Asks for the map's array, not the mask's. The sizes of 1 are placeholders that go unused
  // because nothing is to be created.
  if (int err = map_array_id(handle, segment_id, &array_id, false, false, 1, 1, 1))
    return err;
  Axes axes;
  return array_size(handle, reserved, array_id, ndimslow, ndimmid, ndimfast, &axes);
}

VESK_API int vesk_get_map_segment(vesk_handle handle, unsigned int reserved,
                                  const char *segment_id, int *binary_id, void *array,
                                  size_t elsize, int elsign, size_t ndimslow, size_t ndimmid,
                                  size_t ndimfast) {
  return get_map_segment(handle, reserved, segment_id, binary_id, array, VESK_INTEGER, elsize,
                         elsign, ndimslow, ndimmid, ndimfast, false);
}

VESK_API int vesk_get_map_segment_mask(vesk_handle handle, unsigned int reserved,
                                       const char *segment_id, int *binary_id, void *array,
                                       size_t elsize, int elsign, size_t ndimslow,
                                       size_t ndimmid, size_t ndimfast) {
  // The last argument selects "mask_array_id"; apart from that, a mask is read exactly like a map.
  return get_map_segment(handle, reserved, segment_id, binary_id, array, VESK_INTEGER, elsize,
                         elsign, ndimslow, ndimmid, ndimfast, true);
}

VESK_API int vesk_get_real_map_segment(vesk_handle handle, unsigned int reserved,
                                       const char *segment_id, int *binary_id, void *array,
                                       size_t elsize, size_t ndimslow, size_t ndimmid,
                                       size_t ndimfast) {
  return get_map_segment(handle, reserved, segment_id, binary_id, array, VESK_FLOAT, elsize, 1,
                         ndimslow, ndimmid, ndimfast, false);
}

VESK_API int vesk_get_real_map_segment_mask(vesk_handle handle, unsigned int reserved,
                                            const char *segment_id, int *binary_id, void *array,
                                            size_t elsize, size_t ndimslow, size_t ndimmid,
                                            size_t ndimfast) {
  return get_map_segment(handle, reserved, segment_id, binary_id, array, VESK_FLOAT, elsize, 1,
                         ndimslow, ndimmid, ndimfast, true);
}

VESK_API int vesk_set_map_segment(vesk_handle handle, unsigned int reserved,
                                  const char *segment_id, int *binary_id,
                                  unsigned int compression, void *array, size_t elsize,
                                  int elsign, size_t ndimslow, size_t ndimmid, size_t ndimfast) {
  // Creates the segment row, its link and the default frame when they are absent, so a segment
  // need not be prepared in "map_segment" first.
  return set_map_segment(handle, reserved, segment_id, binary_id, compression, array,
                         VESK_INTEGER, elsize, elsign, ndimslow, ndimmid, ndimfast, false);
}

VESK_API int vesk_set_map_segment_mask(vesk_handle handle, unsigned int reserved,
                                       const char *segment_id, int *binary_id,
                                       unsigned int compression, void *array, size_t elsize,
                                       int elsign, size_t ndimslow, size_t ndimmid,
                                       size_t ndimfast) {
  return set_map_segment(handle, reserved, segment_id, binary_id, compression, array,
                         VESK_INTEGER, elsize, elsign, ndimslow, ndimmid, ndimfast, true);
}

VESK_API int vesk_set_real_map_segment(vesk_handle handle, unsigned int reserved,
                                       const char *segment_id, int *binary_id,
                                       unsigned int compression, void *array, size_t elsize,
                                       size_t ndimslow, size_t ndimmid, size_t ndimfast) {
  return set_map_segment(handle, reserved, segment_id, binary_id, compression, array, VESK_FLOAT,
                         elsize, 1, ndimslow, ndimmid, ndimfast, false);
}

VESK_API int vesk_set_real_map_segment_mask(vesk_handle handle, unsigned int reserved,
                                            const char *segment_id, int *binary_id,
                                            unsigned int compression, void *array,
                                            size_t elsize, size_t ndimslow, size_t ndimmid,
                                            size_t ndimfast) {
  // Real masks take the same path as integer ones; only the element type and the fixed sign
  // differ.
  return set_map_segment(handle, reserved, segment_id, binary_id, compression, array, VESK_FLOAT,
                         elsize, 1, ndimslow, ndimmid, ndimfast, true);
}
