// Reading a large macromolecular file and freeing its tree: a generated
// mmCIF text of about 100 MB whose bulk is one atom_site loop of 1.2
// million rows and 20 columns of short values, read wide (lines over 80
// columns allowed, as such files have) from a stream over the text in
// memory, then freed with its handle; the second case has a long text
// field after the loop.
//
//   vesk_bench --benchmark_filter=BM_ReadFreeMmcif
//
// The time measured is read plus free; bytes_per_second is the text over
// that time.  Counters:
//   read_s, free_s     the two parts of one pass (the last one)
//   free_over_read     free_s / read_s
//   peak_rss_per_byte  growth of the resident set during the read, over the
//                      text's size: the peak (VmHWM, reset through
//                      /proc/self/clear_refs just before reading) less the
//                      resident size before; the largest of the passes,
//                      which is the first, before the allocator keeps
//                      memory from an earlier pass
//   rss_after_read_per_byte  the growth of the resident set once read
//   tree_heap_per_byte heap in use by the tree once read (mallinfo2, chunk
//                      overheads included; memory the reader maps for itself
//                      is not heap), over the text's size
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include <vesk/vesk.h>

namespace {

// A data block like a deposited structure's: a few items and small loops,
// then the atom sites.  Lines reach about 90 columns.
std::string mmcif_text(size_t rows, bool text_after) {
  std::string text =
      "data_1BNC\n"
      "_entry.id 1BNC\n"
      "_cell.entry_id 1BNC\n"
      "_cell.length_a 61.320\n"
      "_cell.length_b 61.320\n"
      "_cell.length_c 187.580\n"
      "_cell.angle_alpha 90.00\n"
      "_cell.angle_beta 90.00\n"
      "_cell.angle_gamma 120.00\n"
      "_symmetry.entry_id 1BNC\n"
      "_symmetry.space_group_name_H-M 'P 61 2 2'\n"
      "#\n"
      "loop_\n"
      "_entity.id\n_entity.type\n_entity.pdbx_description\n"
      "1 polymer 'RIBONUCLEASE A'\n"
      "2 water   water\n"
      "#\n"
      "loop_\n";
  static const char *columns[] = {
      "group_PDB", "id", "type_symbol", "label_atom_id", "label_alt_id", "label_comp_id",
      "label_asym_id", "label_entity_id", "label_seq_id", "pdbx_PDB_ins_code", "Cartn_x",
      "Cartn_y", "Cartn_z", "occupancy", "B_iso_or_equiv", "pdbx_formal_charge", "auth_seq_id",
      "auth_asym_id", "auth_atom_id", "pdbx_PDB_model_num"};
  for (const char *c : columns)
    text += std::string("_atom_site.") + c + "\n";
  static const char *atoms[] = {"N", "CA", "C", "O", "CB", "CG", "OD1", "ND2", "CD1", "NE2"};
  static const char *residues[] = {"MET", "ASN", "ILE", "PHE", "GLU", "LEU", "LYS", "ARG", "HOH"};
  static const char *chains[] = {"A", "B", "C", "D"};
  text.reserve(text.size() + rows * 86);
  char line[192];
  unsigned seed = 2027;
  for (size_t i = 0; i < rows; ++i) {
    seed = seed * 1103515245u + 12345u;
    const char *atom = atoms[(seed >> 8) % 10];
    const char *residue = residues[(seed >> 12) % 9];
    const char *chain = chains[i / 300000 % 4];
    const int seq = static_cast<int>(i / 9 % 9999 + 1);
    const double x = static_cast<int>((seed >> 4) % 200000 - 100000) / 1000.0;
    const double y = static_cast<int>((seed >> 6) % 200000 - 100000) / 1000.0;
    const double z = static_cast<int>((seed >> 9) % 200000 - 100000) / 1000.0;
    const int n = std::snprintf(
        line, sizeof line, "%s %zu %c %s . %s %s 1 %d ? %.3f %.3f %.3f 1.00 %.2f ? %d %s %s 1\n",
        residue[0] == 'H' ? "HETATM" : "ATOM", i + 1, atom[0], atom, residue, chain, seq, x, y, z,
        ((seed >> 3) % 9000) / 100.0, seq, chain, atom);
    text.append(line, static_cast<size_t>(n));
  }
  text += "#\n";
  // A text field after the atom sites, as the categories that follow them
  // in deposited files may hold: the whole tree must still be freed
  // without a look at each of its cells.
  if (text_after) {
    text += "_pdbx_entity_poly.pdbx_seq_one_letter_code\n;";
    for (int line = 0; line < 8; ++line)
      text += "MKETAAAKFERQHMDSSTSAASSSNYCNQMMKSRNLTKDRCKPVNTFVHESLADVQAVCSQKNVACKNGQTNCYQSYSTMSITDCRETGSSKY\n";
    text += ";\n";
  }
  return text;
}

size_t status_field(const char *field) {
  std::ifstream status("/proc/self/status");
  std::string key;
  size_t value = 0;
  while (status >> key) {
    if (key == field) {
      status >> value;
      return value * 1024;
    }
    status.ignore(1 << 16, '\n');
  }
  return 0;
}

void reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

void BM_ReadFreeMmcif(benchmark::State &state) {
  const std::string text = mmcif_text(static_cast<size_t>(state.range(0)), state.range(1) != 0);
  const double size = static_cast<double>(text.size());
  double peak = 0, rss = 0, tree = 0, read_s = 0, free_s = 0;
  using clock = std::chrono::steady_clock;
  for (auto _ : state) {
    vesk_handle handle = nullptr;
    if (vesk_make_handle(&handle) != 0) {
      state.SkipWithError("no handle");
      break;
    }
    vesk_set_vesk_logfile(handle, nullptr);
    FILE *stream = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    const size_t before = status_field("VmRSS:");
    const size_t heap_before = heap_in_use();
    reset_peak();
    const auto t0 = clock::now();
    const int err = vesk_read_widefile(handle, stream, 0);
    const auto t1 = clock::now();
    peak = std::max(peak, static_cast<double>(status_field("VmHWM:") - before) / size);
    rss = static_cast<double>(status_field("VmRSS:") - before) / size;
    tree = static_cast<double>(heap_in_use() - heap_before) / size;
    unsigned rows = 0;
    const bool counted = vesk_find_category(handle, "atom_site") == 0 &&
                         vesk_count_rows(handle, &rows) == 0 &&
                         rows == static_cast<unsigned>(state.range(0));
    const bool failed = err != 0 || handle->warnings != 0 || !counted;
    const auto t2 = clock::now();
    vesk_free_handle(handle);
    const auto t3 = clock::now();
    if (failed) {
      state.SkipWithError("read failed");
      break;
    }
    read_s = std::chrono::duration<double>(t1 - t0).count();
    free_s = std::chrono::duration<double>(t3 - t2).count();
    state.SetIterationTime(read_s + free_s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["read_s"] = read_s;
  state.counters["free_s"] = free_s;
  state.counters["free_over_read"] = read_s > 0 ? free_s / read_s : 0;
  state.counters["peak_rss_per_byte"] = peak;
  state.counters["rss_after_read_per_byte"] = rss;
  state.counters["tree_heap_per_byte"] = tree;
  state.counters["MB"] = size / 1e6;
}
BENCHMARK(BM_ReadFreeMmcif)
    ->Args({1200000, 0})
    ->Args({1200000, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
