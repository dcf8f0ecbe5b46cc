// Interoperation with independent CIF readers and writers, used as black
// boxes through their documented interfaces: gemmi and PyCifRW for
// Debian's own Python interpreter.  Files Vesk writes read in them with the
// same blocks, frames, items and values; files they write read in Vesk with
// the same content.  Skipped where they are not installed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "read_support.h"

namespace {

// Fixed path, not a search of PATH, so that run can test for the interpreter by opening this file
// and the skip messages can name it.
constexpr const char *kPython = "/usr/bin/python3";

// Lists the content of a CIF file, one line per value, sorted:
// block TAB frame TAB tag TAB row TAB value (backslash and line feed
// escaped).  The null markers are kept as written.
constexpr const char *kScript = R"PY(
import sys

def esc(s):
    return s.replace('\\', '\\\\').replace('\n', '\\n')

def out(lines, block, frame, tag, row, value):
    lines.append('\t'.join([block, frame, tag.lower(), str(row), esc(value)]))

def dump_gemmi(path):
    import gemmi
    def value(raw):
        return raw if raw in ('?', '.') else gemmi.cif.as_string(raw)
    def walk(block, name, frame, lines):
        for item in block:
            if item.pair is not None:
                out(lines, name, frame, item.pair[0], 0, value(item.pair[1]))
            elif item.loop is not None:
                loop = item.loop
                for r in range(loop.length()):
                    for c, tag in enumerate(loop.tags):
                        out(lines, name, frame, tag, r, value(loop.val(r, c)))
            elif item.frame is not None:
                walk(item.frame, name, item.frame.name, lines)
    lines = []
    for block in gemmi.cif.read_file(path):
        walk(block, block.name, '', lines)
    return lines

def dump_pycifrw(path):
    import CifFile
    lines = []
    cif = CifFile.ReadCif(path, grammar='1.1')
    for name in cif.keys():
        block = cif[name]
        for tag in block.keys():
            v = block[tag]
            if isinstance(v, list):
                for r, x in enumerate(v):
                    out(lines, name, '', tag, r, x)
            else:
                out(lines, name, '', tag, 0, v)
    return lines

ITEMS = [('_cell.length_a', '5.0'), ('_cell.angle_beta', '90.5(3)'),
         ('_text.quoted', 'a b c'), ('_text.apostrophe', "it's here"),
         ('_text.lines', 'line one\nline two'), ('_text.unknown', '?')]
LOOP_TAGS = ['_atom.id', '_atom.name', '_atom.note']
LOOP_ROWS = [['1', 'N', 'first one'], ['2', 'CA', "with 'quotes'"], ['3', 'C', '.']]

def write_gemmi(path):
    import gemmi
    doc = gemmi.cif.Document()
    block = doc.add_new_block('written')
    for tag, value in ITEMS:
        block.set_pair(tag, value if value in ('?', '.') else gemmi.cif.quote(value))
    loop = block.init_loop('_atom.', ['id', 'name', 'note'])
    for row in LOOP_ROWS:
        loop.add_row([v if v in ('?', '.') else gemmi.cif.quote(v) for v in row])
    doc.write_file(path)

def write_pycifrw(path):
    import CifFile
    cif = CifFile.CifFile()
    block = CifFile.CifBlock()
    for tag, value in ITEMS:
        block[tag] = value
    for c, tag in enumerate(LOOP_TAGS):
        block[tag] = [row[c] for row in LOOP_ROWS]
    block.CreateLoop(LOOP_TAGS)
    cif['written'] = block
    import contextlib, io
    with contextlib.redirect_stdout(io.StringIO()):
        text = str(cif)
    with open(path, 'w') as f:
        f.write(text)

try:
    import gemmi, CifFile
except ImportError:
    sys.exit(77)
if True:
    mode, path = sys.argv[1], sys.argv[2]
    if mode == 'dump-gemmi':
        lines = dump_gemmi(path)
    elif mode == 'dump-pycifrw':
        lines = dump_pycifrw(path)
    elif mode == 'write-gemmi':
        write_gemmi(path)
        lines = dump_gemmi(path)
    else:
        write_pycifrw(path)
        lines = dump_pycifrw(path)
for line in sorted(lines):
    print(line)
)PY";

// Has to give the same text as esc in the script, or equal values compare as different. Doubling
// the backslash keeps a real line feed (written as backslash, n) apart from a backslash followed
// by n in the value (written as two backslashes, n). It also holds a value with line feeds on one
// line, which run relies on when it splits the output.
std::string escape(const std::string &s) {
  std::string out;
  for (char c : s) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

// Changes ASCII letters and leaves other bytes alone, whatever the locale. For ASCII tags this
// equals the lower() that the script applies, so a difference in tag case between the programs
// does not count as a mismatch.
std::string lower(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The same listing of a tree read by Vesk.
void list(const vesk_node *node, const std::string &block, const std::string &frame,
          std::vector<std::string> &lines) {
  for (unsigned int i = 0; i < node->children; ++i) {
    const vesk_node *c = node->child[i];
    const std::string name = c->name != nullptr ? c->name : "";
    // Entering a block replaces the block name and clears the frame name; entering a save frame
    // below keeps the block and sets the frame. Items directly in a block therefore have an empty
    // second field, as in the script.
    if (c->type == VESK_DATABLOCK) {
      list(c, name, "", lines);
    } else if (c->type == VESK_SAVEFRAME) {
      list(c, block, name, lines);
    } else if (c->type == VESK_CATEGORY) {
      for (unsigned int k = 0; k < c->children; ++k) {
        const vesk_node *column = c->child[k];
        // Category "cell" with column "length_a" gives "_cell.length_a". A category whose name
        // already begins with an underscore adds nothing: the column name is then the whole tag.
        const std::string tag = name.rfind('_', 0) == 0 ? column->name : "_" + name + "." + column->name;
        for (unsigned int r = 0; r < column->children; ++r) {
          // The children of a column are value strings, not nodes, hence the cast. The first byte
          // holds the value's type and the text starts at v + 1; a row without a value is listed
          // as empty text.
          const char *v = reinterpret_cast<const char *>(column->child[r]);
          lines.push_back(block + "\t" + frame + "\t" + lower(tag) + "\t" + std::to_string(r) + "\t" +
                          escape(v != nullptr ? v + 1 : ""));
        }
      }
    }
  }
}

class Interop : public testing::Test {
 protected:
  // Runs before each test, so each has its own copy of the script. If the file cannot be opened,
  // the fatal assertion keeps the test body from running.
  void SetUp() override {
    script_ = scratch(".py");
    FILE *f = std::fopen(script_.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(kScript, f);
    std::fclose(f);
  }
  // Also runs after a skipped or failed test. A listed path may not have been created by then, so
  // the result of remove is ignored.
  void TearDown() override {
    for (const std::string &p : files_)
      std::remove(p.c_str());
  }
  // Returns a path, not an open file: mkstemp fills in the X's to get a unique name, its empty
  // file is removed, and the suffix is added. The path is recorded at once, so TearDown deletes
  // whatever is later written there.
  std::string scratch(const char *suffix) {
    char name[] = "/tmp/vesk_interop_XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    close(fd);
    std::remove(name);
    files_.push_back(std::string(name) + suffix);
    return files_.back();
  }
  // Runs the script; false when the interpreter or the modules are
  // missing.  Any other failure of the script fails the test.
  bool run(const std::string &mode, const std::string &path, std::vector<std::string> *lines) {
    // Without this probe a missing interpreter would look like a failing script, because the shell
    // started by popen would exit with a nonzero status other than 77.
    if (std::FILE *probe = std::fopen(kPython, "r"))
      std::fclose(probe);
    else
      return false;
    const std::string command = std::string(kPython) + " " + script_ + " " + mode + " " + path;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
      return false;
    std::string line;
    // c is an int so that EOF differs from the byte 0xFF. Reading to the end before pclose lets
    // the script finish writing. A line is stored when its line feed arrives, and print ends each
    // one that way.
    for (int c; (c = std::fgetc(pipe)) != EOF;) {
      if (c == '\n') {
        lines->push_back(line);
        line.clear();
      } else {
        line += static_cast<char>(c);
      }
    }
    const int status = pclose(pipe);
    // 77 is the script's exit status when an import fails. It imports both modules before looking
    // at the mode, so the absence of either one skips all four tests.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
      return false;
    // Not fatal: the caller still gets true and goes on to compare whatever was listed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    return true;
  }
  std::vector<std::string> read_with_vesk(const std::string &path) {
    vesk_read_test::Reader reader;
    FILE *stream = std::fopen(path.c_str(), "r");
    EXPECT_NE(stream, nullptr);
    EXPECT_EQ(vesk_read_file(reader.handle(), stream, 0), 0);
    // The read must be silent as well as successful, so even a warning about a foreign file fails
    // the test.
    EXPECT_EQ(reader.log(), std::vector<std::string>{});
    std::vector<std::string> lines;
    list(reader.root(), "", "", lines);
    // The script sorts its finished lines too, so the order of items in the file does not matter.
    // Rows sort as text on both sides.
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  std::string script_;
  std::vector<std::string> files_;
};

// A tree with items, a loop, a save frame and values that need every
// quoting the writer has, each line short enough not to be folded.  (Other
// readers end a text field at any line that begins with ";", which this
// reader, and so the writer, takes as text when a non-blank follows.)
void build(vesk_handle h, bool with_frame) {
  auto set = [&](const char *category, const char *column, const std::vector<const char *> &values) {
    // Columns of one category come from separate calls with the same category name, as with the
    // three of "atom".
    ASSERT_EQ(vesk_new_category(h, category), 0);
    ASSERT_EQ(vesk_new_column(h, column), 0);
    for (size_t r = 0; r < values.size(); ++r) {
      unsigned rows = 0;
      ASSERT_EQ(vesk_count_rows(h, &rows), 0);
      // Adds a row only if the category is still too short: "id" of "atom" adds three, and "name"
      // and "note" then fill the same rows.
      if (r >= rows) {
        ASSERT_EQ(vesk_new_row(h), 0);
      }
      ASSERT_EQ(vesk_select_row(h, static_cast<unsigned>(r)), 0);
      ASSERT_EQ(vesk_set_value(h, values[r]), 0);
    }
  };
  ASSERT_EQ(vesk_new_datablock(h, "first"), 0);
  set("cell", "length_a", {"5.0"});
  set("cell", "angle_beta", {"90.5(3)"});
  set("text", "quoted", {"a b c"});
  set("text", "apostrophe", {"it's here"});
  set("text", "both", {"both ' and \""});
  set("text", "lines", {"line one\nline two"});
  set("atom", "id", {"1", "2", "3"});
  set("atom", "name", {"N", "CA", "C"});
  set("atom", "note", {"first one", "with 'quotes'", "_under"});
  // The frame comes last in its block because the handle then stands inside it, and a category
  // added next would land in the frame.
  if (with_frame) {
    ASSERT_EQ(vesk_new_saveframe(h, "frame"), 0);
    set("inner", "value", {"x y"});
  }
  ASSERT_EQ(vesk_new_datablock(h, "second"), 0);
  set("other", "word", {"value"});
}

void write_vesk(const std::string &path, bool with_frame) {
  vesk_handle h = nullptr;
  ASSERT_EQ(vesk_make_handle(&h), 0);
  build(h, with_frame);
  FILE *stream = std::fopen(path.c_str(), "w");
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(vesk_write_file(h, stream, 0, VESK_OUTPUT_CIF, 0, 0), 0);
  // Closing flushes the text, which must be on disk before another process opens the path.
  std::fclose(stream);
  vesk_free_handle(h);
}

// Both programs read the same file and their listings are compared, so Vesk's own reading serves
// as the reference.
TEST_F(Interop, GemmiReadsWhatVeskWrites) {
  const std::string path = scratch(".cif");
  write_vesk(path, true);
  std::vector<std::string> theirs;
  if (!run("dump-gemmi", path, &theirs))
    GTEST_SKIP() << "gemmi for " << kPython << " is not installed";
  EXPECT_EQ(theirs, read_with_vesk(path));
  // Two empty listings would also be equal. The tree has 17 values with the frame: 6 single items,
  // 9 in the loop, 1 in the frame and 1 in the second block.
  EXPECT_GT(theirs.size(), 15u);
}

// Written without the save frame, because dump_pycifrw leaves the frame field empty in every line.
// That makes 16 values, still above the bound of 15.
TEST_F(Interop, PyCifRWReadsWhatVeskWrites) {
  const std::string path = scratch(".cif");
  write_vesk(path, false);
  std::vector<std::string> theirs;
  if (!run("dump-pycifrw", path, &theirs))
    GTEST_SKIP() << "PyCifRW for " << kPython << " is not installed";
  EXPECT_EQ(theirs, read_with_vesk(path));
  EXPECT_GT(theirs.size(), 15u);
}

TEST_F(Interop, VeskReadsWhatGemmiWrites) {
  const std::string path = scratch(".cif");
  std::vector<std::string> theirs;
  // The script writes the file and then lists it with the same library, so this call has to come
  // before read_with_vesk.
  if (!run("write-gemmi", path, &theirs))
    GTEST_SKIP() << "gemmi for " << kPython << " is not installed";
  EXPECT_EQ(read_with_vesk(path), theirs);
  EXPECT_GT(theirs.size(), 10u);
}

// The script's standard output is the listing, so it diverts anything PyCifRW prints while
// building the text. The 6 items and 3 rows of 3 give 15 values.
TEST_F(Interop, VeskReadsWhatPyCifRWWrites) {
  const std::string path = scratch(".cif");
  std::vector<std::string> theirs;
  if (!run("write-pycifrw", path, &theirs))
    GTEST_SKIP() << "PyCifRW for " << kPython << " is not installed";
  EXPECT_EQ(read_with_vesk(path), theirs);
  EXPECT_GT(theirs.size(), 10u);
}

}  // namespace
