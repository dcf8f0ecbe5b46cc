// A C++17 program built against the installed library through find_package.
#include <cstdio>
#include <string_view>
#include <vesk/vesk.h>
#include <vesk/vesk_stx.h>  // installed, though vesk.h leaves it out

int main() {
  vesk_handle h = nullptr;
  if (vesk_make_handle(&h) != 0) return 1;
  if (vesk_new_datablock(h, "block") != 0) return 2;
  unsigned blocks = 0;
  if (vesk_count_datablocks(h, &blocks) != 0 || blocks != 1) return 3;
  const char *name = nullptr;
  if (vesk_datablock_name(h, &name) != 0 || std::string_view(name) != "block") return 4;
  if (vesk_free_handle(h) != 0) return 5;
  if (ERROR != 271 || BINARY != 268) return 6;
  std::puts("c++ consumer: ok");
  return 0;
}
