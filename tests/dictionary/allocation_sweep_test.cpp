// Exhausted memory while a dictionary is read and converted, attached, a
// text CIF read and checked against it, and the tree written back: the
// N-th allocation fails (from there on, or alone), for N = 0, 1, 2, ...
// until the path runs through without meeting a failure.  A step that
// fails says VESK_ERR_ALLOC; a path that succeeds writes the reference
// bytes and logs the reference findings, none left out; nothing leaks
// (the sanitizer build's leak check sees every pass).  The library's C++
// containers take part through the operator new of failing_new.h.
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "dictionary_support.h"
#include "failing_new.h"
#include "internal/vesk_core_internal.h"

namespace {

// A small DDL2 dictionary: a category with an alias and a key, items with
// types, a range, an enumeration and aliases.
const char kDictionary[] =
    "data_tiny\n"
    "save_cell\n"
    "_category.id cell\n"
    "_category.mandatory_code no\n"
    "_category_key.name '_cell.entry_id'\n"
    "loop_ _category_aliases.alias_name cell_old\n"
    "save_\n"
    "save__cell.entry_id\n"
    "_item.name '_cell.entry_id'\n"
    "_item.category_id cell\n"
    "_item.mandatory_code yes\n"
    "_item_type.code code\n"
    "save_\n"
    "save__cell.length_a\n"
    "_item.name '_cell.length_a'\n"
    "_item.category_id cell\n"
    "_item.mandatory_code no\n"
    "_item_type.code float\n"
    "loop_ _item_range.maximum _item_range.minimum\n"
    "100.0 0.0\n"
    "_item_aliases.alias_name '_cell_length_a'\n"
    "save_\n"
    "save__cell.setting\n"
    "_item.name '_cell.setting'\n"
    "_item.category_id cell\n"
    "_item.mandatory_code no\n"
    "_item_type.code ucode\n"
    "loop_ _item_enumeration.value triclinic monoclinic\n"
    "save_\n"
    "save__atom.label\n"
    "_item.name '_atom.label'\n"
    "_item.category_id atom\n"
    "_item.mandatory_code yes\n"
    "_item_type.code code\n"
    "save_\n";

struct TextCase {
  const char *name;
  int flags;  // read and write flags
  const char *text;
};

const TextCase kCases[] = {
    // A value out of range, an enumeration missed, a category named by its
    // alias, an item the dictionary does not know.
    {"cif1_with_findings", 0,
     "data_entry\n"
     "_cell.entry_id E1\n"
     "_cell.length_a 123.5\n"
     "_cell.setting cubic\n"
     "_unknown.thing 7\n"
     "loop_\n_atom.label\nC1\nC2\nN3\n"},
    // CIF 2 values with the layout kept: comments and blanks are carried
    // through the whole read and write.
    {"cif2_with_layout", VESK_PARSE_BRACKETS | VESK_PARSE_BRACES | VESK_PARSE_TRIPLE_QUOTES | VESK_PARSE_WS,
     "#\\#CIF_2.0\n"
     "# a comment before the block\n"
     "data_entry   # heading\n"
     "_cell.entry_id  E1\n"
     "_cell.length_a   5.5   # short\n"
     "_extra.list  [1 [2 3] {'k':v}]\n"
     "_extra.text '''two\nlines'''\n"
     "loop_\n_atom.label   # labels\n  C1\n  C2  # second\n"},
};

FILE *stream_of(const std::string &text) {
  FILE *stream = std::tmpfile();
  if (stream != nullptr) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::rewind(stream);
  }
  return stream;
}

std::string contents(FILE *stream) {
  std::string out;
  std::fflush(stream);
  std::rewind(stream);
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, stream)) > 0;)
    out.append(buffer, n);
  return out;
}

struct Pass {
  int err = 0;
  const char *step = "";
  std::string written, log;
  long injected = 0;
};

// The whole path, the countdown armed for all of it (fail_at negative:
// not at all).  The streams are made before and read after.
Pass run(const TextCase &c, long fail_at, bool once) {
  Pass pass;
  FILE *dictionary_text = stream_of(kDictionary);
  FILE *data_text = stream_of(c.text);
  FILE *out = std::tmpfile();
  FILE *log = std::tmpfile();
  if (dictionary_text == nullptr || data_text == nullptr || out == nullptr || log == nullptr) {
    ADD_FAILURE() << "no streams";
    return pass;
  }
  bool dictionary_taken = false, data_taken = false;
  vesk_handle source = nullptr, holder = nullptr, reader = nullptr, dictionary = nullptr;
  testing::internal::CaptureStderr();
  if (once)
    vesk::detail::set_alloc_failure(fail_at);
  else
    vesk::detail::set_alloc_countdown(fail_at);
  vesk_test::count_new = true;
  auto step = [&](const char *name, int err) {
    if (pass.err == 0 && err != 0) {
      pass.err = err;
      pass.step = name;
    }
    return pass.err == 0;
  };
  if (step("make source", vesk_make_handle(&source)) &&
      step("quiet source", vesk_set_vesk_logfile(source, nullptr))) {
    dictionary_taken = true;
    if (step("read dictionary", vesk_read_file(source, dictionary_text, 0)) &&
        step("make holder", vesk_make_handle(&holder)) &&
        step("convert", vesk_convert_dictionary(holder, source)) &&
        step("get dictionary", vesk_get_dictionary(holder, &dictionary)) &&
        step("make reader", vesk_make_handle(&reader)) &&
        step("attach", vesk_set_dictionary(reader, dictionary)) &&
        step("log", vesk_set_vesk_logfile(reader, log))) {
      data_taken = true;
      // Findings are warnings: the read itself succeeds.
      if (step("read", vesk_read_file(reader, data_text, c.flags)))
        step("write", vesk_write_file(reader, out, 0, VESK_OUTPUT_CIF, c.flags, 0));
    }
  }
  vesk_test::count_new = false;
  pass.injected = vesk::detail::alloc_failures_injected();
  vesk::detail::set_alloc_countdown(-1);
  for (vesk_handle h : {reader, holder, source})
    if (h != nullptr) {
      EXPECT_EQ(vesk_free_handle(h), 0);
    }
  testing::internal::GetCapturedStderr();
  if (!dictionary_taken)
    std::fclose(dictionary_text);
  if (!data_taken)
    std::fclose(data_text);
  pass.written = contents(out);
  pass.log = contents(log);
  std::fclose(out);
  std::fclose(log);
  return pass;
}

void PrintTo(const TextCase &c, std::ostream *os) { *os << c.name; }

class TextAllocationSweep : public testing::TestWithParam<TextCase> {};

TEST_P(TextAllocationSweep, EveryStepFailsCleanlyOrDoesAllItsWork) {
  const TextCase &c = GetParam();
  const Pass reference = run(c, -1, false);
  ASSERT_EQ(reference.err, 0) << reference.step;
  ASSERT_FALSE(reference.written.empty());
  // The checks ran: the findings of the text are in the log.
  if (std::string(c.name) == "cif1_with_findings") {
    EXPECT_NE(reference.log.find("out of dictionary range"), std::string::npos) << reference.log;
    EXPECT_NE(reference.log.find("_unknown.thing not found"), std::string::npos) << reference.log;
    EXPECT_NE(reference.written.find("_cell.length_a"), std::string::npos) << reference.written;
  } else {
    EXPECT_NE(reference.written.find("# labels"), std::string::npos) << reference.written;
  }

  for (bool once : {false, true}) {
    long n = 0, failing = 0;
    for (;; ++n) {
      ASSERT_LT(n, 200000) << "the path never ran through";
      const Pass pass = run(c, n, once);
      const char *how = once ? " alone" : " on";
      if (pass.err != 0) {
        ++failing;
        ASSERT_NE(pass.err & VESK_ERR_ALLOC, 0)
            << pass.step << " at allocation " << n << how << ": flags " << pass.err;
        ASSERT_GT(pass.injected, 0) << pass.step << " failed with memory to spare";
        continue;
      }
      ASSERT_EQ(pass.written, reference.written) << "allocation " << n << how;
      ASSERT_EQ(pass.log, reference.log) << "allocation " << n << how;
      if (pass.injected == 0)
        break;
    }
    EXPECT_GT(n, 20);
    EXPECT_GT(failing, 0);
    RecordProperty(once ? "allocations_alone" : "allocations_on", static_cast<int>(n));
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, TextAllocationSweep, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TextCase> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
