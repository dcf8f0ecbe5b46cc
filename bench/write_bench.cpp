// Writing a large loop table as CIF text: bytes of output per second, with
// the plain fwrite of the same bytes to the same kind of file for
// reference.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include <vesk/vesk.h>

namespace {

constexpr unsigned kColumns = 10;

// A handle holding one category of `rows` rows of 10 short values (numbers,
// words and a few quoted texts, as a reflection list has), classified by a
// first write so that every measured write does the same work.
struct Table {
  vesk_handle handle = nullptr;
  std::string output;  // what one write produces

  explicit Table(unsigned rows) {
    vesk_make_handle(&handle);
    vesk_new_datablock(handle, "bench");
    vesk_new_category(handle, "refln");
    vesk_node *columns[kColumns];
    for (unsigned c = 0; c < kColumns; ++c) {
      const std::string name = "col_" + std::to_string(c);
      vesk_new_column(handle, name.c_str());
      columns[c] = handle->node;
    }
    char text[32];
    for (unsigned r = 0; r < rows; ++r) {
      for (unsigned c = 0; c < kColumns; ++c) {
        if (c == 9 && r % 16 == 0)
          std::snprintf(text, sizeof text, "o %u", r);
        else if (c == 9)
          std::snprintf(text, sizeof text, "obs");
        else if (c < 3)
          std::snprintf(text, sizeof text, "%d", static_cast<int>(r % 61) - 30);
        else
          std::snprintf(text, sizeof text, "%.3f", (r * 7 + c) % 100000 / 7.0);
        vesk_add_columnrow(columns[c], vesk_copy_string(nullptr, text, '\x80'));
      }
    }
    FILE *f = std::tmpfile();
    vesk_write_file(handle, f, 0, VESK_OUTPUT_CIF, 0, 0);
    const long size = std::ftell(f);
    output.resize(static_cast<size_t>(size));
    std::rewind(f);
    if (std::fread(output.data(), 1, output.size(), f) != output.size())
      output.clear();
    std::fclose(f);
  }
  ~Table() { vesk_free_handle(handle); }
};

Table &table() {
  static Table t(1000000);
  return t;
}

void BM_WriteLoopTable(benchmark::State &state) {
  Table &t = table();
  FILE *f = std::tmpfile();
  for (auto _ : state) {
    std::rewind(f);
    if (vesk_write_file(t.handle, f, 0, VESK_OUTPUT_CIF, 0, 0) != 0)
      state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(t.output.size()));
  state.counters["output_MB"] = static_cast<double>(t.output.size()) / 1e6;
  std::fclose(f);
}
BENCHMARK(BM_WriteLoopTable)->Unit(benchmark::kMillisecond);

// The same table as built by calls, its values not yet typed: each write
// classifies them first (the type bytes are reset outside the timing).
void BM_WriteLoopTableUntyped(benchmark::State &state) {
  Table &t = table();
  FILE *f = std::tmpfile();
  vesk_node *category = t.handle->node;
  while (category->type != VESK_CATEGORY)
    category = category->parent;
  for (auto _ : state) {
    state.PauseTiming();
    for (unsigned c = 0; c < category->children; ++c) {
      vesk_node *column = category->child[c];
      for (unsigned r = 0; r < column->children; ++r)
        reinterpret_cast<char *>(column->child[r])[0] = '\x80';
    }
    std::rewind(f);
    state.ResumeTiming();
    if (vesk_write_file(t.handle, f, 0, VESK_OUTPUT_CIF, 0, 0) != 0)
      state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(t.output.size()));
  std::fclose(f);
}
BENCHMARK(BM_WriteLoopTableUntyped)->Unit(benchmark::kMillisecond);

// The same bytes written with fwrite in 4096-byte pieces, each flushed, as
// the file object writes them.
void BM_FwriteSameBytes(benchmark::State &state) {
  Table &t = table();
  FILE *f = std::tmpfile();
  for (auto _ : state) {
    std::rewind(f);
    for (size_t i = 0; i < t.output.size(); i += 4096) {
      const size_t n = std::min<size_t>(4096, t.output.size() - i);
      std::fwrite(t.output.data() + i, 1, n, f);
      std::fflush(f);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(t.output.size()));
  std::fclose(f);
}
BENCHMARK(BM_FwriteSameBytes)->Unit(benchmark::kMillisecond);

// One text field of 20 MB in lines of 100 columns, written folded to 80
// columns: each line is cut once, and the work must stay linear in the size
// of the text.
void BM_WriteFoldedText(benchmark::State &state) {
  const size_t size = static_cast<size_t>(state.range(0)) << 20;
  std::string text;
  text.reserve(size + 101);
  for (unsigned line = 0; text.size() < size; ++line) {
    std::string row(99, static_cast<char>('a' + line % 26));
    row[0] = 'x';
    text += row;
    text += '\n';
  }
  vesk_set_warning_messages_enabled(0);  // one "folded" warning per write
  vesk_handle handle = nullptr;
  vesk_make_handle(&handle);
  vesk_new_datablock(handle, "bench");
  vesk_new_category(handle, "text");
  vesk_new_column(handle, "body");
  vesk_new_row(handle);
  vesk_set_value(handle, text.c_str());
  FILE *f = std::tmpfile();
  long written = 0;
  for (auto _ : state) {
    std::rewind(f);
    if (vesk_write_file(handle, f, 0, VESK_OUTPUT_CIF, 0, 0) != 0)
      state.SkipWithError("write failed");
    written = std::ftell(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.counters["output_MB"] = static_cast<double>(written) / 1e6;
  std::fclose(f);
  vesk_free_handle(handle);
  vesk_set_warning_messages_enabled(1);
}
BENCHMARK(BM_WriteFoldedText)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond);

// One CIF 2 table nested range(0) deep, written across lines: the work
// must stay linear in the depth.
void BM_WriteNestedTable(benchmark::State &state) {
  const auto depth = static_cast<size_t>(state.range(0));
  std::string text = "data_bench _n.v ";
  for (size_t i = 0; i < depth; ++i)
    text += "{'k':";
  text += "1";
  text.append(depth, '}');
  text += "\n";
  constexpr int kCif2 = VESK_PARSE_BRACES | VESK_PARSE_PARENS | VESK_PARSE_BRACKETS |
                        VESK_PARSE_TRIPLE_QUOTES | VESK_PARSE_DELIMS;
  vesk_handle handle = nullptr;
  vesk_make_handle(&handle);
  vesk_set_vesk_logfile(handle, nullptr);  // the one long input line draws a warning
  vesk_read_buffered_file(handle, nullptr, kCif2, text.data(), text.size());
  FILE *f = std::tmpfile();
  for (auto _ : state) {
    std::rewind(f);
    if (vesk_write_file(handle, f, 0, VESK_OUTPUT_CIF, kCif2, 0) != 0)
      state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  std::fclose(f);
  vesk_free_handle(handle);
}
BENCHMARK(BM_WriteNestedTable)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
