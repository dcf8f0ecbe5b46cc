// Geometry: where the goniometer turns the crystal and where each pixel of
// a detector element lies, from the file's axis descriptions, and the
// volume and reciprocal of a unit cell.
//
// The geometry objects own the library's records.  A record caches the
// matrix of its chain and is changed by every computation, so each object
// has a lock, taken for every use; the long computations (a whole frame of
// pixels) run under it with the GIL released.
#include "vesk_binding.h"

#include <pybind11/stl.h>

#include <cctype>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace vesk_python {

namespace {

// Puts the handle's cursor back on the block and its row on 0, then returns the same handle so
// that the call can stand as an argument. Searches here begin with this, because each earlier
// lookup leaves the shared cursor wherever it ended. It changes the caller's handle, so nobody may
// count on the cursor staying put across these helpers.
vesk_handle at_block(vesk_handle h, vesk_node *block) {
  h->node = block;
  h->row = 0;
  return h;
}

// Lengths are compared first, so the loop can index both names with one counter. The casts to
// unsigned char are needed because std::tolower is undefined for negative values, which a plain
// char above 127 can be.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t k = 0; k < a.size(); ++k)
    if (std::tolower(static_cast<unsigned char>(a[k])) != std::tolower(static_cast<unsigned char>(b[k])))
      return false;
  return true;
}

// No value, "?" or ".".
bool unstated(const char *text) {
  // The null test has to come first, since the tests after it read through the pointer.
  return text == nullptr || *text == '\0' || std::string_view(text) == "." ||
         std::string_view(text) == "?";
}

// "." (and an empty or unknown parent) mounts an axis on the laboratory.
bool on_laboratory(const char *parent) { return unstated(parent); }

// The text of `column` in the row of `category` whose `key_column` holds
// `key`; null when any of them is missing.
const char *lookup(vesk_handle h, vesk_node *block, const char *category, const char *key_column,
                   const std::string &key, const char *column) {
  const char *text = nullptr;
  // Each step works from the cursor that the step before it left: category, key column, row of the
  // key, then the wanted column in that same row. The || chain stops at the first failure, so the
  // order cannot be changed. The result is the pointer the library handed out, not a copy.
  if (vesk_find_category(at_block(h, block), category) != 0 ||
      vesk_find_column(h, key_column) != 0 || vesk_find_row(h, key.c_str()) != 0 ||
      vesk_find_column(h, column) != 0 || vesk_get_value(h, &text) != 0)
    return nullptr;
  return text;
}

// The `column` values of the rows of `category` whose key (the first of
// `keys` that exists) names `owner`, compared without case.
std::vector<std::string> values_for(vesk_handle h, vesk_node *block, const char *category,
                                    std::initializer_list<const char *> keys,
                                    const std::string &owner, const char *column) {
  std::vector<std::string> values;
  if (vesk_find_category(at_block(h, block), category) != 0)
    return values;
  const char *key = nullptr;
  // Takes the first key name that the category has, so a caller lists the preferred name first.
  // With {"measurement_id", "id"}, a category that has both columns is matched by measurement_id,
  // and "id" serves only where the first is missing.
  for (const char *k : keys)
    if (vesk_find_column(h, k) == 0) {
      key = k;
      break;
    }
  unsigned int rows = 0;
  if (!key || vesk_count_rows(h, &rows) != 0)
    return values;
  for (unsigned int r = 0; r < rows; ++r) {
    const char *text = nullptr;
    // The key column has to be found again for each row, because a matching row leaves the cursor
    // on `column`. A row without a key text, or with another owner, is passed over.
    if (vesk_find_column(h, key) != 0 || vesk_select_row(h, r) != 0 ||
        vesk_get_value(h, &text) != 0 || !text || !same_name(text, owner))
      continue;
    // Changing the column keeps the selected row, so this reads the value beside the matched key.
    // A match without a value adds nothing, so the result can be shorter than the number of
    // matching rows. File order and duplicates are kept.
    if (vesk_find_column(h, column) == 0 && vesk_get_value(h, &text) == 0 && text)
      values.push_back(text);
  }
  return values;
}

std::string diffrn_id_of(vesk_handle h, vesk_node *block) {
  const char *text = nullptr;
  // A failed call and an id of "." or "?" both become the empty string, so callers have one test
  // for "no experiment".
  if (vesk_get_diffrn_id(at_block(h, block), &text) != 0 || unstated(text))
    return "";
  return text;
}

// A name folded as same_name compares it.
std::string folded(std::string_view name) {
  std::string out(name);
  for (char &c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The rows of `category` by the text of `column`: the first row holding
// each text, where a search from the top (vesk_find_row) lands.  Read once,
// so that looking up every axis of a long chain stays linear.
using RowsByKey = std::map<std::string, unsigned int, std::less<>>;

RowsByKey rows_by(vesk_handle h, vesk_node *block, const char *category, const char *column) {
  RowsByKey rows;
  unsigned int count = 0;
  // Any failure here gives an empty map, and each later lookup in it then simply misses, just as
  // it would for a missing row.
  if (vesk_find_category(at_block(h, block), category) != 0 || vesk_find_column(h, column) != 0 ||
      vesk_count_rows(h, &count) != 0)
    return rows;
  for (unsigned int r = 0; r < count; ++r) {
    const char *text = nullptr;
    // emplace leaves an existing entry alone, which is what keeps the first row: ids "PHI", "X",
    // "PHI" give PHI -> 0 and X -> 1. Keys are held exactly as written, so unlike same_name this
    // map tells "phi" from "PHI".
    if (vesk_select_row(h, r) == 0 && vesk_get_value(h, &text) == 0 && text)
      rows.emplace(text, r);
  }
  return rows;
}

// The checks the library makes of one axis as it reads it, on rows found
// once for all axes: the answers of vesk_get_axis_type, vesk_get_axis_vector
// and vesk_get_axis_setting, without a search from the top for each axis.
class AxisRows {
 public:
  // Building the three maps moves the handle's cursor. The maps hold row numbers, so they are good
  // only while the rows of these categories stay as they are.
  AxisRows(vesk_handle h, vesk_node *block)
      : h_(h),
        block_(block),
        axis_(rows_by(h, block, "axis", "id")),
        frame_(rows_by(h, block, "diffrn_scan_frame_axis", "axis_id")),
        scan_(rows_by(h, block, "diffrn_scan_axis", "axis_id")) {}

  // Returns two different errors on purpose of its caller: VESK_ERR_NOTFOUND when the row, the
  // column or the text is missing, and VESK_ERR_FORMAT when there is a text of another kind.
  // explain_chain words its message by which one it gets.
  int type(const std::string &id, vesk_axis_type *type) const {
    const char *text = nullptr;
    if (!at("axis", axis_, id, "type") || vesk_get_value(h_, &text) != 0 || !text || !*text)
      return VESK_ERR_NOTFOUND;
    // Only the first letter decides, in either case, so "rotation" and "Rot" are both a rotation
    // axis.
    switch (std::tolower(static_cast<unsigned char>(*text))) {
      case 'r': *type = VESK_ROTATION_AXIS; return 0;
      case 't': *type = VESK_TRANSLATION_AXIS; return 0;
      case 'g': *type = VESK_GENERAL_AXIS; return 0;
      default: return VESK_ERR_FORMAT;
    }
  }
  bool vector(const std::string &id, double v[3]) const {
    static const char *const kColumns[3] = {"vector[1]", "vector[2]", "vector[3]"};
    // Stops at the first component that is missing or not a number, so on false `v` may be partly
    // filled and must not be used.
    for (int i = 0; i < 3; ++i)
      if (!real("axis", axis_, id, kColumns[i], &v[i]))
        return false;
    return true;
  }
  bool setting(const std::string &id, vesk_axis_type type) const {
    const bool rotation = type == VESK_ROTATION_AXIS;
    double value = 0;
    // Both numbers are read into the same variable and dropped, because the question is only
    // whether they can be read. A rotation axis needs angle and angle_increment; any other type
    // needs displacement and displacement_increment.
    return real("diffrn_scan_frame_axis", frame_, id, rotation ? "angle" : "displacement", &value) &&
           real("diffrn_scan_axis", scan_, id,
                rotation ? "angle_increment" : "displacement_increment", &value);
  }
  // Null stands for a missing row, column or value; explain_chain passes it to on_laboratory,
  // which counts it as mounted on the laboratory.
  const char *parent(const std::string &id) const {
    const char *text = nullptr;
    if (!at("axis", axis_, id, "depends_on") || vesk_get_value(h_, &text) != 0)
      return nullptr;
    return text;
  }

 private:
  // Puts the cursor on `column` of the row of `category` found for `key`.
  bool at(const char *category, const RowsByKey &rows, const std::string &key,
          const char *column) const {
    const auto found = rows.find(key);
    // at_block sets the row to 0, so the remembered row has to be selected after it. An unknown
    // key ends the chain before the cursor is touched.
    return found != rows.end() && vesk_find_category(at_block(h_, block_), category) == 0 &&
           vesk_find_column(h_, column) == 0 && vesk_select_row(h_, found->second) == 0;
  }
  bool real(const char *category, const RowsByKey &rows, const std::string &key,
            const char *column, double *value) const {
    return at(category, rows, key, column) && vesk_get_doublevalue(h_, value) == 0;
  }

  // Handle and block are borrowed and must outlive this object. The const methods still move the
  // handle's cursor, so const here does not mean that the handle is left unchanged.
  vesk_handle h_;
  vesk_node *block_;
  RowsByKey axis_, frame_, scan_;
};

// Why the axes `ids` (the first `motors` of them need the frame's
// settings) cannot be built into one chain on the laboratory frame; empty
// when no reason is found.  Linear (n log n) in the axes, as the
// construction it explains.
std::string explain_chain(vesk_handle h, vesk_node *block, const std::vector<std::string> &ids,
                          size_t motors, const char *owner) {
  // Runs from the general to the particular: the category, its column, each axis by itself, then
  // the links between the axes. The first problem found is returned, so later steps can rely on
  // the earlier ones having passed. The column test below uses the cursor that this line leaves on
  // category axis.
  if (vesk_find_category(at_block(h, block), "axis") != 0)
    return "no category axis describes the axes";
  if (vesk_find_column(h, "depends_on") != 0)
    return "category axis has no depends_on column";
  const AxisRows rows(h, block);
  std::vector<std::string> parents;
  for (size_t k = 0; k < ids.size(); ++k) {
    vesk_axis_type type = VESK_ROTATION_AXIS;
    const int err = rows.type(ids[k], &type);
    if (err == VESK_ERR_FORMAT)
      return "axis " + ids[k] + " has a type that is neither rotation, translation nor general";
    if (err)
      return "axis " + ids[k] + " is not described in category axis";
    if (type == VESK_GENERAL_AXIS)
      return "axis " + ids[k] + " is a general axis, which cannot be placed";
    double v[3] = {0, 0, 0};
    if (!rows.vector(ids[k], v))
      return "axis " + ids[k] + " has no vector";
    const double length2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    // Written as !(length2 > 0) so that NaN is caught too, since any comparison with NaN is false.
    // The second test catches infinite components.
    if (!(length2 > 0) || !std::isfinite(length2))
      return "axis " + ids[k] + " has a zero vector";
    // Motor axes come first in `ids`. For a detector with 2 motors and 2 surface axes, k = 0 and 1
    // need the frame's settings, while k = 2 and 3 are let through without them.
    if (k < motors && !rows.setting(ids[k], type))
      return "axis " + ids[k] + " has no setting for the frame (diffrn_scan_frame_axis, diffrn_scan_axis)";
    const char *parent = rows.parent(ids[k]);
    // A missing, empty, "?" or "." parent is stored as ".", so the steps below test for the
    // laboratory with one comparison. The check also keeps a null pointer from being turned into a
    // string.
    parents.push_back(on_laboratory(parent) ? "." : parent);
  }
  // The first axis of each name, compared without case.
  std::map<std::string, size_t> first_of;
  // emplace keeps the lowest index when a name occurs twice, so a parent name leads to the first
  // axis that bears it.
  for (size_t k = 0; k < ids.size(); ++k)
    first_of.emplace(folded(ids[k]), k);
  // up[k]: the index of axis k's parent; ids.size() stands for the laboratory.
  const size_t lab = ids.size();
  // Starting each entry at `lab` means that an axis mounted on the laboratory needs no further
  // work in the loop below.
  std::vector<size_t> up(ids.size(), lab);
  for (size_t k = 0; k < ids.size(); ++k) {
    if (parents[k] == ".")
      continue;
    const auto found = first_of.find(folded(parents[k]));
    if (found == first_of.end())
      return "axis " + ids[k] + " is mounted on " + parents[k] + ", which is not one of the " +
             owner + " axes";
    up[k] = found->second;
  }
  // The first axis (in order) whose walk up never reaches the laboratory
  // is caught in a cycle, named from where a walk of as many steps as there
  // are axes stops.  Each axis is walked through once: a walk ends at one
  // already known to reach the laboratory.
  enum : unsigned char { kUnseen, kOnWalk, kGrounded };
  std::vector<unsigned char> mark(ids.size(), kUnseen);
  for (size_t k = 0; k < ids.size(); ++k) {
    size_t at = k;
    // Follows parents until the laboratory or an axis that has been visited. Earlier walks left
    // their axes grounded or ended the function, so meeting kOnWalk here can only mean that this
    // walk has run into itself, which is a cycle.
    while (at != lab && mark[at] == kUnseen) {
      mark[at] = kOnWalk;
      at = up[at];
    }
    if (at == lab || mark[at] == kGrounded) {
      // Walks the same path again and marks it as grounded, so later walks stop there. With A on
      // B, B on the laboratory and C on A, the walk from A grounds A and B, and the walk from C
      // ends after one step.
      for (size_t n = k; n != at && mark[n] == kOnWalk; n = up[n])
        mark[n] = kGrounded;
      continue;
    }
    // From k: `tail` steps to the cycle at `at`, which is `length` long.
    size_t tail = 0, length = 1;
    // `at` is the axis where the walk closed on itself, so this counts the axes before the cycle,
    // which may be none. The next loop counts the cycle's members, starting from 1 for `at`
    // itself.
    for (size_t n = k; n != at; n = up[n])
      ++tail;
    for (size_t n = up[at]; n != at; n = up[n])
      ++length;
    // Moves to where a walk of ids.size() steps from k would stop, without taking them all. With 5
    // axes and 0 -> 1 -> 2 -> 3 -> 1, tail is 1 and length is 3, so (5 - 1) % 3 = 1 step leads
    // from axis 1 to axis 2. tail is below ids.size(), so the subtraction cannot wrap.
    for (size_t step = (ids.size() - tail) % length; step > 0; --step)
      at = up[at];
    // A long cycle is named by its first ten axes and counted.
    std::string names = ids[at];
    // `listed` starts at 1 for the name already written. In a cycle of 12 axes the loop adds 9
    // names and counts the other 2, so the text ends in "and 2 more".
    size_t listed = 1, more = 0;
    for (size_t n = up[at]; n != at; n = up[n]) {
      if (listed++ < 10)
        names += ", " + ids[n];
      else
        ++more;
    }
    if (more)
      names += " and " + std::to_string(more) + " more";
    return "axes " + names + " are mounted on each other in a cycle";
  }
  // Two axes on one parent: the first axis that shares its parent with a
  // later one, and the first such later one.
  std::map<std::string, std::pair<size_t, size_t>> on_parent;  // first two axes on each
  for (size_t k = 0; k < ids.size(); ++k) {
    // A new entry holds this axis as the first and `lab` as the mark for "no second yet". Only the
    // next axis on the same parent replaces the mark; a third or later one changes nothing.
    auto [entry, fresh] = on_parent.try_emplace(folded(parents[k]), k, lab);
    if (!fresh && entry->second.second == lab)
      entry->second.second = k;
  }
  // The map runs in order of parent name, not of axis, so the pair with the lowest first index has
  // to be searched for. With axes 0 and 3 on "z" and axes 1 and 2 on "a", the map gives (1, 2)
  // first, but (0, 3) is reported.
  size_t k = lab, j = lab;
  for (const auto &[parent, pair] : on_parent)
    if (pair.second != lab && pair.first < k) {
      k = pair.first;
      j = pair.second;
    }
  if (k != lab)
    return "axes " + ids[k] + " and " + ids[j] + " are both mounted on " +
           (parents[k] == "." ? std::string("the laboratory frame") : parents[k]) +
           ", so they form no single chain";
  // Empty tells the build functions that nothing was found here, and they put a general sentence
  // in its place.
  return {};
}

// Follows the links of the file from experiment to measurement to its axes and names the first one
// that is broken. Only when all of them hold does it look at the axes themselves.
std::string explain_goniometer(vesk_handle h, vesk_node *block) {
  const std::string diffrn = diffrn_id_of(h, block);
  if (diffrn.empty())
    return "no experiment (diffrn.id) to measure";
  const char *measurement = lookup(h, block, "diffrn_measurement", "diffrn_id", diffrn, "id");
  if (!measurement)
    return "no row of diffrn_measurement for experiment " + diffrn;
  const std::vector<std::string> ids = values_for(
      h, block, "diffrn_measurement_axis", {"measurement_id", "id"}, measurement, "axis_id");
  if (ids.empty())
    return std::string("no axes of measurement ") + measurement + " in diffrn_measurement_axis";
  // Passing ids.size() as the number of motors makes each goniometer axis need settings for the
  // frame.
  return explain_chain(h, block, ids, ids.size(), "goniometer's");
}

// Follows the links from experiment to detector to element to array to axis sets, and reports the
// first one that is missing. As with the goniometer, the chain is examined last, and the handle's
// cursor is moved along the way.
std::string explain_detector(vesk_handle h, vesk_node *block, unsigned int element) {
  const std::string diffrn = diffrn_id_of(h, block);
  if (diffrn.empty())
    return "no experiment (diffrn.id)";
  const char *found = lookup(h, block, "diffrn_detector", "diffrn_id", diffrn, "id");
  if (!found)
    return "no detector (diffrn_detector) for experiment " + diffrn;
  const std::string detector = found;
  unsigned int elements = 0;
  // `element` counts from 0 and the message from 1: asking for element 1 of a detector with one
  // element gives "has 1 element, not 2". When the count itself fails, this check is skipped and
  // the array lookup decides.
  if (vesk_count_elements(at_block(h, block), &elements) == 0 && element >= elements)
    return "detector " + detector + " has " + std::to_string(elements) + " element" +
           (elements == 1 ? "" : "s") + ", not " + std::to_string(element + 1);
  const char *text = nullptr;
  if (vesk_get_array_id(at_block(h, block), element, &text) != 0 || !text)
    return "no array for element " + std::to_string(element) + " (diffrn_data_frame)";
  const std::string array = text;
  std::vector<std::string> ids = values_for(h, block, "diffrn_detector_axis",
                                            {"detector_id", "id"}, detector, "axis_id");
  // Has to be taken before the surface axes are appended below, because explain_chain uses it as
  // the border between motors and surface axes.
  const size_t motors = ids.size();
  const std::vector<std::string> sets =
      values_for(h, block, "array_structure_list", {"array_id"}, array, "axis_set_id");
  if (sets.empty())
    return "array " + array + " has no axis sets in array_structure_list";
  for (const std::string &set : sets) {
    // One axis is taken for each axis set, from the row that the search for the set finds.
    const char *id = lookup(h, block, "array_structure_list_axis", "axis_set_id", set, "axis_id");
    if (!id)
      return "axis set " + set + " has no axis in array_structure_list_axis";
    ids.push_back(id);
  }
  return explain_chain(h, block, ids, motors, "detector's");
}

// The axes of a built chain, the laboratory frame's first, without those
// at `skip` (a detector's surface axes).
std::vector<AxisInfo> chain_axes(const vesk_positioner_struct &p, size_t skip1 = SIZE_MAX,
                                 size_t skip2 = SIZE_MAX) {
  std::vector<AxisInfo> axes;
  // Runs backwards over the record's array, which turns its order into laboratory first. The test
  // k-- > 0 also copes with an empty chain, where an unsigned k must not be counted below 0 inside
  // the loop. The default skip of SIZE_MAX matches no index.
  for (size_t k = p.axes; k-- > 0;) {
    if (k == skip1 || k == skip2)
      continue;
    // Names are copied into strings and numbers into arrays, so the result stays usable after the
    // record has been freed.
    const vesk_axis_struct &a = p.axis[k];
    AxisInfo axis;
    axis.name = a.name ? a.name : "";
    axis.depends_on = on_laboratory(a.depends_on) ? "." : a.depends_on;
    axis.type = a.type;
    for (int i = 0; i < 3; ++i) {
      axis.vector[i] = a.vector[i];
      axis.offset[i] = a.offset[i];
    }
    axis.setting = a.start;
    axis.increment = a.increment;
    axes.push_back(std::move(axis));
  }
  return axes;
}

std::vector<AxisInfo> detector_motor_axes(vesk_detector d) {
  // d->index holds the places of the surface axes within the positioner's array. The second entry
  // is read only when the surface has two axes; the first is read without a test, so the record
  // must have at least one.
  return chain_axes(*d->positioner, d->index[0], d->axes > 1 ? d->index[1] : SIZE_MAX);
}

// Builds the goniometer of the block; *detail says why when it cannot.
int build_goniometer(vesk_handle h, vesk_node *block, vesk_goniometer *out, std::string *detail) {
  *out = nullptr;
  // The search for a reason runs only after a failure, so a good file does not pay for it. The
  // library's error flags are returned unchanged; the explanation adds text only.
  const int err = vesk_construct_goniometer(at_block(h, block), out);
  if (err) {
    *detail = explain_goniometer(h, block);
    if (detail->empty())
      *detail = "the goniometer's axes cannot be placed";
    *detail = "no goniometer: " + *detail;
  }
  return err;
}

int build_detector(vesk_handle h, vesk_node *block, unsigned int element, bool reference,
                   vesk_detector *out, std::string *detail) {
  *out = nullptr;
  // Both constructors share the error text below, whichever settings were asked for.
  const int err = reference ? vesk_construct_reference_detector(at_block(h, block), out, element)
                            : vesk_construct_detector(at_block(h, block), out, element);
  if (err) {
    *detail = explain_detector(h, block, element);
    if (detail->empty())
      *detail = "its axes cannot be placed";
    *detail = "no detector for element " + std::to_string(element) + ": " + *detail;
  }
  return err;
}

// ---- numpy helpers ----

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

py::module_ &numpy() {
  // Allocated once and not deleted, so no destructor drops a Python reference after the
  // interpreter has shut down. The caller must hold the GIL.
  static py::module_ *np = new py::module_(py::module_::import("numpy"));
  return *np;
}

// Turns any number, sequence or array into contiguous float64. An array that already has this form
// may be passed through without a copy, so the result can share memory with the caller's data and
// is to be read only.
Doubles as_doubles(py::handle value, const char *what) {
  py::object array;
  try {
    array = numpy().attr("asarray")(value, "float64");
  } catch (py::error_already_set &e) {
    // Only the two errors that mean "not numbers" are reworded. Others, such as running out of
    // memory or a keyboard interrupt, go on unchanged.
    if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError))
      throw;
    throw py::type_error(std::string(what) + " must be numbers or arrays of numbers, not " +
                         py::str(value.get_type().attr("__name__")).cast<std::string>());
  }
  // asarray may give back a strided view. This makes the elements contiguous in C order, which the
  // callers need because they walk data() with a plain pointer.
  Doubles doubles = Doubles::ensure(array);
  if (!doubles)
    throw py::error_already_set();
  return doubles;
}

// Two index arrays broadcast against each other, as contiguous float64.
struct IndexPair {
  // Both arrays have the same shape after broadcasting, so one `shape` and one `size` serve for
  // the pair.
  Doubles slow, fast;
  std::vector<py::ssize_t> shape;
  size_t size = 0;
};

IndexPair broadcast_indices(py::handle slow, py::handle fast) {
  const Doubles s = as_doubles(slow, "pixel indices"), f = as_doubles(fast, "pixel indices");
  py::tuple both;
  try {
    // Shapes (3, 1) and (4,) both become (3, 4), so 12 pixels are computed; two scalars stay 0-d
    // and give one pixel.
    both = numpy().attr("broadcast_arrays")(s, f);
  } catch (py::error_already_set &e) {
    if (!e.matches(PyExc_ValueError))
      throw;
    throw py::value_error("index_slow of shape " + py::str(s.attr("shape")).cast<std::string>() +
                          " and index_fast of shape " + py::str(f.attr("shape")).cast<std::string>() +
                          " do not broadcast together");
  }
  IndexPair out;
  // Broadcast views repeat elements by stride 0: ensure copies them into
  // contiguous arrays (keeping 0-d for scalars, as ascontiguousarray would
  // not).
  out.slow = Doubles::ensure(both[0]);
  out.fast = Doubles::ensure(both[1]);
  if (!out.slow || !out.fast)
    throw py::error_already_set();
  // A 0-d array gives an empty shape but a size of 1, so a single pixel still runs through the
  // loops once.
  out.shape.assign(out.slow.shape(), out.slow.shape() + out.slow.ndim());
  out.size = static_cast<size_t>(out.slow.size());
  return out;
}

// Points or vectors: an array whose last axis has 3 elements.
Doubles as_points(py::handle value, const char *what) {
  Doubles points = as_doubles(value, what);
  // The ndim test must come first, because a 0-d array has no last axis to ask for. An empty array
  // of shape (0, 3) is accepted and leads to loops that do nothing.
  if (points.ndim() < 1 || points.shape(points.ndim() - 1) != 3)
    throw py::value_error(std::string(what) + " must have 3 coordinates along the last axis, not shape " +
                          py::str(points.attr("shape")).cast<std::string>());
  return points;
}

// Takes the shape by value, so the caller's stays as it is. (2, 5) becomes (2, 5, 3), and the
// empty shape of scalar indices becomes (3,).
std::vector<py::ssize_t> with_three(std::vector<py::ssize_t> shape) {
  shape.push_back(3);
  return shape;
}

py::array vector3(const double v[3]) {
  py::array_t<double> out(3);
  double *p = out.mutable_data();
  for (int i = 0; i < 3; ++i)
    p[i] = v[i];
  return out;
}

// A float for a 0-d result, the array otherwise.
py::object scalar_or_array(py::array_t<double> array) {
  // A 0-d array still holds one element, which is read here; pixel_area uses this to give floats
  // for scalar indices.
  if (array.ndim() == 0)
    return py::float_(*array.data());
  return array;
}

// Takes fast first, while pixel indices elsewhere in these classes go slow first, so callers have
// to mind the order. The Python class is fetched on first use and kept for the life of the
// process; the GIL must be held.
py::object image_point(double fast, double slow) {
  static py::object *type = nullptr;
  if (!type)
    type = new py::object(py::module_::import("vesk._geometry").attr("ImagePoint"));
  return (*type)(fast, slow);
}

const char *axis_type_name(vesk_axis_type type) {
  switch (type) {
    case VESK_ROTATION_AXIS: return "rotation";
    case VESK_TRANSLATION_AXIS: return "translation";
    default: return "general";
  }
}

// ---- The objects ----

// What every geometry object shares: its record's lock, whether it is
// still open, and the file it came from.
class Record {
 public:
  explicit Record(std::string filename) : filename_(std::move(filename)) {}
  virtual ~Record() = default;
  const std::string &filename() const { return filename_; }

 protected:
  // Runs f on the record under the lock, with the GIL released when
  // release_gil is set; raises when the object is closed or f failed.
  template <typename F>
  void run(bool release_gil, const char *what, F &&f) {
    int err = 0;
    bool closed = false;
    {
      // The order of declaration matters: the lock below is destroyed first and the GIL is taken
      // back only after that. The other way round, this thread would wait for the GIL while
      // holding the mutex, and a thread that waits for the mutex with the GIL held would never let
      // it go.
      std::optional<py::gil_scoped_release> release;
      if (release_gil)
        release.emplace();
      std::lock_guard<std::mutex> lock(mutex_);
      // Asked under the lock, so close() in another thread cannot free the record between this
      // test and the computation.
      closed = !open();
      if (!closed)
        err = f();
    }
    // Both errors are raised after the block, when the mutex is free and the GIL is held again, as
    // creating a Python exception requires.
    if (closed)
      throw py::value_error(std::string("the ") + kind() + " is closed");
    if (err)
      raise_error(err, what, filename_);
  }
  // Called by run() with mutex_ held. An override must not lock the mutex itself, since std::mutex
  // cannot be taken twice by one thread.
  virtual bool open() const = 0;
  virtual const char *kind() const = 0;
  std::mutex mutex_;

 private:
  // Set once by the constructor and not changed after, so it is read without the lock.
  std::string filename_;
};

class Goniometer : public Record {
 public:
  // Takes over the record `g`, which must not be null because its axes are read here. They are
  // copied, so axes() and the names in repr() need neither the record nor the lock.
  Goniometer(vesk_goniometer g, std::string filename)
      : Record(std::move(filename)), g_(g), axes_(chain_axes(*g)) {}
  ~Goniometer() { close(); }

  // Taking the lock makes this wait until a computation in another thread has finished with the
  // record. The null pointer then marks the object as closed for open() and closed().
  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    (void)vesk_free_goniometer(g_);
    g_ = nullptr;
  }
  bool closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !g_;
  }
  py::dict axes() const { return axes_dict(axes_); }

  py::array rotation_axis() {
    double v[3];
    // run() throws when the call fails, so the uninitialised `v` is not read in that case.
    run(false, "the goniometer scans no rotation axis",
        [&] { return vesk_get_rotation_axis(g_, 0, &v[0], &v[1], &v[2]); });
    return vector3(v);
  }
  // Gives both numbers at once; the properties rotation_start and rotation_increment each call
  // this and take one half, so each read asks the library again.
  std::pair<double, double> rotation_range() {
    double start = 0, increment = 0;
    run(false, "the goniometer scans no rotation axis",
        [&] { return vesk_get_rotation_range(g_, 0, &start, &increment); });
    return {start, increment};
  }

  // The library's point maps, applied to every point of an (..., 3) array.
  enum class Map { position, initial_position, rotate };
  // Needs the GIL on entry, because both arrays are made here. Inside run() only raw pointers are
  // used, and `in` and `out` stay alive as locals for as long as the loop runs.
  py::array map(py::handle points, double ratio, Map how) {
    const Doubles in = as_points(points, how == Map::rotate ? "vectors" : "points");
    py::array_t<double> out(std::vector<py::ssize_t>(in.shape(), in.shape() + in.ndim()));
    const double *p = in.data();
    double *q = out.mutable_data();
    const size_t n = static_cast<size_t>(in.size()) / 3;
    // Up to 64 points are computed with the GIL held, and more release it. An array of shape (10,
    // 3) has 30 elements, so n is 10 and the GIL stays. The first point that fails ends the loop;
    // run() then throws, and the half-filled output is dropped.
    run(n > 64, "cannot place the points", [&] {
      for (size_t i = 0; i < n; ++i, p += 3, q += 3) {
        int err = how == Map::position
                      ? vesk_calculate_position(g_, 0, ratio, p[0], p[1], p[2], &q[0], &q[1], &q[2])
                  : how == Map::initial_position
                      ? vesk_calculate_initial_position(g_, 0, ratio, p[0], p[1], p[2], &q[0], &q[1], &q[2])
                      : vesk_rotate_vector(g_, 0, ratio, p[0], p[1], p[2], &q[0], &q[1], &q[2]);
        if (err)
          return err;
      }
      return 0;
    });
    return out;
  }

  py::array reciprocal(py::handle real, double wavelength, double ratio) {
    // The negated comparison refuses NaN along with zero and negative numbers, and the second test
    // refuses infinity. This comes before the array is converted, so a bad wavelength is reported
    // first.
    if (!(wavelength > 0) || !std::isfinite(wavelength))
      raise_error(VESK_ERR_ARGUMENT, "the wavelength must be a number above 0, not " +
                                         py::repr(py::float_(wavelength)).cast<std::string>(),
                  filename());
    const Doubles in = as_points(real, "diffracted directions");
    py::array_t<double> out(std::vector<py::ssize_t>(in.shape(), in.shape() + in.ndim()));
    const double *p = in.data();
    double *q = out.mutable_data();
    const size_t n = static_cast<size_t>(in.size()) / 3;
    run(n > 64, "a diffracted direction of zero length", [&] {
      for (size_t i = 0; i < n; ++i, p += 3, q += 3)
        if (int err = vesk_get_reciprocal(g_, 0, ratio, wavelength, p[0], p[1], p[2], &q[0],
                                          &q[1], &q[2]))
          return err;
      return 0;
    });
    return out;
  }

  std::string repr() {
    std::string names;
    for (const AxisInfo &a : axes_)
      names += (names.empty() ? "" : ", ") + a.name;
    // closed() takes the lock itself, which is possible only because this does not run inside
    // run().
    return "<vesk.Goniometer " + (closed() ? std::string("(closed)") : names) + ">";
  }

 private:
  bool open() const override { return g_ != nullptr; }
  const char *kind() const override { return "goniometer"; }
  vesk_goniometer g_;
  std::vector<AxisInfo> axes_;
};

class Detector : public Record {
 public:
  // Takes over `d`, which must not be null since its motor axes are copied here. `owner` is held
  // without knowing its type: a ReadFile made by read_detector, or whatever detector_of was
  // handed.
  Detector(std::shared_ptr<void> owner, vesk_detector d, std::string filename,
           unsigned int element, std::optional<std::pair<size_t, size_t>> shape)
      : Record(std::move(filename)), owner_(std::move(owner)), d_(d), element_(element),
        shape_(shape), axes_(detector_motor_axes(d)) {}
  ~Detector() { close(); }

  // Waits for a running computation through the lock, as Goniometer::close does. Dropping the
  // owner frees the tree only if no one else shares it: the file of read_detector goes here, while
  // a tree with other owners lives on.
  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    (void)vesk_free_detector(d_);
    d_ = nullptr;
    owner_.reset();  // after the record, which names the tree's handle
  }
  bool closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !d_;
  }
  unsigned int element() const { return element_; }
  py::object shape() const {
    if (!shape_)
      return py::none();
    return py::make_tuple(shape_->first, shape_->second);
  }
  py::dict axes() const { return axes_dict(axes_); }

  double distance() {
    double v = 0;
    run(false, "the detector's surface is degenerate",
        [&] { return vesk_get_detector_distance(d_, &v); });
    return v;
  }
  py::array normal() {
    double n[3];
    run(false, "the detector's surface is degenerate",
        [&] { return vesk_get_detector_normal(d_, &n[0], &n[1], &n[2]); });
    return vector3(n);
  }
  // index: true for pixel indices, false for millimetres.
  py::object beam_center(bool index) {
    double i1 = 0, i2 = 0, c1 = 0, c2 = 0;
    run(false, "the beam does not meet the detector's surface",
        [&] { return vesk_get_beam_center(d_, &i1, &i2, &c1, &c2); });
    // The library's first value belongs to the slow axis and its second to the fast one, so they
    // are swapped for image_point.
    return index ? image_point(i2, i1) : image_point(c2, c1);
  }
  py::object pixel_size() {
    double fast = 0, slow = 0;
    run(false, "the detector's surface has one axis",
        [&] {
          // Here the axis number 1 means fast and 2 means slow, the reverse of the order in which
          // the beam centre comes back. The second call is made only if the first succeeds, so its
          // error is not covered up.
          int err = vesk_get_inferred_pixel_size(d_, 1, &fast);
          return err ? err : vesk_get_inferred_pixel_size(d_, 2, &slow);
        });
    return image_point(fast, slow);
  }

  // The per-pixel computations over index arrays, or over the whole image
  // when both are None.
  enum class PixelMap { coordinates, normal };
  py::array pixels(py::handle slow, py::handle fast, PixelMap what) {
    // Done before run() because it converts Python objects and may raise Python errors, which must
    // not happen with the GIL released.
    const Indices idx = indices(slow, fast);
    py::array_t<double> out(with_three(idx.shape));
    double *q = out.mutable_data();
    run(idx.size > 64, what == PixelMap::normal ? "a pixel is degenerate" : "cannot place a pixel",
        [&] {
          // Large requests on a flat surface take the short way through three positions.
          // flat_surface() reads the record, so it is asked here, under the lock and after the
          // test for a closed detector.
          if (idx.size > kAffineFrom && flat_surface())
            return what == PixelMap::coordinates ? affine_coordinates(idx, q)
                                                 : affine_normals(idx, q);
          // Reached for 64 pixels or fewer, and for any number when a surface axis is not a
          // translation, since the steps then change from pixel to pixel.
          for (size_t i = 0; i < idx.size; ++i, q += 3) {
            double s, f;
            idx.at(i, &s, &f);
            const int err = what == PixelMap::coordinates
                                ? vesk_get_pixel_coordinates(d_, s, f, &q[0], &q[1], &q[2])
                                : vesk_get_pixel_normal(d_, s, f, &q[0], &q[1], &q[2]);
            if (err)
              return err;
          }
          return 0;
        });
    return out;
  }
  py::tuple pixel_area(py::handle slow, py::handle fast) {
    const Indices idx = indices(slow, fast);
    py::array_t<double> area(idx.shape), projected(idx.shape);
    double *a = area.mutable_data(), *p = projected.mutable_data();
    run(idx.size > 64, "a pixel is degenerate or at the sample", [&] {
      // The same choice as in pixels(). Both ways fill the two arrays in index order, so the
      // results have the shape of the indices.
      if (idx.size > kAffineFrom && flat_surface())
        return affine_areas(idx, a, p);
      for (size_t i = 0; i < idx.size; ++i) {
        double s, f;
        idx.at(i, &s, &f);
        if (int err = vesk_get_pixel_area(d_, s, f, &a[i], &p[i]))
          return err;
      }
      return 0;
    });
    return py::make_tuple(scalar_or_array(area), scalar_or_array(projected));
  }

  std::string repr() {
    std::string text = "<vesk.Detector element " + std::to_string(element_);
    if (shape_)
      text += ", " + std::to_string(shape_->first) + "x" + std::to_string(shape_->second);
    return text + (closed() ? " (closed)>" : ">");
  }

 private:
  // The pixels asked for: index arrays, or the whole image's grid.
  struct Indices {
    // Stays empty for a whole image: at() then works the indices out from i, and no index arrays
    // as large as the image are built.
    IndexPair pair;
    bool grid = false;
    size_t fast_size = 0;
    std::vector<py::ssize_t> shape;
    size_t size = 0;
    // On the grid, the fast index runs quickest. With fast_size 1000, i = 2503 gives slow 2 and
    // fast 503. The division relies on fast_size not being 0, which holds because image_shape
    // reports no size for such an image.
    void at(size_t i, double *s, double *f) const {
      if (grid) {
        *s = static_cast<double>(i / fast_size);
        *f = static_cast<double>(i % fast_size);
      } else {
        *s = pair.slow.data()[i];
        *f = pair.fast.data()[i];
      }
    }
  };
  // Settles what both per-pixel methods work on: no indices mean the whole image, two mean a
  // broadcast pair, and one alone is refused because it is not clear what the other should be.
  Indices indices(py::handle slow, py::handle fast) const {
    Indices idx;
    if (slow.is_none() != fast.is_none())
      throw py::type_error("give both index_slow and index_fast, or neither for the whole image");
    if (slow.is_none()) {
      if (!shape_)
        throw py::value_error("the file states no size of the element's image; give the indices");
      idx.grid = true;
      idx.fast_size = shape_->second;
      idx.shape = {static_cast<py::ssize_t>(shape_->first), static_cast<py::ssize_t>(shape_->second)};
      // Cannot overflow, as image_shape gives no size whose product exceeds PY_SSIZE_T_MAX.
      idx.size = shape_->first * shape_->second;
      return idx;
    }
    idx.pair = broadcast_indices(slow, fast);
    idx.shape = idx.pair.shape;
    idx.size = idx.pair.size;
    return idx;
  }

  // Fewer pixels than this go through the library one by one; more, on a
  // flat surface, from three of its positions.
  static constexpr size_t kAffineFrom = 64;

  // A surface spanned by translations: every motor axis then stands still
  // while the pixel changes, and each transform of the chain is a fixed
  // rotation plus a shift linear in the surface settings, so a pixel's
  // position is affine in its indices.
  bool flat_surface() const {
    // Only the axes that span the surface are tested. The motor axes may well be rotations, since
    // they do not move from pixel to pixel. d_->index turns a surface axis number into its place
    // in the chain.
    for (size_t k = 0; k < d_->axes; ++k)
      if (d_->positioner->axis[d_->index[k]].type != VESK_TRANSLATION_AXIS)
        return false;
    return true;
  }
  // A flat surface: the centre of pixel 0 and the steps along the slow
  // and fast axes, from the library's positions, taken over many pixels so
  // that the steps carry no more rounding than one position does.
  struct Plane {
    // All three are in laboratory coordinates: the position of pixel (0, 0), and how far one index
    // step moves along each surface axis. Any real index can be put into at(), including halves
    // for corners.
    double base[3], slow[3], fast[3];
    void at(double s, double f, double out[3]) const {
      for (int k = 0; k < 3; ++k)
        out[k] = base[k] + s * slow[k] + f * fast[k];
    }
    // The unnormalised normal, fast edge cross slow edge, as the library's.
    void normal(double n[3]) const {
      n[0] = fast[1] * slow[2] - fast[2] * slow[1];
      n[1] = fast[2] * slow[0] - fast[0] * slow[2];
      n[2] = fast[0] * slow[1] - fast[1] * slow[0];
    }
  };
  // Fills the plane from three library calls. They change the record, so the caller must hold the
  // lock, as code inside run() does.
  int plane(Plane *out) {
    constexpr double kSpan = 1024;
    double *b = out->base, *s = out->slow, *f = out->fast;
    if (int err = vesk_get_pixel_coordinates(d_, 0, 0, &b[0], &b[1], &b[2]))
      return err;
    // slow and fast first receive whole positions, of pixel (1024, 0) and pixel (0, 1024). They
    // become steps only in the loop below.
    if (int err = vesk_get_pixel_coordinates(d_, kSpan, 0, &s[0], &s[1], &s[2]))
      return err;
    if (int err = vesk_get_pixel_coordinates(d_, 0, kSpan, &f[0], &f[1], &f[2]))
      return err;
    for (int k = 0; k < 3; ++k) {
      // Takes the origin away and divides by the span. If a coordinate is -100 at pixel 0 and
      // 76.128 at pixel 1024, the step is 176.128 / 1024 = 0.172. The span is a power of two, so
      // the division itself adds no rounding in the normal range.
      s[k] = (s[k] - b[k]) / kSpan;
      f[k] = (f[k] - b[k]) / kSpan;
    }
    return 0;
  }
  // Pixel centres, three calls of the chain instead of one a pixel.
  int affine_coordinates(const Indices &idx, double *q) {
    Plane p;
    if (int err = plane(&p))
      return err;
    if (idx.grid) {
      const size_t rows = idx.size / idx.fast_size;
      for (size_t r = 0; r < rows; ++r) {
        double row[3];
        // The start of each row is computed once, and the columns add c times the step to it.
        // Multiplying instead of adding step after step keeps rounding errors from growing along
        // the row.
        p.at(static_cast<double>(r), 0, row);
        for (size_t c = 0; c < idx.fast_size; ++c, q += 3)
          for (int k = 0; k < 3; ++k)
            q[k] = row[k] + static_cast<double>(c) * p.fast[k];
      }
      return 0;
    }
    // Index arrays can hold any values in any order, fractions included, so each pixel is computed
    // from the plane by itself.
    for (size_t i = 0; i < idx.size; ++i, q += 3) {
      double s, f;
      idx.at(i, &s, &f);
      p.at(s, f, q);
    }
    return 0;
  }
  // Normals of a flat surface are all one.
  int affine_normals(const Indices &idx, double *q) {
    Plane p;
    double n[3];
    if (int err = plane(&p))
      return err;
    p.normal(n);
    const double length2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    // The cross product is zero when the two steps are parallel or one of them is zero, and there
    // is no normal then. The negated comparison also catches NaN.
    if (!(length2 > 0) || !std::isfinite(length2))
      return VESK_ERR_UNDEFINED;
    const double length = std::sqrt(length2);
    for (size_t i = 0; i < idx.size; ++i, q += 3)
      for (int k = 0; k < 3; ++k)
        q[k] = n[k] / length;
    return 0;
  }
  // Areas as the library measures them: the parallelogram of the pixel's
  // edges, and its share seen from the sample along the ray to the first
  // corner.
  int affine_areas(const Indices &idx, double *a, double *projected) {
    // With a single surface axis a pixel is only a line and has no area.
    if (d_->axes < 2)
      return VESK_ERR_NOTIMPLEMENTED;
    Plane p;
    double n[3];
    if (int err = plane(&p))
      return err;
    p.normal(n);
    const double n2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    if (!(n2 > 0) || !std::isfinite(n2))
      return VESK_ERR_UNDEFINED;
    // The length of the cross product is the area of the parallelogram, the same for each pixel of
    // the plane. Steps of (0.1, 0, 0) fast and (0, 0.2, 0) slow give the normal (0, 0, 0.02) and
    // so an area of 0.02.
    const double area = std::sqrt(n2);
    for (size_t i = 0; i < idx.size; ++i) {
      double s, f, corner[3];
      idx.at(i, &s, &f);
      // Index pairs name pixel centres, so the first corner lies half a step back along both axes.
      p.at(s - 0.5, f - 0.5, corner);
      const double r2 = corner[0] * corner[0] + corner[1] * corner[1] + corner[2] * corner[2];
      // A corner exactly at the origin, where the sample is, has no ray to measure along, and the
      // division below would be by zero.
      if (!(r2 > 0) || !std::isfinite(r2))
        return VESK_ERR_UNDEFINED;
      a[i] = area;
      // The area times the cosine between the ray and the normal. For the corner (30, 0, -40) and
      // the normal (0, 0, 0.02), the product is -0.8 and the distance 50, so 0.016 of an area of
      // 0.02 remains. fabs makes the side that the normal points to irrelevant.
      projected[i] = std::fabs(corner[0] * n[0] + corner[1] * n[1] + corner[2] * n[2]) / std::sqrt(r2);
    }
    return 0;
  }

  bool open() const override { return d_ != nullptr; }
  const char *kind() const override { return "detector"; }
  std::shared_ptr<void> owner_;  // the tree the record was built from
  // Owned by this object and null once closed; reading it needs the lock.
  vesk_detector d_;
  unsigned int element_;
  std::optional<std::pair<size_t, size_t>> shape_;  // slow, fast
  std::vector<AxisInfo> axes_;
};

std::optional<std::pair<size_t, size_t>> image_shape(vesk_handle h, vesk_node *block,
                                                     unsigned int element) {
  size_t slow = 0, fast = 0;
  // Zero has to be ruled out before the division. The last test refuses a size whose number of
  // pixels would not fit numpy's signed sizes. Without a size the detector still works, but
  // whole-image calls ask for indices.
  if (vesk_get_image_size(at_block(h, block), 0, element, &slow, &fast) != 0 || slow == 0 ||
      fast == 0 || slow > PY_SSIZE_T_MAX / fast)
    return std::nullopt;
  return std::make_pair(slow, fast);
}

// The first data block of a read file.
vesk_node *first_block(const ReadFile &file) {
  // Looks only at the root's direct children, passing each through vesk_get_link before its type
  // is tested. A missing root or a root without data blocks gives null, which the readers report
  // as VESK_ERR_NOTFOUND.
  vesk_node *root = file.root();
  for (unsigned int i = 0; root && i < root->children; ++i) {
    vesk_node *node = vesk_get_link(root->child[i]);
    if (node && node->type == VESK_DATABLOCK)
      return node;
  }
  return nullptr;
}

std::unique_ptr<Detector> read_detector(const std::string &path, unsigned int element,
                                        bool reference, int flags) {
  // Shared because the Detector keeps the file as its owner: the record goes on using the tree's
  // handle after this function has returned.
  auto file = std::make_shared<ReadFile>();
  vesk_detector d = nullptr;
  std::optional<std::pair<size_t, size_t>> shape;
  std::string detail;
  int err;
  {
    // The whole read and build runs without the GIL. That works because the tree is still known to
    // this thread alone, and errors are only collected in `err` and `detail` to be raised later.
    py::gil_scoped_release release;
    err = file->read(path, flags, false, &detail);
    vesk_node *block = err ? nullptr : first_block(*file);
    if (!err && !block) {
      err = VESK_ERR_NOTFOUND;
      detail = "the file holds no data block";
    }
    if (!err)
      err = build_detector(file->handle(), block, element, reference, &d, &detail);
    if (!err)
      shape = image_shape(file->handle(), block, element);
    // Closes a file that could not be used while the GIL is still released. `detail` is a string
    // of its own, so the message outlives the tree.
    if (err)
      file->close();
  }
  if (err)
    raise_error(err, detail, path);
  return std::make_unique<Detector>(std::move(file), d, path, element, shape);
}

std::unique_ptr<Goniometer> read_goniometer(const std::string &path, int flags) {
  // A local is enough here, unlike in read_detector: the file is closed before the function
  // returns, on success as well as on failure, and `block` must not be used after that.
  ReadFile file;
  vesk_goniometer g = nullptr;
  std::string detail;
  int err;
  {
    py::gil_scoped_release release;
    err = file.read(path, flags, false, &detail);
    vesk_node *block = err ? nullptr : first_block(file);
    if (!err && !block) {
      err = VESK_ERR_NOTFOUND;
      detail = "the file holds no data block";
    }
    if (!err)
      err = build_goniometer(file.handle(), block, &g, &detail);
    // The goniometer holds its own copy of the axes.
    file.close();
  }
  if (err)
    raise_error(err, detail, path);
  return std::make_unique<Goniometer>(g, path);
}

// ---- Cells ----

struct Cell {
  // In the order a, b, c, alpha, beta, gamma, or the six uncertainties in the same order.
  double value[6];
};

Cell cell_of(py::handle cell, const char *what) {
  const Doubles values = as_doubles(cell, what);
  // Both tests are needed, because a 2 by 3 array also has six elements. The numbers themselves
  // are not judged here; the library's computations return an error for those they refuse.
  if (values.ndim() != 1 || values.size() != 6)
    throw py::value_error(std::string(what) +
                          " must be six numbers: a, b, c, alpha, beta, gamma (angles in degrees)");
  Cell out;
  for (int k = 0; k < 6; ++k)
    out.value[k] = values.data()[k];
  return out;
}

py::tuple six(const double v[6]) { return py::make_tuple(v[0], v[1], v[2], v[3], v[4], v[5]); }

std::string cell_text(const Cell &c) {
  std::string text = "(";
  // The repr of a Python float is the shortest text that reads back as the same number, so the
  // message shows 78.5 as "78.5" and does not round other values.
  for (int k = 0; k < 6; ++k)
    text += (k ? ", " : "") + py::repr(py::float_(c.value[k])).cast<std::string>();
  return text + ")";
}

py::object cell_volume(py::handle cell, py::handle esd) {
  Cell c = cell_of(cell, "cell");
  double volume = 0;
  if (esd.is_none()) {
    // The result type follows the arguments: a single float without uncertainties, and a pair with
    // them. In both cases a failure is raised with the numbers that caused it.
    if (int err = vesk_compute_cell_volume(c.value, &volume))
      raise_error(err, "no cell has the parameters " + cell_text(c));
    return py::float_(volume);
  }
  Cell e = cell_of(esd, "esd");
  double volume_esd = 0;
  if (int err = vesk_compute_cell_volume_esd(c.value, e.value, &volume, &volume_esd))
    raise_error(err, "no volume for the cell " + cell_text(c) + " with uncertainties " + cell_text(e));
  return py::make_tuple(volume, volume_esd);
}

py::object reciprocal_cell(py::handle cell, py::handle esd) {
  Cell c = cell_of(cell, "cell");
  double rcell[6];
  if (esd.is_none()) {
    if (int err = vesk_compute_reciprocal_cell(c.value, rcell))
      raise_error(err, "no reciprocal for the cell " + cell_text(c));
    return six(rcell);
  }
  Cell e = cell_of(esd, "esd");
  double rcell_esd[6];
  // One call computes the cell and its uncertainties together, so the two tuples returned below
  // belong to the same input.
  if (int err = vesk_compute_reciprocal_cell_esd(c.value, e.value, rcell, rcell_esd))
    raise_error(err, "no reciprocal for the cell " + cell_text(c) + " with uncertainties " +
                         cell_text(e));
  return py::make_tuple(six(rcell), six(rcell_esd));
}

}  // namespace

// ---- What the rest of the module uses ----

void gather_geometry(vesk_handle h, vesk_node *block, unsigned int element, GeometryInfo *out) {
  // A file that describes no measurement axes skips the goniometer without trying to build one.
  if (vesk_find_category(at_block(h, block), "diffrn_measurement_axis") == 0) {
    vesk_goniometer g = nullptr;
    if (vesk_construct_goniometer(at_block(h, block), &g) == 0) {
      // A record can be built and yet hold no axis; that does not count as a goniometer.
      out->goniometer = g->axes > 0;
      out->goniometer_axes = chain_axes(*g);
      double *v = out->rotation_axis;
      // Both calls must succeed. If only the second fails, rotation_axis is already filled while
      // the flag is false, so readers of GeometryInfo must test the flag before the numbers.
      out->rotation = vesk_get_rotation_axis(g, 0, &v[0], &v[1], &v[2]) == 0 &&
                      vesk_get_rotation_range(g, 0, &out->rotation_start, &out->rotation_increment) == 0;
      (void)vesk_free_goniometer(g);
    }
  }
  // Either category is enough to try the detector; the function gives up only when both are
  // missing. at_block comes before each search, so the second starts from the block again.
  if (vesk_find_category(at_block(h, block), "array_structure_list_axis") != 0 &&
      vesk_find_category(at_block(h, block), "diffrn_detector_axis") != 0)
    return;
  vesk_detector d = nullptr;
  if (vesk_construct_detector(at_block(h, block), &d, element) != 0)
    return;
  out->detector = true;
  out->detector_axes = detector_motor_axes(d);
  double v = 0, *n = out->normal_vector;
  // The distance is stored below whatever the outcome, and only this flag says whether it counts.
  // A result that is infinite or NaN is treated like a failure.
  out->distance = vesk_get_detector_distance(d, &v) == 0 && std::isfinite(v);
  out->distance_mm = v;
  out->normal = vesk_get_detector_normal(d, &n[0], &n[1], &n[2]) == 0 && std::isfinite(n[0]) &&
                std::isfinite(n[1]) && std::isfinite(n[2]);
  double i1 = 0, i2 = 0, c1 = 0, c2 = 0;
  // The beam is stored only if all four numbers are finite, so its two pairs are filled together
  // or not at all. i1 and c1 belong to the slow axis, which is why they land in the second places.
  if (vesk_get_beam_center(d, &i1, &i2, &c1, &c2) == 0 && std::isfinite(i1) &&
      std::isfinite(i2) && std::isfinite(c1) && std::isfinite(c2)) {
    out->beam = true;
    out->beam_pixels[0] = i2;
    out->beam_pixels[1] = i1;
    out->beam_mm[0] = c2;
    out->beam_mm[1] = c1;
  }
  // Needs exactly two surface axes and steps above zero. As with the rotation, pixel_mm can be
  // partly filled while the flag is false.
  out->pixel_size = d->axes == 2 && vesk_get_inferred_pixel_size(d, 1, &out->pixel_mm[0]) == 0 &&
                    vesk_get_inferred_pixel_size(d, 2, &out->pixel_mm[1]) == 0 &&
                    out->pixel_mm[0] > 0 && out->pixel_mm[1] > 0;
  (void)vesk_free_detector(d);
}

py::dict axes_dict(const std::vector<AxisInfo> &axes) {
  py::dict out;
  for (const AxisInfo &a : axes) {
    py::dict axis;
    axis["type"] = axis_type_name(a.type);
    axis["depends_on"] = a.depends_on;
    axis["vector"] = py::make_tuple(a.vector[0], a.vector[1], a.vector[2]);
    axis["offset"] = py::make_tuple(a.offset[0], a.offset[1], a.offset[2]);
    axis["setting"] = a.setting;
    axis["increment"] = a.increment;
    // A Python dict keeps the order of insertion, so the chain order of the vector carries over.
    // If two axes had the same name, the later one's values would replace the earlier one's.
    out[py::str(a.name)] = axis;
  }
  return out;
}

py::object detector_of(std::shared_ptr<void> owner, vesk_handle handle, vesk_node *block,
                       unsigned int element, bool reference, const std::string &filename) {
  vesk_detector d = nullptr;
  std::string detail;
  if (int err = build_detector(handle, block, element, reference, &d, &detail))
    raise_error(err, detail, filename);
  // Read now, while the caller still guarantees the handle, and then fixed for the life of the
  // detector.
  const auto shape = image_shape(handle, block, element);
  // The owner moves into the detector only after the build has succeeded, so a failure above
  // leaves no object behind. From here on the detector itself keeps the tree alive.
  return py::cast(std::make_unique<Detector>(std::move(owner), d, filename, element, shape));
}

// Takes no owner, unlike detector_of: the goniometer has its own copy of the axes and can outlive
// the tree.
py::object goniometer_of(vesk_handle handle, vesk_node *block, const std::string &filename) {
  vesk_goniometer g = nullptr;
  std::string detail;
  if (int err = build_goniometer(handle, block, &g, &detail))
    raise_error(err, detail, filename);
  return py::cast(std::make_unique<Goniometer>(g, filename));
}

// The classes are registered before the functions that return them, so pybind11 can show their
// Python names in the signatures of read_detector and read_goniometer. Their default holder is
// std::unique_ptr, which is what the factories hand over.
void bind_geometry(py::module_ &m) {
  py::class_<Goniometer>(m, "Goniometer", R"(The goniometer of an experiment: its chain of axes at the frame's settings.

Made by vesk.read_goniometer(path) or Document.goniometer().  Angles are in
degrees, lengths in millimetres, in the laboratory frame of the file's axis
descriptions (the beam runs along -z).  ratio is the fraction of the
scan's step the axes are driven to (setting = start + increment * ratio);
ratio=0 is the frame's start.  position() and the other maps take one
point of 3 coordinates or an array of them (shape (..., 3)) and return an
array of the same shape, computed in one call with the GIL released.
close() frees the record (also on leaving a with block); a closed
goniometer raises ValueError.)")
      .def_property_readonly("axes", &Goniometer::axes,
                             "The axes, a dict by name in chain order (the laboratory frame's first) "
                             "of {\"type\", \"depends_on\", \"vector\", \"offset\", \"setting\", "
                             "\"increment\"}.")
      .def_property_readonly("rotation_axis", &Goniometer::rotation_axis,
                             "The unit vector of the scanned rotation axis (the innermost rotation "
                             "with a step); NotFoundError when none is scanned.")
      .def_property_readonly("rotation_start",
                             [](Goniometer &g) { return g.rotation_range().first; },
                             "The scanned axis's setting at the frame's start, degrees.")
      .def_property_readonly("rotation_increment",
                             [](Goniometer &g) { return g.rotation_range().second; },
                             "The scanned axis's step per frame, degrees.")
      .def("position",
           [](Goniometer &g, py::handle point, double ratio) {
             return g.map(point, ratio, Goniometer::Map::position);
           },
           py::arg("point"), py::arg("ratio") = 0.0,
           "Laboratory coordinates of points given in the frame of the innermost axis (the "
           "crystal's).")
      .def("initial_position",
           [](Goniometer &g, py::handle point, double ratio) {
             return g.map(point, ratio, Goniometer::Map::initial_position);
           },
           py::arg("point"), py::arg("ratio") = 0.0,
           "The inverse of position(): the points in the innermost frame that end at these "
           "laboratory coordinates.")
      .def("rotate",
           [](Goniometer &g, py::handle vector, double ratio) {
             return g.map(vector, ratio, Goniometer::Map::rotate);
           },
           py::arg("vector"), py::arg("ratio") = 0.0,
           "Directions turned by the chain's rotations (translations and offsets do not move a "
           "direction).")
      .def("reciprocal", &Goniometer::reciprocal, py::arg("real"), py::arg("wavelength"),
           py::arg("ratio") = 0.0,
           R"(Scattering vectors in the crystal's frame.

real: the directions of the diffracted rays in the laboratory (such as the
pixel coordinates of Detector.pixel_coordinates), (3,) or (..., 3);
wavelength in angstroms.  Each result is the inverse rotation of
real / (|real| wavelength) + (0, 0, 1 / wavelength), in inverse angstroms.
ArgumentError for a wavelength not above 0 or a direction of zero length.)")
      .def("close", &Goniometer::close, "Frees the record; later use raises ValueError.")
      .def_property_readonly("closed", &Goniometer::closed, "True once closed.")
      .def_property_readonly("filename", &Goniometer::filename, "The file it was read from, or \"\".")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](Goniometer &g, py::args) { g.close(); })
      .def("__repr__", &Goniometer::repr);

  py::class_<Detector>(m, "Detector", R"(Where every pixel of one detector element lies.

Made by vesk.read_detector(path, element) or Document.detector(element),
from the detector's axes at the frame's settings (reference=True: at the
reference settings) and the axes spanning the element's surface.
Coordinates are laboratory millimetres (the beam runs along -z, from the
sample at the origin).  Pixel indices are given as numpy indexes an image,
slow first: image[index_slow, index_fast]; they may be reals, the centre of
the first pixel is (0, 0) and its corners lie at +-0.5.  Pairs that
describe the image plane (pixel_size, beam_center, beam_center_pixels)
come fast first, as read_header's pixel_size, with named fields .fast and
.slow.  The per-pixel methods take scalars or numpy arrays of indices
(broadcast together), or no indices for every pixel of the image, and
compute in one call with the GIL released:

    with vesk.read_detector("frame.cbf") as det:
        xyz = det.pixel_coordinates()            # (slow, fast, 3) millimetres
        c = det.beam_center_pixels
        det.pixel_coordinates(c.slow, c.fast)    # on the beam: (0, 0, -z)

close() frees the record and the file (also on leaving a with block); a
closed detector raises ValueError.  A detector keeps the document it came
from alive.)")
      .def_property_readonly("element", &Detector::element, "The detector element's number, from 0.")
      .def_property_readonly("shape", &Detector::shape,
                             "The element's image size (slow, fast), as read_image gives it; None "
                             "when the file states none.")
      .def_property_readonly("axes", &Detector::axes,
                             "The detector's motor axes (not the surface's), as Goniometer.axes.")
      .def_property_readonly("distance", &Detector::distance,
                             "The distance of the detector's plane from the sample, millimetres.")
      .def_property_readonly("normal", &Detector::normal,
                             "The unit normal of the detector's surface at pixel (0, 0): fast edge "
                             "cross slow edge.")
      .def_property_readonly("beam_center", [](Detector &d) { return d.beam_center(false); },
                             "Where the beam meets the surface, (fast, slow) millimetres from the "
                             "first pixel's centre along the surface axes.")
      .def_property_readonly("beam_center_pixels", [](Detector &d) { return d.beam_center(true); },
                             "Where the beam meets the surface, (fast, slow) pixel indices.")
      .def_property_readonly("pixel_size", &Detector::pixel_size,
                             "(fast, slow) millimetres: the steps of the surface axes.")
      .def("pixel_coordinates",
           [](Detector &d, py::handle slow, py::handle fast) {
             return d.pixels(slow, fast, Detector::PixelMap::coordinates);
           },
           py::arg("index_slow") = py::none(), py::arg("index_fast") = py::none(),
           "Laboratory coordinates of pixel centres: an array of the indices' broadcast shape "
           "followed by 3 ((slow, fast, 3) for the whole image).")
      .def("pixel_normal",
           [](Detector &d, py::handle slow, py::handle fast) {
             return d.pixels(slow, fast, Detector::PixelMap::normal);
           },
           py::arg("index_slow") = py::none(), py::arg("index_fast") = py::none(),
           "Unit normals of pixels, shaped as pixel_coordinates().")
      .def("pixel_area", &Detector::pixel_area, py::arg("index_slow") = py::none(),
           py::arg("index_fast") = py::none(),
           "(area, projected_area) of pixels in square millimetres: the pixel's area, and the area "
           "it presents to the sample, measured at its first corner; floats for scalar indices, "
           "else arrays of the indices' shape.")
      .def("close", &Detector::close, "Frees the record; later use raises ValueError.")
      .def_property_readonly("closed", &Detector::closed, "True once closed.")
      .def_property_readonly("filename", &Detector::filename, "The file it was read from, or \"\".")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](Detector &d, py::args) { d.close(); })
      .def("__repr__", &Detector::repr);

  // The path passes through the FsPath caster, so str, bytes and os.PathLike objects are accepted.
  // Other types, and names with a null character inside, do not match the signature and raise
  // TypeError before any file is opened.
  m.def("read_detector",
        [](const FsPath &path, unsigned int element, bool reference, int flags) {
          return read_detector(path.value, element, reference, flags);
        },
        py::arg("path"), py::arg("element") = 0, py::arg("reference") = false,
        py::arg("flags") = 0,
        R"(Reads where the pixels of detector element `element` lie (a vesk.Detector).

The file's first data block must describe the experiment's detector, its
axes and the element's surface axes.  NotFoundError says what is missing
(no detector, an axis mounted on one that is not described, axes mounted on
each other in a cycle); the image itself is not read.)");
  m.def("read_goniometer",
        [](const FsPath &path, int flags) { return read_goniometer(path.value, flags); },
        py::arg("path"), py::arg("flags") = 0,
        R"(Reads the goniometer of the file's first data block (a vesk.Goniometer).

NotFoundError says what is missing: no experiment or measurement, an axis
not described, axes mounted on each other in a cycle or not in one chain.)");
  m.def("cell_volume", &cell_volume, py::arg("cell"), py::arg("esd") = py::none(),
        R"(The volume of a unit cell (a, b, c, alpha, beta, gamma; angles in degrees).

With esd (the six standard uncertainties, angles' in degrees), returns
(volume, volume_esd), propagated to first order with the parameters
independent.  ArgumentError for angles no cell can have or for negative
uncertainties.)");
  m.def("reciprocal_cell", &reciprocal_cell, py::arg("cell"), py::arg("esd") = py::none(),
        R"(The reciprocal cell (a*, b*, c*, alpha*, beta*, gamma*) of a unit cell.

Lengths in inverse units of the cell's, angles in degrees.  With esd,
returns (reciprocal, reciprocal_esd), propagated to first order.
ArgumentError for a cell without volume or negative uncertainties.)");
}

}  // namespace vesk_python
