/* Writes one detector frame the way acquisition software does: an imgCIF
 * template is read once, the frame's image and values are filled in by
 * name through the imgCIF layer, and the result is written as CBF.  The
 * frame is then read back and described from its metadata.
 *
 *   vesk_example_frame TEMPLATE OUTPUT
 *
 * tests/imgcif/template.cif is a template of this kind: one detector
 * element whose array has a fast axis and a slow axis. */
#include <stdio.h>
#include <stdlib.h>

#include <vesk/vesk.h>

#define FAST 48
#define SLOW 32

static int fail(const char *what, int err) {
  fprintf(stderr, "vesk_example_frame: %s failed (error flags 0x%x)\n", what, (unsigned)err);
  return 1;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: vesk_example_frame TEMPLATE OUTPUT\n");
    return 2;
  }
  FILE *template_stream = fopen(argv[1], "rb");
  if (template_stream == NULL) {
    perror(argv[1]);
    return 1;
  }
  vesk_handle handle = NULL;
  int err = vesk_make_handle(&handle);
  if (err != 0)
    return fail("vesk_make_handle", err);
  /* The library owns the template's stream from here on. */
  if ((err = vesk_read_template(handle, template_stream)) != 0)
    return fail("vesk_read_template", err);

  static int image[SLOW * FAST];
  for (int s = 0; s < SLOW; ++s)
    for (int f = 0; f < FAST; ++f)
      image[s * FAST + f] = (s * 7 + f * 3) % 50 + ((s - 16) * (s - 16) + (f - 24) * (f - 24) < 9 ? 5000 : 0);

  if ((err = vesk_set_wavelength(handle, 0.9795)) != 0 ||
      (err = vesk_set_pixel_size(handle, 0, 1, 0.172)) != 0 ||
      (err = vesk_set_pixel_size(handle, 0, 2, 0.172)) != 0 ||
      (err = vesk_set_overload(handle, 0, 1048575)) != 0 ||
      (err = vesk_set_integration_time(handle, 0, 0.05)) != 0 ||
      (err = vesk_set_current_timestamp(handle, 0, VESK_NO_TIMEZONE)) != 0 ||
      (err = vesk_set_image(handle, 0, 0, VESK_COMPRESS_BYTE_OFFSET, image, sizeof image[0], 1,
                            SLOW, FAST)) != 0)
    return fail("filling the frame", err);

  FILE *out = fopen(argv[2], "wb");
  if (out == NULL) {
    perror(argv[2]);
    return 1;
  }
  err = vesk_write_file(handle, out, 0, VESK_OUTPUT_CBF, VESK_DIGEST_CHECK, 0);
  if (fclose(out) != 0 && err == 0)
    err = VESK_ERR_FILECLOSE;
  if (err != 0)
    return fail("vesk_write_file", err);
  vesk_free_handle(handle);

  /* Read it back as a data-reduction program would. */
  FILE *in = fopen(argv[2], "rb");
  if (in == NULL) {
    perror(argv[2]);
    return 1;
  }
  if ((err = vesk_make_handle(&handle)) != 0 || (err = vesk_read_file(handle, in, 0)) != 0)
    return fail("reading the frame back", err);
  const char *element = NULL;
  double wavelength = 0, pixel = 0;
  size_t slow = 0, fast = 0;
  static int back[SLOW * FAST];
  if ((err = vesk_get_element_id(handle, 0, &element)) != 0 ||
      (err = vesk_get_wavelength(handle, &wavelength)) != 0 ||
      (err = vesk_get_pixel_size(handle, 0, 1, &pixel)) != 0 ||
      (err = vesk_get_image_size(handle, 0, 0, &slow, &fast)) != 0 ||
      (err = vesk_get_image(handle, 0, 0, back, sizeof back[0], 1, SLOW, FAST)) != 0)
    return fail("the getters", err);
  for (size_t i = 0; i < SLOW * FAST; ++i)
    if (back[i] != image[i])
      return fail("comparing the image", VESK_ERR_FORMAT);
  printf("%s: element %s, %zu x %zu pixels of %g mm, wavelength %g A\n", argv[2], element, slow,
         fast, pixel, wavelength);
  vesk_free_handle(handle);
  return 0;
}
