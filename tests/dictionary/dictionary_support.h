// Helpers of the dictionary tests: reading texts and files into handles with
// the log captured, converting dictionaries, and the digest as rows of text.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <vesk/vesk.h>

namespace vesk_dictionary_test {

inline std::string data_dir() { return std::string(VESK_SOURCE_DIR) + "/../shared/data"; }

// A handle and the log of its last read.
struct Reader {
  vesk_handle handle = nullptr;
  std::string log;
  int result = 0;
  Reader() { EXPECT_EQ(vesk_make_handle(&handle), 0); }
  ~Reader() { vesk_free_handle(handle); }
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;

  // Reads the stream with the log captured.
  int read_stream(FILE *stream, int flags = 0) {
    char *buffer = nullptr;
    size_t size = 0;
    FILE *log_stream = open_memstream(&buffer, &size);
    vesk_set_vesk_logfile(handle, log_stream);
    result = vesk_read_file(handle, stream, flags);
    std::fclose(log_stream);
    vesk_set_vesk_logfile(handle, nullptr);
    log.assign(buffer != nullptr ? buffer : "");
    std::free(buffer);
    return result;
  }
  int read_text(const std::string &text, int flags = 0) {
    FILE *stream = fmemopen(nullptr, text.size() + 1, "w+");
    std::fwrite(text.data(), 1, text.size(), stream);
    std::rewind(stream);
    return read_stream(stream, flags);
  }
  int read_path(const std::string &path, int flags = 0) {
    FILE *stream = std::fopen(path.c_str(), "rb");
    if (stream == nullptr) {
      ADD_FAILURE() << "cannot open " << path;
      return -1;
    }
    return read_stream(stream, flags);
  }

  // The log's lines that hold text.
  std::vector<std::string> lines_with(const std::string &text) const {
    std::vector<std::string> found;
    size_t start = 0;
    while (start < log.size()) {
      size_t end = log.find('\n', start);
      if (end == std::string::npos)
        end = log.size();
      const std::string line = log.substr(start, end - start);
      if (line.find(text) != std::string::npos)
        found.push_back(line);
      start = end + 1;
    }
    return found;
  }
};

// The text of a cell, "-" for none.
inline std::string text_of(const vesk_node *column, unsigned row) {
  if (column == nullptr || row >= column->children || column->child[row] == nullptr)
    return "-";
  return reinterpret_cast<const char *>(column->child[row]) + 1;
}

// A category of the digest as rows of "col=value" separated by "|".
inline std::vector<std::string> rows_of(vesk_handle dictionary, const char *category) {
  std::vector<std::string> rows;
  vesk_node *root = nullptr, *block = nullptr, *cat = nullptr;
  if (vesk_find_parent(&root, dictionary->node, VESK_ROOT) != 0 ||
      vesk_find_child(&block, root, "vesk_dictionary") != 0 ||
      vesk_find_child(&cat, block, category) != 0)
    return rows;
  unsigned count = 0;
  for (unsigned c = 0; c < cat->children; ++c)
    count = cat->child[c]->children > count ? cat->child[c]->children : count;
  for (unsigned r = 0; r < count; ++r) {
    std::string row;
    for (unsigned c = 0; c < cat->children; ++c) {
      if (c > 0)
        row += "|";
      row += text_of(cat->child[c], r);
    }
    rows.push_back(row);
  }
  return rows;
}

// The names of a digest category's columns, in order.
inline std::vector<std::string> columns_of(vesk_handle dictionary, const char *category) {
  std::vector<std::string> names;
  vesk_node *root = nullptr, *block = nullptr, *cat = nullptr;
  if (vesk_find_parent(&root, dictionary->node, VESK_ROOT) != 0 ||
      vesk_find_child(&block, root, "vesk_dictionary") != 0 ||
      vesk_find_child(&cat, block, category) != 0)
    return names;
  for (unsigned c = 0; c < cat->children; ++c)
    names.push_back(cat->child[c]->name);
  return names;
}

}  // namespace vesk_dictionary_test
