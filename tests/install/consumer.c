/* A C program built against the installed library through pkg-config. */
#include <stdio.h>
#include <string.h>
#include <vesk/vesk.h>

/* Each step that fails returns its own exit status, 1 to 7, so the status alone tells which call
   went wrong; 0 means that the value came back unchanged. */
int main(void) {
  vesk_handle h = NULL;
  const char *value = NULL;
  if (vesk_make_handle(&h) != 0) return 1;
  if (vesk_require_category(h, "cell") != 0) return 2;
  if (vesk_require_column(h, "length_a") != 0) return 3;
  if (vesk_new_row(h) != 0) return 4;
  if (vesk_set_value(h, "5.4310") != 0) return 5;
  if (vesk_get_value(h, &value) != 0 || strcmp(value, "5.4310") != 0) return 6;
  if (vesk_free_handle(h) != 0) return 7;
  puts("c consumer: ok");
  return 0;
}
