/* A C program built against the installed library through pkg-config. */
#include <stdio.h>
#include <string.h>
#include <vesk/vesk.h>

/* vesk.h leaves the grammar's token codes out, so a program may use their
   names for its own. */
#define ERROR (-1)
enum consumer_kind { DATA, STRING, WORD };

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
  if (ERROR != -1 || WORD != 2) return 8;
  puts("c consumer: ok");
  return 0;
}
