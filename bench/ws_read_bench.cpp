// Reading a commented file with and without whitespace retention: the
// cost of keeping every comment and blank is the ratio of the two times.
//
//   vesk_bench --benchmark_filter='BM_ReadCommented'
//
// The text is about 100 MB, generated in memory and shaped as people and
// programs lay such files out: comment lines before and between the data
// blocks, comments after single items and among the rows of each loop,
// and values padded to aligned columns.  Arg 0 reads without retention,
// arg 1 with VESK_PARSE_WS; ratio_to_plain (arg 1 only) is its time over
// the time of arg 0 in the same process.  The time is the read alone;
// free_ms is what freeing the tree then took.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <vesk/vesk.h>

namespace {

// One data block: a comment heading, single items with and without
// comments after them, and a loop of 12 aligned columns whose rows are
// interrupted by comment lines and now and then end in a comment.
void commented_block(std::string &text, size_t block, size_t rows, unsigned &seed) {
  char line[256];
  int n = std::snprintf(line, sizeof line,
                        "\n#\n# Structure %zu: refined model, generated for timing\n#\n\n"
                        "data_model_%zu\n\n",
                        block, block);
  text.append(line, static_cast<size_t>(n));
  text +=
      "_cell.length_a                    54.230   # Angstrom\n"
      "_cell.length_b                    58.720   # Angstrom\n"
      "_cell.length_c                    66.910\n"
      "_cell.angle_alpha                 90.00    # right angles\n"
      "_cell.angle_beta                  90.00\n"
      "_cell.angle_gamma                 90.00\n"
      "_symmetry.space_group_name_H-M    'P 21 21 21'\n"
      "\n"
      "# Atom sites, one row an atom\n"
      "loop_\n"
      "_atom_site.group_PDB\n"
      "_atom_site.id              # serial number\n"
      "_atom_site.type_symbol\n"
      "_atom_site.label_atom_id\n"
      "_atom_site.label_comp_id\n"
      "_atom_site.label_asym_id\n"
      "_atom_site.label_seq_id\n"
      "_atom_site.Cartn_x         # orthogonal coordinates\n"
      "_atom_site.Cartn_y\n"
      "_atom_site.Cartn_z\n"
      "_atom_site.occupancy\n"
      "_atom_site.B_iso_or_equiv\n";
  static const char *atoms[] = {"N", "CA", "C", "O", "CB", "CG", "OD1", "ND2"};
  static const char *residues[] = {"MET", "ASN", "ILE", "PHE", "GLU", "LEU", "LYS", "ARG"};
  for (size_t i = 0; i < rows; ++i) {
    seed = seed * 1103515245u + 12345u;
    const size_t residue = i / 8 + 1;
    if (i % 8 == 0) {
      n = std::snprintf(line, sizeof line, "# residue %zu %s\n", residue,
                        residues[(seed >> 12) % 8]);
      text.append(line, static_cast<size_t>(n));
    }
    const char *atom = atoms[i % 8];
    n = std::snprintf(line, sizeof line, "ATOM %6zu %-2c %-4s %-3s A %5zu %8.3f %8.3f %8.3f %5.2f %6.2f",
                      i + 1, atom[0], atom, residues[(seed >> 12) % 8], residue,
                      ((seed >> 4) % 100000) / 1000.0, ((seed >> 7) % 100000) / 1000.0,
                      ((seed >> 10) % 100000) / 1000.0, 1.0, ((seed >> 3) % 5000) / 100.0);
    text.append(line, static_cast<size_t>(n));
    text += (seed >> 20) % 7 == 0 ? "  # weak\n" : "\n";
  }
  text += "#\n";
}

std::string commented_text(size_t bytes) {
  std::string text =
      "# Models of one structure, as a refinement program writes them\n"
      "# and a curator annotates them by hand.\n";
  text.reserve(bytes + (1 << 20));
  unsigned seed = 12345;
  for (size_t block = 1; text.size() < bytes; ++block)
    commented_block(text, block, 10000, seed);
  text += "\n# end of file\n";
  return text;
}

const std::string &shared_text() {
  static const std::string text = commented_text(100u << 20);
  return text;
}

// One read of the text with flags; the time in seconds, or a negative
// number when the read failed.  *freeing is the time the tree then takes
// to go.
double read_once(const std::string &text, int flags, double *freeing = nullptr) {
  vesk_handle handle = nullptr;
  if (vesk_make_handle(&handle) != 0)
    return -1;
  vesk_set_vesk_logfile(handle, nullptr);
  const auto start = std::chrono::steady_clock::now();
  const int err = vesk_read_buffered_file(handle, nullptr, flags, text.data(), text.size());
  const auto stop = std::chrono::steady_clock::now();
  const bool failed = err != 0 || handle->warnings != 0 || handle->errors != 0;
  vesk_free_handle(handle);
  if (freeing != nullptr)
    *freeing = std::chrono::duration<double>(std::chrono::steady_clock::now() - stop).count();
  return failed ? -1 : std::chrono::duration<double>(stop - start).count();
}

double plain_seconds = 0;

void BM_ReadCommented(benchmark::State &state) {
  const std::string &text = shared_text();
  const int flags = state.range(0) != 0 ? VESK_PARSE_WS : 0;
  double total = 0, freeing = 0;
  for (auto _ : state) {
    const double seconds = read_once(text, flags, &freeing);
    if (seconds < 0) {
      state.SkipWithError("read failed");
      break;
    }
    state.SetIterationTime(seconds);
    total += seconds;
  }
  const double mean = state.iterations() > 0 ? total / static_cast<double>(state.iterations()) : 0;
  if (flags == 0) {
    plain_seconds = mean;
  } else {
    if (plain_seconds == 0)
      plain_seconds = read_once(text, 0);
    if (plain_seconds > 0)
      state.counters["ratio_to_plain"] = mean / plain_seconds;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["free_ms"] = freeing * 1e3;
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ReadCommented)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
