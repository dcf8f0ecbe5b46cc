// File objects for the codec tests: memory files and stream files holding
// given bytes, and the bytes a memory file holds.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "vesk_file.h"

namespace vesk_test {

// A memory file, optionally holding bytes and positioned at its start.
class MemoryFile {
 public:
  MemoryFile() { EXPECT_EQ(vesk_make_file(&file_, nullptr), 0); }
  explicit MemoryFile(const std::vector<uint8_t> &bytes) : MemoryFile() {
    for (uint8_t b : bytes)
      EXPECT_EQ(vesk_put_character(file_, b), 0);
    EXPECT_EQ(vesk_flush_characters(file_), 0);
    EXPECT_EQ(vesk_set_fileposition(file_, 0, SEEK_SET), 0);
  }
  ~MemoryFile() { vesk_free_file(&file_); }
  MemoryFile(const MemoryFile &) = delete;
  MemoryFile &operator=(const MemoryFile &) = delete;

  vesk_file *get() const { return file_; }

  // Everything written, pending output included.
  std::vector<uint8_t> content() const {
    const auto *base = reinterpret_cast<const uint8_t *>(file_->characters_base);
    const size_t size = static_cast<size_t>(file_->characters - file_->characters_base) + file_->characters_used;
    return {base, base + size};
  }

  long position() const {
    long at = -1;
    EXPECT_EQ(vesk_get_fileposition(file_, &at), 0);
    return at;
  }

 private:
  vesk_file *file_ = nullptr;
};

// A stream file on a temporary stream holding the bytes, positioned at the
// start: its bytes arrive through read-ahead and vesk_get_block.
class StreamFile {
 public:
  explicit StreamFile(const std::vector<uint8_t> &bytes) {
    FILE *stream = std::tmpfile();
    EXPECT_NE(stream, nullptr);
    if (!bytes.empty()) {
      EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), stream), bytes.size());
    }
    std::rewind(stream);
    EXPECT_EQ(vesk_make_file(&file_, stream), 0);
  }
  ~StreamFile() { vesk_free_file(&file_); }
  StreamFile(const StreamFile &) = delete;
  StreamFile &operator=(const StreamFile &) = delete;

  vesk_file *get() const { return file_; }

  long position() const {
    long at = -1;
    EXPECT_EQ(vesk_get_fileposition(file_, &at), 0);
    return at;
  }

 private:
  vesk_file *file_ = nullptr;
};

inline std::string hex(const std::vector<uint8_t> &bytes) {
  std::string s;
  char buf[4];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X ", b);
    s += buf;
  }
  if (!s.empty())
    s.pop_back();
  return s;
}

}  // namespace vesk_test
