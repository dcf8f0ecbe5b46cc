/* Compiled as strict C11 with -pedantic -Werror: every public header must be
   plain C that includes on its own and together. */
#include <vesk/vesk.h>
#include <vesk/vesk_stx.h>

int vesk_c11_header_check(void);
int vesk_c11_header_check(void) { return VESK_ERR_FORMAT; }
