// Dictionaries: converting the PDBx dictionary, and reading with it
// attached against reading without.
//
//   vesk_bench --benchmark_filter=BM_Dictionary
//
// BM_DictionaryConvertPdbx converts the PDBx dictionary (read once, before
// timing) into a fresh digest.  BM_DictionaryRead1cbs reads the entry 1CBS
// from memory, argument 0 without and 1 with the PDBx digest attached;
// BM_DictionaryReadMmcif does the same for a generated atom_site loop of
// the given number of rows (20 columns), the read benchmarks' loop.  The
// ratio of the with and without times is the cost of validation.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <vesk/vesk.h>

namespace {

std::string data_path(const char *file) {
  return std::string(VESK_BENCH_SOURCE_DIR) + "/../shared/data/" + file;
}

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

int read_text(vesk_handle handle, const std::string &text) {
  FILE *stream = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
  return vesk_read_file(handle, stream, VESK_PARSE_WIDE);
}

// The PDBx dictionary as read, shared by the cases.
vesk_handle pdbx_source() {
  static vesk_handle source = [] {
    vesk_handle h = nullptr;
    vesk_make_handle(&h);
    vesk_set_vesk_logfile(h, nullptr);
    FILE *stream = std::fopen(data_path("dictionaries/mmcif_pdbx.dic").c_str(), "rb");
    if (stream != nullptr)
      (void)vesk_read_file(h, stream, VESK_PARSE_WIDE);
    return h;
  }();
  return source;
}

// The PDBx digest, converted once.
vesk_handle pdbx_digest() {
  static vesk_handle digest = [] {
    vesk_handle holder = nullptr, d = nullptr;
    vesk_make_handle(&holder);
    (void)vesk_convert_dictionary(holder, pdbx_source());
    vesk_get_dictionary(holder, &d);
    d->refcount++;  // kept for the process
    vesk_free_handle(holder);
    return d;
  }();
  return digest;
}

void BM_DictionaryConvertPdbx(benchmark::State &state) {
  vesk_handle source = pdbx_source();
  for (auto _ : state) {
    vesk_handle holder = nullptr;
    vesk_make_handle(&holder);
    if (vesk_convert_dictionary(holder, source) != 0)
      state.SkipWithError("conversion failed");
    vesk_free_handle(holder);
  }
}
BENCHMARK(BM_DictionaryConvertPdbx)->Unit(benchmark::kMillisecond);

void read_case(benchmark::State &state, const std::string &text) {
  // 2: an empty dictionary, to tell the reader's own cost of going value
  // by value from that of the checks.
  const bool with = state.range(0) != 0;
  static vesk_handle empty = [] {
    vesk_handle h = nullptr;
    vesk_make_handle(&h);
    return h;
  }();
  vesk_handle dictionary = state.range(0) == 2 ? empty : with ? pdbx_digest() : nullptr;
  for (auto _ : state) {
    vesk_handle handle = nullptr;
    vesk_make_handle(&handle);
    vesk_set_vesk_logfile(handle, nullptr);
    if (with)
      vesk_set_dictionary(handle, dictionary);
    (void)read_text(handle, text);
    vesk_free_handle(handle);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_DictionaryRead1cbs(benchmark::State &state) {
  static const std::string text = slurp(data_path("cif/1cbs.cif"));
  read_case(state, text);
}
BENCHMARK(BM_DictionaryRead1cbs)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

std::string atom_sites(size_t rows) {
  std::string text = "data_1BNC\n_entry.id 1BNC\n_cell.entry_id 1BNC\n_cell.length_a 61.320\n#\nloop_\n";
  static const char *columns[] = {
      "group_PDB", "id", "type_symbol", "label_atom_id", "label_alt_id", "label_comp_id",
      "label_asym_id", "label_entity_id", "label_seq_id", "pdbx_PDB_ins_code", "Cartn_x",
      "Cartn_y", "Cartn_z", "occupancy", "B_iso_or_equiv", "pdbx_formal_charge", "auth_seq_id",
      "auth_asym_id", "auth_atom_id", "pdbx_PDB_model_num"};
  for (const char *c : columns)
    text += std::string("_atom_site.") + c + "\n";
  static const char *atoms[] = {"N", "CA", "C", "O", "CB", "CG", "OD1", "ND2", "CD1", "NE2"};
  static const char *residues[] = {"MET", "ASN", "ILE", "PHE", "GLU", "LEU", "LYS", "ARG", "HOH"};
  char line[192];
  unsigned seed = 2027;
  for (size_t i = 0; i < rows; ++i) {
    seed = seed * 1103515245u + 12345u;
    const char *atom = atoms[(seed >> 8) % 10];
    const char *residue = residues[(seed >> 12) % 9];
    const int seq = static_cast<int>(i / 9 % 9999 + 1);
    const double x = static_cast<int>((seed >> 4) % 200000 - 100000) / 1000.0;
    const int n = std::snprintf(
        line, sizeof line, "%s %zu %c %s . %s A 1 %d ? %.3f %.3f %.3f 1.00 %.2f ? %d A %s 1\n",
        residue[0] == 'H' ? "HETATM" : "ATOM", i + 1, atom[0], atom, residue, seq, x, -x, x / 2,
        ((seed >> 3) % 9000) / 100.0, seq, atom);
    text.append(line, static_cast<size_t>(n));
  }
  return text + "#\n";
}

void BM_DictionaryReadMmcif(benchmark::State &state) {
  static const std::string text = atom_sites(200000);
  read_case(state, text);
}
BENCHMARK(BM_DictionaryReadMmcif)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
