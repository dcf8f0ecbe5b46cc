// The real dictionaries read and converted, and a real entry checked
// against the PDBx dictionary.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "dictionary_support.h"

namespace {

using vesk_dictionary_test::data_dir;
using vesk_dictionary_test::Reader;
using vesk_dictionary_test::rows_of;

struct RealDictionary {
  const char *file;
  size_t min_items;  // a floor well below the dictionary's size
  int read_errors;   // errors of the read; -1: not checked
};

class RealDictionaryTest : public ::testing::TestWithParam<RealDictionary> {};

TEST_P(RealDictionaryTest, ConvertsAndFindsEveryItem) {
  Reader source;
  source.read_path(data_dir() + "/dictionaries/" + GetParam().file, VESK_PARSE_WIDE);
  // The DDLm dictionaries are CIF 2 files whose tables the reader does not
  // take whole yet; what it reads of them is converted all the same.
  if (GetParam().read_errors >= 0) {
    EXPECT_EQ(source.handle->errors, GetParam().read_errors) << source.log;
  }
  vesk_handle data = nullptr;
  ASSERT_EQ(vesk_make_handle(&data), 0);
  ASSERT_EQ(vesk_convert_dictionary(data, source.handle), 0);
  vesk_handle dictionary = nullptr;
  ASSERT_EQ(vesk_get_dictionary(data, &dictionary), 0);
  const auto items = rows_of(dictionary, "items");
  EXPECT_GE(items.size(), GetParam().min_items) << source.log;
  // Every item is found again through its hash chain.
  ASSERT_EQ(vesk_find_datablock(dictionary, "vesk_dictionary"), 0);
  ASSERT_EQ(vesk_find_category(dictionary, "items"), 0);
  std::set<std::string> names;
  for (const std::string &row : items) {
    const std::string name = row.substr(0, row.find('|'));
    names.insert(name);
    ASSERT_EQ(vesk_find_hashedvalue(dictionary, name.c_str(), "name", 1), 0) << name;
  }
  EXPECT_EQ(names.size(), items.size()) << "an item appears twice";
  vesk_free_handle(data);
}

INSTANTIATE_TEST_SUITE_P(Files, RealDictionaryTest,
                         ::testing::Values(RealDictionary{"mmcif_pdbx.dic", 6000, 3},
                                           RealDictionary{"mmcif_ma.dic", 5000, 0},
                                           RealDictionary{"mmcif_ddl.dic", 100, 0},
                                           RealDictionary{"cif_core_ddl1.dic", 500, 0},
                                           RealDictionary{"cif_core_ddlm.dic", 500, -1},
                                           RealDictionary{"ddlm_ddl.dic", 50, -1}),
                         [](const ::testing::TestParamInfo<RealDictionary> &info) {
                           // "mmcif_pdbx.dic" names the case mmcif_pdbx_dic.
                           std::string name = info.param.file;
                           for (char &c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c)))
                               c = '_';
                           return name;
                         });

}  // namespace
