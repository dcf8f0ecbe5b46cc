/* Writes the bundled example image examples/data/example.cbf: a small
 * synthetic detector frame of 64 x 64 32-bit counts, compressed with the
 * byte-offset scheme and carrying its MD5 digest, with the imgCIF
 * categories that describe the array.
 *
 *   vesk_example_make_cbf [OUTPUT]      (default: example.cbf)
 *
 * The image is made from a fixed seed, so every run writes the same bytes:
 * a sloping background with counting noise, a dozen Bragg spots, a beam
 * stop shadow, two dead pixels (-1) and one overloaded pixel. */
#include <stdio.h>
#include <stdlib.h>

#include <vesk/vesk.h>

#define FAST 64
#define SLOW 64
#define OVERLOAD 1048575

static unsigned int rng_state = 20261222u;

/* A small linear congruential generator: enough for noise, and the same
 * everywhere. */
static unsigned int next_random(void) {
  rng_state = rng_state * 1103515245u + 12345u;
  return (rng_state >> 16) & 0x7fff;
}

static void make_image(int *image) {
  static const int spots[12][3] = {{10, 12, 900},  {20, 45, 4000}, {33, 8, 250},   {40, 40, 12000},
                                   {50, 20, 700},  {55, 55, 300},  {12, 50, 1800}, {28, 30, 600},
                                   {45, 10, 2500}, {60, 35, 150},  {5, 30, 3300},  {36, 58, 800}};
  int x, y, s;
  for (y = 0; y < SLOW; ++y) {
    for (x = 0; x < FAST; ++x) {
      /* Background falling off from the beam centre, with noise. */
      int dx = x - 32, dy = y - 32;
      int background = 40 - (dx * dx + dy * dy) / 64;
      int value = background + (int)(next_random() % 13) - 6;
      for (s = 0; s < 12; ++s) {
        int sx = x - spots[s][0], sy = y - spots[s][1];
        int r2 = sx * sx + sy * sy;
        if (r2 <= 4)
          value += spots[s][2] >> r2;
      }
      /* The beam stop and its arm throw a shadow. */
      if ((dx * dx + dy * dy <= 9) || (x >= 31 && x <= 33 && y < 32))
        value = (int)(next_random() % 3);
      image[y * FAST + x] = value < 0 ? 0 : value;
    }
  }
  image[7 * FAST + 3] = -1;
  image[60 * FAST + 61] = -1;
  image[40 * FAST + 40] = OVERLOAD;
}

/* Each step returns 0 or error flags; the first failure ends the program. */
#define CHECK(call)                                                      \
  do {                                                                   \
    int err_ = (call);                                                   \
    if (err_) {                                                          \
      fprintf(stderr, "vesk_example_make_cbf: %s failed: 0x%x\n", #call, \
              (unsigned int)err_);                                       \
      return 1;                                                          \
    }                                                                    \
  } while (0)

static int set_column(vesk_handle h, const char *column, const char *value) {
  int err = vesk_find_column(h, column);
  if (err)
    err = vesk_new_column(h, column);
  if (!err)
    err = vesk_set_value(h, value);
  return err;
}

int main(int argc, char **argv) {
  const char *output = argc > 1 ? argv[1] : "example.cbf";
  static int image[FAST * SLOW];
  vesk_handle h = NULL;
  FILE *out;
  int err;

  make_image(image);
  CHECK(vesk_make_handle(&h));
  CHECK(vesk_new_datablock(h, "example"));

  CHECK(vesk_new_category(h, "diffrn"));
  CHECK(vesk_new_column(h, "id"));
  CHECK(vesk_new_row(h));
  CHECK(vesk_set_value(h, "SYNTHETIC"));

  CHECK(vesk_new_category(h, "array_structure"));
  CHECK(vesk_new_column(h, "id"));
  CHECK(vesk_new_row(h));
  CHECK(vesk_set_value(h, "IMAGE"));
  CHECK(set_column(h, "encoding_type", "signed 32-bit integer"));
  CHECK(set_column(h, "compression_type", "byte_offset"));
  CHECK(set_column(h, "byte_order", "little_endian"));

  /* The dimensions, fastest first. */
  CHECK(vesk_new_category(h, "array_structure_list"));
  CHECK(vesk_new_column(h, "array_id"));
  CHECK(vesk_new_column(h, "index"));
  CHECK(vesk_new_column(h, "dimension"));
  CHECK(vesk_new_column(h, "precedence"));
  CHECK(vesk_new_column(h, "direction"));
  {
    int i;
    for (i = 1; i <= 2; ++i) {
      CHECK(vesk_new_row(h));
      CHECK(set_column(h, "array_id", "IMAGE"));
      CHECK(vesk_find_column(h, "index"));
      CHECK(vesk_set_integervalue(h, i));
      CHECK(vesk_find_column(h, "dimension"));
      CHECK(vesk_set_integervalue(h, i == 1 ? FAST : SLOW));
      CHECK(vesk_find_column(h, "precedence"));
      CHECK(vesk_set_integervalue(h, i));
      CHECK(set_column(h, "direction", "increasing"));
    }
  }

  CHECK(vesk_new_category(h, "array_intensities"));
  CHECK(vesk_new_column(h, "array_id"));
  CHECK(vesk_new_row(h));
  CHECK(vesk_set_value(h, "IMAGE"));
  CHECK(set_column(h, "binary_id", "1"));
  CHECK(set_column(h, "linearity", "linear"));
  CHECK(set_column(h, "overload", "1048575"));
  CHECK(set_column(h, "undefined_value", "-1"));

  CHECK(vesk_new_category(h, "array_data"));
  CHECK(vesk_new_column(h, "array_id"));
  CHECK(vesk_new_row(h));
  CHECK(vesk_set_value(h, "IMAGE"));
  CHECK(set_column(h, "binary_id", "1"));
  CHECK(vesk_new_column(h, "data"));
  CHECK(vesk_set_integerarray_wdims(h, VESK_COMPRESS_BYTE_OFFSET, 1, image, sizeof image[0], 1,
                                    FAST * SLOW, "little_endian", FAST, SLOW, 0, 0));

  out = fopen(output, "wb");
  if (!out) {
    perror(output);
    vesk_free_handle(h);
    return 1;
  }
  /* A CBF with MIME headers and the digest of each section. */
  err = vesk_write_file(h, out, 0, VESK_OUTPUT_CBF, VESK_HDR_MIME | VESK_DIGEST_CHECK, 0);
  if (fclose(out) != 0)
    err |= VESK_ERR_FILECLOSE;
  err |= vesk_free_handle(h);
  if (err) {
    fprintf(stderr, "vesk_example_make_cbf: writing %s failed: 0x%x\n", output, (unsigned int)err);
    remove(output);
    return 1;
  }
  printf("%s: %d x %d 32-bit counts, byte-offset compressed\n", output, FAST, SLOW);
  return 0;
}
