// The command-line option parser: a whole argument vector becomes a list of
// entries, options first and plain arguments after, each in command order.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>

#include "vesk_alloc.h"
#include "vesk_getopt.h"
#include "vesk_string.h"

// The tools see only the library's public interface, so the parser keeps
// its own early return: the error flags of a step at once when it failed.
#define GETOPT_TRY(expr)             \
  do {                               \
    const int getopt_err_ = (expr);  \
    if (getopt_err_ != 0)            \
      return getopt_err_;            \
  } while (0)

namespace vesk::detail {
namespace {

// How unknown options and plain arguments are treated: by default an unknown
// option is kept as a plain argument; "-" reports it as option 1; "+" stops
// at it and at the first plain argument.
enum class Mode { keep, report, stop };
enum class Value { none, required, optional };

struct Declaration {
  int index = -1;
  int character = 0;  // 0: a long option only
  bool has_name = false;
  std::string_view name;
  Value value = Value::none;
};

// Walks the declarations of an option string (after its mode character).
// Every step consumes at least one character, so any string ends the walk.
class Declarations {
 public:
  explicit Declarations(std::string_view text) : rest_(text) {}

  bool next(Declaration &d) {
    if (rest_.empty() || index_ == INT_MAX)
      return false;
    d = Declaration{};
    d.index = index_++;
    if (rest_[0] != '(' && rest_[0] != ':') {
      d.character = static_cast<unsigned char>(rest_[0]);
      rest_.remove_prefix(1);
    }
    if (!rest_.empty() && rest_[0] == '(') {
      // An unclosed name runs to the end of the string.
      const size_t close = rest_.find(')');
      const size_t end = close == std::string_view::npos ? rest_.size() : close;
      d.has_name = true;
      d.name = rest_.substr(1, end - 1);
      rest_.remove_prefix(std::min(end + 1, rest_.size()));
    }
    if (rest_.starts_with("::")) {
      d.value = Value::optional;
      rest_.remove_prefix(2);
    } else if (rest_.starts_with(':')) {
      d.value = Value::required;
      rest_.remove_prefix(1);
    }
    return true;
  }

 private:
  std::string_view rest_;
  int index_ = 0;
};

template <class Match>
bool find_declaration(std::string_view text, Match match, Declaration &found) {
  Declarations decls(text);
  while (decls.next(found))
    if (match(found))
      return true;
  return false;
}

// A counted copy of a piece of an argument, released with vesk_free_string.
[[nodiscard]] int copy_text(const char *&out, std::string_view text) {
  void *block = nullptr;
  GETOPT_TRY(vesk_alloc(&block, nullptr, 1, text.size() + 1));
  char *s = static_cast<char *>(block);
  if (!text.empty())
    std::memcpy(s, text.data(), text.size());
  s[text.size()] = '\0';
  out = s;
  return 0;
}

void clear(vesk_getopt_struct &h) {
  for (size_t i = 0; i < h.optstructs_size; ++i) {
    vesk_free_string(nullptr, h.optstructs[i].optstr);
    vesk_free_string(nullptr, h.optstructs[i].optval);
  }
  h.optstructs_size = 0;
  h.optind = 0;
  vesk_free_string(nullptr, h.options);
  h.options = nullptr;
}

bool takes_next(Value value, const char *next) {
  return value == Value::required || (value == Value::optional && next[0] != '-');
}

// Fills the entries; on failure some may lack their text, so the caller
// clears them all.
[[nodiscard]] int parse_arguments(vesk_getopt_struct &h, int argc, char **argv) {
  std::string_view text = h.options;
  Mode mode = Mode::keep;
  if (text.starts_with('-'))
    mode = Mode::report;
  else if (text.starts_with('+'))
    mode = Mode::stop;
  if (mode != Mode::keep)
    text.remove_prefix(1);

  bool options_open = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // The entry is counted before its strings are made, so that a failed
    // copy leaves nothing unreleased.
    vesk_getopt_optstruct &e = h.optstructs[h.optstructs_size++];
    e = {0, -1, nullptr, nullptr};

    if (!options_open) {
      GETOPT_TRY(copy_text(e.optval, arg));
      continue;
    }
    if (arg == "--") {
      options_open = false;
      continue;
    }
    if (arg.size() < 2 || arg[0] != '-') {
      GETOPT_TRY(copy_text(e.optval, arg));
      if (mode == Mode::stop)
        options_open = false;
      continue;
    }

    const bool is_long = arg[1] == '-';
    const std::string_view name = is_long ? arg.substr(2) : arg.substr(1, 1);
    Declaration d;
    const bool known =
        is_long ? find_declaration(text, [&](const Declaration &x) { return x.has_name && x.name == name; }, d)
                : find_declaration(
                      text, [&](const Declaration &x) { return x.character == static_cast<unsigned char>(arg[1]); }, d);
    const bool has_next = i + 1 < argc;

    if (known) {
      e.optopt = d.character;
      e.optord = d.index;
      GETOPT_TRY(copy_text(e.optstr, name));
      if (!is_long && arg.size() > 2)
        GETOPT_TRY(copy_text(e.optval, arg.substr(2)));
      else if (has_next && takes_next(d.value, argv[i + 1]))
        GETOPT_TRY(copy_text(e.optval, argv[++i]));
      continue;
    }

    switch (mode) {
      case Mode::keep:
        GETOPT_TRY(copy_text(e.optval, arg));
        break;
      case Mode::report:
        e.optopt = 1;
        GETOPT_TRY(copy_text(e.optstr, name));
        if (has_next && argv[i + 1][0] != '-') {
          GETOPT_TRY(copy_text(e.optval, argv[++i]));
          options_open = false;
        }
        break;
      case Mode::stop:
        GETOPT_TRY(copy_text(e.optstr, name));
        options_open = false;
        break;
    }
  }

  // Options first, then plain arguments and unknown options, each group in
  // command-line order.
  std::stable_partition(h.optstructs, h.optstructs + h.optstructs_size,
                        [](const vesk_getopt_optstruct &x) { return x.optord >= 0; });
  return 0;
}

}  // namespace

int getopt_parse(vesk_getopt_struct &h, int argc, char **argv, const char *options) {
  clear(h);
  void *block = h.optstructs;
  const int err = vesk_realloc(&block, &h.optstructs_capacity, sizeof(vesk_getopt_optstruct),
                               static_cast<size_t>(argc));
  h.optstructs = static_cast<vesk_getopt_optstruct *>(block);
  GETOPT_TRY(err);
  h.options = vesk_copy_string(nullptr, options != nullptr ? options : "-", 0);
  if (h.options == nullptr)
    return VESK_ERR_ALLOC;
  const int parsed = parse_arguments(h, argc, argv);
  if (parsed != 0)
    clear(h);
  return parsed;
}

int make_getopt_handle(vesk_getopt_handle &out) {
  void *record = nullptr;
  GETOPT_TRY(vesk_alloc(&record, nullptr, sizeof(vesk_getopt_struct), 1));
  auto *h = static_cast<vesk_getopt_struct *>(record);
  void *entries = nullptr;
  const int err = vesk_alloc(&entries, &h->optstructs_capacity, sizeof(vesk_getopt_optstruct), 10);
  if (err != 0) {
    (void)vesk_free(&record, nullptr);
    return err;
  }
  h->optstructs = static_cast<vesk_getopt_optstruct *>(entries);
  out = h;
  return 0;
}

void free_getopt_handle(vesk_getopt_struct *h) {
  clear(*h);
  void *entries = h->optstructs;
  (void)vesk_free(&entries, nullptr);
  void *record = h;
  (void)vesk_free(&record, nullptr);
}

}  // namespace vesk::detail

extern "C" {

VESK_API int vesk_make_getopt_handle(vesk_getopt_handle *handle) {
  if (handle == nullptr)
    return VESK_ERR_ARGUMENT;
  *handle = nullptr;
  return vesk::detail::make_getopt_handle(*handle);
}

VESK_API int vesk_free_getopt_handle(vesk_getopt_handle handle) {
  if (handle != nullptr)
    vesk::detail::free_getopt_handle(handle);
  return 0;
}

VESK_API int vesk_getopt_parse(vesk_getopt_handle handle, int argc, char **argv, const char *options) {
  if (handle == nullptr || argv == nullptr || argc < 0)
    return VESK_ERR_ARGUMENT;
  // Checked before anything changes, so a bad vector leaves the last parse.
  for (int i = 1; i < argc; ++i)
    if (argv[i] == nullptr)
      return VESK_ERR_ARGUMENT;
  return vesk::detail::getopt_parse(*handle, argc, argv, options);
}

VESK_API int vesk_rewind_getopt_option(vesk_getopt_handle handle) {
  if (handle == nullptr)
    return VESK_ERR_ARGUMENT;
  handle->optind = 0;
  return handle->optstructs_size == 0 ? VESK_ERR_NOTFOUND : 0;
}

VESK_API int vesk_next_getopt_option(vesk_getopt_handle handle) {
  if (handle == nullptr)
    return VESK_ERR_ARGUMENT;
  // Stepping on past the end must not overflow the cursor.
  if (handle->optind < INT_MAX)
    ++handle->optind;
  const bool inside = handle->optind >= 0 && static_cast<size_t>(handle->optind) < handle->optstructs_size;
  return inside ? 0 : VESK_ERR_NOTFOUND;
}

VESK_API int vesk_select_getopt_option(vesk_getopt_handle handle, unsigned int option) {
  if (handle == nullptr || option >= handle->optstructs_size)
    return VESK_ERR_ARGUMENT;
  handle->optind = static_cast<int>(option);
  return 0;
}

VESK_API int vesk_count_getopt_options(vesk_getopt_handle handle, unsigned int *options) {
  if (handle == nullptr)
    return VESK_ERR_ARGUMENT;
  if (options != nullptr)
    *options = static_cast<unsigned int>(handle->optstructs_size);
  return 0;
}

VESK_API int vesk_get_getopt_data(vesk_getopt_handle handle, int *optopt, int *optord, const char **optstr,
                                  const char **optval) {
  if (handle == nullptr)
    return VESK_ERR_ARGUMENT;
  if (handle->optind < 0 || static_cast<size_t>(handle->optind) >= handle->optstructs_size)
    return VESK_ERR_NOTFOUND;
  const vesk_getopt_optstruct &e = handle->optstructs[handle->optind];
  if (optopt != nullptr)
    *optopt = e.optopt;
  if (optord != nullptr)
    *optord = e.optord;
  if (optstr != nullptr)
    *optstr = e.optstr;
  if (optval != nullptr)
    *optval = e.optval;
  return 0;
}

}  // extern "C"
