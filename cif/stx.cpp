// The CIF grammar: an LALR(1) parser over the lexer's tokens that builds
// the tree as it reduces.  Data blocks, save frames, categories and
// columns are made or reopened as their names arrive; the values of a loop
// go to its columns in turn through a link node; each construct is checked
// by the validator when the next one starts.
//
// The automaton is the LALR(1) one of the 72 productions listed with the
// actions below, in the usual table-driven form: an action for each state
// and look-ahead (shift, or reduce where two reductions compete), a default
// reduction per state, and a goto by state and nonterminal.  A state whose
// only action is its default reduction reduces without reading a token; a
// token that no action takes is met with the default reduction when the
// state has one, else it is a syntax error.  The grammar has no error
// productions, so the first syntax error ends the parse.
#include <array>
#include <climits>
#include <initializer_list>
#include <cstdint>
#include <cstring>

#include "detail/cif_read_hooks.h"
#include "detail/vesk_internal.h"
#include "internal/vesk_value_type.h"
#include "vesk_alloc.h"
#include "vesk_context.h"
#include "vesk_file.h"
#include "vesk_flags.h"
#include "vesk_handle.h"
#include "vesk_string.h"
#include "vesk_stx.h"
#include "vesk_tree.h"

// Stores the collected layout in the tree (whitespace retention).  Until
// the whitespace store is linked in, the layout stays in the comment file.
extern "C" int vesk_apply_ws(vesk_handle handle) __attribute__((weak));

namespace vesk::detail {
namespace {

// The nonterminals.
enum class Sym : uint8_t {
  start, file, file_start, datablock_heading, implicit_datablock, datablock, saveframe,
  saveframe_end, category, column, assignment, stray_values, loop_start, loop_category,
  loop_column, loop_values, sf_category, sf_column, sf_assignment, sf_stray_values,
  sf_loop_start, sf_loop_category, sf_loop_column, sf_loop_values, function, loop,
  datablock_name, saveframe_name, category_name, column_name, item_name, function_name, value,
  count
};

// The terminals: the end of the input, then the token codes 258 to 271.
constexpr int kTerminals = 15;
constexpr int kStateCount = 85;
constexpr int kStackDepth = 200;

constexpr int terminal_of(int token) {
  if (token == 0)
    return 0;
  if (token >= DATA && token <= ERROR)
    return token - DATA + 1;
  return -1;  // an unknown code: no action takes it
}

bool carries_text(int token) {
  switch (token) {
    case DATA: case FUNCTION: case SAVE: case ITEM: case CATEGORY: case COLUMN:
    case STRING: case WORD: case BINARY:
      return true;
    default:
      return false;
  }
}

struct State {
  // By terminal (end, DATA, FUNCTION, SAVE, SAVEEND, LOOP, ITEM, CATEGORY,
  // COLUMN, STRING, WORD, BINARY, 269, COMMENT, ERROR): a positive number
  // shifts to that state, a negative one reduces by that production, 0
  // leaves it to the default reduction.
  int8_t action[kTerminals];
  uint8_t default_reduction;  // 0: none, the token is a syntax error
  bool consistent;            // the default reduction needs no look-ahead
};

// Each state with its items (the dot marks how far each has been read).
constexpr State kStates[kStateCount] = {
    // 0: start: . file END
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 4, true},
    // 1: datablock: assignment . ; stray_values: assignment . value
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0, 25, 26, 27,  0,  0,  0}, 9, false},
    // 2: category: category . category_name; column: category . column_name
    {{ 0,  0,  0,  0,  0,  0,  0, 29, 30,  0,  0,  0,  0,  0,  0}, 0, false},
    // 3: category: column . category_name; column: column . item_name; assignment: column . value
    {{ 0,  0,  0,  0,  0,  0, 33, 29,  0, 25, 26, 27,  0,  0,  0}, 0, false},
    // 4: file: datablock . ; saveframe: datablock . saveframe_name; category: datablock . category_name; column: datablock . item_name; loop_start: datablock . loop; function: datablock . function_name value
    {{ 0,  0, 37, 38,  0, 39, 33, 29,  0,  0,  0,  0,  0,  0,  0}, 3, false},
    // 5: datablock: datablock_heading .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 8, true},
    // 6: start: file . END; datablock_heading: file . datablock_name
    {{45, 46,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 0, false},
    // 7: file: file_start . ; implicit_datablock: file_start .
    {{-2, -2,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 7, false},
    // 8: datablock: function .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 12, true},
    // 9: saveframe: implicit_datablock . saveframe_name; category: implicit_datablock . category_name; column: implicit_datablock . item_name; loop_start: implicit_datablock . loop
    {{ 0,  0,  0, 38,  0, 39, 33, 29,  0,  0,  0,  0,  0,  0,  0}, 0, false},
    // 10: loop_column: loop_category . column_name
    {{ 0,  0,  0,  0,  0,  0,  0,  0, 30,  0,  0,  0,  0,  0,  0}, 0, false},
    // 11: loop_category: loop_column . category_name; loop_column: loop_column . item_name; loop_values: loop_column . value
    {{ 0,  0,  0,  0,  0,  0, 33, 29,  0, 25, 26, 27,  0,  0,  0}, 0, false},
    // 12: stray_values: loop_start . value; loop_start: loop_start . loop; loop_category: loop_start . category_name; loop_column: loop_start . item_name
    {{ 0,  0,  0,  0,  0, 39, 33, 29,  0, 25, 26, 27,  0,  0,  0}, 0, false},
    // 13: datablock: loop_values . ; loop_values: loop_values . value
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0, 25, 26, 27,  0,  0,  0}, 10, false},
    // 14: datablock_heading: saveframe . datablock_name; saveframe: saveframe . saveframe_name; saveframe_end: saveframe . SAVEEND; sf_category: saveframe . category_name; sf_column: saveframe . item_name; sf_loop_start: saveframe . loop
    {{ 0, 46,  0, 38, 61, 39, 33, 29,  0,  0,  0,  0,  0,  0,  0}, 0, false},
    // 15: datablock: saveframe_end .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 11, true},
    // 16: saveframe: sf_assignment . ; sf_stray_values: sf_assignment . value
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0, 25, 26, 27,  0,  0,  0}, 17, false},
    // 17: sf_category: sf_category . category_name; sf_column: sf_category . column_name
    {{ 0,  0,  0,  0,  0,  0,  0, 29, 30,  0,  0,  0,  0,  0,  0}, 0, false},
    // 18: sf_category: sf_column . category_name; sf_column: sf_column . item_name; sf_assignment: sf_column . value
    {{ 0,  0,  0,  0,  0,  0, 33, 29,  0, 25, 26, 27,  0,  0,  0}, 0, false},
    // 19: sf_loop_column: sf_loop_category . column_name
    {{ 0,  0,  0,  0,  0,  0,  0,  0, 30,  0,  0,  0,  0,  0,  0}, 0, false},
    // 20: sf_loop_category: sf_loop_column . category_name; sf_loop_column: sf_loop_column . item_name; sf_loop_values: sf_loop_column . value
    {{ 0,  0,  0,  0,  0,  0, 33, 29,  0, 25, 26, 27,  0,  0,  0}, 0, false},
    // 21: sf_stray_values: sf_loop_start . value; sf_loop_start: sf_loop_start . loop; sf_loop_category: sf_loop_start . category_name; sf_loop_column: sf_loop_start . item_name
    {{ 0,  0,  0,  0,  0, 39, 33, 29,  0, 25, 26, 27,  0,  0,  0}, 0, false},
    // 22: saveframe: sf_loop_values . ; sf_loop_values: sf_loop_values . value
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0, 25, 26, 27,  0,  0,  0}, 18, false},
    // 23: saveframe: sf_stray_values . ; sf_stray_values: sf_stray_values . value
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0, 25, 26, 27,  0,  0,  0}, 19, false},
    // 24: datablock: stray_values . ; stray_values: stray_values . value
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0, 25, 26, 27,  0,  0,  0}, 13, false},
    // 25: value: STRING .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 70, true},
    // 26: value: WORD .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 71, true},
    // 27: value: BINARY .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 72, true},
    // 28: stray_values: assignment value .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 30, true},
    // 29: category_name: CATEGORY .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 66, true},
    // 30: column_name: COLUMN .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 67, true},
    // 31: category: category category_name .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 23, true},
    // 32: column: category column_name .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 25, true},
    // 33: item_name: ITEM .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 68, true},
    // 34: category: column category_name .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 24, true},
    // 35: column: column item_name .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 26, true},
    // 36: assignment: column value .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 29, true},
    // 37: function_name: FUNCTION .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 69, true},
    // 38: saveframe_name: SAVE .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 65, true},
    // 39: loop: LOOP .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 63, true},
    // 40: category: datablock category_name .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 21, true},
    // 41: function: datablock function_name . value
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0, 25, 26, 27,  0,  0,  0}, 0, false},
    // 42: column: datablock item_name .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 27, true},
    // 43: loop_start: datablock loop .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 33, true},
    // 44: saveframe: datablock saveframe_name .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 14, true},
    // 45: start: file END .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 1, true},
    // 46: datablock_name: DATA .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 64, true},
    // 47: datablock_heading: file datablock_name .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 5, true},
    // 48: category: implicit_datablock category_name .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 22, true},
    // 49: column: implicit_datablock item_name .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 28, true},
    // 50: loop_start: implicit_datablock loop .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 34, true},
    // 51: saveframe: implicit_datablock saveframe_name .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 16, true},
    // 52: loop_column: loop_category column_name .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 40, true},
    // 53: loop_category: loop_column category_name .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 37, true},
    // 54: loop_column: loop_column item_name .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 39, true},
    // 55: loop_values: loop_column value .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 41, true},
    // 56: loop_category: loop_start category_name .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 36, true},
    // 57: loop_column: loop_start item_name .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 38, true},
    // 58: loop_start: loop_start loop .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 35, true},
    // 59: stray_values: loop_start value .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 32, true},
    // 60: loop_values: loop_values value .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 42, true},
    // 61: saveframe_end: saveframe SAVEEND .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 20, true},
    // 62: sf_category: saveframe category_name .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 43, true},
    // 63: datablock_heading: saveframe datablock_name .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 6, true},
    // 64: sf_column: saveframe item_name .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 47, true},
    // 65: sf_loop_start: saveframe loop .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 53, true},
    // 66: saveframe: saveframe saveframe_name .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 15, true},
    // 67: sf_stray_values: sf_assignment value .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 50, true},
    // 68: sf_category: sf_category category_name .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 44, true},
    // 69: sf_column: sf_category column_name .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 46, true},
    // 70: sf_category: sf_column category_name .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 45, true},
    // 71: sf_column: sf_column item_name .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 48, true},
    // 72: sf_assignment: sf_column value .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 49, true},
    // 73: sf_loop_column: sf_loop_category column_name .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 59, true},
    // 74: sf_loop_category: sf_loop_column category_name .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 56, true},
    // 75: sf_loop_column: sf_loop_column item_name .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 58, true},
    // 76: sf_loop_values: sf_loop_column value .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 60, true},
    // 77: sf_loop_category: sf_loop_start category_name .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 55, true},
    // 78: sf_loop_column: sf_loop_start item_name .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 57, true},
    // 79: sf_loop_start: sf_loop_start loop .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 54, true},
    // 80: sf_stray_values: sf_loop_start value .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 52, true},
    // 81: sf_loop_values: sf_loop_values value .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 61, true},
    // 82: sf_stray_values: sf_stray_values value .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 51, true},
    // 83: stray_values: stray_values value .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 31, true},
    // 84: function: datablock function_name value .
    {{ 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, 62, true},
};
static_assert(sizeof kStates / sizeof kStates[0] == kStateCount);

struct GotoEntry {
  uint8_t from;
  Sym symbol;
  uint8_t to;
};

constexpr GotoEntry kGotoEntries[] = {
    {0, Sym::file, 6}, {0, Sym::file_start, 7}, {0, Sym::datablock_heading, 5},
    {0, Sym::implicit_datablock, 9}, {0, Sym::datablock, 4}, {0, Sym::saveframe, 14},
    {0, Sym::saveframe_end, 15}, {0, Sym::category, 2}, {0, Sym::column, 3},
    {0, Sym::assignment, 1}, {0, Sym::stray_values, 24}, {0, Sym::loop_start, 12},
    {0, Sym::loop_category, 10}, {0, Sym::loop_column, 11}, {0, Sym::loop_values, 13},
    {0, Sym::sf_category, 17}, {0, Sym::sf_column, 18}, {0, Sym::sf_assignment, 16},
    {0, Sym::sf_stray_values, 23}, {0, Sym::sf_loop_start, 21}, {0, Sym::sf_loop_category, 19},
    {0, Sym::sf_loop_column, 20}, {0, Sym::sf_loop_values, 22}, {0, Sym::function, 8},
    {1, Sym::value, 28},
    {2, Sym::category_name, 31}, {2, Sym::column_name, 32},
    {3, Sym::category_name, 34}, {3, Sym::item_name, 35}, {3, Sym::value, 36},
    {4, Sym::loop, 43}, {4, Sym::saveframe_name, 44}, {4, Sym::category_name, 40},
    {4, Sym::item_name, 42}, {4, Sym::function_name, 41},
    {6, Sym::datablock_name, 47},
    {9, Sym::loop, 50}, {9, Sym::saveframe_name, 51}, {9, Sym::category_name, 48},
    {9, Sym::item_name, 49},
    {10, Sym::column_name, 52},
    {11, Sym::category_name, 53}, {11, Sym::item_name, 54}, {11, Sym::value, 55},
    {12, Sym::loop, 58}, {12, Sym::category_name, 56}, {12, Sym::item_name, 57},
    {12, Sym::value, 59},
    {13, Sym::value, 60},
    {14, Sym::loop, 65}, {14, Sym::datablock_name, 63}, {14, Sym::saveframe_name, 66},
    {14, Sym::category_name, 62}, {14, Sym::item_name, 64},
    {16, Sym::value, 67},
    {17, Sym::category_name, 68}, {17, Sym::column_name, 69},
    {18, Sym::category_name, 70}, {18, Sym::item_name, 71}, {18, Sym::value, 72},
    {19, Sym::column_name, 73},
    {20, Sym::category_name, 74}, {20, Sym::item_name, 75}, {20, Sym::value, 76},
    {21, Sym::loop, 79}, {21, Sym::category_name, 77}, {21, Sym::item_name, 78},
    {21, Sym::value, 80},
    {22, Sym::value, 81},
    {23, Sym::value, 82},
    {24, Sym::value, 83},
    {41, Sym::value, 84},
};

constexpr auto kGoto = [] {
  std::array<std::array<int8_t, static_cast<size_t>(Sym::count)>, kStateCount> table{};
  for (auto &row : table)
    for (auto &to : row)
      to = -1;
  for (const GotoEntry &e : kGotoEntries)
    table[e.from][static_cast<size_t>(e.symbol)] = static_cast<int8_t>(e.to);
  return table;
}();

struct Production {
  Sym lhs;
  uint8_t length;
};

// The states after the values of a loop in a data block and in a save
// frame (loop_values, sf_loop_values).
constexpr int kLoopValuesState = 13;
constexpr int kSfLoopValuesState = 22;
inline bool is_loop_values(int state) { return state == kLoopValuesState || state == kSfLoopValuesState; }

// The productions, numbered as their actions below.
constexpr Production kProductions[] = {
    {Sym::start, 0},  // unused
    {Sym::start, 2},             // 1  start: file END
    {Sym::file, 1},              // 2  file: file_start
    {Sym::file, 1},              // 3  file: datablock
    {Sym::file_start, 0},        // 4  file_start:
    {Sym::datablock_heading, 2}, // 5  datablock_heading: file datablock_name
    {Sym::datablock_heading, 2}, // 6  datablock_heading: saveframe datablock_name
    {Sym::implicit_datablock, 1},// 7  implicit_datablock: file_start
    {Sym::datablock, 1},         // 8  datablock: datablock_heading
    {Sym::datablock, 1},         // 9  datablock: assignment
    {Sym::datablock, 1},         // 10 datablock: loop_values
    {Sym::datablock, 1},         // 11 datablock: saveframe_end
    {Sym::datablock, 1},         // 12 datablock: function
    {Sym::datablock, 1},         // 13 datablock: stray_values
    {Sym::saveframe, 2},         // 14 saveframe: datablock saveframe_name
    {Sym::saveframe, 2},         // 15 saveframe: saveframe saveframe_name
    {Sym::saveframe, 2},         // 16 saveframe: implicit_datablock saveframe_name
    {Sym::saveframe, 1},         // 17 saveframe: sf_assignment
    {Sym::saveframe, 1},         // 18 saveframe: sf_loop_values
    {Sym::saveframe, 1},         // 19 saveframe: sf_stray_values
    {Sym::saveframe_end, 2},     // 20 saveframe_end: saveframe SAVEEND
    {Sym::category, 2},          // 21 category: datablock category_name
    {Sym::category, 2},          // 22 category: implicit_datablock category_name
    {Sym::category, 2},          // 23 category: category category_name
    {Sym::category, 2},          // 24 category: column category_name
    {Sym::column, 2},            // 25 column: category column_name
    {Sym::column, 2},            // 26 column: column item_name
    {Sym::column, 2},            // 27 column: datablock item_name
    {Sym::column, 2},            // 28 column: implicit_datablock item_name
    {Sym::assignment, 2},        // 29 assignment: column value
    {Sym::stray_values, 2},      // 30 stray_values: assignment value
    {Sym::stray_values, 2},      // 31 stray_values: stray_values value
    {Sym::stray_values, 2},      // 32 stray_values: loop_start value
    {Sym::loop_start, 2},        // 33 loop_start: datablock loop
    {Sym::loop_start, 2},        // 34 loop_start: implicit_datablock loop
    {Sym::loop_start, 2},        // 35 loop_start: loop_start loop
    {Sym::loop_category, 2},     // 36 loop_category: loop_start category_name
    {Sym::loop_category, 2},     // 37 loop_category: loop_column category_name
    {Sym::loop_column, 2},       // 38 loop_column: loop_start item_name
    {Sym::loop_column, 2},       // 39 loop_column: loop_column item_name
    {Sym::loop_column, 2},       // 40 loop_column: loop_category column_name
    {Sym::loop_values, 2},       // 41 loop_values: loop_column value
    {Sym::loop_values, 2},       // 42 loop_values: loop_values value
    {Sym::sf_category, 2},       // 43 sf_category: saveframe category_name
    {Sym::sf_category, 2},       // 44 sf_category: sf_category category_name
    {Sym::sf_category, 2},       // 45 sf_category: sf_column category_name
    {Sym::sf_column, 2},         // 46 sf_column: sf_category column_name
    {Sym::sf_column, 2},         // 47 sf_column: saveframe item_name
    {Sym::sf_column, 2},         // 48 sf_column: sf_column item_name
    {Sym::sf_assignment, 2},     // 49 sf_assignment: sf_column value
    {Sym::sf_stray_values, 2},   // 50 sf_stray_values: sf_assignment value
    {Sym::sf_stray_values, 2},   // 51 sf_stray_values: sf_stray_values value
    {Sym::sf_stray_values, 2},   // 52 sf_stray_values: sf_loop_start value
    {Sym::sf_loop_start, 2},     // 53 sf_loop_start: saveframe loop
    {Sym::sf_loop_start, 2},     // 54 sf_loop_start: sf_loop_start loop
    {Sym::sf_loop_category, 2},  // 55 sf_loop_category: sf_loop_start category_name
    {Sym::sf_loop_category, 2},  // 56 sf_loop_category: sf_loop_column category_name
    {Sym::sf_loop_column, 2},    // 57 sf_loop_column: sf_loop_start item_name
    {Sym::sf_loop_column, 2},    // 58 sf_loop_column: sf_loop_column item_name
    {Sym::sf_loop_column, 2},    // 59 sf_loop_column: sf_loop_category column_name
    {Sym::sf_loop_values, 2},    // 60 sf_loop_values: sf_loop_column value
    {Sym::sf_loop_values, 2},    // 61 sf_loop_values: sf_loop_values value
    {Sym::function, 3},          // 62 function: datablock function_name value
    {Sym::loop, 1},              // 63 loop: LOOP
    {Sym::datablock_name, 1},    // 64 datablock_name: DATA
    {Sym::saveframe_name, 1},    // 65 saveframe_name: SAVE
    {Sym::category_name, 1},     // 66 category_name: CATEGORY
    {Sym::column_name, 1},       // 67 column_name: COLUMN
    {Sym::item_name, 1},         // 68 item_name: ITEM
    {Sym::function_name, 1},     // 69 function_name: FUNCTION
    {Sym::value, 1},             // 70 value: STRING
    {Sym::value, 1},             // 71 value: WORD
    {Sym::value, 1},             // 72 value: BINARY
};
static_assert(sizeof kProductions / sizeof kProductions[0] == 73);

// What the shortcut for loop values relies on: from such a state a value
// token is shifted into a state that only reduces it to a value, whose goto
// leads to a state that only reduces by the loop production, whose goto
// from the start leads back.
constexpr bool value_loops_back(int state, int production) {
  for (int token : {STRING, WORD, BINARY}) {
    const int shifted = kStates[state].action[terminal_of(token)];
    if (shifted <= 0 || !kStates[shifted].consistent ||
        kProductions[kStates[shifted].default_reduction].lhs != Sym::value)
      return false;
  }
  const int reduced = kGoto[state][static_cast<size_t>(Sym::value)];
  return reduced > 0 && kStates[reduced].consistent && kStates[reduced].default_reduction == production &&
         kGoto[0][static_cast<size_t>(kProductions[production].lhs)] == state;
}
static_assert(value_loops_back(kLoopValuesState, 42) && value_loops_back(kSfLoopValuesState, 61));

constexpr int kLogErrorStart = VESK_LOG_ERROR | VESK_LOG_START_LOCATION;
constexpr int kLogWarnStart = VESK_LOG_WARNING | VESK_LOG_START_LOCATION;

// What a stack entry owns.
enum class Holds : uint8_t { nothing, name, value, node };

Holds holds_of_token(int token) {
  switch (token) {
    case STRING: case WORD: case BINARY:
      return Holds::value;
    default:
      return carries_text(token) ? Holds::name : Holds::nothing;
  }
}

// Releases a value that is not stored: a binary one first gives back its
// hold on the file being read.
void drop_value(const char *value) {
  if (value == nullptr)
    return;
  if (is_binary_value(value))
    (void)hook_release_binary(nullptr, value);
  vesk_free_string(nullptr, value);
}

// The capacity the tree gives a child array of n entries (whole chunks of
// 16, 128 or 512 by the size reached).
size_t tree_capacity(unsigned int n) {
  const size_t chunk = n <= 256 ? 16 : n <= 1024 ? 128 : 512;
  return (static_cast<size_t>(n) + chunk - 1) / chunk * chunk;
}

// Long loops: the tree grows a column by fixed chunks, which would
// reallocate its cells over and over as the rows of a big loop arrive one
// by one.  While a loop is read its columns grow geometrically instead (in
// blocks from the same primitives), and when it ends they return to the
// tree's own capacity.
constexpr unsigned int kGeometricRows = 4096;

// Appends a value to a column: the cell after the last, in the room the
// array already has, as vesk_add_columnrow does; through it when the array
// is full and small.
int append_value(vesk_node *column, const char *value) {
  if (column->children >= kGeometricRows && column->children == column->child_size &&
      column->children < UINT_MAX / 2) {
    void *block = column->child;
    size_t size = column->child_size;
    if (vesk_realloc(&block, &size, sizeof(vesk_node *), size + size / 2) == 0) {
      column->child = static_cast<vesk_node **>(block);
      column->child_size = size;
    }
  }
  if (column->children < column->child_size) {
    column->child[column->children++] = reinterpret_cast<vesk_node *>(const_cast<char *>(value));
    return 0;
  }
  return vesk_add_columnrow(column, value);
}

void trim_loop_columns(const vesk_node *link) {
  for (unsigned int i = 0; i < link->children; ++i) {
    vesk_node *column = link->child[i];
    if (column == nullptr || column->type != VESK_COLUMN)
      continue;
    const size_t target = tree_capacity(column->children);
    if (column->child_size <= target || column->children == 0)
      continue;
    void *block = column->child;
    size_t size = column->child_size;
    if (vesk_realloc(&block, &size, sizeof(vesk_node *), target) == 0) {
      column->child = static_cast<vesk_node **>(block);
      column->child_size = size;
    }
  }
}

// The text of a stack entry, owned until handed on.
class Text {
 public:
  Text(const char *text, bool value) : text_(text), value_(value) {}
  Text(const Text &) = delete;
  Text &operator=(const Text &) = delete;
  ~Text() {
    if (value_)
      drop_value(text_);
    else
      vesk_free_string(nullptr, text_);
  }
  const char *get() const { return text_; }
  const char *release() {
    const char *t = text_;
    text_ = nullptr;
    return t;
  }

 private:
  const char *text_;
  bool value_;
};

struct Entry {
  uint8_t state;
  Holds holds;
  YYSTYPE value;
};

class Parser {
 public:
  explicit Parser(vesk_parse_context *context)
      : ctx_(context), h_(context->handle) {
    ws_ = vesk_apply_ws != nullptr && context->file != nullptr &&
          (context->file->read_headers & VESK_PARSE_WS) != 0;
  }
  Parser(const Parser &) = delete;
  Parser &operator=(const Parser &) = delete;

  int run();

 private:
  int reduce(int production, Entry *rhs, YYSTYPE &out, Holds &holds);
  void release(Entry &e);
  void release_all();

  // ---- the steps of the actions ----

  [[nodiscard]] int validate(vesk_node *node, VESK_NODETYPE type, vesk_node *aux) {
    return hook_validate(h_, node, type, aux);
  }
  [[nodiscard]] int validate_value(const char *value, vesk_node *column) {
    return hook_validate(h_, reinterpret_cast<vesk_node *>(const_cast<char *>(value)), VESK_VALUE,
                         column);
  }
  [[nodiscard]] int ws() { return ws_ ? vesk_apply_ws(h_) : 0; }
  void error(const char *message) { vesk_log(h_, message, kLogErrorStart); }
  void warning(const char *message) { vesk_log(h_, message, kLogWarnStart); }

  // "Back to" the enclosing node of type: the value's links are undone (the
  // entry is left on the node they stood for) and the node of that type is
  // found from it.
  [[nodiscard]] int back_to(vesk_node *&node, VESK_NODETYPE type, vesk_node **found) {
    VESK_TRY(vesk_undo_links(&node));
    return vesk_find_parent(found, node, type);
  }

  // A child of parent, reopened when one of that type and name exists
  // (make_child) or always new; the name is taken over either way.
  [[nodiscard]] int child(vesk_node **made, vesk_node *parent, VESK_NODETYPE type, Text &name,
                          bool always_new = false) {
    const char *n = name.release();
    const int err = always_new ? vesk_make_new_child(made, parent, type, n)
                               : vesk_make_child(made, parent, type, n);
    if (err != 0)
      vesk_free_string(nullptr, n);
    return err;
  }

  [[nodiscard]] int heading(vesk_node *root, Text &name, YYSTYPE &out);
  [[nodiscard]] int category_in(vesk_node *container, Text &name, YYSTYPE &out);
  [[nodiscard]] int column_in(vesk_node *category, Text &name, YYSTYPE &out);
  [[nodiscard]] int item_in(vesk_node *container, Text &name, YYSTYPE &out, bool with_ws);
  [[nodiscard]] int assign(vesk_node *column, Text &value, YYSTYPE &out, bool with_ws);
  [[nodiscard]] int new_link(vesk_node *target, YYSTYPE &out);
  // Where a category name inside a loop puts its category, and what else
  // it does (productions 36, 37, 55 and 56 differ in these).
  struct LoopCategory {
    VESK_NODETYPE container;  // the data block or the save frame that holds the loop
    bool from_column;         // it follows a column: the container is found from the link
    bool with_ws;             // retained whitespace is attached here
    bool move_cursor;         // the category becomes handle->node
  };
  [[nodiscard]] int loop_category(vesk_node *link, Text &name, const LoopCategory &how);
  [[nodiscard]] int loop_column(vesk_node *link, vesk_node *category, Text &name, bool with_ws);
  [[nodiscard]] int loop_item(vesk_node *link, Text &name, bool with_ws);
  [[nodiscard]] int loop_value(vesk_node *link, Text &value, bool with_ws);

  vesk_parse_context *ctx_;
  vesk_handle h_;
  bool ws_ = false;
  Entry stack_[kStackDepth];
  int top_ = 0;
  int lookahead_ = -1;  // the token read ahead, -1 for none
  YYSTYPE lval_{};
  const vesk_node *turn_link_ = nullptr;  // the loop whose values are being dealt
  unsigned int turn_ = 0;                 // the column of it that takes the next value
};

void Parser::release(Entry &e) {
  switch (e.holds) {
    case Holds::name:
      vesk_free_string(nullptr, e.value.text);
      break;
    case Holds::value:
      drop_value(e.value.text);
      break;
    case Holds::node:
      if (e.value.node != nullptr && e.value.node->type == VESK_LINK) {
        trim_loop_columns(e.value.node);
        (void)vesk_undo_links(&e.value.node);
      }
      break;
    case Holds::nothing:
      break;
  }
  e.holds = Holds::nothing;
}

// The parse ends early: what the stack and the look-ahead still own is
// released; the tree built so far stays.
void Parser::release_all() {
  for (int i = top_; i > 0; --i)
    release(stack_[i]);
  top_ = 0;
  if (lookahead_ >= 0) {
    Entry e{0, holds_of_token(lookahead_), lval_};
    release(e);
    lookahead_ = -1;
  }
}

int Parser::run() {
  stack_[0] = {0, Holds::nothing, {}};
  top_ = 0;
  for (;;) {
    const State &state = kStates[stack_[top_].state];
    int action = 0;
    if (!state.consistent) {
      if (lookahead_ < 0)
        lookahead_ = vesk_lex_wrapper(&lval_, ctx_);
      // The values of a loop, one after another: each is shifted, reduced
      // to a value and dealt to its column, which brings the automaton back
      // to where it was.  Done here in one step.
      if (is_loop_values(stack_[top_].state) && holds_of_token(lookahead_) == Holds::value) {
        const bool in_block = stack_[top_].state == kLoopValuesState;
        Text value(lval_.text, true);
        lookahead_ = -1;
        const int err = loop_value(stack_[top_].value.node, value, in_block);
        if (err != 0) {
          release_all();
          return err;
        }
        continue;
      }
      const int t = terminal_of(lookahead_);
      action = t >= 0 ? state.action[t] : 0;
    }
    if (action > 0) {
      if (top_ + 1 >= kStackDepth) {
        vesk_syntax_error(h_, "memory exhausted");
        release_all();
        return 2;
      }
      stack_[++top_] = {static_cast<uint8_t>(action), holds_of_token(lookahead_), lval_};
      lookahead_ = -1;
      continue;
    }
    const int production = action < 0 ? -action : state.default_reduction;
    if (production == 0) {
      vesk_syntax_error(h_, "syntax error");
      // A lexer that failed (memory, a stream error, a bad binary section)
      // says why; the caller learns it beside the syntax error.
      const int failure = lookahead_ == ERROR ? lval_.errorcode : 0;
      release_all();
      return 1 | failure;
    }
    if (production == 1) {
      release_all();
      return 0;
    }
    const Production &p = kProductions[production];
    Entry *rhs = &stack_[top_ - p.length + 1];
    YYSTYPE out{};
    Holds holds = Holds::node;
    const int err = reduce(production, rhs, out, holds);
    // The action took the texts of its right-hand side, whatever happened.
    for (int i = 0; i < p.length; ++i)
      if (rhs[i].holds == Holds::name || rhs[i].holds == Holds::value)
        rhs[i].holds = Holds::nothing;
    if (err != 0) {
      // What the action made of its value is in the tree or was released
      // by the action; the links still on the stack are undone.
      release_all();
      return err;
    }
    top_ -= p.length;
    const int to = kGoto[stack_[top_].state][static_cast<size_t>(p.lhs)];
    if (top_ + 1 >= kStackDepth || to < 0) {
      vesk_syntax_error(h_, "memory exhausted");
      Entry e{0, holds, out};
      release(e);
      release_all();
      return 2;
    }
    stack_[++top_] = {static_cast<uint8_t>(to), holds, out};
  }
}

// ---- steps shared by several productions ----

// A data block heading (5, 6): the block of that name under the root.
int Parser::heading(vesk_node *root, Text &name, YYSTYPE &out) {
  if (name.get() != nullptr && name.get()[0] == '\0')
    warning("empty data block name");
  if (vesk_find_child(nullptr, root, name.get()) == 0)
    warning("duplicate data block name");
  vesk_node *block = nullptr;
  VESK_TRY(child(&block, root, VESK_DATABLOCK, name));
  h_->node = block;
  VESK_TRY(ws());
  out.node = block;
  return 0;
}

// A category name in a data block or save frame (21-24, 43-45).
int Parser::category_in(vesk_node *container, Text &name, YYSTYPE &out) {
  vesk_node *category = nullptr;
  VESK_TRY(child(&category, container, VESK_CATEGORY, name));
  h_->node = category;
  ctx_->category = category;
  out.node = category;
  return 0;
}

// A column name after a category name (25, 46).
int Parser::column_in(vesk_node *category, Text &name, YYSTYPE &out) {
  vesk_node *column = nullptr;
  VESK_TRY(child(&column, category, VESK_COLUMN, name));
  h_->node = column;
  out.node = column;
  return 0;
}

// An item name without a period (27, 28, 47): a category named with the
// whole name, holding a column of the same name.
int Parser::item_in(vesk_node *container, Text &name, YYSTYPE &out, bool with_ws) {
  const char *copy = vesk_copy_string(nullptr, name.get(), 0);
  if (copy == nullptr)
    return VESK_ERR_ALLOC;
  Text column_name(copy, false);
  vesk_node *category = nullptr;
  VESK_TRY(child(&category, container, VESK_CATEGORY, name, true));
  h_->node = category;
  ctx_->category = category;
  vesk_node *column = nullptr;
  VESK_TRY(child(&column, category, VESK_COLUMN, column_name));
  h_->node = column;
  if (with_ws)
    VESK_TRY(ws());
  VESK_TRY(validate(column, VESK_COLUMN, ctx_->category));
  out.node = column;
  return 0;
}

// A value for a column (29, 49): it replaces an earlier value of the item.
int Parser::assign(vesk_node *column, Text &value, YYSTYPE &out, bool with_ws) {
  const char *v = value.release();
  const int err = vesk_set_columnrow(column, 0, v, 1);
  if (err != 0) {
    drop_value(v);
    return err;
  }
  if (with_ws)
    VESK_TRY(ws());
  VESK_TRY(validate_value(v, column));
  out.node = column;
  return 0;
}

// The link that stands for the loop being read (33, 34, 53).
int Parser::new_link(vesk_node *target, YYSTYPE &out) {
  turn_link_ = nullptr;  // a new loop, even if its link reuses the old one's memory
  vesk_node *link = nullptr;
  VESK_TRY(vesk_make_node(&link, VESK_LINK, nullptr, nullptr));
  const int err = vesk_set_link(link, target);
  if (err != 0) {
    (void)vesk_free_node(link);
    return err;
  }
  out.node = link;
  return 0;
}

// A category name in a loop (36, 37, 55, 56): the link points at the
// category, in the data block or save frame that encloses the loop.
int Parser::loop_category(vesk_node *link, Text &name, const LoopCategory &how) {
  vesk_node *parent = nullptr;
  if (how.from_column)
    VESK_TRY(vesk_find_parent(&parent, link, how.container));
  else
    parent = vesk_get_link(link);
  vesk_node *category = nullptr;
  VESK_TRY(child(&category, parent, VESK_CATEGORY, name));
  if (how.move_cursor)
    h_->node = category;
  VESK_TRY(vesk_set_link(link, category));
  ctx_->category = category;
  if (how.with_ws)
    VESK_TRY(ws());
  return 0;
}

// A column of a loop (38-40, 57-59): the link points at it and its list
// of columns grows by it.
int Parser::loop_column(vesk_node *link, vesk_node *category, Text &name, bool with_ws) {
  vesk_node *column = nullptr;
  VESK_TRY(child(&column, category, VESK_COLUMN, name));
  h_->node = column;
  if (with_ws)
    VESK_TRY(ws());
  VESK_TRY(validate(column, VESK_COLUMN, ctx_->category));
  VESK_TRY(vesk_set_link(link, column));
  return vesk_add_link(link, column);
}

// The first item name of a loop, without a period (38, 57): a category
// named with it; the later items of the loop become its columns.
int Parser::loop_item(vesk_node *link, Text &name, bool with_ws) {
  const char *copy = vesk_copy_string(nullptr, name.get(), 0);
  if (copy == nullptr)
    return VESK_ERR_ALLOC;
  Text column_name(copy, false);
  vesk_node *category = nullptr;
  VESK_TRY(child(&category, vesk_get_link(link), VESK_CATEGORY, name, true));
  h_->node = category;
  ctx_->category = category;
  return loop_column(link, category, column_name, with_ws);
}

// A value of a loop (41, 42, 60, 61): it goes to the next column in turn.
// The link points at that column, as vesk_shift_link would leave it; the
// turn is kept here rather than by rotating the link's list, which costs a
// move of the whole list for every value.
int Parser::loop_value(vesk_node *link, Text &value, bool with_ws) {
  if (link == nullptr || link->type != VESK_LINK || link->children == 0)
    return VESK_ERR_ARGUMENT;
  if (link != turn_link_) {
    turn_link_ = link;
    turn_ = 0;
  }
  vesk_node *column = link->child[turn_];
  turn_ = turn_ + 1 < link->children ? turn_ + 1 : 0;
  link->link = column;  // as vesk_set_link, on a node known to be a link
  if (column == nullptr || column->type != VESK_COLUMN)
    return VESK_ERR_ARGUMENT;
  const char *v = value.release();
  const int err = append_value(column, v);
  if (err != 0) {
    drop_value(v);
    return err;
  }
  if (with_ws)
    VESK_TRY(ws());
  return validate_value(v, column);
}

// The action of each production.  rhs holds its right-hand side; the texts
// there belong to the action.  out receives the left-hand side's value.
int Parser::reduce(int production, Entry *rhs, YYSTYPE &out, Holds &holds) {
  auto text = [&](int i) {
    return rhs[i].holds == Holds::value;
  };
  switch (production) {
    case 2:  // file: file_start
      out.node = rhs[0].value.node;
      ctx_->category = nullptr;
      return 0;
    case 3: {  // file: datablock
      vesk_node *root = nullptr;
      VESK_TRY(back_to(rhs[0].value.node, VESK_ROOT, &root));
      out.node = root;
      return 0;
    }
    case 4:  // file_start: (empty)
      out.node = ctx_->root;
      return 0;

    case 5: {  // datablock_heading: file datablock_name
      Text name(rhs[1].value.text, false);
      // The data block that ends here is checked; before the first heading
      // the cursor is on the root, which checks nothing.
      vesk_node *ending = rhs[0].value.node;
      vesk_node *root_of_cursor = nullptr;
      if (vesk_find_parent(&root_of_cursor, h_->node, VESK_ROOT) == 0 && root_of_cursor == ending)
        ending = h_->node;
      VESK_TRY(validate(ending, VESK_DATABLOCK, nullptr));
      return heading(rhs[0].value.node, name, out);
    }
    case 6: {  // datablock_heading: saveframe datablock_name
      Text name(rhs[1].value.text, false);
      warning("prior save frame not terminated");
      vesk_node *root = nullptr;
      VESK_TRY(vesk_find_parent(&root, rhs[0].value.node, VESK_ROOT));
      VESK_TRY(validate(rhs[0].value.node, VESK_DATABLOCK, nullptr));
      return heading(root, name, out);
    }
    case 7: {  // implicit_datablock: file_start
      vesk_node *block = nullptr;
      VESK_TRY(vesk_make_child(&block, rhs[0].value.node, VESK_DATABLOCK, nullptr));
      h_->node = block;
      VESK_TRY(ws());
      warning("no data block");
      out.node = block;
      return 0;
    }
    case 8:  // datablock: datablock_heading
      out.node = rhs[0].value.node;
      ctx_->category = nullptr;
      return 0;
    case 9: case 10: case 11: case 12: case 13: {
      // datablock: assignment, loop_values, saveframe_end, function or
      // stray_values
      VESK_TRY(validate(rhs[0].value.node, production == 12 ? VESK_FUNCTION : VESK_CATEGORY, nullptr));
      if (production == 10)
        trim_loop_columns(rhs[0].value.node);
      vesk_node *block = nullptr;
      VESK_TRY(back_to(rhs[0].value.node, VESK_DATABLOCK, &block));
      h_->node = block;
      ctx_->category = nullptr;
      out.node = block;
      return 0;
    }

    case 14: case 16: {  // saveframe: datablock or implicit_datablock, saveframe_name
      Text name(rhs[1].value.text, false);
      VESK_TRY(validate(rhs[0].value.node, VESK_CATEGORY, nullptr));
      vesk_node *frame = nullptr;
      VESK_TRY(child(&frame, rhs[0].value.node, VESK_SAVEFRAME, name));
      h_->node = frame;
      VESK_TRY(ws());
      ctx_->category = nullptr;
      out.node = frame;
      return 0;
    }
    case 15: {  // saveframe: saveframe saveframe_name
      Text name(rhs[1].value.text, false);
      VESK_TRY(validate(rhs[0].value.node, VESK_CATEGORY, nullptr));
      VESK_TRY(validate(rhs[0].value.node, VESK_SAVEFRAME, nullptr));
      warning("save frame not terminated");
      vesk_node *block = nullptr;
      VESK_TRY(back_to(rhs[0].value.node, VESK_DATABLOCK, &block));
      vesk_node *frame = nullptr;
      VESK_TRY(child(&frame, block, VESK_SAVEFRAME, name));
      h_->node = frame;
      VESK_TRY(ws());
      ctx_->category = nullptr;
      out.node = frame;
      return 0;
    }
    case 17: case 18: case 19: {  // saveframe: sf_assignment, sf_loop_values or sf_stray_values
      VESK_TRY(validate(rhs[0].value.node, VESK_CATEGORY, nullptr));
      if (production == 18)
        trim_loop_columns(rhs[0].value.node);
      vesk_node *frame = nullptr;
      VESK_TRY(back_to(rhs[0].value.node, VESK_SAVEFRAME, &frame));
      out.node = frame;
      return 0;
    }
    case 20: {  // saveframe_end: saveframe SAVEEND
      VESK_TRY(validate(rhs[0].value.node, VESK_CATEGORY, nullptr));
      VESK_TRY(validate(rhs[0].value.node, VESK_SAVEFRAME, nullptr));
      vesk_node *block = nullptr;
      VESK_TRY(back_to(rhs[0].value.node, VESK_DATABLOCK, &block));
      out.node = block;
      return 0;
    }

    case 21: case 22: {  // category: datablock or implicit_datablock, category_name
      Text name(rhs[1].value.text, false);
      VESK_TRY(category_in(rhs[0].value.node, name, out));
      return ws();
    }
    case 23: case 24: {  // category: category or column, category_name
      Text name(rhs[1].value.text, false);
      error(production == 23 ? "data name with no value1" : "data name with no value");
      vesk_node *block = nullptr;
      VESK_TRY(back_to(rhs[0].value.node, VESK_DATABLOCK, &block));
      VESK_TRY(category_in(block, name, out));
      return ws();
    }
    case 25: {  // column: category column_name
      Text name(rhs[1].value.text, false);
      VESK_TRY(column_in(rhs[0].value.node, name, out));
      VESK_TRY(ws());
      return validate(out.node, VESK_COLUMN, ctx_->category);
    }
    case 26: {  // column: column item_name
      Text name(rhs[1].value.text, false);
      error("data name with no value");
      vesk_node *block = nullptr;
      VESK_TRY(back_to(rhs[0].value.node, VESK_DATABLOCK, &block));
      return item_in(block, name, out, true);
    }
    case 27: case 28: {  // column: datablock or implicit_datablock, item_name
      Text name(rhs[1].value.text, false);
      return item_in(rhs[0].value.node, name, out, true);
    }
    case 29: {  // assignment: column value
      Text value(rhs[1].value.text, true);
      return assign(rhs[0].value.node, value, out, true);
    }
    case 30: case 31: case 32: {  // stray_values: assignment, stray_values or loop_start, value
      Text value(rhs[1].value.text, true);
      VESK_TRY(ws());
      error(production == 32 ? "loop value without tag" : "value without tag");
      out.node = rhs[0].value.node;
      rhs[0].holds = Holds::nothing;  // handed on
      return 0;
    }

    case 33: case 34:  // loop_start: datablock or implicit_datablock, loop
      return new_link(rhs[0].value.node, out);
    case 35:  // loop_start: loop_start loop
      // One link serves the whole loop: a second link in front of the
      // first would be lost once the values move the front one on.
      error("redundant \"loop_\"");
      out.node = rhs[0].value.node;
      rhs[0].holds = Holds::nothing;
      return 0;
    case 36: case 37: {  // loop_category: loop_start or loop_column, category_name
      Text name(rhs[1].value.text, false);
      out.node = rhs[0].value.node;
      VESK_TRY(loop_category(out.node, name,
                             {.container = VESK_DATABLOCK, .from_column = production == 37,
                              .with_ws = true, .move_cursor = production == 36}));
      rhs[0].holds = Holds::nothing;
      return 0;
    }
    case 38: {  // loop_column: loop_start item_name
      Text name(rhs[1].value.text, false);
      out.node = rhs[0].value.node;
      VESK_TRY(loop_item(out.node, name, true));
      rhs[0].holds = Holds::nothing;
      return 0;
    }
    case 39: {  // loop_column: loop_column item_name
      Text name(rhs[1].value.text, false);
      out.node = rhs[0].value.node;
      VESK_TRY(loop_column(out.node, ctx_->category, name, true));
      rhs[0].holds = Holds::nothing;
      return 0;
    }
    case 40: {  // loop_column: loop_category column_name
      Text name(rhs[1].value.text, false);
      out.node = rhs[0].value.node;
      VESK_TRY(loop_column(out.node, vesk_get_link(out.node), name, true));
      rhs[0].holds = Holds::nothing;
      return 0;
    }
    case 41: case 42: {  // loop_values: loop_column or loop_values, value
      Text value(rhs[1].value.text, true);
      out.node = rhs[0].value.node;
      VESK_TRY(loop_value(out.node, value, true));
      rhs[0].holds = Holds::nothing;
      return 0;
    }

    // The twins of 21 to 42 inside a save frame: the frame in place of the
    // block, and no whitespace attached (it waits for the next production
    // outside the frame that attaches it).
    case 43: {  // sf_category: saveframe category_name
      Text name(rhs[1].value.text, false);
      return category_in(rhs[0].value.node, name, out);
    }
    case 44: case 45: {  // sf_category: sf_category or sf_column, category_name
      Text name(rhs[1].value.text, false);
      error("data name with no value");
      vesk_node *frame = nullptr;
      VESK_TRY(back_to(rhs[0].value.node, VESK_SAVEFRAME, &frame));
      return category_in(frame, name, out);
    }
    case 46: {  // sf_column: sf_category column_name
      Text name(rhs[1].value.text, false);
      VESK_TRY(column_in(rhs[0].value.node, name, out));
      return validate(out.node, VESK_COLUMN, ctx_->category);
    }
    case 47: {  // sf_column: saveframe item_name
      Text name(rhs[1].value.text, false);
      return item_in(rhs[0].value.node, name, out, false);
    }
    case 48: {  // sf_column: sf_column item_name
      Text name(rhs[1].value.text, false);
      error("data name with no value");
      vesk_node *frame = nullptr;
      VESK_TRY(back_to(rhs[0].value.node, VESK_SAVEFRAME, &frame));
      return item_in(frame, name, out, false);
    }
    case 49: {  // sf_assignment: sf_column value
      Text value(rhs[1].value.text, true);
      return assign(rhs[0].value.node, value, out, false);
    }
    case 50: case 51: case 52: {  // sf_stray_values
      Text value(rhs[1].value.text, true);
      error(production == 52 ? "loop value without tag" : "value without tag");
      out.node = rhs[0].value.node;
      rhs[0].holds = Holds::nothing;
      return 0;
    }
    case 53:  // sf_loop_start: saveframe loop
      return new_link(rhs[0].value.node, out);
    case 54:  // sf_loop_start: sf_loop_start loop
      error("redundant \"loop_\"");
      out.node = rhs[0].value.node;
      rhs[0].holds = Holds::nothing;
      return 0;
    case 55: case 56: {  // sf_loop_category: sf_loop_start or sf_loop_column, category_name
      Text name(rhs[1].value.text, false);
      out.node = rhs[0].value.node;
      VESK_TRY(loop_category(out.node, name,
                             {.container = VESK_SAVEFRAME, .from_column = production == 56,
                              .with_ws = false, .move_cursor = true}));
      rhs[0].holds = Holds::nothing;
      return 0;
    }
    case 57: {  // sf_loop_column: sf_loop_start item_name
      Text name(rhs[1].value.text, false);
      out.node = rhs[0].value.node;
      VESK_TRY(loop_item(out.node, name, false));
      rhs[0].holds = Holds::nothing;
      return 0;
    }
    case 58: {  // sf_loop_column: sf_loop_column item_name
      Text name(rhs[1].value.text, false);
      out.node = rhs[0].value.node;
      VESK_TRY(loop_column(out.node, ctx_->category, name, false));
      rhs[0].holds = Holds::nothing;
      return 0;
    }
    case 59: {  // sf_loop_column: sf_loop_category column_name
      Text name(rhs[1].value.text, false);
      out.node = rhs[0].value.node;
      VESK_TRY(loop_column(out.node, vesk_get_link(out.node), name, false));
      rhs[0].holds = Holds::nothing;
      return 0;
    }
    case 60: case 61: {  // sf_loop_values: sf_loop_column or sf_loop_values, value
      Text value(rhs[1].value.text, true);
      out.node = rhs[0].value.node;
      VESK_TRY(loop_value(out.node, value, false));
      rhs[0].holds = Holds::nothing;
      return 0;
    }

    case 62: {  // function: datablock function_name value
      // A function heading: a node of type function in the block, holding
      // its definition as the one value of a column of the same name.
      Text name(rhs[1].value.text, false);
      Text value(rhs[2].value.text, true);
      const char *copy = vesk_copy_string(nullptr, name.get(), 0);
      if (copy == nullptr)
        return VESK_ERR_ALLOC;
      Text column_name(copy, false);
      vesk_node *function = nullptr;
      VESK_TRY(child(&function, rhs[0].value.node, VESK_FUNCTION, name, true));
      h_->node = function;
      VESK_TRY(ws());
      ctx_->category = function;
      vesk_node *column = nullptr;
      VESK_TRY(child(&column, function, VESK_COLUMN, column_name));
      h_->node = column;
      const char *v = value.release();
      const int err = vesk_set_columnrow(column, 0, v, 1);
      if (err != 0) {
        drop_value(v);
        return err;
      }
      VESK_TRY(validate_value(v, column));
      out.node = function;
      return 0;
    }

    case 63:  // loop: LOOP
      out = rhs[0].value;
      holds = Holds::nothing;
      return 0;
    case 64: case 65: case 66: case 67: case 68: case 69: case 70: case 71: case 72:
      // the name or value of the token, handed on
      out = rhs[0].value;
      holds = text(0) ? Holds::value : Holds::name;
      rhs[0].holds = Holds::nothing;
      return 0;
    default:
      return VESK_ERR_ARGUMENT;
  }
}

}  // namespace
}  // namespace vesk::detail

extern "C" {

VESK_API int vesk_parse(void *context) {
  auto *ctx = static_cast<vesk_parse_context *>(context);
  if (ctx == nullptr || ctx->handle == nullptr || ctx->root == nullptr)
    return VESK_ERR_ARGUMENT;
  vesk::detail::Parser parser(ctx);
  return parser.run();
}

VESK_API int vesk_lex_wrapper(void *val, void *vcontext) {
  auto *value = static_cast<YYSTYPE *>(val);
  auto *ctx = static_cast<vesk_parse_context *>(vcontext);
  if (value == nullptr)
    return ERROR;
  if (ctx == nullptr) {
    value->errorcode = VESK_ERR_ARGUMENT;
    return ERROR;
  }
  int token;
  while ((token = vesk_lex(ctx->handle, value)) == COMMENT)
    vesk_free_string(nullptr, value->text);
  return token;
}

VESK_API int vesk_syntax_error(vesk_handle handle, const char *message) {
  vesk_log(handle, message, VESK_LOG_ERROR | VESK_LOG_START_LOCATION);
  return 0;
}

}  // extern "C"
