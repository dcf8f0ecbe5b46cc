// Helpers of the dictionary tests: reading texts and files into handles with
// the log captured, converting dictionaries, and the digest as rows of text.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include <vesk/vesk.h>

namespace vesk_dictionary_test {

// The shared test data beside the project, or where a clone made elsewhere
// on this machine still finds it.
inline std::string data_dir() {
  for (const std::string &base : {std::string(VESK_SOURCE_DIR) + "/../shared/data",
                                 std::string(VESK_SOURCE_DIR) + "/../../shared/data",
                                 std::string("/work/shared/data")}) {
    if (::access(base.c_str(), R_OK) == 0)
      return base;
  }
  return std::string(VESK_SOURCE_DIR) + "/../shared/data";
}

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

namespace vesk_dictionary_test {

// Converts a dictionary given as text into a new handle's dictionary; the
// data handle is returned (the caller frees it) and *dictionary is its
// digest handle.
inline vesk_handle convert_text(const std::string &text, vesk_handle *dictionary,
                                int flags = 0) {
  Reader source;
  source.read_text(text, flags);
  EXPECT_EQ(source.handle->errors, 0) << source.log;
  vesk_handle data = nullptr;
  EXPECT_EQ(vesk_make_handle(&data), 0);
  EXPECT_EQ(vesk_convert_dictionary(data, source.handle), 0);
  EXPECT_EQ(vesk_get_dictionary(data, dictionary), 0);
  return data;
}

inline vesk_node *digest_category(vesk_handle dictionary, const std::string &name) {
  vesk_node *root = nullptr, *block = nullptr, *cat = nullptr;
  if (vesk_find_parent(&root, dictionary->node, VESK_ROOT) != 0 ||
      vesk_find_child(&block, root, "vesk_dictionary") != 0 ||
      vesk_find_child(&cat, block, name.c_str()) != 0)
    return nullptr;
  return cat;
}

// The rows of a digest category in the named columns, "|"-separated.
inline std::vector<std::string> pick(vesk_handle dictionary, const char *category,
                                     const std::vector<std::string> &columns) {
  std::vector<std::string> rows;
  vesk_node *cat = digest_category(dictionary, category);
  if (cat == nullptr)
    return rows;
  unsigned count = 0;
  for (unsigned c = 0; c < cat->children; ++c)
    count = cat->child[c]->children > count ? cat->child[c]->children : count;
  for (unsigned r = 0; r < count; ++r) {
    std::string row;
    for (size_t i = 0; i < columns.size(); ++i) {
      vesk_node *col = nullptr;
      if (i > 0)
        row += "|";
      row += vesk_find_child(&col, cat, columns[i].c_str()) == 0 ? text_of(col, r) : "?";
    }
    rows.push_back(row);
  }
  return rows;
}

// Checks a hashed column of a digest category against the hashing rules:
// the table's row h holds the first row whose value has code h (an empty
// chain: no value or -1), each row's companion the next row of its code
// (or -1), and the table reaches the largest code.
inline void expect_chains(vesk_handle dictionary, const std::string &category,
                          const std::string &column) {
  SCOPED_TRACE(category + "." + column);
  vesk_node *cat = digest_category(dictionary, category);
  vesk_node *table = digest_category(dictionary, category + "(hash_table)");
  ASSERT_NE(cat, nullptr);
  ASSERT_NE(table, nullptr);
  vesk_node *values = nullptr, *next = nullptr, *heads = nullptr;
  ASSERT_EQ(vesk_find_child(&values, cat, column.c_str()), 0);
  ASSERT_EQ(vesk_find_child(&next, cat, (column + "(hash_next)").c_str()), 0);
  ASSERT_EQ(vesk_find_child(&heads, table, (column + "(hash_next)").c_str()), 0);
  std::vector<long> head(256, -1), expected_next(values->children, -1), last(256, -1);
  int largest = -1;
  for (unsigned r = 0; r < values->children; ++r) {
    const std::string v = text_of(values, r);
    if (v == "-")
      continue;
    unsigned code = 0;
    vesk_compute_hashcode(v.c_str(), &code);
    largest = static_cast<int>(code) > largest ? static_cast<int>(code) : largest;
    if (head[code] < 0)
      head[code] = r;
    else
      expected_next[static_cast<size_t>(last[code])] = r;
    last[code] = r;
  }
  // The table is shared by the category's hashed columns, so it may be
  // longer than this column needs, never shorter.
  EXPECT_GE(heads->children, static_cast<unsigned>(largest + 1));
  EXPECT_LE(heads->children, 256u);
  for (unsigned h = 0; h < heads->children && h < 256; ++h) {
    const std::string stored = text_of(heads, h);
    if (head[h] < 0)
      EXPECT_TRUE(stored == "-" || stored == "-1") << "head " << h << " " << stored;
    else
      EXPECT_EQ(stored, std::to_string(head[h])) << "head " << h;
  }
  for (unsigned r = 0; r < values->children; ++r) {
    if (text_of(values, r) == "-")
      continue;
    EXPECT_EQ(text_of(next, r), std::to_string(expected_next[r])) << "row " << r;
  }
}

// Every hashed column of the digest.
inline void expect_all_chains(vesk_handle dictionary) {
  expect_chains(dictionary, "items", "name");
  expect_chains(dictionary, "items", "category_id");
  expect_chains(dictionary, "items_enumerations", "name");
  expect_chains(dictionary, "categories", "id");
  expect_chains(dictionary, "item_aliases", "item_root");
  expect_chains(dictionary, "item_aliases", "item_alias");
  expect_chains(dictionary, "category_aliases", "category_root");
  expect_chains(dictionary, "category_aliases", "category_alias");
}

}  // namespace vesk_dictionary_test
