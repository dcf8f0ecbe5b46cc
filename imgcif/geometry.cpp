// Axes, positioners and goniometers: the imgCIF axis descriptions read and
// written, chains of axes composed into one rigid motion, and the
// goniometer of an experiment's measurement.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "detail/imgcif_axis_rows.h"
#include "detail/imgcif_chain.h"
#include "detail/imgcif_geometry.h"
#include "internal/vesk_value_type.h"
#include "vesk_alloc.h"
#include "vesk_handle.h"
#include "vesk_simple.h"
#include "vesk_string.h"

namespace vesk::detail::imgcif {
namespace {

constexpr const char *kRealFormat = "%-.15g";
// Degrees to half an angle in radians, for the rotation's quaternion.
constexpr double kHalfRadiansPerDegree = 0.008726646259971648;

// The "axis" row of axis_id, the cursor on column "id"; through the
// construction's lookups when it has them.
int axis_row(vesk_handle handle, const char *axis_id, AxisRows *rows) {
  if (axis_id == nullptr)
    return VESK_ERR_ARGUMENT;
  if (int err = find_column_of(handle, "axis", "id"))
    return err;
  return rows != nullptr ? rows->axis.find_row(handle, axis_id) : find_key_row(handle, axis_id);
}

int read_real(vesk_handle handle, const char *column, double *value) {
  if (int err = vesk_find_column(handle, column))
    return err;
  double number = 0;
  if (int err = vesk_get_doublevalue(handle, &number))
    return err;
  if (value != nullptr)
    *value = number;
  return 0;
}

int read_triple(vesk_handle handle, const char *axis_id, const char *const columns[3],
                double *v1, double *v2, double *v3, AxisRows *rows) {
  if (int err = axis_row(handle, axis_id, rows))
    return err;
  double *out[3] = {v1, v2, v3};
  for (int i = 0; i < 3; ++i)
    if (int err = read_real(handle, columns[i], out[i]))
      return err;
  return 0;
}

constexpr const char *kVectorColumns[3] = {"vector[1]", "vector[2]", "vector[3]"};
constexpr const char *kOffsetColumns[3] = {"offset[1]", "offset[2]", "offset[3]"};

int get_axis_type(vesk_handle handle, const char *axis_id, vesk_axis_type *axis_type,
                  AxisRows *rows) {
  if (int err = axis_row(handle, axis_id, rows))
    return err;
  const char *text = nullptr;
  if (int err = vesk_find_column(handle, "type"))
    return err;
  if (int err = vesk_get_value(handle, &text))
    return err;
  if (text == nullptr || text[0] == '\0')
    return VESK_ERR_NOTFOUND;
  vesk_axis_type type;
  switch (std::tolower(static_cast<unsigned char>(text[0]))) {
    case 'r':
      type = VESK_ROTATION_AXIS;
      break;
    case 't':
      type = VESK_TRANSLATION_AXIS;
      break;
    case 'g':
      type = VESK_GENERAL_AXIS;
      break;
    default:
      return VESK_ERR_FORMAT;
  }
  if (axis_type != nullptr)
    *axis_type = type;
  return 0;
}

// The type of an axis that must carry a setting: rotation or translation.
int setting_type(vesk_handle handle, const char *axis_id, vesk_axis_type *type, AxisRows *rows) {
  if (int err = get_axis_type(handle, axis_id, type, rows))
    return err;
  return *type == VESK_GENERAL_AXIS ? VESK_ERR_FORMAT : 0;
}

// Puts the current row of category on the row of axis_id: found (through
// index when there is one), or with require made.
int scan_row(vesk_handle handle, const char *category, const char *axis_id, bool require,
             RowIndex *index = nullptr) {
  if (require) {
    if (int err = require_column_of(handle, category, "axis_id"))
      return err;
    return vesk_require_row(handle, axis_id);
  }
  if (int err = find_column_of(handle, category, "axis_id"))
    return err;
  return index != nullptr ? index->find_row(handle, axis_id) : find_key_row(handle, axis_id);
}

// A value of the current row that counts only when its column exists and
// reads as a number.  Returns true when the column exists.
bool optional_real(vesk_handle handle, const char *column, double *value, bool *readable) {
  *readable = false;
  if (vesk_find_column(handle, column) != 0)
    return false;
  double number = 0;
  if (vesk_get_doublevalue(handle, &number) == 0) {
    *value = number;
    *readable = true;
  }
  return true;
}

// The reference displacement of the current row: "reference_displacement",
// falling back to "displacement" when the first is missing or unreadable.
// Returns true when either column exists.
bool reference_displacement(vesk_handle handle, double *value) {
  bool readable = false;
  if (optional_real(handle, "reference_displacement", value, &readable)) {
    if (!readable)
      optional_real(handle, "displacement", value, &readable);
    return true;
  }
  return optional_real(handle, "displacement", value, &readable);
}

void store(double *out, double value) {
  if (out != nullptr)
    *out = value;
}

int get_axis_setting(vesk_handle handle, const char *axis_id, double *start, double *increment,
                     AxisRows *rows) {
  vesk_axis_type type;
  if (int err = setting_type(handle, axis_id, &type, rows))
    return err;
  const bool rotation = type == VESK_ROTATION_AXIS;
  if (int err = scan_row(handle, "diffrn_scan_frame_axis", axis_id, false,
                         rows != nullptr ? &rows->frame : nullptr))
    return err;
  if (int err = read_real(handle, rotation ? "angle" : "displacement", start))
    return err;
  if (int err = scan_row(handle, "diffrn_scan_axis", axis_id, false,
                         rows != nullptr ? &rows->scan : nullptr))
    return err;
  return read_real(handle, rotation ? "angle_increment" : "displacement_increment", increment);
}

int get_reference_setting(vesk_handle handle, const char *axis_id, double *refsetting,
                          AxisRows *rows) {
  double value = 0;
  store(refsetting, 0);
  vesk_axis_type type;
  if (int err = setting_type(handle, axis_id, &type, rows))
    return err;
  RowIndex *frame = rows != nullptr ? &rows->frame : nullptr;
  RowIndex *scan = rows != nullptr ? &rows->scan : nullptr;
  if (int err = scan_row(handle, "diffrn_scan_frame_axis", axis_id, false, frame))
    return err;
  bool readable = false;
  if (type == VESK_ROTATION_AXIS) {
    if (!optional_real(handle, "reference_angle", &value, &readable)) {
      if (int err = scan_row(handle, "diffrn_scan_axis", axis_id, false, scan))
        return err;
      optional_real(handle, "reference_angle", &value, &readable);
    }
  } else if (!reference_displacement(handle, &value)) {
    if (int err = scan_row(handle, "diffrn_scan_axis", axis_id, false, scan))
      return err;
    reference_displacement(handle, &value);
  }
  store(refsetting, value);
  return 0;
}

int write_real(vesk_handle handle, const char *column, double value) {
  if (int err = vesk_require_column(handle, column))
    return err;
  return vesk_set_doublevalue(handle, kRealFormat, value);
}

bool is_laboratory(const char *depends_on) { return is_missing(depends_on); }

// One rigid motion x -> R x + t.
struct Motion {
  double r[3][3];
  double t[3];
};

// The rotation by setting degrees about the unit vector v (right-handed),
// from its quaternion.
void rotation(const double v[3], double setting, double r[3][3]) {
  const double h = setting * kHalfRadiansPerDegree;
  const double s = std::sin(h);
  const double x = v[0] * s, y = v[1] * s, z = v[2] * s, w = std::cos(h);
  r[0][0] = 1 - 2 * (y * y + z * z);
  r[0][1] = 2 * (x * y - z * w);
  r[0][2] = 2 * (x * z + y * w);
  r[1][0] = 2 * (x * y + z * w);
  r[1][1] = 1 - 2 * (x * x + z * z);
  r[1][2] = 2 * (y * z - x * w);
  r[2][0] = 2 * (x * z - y * w);
  r[2][1] = 2 * (y * z + x * w);
  r[2][2] = 1 - 2 * (x * x + y * y);
}

// Rebuilds the chain's matrix from the current settings.  The chain is
// composed as rigid motions: each axis, innermost first, turns (or moves)
// everything mounted on it, the translations and offsets of the inner axes
// included, and then shifts it all by its own offset.  Turning only the
// rotation part would leave a detector on a two-theta arm where the arm
// stood at zero.
void build_matrix(vesk_positioner p) {
  Motion m{};
  for (int i = 0; i < 3; ++i)
    m.r[i][i] = 1;
  for (size_t k = 0; k < p->axes; ++k) {
    const vesk_axis_struct &axis = p->axis[k];
    if (axis.type == VESK_ROTATION_AXIS) {
      double r[3][3];
      rotation(axis.vector, axis.setting, r);
      Motion next{};
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
          next.r[i][j] = r[i][0] * m.r[0][j] + r[i][1] * m.r[1][j] + r[i][2] * m.r[2][j];
        next.t[i] = r[i][0] * m.t[0] + r[i][1] * m.t[1] + r[i][2] * m.t[2];
      }
      m = next;
    } else {
      for (int i = 0; i < 3; ++i)
        m.t[i] += axis.setting * axis.vector[i];
    }
    for (int i = 0; i < 3; ++i)
      m.t[i] += axis.offset[i];
  }
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j)
      p->matrix[i][j] = m.r[i][j];
    p->matrix[i][3] = m.t[i];
  }
  p->matrix_is_valid = 1;
}

// Orders the axes into a chain from the laboratory frame inwards: step i,
// from the last index down, takes the axis at the lowest index from 0 to i
// that is mounted on the axis placed at i + 1 (at the last index, on the
// laboratory frame), compared without case, and swaps it to index i.  A
// chain of n axes takes n steps; a cycle, a branch or a missing parent ends
// the walk for want of an axis, with the axes as far reordered as the walk
// got.  The axes still to place are kept as (parent, index) pairs in an
// ordered set, so each step is a lookup rather than a scan over them and
// long chains take n log n.  May throw std::bad_alloc before it moves an
// axis.
int connect_chain(vesk_positioner p) {
  constexpr size_t kNone = SIZE_MAX;
  const size_t n = p->axes;
  vesk_axis_struct *axis = p->axis;
  const auto cistr_less = [](const char *a, const char *b) { return vesk_cistrcmp(a, b) < 0; };
  // Parent groups: 0 is the laboratory frame, g > 0 the parent names[g - 1].
  // The names point into the axes' own strings, which swapping keeps.
  std::vector<size_t> mounted;
  for (size_t k = 0; k < n; ++k)
    if (!is_laboratory(axis[k].depends_on))
      mounted.push_back(k);
  std::sort(mounted.begin(), mounted.end(), [&](size_t a, size_t b) {
    return cistr_less(axis[a].depends_on, axis[b].depends_on);
  });
  std::vector<const char *> names;
  std::vector<size_t> group(n, 0);
  for (size_t k : mounted) {
    if (names.empty() || vesk_cistrcmp(names.back(), axis[k].depends_on) != 0)
      names.push_back(axis[k].depends_on);
    group[k] = names.size();
  }
  // The group of the axes mounted on the axis called name; none for a name
  // that reads as the laboratory frame, on which no named parent can match.
  const auto group_of = [&](const char *name) {
    if (is_missing(name))
      return kNone;
    const auto at = std::lower_bound(names.begin(), names.end(), name, cistr_less);
    return at != names.end() && vesk_cistrcmp(*at, name) == 0
               ? static_cast<size_t>(at - names.begin()) + 1
               : kNone;
  };
  std::set<std::pair<size_t, size_t>> unplaced;
  for (size_t k = 0; k < n; ++k)
    unplaced.emplace(group[k], k);
  size_t wanted = 0;
  for (size_t i = n; i-- > 0;) {
    const auto it = wanted == kNone ? unplaced.end() : unplaced.lower_bound({wanted, 0});
    if (it == unplaced.end() || it->first != wanted)
      return VESK_ERR_NOTFOUND;
    const size_t found = it->second;
    unplaced.erase(it);
    if (found != i) {
      // The axis at i moves to found; its set entry is reused, not remade.
      auto entry = unplaced.extract({group[i], i});
      entry.value().second = found;
      unplaced.insert(std::move(entry));
      std::swap(axis[found], axis[i]);
      std::swap(group[found], group[i]);
    }
    wanted = group_of(axis[i].name);
  }
  return 0;
}

}  // namespace

int update_positioner(vesk_positioner p, double ratio) {
  for (size_t k = 0; k < p->axes; ++k) {
    vesk_axis_struct &axis = p->axis[k];
    const double setting = axis.start + axis.increment * ratio;
    if (setting != axis.setting) {
      axis.setting = setting;
      p->matrix_is_valid = 0;
    }
  }
  if (p->matrix_is_valid)
    return 0;
  if (int err = vesk_connect_axes(p))
    return err;
  build_matrix(p);
  return 0;
}

int position_of(vesk_positioner p, double ratio, const double in[3], double out[3]) {
  if (int err = update_positioner(p, ratio))
    return err;
  for (int i = 0; i < 3; ++i)
    out[i] = p->matrix[i][0] * in[0] + p->matrix[i][1] * in[1] + p->matrix[i][2] * in[2] +
             p->matrix[i][3];
  return 0;
}

int read_positioner_axis(vesk_handle handle, vesk_positioner positioner, const char *axis_id,
                         int read_setting, AxisRows *rows) {
  // The identifier may point into the tree, where a later write could
  // release it.
  const TextCopy id(axis_id);
  if (!id.ok())
    return VESK_ERR_ALLOC;
  if (int err = axis_row(handle, id.get(), rows))
    return err;
  const char *parent = nullptr;
  if (int err = vesk_find_column(handle, "depends_on"))
    return err;
  if (int err = vesk_get_value(handle, &parent))
    return err;
  const TextCopy depends_on(is_laboratory(parent) ? nullptr : parent);
  if (!depends_on.ok())
    return VESK_ERR_ALLOC;
  vesk_axis_type type;
  if (int err = get_axis_type(handle, id.get(), &type, rows))
    return err;
  double v[3], o[3] = {0, 0, 0};
  if (int err = read_triple(handle, id.get(), kVectorColumns, &v[0], &v[1], &v[2], rows))
    return err;
  // The offset is optional in the file: an axis without one sits at the
  // origin of the axis it is mounted on.
  if (int err = read_triple(handle, id.get(), kOffsetColumns, &o[0], &o[1], &o[2], rows)) {
    if (err != VESK_ERR_NOTFOUND)
      return err;
    o[0] = o[1] = o[2] = 0;
  }
  double start = 0, increment = 0;
  if (read_setting != 0) {
    if (int err = get_axis_setting(handle, id.get(), &start, &increment, rows))
      return err;
    if (read_setting < 0)
      if (int err = get_reference_setting(handle, id.get(), &start, rows))
        return err;
  }
  return vesk_add_positioner_axis(positioner, id.get(), depends_on.get(), type, v[0], v[1], v[2],
                                  o[0], o[1], o[2], start, increment);
}

void RowIndex::forget(const vesk_node *column) {
  column_ = column;
  searches_ = 0;
  indexed_ = false;
  has_last_ = false;
  rows_.clear();
}

int RowIndex::build() {
  unsigned int count = 0;
  if (int err = vesk_count_children(&count, column_))
    return err;
  try {
    rows_.reserve(count);
    for (unsigned int row = 0; row < count; ++row) {
      const char *cell = nullptr;
      if (int err = vesk_get_columnrow(&cell, column_, row)) {
        rows_.clear();
        return err;
      }
      // A search by text passes over empty and binary cells.
      if (cell != nullptr && !is_binary_value(cell))
        rows_.emplace_back(std::string_view(cell + 1), row);
    }
    // By key and then by row, so that the first row of each key is kept.
    std::sort(rows_.begin(), rows_.end());
    rows_.erase(std::unique(rows_.begin(), rows_.end(),
                            [](const auto &a, const auto &b) { return a.first == b.first; }),
                rows_.end());
  } catch (const std::bad_alloc &) {
    rows_.clear();
    return VESK_ERR_ALLOC;
  }
  indexed_ = true;
  return 0;
}

int RowIndex::find_row(vesk_handle handle, const char *key) {
  if (handle == nullptr)
    return VESK_ERR_ARGUMENT;
  if (key == nullptr)
    return VESK_ERR_NOTFOUND;
  // Kept for the column the cursor is on: another category of the same
  // name elsewhere has rows of its own.
  if (column_ != handle->node)
    forget(handle->node);
  const std::string_view wanted(key);
  unsigned int row = 0;
  if (has_last_ && last_key_ == wanted) {
    row = last_row_;
  } else if (!indexed_ && searches_ < kSearchesBeforeIndex) {
    ++searches_;
    if (int err = vesk_find_row(handle, key))
      return err;
    const char *text = nullptr;
    if (vesk_get_value(handle, &text) == 0 && text != nullptr) {
      last_key_ = text;
      last_row_ = static_cast<unsigned int>(handle->row);
      has_last_ = true;
    }
    return 0;
  } else {
    if (!indexed_)
      if (int err = build())
        return err;
    const auto at = std::lower_bound(
        rows_.begin(), rows_.end(), wanted,
        [](const std::pair<std::string_view, unsigned int> &entry, std::string_view k) {
          return entry.first < k;
        });
    if (at == rows_.end() || at->first != wanted)
      return VESK_ERR_NOTFOUND;
    row = at->second;
    last_key_ = at->first;
    last_row_ = row;
    has_last_ = true;
  }
  if (int err = vesk_select_row(handle, row))
    return err;
  // Where a search from the top would leave the next search.
  handle->search_row = static_cast<int>(row) + 1;
  return 0;
}

}  // namespace vesk::detail::imgcif

using namespace vesk::detail::imgcif;

// ---- Axis descriptions ----

VESK_API int vesk_get_axis_type(vesk_handle handle, const char *axis_id,
                                vesk_axis_type *axis_type) {
  return get_axis_type(handle, axis_id, axis_type, nullptr);
}

VESK_API int vesk_get_axis_vector(vesk_handle handle, const char *axis_id, double *vector1,
                                  double *vector2, double *vector3) {
  return read_triple(handle, axis_id, kVectorColumns, vector1, vector2, vector3, nullptr);
}

VESK_API int vesk_get_axis_offset(vesk_handle handle, const char *axis_id, double *offset1,
                                  double *offset2, double *offset3) {
  return read_triple(handle, axis_id, kOffsetColumns, offset1, offset2, offset3, nullptr);
}

VESK_API int vesk_get_axis_setting(vesk_handle handle, unsigned int reserved, const char *axis_id,
                                   double *start, double *increment) {
  if (reserved != 0)
    return VESK_ERR_ARGUMENT;
  return get_axis_setting(handle, axis_id, start, increment, nullptr);
}

VESK_API int vesk_get_axis_reference_setting(vesk_handle handle, unsigned int reserved,
                                             const char *axis_id, double *refsetting) {
  if (reserved != 0)
    return VESK_ERR_ARGUMENT;
  return get_reference_setting(handle, axis_id, refsetting, nullptr);
}

VESK_API int vesk_set_axis_setting(vesk_handle handle, unsigned int reserved, const char *axis_id,
                                   double start, double increment) {
  if (reserved != 0)
    return VESK_ERR_ARGUMENT;
  vesk_axis_type type;
  if (int err = setting_type(handle, axis_id, &type, nullptr))
    return err;
  const bool rotation = type == VESK_ROTATION_AXIS;
  const TextCopy id(axis_id);
  if (!id.ok())
    return VESK_ERR_ALLOC;
  if (int err = scan_row(handle, "diffrn_scan_frame_axis", id.get(), true))
    return err;
  if (int err = write_real(handle, rotation ? "angle" : "displacement", start))
    return err;
  if (vesk_find_column(handle, rotation ? "angle_increment" : "displacement_increment") == 0)
    if (int err = vesk_set_doublevalue(handle, kRealFormat, increment))
      return err;
  if (int err = scan_row(handle, "diffrn_scan_axis", id.get(), true))
    return err;
  if (int err = write_real(handle, rotation ? "angle_start" : "displacement_start", start))
    return err;
  if (int err =
          write_real(handle, rotation ? "angle_increment" : "displacement_increment", increment))
    return err;
  return write_real(handle, rotation ? "angle_range" : "displacement_range", increment);
}

VESK_API int vesk_set_axis_reference_setting(vesk_handle handle, unsigned int reserved,
                                             const char *axis_id, double refsetting) {
  if (reserved != 0)
    return VESK_ERR_ARGUMENT;
  vesk_axis_type type;
  if (int err = setting_type(handle, axis_id, &type, nullptr))
    return err;
  const char *column =
      type == VESK_ROTATION_AXIS ? "reference_angle" : "reference_displacement";
  const TextCopy id(axis_id);
  if (!id.ok())
    return VESK_ERR_ALLOC;
  for (const char *category : {"diffrn_scan_frame_axis", "diffrn_scan_axis"}) {
    if (int err = scan_row(handle, category, id.get(), true))
      return err;
    if (int err = write_real(handle, column, refsetting))
      return err;
  }
  return 0;
}

// ---- Positioners ----

VESK_API int vesk_make_positioner(vesk_positioner *positioner) {
  if (positioner == nullptr)
    return VESK_ERR_ARGUMENT;
  *positioner = nullptr;
  void *block = nullptr;
  if (int err = vesk_alloc(&block, nullptr, sizeof(vesk_positioner_struct), 1))
    return err;
  auto *p = static_cast<vesk_positioner>(block);
  for (int i = 0; i < 3; ++i)
    p->matrix[i][i] = 1;
  p->axis = nullptr;
  p->axes = 0;
  p->matrix_is_valid = 1;
  p->axes_are_connected = 1;
  *positioner = p;
  return 0;
}

VESK_API int vesk_free_positioner(vesk_positioner positioner) {
  if (positioner == nullptr)
    return 0;
  for (size_t k = 0; k < positioner->axes; ++k) {
    vesk_free_string(nullptr, positioner->axis[k].name);
    vesk_free_string(nullptr, positioner->axis[k].depends_on);
  }
  void *axes = positioner->axis;
  int err = vesk_free(&axes, nullptr);
  void *block = positioner;
  return err | vesk_free(&block, nullptr);
}

VESK_API int vesk_add_positioner_axis(vesk_positioner positioner, const char *name,
                                      const char *depends_on, vesk_axis_type type,
                                      double vector1, double vector2, double vector3,
                                      double offset1, double offset2, double offset3,
                                      double start, double increment) {
  if (positioner == nullptr || name == nullptr ||
      (type != VESK_ROTATION_AXIS && type != VESK_TRANSLATION_AXIS))
    return VESK_ERR_ARGUMENT;
  const double length2 = vector1 * vector1 + vector2 * vector2 + vector3 * vector3;
  // A NaN or infinite vector has no direction either.
  if (!(length2 > 0) || !std::isfinite(length2))
    return VESK_ERR_ARGUMENT;
  const char *name_copy = vesk_copy_string(nullptr, name, 0);
  const char *parent_copy = depends_on != nullptr ? vesk_copy_string(nullptr, depends_on, 0)
                                                  : nullptr;
  if (name_copy == nullptr || (depends_on != nullptr && parent_copy == nullptr)) {
    vesk_free_string(nullptr, name_copy);
    vesk_free_string(nullptr, parent_copy);
    return VESK_ERR_ALLOC;
  }
  void *block = positioner->axis;
  size_t count = positioner->axes;
  if (int err = vesk_realloc(&block, &count, sizeof(vesk_axis_struct), positioner->axes + 1)) {
    vesk_free_string(nullptr, name_copy);
    vesk_free_string(nullptr, parent_copy);
    return err;
  }
  positioner->axis = static_cast<vesk_axis_struct *>(block);
  vesk_axis_struct &axis = positioner->axis[positioner->axes];
  positioner->axes = count;
  const double length = std::sqrt(length2);
  axis.name = name_copy;
  axis.depends_on = parent_copy;
  axis.vector[0] = vector1 / length;
  axis.vector[1] = vector2 / length;
  axis.vector[2] = vector3 / length;
  axis.offset[0] = offset1;
  axis.offset[1] = offset2;
  axis.offset[2] = offset3;
  axis.start = start;
  axis.increment = increment;
  axis.setting = 0;
  axis.type = type;
  positioner->matrix_is_valid = 0;
  positioner->axes_are_connected = 0;
  return 0;
}

VESK_API int vesk_read_positioner_axis(vesk_handle handle, unsigned int reserved,
                                       vesk_positioner positioner, const char *axis_id,
                                       int read_setting) {
  if (reserved != 0 || positioner == nullptr || axis_id == nullptr)
    return VESK_ERR_ARGUMENT;
  return read_positioner_axis(handle, positioner, axis_id, read_setting, nullptr);
}

VESK_API int vesk_connect_axes(vesk_positioner positioner) {
  if (positioner == nullptr)
    return VESK_ERR_ARGUMENT;
  if (positioner->axes_are_connected)
    return 0;
  int err = 0;
  try {
    err = connect_chain(positioner);
  } catch (const std::bad_alloc &) {
    err = VESK_ERR_ALLOC;
  }
  if (err != 0)
    return err;
  positioner->axes_are_connected = 1;
  positioner->matrix_is_valid = 0;
  return 0;
}

VESK_API int vesk_calculate_position(vesk_positioner positioner, unsigned int reserved,
                                     double ratio, double initial1, double initial2,
                                     double initial3, double *final1, double *final2,
                                     double *final3) {
  if (reserved != 0 || positioner == nullptr)
    return VESK_ERR_ARGUMENT;
  const double in[3] = {initial1, initial2, initial3};
  double out[3];
  if (int err = position_of(positioner, ratio, in, out))
    return err;
  store(final1, out[0]);
  store(final2, out[1]);
  store(final3, out[2]);
  return 0;
}

VESK_API int vesk_calculate_initial_position(vesk_positioner positioner, unsigned int reserved,
                                             double ratio, double final1, double final2,
                                             double final3, double *initial1, double *initial2,
                                             double *initial3) {
  if (reserved != 0 || positioner == nullptr)
    return VESK_ERR_ARGUMENT;
  if (int err = update_positioner(positioner, ratio))
    return err;
  const double d[3] = {final1 - positioner->matrix[0][3], final2 - positioner->matrix[1][3],
                       final3 - positioner->matrix[2][3]};
  double *out[3] = {initial1, initial2, initial3};
  const auto &m = positioner->matrix;
  for (int i = 0; i < 3; ++i)
    store(out[i], m[0][i] * d[0] + m[1][i] * d[1] + m[2][i] * d[2]);
  return 0;
}

// ---- Goniometers ----

VESK_API int vesk_construct_goniometer(vesk_handle handle, vesk_goniometer *goniometer) {
  if (goniometer == nullptr)
    return VESK_ERR_ARGUMENT;
  *goniometer = nullptr;
  const char *diffrn_id = nullptr, *measurement = nullptr;
  if (int err = vesk_get_diffrn_id(handle, &diffrn_id))
    return err;
  if (is_missing(diffrn_id))
    return VESK_ERR_NOTFOUND;
  if (int err = find_column_of(handle, "diffrn_measurement", "diffrn_id"))
    return err;
  if (int err = find_key_row(handle, diffrn_id))
    return err;
  if (int err = vesk_find_column(handle, "id"))
    return err;
  if (int err = key_value(handle, &measurement))
    return err;
  const TextCopy measurement_id(measurement);
  if (!measurement_id.ok())
    return VESK_ERR_ALLOC;
  vesk_positioner p = nullptr;
  if (int err = vesk_make_positioner(&p))
    return err;
  AxisRows rows;
  int err = 0;
  for (unsigned int row = 0; err == 0; ++row) {
    if ((err = vesk_find_category(handle, "diffrn_measurement_axis")) != 0)
      break;
    if (vesk_find_column(handle, "measurement_id") != 0 &&
        (err = vesk_find_column(handle, "id")) != 0)
      break;
    if (vesk_select_row(handle, row) != 0)
      break;
    const char *value = nullptr;
    if ((err = vesk_get_value(handle, &value)) != 0)
      break;
    if (value == nullptr || vesk_cistrcmp(value, measurement_id.get()) != 0)
      continue;
    const char *axis_id = nullptr;
    if ((err = vesk_find_column(handle, "axis_id")) != 0 ||
        (err = key_value(handle, &axis_id)) != 0)
      break;
    err = read_positioner_axis(handle, p, axis_id, 1, &rows);
  }
  if (err == 0)
    err = vesk_connect_axes(p);
  if (err != 0) {
    return err | vesk_free_positioner(p);
  }
  *goniometer = p;
  return 0;
}

VESK_API int vesk_free_goniometer(vesk_goniometer goniometer) {
  return vesk_free_positioner(goniometer);
}

namespace {

// The scanned axis: the first rotation axis in chain order that moves.
const vesk_axis_struct *scanned_axis(vesk_goniometer g) {
  for (size_t k = 0; k < g->axes; ++k)
    if (g->axis[k].type == VESK_ROTATION_AXIS && g->axis[k].increment != 0)
      return &g->axis[k];
  return nullptr;
}

}  // namespace

VESK_API int vesk_get_rotation_axis(vesk_goniometer goniometer, unsigned int reserved,
                                    double *vector1, double *vector2, double *vector3) {
  if (reserved != 0 || goniometer == nullptr)
    return VESK_ERR_ARGUMENT;
  const vesk_axis_struct *axis = scanned_axis(goniometer);
  if (axis == nullptr)
    return VESK_ERR_NOTFOUND;
  store(vector1, axis->vector[0]);
  store(vector2, axis->vector[1]);
  store(vector3, axis->vector[2]);
  return 0;
}

VESK_API int vesk_get_rotation_range(vesk_goniometer goniometer, unsigned int reserved,
                                     double *start, double *increment) {
  if (reserved != 0 || goniometer == nullptr)
    return VESK_ERR_ARGUMENT;
  const vesk_axis_struct *axis = scanned_axis(goniometer);
  if (axis == nullptr)
    return VESK_ERR_NOTFOUND;
  store(start, axis->start);
  store(increment, axis->increment);
  return 0;
}

VESK_API int vesk_rotate_vector(vesk_goniometer goniometer, unsigned int reserved, double ratio,
                                double initial1, double initial2, double initial3,
                                double *final1, double *final2, double *final3) {
  if (reserved != 0 || goniometer == nullptr)
    return VESK_ERR_ARGUMENT;
  if (int err = update_positioner(goniometer, ratio))
    return err;
  const auto &m = goniometer->matrix;
  const double v[3] = {initial1, initial2, initial3};
  double *out[3] = {final1, final2, final3};
  for (int i = 0; i < 3; ++i)
    store(out[i], m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2]);
  return 0;
}

VESK_API int vesk_get_reciprocal(vesk_goniometer goniometer, unsigned int reserved, double ratio,
                                 double wavelength, double real1, double real2, double real3,
                                 double *reciprocal1, double *reciprocal2, double *reciprocal3) {
  if (reserved != 0 || goniometer == nullptr || !(wavelength > 0) || !std::isfinite(wavelength))
    return VESK_ERR_ARGUMENT;
  const double length = std::sqrt(real1 * real1 + real2 * real2 + real3 * real3);
  if (!(length > 0) || !std::isfinite(length))
    return VESK_ERR_ARGUMENT;
  if (int err = update_positioner(goniometer, ratio))
    return err;
  const double l = length * wavelength;
  const double s[3] = {real1 / l, real2 / l, 1 / wavelength + real3 / l};
  // A scattering vector is a direction: only the rotations bring it back
  // to the crystal, whatever translations the goniometer carries.
  const auto &m = goniometer->matrix;
  double *out[3] = {reciprocal1, reciprocal2, reciprocal3};
  for (int i = 0; i < 3; ++i)
    store(out[i], m[0][i] * s[0] + m[1][i] * s[1] + m[2][i] * s[2]);
  return 0;
}
