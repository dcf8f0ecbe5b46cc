// Writing retained whitespace and comments back as comment lines.
#include <string_view>

#include "detail/cif_write_out.h"
#include "internal/vesk_value_type.h"
#include "vesk_alloc.h"
#include "vesk_flags.h"
#include "vesk_string.h"
#include "vesk_handle.h"
#include "vesk_tree.h"
#include "vesk_ws.h"

namespace {

using namespace vesk::detail;

// The column holding the records of one place for node, or null.
const vesk_node *records_of(const vesk_node *node, logue place) {
  vesk_node *category = nullptr;
  vesk_node *column = nullptr;
  static constexpr const char *frame_columns[] = {"ws_", "emlogue", "epilogue"};
  static constexpr const char *category_columns[] = {"ws__prologue", "ws__emlogue", "ws_"};
  if (node->type == VESK_DATABLOCK || node->type == VESK_SAVEFRAME) {
    if (vesk_find_typed_child(&category, node, "ws_", VESK_CATEGORY) != 0)
      return nullptr;
    return vesk_find_child(&column, category, frame_columns[place]) == 0 ? column : nullptr;
  }
  if (node->name != nullptr && vesk_cistrcmp(node->name, "ws_") == 0)
    return nullptr;
  return vesk_find_child(&column, node, category_columns[place]) == 0 ? column : nullptr;
}

int write_logue(const vesk_node *node, vesk_file *file, int isbuffer, logue place) {
  node = vesk_get_link(node);
  if (node == nullptr || file == nullptr)
    return VESK_ERR_ARGUMENT;
  if ((file->write_headers & VESK_PARSE_WS) == 0 || node->type == VESK_ROOT)
    return 0;
  if (node->type != VESK_DATABLOCK && node->type != VESK_SAVEFRAME && node->type != VESK_CATEGORY)
    return VESK_ERR_ARGUMENT;
  const vesk_node *records = records_of(node, place);
  if (records == nullptr || records->type != VESK_COLUMN)
    return 0;
  for (unsigned row = 0; row < records->children; ++row)
    VESK_TRY(vesk_write_ws_value(const_cast<vesk_node *>(records), row, file, isbuffer, place));
  return 0;
}

// Starts a comment line when the writer is at the start of a line and the
// text does not begin one itself.
int open_comment(vesk_file *file, char next) {
  if (file->column == 0 && next != '#')
    return out_char(file, '#');
  return 0;
}

}  // namespace

extern "C" {

VESK_API int vesk_write_ws_prologue(const vesk_node *node, vesk_file *file, int isbuffer) {
  return write_logue(node, file, isbuffer, pro);
}

VESK_API int vesk_write_ws_emlogue(const vesk_node *node, vesk_file *file, int isbuffer) {
  return write_logue(node, file, isbuffer, em);
}

VESK_API int vesk_write_ws_epilogue(const vesk_node *node, vesk_file *file, int isbuffer) {
  return write_logue(node, file, isbuffer, epi);
}

VESK_API int vesk_write_ws_value(vesk_node *column, unsigned int row, vesk_file *file, int,
                                 logue) {
  column = vesk_get_link(column);
  if (column == nullptr || file == nullptr || column->type != VESK_COLUMN)
    return VESK_ERR_ARGUMENT;
  if (row >= column->children)
    return VESK_ERR_NOTFOUND;
  char *value = reinterpret_cast<char *>(column->child[row]);
  if (value == nullptr)
    return 0;
  VESK_TRY(vesk_value_type(value));
  if (!is_text_type(type_of(value)))
    return VESK_ERR_ARGUMENT;
  return vesk_write_ws_ascii(value, file);
}

VESK_API int vesk_write_ws_ascii(const char *string, vesk_file *file) {
  if (string == nullptr || file == nullptr)
    return VESK_ERR_ARGUMENT;
  const ValueType type = type_of(string);
  if (!is_typed(type))
    return 0;
  if (!is_text_type(type))
    return VESK_ERR_ARGUMENT;
  const unsigned limit = file->columnlimit > 8 ? file->columnlimit : 8;
  const std::string_view text(string + 1);
  char close = '\0';
  if (type == ValueType::bkts || type == ValueType::brcs || type == ValueType::prns) {
    const char open = type == ValueType::bkts ? '[' : type == ValueType::brcs ? '{' : '(';
    close = type == ValueType::bkts ? ']' : type == ValueType::brcs ? '}' : ')';
    VESK_TRY(open_comment(file, '\0'));
    VESK_TRY(out_char(file, open));
  }
  for (const char c : text) {
    if (c == '\n') {
      VESK_TRY(out_char(file, '\n'));
      continue;
    }
    const bool blank = c == ' ' || c == '\t';
    // A line is broken where the next character would reach the limit; a
    // blank there is replaced by the line end.
    if (file->column + 1 >= limit) {
      VESK_TRY(out_char(file, '\n'));
      if (blank)
        continue;
    }
    VESK_TRY(open_comment(file, c));
    VESK_TRY(out_char(file, c));
  }
  if (close != '\0') {
    if (file->column + 1 >= limit)
      VESK_TRY(out_char(file, '\n'));
    VESK_TRY(open_comment(file, '\0'));
    VESK_TRY(out_char(file, close));
  }
  VESK_TRY(out_line_end(file));
  return vesk_flush_characters(file);
}

}  // extern "C"

// ---- Collecting whitespace while reading ----

extern "C" {

VESK_API int vesk_set_ws_column(vesk_file *commentfile, size_t columnnumber) {
  if (commentfile == nullptr || columnnumber < 1 || columnnumber > 999999998)
    return VESK_ERR_ARGUMENT;
  // Once for every token read: the digits are made here rather than by the
  // formatted output functions, which cost more than the rest of the record.
  char digits[10];
  int n = 0;
  for (size_t v = columnnumber; v != 0; v /= 10)
    digits[n++] = static_cast<char>('0' + v % 10);
  while (n > 0)
    VESK_TRY(vesk_save_character(commentfile, digits[--n]));
  return vesk_save_character(commentfile, ':');
}

}  // extern "C"
