// Whitespace retention inside cif/: where the grammar stores the layout it
// collected, and how the tree writer finds it and writes it back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/vesk_slab.h"
#include "vesk_file.h"
#include "vesk_tree.h"
#include "vesk_types.h"

namespace vesk::detail {

// The places of a data block's or save frame's records.
constexpr unsigned kLayoutBefore = 0;  // before its heading
constexpr unsigned kLayoutAfter = 1;   // after its contents: before "save_", or end of input

// Stores the layout collected in the handle's comment file beside node and
// empties the comment file.  node is a data block or save frame (slot
// kLayoutBefore or kLayoutAfter), a category (slot 0: before "loop_") or a
// column (slot 0: before its name; slot r + 1: before the value of row r).
// An empty comment file stores nothing.
[[nodiscard]] int keep_layout(vesk_handle handle, vesk_node *node, unsigned slot);

// The records made while one tree is read, by the layout they were made
// of: the records before the values of a loop mostly repeat (the rows of a
// loop laid out in aligned columns have the same few layouts), and a
// record found here is shared rather than made again.  Only records in the
// tree's slabs are kept here (the tree frees them whole, never one by one).
class RecordCache {
 public:
  // The record made of raw, or null.
  const char *find(std::string_view raw) const {
    const Entry &e = entries_[slot(raw)];
    if (e.record == nullptr || e.raw.size() != raw.size())
      return nullptr;
    // Short texts: a loop costs less than a call.
    for (size_t i = 0; i < raw.size(); ++i)
      if (e.raw[i] != raw[i])
        return nullptr;
    return e.record;
  }
  // Notes that record was made of raw.  Errors: VESK_ERR_ALLOC.
  [[nodiscard]] int note(std::string_view raw, const char *record);

 private:
  static constexpr size_t kEntries = 256;
  // The entry by the text's length and its first 16 characters, gathered
  // without a chain of dependent steps (the layouts are short).
  static size_t slot(std::string_view raw) {
    uint64_t a = raw.size(), b = 0;
    const size_t n = raw.size() < 16 ? raw.size() : 16;
    for (size_t i = 0; i < n; ++i) {
      const uint64_t c = static_cast<unsigned char>(raw[i]);
      if (i < 8)
        a ^= c << (8 * i);
      else
        b ^= c << (8 * (i - 8));
    }
    const uint64_t h = a * 0x9E3779B97F4A7C15ull ^ b * 0xC2B2AE3D27D4EB4Full;
    return static_cast<size_t>(h >> 56) % kEntries;
  }
  struct Entry {
    std::string raw;
    const char *record = nullptr;
  };
  Entry entries_[kEntries];
};

// The record stored for the layout raw (as collected), made for the tree
// of context or found in cache; null when memory runs out.  A record from
// the cache may be held by other cells: it is released, never changed.
// converted is scratch room kept by the caller from one call to the next.
[[nodiscard]] const char *make_new_record(std::string_view raw, vesk_context *context,
                                          RecordCache &cache, std::string &converted);
[[nodiscard]] inline const char *make_record(std::string_view raw, vesk_context *context,
                                             RecordCache &cache, std::string &converted) {
  if (const char *record = cache.find(raw); record != nullptr)
    return record;
  return make_new_record(raw, context, cache, converted);
}

// The records column of a data column (in the records category beside the
// column's category), made when missing.
[[nodiscard]] int records_of_column(vesk_node *column, vesk_node **records);

// Stores record (made by make_record for the tree of `values`) at row of
// records: appended when row is the row count, else put in the cell,
// extending a record there.  On failure record is not taken over.
[[nodiscard]] int put_record_slow(vesk_node *records, unsigned row, const char *record,
                                  const vesk_context *values);
[[nodiscard]] inline int put_record(vesk_node *records, unsigned row, const char *record,
                                    const vesk_context *values) {
  // The common case: the record of the row after the last, in room the
  // records column of this tree has, and a slab record (not counted).
  if (records != nullptr && record != nullptr && row == records->children &&
      records->children < records->child_size && records->context == values &&
      is_slab_string(record)) {
    records->child[records->children++] = reinterpret_cast<vesk_node *>(const_cast<char *>(record));
    return 0;
  }
  return put_record_slow(records, row, record, values);
}

// Stores the layout collected in the handle's comment file as the record
// before the value just appended to column, whose records column is
// *records (found and set when null), and empties the comment file.  cache
// is the tree's cache of records, converted scratch room kept by the
// caller from one call to the next, so that a record costs no allocation
// of its own.
[[nodiscard]] int keep_value_layout(vesk_handle handle, vesk_node **records, vesk_node *column,
                                    RecordCache &cache, std::string &converted);

// Moves the layout collected in the handle's comment file into *text (the
// layout before a "loop_", kept until the loop's category is known).
[[nodiscard]] int take_layout(vesk_handle handle, std::string *text);

// Stores layout taken with take_layout beside node, as keep_layout does.
[[nodiscard]] int keep_taken_layout(vesk_node *node, unsigned slot, std::string_view text);

// The category holding the records of category's names and values (a
// sibling named "ws__" and the category's name), or null.
const vesk_node *layout_category_of(const vesk_node *category);

// The column of records for column inside records (the category found by
// layout_category_of), or null.
const vesk_node *layout_column_of(const vesk_node *records, const vesk_node *column);

// A category that holds records rather than data: named "ws_" or
// "ws__...", and holding nothing but records.
bool is_layout_category(const vesk_node *category);

// How a record is written back.
enum class LayoutUse {
  token,  // before a heading, "loop_", "save_" or an item name: as it was
  value,  // before a value: the writer puts its own blank before the value,
          // which takes the place of the record's last one
  end,    // after the last token of the text: as it was, nothing added
};

// Writes the layout held at row of the records column records (null: none)
// and tells whether it wrote any.  After it the writer is at a place where
// the next token may start: when the record wrote nothing, or ended in
// neither a blank nor a line end, a separator is added (a line end before a
// token, nothing before a value, whose writer adds its blank).
[[nodiscard]] int write_layout(const vesk_node *records, unsigned row, vesk_file *file,
                               LayoutUse use, bool *wrote);

}  // namespace vesk::detail
