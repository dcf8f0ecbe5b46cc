// The option parser: argument vectors and the entries they give, the
// cursor, argument checks and allocation failures.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "internal/vesk_core_internal.h"
#include "vesk_alloc.h"
#include "vesk_getopt.h"

namespace {

using Text = std::optional<std::string>;

// One result as the cursor gives it, with the fields in the order of vesk_get_getopt_data's out
// parameters. The optional texts keep a null pointer apart from an empty string, which the cases
// with an empty value depend on; {} in the tables below means null.
struct Entry {
  // The option's character; 0 for an option declared by name only, a plain argument or the end
  // marker. An unknown option gives 1 under a leading '-' and 0 under a leading '+'.
  int optopt;
  // Zero-based place of the declaration in the option string, or -1 where none matched.
  int optord;
  // The name as the argument spelled it, without dashes: "o" for -o but "output" for --output.
  Text optstr;
  Text optval;
  bool operator==(const Entry &) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Entry's namespace. The
// quotes let a failure message tell an empty text from none.
void PrintTo(const Entry &e, std::ostream *os) {
  *os << "(" << e.optopt << ", " << e.optord << ", " << (e.optstr ? '"' + *e.optstr + '"' : "none") << ", "
      << (e.optval ? '"' + *e.optval + '"' : "none") << ")";
}

// A plain argument carries its text as the value and has no name. The text must not be null, since
// it initialises a std::string.
Entry plain(const char *text) { return {0, -1, std::nullopt, text}; }
// Differs from a plain argument only in having no value, so even an empty plain argument is not
// mistaken for it.
const Entry end_marker{0, -1, std::nullopt, std::nullopt};

// Null has to be caught here because a std::string cannot be built from it.
Text text_of(const char *s) { return s ? Text(s) : std::nullopt; }

// An argument vector with the program name in front, kept alive by the
// owner; the strings are writable so that tests can overwrite them.
struct Argv {
  // The pointers are taken only once all strings are in place: growing the vector could move them
  // and leave earlier pointers dangling. A copy of an Argv would still point into the original's
  // strings.
  explicit Argv(const std::vector<std::string> &args) : strings{"prog"} {
    strings.insert(strings.end(), args.begin(), args.end());
    for (auto &s : strings)
      pointers.push_back(s.data());
    // Ends the vector with a null pointer as main's argv does; argc() counts the strings and so
    // leaves it out.
    pointers.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(strings.size()); }
  char **argv() { return pointers.data(); }
  std::vector<std::string> strings;
  std::vector<char *> pointers;
};

// Every entry of the handle, read through the cursor as a tool would.
std::vector<Entry> walk(vesk_getopt_handle h) {
  std::vector<Entry> out;
  unsigned count = 0;
  EXPECT_EQ(vesk_count_getopt_options(h, &count), 0);
  // Rewinding an empty handle already gives VESK_ERR_NOTFOUND, so the loop is skipped and the
  // check after it holds for empty and full lists alike.
  int err = vesk_rewind_getopt_option(h);
  for (; err == 0; err = vesk_next_getopt_option(h)) {
    // Starting values that no expected entry holds, so an output the call fails to write shows up
    // as a mismatch.
    int optopt = -99, optord = -99;
    const char *optstr = "unset", *optval = "unset";
    EXPECT_EQ(vesk_get_getopt_data(h, &optopt, &optord, &optstr, &optval), 0);
    out.push_back({optopt, optord, text_of(optstr), text_of(optval)});
  }
  // Any error ends the loop, but only this one is the normal end. The cursor is then past the last
  // entry, and a caller that wants to read on must rewind.
  EXPECT_EQ(err, VESK_ERR_NOTFOUND);
  EXPECT_EQ(out.size(), count);
  return out;
}

// Each test gets a fresh handle. TearDown also runs when SetUp fails; h is then expected to be
// null, which the free function accepts.
class Getopt : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(vesk_make_getopt_handle(&h), 0); }
  void TearDown() override { EXPECT_EQ(vesk_free_getopt_handle(h), 0); }
  vesk_getopt_handle h = nullptr;
};

// Three declarations, numbered 0 to 2: -v or --verbose without a value, -o or --output with a
// required one (one colon), and --level with an optional one (two colons). The colon after
// (output) ends that declaration, so (level) starts its own and has no short form.
constexpr const char *kOptions = "v(verbose)o(output):(level)::";

struct Case {
  const char *what;
  // A leading '-' selects the report mode and '+' the stop mode; anything else is the default.
  // Null acts as "-".
  const char *options;
  // Without the program name, which Argv puts in front.
  std::vector<std::string> args;
  // In cursor order, not argument order: known options come first, then the rest. Unknown options
  // reported under '-' belong to the rest, so -q -v gives v before q.
  std::vector<Entry> expected;
};

// In report mode an unknown option takes a following argument without a dash as its value, and
// that ends option parsing: with "-v", the arguments -q 7 -v give q with "7", then a plain "-v".
// With -q -v there is no value to take, so parsing goes on and -v is still an option.
const Case kCases[] = {
    {"options first, plain arguments after", kOptions, {"-v", "file1", "-o", "out.cbf", "file2"},
     {{'v', 0, "v", {}}, {'o', 1, "o", "out.cbf"}, plain("file1"), plain("file2")}},
    {"value in the same argument", kOptions, {"-oout.cbf"}, {{'o', 1, "o", "out.cbf"}}},
    {"trailing characters are a value even without one declared", kOptions, {"-vx"}, {{'v', 0, "v", "x"}}},
    {"long options", kOptions, {"--output", "out.cbf", "--verbose"},
     {{'o', 1, "output", "out.cbf"}, {'v', 0, "verbose", {}}}},
    {"optional value refuses a dash", kOptions, {"--level", "-v"}, {{0, 2, "level", {}}, {'v', 0, "v", {}}}},
    {"optional value taken", kOptions, {"--level", "3"}, {{0, 2, "level", "3"}}},
    {"optional value refuses a lone dash", kOptions, {"--level", "-"}, {{0, 2, "level", {}}, plain("-")}},
    {"required value takes a dash", kOptions, {"-o", "-v"}, {{'o', 1, "o", "-v"}}},
    {"required value takes the end marker", kOptions, {"-o", "--", "-v"},
     {{'o', 1, "o", "--"}, {'v', 0, "v", {}}}},
    {"required value missing at the end", kOptions, {"file", "-o"}, {{'o', 1, "o", {}}, plain("file")}},
    {"empty value is not a missing one", kOptions, {"-o", "", ""}, {{'o', 1, "o", ""}, plain("")}},
    {"option without a value never takes the next", kOptions, {"--verbose", "x"},
     {{'v', 0, "verbose", {}}, plain("x")}},
    {"stable order within both groups", kOptions, {"a", "-v", "b", "--level", "2", "c", "-vz"},
     {{'v', 0, "v", {}}, {0, 2, "level", "2"}, {'v', 0, "v", "z"}, plain("a"), plain("b"), plain("c")}},
    {"end marker", kOptions, {"a", "--", "-v"}, {plain("a"), end_marker, plain("-v")}},
    {"no arguments", kOptions, {}, {}},

    // Unknown options in each mode.
    {"default: unknown short is plain", kOptions, {"-q", "file"}, {plain("-q"), plain("file")}},
    {"default: unknown long is plain, no = form", kOptions, {"--output=x", "--bogus", "y"},
     {plain("--output=x"), plain("--bogus"), plain("y")}},
    {"default: case matters", kOptions, {"-V", "--VERBOSE"}, {plain("-V"), plain("--VERBOSE")}},
    {"report: unknown takes a value and ends options", "-v", {"-q", "7", "-v"}, {{1, -1, "q", "7"}, plain("-v")}},
    {"report: unknown without a value goes on", "-v", {"-q", "-v"}, {{'v', 0, "v", {}}, {1, -1, "q", {}}}},
    // An unknown short option is its one character: what follows it in the
    // same argument is not taken as a value (only a known option has one
    // there), and in the default mode the argument is kept whole.
    {"report: characters after an unknown short option", "-v", {"-qxyz", "7", "-v"},
     {{1, -1, "q", "7"}, plain("-v")}},
    {"report: unknown grouped before a known option", "-v", {"-qv", "-v"}, {{'v', 0, "v", {}}, {1, -1, "q", {}}}},
    {"stop: characters after an unknown short option", "+v", {"-v", "-qxyz", "7"},
     {{'v', 0, "v", {}}, {0, -1, "q", {}}, plain("7")}},
    {"default: an unknown short option is kept whole", "v", {"-qxyz", "-v"}, {{'v', 0, "v", {}}, plain("-qxyz")}},
    {"report: unknown takes an empty value", "-v", {"--bogus", "", "-v"}, {{1, -1, "bogus", ""}, plain("-v")}},
    {"report: unknown long", "-v", {"--bogus", "val", "-v"}, {{1, -1, "bogus", "val"}, plain("-v")}},
    {"report: plain arguments do not stop", "-v", {"a", "-v", "b"}, {{'v', 0, "v", {}}, plain("a"), plain("b")}},
    {"report: null option string", nullptr, {"-v", "x", "-w"}, {{1, -1, "v", "x"}, plain("-w")}},
    {"stop: plain argument ends options", "+v", {"file", "-v"}, {plain("file"), plain("-v")}},
    {"stop: a lone dash is plain and ends options", "+v", {"-", "-v"}, {plain("-"), plain("-v")}},
    {"stop: unknown ends options", "+v", {"-q", "-v", "file"}, {{0, -1, "q", {}}, plain("-v"), plain("file")}},
    {"stop: options before the stop", "+o:", {"-o", "x", "y", "-o", "z"},
     {{'o', 0, "o", "x"}, plain("y"), plain("-o"), plain("z")}},

    // The option string.
    {"colons end a declaration", "a:(long)b", {"-a", "x", "--long", "-b"},
     {{'a', 0, "a", "x"}, {0, 1, "long", {}}, {'b', 2, "b", {}}}},
    {"a second name is a second declaration", "v(verbose)(level)", {"--level", "--verbose"},
     {{0, 1, "level", {}}, {'v', 0, "verbose", {}}}},
    {"name after optional colons", "a::(name):", {"-a", "x", "--name", "-a"},
     {{'a', 0, "a", "x"}, {0, 1, "name", "-a"}}},
    {"unclosed name runs to the end", "x(long", {"--long"}, {{'x', 0, "long", {}}}},
    {"first declaration wins", "a(x)b(x):a:", {"--x", "v", "-a", "w"}, {{'a', 0, "x", {}}, {'a', 0, "a", {}},
                                                                        plain("v"), plain("w")}},
    {"stray colons are empty declarations", ":::x", {"-x"}, {{'x', 2, "x", {}}}},
    {"a plus after the first character is an option", "a+", {"-+"}, {{'+', 1, "+", {}}}},
    {"bytes above 0x7f are options", "\xe9:", {"-\xe9", "v"}, {{0xe9, 0, "\xe9", "v"}}},
};

// All cases share one handle, so each parse must also replace what the case before it left behind.
TEST_F(Getopt, ArgumentVectorsGiveEntries) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    Argv a(c.args);
    ASSERT_EQ(vesk_getopt_parse(h, a.argc(), a.argv(), c.options), 0);
    EXPECT_EQ(walk(h), c.expected);
  }
}

// The vector holds just the program name, so argc is 1 and there is nothing to report.
TEST_F(Getopt, EmptyParseHasNothingToRewindTo) {
  Argv a({});
  ASSERT_EQ(vesk_getopt_parse(h, a.argc(), a.argv(), kOptions), 0);
  EXPECT_EQ(vesk_rewind_getopt_option(h), VESK_ERR_NOTFOUND);
  EXPECT_EQ(vesk_get_getopt_data(h, nullptr, nullptr, nullptr, nullptr), VESK_ERR_NOTFOUND);
  // argc 0 (no program name) is an empty parse too.
  ASSERT_EQ(vesk_getopt_parse(h, 0, a.argv(), kOptions), 0);
  EXPECT_EQ(h->optstructs_size, 0u);
}

TEST_F(Getopt, HandleOwnsEverythingItHandsBack) {
  // A new handle has room for entries before any parse, but holds none and has no option string.
  EXPECT_EQ(h->optstructs_capacity, 10u);
  EXPECT_EQ(h->optstructs_size, 0u);
  EXPECT_EQ(h->options, nullptr);

  std::string options = kOptions;
  {
    // The arguments are overwritten and then destroyed with this scope, and the option string is
    // overwritten after it. The walk below can only match if the handle kept copies.
    Argv a({"-oout.cbf", "file"});
    ASSERT_EQ(vesk_getopt_parse(h, a.argc(), a.argv(), options.data()), 0);
    // Equal to argc, program name included, although the parse gives two entries.
    EXPECT_EQ(h->optstructs_capacity, 3u);
    for (auto &s : a.strings)
      s.assign(s.size(), '#');
  }
  options.assign(options.size(), '#');
  EXPECT_STREQ(h->options, kOptions);
  EXPECT_EQ(walk(h), (std::vector<Entry>{{'o', 1, "o", "out.cbf"}, plain("file")}));

  // A second parse drops the first one's entries.
  Argv b({"x"});
  // A null option string is stored as "-", the report mode with nothing declared.
  ASSERT_EQ(vesk_getopt_parse(h, b.argc(), b.argv(), nullptr), 0);
  EXPECT_STREQ(h->options, "-");
  EXPECT_EQ(walk(h), std::vector<Entry>{plain("x")});
}

TEST_F(Getopt, CursorStaysInsideOrReportsIt) {
  Argv a({"-v", "a", "b"});
  ASSERT_EQ(vesk_getopt_parse(h, a.argc(), a.argv(), kOptions), 0);
  unsigned count = 0;
  EXPECT_EQ(vesk_count_getopt_options(h, &count), 0);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(vesk_count_getopt_options(h, nullptr), 0);

  // Entries are selected from zero, so 2 is the last of three. Selecting 3 is refused and leaves
  // the cursor alone, whereas stepping forward may move it to 3.
  EXPECT_EQ(vesk_select_getopt_option(h, 2), 0);
  const char *optval = nullptr;
  EXPECT_EQ(vesk_get_getopt_data(h, nullptr, nullptr, nullptr, &optval), 0);
  EXPECT_STREQ(optval, "b");
  EXPECT_EQ(vesk_select_getopt_option(h, 3), VESK_ERR_ARGUMENT);
  EXPECT_EQ(h->optind, 2);

  // Past the end the cursor moves, reports it, and data is not found.
  EXPECT_EQ(vesk_next_getopt_option(h), VESK_ERR_NOTFOUND);
  EXPECT_EQ(h->optind, 3);
  EXPECT_EQ(vesk_next_getopt_option(h), VESK_ERR_NOTFOUND);
  // A failed read must leave the caller's variable as it was.
  optval = "kept";
  EXPECT_EQ(vesk_get_getopt_data(h, nullptr, nullptr, nullptr, &optval), VESK_ERR_NOTFOUND);
  EXPECT_STREQ(optval, "kept");
  EXPECT_EQ(vesk_rewind_getopt_option(h), 0);
  EXPECT_EQ(h->optind, 0);

  // A cursor set out of range by hand is caught, not followed.
  h->optind = -5;
  EXPECT_EQ(vesk_get_getopt_data(h, nullptr, nullptr, nullptr, &optval), VESK_ERR_NOTFOUND);
  // The largest 32-bit int: stepping on from here would overflow, so the cursor must stay put.
  h->optind = 2147483647;
  EXPECT_EQ(vesk_next_getopt_option(h), VESK_ERR_NOTFOUND);
  EXPECT_EQ(h->optind, 2147483647);
}

// A good parse comes first so that there are entries to lose; the walk after the refused calls
// must still find them.
TEST_F(Getopt, BadArgumentsChangeNothing) {
  Argv a({"-v"});
  ASSERT_EQ(vesk_getopt_parse(h, a.argc(), a.argv(), kOptions), 0);
  // The null lies inside the range given by argc 3. It must be noticed before the old entries are
  // dropped.
  char *with_hole[] = {const_cast<char *>("prog"), nullptr, const_cast<char *>("-o"), nullptr};
  EXPECT_EQ(vesk_getopt_parse(h, 3, with_hole, kOptions), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_getopt_parse(h, 2, nullptr, kOptions), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_getopt_parse(h, -1, a.argv(), kOptions), VESK_ERR_ARGUMENT);
  EXPECT_EQ(walk(h), (std::vector<Entry>{{'v', 0, "v", {}}}));

  unsigned count = 0;
  EXPECT_EQ(vesk_getopt_parse(nullptr, a.argc(), a.argv(), kOptions), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_rewind_getopt_option(nullptr), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_next_getopt_option(nullptr), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_select_getopt_option(nullptr, 0), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_count_getopt_options(nullptr, &count), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_get_getopt_data(nullptr, nullptr, nullptr, nullptr, nullptr), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_make_getopt_handle(nullptr), VESK_ERR_ARGUMENT);
  // Freeing null succeeds, unlike the other calls with a null handle.
  EXPECT_EQ(vesk_free_getopt_handle(nullptr), 0);
}

TEST(GetoptAlloc, MakeFailsCleanly) {
  // Making a handle is expected to fail at either of two countdown values, 0 and 1.
  for (long n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    // Starts as a non-null pointer, so the null check below shows that the failed call cleared it.
    // It is never followed here.
    vesk_getopt_handle h = reinterpret_cast<vesk_getopt_handle>(&n);
    vesk::detail::set_alloc_countdown(n);
    EXPECT_EQ(vesk_make_getopt_handle(&h), VESK_ERR_ALLOC);
    // The countdown lives outside the handle, so it is switched off before anything else can run
    // into it.
    vesk::detail::set_alloc_countdown(-1);
    EXPECT_EQ(h, nullptr);
  }
}

// Every allocation of a parse fails in turn: the handle comes back empty,
// nothing leaks, and the next parse works.
TEST_F(Getopt, ParseSurvivesEveryAllocationFailure) {
  Argv a({"-v", "file1", "-o", "out.cbf", "--level", "3", "-q", "--", "x"});
  // In the default mode the unknown -q stays a plain argument, and x follows the end marker as
  // one.
  const auto expected = std::vector<Entry>{{'v', 0, "v", {}}, {'o', 1, "o", "out.cbf"}, {0, 2, "level", "3"},
                                           plain("file1"),   plain("-q"),              end_marker,
                                           plain("x")};
  int failures = 0;
  // No upper bound is needed: once n exceeds the allocations a parse makes, the parse succeeds and
  // the loop ends. The same handle is used throughout, so each round also parses after the failure
  // before it.
  for (long n = 0;; ++n) {
    SCOPED_TRACE(n);
    vesk::detail::set_alloc_countdown(n);
    const int err = vesk_getopt_parse(h, a.argc(), a.argv(), kOptions);
    vesk::detail::set_alloc_countdown(-1);
    if (err == 0) {
      EXPECT_EQ(walk(h), expected);
      break;
    }
    ++failures;
    // Must be an ASSERT: another error might repeat for every n and the loop would not end.
    ASSERT_EQ(err, VESK_ERR_ALLOC);
    // No partial list may remain: entries, option string and cursor all look as they do when
    // nothing was parsed.
    EXPECT_EQ(h->optstructs_size, 0u);
    EXPECT_EQ(h->options, nullptr);
    EXPECT_EQ(vesk_rewind_getopt_option(h), VESK_ERR_NOTFOUND);
  }
  // Guards the sweep itself. If the countdown had no effect, the first round would succeed and the
  // test would prove nothing.
  EXPECT_GT(failures, 5);
}

}  // namespace
