// A real entry read with the PDBx dictionary attached: the untouched entry
// draws no finding, and each seeded fault draws exactly its own.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dictionary_support.h"

namespace {

using vesk_dictionary_test::data_dir;
using vesk_dictionary_test::Reader;

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The PDBx dictionary converted once for the whole suite.
class EntryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Reader source;
    source.read_path(data_dir() + "/dictionaries/mmcif_pdbx.dic", VESK_PARSE_WIDE);
    ASSERT_EQ(vesk_make_handle(&holder_), 0);
    ASSERT_EQ(vesk_convert_dictionary(holder_, source.handle), 0);
    ASSERT_EQ(vesk_get_dictionary(holder_, &dictionary_), 0);
    entry_ = slurp(data_dir() + "/cif/1cbs.cif");
  }
  static void TearDownTestSuite() { vesk_free_handle(holder_); }

  // Reads text with the dictionary attached.
  static void read(Reader &reader, const std::string &text) {
    ASSERT_EQ(vesk_set_dictionary(reader.handle, dictionary_), 0);
    reader.read_text(text, VESK_PARSE_WIDE);
  }

  static vesk_handle holder_;
  static vesk_handle dictionary_;
  static std::string entry_;
};

vesk_handle EntryTest::holder_ = nullptr;
vesk_handle EntryTest::dictionary_ = nullptr;
std::string EntryTest::entry_;

TEST_F(EntryTest, UntouchedEntryDrawsNoWarning) {
  Reader reader;
  read(reader, entry_);
  EXPECT_EQ(reader.result, 0);
  EXPECT_EQ(reader.handle->warnings, 0) << reader.log;
  EXPECT_EQ(reader.handle->errors, 0) << reader.log;
}

struct Seed {
  const char *what;
  const char *from;  // a line of the entry, replaced by
  const char *to;
  std::vector<std::string> expected;  // the whole log, line by line
  int errors = 0;                      // of them errors
};

std::vector<std::string> log_lines(const std::string &log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

TEST_F(EntryTest, EachSeededFaultDrawsItsWarning) {
  const Seed seeds[] = {
      {"unknown item", "_cell.Z_PDB              4 \n",
       "_cell.Z_PDB              4 \n_cell.no_such_item 1\n",
       {"Vesk: warning input line 99 (6) -- item name _cell.no_such_item not found in the "
        "dictionary"}},
      {"wrong type", "_cell.length_a           45.650 ", "_cell.length_a           abc ",
       {"Vesk: warning input line 92 (26) --  _cell.length_a type conflicts with dictionary type "
        "float"}},
      {"out of range", "_cell.length_a           45.650 ", "_cell.length_a           -5.0 ",
       {"Vesk: warning input line 92 (26) -- _cell.length_a value out of dictionary range"}},
      {"outside the enumeration", "_exptl.method            'X-RAY DIFFRACTION' ",
       "_exptl.method            'X-RAY GAZING' ",
       {"Vesk: warning input line 388 (26) -- _exptl.method value out of dictionary range"}},
      {"missing mandatory item", "_cell.entry_id           1CBS \n", "",
       {"Vesk: warning -- required tag _cell.entry_id in 1CBS not given"}},
      {"missing parent", "_struct_conf_type.id          HELX_P \n", "",
       {"Vesk: warning -- required parent tag _struct_conf_type.id for _struct_conf.conf_type_id "
        "in 1CBS not given",
        "Vesk: warning -- required tag _struct_conf_type.id in 1CBS not given"}},
      // Each single item closes its category, so a repeated single item
      // counts in the data block; the reader reports the repeat itself.
      {"repeated single item", "_cell.length_b           47.560 ",
       "_cell.length_a           47.560 ",
       {"Vesk: error input line 93 (1) -- item name repeated in data block",
        "Vesk: warning input line 93 (6) -- item name _cell.length_a appears more than once in a "
        "data block, count 2"},
       1},
      {"repeated item in a loop", "_database_2.database_code \n",
       "_database_2.database_code \n_database_2.database_id \n",
       {"Vesk: warning input line 12 (12) -- item name _database_2.database_id appears more than "
        "once in a data block category, count 2",
        // the reader reports the repeat itself, dictionary or not
        "Vesk: error input line 12 (12) -- item name repeated in loop",
        // the repeated column takes every other value of the rows
        "Vesk: warning input line 14 (7) -- _database_2.database_id value out of dictionary range",
        "Vesk: warning input line 16 (1) -- incomplete row in category database_2"},
       1},
  };
  for (const Seed &seed : seeds) {
    SCOPED_TRACE(seed.what);
    std::string text = entry_;
    const size_t at = text.find(seed.from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, std::strlen(seed.from), seed.to);
    Reader reader;
    read(reader, text);
    EXPECT_EQ(log_lines(reader.log), seed.expected);
    EXPECT_EQ(reader.handle->errors, seed.errors);
  }
}

}  // namespace
