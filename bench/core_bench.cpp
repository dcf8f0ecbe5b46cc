// Building long columns row by row, the shape of large atom-site tables.
#include <benchmark/benchmark.h>

#include "vesk_handle.h"
#include "vesk_string.h"
#include "vesk_tree.h"

namespace {

void BM_AppendRows(benchmark::State &state) {
  const unsigned rows = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    vesk_handle h = nullptr;
    vesk_make_handle(&h);
    vesk_new_datablock(h, "big");
    vesk_new_category(h, "atom_site");
    vesk_new_column(h, "id");
    // After vesk_new_column the handle's node is the new column. Keeping it lets the loop append
    // to the column directly.
    vesk_node *column = h->node;
    for (unsigned r = 0; r < rows; ++r)
      vesk_add_columnrow(column, vesk_copy_string(nullptr, "C1", static_cast<char>(0xC0)));
    unsigned n = 0;
    vesk_count_children(&n, column);
    benchmark::DoNotOptimize(n);
    vesk_free_handle(h);
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
// With ten times the rows, a constant cost per append keeps items per second about level, while a
// cost growing with column length makes it fall.
BENCHMARK(BM_AppendRows)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
