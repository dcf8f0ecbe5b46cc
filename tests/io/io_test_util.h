// Small helpers for the file-object tests: owning guards and files with
// given content, over a real stream or in memory.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "vesk_file.h"

namespace vesk_test {

struct FileDeleter {
  void operator()(vesk_file *f) const { (void)vesk_free_file(&f); }
};
using FilePtr = std::unique_ptr<vesk_file, FileDeleter>;

inline FilePtr make_file(FILE *stream = nullptr) {
  vesk_file *f = nullptr;
  EXPECT_EQ(vesk_make_file(&f, stream), 0);
  return FilePtr(f);
}

// A stream (owned by the caller or by a file object) holding `bytes`, at
// its start.
inline FILE *stream_with(const std::string &bytes) {
  FILE *s = std::tmpfile();
  EXPECT_NE(s, nullptr);
  EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), s), bytes.size());
  std::rewind(s);
  return s;
}

// A file object over a stream holding `bytes`.
inline FilePtr stream_file_with(const std::string &bytes) { return make_file(stream_with(bytes)); }

// A memory file (no stream) holding `bytes`, with its place at the start.
inline FilePtr memory_file_with(const std::string &bytes) {
  FilePtr f = make_file();
  for (char c : bytes)
    EXPECT_EQ(vesk_put_character(f.get(), static_cast<unsigned char>(c)), 0);
  EXPECT_EQ(vesk_flush_characters(f.get()), 0);
  EXPECT_EQ(vesk_set_fileposition(f.get(), 0, SEEK_SET), 0);
  return f;
}

// The whole content of a memory file.
inline std::string memory_content(const vesk_file *f) {
  return std::string(f->characters_base, static_cast<size_t>(f->characters - f->characters_base) + f->characters_used);
}

// Everything in a stream, from its start; the position is left at the end.
inline std::string stream_content(FILE *s) {
  std::fflush(s);
  std::rewind(s);
  std::string out;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, s)) > 0)
    out.append(chunk, n);
  return out;
}

// Everything written to a file object so far, whether a memory file or a
// stream file (whose pending output is flushed first).
inline std::string written_content(vesk_file *f) {
  EXPECT_EQ(vesk_flush_characters(f), 0);
  return f->temporary ? memory_content(f) : stream_content(f->stream);
}

}  // namespace vesk_test
