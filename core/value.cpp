// Cell values: the type byte every stored value begins with, the tokens by
// which callers see and set it, the classification that gives an untyped
// value the form it will be written in, and the text, integer and real
// accessors of the current cell.
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "internal/vesk_core_internal.h"
#include "detail/vesk_tree_detail.h"
#include "vesk_alloc.h"
#include "vesk_context.h"
#include "vesk_handle.h"
#include "vesk_string.h"
#include "vesk_tree.h"

namespace vesk::detail {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_null_marker(const char *text) {
  return std::strcmp(text, ".") == 0 || std::strcmp(text, "?") == 0;
}

// The form in which a text can be written so that a reader gets it back:
// a bare word unless something in it would be read as syntax.
// What each byte means to the classification, so one table lookup per
// character does the scan.
enum : unsigned char { kBlank = 1, kSingle = 2, kDouble = 4, kNewline = 8 };

constexpr auto kClassTable = [] {
  std::array<unsigned char, 256> t{};
  for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'})
    t[c] |= kBlank;
  t[static_cast<unsigned char>('\'')] |= kSingle;
  t[static_cast<unsigned char>('"')] |= kDouble;
  t[static_cast<unsigned char>('\n')] |= kNewline;
  return t;
}();

ValueType classify(const char *text) {
  if (text[0] == '\0')
    return ValueType::word;
  bool quote = text[0] == '_' || text[0] == '\'' || text[0] == '"' || text[0] == '#' ||
               is_null_marker(text);
  unsigned char seen = 0;
  size_t length = 0;
  for (const char *p = text; *p != '\0'; ++p, ++length)
    seen |= kClassTable[static_cast<unsigned char>(*p)];
  quote = quote || (seen & kBlank);
  // A bare value that starts like a keyword would be read back as a loop, a
  // data block or a save frame; the reader knows "save_" as well as the
  // other two, and the reserved words "global_" and "stop_" stop readers of
  // the format in their tracks.  Only words beginning with one of their
  // first letters need the comparisons.
  switch (text[0] | 0x20) {
    case 'l':
    case 'd':
    case 's':
    case 'g':
      if (length >= 5) {
        for (const char *keyword : {"LOOP_", "DATA_", "SAVE_"})
          quote = quote || vesk_cistrncmp(text, keyword, 5) == 0;
      }
      if (vesk_cistrcmp(text, "GLOBAL_") == 0 || vesk_cistrcmp(text, "STOP_") == 0)
        quote = true;
      break;
    default:
      break;
  }
  if (!quote)
    return ValueType::word;
  if ((seen & kNewline) || ((seen & kSingle) && (seen & kDouble)))
    return ValueType::text;
  return (seen & kSingle) ? ValueType::dblq : ValueType::sglq;
}

const char *token_of(ValueType type) {
  switch (type) {
    case ValueType::word: return "word";
    case ValueType::sglq: return "sglq";
    case ValueType::dblq: return "dblq";
    case ValueType::text: return "text";
    case ValueType::bkts: return "bkts";
    case ValueType::brcs: return "brcs";
    case ValueType::prns: return "prns";
    case ValueType::tdqs: return "tdqs";
    case ValueType::tsqs: return "tsqs";
    case ValueType::null: return "null";
    default: return nullptr;
  }
}

// A closing quote followed by a blank, or a line feed, would end a quoted
// value early.
bool fits_quotes(const char *text, char quote) {
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p == '\n')
      return false;
    if (*p == quote && (p[1] == ' ' || p[1] == '\t'))
      return false;
  }
  return true;
}

// Warns once when the text holds the terminator of the delimited form it is
// given; the writer then folds the value.
void warn_on_terminator(const char *text, const char *terminator, const char *message) {
  const size_t length = std::strlen(terminator);
  for (const char *p = std::strstr(text, terminator); p != nullptr;
       p = std::strstr(p + 1, terminator)) {
    if (is_blank(p[length])) {
      vesk_warning(message);
      return;
    }
  }
}

// One real conversion ("%g", "%-.15g", "%12.4f", ...) and nothing else that
// would read an argument, so that formatting can never reach for one that
// was not passed.
bool single_real_conversion(const char *format) {
  int conversions = 0;
  for (const char *p = format; *p != '\0'; ++p) {
    if (*p != '%')
      continue;
    ++p;
    if (*p == '%')
      continue;
    while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr)
      ++p;
    while (*p >= '0' && *p <= '9')
      ++p;
    if (*p == '.') {
      ++p;
      while (*p >= '0' && *p <= '9')
        ++p;
    }
    if (*p == 'l')
      ++p;
    if (*p == '\0' || std::strchr("aAeEfFgG", *p) == nullptr)
      return false;
    ++conversions;
  }
  return conversions == 1;
}

// The cell at the cursor's column and the handle's row.
int current_cell(vesk_handle handle, vesk_node **column, unsigned int *row, const char **value) {
  if (handle == nullptr)
    return VESK_ERR_ARGUMENT;
  vesk_node *c = as_column(handle->node);
  if (c == nullptr)
    return VESK_ERR_ARGUMENT;
  if (handle->row < 0)
    return VESK_ERR_NOTFOUND;
  const auto r = static_cast<unsigned int>(handle->row);
  VESK_TRY(vesk_get_columnrow(value, c, r));
  *column = c;
  *row = r;
  return 0;
}

// The require forms put the default in place of a missing or unreadable
// value, but never in place of a binary section, which would be lost.
bool may_replace(int err) { return err != 0 && (err & VESK_ERR_BINARY) == 0; }

int set_type_from_token(char *value, const char *token) {
  const char *text = value + 1;
  ValueType type = ValueType::word;
  if (std::strcmp(token, "word") == 0) {
    if (!is_null_marker(text) && type_of(value) != ValueType::word)
      return VESK_ERR_ARGUMENT;
    type = ValueType::word;
  } else if (std::strcmp(token, "null") == 0) {
    if (!is_null_marker(text))
      return VESK_ERR_ARGUMENT;
    type = ValueType::null;
  } else if (std::strcmp(token, "sglq") == 0) {
    if (!fits_quotes(text, '\''))
      return VESK_ERR_ARGUMENT;
    type = ValueType::sglq;
  } else if (std::strcmp(token, "dblq") == 0) {
    if (!fits_quotes(text, '"'))
      return VESK_ERR_ARGUMENT;
    type = ValueType::dblq;
  } else if (std::strcmp(token, "text") == 0) {
    warn_on_terminator(text, "\n;", "text field contains terminator, will be folded on output");
    type = ValueType::text;
  } else if (std::strcmp(token, "tsqs") == 0) {
    warn_on_terminator(text, "'''",
                       "triple singled-quoted field contains terminator, will be folded on output");
    type = ValueType::tsqs;
  } else if (std::strcmp(token, "tdqs") == 0) {
    warn_on_terminator(text, "\"\"\"",
                       "triple double-quoted field contains terminator, will be folded on output");
    type = ValueType::tdqs;
  } else if (std::strcmp(token, "prns") == 0) {
    type = ValueType::prns;
  } else if (std::strcmp(token, "brcs") == 0) {
    type = ValueType::brcs;
  } else if (std::strcmp(token, "bkts") == 0) {
    type = ValueType::bkts;
  } else {
    return VESK_ERR_ARGUMENT;
  }
  value[0] = type_char(type);
  return 0;
}

// Reads a real from the start of text.  The conversion follows the
// locale's decimal mark, so a text written with "." is tried again with ","
// in its place for a locale that uses a comma.
int read_real(const char *text, double *number) {
  char *end = nullptr;
  *number = std::strtod(text, &end);
  if (*end == '\0')
    return 0;

  char local[80];
  const size_t length = std::strlen(text);
  void *block = nullptr;
  char *copy = local;
  if (length >= sizeof local) {
    VESK_TRY(vesk_alloc(&block, nullptr, 1, length + 1));
    copy = static_cast<char *>(block);
  }
  std::memcpy(copy, text, length + 1);
  if (*end == '.')
    copy[end - text] = ',';

  int err = 0;
  if (std::strcmp(copy, ",") == 0 || std::strcmp(copy, "?") == 0) {
    *number = 0;  // the null markers read as zero
  } else {
    char *copy_end = nullptr;
    *number = std::strtod(copy, &copy_end);
    if (*copy_end != '\0' && *copy_end != ' ')
      err = VESK_ERR_FORMAT;
  }
  (void)vesk_free(&block, nullptr);
  return err;
}

}  // namespace
}  // namespace vesk::detail

// The interface functions keep the C linkage of their declarations in
// vesk_handle.h.
using namespace vesk::detail;

// ---- Type helpers on stored values ----

VESK_API int vesk_value_type(char *value) {
  if (value == nullptr)
    return 0;
  const ValueType type = type_of(value);
  if (type < ValueType::untyped)
    return VESK_ERR_ARGUMENT;
  if (type < ValueType::word)
    value[0] = type_char(classify(value + 1));
  return 0;
}

VESK_API int vesk_get_value_type(const char *value, const char **value_type) {
  if (value_type == nullptr)
    return VESK_ERR_ARGUMENT;
  *value_type = nullptr;
  if (value == nullptr)
    return 0;
  ValueType type = type_of(value);
  if (type < ValueType::untyped)
    return VESK_ERR_ARGUMENT;
  // The value may be a caller's constant, so an untyped one is classified
  // without being changed; classifying is deterministic, so the writer gets
  // the same form whenever it asks.
  if (type < ValueType::word)
    type = classify(value + 1);
  const char *token = token_of(type);
  if (token == nullptr)
    return VESK_ERR_ARGUMENT;
  *value_type = token;
  return 0;
}

VESK_API int vesk_set_value_type(char *value, const char *value_type) {
  if (value == nullptr || value_type == nullptr)
    return VESK_ERR_ARGUMENT;
  if (is_binary_value(value))
    return VESK_ERR_BINARY;
  VESK_TRY(vesk_value_type(value));
  return set_type_from_token(value, value_type);
}

// ---- Text values ----

VESK_API int vesk_get_value(vesk_handle handle, const char **value) {
  vesk_node *column = nullptr;
  unsigned int row = 0;
  const char *cell = nullptr;
  VESK_TRY(current_cell(handle, &column, &row, &cell));
  if (is_binary_value(cell))
    return VESK_ERR_BINARY;
  if (value != nullptr)
    *value = cell != nullptr ? cell + 1 : nullptr;
  return 0;
}

VESK_API int vesk_set_value(vesk_handle handle, const char *value) {
  vesk_node *column = nullptr;
  unsigned int row = 0;
  const char *cell = nullptr;
  VESK_TRY(current_cell(handle, &column, &row, &cell));
  const char *copy = nullptr;
  if (value != nullptr) {
    copy = vesk_copy_string(nullptr, value, type_char(ValueType::untyped));
    if (copy == nullptr)
      return VESK_ERR_ALLOC;
  }
  const int err = vesk_set_columnrow(column, row, copy, 1);
  if (err != 0)
    vesk_free_string(nullptr, copy);
  return err;
}

VESK_API int vesk_require_value(vesk_handle handle, const char **value, const char *defaultvalue) {
  const char *current = nullptr;
  const int err = vesk_get_value(handle, &current);
  if (err == 0 && current != nullptr) {
    if (value != nullptr)
      *value = current;
    return 0;
  }
  if (err != 0 && !may_replace(err))
    return err;
  VESK_TRY(vesk_set_value(handle, defaultvalue));
  return vesk_get_value(handle, value);
}

VESK_API int vesk_get_typeofvalue(vesk_handle handle, const char **typeofvalue) {
  vesk_node *column = nullptr;
  unsigned int row = 0;
  const char *cell = nullptr;
  VESK_TRY(current_cell(handle, &column, &row, &cell));
  const char *token = nullptr;
  if (cell != nullptr) {
    if (is_binary_value(cell)) {
      token = "bnry";
    } else {
      // Cells are the library's own blocks; the type found is kept.
      VESK_TRY(vesk_value_type(const_cast<char *>(cell)));
      token = token_of(type_of(cell));
      if (token == nullptr)
        return VESK_ERR_ARGUMENT;
    }
  }
  if (typeofvalue != nullptr)
    *typeofvalue = token;
  return 0;
}

VESK_API int vesk_set_typeofvalue(vesk_handle handle, const char *typeofvalue) {
  vesk_node *column = nullptr;
  unsigned int row = 0;
  const char *cell = nullptr;
  VESK_TRY(current_cell(handle, &column, &row, &cell));
  if (is_binary_value(cell))
    return VESK_ERR_BINARY;
  if (cell == nullptr)
    return VESK_ERR_ARGUMENT;
  return vesk_set_value_type(const_cast<char *>(cell), typeofvalue);
}

// ---- Numbers ----

VESK_API int vesk_get_integervalue(vesk_handle handle, int *number) {
  const char *text = nullptr;
  VESK_TRY(vesk_get_value(handle, &text));
  if (text == nullptr)
    return VESK_ERR_NOTFOUND;
  if (number != nullptr) {
    const long n = std::strtol(text, nullptr, 10);
    // A number beyond int reads as the nearest int rather than wrapping.
    *number = n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : static_cast<int>(n);
  }
  return 0;
}

VESK_API int vesk_get_doublevalue(vesk_handle handle, double *number) {
  const char *text = nullptr;
  VESK_TRY(vesk_get_value(handle, &text));
  if (text == nullptr)
    return VESK_ERR_NOTFOUND;
  if (number == nullptr)
    return 0;
  return read_real(text, number);
}

VESK_API int vesk_set_integervalue(vesk_handle handle, int number) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%d", number);
  return vesk_set_value(handle, buffer);
}

VESK_API int vesk_set_doublevalue(vesk_handle handle, const char *format, double number) {
  if (handle == nullptr || format == nullptr || !single_real_conversion(format))
    return VESK_ERR_ARGUMENT;
  char buffer[64];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int length = std::snprintf(buffer, sizeof buffer, format, number);
#pragma GCC diagnostic pop
  // A text that does not fit is refused rather than stored cut short.
  if (length < 0 || static_cast<size_t>(length) >= sizeof buffer)
    return VESK_ERR_ARGUMENT;
  char *start = buffer;
  while (*start == ' ' || *start == '\t')
    ++start;
  char *end = buffer + length;
  while (end > start && (end[-1] == ' ' || end[-1] == '\t'))
    --end;
  *end = '\0';
  // Files always carry a decimal point, whatever the locale wrote.
  for (char *p = start; *p != '\0'; ++p)
    if (*p == ',')
      *p = '.';
  return vesk_set_value(handle, start);
}

VESK_API int vesk_require_integervalue(vesk_handle handle, int *number, int defaultvalue) {
  const int err = vesk_get_integervalue(handle, number);
  if (!may_replace(err))
    return err;
  VESK_TRY(vesk_set_integervalue(handle, defaultvalue));
  return vesk_get_integervalue(handle, number);
}

VESK_API int vesk_require_doublevalue(vesk_handle handle, double *number, double defaultvalue) {
  const int err = vesk_get_doublevalue(handle, number);
  if (!may_replace(err))
    return err;
  VESK_TRY(vesk_set_doublevalue(handle, "%-.15g", defaultvalue));
  return vesk_get_doublevalue(handle, number);
}

// ---- Find the column, then the value ----
// When the column itself cannot be had the cursor may still rest on some
// other column, so no default is written anywhere.

VESK_API int vesk_require_column_value(vesk_handle handle, const char *columnname,
                                       const char **value, const char *defaultvalue) {
  VESK_TRY(vesk_require_column(handle, columnname));
  const char *current = nullptr;
  const int err = vesk_get_value(handle, &current);
  if (err == 0) {
    if (value != nullptr)
      *value = current;
    return 0;
  }
  if (!may_replace(err))
    return err;
  VESK_TRY(vesk_set_value(handle, defaultvalue));
  return vesk_get_value(handle, value);
}

VESK_API int vesk_require_column_integervalue(vesk_handle handle, const char *columnname,
                                              int *number, const int defaultvalue) {
  VESK_TRY(vesk_require_column(handle, columnname));
  return vesk_require_integervalue(handle, number, defaultvalue);
}

VESK_API int vesk_require_column_doublevalue(vesk_handle handle, const char *columnname,
                                             double *number, const double defaultvalue) {
  VESK_TRY(vesk_require_column(handle, columnname));
  const int err = vesk_get_doublevalue(handle, number);
  if (!may_replace(err))
    return err;
  VESK_TRY(vesk_set_doublevalue(handle, "%.15g", defaultvalue));
  return vesk_get_doublevalue(handle, number);
}

// ---- This machine ----

VESK_API int vesk_get_local_integer_byte_order(char **byte_order) {
  if (byte_order != nullptr)
    *byte_order = const_cast<char *>("little_endian");
  return 0;
}

VESK_API int vesk_get_local_real_byte_order(char **byte_order) {
  if (byte_order != nullptr)
    *byte_order = const_cast<char *>("little_endian");
  return 0;
}

VESK_API int vesk_get_local_real_format(char **real_format) {
  if (real_format != nullptr)
    *real_format = const_cast<char *>("ieee 754-1985");
  return 0;
}
