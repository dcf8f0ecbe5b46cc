// Option parser: the input is split at NUL bytes; the first piece is the
// option string, the rest are the arguments.  The first byte, when the input
// is long enough, also arms an allocation failure for a second parse.
// Checks that options precede plain entries, that every entry is shaped as
// its kind requires, that values come from the arguments, that the cursor
// walks exactly the entries, and that a failed parse leaves the handle empty.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "internal/vesk_core_internal.h"
#include "vesk_alloc.h"
#include "vesk_getopt.h"

namespace {

void check(bool ok) {
  if (!ok)
    std::abort();
}

// True when s equals an argument or the tail of one after a short option.
bool from_arguments(const char *s, const std::vector<std::string> &args) {
  for (const std::string &a : args)
    if (a == s || (a.size() >= 2 && a.compare(2, std::string::npos, s) == 0))
      return true;
  return false;
}

void check_entries(vesk_getopt_handle h, const std::vector<std::string> &args) {
  const size_t n = h->optstructs_size;
  check(n < args.size());
  bool plain_seen = false;
  for (size_t i = 0; i < n; ++i) {
    const vesk_getopt_optstruct &e = h->optstructs[i];
    if (e.optord >= 0) {
      check(!plain_seen);
      check(e.optstr != nullptr);
    } else {
      plain_seen = true;
      check(e.optopt == 0 || e.optopt == 1);
      check(e.optopt == 0 || e.optstr != nullptr);
    }
    if (e.optval != nullptr)
      check(from_arguments(e.optval, args));
  }

  unsigned count = 0;
  check(vesk_count_getopt_options(h, &count) == 0 && count == n);
  size_t walked = 0;
  for (int err = vesk_rewind_getopt_option(h); err == 0; err = vesk_next_getopt_option(h)) {
    const char *optstr = nullptr, *optval = nullptr;
    int optopt = 0, optord = 0;
    check(vesk_get_getopt_data(h, &optopt, &optord, &optstr, &optval) == 0);
    check(optstr == h->optstructs[walked].optstr && optval == h->optstructs[walked].optval);
    ++walked;
  }
  check(walked == n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096)
    return 0;
  std::vector<std::string> pieces{""};
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      pieces.emplace_back();
    else
      pieces.back().push_back(static_cast<char>(data[i]));
  }
  const unsigned char fail_at = size > 0 ? data[0] % 16 : 0;
  const std::string options = pieces.front();
  // Argument 0 is the program name, which the parser never looks at.
  std::vector<std::string> args(pieces.begin(), pieces.end());
  args.front() = "prog";
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(args.size());

  vesk_getopt_handle h = nullptr;
  if (vesk_make_getopt_handle(&h) != 0)
    return 0;
  check(vesk_getopt_parse(h, argc, argv.data(), options.c_str()) == 0);
  check_entries(h, args);

  // The same vector again, with the option string taken as given or as the
  // default: the parse must be repeatable on a used handle.
  std::vector<vesk_getopt_optstruct> first(h->optstructs, h->optstructs + h->optstructs_size);
  std::vector<std::string> first_text;
  for (const auto &e : first)
    first_text.push_back(std::string(e.optstr ? e.optstr : "<>") + "|" + (e.optval ? e.optval : "<>"));
  check(vesk_getopt_parse(h, argc, argv.data(), options.c_str()) == 0);
  check(h->optstructs_size == first.size());
  for (size_t i = 0; i < first.size(); ++i) {
    const auto &e = h->optstructs[i];
    check(e.optopt == first[i].optopt && e.optord == first[i].optord);
    check(first_text[i] == std::string(e.optstr ? e.optstr : "<>") + "|" + (e.optval ? e.optval : "<>"));
  }

  vesk::detail::set_alloc_countdown(fail_at);
  const int err = vesk_getopt_parse(h, argc, argv.data(), nullptr);
  vesk::detail::set_alloc_countdown(-1);
  if (err != 0) {
    check(err == VESK_ERR_ALLOC);
    check(h->optstructs_size == 0 && h->options == nullptr);
  } else {
    check_entries(h, args);
  }
  vesk_free_getopt_handle(h);
  return 0;
}
