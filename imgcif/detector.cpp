// Detector geometry: the positioner of a detector's axes with the axes of
// one element's pixel surface, pixel positions, normals, areas, distance
// and the beam centre.
#include <cmath>
#include <cstring>

#include "detail/imgcif_axis_rows.h"
#include "detail/imgcif_chain.h"
#include "detail/imgcif_geometry.h"
#include "vesk_alloc.h"
#include "vesk_handle.h"
#include "vesk_simple.h"
#include "vesk_string.h"

namespace vesk::detail::imgcif {
namespace {

// A text of our own, for identifiers read from the tree that must outlive
// later writes.
class Owned {
 public:
  // Holds a null text until the first successful assign; the destructor passes that null to
  // vesk_free_string as it would a real text.
  Owned() = default;
  ~Owned() { vesk_free_string(nullptr, text_); }
  // Copying is deleted because two objects holding one pointer would both free it. SurfaceSet has
  // Owned members, so it can't be copied either and is passed by pointer.
  Owned(const Owned &) = delete;
  Owned &operator=(const Owned &) = delete;
  // Takes the new copy before releasing the old text, so text may point into the string already
  // held, and a failed allocation leaves the old value in place. A null text clears the object and
  // returns 0.
  int assign(const char *text) {
    const char *copy = text != nullptr ? vesk_copy_string(nullptr, text, 0) : nullptr;
    if (text != nullptr && copy == nullptr)
      return VESK_ERR_ALLOC;
    vesk_free_string(nullptr, text_);
    text_ = copy;
    return 0;
  }
  const char *get() const { return text_; }

 private:
  const char *text_ = nullptr;
};

// One pixel surface axis on its way from the tree to the detector: surface_sets fills set_id, then
// read_surface_set uses it to find the rest. Slot 0 of an array of these is the fast axis, slot 1
// the slow one.
struct SurfaceSet {
  Owned set_id;
  Owned axis_id;
  double displacement = 0;
  double increment = 0;
};

// Selects among the four public constructors. reference prefers "reference_displacement" over
// "displacement" and asks for the axis settings with -1 instead of 1; require adds missing
// categories, rows and values to the tree instead of failing on them.
struct Flavour {
  bool reference;
  bool require;
};

// The detector identifier of the experiment, made when require asks.
int detector_id_of(vesk_handle handle, Flavour f, Owned *detector_id) {
  const char *diffrn_id = nullptr, *id = nullptr;
  if (!f.require) {
    if (int err = vesk_get_diffrn_id(handle, &diffrn_id))
      return err;
    if (is_missing(diffrn_id))
      return VESK_ERR_NOTFOUND;
    if (int err = find_column_of(handle, "diffrn_detector", "diffrn_id"))
      return err;
    if (int err = find_key_row(handle, diffrn_id))
      return err;
    if (int err = vesk_find_column(handle, "id"))
      return err;
    if (int err = key_value(handle, &id))
      return err;
    return detector_id->assign(id);
  }
  // The require branch may write to the tree, so the experiment's identifier is copied before the
  // next steps use it as a row key and perhaps as a cell value.
  if (int err = vesk_require_diffrn_id(handle, &diffrn_id, "DIFFRN_ID"))
    return err;
  Owned experiment;
  if (int err = experiment.assign(diffrn_id))
    return err;
  if (int err = require_column_of(handle, "diffrn_detector", "diffrn_id"))
    return err;
  if (int err = vesk_require_row(handle, experiment.get()))
    return err;
  if (int err = vesk_require_column(handle, "id"))
    return err;
  if (int err = vesk_get_value(handle, &id))
    return err;
  // A detector without an identifier takes the experiment's: for experiment "X1" the id cell
  // becomes "X1" and so does the result. The final assign copies the text before experiment goes
  // out of scope and frees it.
  if (is_missing(id)) {
    if (int err = vesk_set_value(handle, experiment.get()))
      return err;
    id = experiment.get();
  }
  return detector_id->assign(id);
}

// The axis sets of the element's array: sets[0] for precedence 1 (the
// fast axis), sets[1] for precedence 2.  Returns the number found.
int surface_sets(vesk_handle handle, const char *array_id, Flavour f, SurfaceSet sets[2],
                 size_t *count) {
  if (int err = f.require ? require_column_of(handle, "array_structure_list", "array_id")
                          : find_column_of(handle, "array_structure_list", "array_id"))
    return err;
  // Marks which precedence has been met. It rejects a second row of the same precedence and later
  // shows which rows the require branch must add.
  bool seen[2] = {false, false};
  for (;;) {
    // Continues from the search position, which the category lookup above put at the top. The
    // search runs in the cursor's column, so each pass must end with the cursor back on
    // "array_id"; otherwise the next search would look for the array's name among the axis sets.
    int err = vesk_find_nextrow(handle, array_id);
    if (err == VESK_ERR_NOTFOUND)
      break;
    if (err != 0)
      return err;
    int precedence = 0;
    const char *set_id = nullptr;
    if ((err = vesk_find_column(handle, "precedence")) != 0 ||
        (err = vesk_get_integervalue(handle, &precedence)) != 0)
      return err;
    // An array with a third dimension, or two rows of one precedence, is refused here. The range
    // test comes first because precedence - 1 indexes both seen and sets.
    if (precedence < 1 || precedence > 2 || seen[precedence - 1])
      return VESK_ERR_FORMAT;
    seen[precedence - 1] = true;
    if ((err = vesk_find_column(handle, "axis_set_id")) != 0 ||
        (err = key_value(handle, &set_id)) != 0 ||
        (err = sets[precedence - 1].set_id.assign(set_id)) != 0 ||
        (err = vesk_find_column(handle, "array_id")) != 0)
      return err;
  }
  if (f.require) {
    static const char *const kDefaults[2] = {"ELEMENT_X", "ELEMENT_Y"};
    static const char *const kPrecedence[2] = {"1", "2"};
    for (int k = 0; k < 2; ++k) {
      if (seen[k])
        continue;
      int err = 0;
      // Adds the row for a precedence that was not found. The new row becomes the current one and
      // the column lookups keep it, so the three values land in the same row. "array_id" is
      // required before the row is made so that the first value has its column.
      if ((err = vesk_find_category(handle, "array_structure_list")) != 0 ||
          (err = vesk_require_column(handle, "array_id")) != 0 || (err = vesk_new_row(handle)) != 0 ||
          (err = vesk_set_value(handle, array_id)) != 0 ||
          (err = vesk_require_column(handle, "precedence")) != 0 ||
          (err = vesk_set_value(handle, kPrecedence[k])) != 0 ||
          (err = vesk_require_column(handle, "axis_set_id")) != 0 ||
          (err = vesk_set_value(handle, kDefaults[k])) != 0 ||
          (err = sets[k].set_id.assign(kDefaults[k])) != 0)
        return err;
      seen[k] = true;
    }
  }
  // The fast axis is mandatory, while a lone precedence 1 gives a detector with one surface axis.
  // With require both have been filled in by now, so the count is then 2.
  if (!seen[0])
    return VESK_ERR_FORMAT;
  *count = seen[1] ? 2 : 1;
  return 0;
}

// The surface axis, displacement and step of an axis set.
int read_surface_set(vesk_handle handle, Flavour f, SurfaceSet *set) {
  // Points into the set's own copy, so it stays valid through the writes of the require branch
  // below.
  const char *set_id = set->set_id.get();
  if (!f.require) {
    const char *axis_id = nullptr;
    if (int err = find_column_of(handle, "array_structure_list_axis", "axis_set_id"))
      return err;
    if (int err = find_key_row(handle, set_id))
      return err;
    if (int err = vesk_find_column(handle, "axis_id"))
      return err;
    if (int err = key_value(handle, &axis_id))
      return err;
    if (int err = set->axis_id.assign(axis_id))
      return err;
    const char *column = "displacement";
    // A missing "reference_displacement" column is no error: the plain displacement stands in for
    // it. The test moves only the column, so the row found by set_id is still current for the
    // reads that follow.
    if (f.reference && vesk_find_column(handle, "reference_displacement") == 0)
      column = "reference_displacement";
    if (int err = vesk_find_column(handle, column))
      return err;
    if (int err = vesk_get_doublevalue(handle, &set->displacement))
      return err;
    if (int err = vesk_find_column(handle, "displacement_increment"))
      return err;
    return vesk_get_doublevalue(handle, &set->increment);
  }
  const char *axis_id = nullptr;
  if (int err = require_column_of(handle, "array_structure_list_axis", "axis_set_id"))
    return err;
  if (int err = vesk_require_row(handle, set_id))
    return err;
  if (int err = vesk_require_column_value(handle, "axis_id", &axis_id, set_id))
    return err;
  // An axis set without an axis is taken to have an axis of the same name: set "ELEMENT_X" gets
  // axis_id "ELEMENT_X". The cell may already exist but hold a null marker, hence this test after
  // the column was required.
  if (is_missing(axis_id)) {
    if (int err = vesk_set_value(handle, set_id))
      return err;
    axis_id = set_id;
  }
  if (int err = set->axis_id.assign(axis_id))
    return err;
  const char *column = "displacement";
  if (f.reference && vesk_find_column(handle, "reference_displacement") == 0)
    column = "reference_displacement";
  if (int err = vesk_require_column_doublevalue(handle, column, &set->displacement, 0))
    return err;
  return vesk_require_column_doublevalue(handle, "displacement_increment", &set->increment, 0);
}

// Adds the detector's own axes, rows of "diffrn_detector_axis" for the
// detector, in row order.
int add_detector_axes(vesk_handle handle, Flavour f, const char *detector_id,
                      vesk_positioner p, AxisRows *rows) {
  // Reading an axis moves the cursor to other categories, so each pass finds this category again
  // and selects its row by number. Nothing here relies on the cursor surviving from one pass to
  // the next.
  for (unsigned int row = 0;; ++row) {
    if (int err = f.require ? vesk_require_category(handle, "diffrn_detector_axis")
                            : vesk_find_category(handle, "diffrn_detector_axis"))
      return err;
    // The column naming the detector may be "detector_id" or, failing that, "id". Only when
    // neither is present does require add "detector_id"; without require that is an error.
    if (vesk_find_column(handle, "detector_id") != 0) {
      int err = vesk_find_column(handle, "id");
      if (err != 0 && f.require)
        err = vesk_require_column(handle, "detector_id");
      if (err != 0)
        return err;
    }
    // Running past the last row is the normal way out, so a category without rows adds no axes and
    // still succeeds.
    if (vesk_select_row(handle, row) != 0)
      return 0;
    const char *value = nullptr;
    if (int err = vesk_get_value(handle, &value))
      return err;
    if (value == nullptr || vesk_cistrcmp(value, detector_id) != 0)
      continue;
    const char *axis_id = nullptr;
    if (int err = vesk_find_column(handle, "axis_id"))
      return err;
    if (int err = key_value(handle, &axis_id))
      return err;
    // The setting argument is -1 for a reference detector and 1 for a plain one. Surface axes are
    // read with 0 in build_detector, since move_to_pixel sets their start for each pixel.
    if (int err = read_positioner_axis(handle, p, axis_id, f.reference ? -1 : 1, rows))
      return err;
  }
}

int build_detector(vesk_handle handle, vesk_detector *out, unsigned int element, Flavour f) {
  if (out == nullptr)
    return VESK_ERR_ARGUMENT;
  *out = nullptr;
  Owned detector_id, array_id;
  if (int err = detector_id_of(handle, f, &detector_id))
    return err;
  const char *array = nullptr;
  if (int err = vesk_get_array_id(handle, element, &array))
    return err;
  if (is_missing(array))
    return VESK_ERR_NOTFOUND;
  // Copied because the steps below can write to the tree in the require case, where this text is
  // both the search key and a value stored in new rows.
  if (int err = array_id.assign(array))
    return err;
  SurfaceSet sets[2];
  size_t surfaces = 0;
  if (int err = surface_sets(handle, array_id.get(), f, sets, &surfaces))
    return err;
  for (size_t k = 0; k < surfaces; ++k)
    if (int err = read_surface_set(handle, f, &sets[k]))
      return err;

  vesk_positioner p = nullptr;
  if (int err = vesk_make_positioner(&p))
    return err;
  // The lookups keep pointers into the tree, so they are created after surface_sets and
  // read_surface_set have done their writing, and are dropped when construction ends.
  AxisRows rows;
  // From here p is owned by this function. Errors are collected in err instead of returned at
  // once, so that one exit below frees the positioner. The detector's own axes go in before the
  // surface axes.
  int err = add_detector_axes(handle, f, detector_id.get(), p, &rows);
  for (size_t k = 0; err == 0 && k < surfaces; ++k)
    err = read_positioner_axis(handle, p, sets[k].axis_id.get(), 0, &rows);
  if (err == 0)
    err = vesk_connect_axes(p);
  void *block = nullptr;
  if (err == 0)
    err = vesk_alloc(&block, nullptr, sizeof(vesk_detector_struct), 1);
  if (err != 0)
    return err | vesk_free_positioner(p);
  // The detector takes over the positioner but only borrows the handle, which the beam centre
  // setters use later, so the handle must outlive it. With one surface axis, slot 1 of
  // displacement, increment and index is not filled; code must check axes before reading it.
  auto *d = static_cast<vesk_detector>(block);
  d->positioner = p;
  d->axes = surfaces;
  d->handle = handle;
  d->element = static_cast<int>(element);
  for (size_t k = 0; k < surfaces; ++k) {
    d->displacement[k] = sets[k].displacement;
    d->increment[k] = sets[k].increment;
    // p->axes serves as "not found", since it is one past the last valid index. The search goes by
    // name because the position of an axis in the chain need not match its order here.
    size_t at = p->axes;
    for (size_t i = 0; i < p->axes; ++i)
      if (vesk_cistrcmp(p->axis[i].name, sets[k].axis_id.get()) == 0) {
        at = i;
        break;
      }
    // Both surface axes named alike would stand on one axis.
    if (at == p->axes || (k == 1 && at == d->index[0])) {
      // The block is not yet handed to the caller, so both it and the positioner are freed here. p
      // is a local copy of the pointer, so the order in which the two frees run does not matter.
      void *self = d;
      return VESK_ERR_FORMAT | vesk_free_positioner(p) | vesk_free(&self, nullptr);
    }
    d->index[k] = at;
    // The step now lives in d->increment. With the axis's own increment at 0, start + increment *
    // ratio stays on the chosen pixel whatever the ratio.
    p->axis[at].increment = 0;
  }
  *out = d;
  return 0;
}

// Puts the surface axes on pixel (index1, index2).
void move_to_pixel(vesk_detector d, double index1, double index2) {
  // The indices cross over: index2 drives slot 0, the fast axis, and index1 drives slot 1, the
  // slow one. For displacement -100 and increment 0.5, index 10 gives start -95. With a single
  // surface axis index1 has no effect.
  vesk_positioner p = d->positioner;
  p->axis[d->index[0]].start = d->displacement[0] + d->increment[0] * index2;
  if (d->axes == 2)
    p->axis[d->index[1]].start = d->displacement[1] + d->increment[1] * index1;
}

// Changes the detector: the surface axes stay on this pixel afterwards, so calls on one detector
// must not overlap. Ratio 0 puts each axis at its start, and the frame's origin, carried through
// the chain, is the pixel's position.
int pixel_position(vesk_detector d, double index1, double index2, double out[3]) {
  move_to_pixel(d, index1, index2);
  const double origin[3] = {0, 0, 0};
  return position_of(d->positioner, 0, origin, out);
}

void subtract(const double a[3], const double b[3], double out[3]) {
  for (int i = 0; i < 3; ++i)
    out[i] = a[i] - b[i];
}

void cross(const double u[3], const double v[3], double n[3]) {
  n[0] = u[1] * v[2] - u[2] * v[1];
  n[1] = u[2] * v[0] - u[0] * v[2];
  n[2] = u[0] * v[1] - u[1] * v[0];
}

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The first corner of the pixel and the (unnormalised) normal spanned by
// its fast and slow edges.
int pixel_frame(vesk_detector d, double index1, double index2, double c00[3], double n[3]) {
  // Whole indices are pixel centres, so the edges lie half a pixel away. For pixel (10, 20) the
  // corners are (9.5, 19.5), (9.5, 20.5) and (10.5, 19.5).
  double c01[3], c10[3], u[3], v[3];
  if (int err = pixel_position(d, index1 - 0.5, index2 - 0.5, c00))
    return err;
  if (int err = pixel_position(d, index1 - 0.5, index2 + 0.5, c01))
    return err;
  if (int err = pixel_position(d, index1 + 0.5, index2 - 0.5, c10))
    return err;
  subtract(c01, c00, u);
  subtract(c10, c00, v);
  // The length of n is the area of the parallelogram spanned by the two edges, which
  // vesk_get_pixel_area relies on. Swapping u and v would flip the direction of the normal. With
  // one surface axis v is zero, and so is n.
  cross(u, v, n);
  return 0;
}

int pixel_normal(vesk_detector d, double index1, double index2, double unit[3]) {
  double c00[3], n[3];
  if (int err = pixel_frame(d, index1, index2, c00, n))
    return err;
  const double length2 = dot(n, n);
  // Written as !(length2 > 0) so that a NaN is caught along with zero. Zero arises when the edges
  // are parallel or when there is just one surface axis.
  if (!(length2 > 0) || !std::isfinite(length2))
    return VESK_ERR_UNDEFINED;
  const double length = std::sqrt(length2);
  for (int i = 0; i < 3; ++i)
    unit[i] = n[i] / length;
  return 0;
}

void store(double *out, double value) {
  if (out != nullptr)
    *out = value;
}

// The indices of the pixel the beam meets.
int beam_indices(vesk_detector d, double *index1, double *index2) {
  if (d->axes < 2)
    return VESK_ERR_NOTIMPLEMENTED;
  double p00[3], p01[3], p10[3], a[3], b[3];
  if (int err = pixel_position(d, 0, 0, p00))
    return err;
  if (int err = pixel_position(d, 0, 1, p01))
    return err;
  if (int err = pixel_position(d, 1, 0, p10))
    return err;
  // a and b are the moves for one step of index1 and index2. The beam centre is where x and y of
  // p00 + i1 * a + i2 * b are both 0, a pair of linear equations solved by Cramer's rule; z plays
  // no part.
  subtract(p10, p00, a);
  subtract(p01, p00, b);
  const double det = a[0] * b[1] - b[0] * a[1];
  // A zero determinant means the two steps look parallel when seen along z, as with a detector
  // plane that contains the z direction, so no single pixel can be named.
  if (det == 0 || !std::isfinite(det))
    return VESK_ERR_UNDEFINED;
  const double i1 = (b[0] * p00[1] - b[1] * p00[0]) / det;
  const double i2 = (p00[0] * a[1] - a[0] * p00[1]) / det;
  if (!std::isfinite(i1) || !std::isfinite(i2))
    return VESK_ERR_UNDEFINED;
  *index1 = i1;
  *index2 = i2;
  return 0;
}

// The new index along one axis: given, or derived from its centre by the
// axis's step, which must then not be 0.
int wanted_index(const double *index, const double *center, double step, double *out) {
  // A given index wins over a given centre, and then a step of 0 does no harm. Otherwise a centre
  // of 50 with step 0.25 gives index 200; a negative step gives an index of the opposite sign.
  if (index != nullptr) {
    *out = *index;
    return 0;
  }
  if (center == nullptr || step == 0)
    return VESK_ERR_ARGUMENT;
  *out = *center / step;
  return 0;
}

// Moves one surface axis's displacement so that the beam index shifts by
// delta pixels.
int shift_displacement(vesk_handle handle, const char *axis_name, const char *column,
                       double displacement, double step, double delta) {
  if (int err = find_column_of(handle, "array_structure_list_axis", "axis_id"))
    return err;
  if (int err = find_key_row(handle, axis_name))
    return err;
  double current = 0;
  // Makes sure the column exists and puts the cursor on it; the value read is not used. The new
  // displacement starts from the one the detector was built with, so repeating a call does not add
  // up shifts.
  if (int err = vesk_require_column_doublevalue(handle, column, &current, 0))
    return err;
  // The index at the beam is -displacement / step for an axis square to the beam, hence the minus.
  // Displacement -100 and step 0.5 put it at 200; moving it by 10 gives -105, and 105 / 0.5 is
  // 210.
  return vesk_set_doublevalue(handle, "%-f", displacement - delta * step);
}

int set_center_items(vesk_handle handle, const char *category, const char *key_column,
                     const char *element_id, const char *const items[3], double slow,
                     double fast) {
  if (vesk_find_category(handle, category) != 0 || vesk_find_column(handle, key_column) != 0 ||
      find_key_row(handle, element_id) != 0)
    return 0;  // nowhere to record the centre: the displacements carry it
  // The items come in the order slow, fast, units. Requiring a column keeps the row found above,
  // so the three values go to the element's row.
  if (int err = vesk_require_column(handle, items[0]))
    return err;
  if (int err = vesk_set_doublevalue(handle, "%-f", slow))
    return err;
  if (int err = vesk_require_column(handle, items[1]))
    return err;
  if (int err = vesk_set_doublevalue(handle, "%-f", fast))
    return err;
  if (int err = vesk_require_column(handle, items[2]))
    return err;
  return vesk_set_value(handle, "mm");
}

int set_beam_center(vesk_detector d, double *index1, double *index2, double *center1,
                    double *center2, bool reference) {
  if (d == nullptr)
    return VESK_ERR_ARGUMENT;
  if (d->axes < 2)
    return VESK_ERR_NOTIMPLEMENTED;
  vesk_handle handle = d->handle;
  const char *element = nullptr;
  if (int err = vesk_get_element_id(handle, static_cast<unsigned int>(d->element), &element))
    return err;
  // The identifier is needed as a key after the displacements have been written, so a copy is
  // kept.
  Owned element_id;
  if (int err = element_id.assign(element))
    return err;
  double new1 = 0, new2 = 0, old1 = 0, old2 = 0;
  // index1 belongs to the slow axis, so its step is increment[1], and index2 takes increment[0].
  // Arguments are checked and the old centre computed before the first write, so a bad request
  // leaves the tree unchanged.
  if (int err = wanted_index(index1, center1, d->increment[1], &new1))
    return err;
  if (int err = wanted_index(index2, center2, d->increment[0], &new2))
    return err;
  if (!std::isfinite(new1) || !std::isfinite(new2))
    return VESK_ERR_ARGUMENT;
  if (int err = beam_indices(d, &old1, &old2))
    return err;
  if (int err = find_column_of(handle, "array_structure_list_axis", "axis_id"))
    return err;
  const char *column = reference ? "reference_displacement" : "displacement";
  const vesk_positioner p = d->positioner;
  // A shift of a millionth of a pixel or less counts as none and leaves the displacement cell as
  // it is. The centre items below are written in either case. The detector object itself keeps its
  // old displacements.
  if (std::fabs(new1 - old1) > 1e-6)
    if (int err = shift_displacement(handle, p->axis[d->index[1]].name, column,
                                     d->displacement[1], d->increment[1], new1 - old1))
      return err;
  if (std::fabs(new2 - old2) > 1e-6)
    if (int err = shift_displacement(handle, p->axis[d->index[0]].name, column,
                                     d->displacement[0], d->increment[0], new2 - old2))
      return err;
  static const char *const kPlain[3] = {"center_slow", "center_fast", "center_units"};
  static const char *const kReference[3] = {"reference_center_slow", "reference_center_fast",
                                            "reference_center_units"};
  // Centres are index times step, so a centre passed in by the caller comes back as given, apart
  // from rounding. The reference centre goes to the element's own row, the plain one to the data
  // frame's.
  if (reference)
    return set_center_items(handle, "diffrn_detector_element", "id", element_id.get(), kReference,
                            new1 * d->increment[1], new2 * d->increment[0]);
  return set_center_items(handle, "diffrn_data_frame", "detector_element_id", element_id.get(),
                          kPlain, new1 * d->increment[1], new2 * d->increment[0]);
}

}  // namespace
}  // namespace vesk::detail::imgcif

using namespace vesk::detail::imgcif;

VESK_API int vesk_construct_detector(vesk_handle handle, vesk_detector *detector,
                                     unsigned int element_number) {
  return build_detector(handle, detector, element_number, {false, false});
}

VESK_API int vesk_construct_reference_detector(vesk_handle handle, vesk_detector *detector,
                                               unsigned int element_number) {
  return build_detector(handle, detector, element_number, {true, false});
}

VESK_API int vesk_require_detector(vesk_handle handle, vesk_detector *detector,
                                   unsigned int element_number) {
  return build_detector(handle, detector, element_number, {false, true});
}

VESK_API int vesk_require_reference_detector(vesk_handle handle, vesk_detector *detector,
                                             unsigned int element_number) {
  return build_detector(handle, detector, element_number, {true, true});
}

VESK_API int vesk_free_detector(vesk_detector detector) {
  if (detector == nullptr)
    return 0;
  // The positioner goes first because its pointer is stored in the block. Combining the results
  // with | lets both frees run and reports an error from either.
  int err = vesk_free_positioner(detector->positioner);
  void *block = detector;
  return err | vesk_free(&block, nullptr);
}

VESK_API int vesk_update_pixel(vesk_detector detector, double index1, double index2) {
  if (detector == nullptr)
    return VESK_ERR_ARGUMENT;
  // Sets only the start values; the chain's matrix follows at the next position computed. Any
  // later pixel query moves the axes again.
  move_to_pixel(detector, index1, index2);
  return 0;
}

VESK_API int vesk_get_pixel_coordinates(vesk_detector detector, double index1, double index2,
                                        double *coordinate1, double *coordinate2,
                                        double *coordinate3) {
  if (detector == nullptr)
    return VESK_ERR_ARGUMENT;
  double c[3];
  if (int err = pixel_position(detector, index1, index2, c))
    return err;
  store(coordinate1, c[0]);
  store(coordinate2, c[1]);
  store(coordinate3, c[2]);
  return 0;
}

VESK_API int vesk_get_pixel_normal(vesk_detector detector, double index1, double index2,
                                   double *normal1, double *normal2, double *normal3) {
  if (detector == nullptr)
    return VESK_ERR_ARGUMENT;
  double n[3];
  if (int err = pixel_normal(detector, index1, index2, n))
    return err;
  store(normal1, n[0]);
  store(normal2, n[1]);
  store(normal3, n[2]);
  return 0;
}

VESK_API int vesk_get_detector_normal(vesk_detector detector, double *normal1, double *normal2,
                                      double *normal3) {
  return vesk_get_pixel_normal(detector, 0, 0, normal1, normal2, normal3);
}

VESK_API int vesk_get_detector_distance(vesk_detector detector, double *distance) {
  if (detector == nullptr)
    return VESK_ERR_ARGUMENT;
  double n[3], p[3];
  // The normal must come before the position: pixel_normal leaves the axes on a pixel corner, and
  // pixel_position then puts them back on pixel (0, 0).
  if (int err = pixel_normal(detector, 0, 0, n))
    return err;
  if (int err = pixel_position(detector, 0, 0, p))
    return err;
  // This is the perpendicular distance from the origin to the detector plane, not the distance
  // along the beam. With normal (0, 0, 1) and pixel (0, 0) at (-100, -80, 200) it is 200. The
  // absolute value removes the choice of the normal's side.
  store(distance, std::fabs(dot(n, p)));
  return 0;
}

VESK_API int vesk_get_pixel_area(vesk_detector detector, double index1, double index2,
                                 double *area, double *projected_area) {
  if (detector == nullptr)
    return VESK_ERR_ARGUMENT;
  if (detector->axes < 2)
    return VESK_ERR_NOTIMPLEMENTED;
  double c00[3], n[3];
  if (int err = pixel_frame(detector, index1, index2, c00, n))
    return err;
  const double n2 = dot(n, n);
  if (!(n2 > 0) || !std::isfinite(n2))
    return VESK_ERR_UNDEFINED;
  // The squared distance from the origin to the pixel's first corner. At 0 there is no viewing
  // direction to project along.
  const double r2 = dot(c00, c00);
  if (!(r2 > 0) || !std::isfinite(r2))
    return VESK_ERR_UNDEFINED;
  store(area, std::sqrt(n2));
  // The area times the cosine between the normal and the line from the origin to the corner. For n
  // = (0, 0, 0.01) and corner (100, 0, 100), the area is 0.01 and the projection 1 / 141.4, about
  // 0.0071.
  store(projected_area, std::fabs(dot(c00, n)) / std::sqrt(r2));
  return 0;
}

VESK_API int vesk_get_inferred_pixel_size(vesk_detector detector, int axis_number,
                                          double *psize) {
  if (detector == nullptr)
    return VESK_ERR_ARGUMENT;
  // Signed, so that a negative axis number can be compared with the count; against the unsigned
  // field it would turn into a huge value.
  const long long axes = static_cast<long long>(detector->axes);
  long long n = axis_number;
  // Negative numbers count from the end: with two axes -1 becomes 2, the slow axis, and -2 becomes
  // 1, the fast one. 0 stays 0 and is refused below.
  if (n < 0)
    n += axes + 1;
  if (n < 1 || n > axes)
    return VESK_ERR_ARGUMENT;
  store(psize, std::fabs(detector->increment[n - 1]));
  return 0;
}

VESK_API int vesk_get_beam_center(vesk_detector detector, double *index1, double *index2,
                                  double *center1, double *center2) {
  if (detector == nullptr)
    return VESK_ERR_ARGUMENT;
  double i1 = 0, i2 = 0;
  if (int err = beam_indices(detector, &i1, &i2))
    return err;
  store(index1, i1);
  store(index2, i2);
  // The centres keep the sign of the step: index 200 with increment -0.5 gives -100. As elsewhere,
  // index1 pairs with increment[1].
  store(center1, i1 * detector->increment[1]);
  store(center2, i2 * detector->increment[0]);
  return 0;
}

VESK_API int vesk_set_beam_center(vesk_detector detector, double *index1, double *index2,
                                  double *center1, double *center2) {
  return set_beam_center(detector, index1, index2, center1, center2, false);
}

VESK_API int vesk_set_reference_beam_center(vesk_detector detector, double *index1,
                                            double *index2, double *center1, double *center2) {
  return set_beam_center(detector, index1, index2, center1, center2, true);
}
