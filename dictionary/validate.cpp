// vesk_validate: the reader's structural checks, then those of the attached
// dictionary: item names, repeated items, mandatory items and parents, type
// codes, content types, enumerations and ranges.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "detail/vesk_dictionary_detail.h"
#include "detail/vesk_digest.h"
#include "detail/vesk_drel_detail.h"
#include "detail/vesk_validate_detail.h"
#include "internal/vesk_cif_internal.h"
#include "internal/vesk_core_internal.h"
#include "internal/vesk_value_type.h"
#include "internal/vesk_wiring.h"
#include "vesk_ascii.h"
#include "vesk_context.h"
#include "vesk_dictionary.h"
#include "vesk_flags.h"
#include "vesk_handle.h"
#include "vesk_string.h"
#include "vesk_validate.h"
#include "vesk_write.h"

namespace vesk::detail {
namespace {

using digest::cell;
using digest::column;

constexpr int kWarnStart = VESK_LOG_WARNING | VESK_LOG_START_LOCATION;
constexpr int kWarnNoLine = VESK_LOG_WARNING | VESK_LOG_NO_LINE;

void say(vesk_handle handle, int flags, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

void say(vesk_handle handle, int flags, const char *format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0)
    return;
  if (static_cast<size_t>(n) < sizeof small) {
    vesk_log(handle, small, flags);
    return;
  }
  try {
    std::string text(static_cast<size_t>(n) + 1, '\0');
    va_start(args, format);
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    vesk_log(handle, text.c_str(), flags);
  } catch (...) {
    vesk_log(handle, small, flags);  // cut short: it is only a warning
  }
}

const char *printable(const char *name) { return name != nullptr ? name : "(null)"; }

bool starts(const char *code, const char *prefix) {
  return vesk_cistrncmp(code, prefix, std::strlen(prefix)) == 0;
}

bool whole(const char *code, const char *name) { return vesk_cistrcmp(code, name) == 0; }

// ---- the digest as the validator uses it ----

// The digest's categories, and the columns and chains the checks use, found
// by name once (a read adds only count columns to "items").
struct Usable {
  digest::Digest d;
  vesk_node *names = nullptr;
  const vesk_node *type_codes = nullptr, *categories = nullptr, *methods = nullptr,
                  *mandatory = nullptr, *parents = nullptr;
  const vesk_node *enumeration_values = nullptr, *enumeration_kinds = nullptr;
  digest::Chain by_name, by_category, enumerations_by_name;
};

bool usable(vesk_handle dictionary, Usable *u) {
  *u = Usable{};
  if (!digest::find(dictionary, &u->d) || u->d.items == nullptr)
    return false;
  u->names = column(u->d.items, "name");
  if (u->names == nullptr)
    return false;
  u->type_codes = column(u->d.items, "type_code");
  u->categories = column(u->d.items, "category_id");
  u->methods = column(u->d.items, "method_expression");
  u->mandatory = column(u->d.items, "mandatory_code");
  u->parents = column(u->d.items, "parent");
  u->enumeration_values = column(u->d.enumerations, "value");
  u->enumeration_kinds = column(u->d.enumerations, "value_type");
  u->by_name = digest::chain(u->d.items, "name");
  u->by_category = digest::chain(u->d.items, "category_id");
  u->enumerations_by_name = digest::chain(u->d.enumerations, "name");
  return true;
}

// ---- type codes ----

enum class WordRule { all, uchar3, uchar1, symop, date, number, integer, int_range, float_range,
                      contents };

// What a type code asks of a value, worked out once per column.
struct TypeRule {
  bool known = false;    // a DDL type code or a content type: anything else checks nothing
  bool binary = false;   // "binary": binary and null values
  bool text_ok = false;  // values with a line feed
  bool line_ok = false;  // values with a blank
  WordRule word = WordRule::all;
  bool numeric = false;      // enumerations compare numbers
  bool fold_case = false;    // enumerations compare without regard to case
  bool function_call = false;
};

TypeRule rule_of(const char *code) {
  TypeRule r;
  if (code == nullptr)
    return r;
  const bool implied = whole(code, "implied");
  r.binary = whole(code, "binary");
  r.text_ok = implied || starts(code, "text") || starts(code, "any") || starts(code, "char") ||
              starts(code, "ucha");
  r.line_ok = r.text_ok;
  for (const char *p : {"line", "ulin", "name", "idna", "alia", "atco"})
    r.line_ok = r.line_ok || starts(code, p);
  bool accepts_words = implied;
  for (const char *p : {"char", "ucha", "code", "name", "idna", "alia", "ucod", "line", "ulin",
                        "any", "atco", "phon", "emai", "fax", "text", "tag", "ctag", "otag"})
    accepts_words = accepts_words || starts(code, p);
  r.known = true;
  if (accepts_words && !whole(code, "uchar3") && !whole(code, "uchar1")) {
    r.word = WordRule::all;
  } else if (whole(code, "uchar3")) {
    r.word = WordRule::uchar3;
  } else if (whole(code, "uchar1")) {
    r.word = WordRule::uchar1;
  } else if (starts(code, "symo")) {
    r.word = WordRule::symop;
  } else if (starts(code, "yyyy-") || starts(code, "date")) {
    r.word = WordRule::date;
  } else {
    r.function_call = true;
    if (whole(code, "int-range"))
      r.word = WordRule::int_range;
    else if (whole(code, "float-range"))
      r.word = WordRule::float_range;
    else if (starts(code, "int"))
      r.word = WordRule::integer;
    else if (starts(code, "numb") || starts(code, "floa"))
      r.word = WordRule::number;
    else if (is_content_type(code))
      r.word = WordRule::contents;
    else
      r.known = r.binary;  // a code the validator does not know checks nothing
  }
  r.numeric = starts(code, "numb") || starts(code, "int") || starts(code, "floa") ||
              starts(code, "real");
  r.fold_case = starts(code, "ucod") || starts(code, "ucha") || starts(code, "ulin");
  return r;
}

const char *digits(const char *p) {
  while (*p >= '0' && *p <= '9')
    ++p;
  return p;
}

// An optional standard uncertainty "(digits)".
const char *uncertainty(const char *p) {
  if (*p != '(')
    return p;
  const char *q = digits(p + 1);
  return q > p + 1 && *q == ')' ? q + 1 : p;
}

// An integer or a real (with exponent) from p, or null; an uncertainty may
// follow.
const char *number_at(const char *p, bool real) {
  if (*p == '+' || *p == '-')
    ++p;
  const char *start = p;
  p = digits(p);
  bool any = p > start;
  if (real && *p == '.') {
    const char *f = digits(p + 1);
    any = any || f > p + 1;
    p = f;
  }
  if (!any)
    return nullptr;
  if (real && (*p == 'e' || *p == 'E')) {
    const char *e = p + 1;
    if (*e == '+' || *e == '-')
      ++e;
    const char *f = digits(e);
    if (f > e)
      p = f;
  }
  return uncertainty(p);
}

bool is_number(const char *text, bool real) {
  const char *end = number_at(text, real);
  return end != nullptr && *end == '\0';
}

// "1.5-2.0" and "1-10": a number, or two joined by a hyphen.
bool is_range(const char *text, bool real) {
  const char *end = number_at(text, real);
  if (end == nullptr)
    return false;
  if (*end == '\0')
    return true;
  if (*end != '-')
    return false;
  end = number_at(end + 1, real);
  return end != nullptr && *end == '\0';
}

bool read_int(const char *&p, long *n) {
  const char *start = p;
  p = digits(p);
  if (p == start || p - start > 9)
    return p == start ? (*n = 0, true) : false;
  *n = std::strtol(start, nullptr, 10);
  return true;
}

bool is_date(const char *text) {
  const char *p = text;
  long year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, zone = 0;
  if (!read_int(p, &year) || *p != '-')
    return false;
  ++p;
  if (!read_int(p, &month) || *p != '-')
    return false;
  ++p;
  if (!read_int(p, &day))
    return false;
  if (*p == 'T' || *p == 't' || *p == ':') {
    ++p;
    if (!read_int(p, &hour))
      return false;
    if (*p == ':') {
      ++p;
      if (!read_int(p, &minute))
        return false;
      if (*p == ':') {
        ++p;
        if (!read_int(p, &second))
          return false;
        if (*p == '.') {
          ++p;
          long fraction = 0;
          if (!read_int(p, &fraction))
            return false;
        }
      }
    }
  }
  if (*p == '+' || *p == '-') {
    ++p;
    if (!read_int(p, &zone))
      return false;
  }
  return *p == '\0' && month >= 1 && month <= 12 && year >= 0 && year <= 9999 && day >= 1 &&
         day <= 31 && hour >= 0 && hour <= 24 && minute >= 0 && minute <= 60 && second >= 0 &&
         second <= 60 && zone >= 0 && zone <= 24;
}

bool is_symop(const char *text) {
  const char *p = text;
  long op = 0, translation = 0;
  const char *start = p;
  if (!read_int(p, &op) || p == start || op < 1 || op > 192)
    return false;
  if (*p == '\0')
    return true;
  if (*p != '_')
    return false;
  ++p;
  start = p;
  return read_int(p, &translation) && p > start && *p == '\0' && translation < 1000;
}

enum class ValueClass { none, word, line, text };

ValueClass by_content(const char *text) {
  bool blank = false;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p == '\n')
      return ValueClass::text;
    if (*p == ' ' || *p == '\t' || *p == '\v' || *p == '\f' || *p == '\r')
      blank = true;
  }
  return blank ? ValueClass::line : ValueClass::word;
}

// A folded value (one beginning with a backslash) unfolded, when it comes
// out as one piece.
bool unfold(const char *text, std::string *out) {
  if (text[0] != '\\')
    return false;
  try {
    std::string line(2049, '\0');
    const char *p = text;
    if (vesk_foldtextline(&p, line.data(), 2048, 1, 0, ';') != 1)
      return false;
    out->assign(line.c_str());
    return true;
  } catch (...) {
    return false;
  }
}

// The class of a value and the text to check: the value's own text, or
// its unfolded form kept in *unfolded.
ValueClass classify(const char *value, std::string *unfolded, const char **text) {
  const ValueType type = type_of(value);
  const char *body = value + 1;
  *text = body;
  switch (type) {
    case ValueType::word:
      return ValueClass::word;
    case ValueType::text:
      if (body[0] == '\\' && unfold(body, unfolded)) {
        *text = unfolded->c_str();
        return by_content(*text);
      }
      return ValueClass::text;
    case ValueType::sglq:
    case ValueType::dblq:
      if (body[0] == '\\' && unfold(body, unfolded))
        *text = unfolded->c_str();
      return by_content(*text);
    case ValueType::bkts: case ValueType::brcs: case ValueType::prns: case ValueType::tdqs:
    case ValueType::tsqs:
      if (body[0] == '\\' && unfold(body, unfolded)) {
        *text = unfolded->c_str();
        return by_content(*text);
      }
      return ValueClass::none;
    default:
      // An untyped value, set through the interface, is classed by its text.
      return is_typed(type) ? ValueClass::none : by_content(body);
  }
}

// ---- what the validator knows of one column ----

// One permitted value or range of an item, its bounds read once.
struct Permitted {
  bool is_value = false;
  bool open = false;
  std::string value;         // a permitted value
  double number = 0;         // its number, for a numeric item
  bool is_number = false;
  std::string low, high;     // the bounds as written ("" or "." when absent)
  double low_number = 0, high_number = 0;
};

struct Item {
  long row = -1;  // in "items", or -1: not checked
  std::string name;
  std::string type;
  TypeRule rule;
  std::vector<Permitted> permitted;  // from "items_enumerations"
  bool method = false;
};

// Per thread: the columns of the file being read, so that the values of a
// loop cost no dictionary lookup each.  Forgotten whenever the counts are
// reset, which every read does first; only used while a file is read.
struct Memo {
  vesk_handle handle = nullptr;
  vesk_handle dictionary = nullptr;
  bool has_digest = false;
  Usable digest;  // the digest's nodes, which a read does not move
  std::unordered_map<const vesk_node *, Item> columns;
  // The last columns met, by address, in front of the map.
  struct Recent {
    const vesk_node *column = nullptr;
    const Item *item = nullptr;
  };
  Recent recent[64];
  // The rows of the block and frame counts raised since their last reset,
  // so that a reset at the end of each category visits only those.
  std::vector<unsigned> touched[5];
  // The root of each category name met (null: the name is its own root):
  // item names are composed and checked several times for every column,
  // and the aliases do not change while a file is read.
  std::unordered_map<std::string, const char *> category_roots;
  std::string key;
};

// The memo of this thread, reached through a plain pointer so that the hot
// path pays no thread-local initialisation check.
thread_local Memo *memo_pointer = nullptr;

Memo &make_memo() {
  thread_local std::unique_ptr<Memo> owner;
  owner = std::make_unique<Memo>();
  memo_pointer = owner.get();
  return *memo_pointer;
}

inline Memo &memo_ref() {
  Memo *m = memo_pointer;
  return m != nullptr ? *m : make_memo();
}

constexpr const char *kCounts[5] = {"VESK_wide_refcounts", "DB_wide_refcounts",
                                    "DBcat_wide_refcounts", "SF_wide_refcounts",
                                    "SFcat_wide_refcounts"};
enum Count { kFile = 0, kBlock = 1, kBlockCategory = 2, kFrame = 3, kFrameCategory = 4 };

bool memo_active(vesk_handle handle) {
  return handle->file != nullptr && memo_ref().handle == handle && memo_ref().dictionary == handle->dictionary;
}

// require_category_root, looked up once per name while a file is read.
int root_of_category(vesk_handle handle, const char *name, const char **root) {
  if (handle == nullptr || name == nullptr || root == nullptr || !memo_active(handle))
    return require_category_root(handle, name, root);
  Memo &m = memo_ref();
  m.key.assign(name);
  auto found = m.category_roots.find(m.key);
  if (found == m.category_roots.end()) {
    const char *looked_up = name;
    VESK_TRY(require_category_root(handle, name, &looked_up));
    // The name itself is not kept: it belongs to the caller.
    found = m.category_roots.emplace(m.key, looked_up != name ? looked_up : nullptr).first;
  }
  *root = found->second != nullptr ? found->second : name;
  return 0;
}

size_t recent_slot(const vesk_node *column) {
  return (reinterpret_cast<uintptr_t>(column) >> 4) % (sizeof(Memo::recent) / sizeof(Memo::recent[0]));
}

int describe(vesk_handle handle, const Usable &u, const vesk_node *col, Item *item) {
  *item = Item{};
  if (col == nullptr || col->name == nullptr)
    return 0;
  char name[81];
  // A name too long to look up is not checked; a lookup that ran out of
  // memory is not a check passed.
  if (const int err = vesk_compose_itemname(handle, col, name, 80); err != 0)
    return err & VESK_ERR_ALLOC;
  const long row = digest::lookup(u.by_name, name);
  if (row < 0)
    return 0;
  const char *type = cell(u.type_codes, static_cast<unsigned>(row));
  if (type == nullptr)
    return 0;
  item->row = row;
  item->name = name;
  item->type = type;
  item->rule = rule_of(type);
  item->method = cell(u.methods, static_cast<unsigned>(row)) != nullptr;
  std::vector<unsigned> rows;
  digest::rows_matching(u.enumerations_by_name, name, &rows);
  const vesk_node *values = u.enumeration_values;
  const vesk_node *kinds = u.enumeration_kinds;
  for (unsigned r : rows) {
    const char *entry = cell(values, r);
    const char *kind = cell(kinds, r);
    if (entry == nullptr || kind == nullptr)
      continue;
    Permitted p;
    if (std::strcmp(kind, "value") == 0) {
      p.is_value = true;
      p.value = entry;
      p.is_number = item->rule.numeric && is_number(entry, true);
      p.number = p.is_number ? std::strtod(entry, nullptr) : 0;
    } else if (std::strcmp(kind, "open_range") == 0 || std::strcmp(kind, "closed_range") == 0) {
      const char *colon = std::strchr(entry, ':');
      if (colon == nullptr)
        continue;  // not a range
      p.open = kind[0] == 'o';
      p.low.assign(entry, colon);
      p.high.assign(colon + 1);
      p.low_number = std::strtod(p.low.c_str(), nullptr);
      p.high_number = std::strtod(p.high.c_str(), nullptr);
    } else {
      continue;
    }
    item->permitted.push_back(std::move(p));
  }
  return 0;
}

// The description of a column's item, kept for the rest of the read;
// *item is null for a column the dictionary does not describe.  Errors:
// VESK_ERR_ALLOC (the description could not be made: nothing was checked).
int item_of(vesk_handle handle, const Usable &u, const vesk_node *col, Item *scratch,
            const Item **item) {
  *item = nullptr;
  if (handle->file == nullptr) {
    VESK_TRY(describe(handle, u, col, scratch));
    *item = scratch;
    return 0;
  }
  Memo::Recent &slot = memo_ref().recent[recent_slot(col)];
  if (slot.column == col) {
    *item = slot.item;
    return 0;
  }
  auto found = memo_ref().columns.find(col);
  if (found != memo_ref().columns.end()) {
    *item = &found->second;
  } else {
    VESK_TRY(describe(handle, u, col, scratch));
    *item = &memo_ref().columns.emplace(col, std::move(*scratch)).first->second;
  }
  slot = {col, *item};
  return 0;
}

// ---- type checks of one value ----

bool word_fits(const TypeRule &r, const char *type, const char *text) {
  switch (r.word) {
    case WordRule::all:
      return true;
    case WordRule::uchar3:
      return std::strlen(text) == 3 || (std::strlen(text) == 4 && text[0] == '+');
    case WordRule::uchar1:
      return std::strlen(text) == 1 || (std::strlen(text) == 2 && text[0] == '+');
    case WordRule::symop:
      return is_symop(text);
    case WordRule::date:
      return is_date(text);
    case WordRule::integer:
      return is_number(text, false);
    case WordRule::number:
      return is_number(text, true);
    case WordRule::int_range:
      return is_range(text, false);
    case WordRule::float_range:
      return is_range(text, true);
    case WordRule::contents:
      return fit_content_type(type, text) != ContentFit::refused;
  }
  return false;
}

bool type_fits(const Item &item, ValueClass cls, const char *text, vesk_handle handle,
               const vesk_node *col) {
  const TypeRule &r = item.rule;
  if (!r.known)
    return true;
  const char *type = item.type.c_str();
  switch (cls) {
    case ValueClass::text:
      return r.text_ok || fit_content_type(type, text) == ContentFit::fits;
    case ValueClass::line:
      return r.line_ok || fit_content_type(type, text) == ContentFit::fits;
    case ValueClass::word:
      if (r.function_call && text[0] == ':' && text[1] == ':') {
        vesk_node *block = nullptr;
        const char *block_name = vesk_find_parent(&block, col, VESK_DATABLOCK) == 0
                                     ? block->name
                                     : nullptr;
        try {
          const std::string message = std::string("this is a function call to ") +
                                      printable(block_name) + "." + (text + 2);
          vesk_warning(message.c_str());
        } catch (...) {
        }
      }
      (void)handle;
      return word_fits(r, type, text);
    case ValueClass::none:
      return false;
  }
  return false;
}

bool absent_bound(const std::string &b) { return b.empty() || b == "." || b == "?"; }

bool is_range_number(const std::string &b) {
  // The number at the start of a bound: sign, digits or a decimal part, a
  // standard uncertainty and an exponent.
  const char *p = b.c_str();
  if (*p == '-')
    ++p;
  const char *start = p;
  p = digits(p);
  if (*p == '.') {
    const char *f = digits(p + 1);
    if (f == p + 1)
      return p > start;
    p = f;
  }
  return p > start;
}

// The enumerations and ranges of the item; true when one accepts the value.
bool in_range(vesk_handle handle, const Item &item, const char *text) {
  const bool numeric = item.rule.numeric;
  const double number = numeric ? std::strtod(text, nullptr) : 0.0;
  const bool text_is_number = numeric && is_number(text, true);
  for (const Permitted &p : item.permitted) {
    if (p.is_value) {
      if (p.value == text || (item.rule.fold_case && vesk_cistrcmp(p.value.c_str(), text) == 0) ||
          (text_is_number && p.is_number && p.number == number))
        return true;
      continue;
    }
    const bool has_low = !absent_bound(p.low), has_high = !absent_bound(p.high);
    bool ok = true;
    if (numeric) {
      if (has_low && !is_range_number(p.low)) {
        say(handle, kWarnStart, "illegal lower range value %s", p.low.c_str());
        ok = false;
      }
      if (has_high && !is_range_number(p.high)) {
        say(handle, kWarnStart, "illegal higher range value %s", p.high.c_str());
        ok = false;
      }
      if (!ok)
        continue;
      if (has_low)
        ok = p.open ? p.low_number < number : p.low_number <= number;
      if (ok && has_high)
        ok = p.open ? number < p.high_number : number <= p.high_number;
    } else {
      if (has_low) {
        const int c = vesk_cistrcmp(p.low.c_str(), text);
        ok = p.open ? c < 0 : c <= 0;
      }
      if (ok && has_high) {
        const int c = vesk_cistrcmp(text, p.high.c_str());
        ok = p.open ? c < 0 : c <= 0;
      }
    }
    if (ok)
      return true;
  }
  return false;
}

// The checks of one value of col, whose item the dictionary defines.
int check_value(vesk_handle handle, const char *value, const vesk_node *col, const Item *item,
                const Usable &u) {
  const unsigned char byte = static_cast<unsigned char>(value[0]);
  const bool is_null = byte == 0 || byte == type_byte(ValueType::null);
  if (item->rule.binary && (is_null || is_binary_type(static_cast<ValueType>(byte))))
    return 0;
  std::string unfolded, generated;
  const char *text = value + 1;
  // A method expression is evaluated only by an evaluator the caller set.
  const bool method = item->method && has_evaluator(handle);
  bool ran = false;
  if (method) {
    vesk_node *block = nullptr;
    const char *block_name =
        vesk_find_parent(&block, handle->node, VESK_DATABLOCK) == 0 ? block->name : nullptr;
    const char *expression =
        cell(u.methods, static_cast<unsigned>(item->row));
    VESK_TRY(run_drel(handle, handle->dictionary, item->name.c_str(), block_name, expression,
                      &generated, &ran));
  }
  if (!is_null) {
    const ValueClass cls = is_binary_type(static_cast<ValueType>(byte))
                               ? ValueClass::none
                               : classify(value, &unfolded, &text);
    const bool fits = type_fits(*item, cls, text, handle, col);
    if (ran && vesk_cistrcmp(generated.c_str(), text) != 0)
      say(handle, kWarnStart,
          "%s value provided conflicts with generated value. Vesk generated value %s: ",
          item->name.c_str(), generated.c_str());
    if (!fits) {
      say(handle, kWarnStart, " %s type conflicts with dictionary type %s", item->name.c_str(),
          item->type.c_str());
      return 0;
    }
  } else {
    // A null value is accepted, or stands for the value generated.
    if (!ran)
      return 0;
    say(handle, kWarnStart, "%s value missing - Vesk generated value: %s", item->name.c_str(),
        generated.c_str());
    text = generated.c_str();
  }
  if (!item->permitted.empty() && !in_range(handle, *item, text))
    say(handle, kWarnStart,
        ran && is_null ? "%s generated value is out of dictionary range"
                       : "%s value out of dictionary range",
        item->name.c_str());
  return 0;
}

int validate_value(vesk_handle handle, const char *value, vesk_node *aux, const Usable &u) {
  const vesk_node *col = vesk_get_link(aux);
  if (value == nullptr || col == nullptr || col->type != VESK_COLUMN)
    return 0;
  Item scratch;
  const Item *item = nullptr;
  VESK_TRY(item_of(handle, u, col, &scratch, &item));
  if (item == nullptr || item->row < 0)
    return 0;
  return check_value(handle, value, col, item, u);
}

// ---- items and their counts ----

// Adds one to a count column of "items" at row.
int bump(vesk_handle handle, vesk_node *items, Count which, unsigned row, long *count) {
  vesk_node *c = nullptr;
  VESK_TRY(digest::require_column(&c, items, kCounts[which]));
  if (which != kFile && memo_active(handle))
    memo_ref().touched[which].push_back(row);
  long n = 0;
  if (!digest::cell_integer(c, row, &n))
    n = 0;
  ++n;
  *count = n;
  return digest::put_integer(c, row, n);
}

int validate_column(vesk_handle handle, vesk_node *node, vesk_node *auxnode, const Usable &u) {
  vesk_node *category = nullptr;
  if (node == nullptr || vesk_find_parent(&category, node, VESK_CATEGORY) != 0)
    return 0;
  const vesk_node *col = vesk_get_link(node);
  if (col == nullptr || col->type != VESK_COLUMN)
    return 0;
  char name[81];
  if (const int err = vesk_compose_itemname(handle, col, name, 80); err != 0)
    return err & VESK_ERR_ALLOC;
  const long row = digest::lookup(u.by_name, name);
  if (row < 0) {
    say(handle, kWarnStart, "item name %s not found in the dictionary", name);
    return 0;
  }
  const unsigned r = static_cast<unsigned>(row);

  // The category the file puts the item in, against the dictionary's.
  const vesk_node *aux = vesk_get_link(auxnode);
  const char *file_category = aux != nullptr ? aux->name : nullptr;
  if ((file_category == nullptr || file_category[0] == '\0') && aux != nullptr &&
      aux->children > 0 && aux->child[0] != nullptr)
    file_category = vesk_get_link(aux->child[0])->name;
  if (file_category != nullptr && file_category[0] == '_') {
    const long of = digest::lookup(u.by_name, file_category);
    file_category = of >= 0 ? cell(u.categories, static_cast<unsigned>(of))
                            : file_category;
  }
  const char *dictionary_category = cell(u.categories, r);
  if (dictionary_category != nullptr && file_category != nullptr) {
    const char *droot = dictionary_category, *froot = file_category;
    VESK_TRY(root_of_category(handle, dictionary_category, &droot));
    VESK_TRY(root_of_category(handle, file_category, &froot));
    if (vesk_cistrcmp(droot, froot) != 0)
      say(handle, kWarnStart, "dictionary item %s, category name %s inconsistent with %s", name,
          droot, froot);
  }

  long count = 0, category_count = 0, container_count = 0;
  VESK_TRY(bump(handle, u.d.items, kFile, r, &count));
  vesk_node *frame = nullptr;
  const bool in_frame = vesk_find_parent(&frame, col, VESK_SAVEFRAME) == 0;
  VESK_TRY(bump(handle, u.d.items, in_frame ? kFrame : kBlock, r, &container_count));
  VESK_TRY(bump(handle, u.d.items, in_frame ? kFrameCategory : kBlockCategory, r,
                &category_count));
  if (category_count >= 2)
    say(handle, kWarnStart,
        in_frame ? "item name %s appears more than once in a save frame category, count %ld"
                 : "item name %s appears more than once in a data block category, count %ld",
        name, category_count);
  else if (container_count >= 2)
    say(handle, kWarnStart,
        in_frame ? "item name %s appears more than once in a save frame, count %ld"
                 : "item name %s appears more than once in a data block, count %ld",
        name, container_count);
  return 0;
}

int reset_counts(vesk_handle handle, const Usable &u, std::initializer_list<Count> which) {
  const bool active = memo_active(handle);
  for (Count k : which) {
    vesk_node *c = active ? column(u.d.items, kCounts[k]) : nullptr;
    if (c == nullptr) {
      VESK_TRY(reset_column(u.d.items, kCounts[k]));
      continue;
    }
    for (unsigned row : memo_ref().touched[k])
      if (row < c->children && c->child[row] != nullptr)
        VESK_TRY(vesk_set_columnrow(c, row, nullptr, 1));
    memo_ref().touched[k].clear();
  }
  return 0;
}

// The dictionary category a category of the file stands for: its own name,
// or for a category named after its first item (a DDL1 loop or single
// item), that item's category.
const char *dictionary_category_of(const Usable &u, const vesk_node *category) {
  const char *name = category->name;
  if (name == nullptr || name[0] != '_')
    return name;
  const long row = digest::lookup(u.by_name, name);
  return row >= 0 ? cell(u.categories, static_cast<unsigned>(row)) : nullptr;
}

// True when some item of the dictionary category id is counted.
bool category_given(const Usable &u, const vesk_node *counts, const char *id) {
  if (id == nullptr)
    return false;
  std::vector<unsigned> rows;
  digest::rows_matching(u.by_category, id, &rows);
  for (unsigned r : rows) {
    long n = 0;
    if (digest::cell_integer(counts, r, &n) && n >= 1)
      return true;
  }
  return false;
}

// The digest of the handle's dictionary: while a file is read, looked up
// once and kept in the memo; otherwise looked up into own.
const Usable &digest_of(vesk_handle handle, Usable *own, bool *has_digest) {
  if (handle->file == nullptr) {
    *has_digest = usable(handle->dictionary, own);
    return *own;
  }
  Memo &m = memo_ref();
  if (m.handle != handle || m.dictionary != handle->dictionary) {
    forget_read_memo();
    m.handle = handle;
    m.dictionary = handle->dictionary;
    m.has_digest = usable(handle->dictionary, &m.digest);
  }
  *has_digest = m.has_digest;
  return m.digest;
}

// Whether a category has an item given, per dictionary category id (in
// lower case), while the counts stay as they are.
using GivenCategories = std::unordered_map<std::string, bool>;

bool given_category(const Usable &u, const vesk_node *counts, const char *id,
                    GivenCategories *known) {
  if (id == nullptr || known == nullptr)
    return category_given(u, counts, id);
  std::string key(id);
  for (char &c : key)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 32);
  auto found = known->find(key);
  if (found == known->end())
    found = known->emplace(std::move(key), category_given(u, counts, id)).first;
  return found->second;
}

int check_tags(vesk_handle handle, const vesk_node *category, const vesk_node *parent,
               std::unordered_set<std::string> *checked, GivenCategories *given_categories) {
  vesk_handle dictionary = handle->dictionary;
  if (dictionary == nullptr || category == nullptr || category->name == nullptr ||
      category->name[0] == '\0')
    return 0;
  Usable own;
  bool has_digest = false;
  const Usable &u = digest_of(handle, &own, &has_digest);
  if (!has_digest)
    return 0;
  const char *id = dictionary_category_of(u, category);
  if (id == nullptr)
    return 0;
  if (checked != nullptr) {
    std::string key(id);
    for (char &c : key)
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c + 32);
    if (!checked->insert(key).second)
      return 0;  // a category met twice in one block is checked once
  }
  const bool frame = parent != nullptr && parent->type == VESK_SAVEFRAME;
  const vesk_node *counts = column(u.d.items, frame ? "SF_wide_refcounts" : "DB_wide_refcounts");
  const vesk_node *mandatory = u.mandatory;
  const vesk_node *parents = u.parents;
  const char *where = printable(parent != nullptr ? parent->name : nullptr);
  std::vector<unsigned> rows;
  digest::rows_matching(u.by_category, id, &rows);
  for (unsigned r : rows) {
    long count = 0;
    const bool given = digest::cell_integer(counts, r, &count) && count >= 1;
    const char *item = cell(u.names, r);
    if (item == nullptr)
      continue;
    if (!given) {
      const char *m = cell(mandatory, r);
      if (m != nullptr && vesk_cistrcmp(m, "yes") == 0)
        say(handle, kWarnNoLine, "required tag %s in %s not given", item, where);
      continue;
    }
    const char *list = cell(parents, r);
    if (list == nullptr)
      continue;
    // With several parents, one of them given is enough.
    std::string first_missing;
    bool any_given = false, any_known = false;
    std::string all(list);
    size_t start = 0;
    while (start < all.size()) {
      size_t end = all.find(' ', start);
      if (end == std::string::npos)
        end = all.size();
      const std::string p = all.substr(start, end - start);
      start = end + 1;
      if (p.empty())
        continue;
      const long prow = digest::lookup(u.by_name, p.c_str());
      if (prow < 0)
        continue;
      // A parent whose whole category is absent is kept outside the file
      // (entries name the atoms of chemical components held elsewhere);
      // only a parent category given without its key is a fault.
      if (!given_category(u, counts, cell(u.categories, static_cast<unsigned>(prow)),
                          given_categories))
        continue;
      any_known = true;
      long pcount = 0;
      if (digest::cell_integer(counts, static_cast<unsigned>(prow), &pcount) && pcount >= 1)
        any_given = true;
      else if (first_missing.empty())
        first_missing = p;
    }
    if (any_known && !any_given)
      say(handle, kWarnNoLine, "required parent tag %s for %s in %s not given",
          first_missing.c_str(), item, where);
  }
  return 0;
}

int check_container(vesk_handle handle, const vesk_node *container) {
  std::unordered_set<std::string> checked;
  GivenCategories given;  // the counts stay as they are while the container is checked
  for (unsigned i = 0; i < container->children; ++i) {
    const vesk_node *c = vesk_get_link(container->child[i]);
    if (c != nullptr && c->type == VESK_CATEGORY)
      VESK_TRY(check_tags(handle, c, container, &checked, &given));
  }
  return 0;
}

}  // namespace


int category_root_while_reading(vesk_handle handle, const char *name, const char **root) {
  return root_of_category(handle, name, root);
}

int validate_values_with_dictionary(vesk_handle handle, const char *const *values,
                                    const ValueStart *starts, size_t count,
                                    vesk_node *const *columns, unsigned int n,
                                    unsigned int first) {
  if (handle == nullptr || (count > 0 && (values == nullptr || columns == nullptr || n == 0)))
    return VESK_ERR_ARGUMENT;
  if (handle->dictionary == nullptr || count == 0)
    return 0;
  Usable own;
  bool has_digest = false;
  const Usable &u = digest_of(handle, &own, &has_digest);
  if (!has_digest) {
    if (starts != nullptr) {
      handle->startline = starts[count - 1].line;
      handle->startcolumn = starts[count - 1].column;
    }
    return 0;
  }
  // While a file is read, the item of each column is found once for the
  // whole run (for a loop of no more columns than are kept here), not once
  // for every value; the memo keeps the items where they are until the
  // next reset, which no value check makes.
  constexpr unsigned int kKept = 64;
  const vesk_node *kept_columns[kKept];
  const Item *kept[kKept];
  const unsigned int keep = n <= kKept && handle->file != nullptr ? n : 0;
  for (unsigned int k = 0; k < keep; ++k) {
    const vesk_node *col = vesk_get_link(columns[k]);
    Item scratch;
    kept_columns[k] = col;
    kept[k] = nullptr;
    if (col != nullptr && col->type == VESK_COLUMN)
      VESK_TRY(item_of(handle, u, col, &scratch, &kept[k]));
  }
  unsigned int j = first % n;
  for (size_t i = 0; i < count; ++i) {
    if (starts != nullptr) {
      handle->startline = starts[i].line;
      handle->startcolumn = starts[i].column;
    }
    if (keep == 0) {
      VESK_TRY(validate_value(handle, values[i], columns[j], u));
    } else if (const Item *item = kept[j];
               item != nullptr && item->row >= 0 && values[i] != nullptr) {
      VESK_TRY(check_value(handle, values[i], kept_columns[j], item, u));
    }
    j = j + 1 < n ? j + 1 : 0;
  }
  return 0;
}

int validate_with_dictionary(vesk_handle handle, vesk_node *node, VESK_NODETYPE type,
                             vesk_node *auxnode) {
  if (handle == nullptr)
    return VESK_ERR_ARGUMENT;
  if (handle->dictionary == nullptr)
    return 0;
  Usable own;
  bool has_digest = false;
  const Usable &u = digest_of(handle, &own, &has_digest);
  switch (type) {
    case VESK_ROOT:
    case VESK_DATABLOCK: {
      if (has_digest)
        VESK_TRY(reset_counts(handle, u, {kBlockCategory, kFrameCategory}));
      // A block ends either seen from inside (the end of the file, a heading
      // after an open save frame) or from the root at the next heading, the
      // cursor still in the block that ends; both are checked.
      vesk_node *block = nullptr;
      if (node == nullptr || vesk_find_parent(&block, node, VESK_DATABLOCK) != 0)
        if (vesk_find_parent(&block, handle->node, VESK_DATABLOCK) != 0)
          block = nullptr;
      // Categories of save frames were checked when their frame ended.
      if (block != nullptr && block->children > 0)
        VESK_TRY(check_container(handle, block));
      if (has_digest)
        VESK_TRY(reset_counts(handle, u, {kBlock, kBlockCategory, kFrame, kFrameCategory}));
      return 0;
    }
    case VESK_SAVEFRAME: {
      vesk_node *frame = nullptr;
      if (node != nullptr && vesk_find_parent(&frame, node, VESK_SAVEFRAME) == 0 &&
          frame->children > 0)
        VESK_TRY(check_container(handle, frame));
      if (has_digest)
        VESK_TRY(reset_counts(handle, u, {kFrame, kFrameCategory}));
      return 0;
    }
    case VESK_CATEGORY:
      if (has_digest)
        VESK_TRY(reset_counts(handle, u, {kBlockCategory, kFrameCategory}));
      return 0;
    case VESK_COLUMN:
      return has_digest ? validate_column(handle, node, auxnode, u) : 0;
    case VESK_VALUE:
      return has_digest ? validate_value(handle, reinterpret_cast<const char *>(node), auxnode, u)
                        : 0;
    case VESK_FUNCTION: {
      // A function with its definition is recorded in the dictionary.
      vesk_node *function = nullptr, *block = nullptr;
      if (node == nullptr || vesk_find_parent(&function, node, VESK_FUNCTION) != 0 ||
          function->children == 0 || function->name == nullptr ||
          vesk_find_parent(&block, function, VESK_DATABLOCK) != 0 || block->name == nullptr)
        return 0;
      return construct_functions(handle->dictionary, block->name, function->name);
    }
    default:
      return 0;
  }
}

void forget_read_memo() {
  Memo *m = memo_pointer;
  if (m == nullptr)
    return;
  m->columns.clear();
  m->category_roots.clear();
  m->handle = nullptr;
  m->dictionary = nullptr;
  m->has_digest = false;
  m->digest = Usable{};
  for (auto &r : m->recent)
    r = {};
  for (auto &t : m->touched)
    t.clear();
}

}  // namespace vesk::detail

extern "C" {

VESK_API int vesk_validate(vesk_handle handle, vesk_node *node, VESK_NODETYPE type,
                           vesk_node *auxnode) {
  // A value is a typed string, not a node: the reader's structural checks
  // have nothing to say about it.
  if (type != VESK_VALUE)
    VESK_TRY(vesk::detail::check_structure(handle, node, type, auxnode));
  else if (handle == nullptr)
    return VESK_ERR_ARGUMENT;
  try {
    return vesk::detail::validate_with_dictionary(handle, node, type, auxnode);
  } catch (...) {
    return VESK_ERR_ALLOC;
  }
}

VESK_API int vesk_check_category_tags(vesk_handle handle, vesk_node *category, vesk_node *parent) {
  if (handle == nullptr)
    return VESK_ERR_ARGUMENT;
  if (handle->dictionary != nullptr && std::getenv("VESK_DEBUG") != nullptr)
    VESK_TRY(vesk_write_file(handle->dictionary, stderr, 0, VESK_OUTPUT_CIF, 0, 0));
  try {
    return vesk::detail::check_tags(handle, vesk_get_link(category), vesk_get_link(parent),
                                    nullptr, nullptr);
  } catch (...) {
    return VESK_ERR_ALLOC;
  }
}

}  // extern "C"
