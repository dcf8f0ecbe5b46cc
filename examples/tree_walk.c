/* Builds a small CIF tree by calls, then walks it with the cursor and prints
   every data block, category, column and value it finds. */
#include <stdio.h>
#include <stdlib.h>

#include <vesk/vesk.h>

/* Evaluates the call once and leaves the enclosing function with EXIT_FAILURE on non-zero flags.
   In build and walk that return lands in main, which still frees the handle. */
#define CHECK(call)                                                   \
  do {                                                                \
    int err_ = (call);                                                \
    if (err_ != 0) {                                                  \
      fprintf(stderr, "%s failed with error flags 0x%x\n", #call, err_); \
      return EXIT_FAILURE;                                            \
    }                                                                 \
  } while (0)

/* Both functions work through the handle's current position, so the order of calls decides where
   each value lands. */
static int build(vesk_handle h) {
  static const char *const axes[][2] = {{"omega", "rotation"}, {"phi", "rotation"},
                                        {"detector_z", "translation"}};
  CHECK(vesk_new_datablock(h, "scan_0001"));
  CHECK(vesk_new_category(h, "diffrn_radiation_wavelength"));
  CHECK(vesk_new_column(h, "id"));
  CHECK(vesk_new_row(h));
  CHECK(vesk_set_value(h, "WAVELENGTH1"));
  /* No new row is made here: the wavelength belongs beside WAVELENGTH1, in the row already added. */
  CHECK(vesk_new_column(h, "wavelength"));
  CHECK(vesk_set_doublevalue(h, "%.15g", 0.9792));
  CHECK(vesk_new_category(h, "axis"));
  CHECK(vesk_new_column(h, "id"));
  CHECK(vesk_new_column(h, "type"));
  /* Three axis pairs give three passes, so the category ends with 2 columns and 3 rows. */
  for (size_t i = 0; i < sizeof axes / sizeof axes[0]; ++i) {
    CHECK(vesk_new_row(h));
    /* The previous pass ended on "type", so the column has to be chosen again before the id is
       stored. */
    CHECK(vesk_find_column(h, "id"));
    CHECK(vesk_set_value(h, axes[i][0]));
    CHECK(vesk_find_column(h, "type"));
    CHECK(vesk_set_value(h, axes[i][1]));
  }
  return 0;
}

/* Each count is taken after its parent is selected, since it bounds the loop one level down. One
   name pointer serves all levels, so each name is printed before the next is fetched. */
static int walk(vesk_handle h) {
  unsigned blocks = 0, categories = 0, columns = 0, rows = 0;
  const char *name = NULL, *value = NULL, *type = NULL;
  CHECK(vesk_count_datablocks(h, &blocks));
  for (unsigned b = 0; b < blocks; ++b) {
    CHECK(vesk_select_datablock(h, b));
    CHECK(vesk_datablock_name(h, &name));
    printf("data_%s\n", name);
    CHECK(vesk_count_categories(h, &categories));
    for (unsigned c = 0; c < categories; ++c) {
      CHECK(vesk_select_category(h, c));
      CHECK(vesk_category_name(h, &name));
      CHECK(vesk_count_columns(h, &columns));
      CHECK(vesk_count_rows(h, &rows));
      printf("  category %s: %u columns, %u rows\n", name, columns, rows);
      for (unsigned k = 0; k < columns; ++k) {
        CHECK(vesk_select_column(h, k));
        CHECK(vesk_column_name(h, &name));
        printf("    %-12s", name);
        for (unsigned r = 0; r < rows; ++r) {
          CHECK(vesk_select_row(h, r));
          CHECK(vesk_get_value(h, &value));
          CHECK(vesk_get_typeofvalue(h, &type));
          /* A cell may have no value or type; the fallbacks keep null away from %s. */
          printf(" %s (%s)", value ? value : "<none>", type ? type : "none");
        }
        printf("\n");
      }
    }
  }
  return 0;
}

int main(void) {
  vesk_handle h = NULL;
  CHECK(vesk_make_handle(&h));
  int result = build(h);
  if (result == 0)
    result = walk(h);
  /* Reached even when build or walk failed; a failure here replaces their result. */
  CHECK(vesk_free_handle(h));
  return result;
}
