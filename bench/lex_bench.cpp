// The lexer alone: bytes per second of CIF text turned into tokens, on a
// generated loop of short values, with and without whitespace retention
// (which keeps every blank and so always takes the lexer's general path).
//
//   vesk_bench --benchmark_filter='BM_Lex'
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include <vesk/vesk.h>
#include <vesk/vesk_stx.h>

namespace {

// A loop of 12 columns of one- to seven-character values, 80-column lines.
std::string short_values(size_t rows) {
  std::string text = "data_bench\nloop_\n";
  for (int c = 0; c < 12; ++c)
    text += "_atom_site.c" + std::to_string(c) + "\n";
  static const char *atoms[] = {"N", "CA", "C", "O", "CB", "CG", "OD1", "ND2"};
  char line[160];
  unsigned seed = 12345;
  for (size_t i = 0; i < rows; ++i) {
    seed = seed * 1103515245u + 12345u;
    const int n = std::snprintf(line, sizeof line, "ATOM %zu %s . A %u ? %.2f %.2f %.2f 1 %.1f\t%s\n",
                                i + 1, atoms[(seed >> 8) % 8], (seed >> 12) % 9999,
                                ((seed >> 4) % 10000) / 100.0, ((seed >> 7) % 10000) / 100.0,
                                ((seed >> 10) % 10000) / 100.0, ((seed >> 3) % 500) / 10.0,
                                atoms[(seed >> 16) % 8]);
    text.append(line, static_cast<size_t>(n));
  }
  return text;
}

// Arg 0: plain reading; 1: whitespace retained.
void BM_Lex(benchmark::State &state) {
  const std::string text = short_values(200000);
  const int flags = state.range(0) != 0 ? VESK_PARSE_WS : 0;
  for (auto _ : state) {
    state.PauseTiming();
    vesk_handle handle = nullptr;
    vesk_file *file = nullptr;
    if (vesk_make_handle(&handle) != 0 || vesk_make_file(&file, nullptr) != 0 ||
        vesk_set_io_buffersize(file, text.size() + 1) != 0) {
      state.SkipWithError("setup failed");
      break;
    }
    vesk_set_vesk_logfile(handle, nullptr);
    text.copy(file->characters, text.size());
    file->characters_used = text.size();
    file->read_headers = flags;
    handle->file = file;
    state.ResumeTiming();
    YYSTYPE value;
    int code;
    size_t tokens = 0;
    while ((code = vesk_lex(handle, &value)) != 0 && code != ERROR) {
      if (code != LOOP && code != SAVEEND)
        vesk_free_string(nullptr, value.text);
      ++tokens;
    }
    state.PauseTiming();
    handle->file = nullptr;
    vesk_free_file(&file);
    vesk_free_handle(handle);
    if (code == ERROR) {
      state.SkipWithError("lexing failed");
      break;
    }
    benchmark::DoNotOptimize(tokens);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Lex)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
