// Reading CIF text into a handle: bytes per second, and peak memory as a
// multiple of the text's size, on generated text shaped like a large
// macromolecular file (one loop of 21 columns of short values).
//
//   vesk_bench --benchmark_filter='BM_Read(Stream|Buffer|FrameHeaders|MemcpyReference)'
//
// The 2,600,000-row case is about 200 MB; the two row counts show how the
// time grows with the size.  peak_rss_per_byte is the growth of the
// resident set during the first read of the process (run one case alone,
// e.g. --benchmark_filter=BM_ReadStream/2600000, for a clean figure);
// tree_heap_per_byte the heap the tree read holds.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <vesk/vesk.h>

namespace {

// One loop of atom sites: 21 columns, values of one to seven characters,
// lines within 80 columns.
std::string atom_sites(size_t rows) {
  std::string text = "data_bench\nloop_\n";
  static const char *columns[] = {
      "group_PDB", "id", "type_symbol", "label_atom_id", "label_alt_id", "label_comp_id",
      "label_asym_id", "label_entity_id", "label_seq_id", "pdbx_PDB_ins_code", "Cartn_x",
      "Cartn_y", "Cartn_z", "occupancy", "B_iso_or_equiv", "pdbx_formal_charge",
      "auth_seq_id", "auth_comp_id", "auth_asym_id", "auth_atom_id", "pdbx_PDB_model_num"};
  for (const char *c : columns)
    text += std::string("_atom_site.") + c + "\n";
  static const char *atoms[] = {"N", "CA", "C", "O", "CB", "CG", "OD1", "ND2"};
  static const char *residues[] = {"MET", "ASN", "ILE", "PHE", "GLU", "LEU", "LYS", "ARG"};
  text.reserve(text.size() + rows * 90);
  char line[160];
  unsigned seed = 12345;
  for (size_t i = 0; i < rows; ++i) {
    seed = seed * 1103515245u + 12345u;
    const char *atom = atoms[(seed >> 8) % 8];
    const char *residue = residues[(seed >> 12) % 8];
    const int seq = static_cast<int>(i / 8 % 9999 + 1);
    const double x = ((seed >> 4) % 10000) / 100.0;
    const double y = ((seed >> 7) % 10000) / 100.0;
    const double z = ((seed >> 10) % 10000) / 100.0;
    const int n = std::snprintf(line, sizeof line,
                                "ATOM %zu %c %s . %s A 1 %d ? %.2f %.2f %.2f 1 %.1f ? %d %s A %s 1\n",
                                i + 1, atom[0], atom, residue, seq, x, y, z,
                                ((seed >> 3) % 500) / 10.0, seq, residue, atom);
    text.append(line, static_cast<size_t>(n));
  }
  return text;
}

// The peak resident memory of the process in bytes; reset_peak() starts a
// new measurement.
size_t peak_resident() {
  std::ifstream status("/proc/self/status");
  std::string key;
  size_t value = 0;
  while (status >> key) {
    if (key == "VmHWM:") {
      status >> value;
      return value * 1024;
    }
    status.ignore(1 << 16, '\n');
  }
  return 0;
}
size_t resident() {
  std::ifstream status("/proc/self/status");
  std::string key;
  size_t value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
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

// Bytes of the heap in use, chunk overheads included.
size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// The static library links the validator only when something calls it;
// the reader's checks are part of what is measured.
void link_validator() { benchmark::DoNotOptimize(vesk_validate(nullptr, nullptr, VESK_ROOT, nullptr)); }

// Reads through a stream over the text in memory, as a file is read.
void BM_ReadStream(benchmark::State &state) {
  link_validator();
  const std::string text = atom_sites(static_cast<size_t>(state.range(0)));
  double peak = 0, tree = 0;
  for (auto _ : state) {
    state.PauseTiming();
    vesk_handle handle = nullptr;
    vesk_make_handle(&handle);
    vesk_set_vesk_logfile(handle, nullptr);
    FILE *stream = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    const size_t before = resident();
    const size_t heap_before = heap_in_use();
    reset_peak();
    state.ResumeTiming();
    const int err = vesk_read_file(handle, stream, 0);
    state.PauseTiming();
    // The first read of a process shows the peak; later ones reuse the
    // heap the previous tree left.
    const double size = static_cast<double>(text.size());
    peak = std::max(peak, static_cast<double>(peak_resident() - before) / size);
    tree = static_cast<double>(heap_in_use() - heap_before) / size;
    const bool failed = err != 0 || handle->warnings != 0;
    vesk_free_handle(handle);
    if (failed) {
      state.SkipWithError("read failed");
      break;
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["peak_rss_per_byte"] = peak;
  state.counters["tree_heap_per_byte"] = tree;
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ReadStream)->Arg(260000)->Arg(2600000)->Unit(benchmark::kMillisecond)->Iterations(2);

// Reads the text from a buffer handed over whole.
void BM_ReadBuffer(benchmark::State &state) {
  const std::string text = atom_sites(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    vesk_handle handle = nullptr;
    vesk_make_handle(&handle);
    vesk_set_vesk_logfile(handle, nullptr);
    state.ResumeTiming();
    const int err = vesk_read_buffered_file(handle, nullptr, 0, text.data(), text.size());
    state.PauseTiming();
    vesk_free_handle(handle);
    if (err != 0) {
      state.SkipWithError("read failed");
      break;
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadBuffer)->Arg(260000)->Unit(benchmark::kMillisecond);

// A file of many small data blocks, as a chemical component dictionary or
// a batch of structures is: the two counts, ten times apart, show the time
// growing with the blocks (it grew with their square while each new
// heading was looked for among the blocks before it).
//
//   vesk_bench --benchmark_filter=BM_ReadManyBlocks
void BM_ReadManyBlocks(benchmark::State &state) {
  std::string text;
  for (int64_t i = 0; i < state.range(0); ++i)
    text += "data_comp_" + std::to_string(i) + "\n_chem_comp.id C" + std::to_string(i) + "\n_chem_comp.type solid\n";
  for (auto _ : state) {
    state.PauseTiming();
    vesk_handle handle = nullptr;
    vesk_make_handle(&handle);
    vesk_set_vesk_logfile(handle, nullptr);
    state.ResumeTiming();
    const int err = vesk_read_buffered_file(handle, nullptr, 0, text.data(), text.size());
    state.PauseTiming();
    vesk_free_handle(handle);
    if (err != 0) {
      state.SkipWithError("read failed");
      break;
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["blocks"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ReadManyBlocks)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// One data block of many save frames, as a DDL2 or DDLm dictionary holds
// (the PDBx dictionary has about 7,000): the same check for frames.
//
//   vesk_bench --benchmark_filter=BM_ReadManyFrames
void BM_ReadManyFrames(benchmark::State &state) {
  std::string text = "data_dictionary\n";
  for (int64_t i = 0; i < state.range(0); ++i)
    text += "save__item_" + std::to_string(i) + "\n_item.name '_item_" + std::to_string(i) + "'\nsave_\n";
  for (auto _ : state) {
    state.PauseTiming();
    vesk_handle handle = nullptr;
    vesk_make_handle(&handle);
    vesk_set_vesk_logfile(handle, nullptr);
    state.ResumeTiming();
    const int err = vesk_read_buffered_file(handle, nullptr, 0, text.data(), text.size());
    state.PauseTiming();
    vesk_free_handle(handle);
    if (err != 0) {
      state.SkipWithError("read failed");
      break;
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["frames"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ReadManyFrames)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Reads text into a fresh handle, once an iteration, timing the read only.
void read_text_bench(benchmark::State &state, const std::string &text) {
  for (auto _ : state) {
    state.PauseTiming();
    vesk_handle handle = nullptr;
    vesk_make_handle(&handle);
    vesk_set_vesk_logfile(handle, nullptr);
    state.ResumeTiming();
    const int err = vesk_read_buffered_file(handle, nullptr, 0, text.data(), text.size());
    state.PauseTiming();
    vesk_free_handle(handle);
    if (err != 0) {
      state.SkipWithError("read failed");
      break;
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// One data block of many categories, each a single item, then as many
// again each a loop of one column: each new category name was looked for
// among the categories before it.
//
//   vesk_bench --benchmark_filter=BM_ReadManyCategories
void BM_ReadManyCategories(benchmark::State &state) {
  std::string text = "data_many\n";
  const int64_t half = state.range(0) / 2;
  for (int64_t i = 0; i < half; ++i)
    text += "_c" + std::to_string(i) + ".x 1\n";
  for (int64_t i = half; i < state.range(0); ++i)
    text += "loop_ _c" + std::to_string(i) + ".x 1 2\n";
  read_text_bench(state, text);
  state.counters["categories"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ReadManyCategories)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// One category of many columns: as single items (second argument 0) or
// as the header of one loop (1).  Each new column name was looked for
// among the columns before it.
//
//   vesk_bench --benchmark_filter=BM_ReadManyColumns
void BM_ReadManyColumns(benchmark::State &state) {
  std::string text = "data_many\n";
  if (state.range(1) == 0) {
    for (int64_t i = 0; i < state.range(0); ++i)
      text += "_c.x" + std::to_string(i) + " 1\n";
  } else {
    text += "loop_\n";
    for (int64_t i = 0; i < state.range(0); ++i)
      text += "_c.x" + std::to_string(i) + "\n";
    for (int64_t i = 0; i < state.range(0); ++i)
      text += "1\n";
  }
  read_text_bench(state, text);
  state.counters["columns"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ReadManyColumns)
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond);

// Many small trees, as a series of frames is read: a handle made, a short
// header read into it and the handle freed, once per frame.
void BM_ReadFrameHeaders(benchmark::State &state) {
  const std::string text =
      "data_frame\n_diffrn.id d\n_diffrn_source.current 80\n_diffrn_radiation.wavelength 0.97\n"
      "loop_\n_axis.id\n_axis.type\n_axis.vector[1]\n_axis.vector[2]\n_axis.vector[3]\n"
      "omega rotation 1 0 0\nkappa rotation 0.91 0.42 0\nphi rotation 1 0 0\n"
      "_array_data.header_convention SLS_1.0\n_array_data.id image_1\n";
  for (auto _ : state) {
    vesk_handle handle = nullptr;
    vesk_make_handle(&handle);
    vesk_set_vesk_logfile(handle, nullptr);
    const int err = vesk_read_buffered_file(handle, nullptr, 0, text.data(), text.size());
    vesk_free_handle(handle);
    if (err != 0) {
      state.SkipWithError("read failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadFrameHeaders);

// The physical reference: copying the same bytes.
void BM_ReadMemcpyReference(benchmark::State &state) {
  const std::string text = atom_sites(static_cast<size_t>(state.range(0)));
  std::string copy(text.size(), '\0');
  for (auto _ : state) {
    std::memcpy(copy.data(), text.data(), text.size());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadMemcpyReference)->Arg(260000);

}  // namespace
