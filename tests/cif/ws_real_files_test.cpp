// Real files read and written with whitespace retention: a structure file
// and the dictionaries of the shared test data, which carry many comments.
// Every comment line comes out, in order and with its text; the output
// read and written again gives the same bytes; gemmi, as an independent
// reader, finds the same values in the output as in the input.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <vesk/vesk.h>

namespace {

constexpr int kCif2 =
    VESK_PARSE_BRACES | VESK_PARSE_BRACKETS | VESK_PARSE_TRIPLE_QUOTES | VESK_PARSE_DELIMS;

// The shared test data beside the project, or where a clone made elsewhere
// on this machine still finds it.
std::string data_dir() {
  for (const std::string &base : {std::string(VESK_SOURCE_DIR) + "/../shared/data",
                                 std::string(VESK_SOURCE_DIR) + "/../../shared/data",
                                 std::string("/work/shared/data")}) {
    if (::access(base.c_str(), R_OK) == 0)
      return base;
  }
  return std::string(VESK_SOURCE_DIR) + "/../shared/data";
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

struct RealFile {
  const char *path;  // under the data folder
  int flags;         // read flags beside retention and the wide line limit
  bool large;        // several MB: left out of the sanitizer builds, for time
};

const RealFile kFiles[] = {
    {"cif/1cbs.cif", 0, false},
    {"dictionaries/cif_core_ddl1.dic", 0, false},
    {"dictionaries/mmcif_ddl.dic", 0, false},
    {"dictionaries/ddlm_ddl.dic", kCif2, false},
    {"dictionaries/cif_core_ddlm.dic", kCif2, false},
    {"dictionaries/mmcif_ma.dic", 0, true},
    {"dictionaries/mmcif_pdbx.dic", 0, true},
};

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A read of the file with flags (wide line limit), its result and error
// count; the log is dropped.
struct Read {
  vesk_handle handle = nullptr;
  int result = -1;
  int errors = 0;
  Read(const std::string &path, int flags) {
    EXPECT_EQ(vesk_make_handle(&handle), 0);
    vesk_set_vesk_logfile(handle, nullptr);
    FILE *stream = std::fopen(path.c_str(), "rb");
    EXPECT_NE(stream, nullptr) << path;
    if (stream != nullptr)
      result = vesk_read_widefile(handle, stream, flags | VESK_PARSE_WIDE);
    errors = handle->errors;
  }
  ~Read() { vesk_free_handle(handle); }
  Read(const Read &) = delete;
  Read &operator=(const Read &) = delete;
};

// The tree written with flags to a wide file, as bytes.
std::string written(vesk_handle handle, int flags) {
  FILE *stream = std::tmpfile();
  EXPECT_EQ(vesk_write_widefile(handle, stream, 0, VESK_OUTPUT_CIF, flags, 0), 0);
  std::string text;
  std::rewind(stream);
  char chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, stream)) > 0;)
    text.append(chunk, n);
  std::fclose(stream);
  return text;
}

// The comment lines of a text, in order: lines whose first character
// after blanks is "#", outside text fields, without the blanks around.
std::vector<std::string> comment_lines(const std::string &text) {
  std::vector<std::string> found;
  bool in_field = false;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] == ';') {
      in_field = !in_field;
      continue;
    }
    if (in_field)
      continue;
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] != '#')
      continue;
    found.push_back(line.substr(start, line.find_last_not_of(" \t\r") + 1 - start));
  }
  return found;
}

std::string scratch_file(const std::string &text) {
  char name[] = "/tmp/vesk_ws_real_XXXXXX";
  const int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  if (fd >= 0) {
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
  }
  return name;
}

class WsRealFile : public ::testing::TestWithParam<RealFile> {
 protected:
  void SetUp() override {
    path_ = data_dir() + "/" + GetParam().path;
    if (::access(path_.c_str(), R_OK) != 0)
      GTEST_SKIP() << path_ << " is not there";
    if (kSanitized && GetParam().large)
      GTEST_SKIP() << "several MB: read in the release build only";
  }
  std::string path_;
};

TEST_P(WsRealFile, EveryCommentLineComesBackAndASecondRoundGivesTheSameBytes) {
  const int flags = GetParam().flags;
  const std::string input = slurp(path_);
  Read plain(path_, flags);
  Read kept(path_, flags | VESK_PARSE_WS);
  // Retention reads as a plain read does (some dictionaries break a rule
  // or two: the result says so either way).
  EXPECT_EQ(kept.result, plain.result);
  EXPECT_EQ(kept.errors, plain.errors);
  const std::string once = written(kept.handle, flags | VESK_PARSE_WS);

  const std::vector<std::string> before = comment_lines(input), after = comment_lines(once);
  EXPECT_GT(before.size(), 0u);
  EXPECT_EQ(after.size(), before.size());
  EXPECT_TRUE(after == before) << "the comment lines differ";
  for (size_t i = 0; i < before.size() && i < after.size(); ++i)
    if (before[i] != after[i]) {
      ADD_FAILURE() << "comment line " << i << ": " << before[i] << " / " << after[i];
      break;
    }

  const std::string copy = scratch_file(once);
  Read again(copy, flags | VESK_PARSE_WS);
  std::remove(copy.c_str());
  EXPECT_EQ(again.result, plain.result);
  const std::string twice = written(again.handle, flags | VESK_PARSE_WS);
  EXPECT_TRUE(twice == once) << "the second round differs from the first";
}

// Compares the values gemmi reads from two files: blocks, frames, tags
// and values in order.  The reader of this library drops the blanks that
// end a line of a text field (a plain read does too), so the values are
// compared with those blanks dropped.  Exits 77 when gemmi is missing or
// cannot read the input (it does not take every CIF 2 form).
constexpr const char *kGemmiScript = R"PY(
import re, sys
try:
    import gemmi
except ImportError:
    sys.exit(77)

def content(path):
    out = []
    def walk(block, where):
        for item in block:
            if item.pair is not None:
                out.append((where, item.pair[0].lower(), value(item.pair[1])))
            elif item.loop is not None:
                loop = item.loop
                tags = [t.lower() for t in loop.tags]
                for r in range(loop.length()):
                    for c in range(len(tags)):
                        out.append((where, tags[c], value(loop.val(r, c))))
            elif item.frame is not None:
                walk(item.frame, where + '/' + item.frame.name)
    for block in gemmi.cif.read_file(path):
        walk(block, block.name)
    return out

def value(raw):
    return re.sub(r'[ \t]+(?=\n|$)', '', gemmi.cif.as_string(raw))

try:
    first = content(sys.argv[1])
except ValueError:
    sys.exit(77)
second = content(sys.argv[2])
if first != second:
    for a, b in zip(first, second):
        if a != b:
            print('first difference:', repr(a)[:300], '/', repr(b)[:300])
            break
    else:
        print('value counts differ:', len(first), len(second))
    sys.exit(1)
print(len(first))
)PY";

TEST_P(WsRealFile, GemmiReadsTheSameValuesFromTheOutput) {
  constexpr const char *kPython = "/usr/bin/python3";
  if (::access(kPython, X_OK) != 0)
    GTEST_SKIP() << "no " << kPython;
  const int flags = GetParam().flags | VESK_PARSE_WS;
  Read kept(path_, flags);
  const std::string output = scratch_file(written(kept.handle, flags));
  const std::string script = scratch_file(kGemmiScript);
  const std::string command = std::string(kPython) + " " + script + " " + path_ + " " + output;
  FILE *pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string said;
  for (int c; (c = std::fgetc(pipe)) != EOF;)
    said += static_cast<char>(c);
  const int status = pclose(pipe);
  std::remove(output.c_str());
  std::remove(script.c_str());
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
    GTEST_SKIP() << "gemmi is missing or does not read " << GetParam().path;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
  EXPECT_GT(std::atol(said.c_str()), 0) << said;
}

INSTANTIATE_TEST_SUITE_P(SharedData, WsRealFile, ::testing::ValuesIn(kFiles),
                         [](const ::testing::TestParamInfo<RealFile> &info) {
                           std::string name = info.param.path;
                           name = name.substr(name.find('/') + 1);
                           for (char &c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c)))
                               c = '_';
                           return name;
                         });

}  // namespace
