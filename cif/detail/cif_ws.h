// Whitespace retention inside cif/: where the grammar stores the layout it
// collected, and how the tree writer finds it and writes it back.
#pragma once

#include <string>
#include <string_view>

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

// A category that holds records rather than data: "ws_" or "ws__...".
bool is_layout_category(const vesk_node *category);

// How a record is written back.
enum class LayoutUse {
  token,  // before a heading, "loop_", "save_" or an item name: as it was
  value,  // before a value: the writer puts its own blank before the value,
          // which takes the place of the record's last one
};

// Writes the layout held at row of the records column records (null: none)
// and tells whether it wrote any.  After it the writer is at a place where
// the next token may start: when the record wrote nothing, or ended in
// neither a blank nor a line end, a separator is added (a line end before a
// token, nothing before a value, whose writer adds its blank).
[[nodiscard]] int write_layout(const vesk_node *records, unsigned row, vesk_file *file,
                               LayoutUse use, bool *wrote);

}  // namespace vesk::detail
