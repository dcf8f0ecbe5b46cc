// The unit cell, the reciprocal cell and the orientation matrix of the
// crystal, and the volume and reciprocal of a direct cell.
#include <algorithm>
#include <cmath>

#include "detail/imgcif_chain.h"
#include "vesk_alloc.h"
#include "vesk_handle.h"
#include "vesk_simple.h"

namespace vesk::detail::imgcif {
namespace {

constexpr const char *kRealFormat = "%-.15g";
constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr double kDegreesPerRadian = 57.29577951308232;

struct CellItems {
  const char *value[6];
  const char *esd[6];
};

constexpr CellItems kDirect = {
    {"length_a", "length_b", "length_c", "angle_alpha", "angle_beta", "angle_gamma"},
    {"length_a_esd", "length_b_esd", "length_c_esd", "angle_alpha_esd", "angle_beta_esd",
     "angle_gamma_esd"}};
constexpr CellItems kReciprocal = {
    {"reciprocal_length_a", "reciprocal_length_b", "reciprocal_length_c",
     "reciprocal_angle_alpha", "reciprocal_angle_beta", "reciprocal_angle_gamma"},
    {"reciprocal_length_a_esd", "reciprocal_length_b_esd", "reciprocal_length_c_esd",
     "reciprocal_angle_alpha_esd", "reciprocal_angle_beta_esd", "reciprocal_angle_gamma_esd"}};

constexpr const char *kMatrix[9] = {"UB[1][1]", "UB[1][2]", "UB[1][3]", "UB[2][1]", "UB[2][2]",
                                    "UB[2][3]", "UB[3][1]", "UB[3][2]", "UB[3][3]"};

// Reads six items of row 0; an item that is missing or not a number is
// made and read as 0.
int read_six(vesk_handle handle, const char *const names[6], double out[6]) {
  for (int k = 0; k < 6; ++k) {
    double value = 0;
    if (int err = vesk_require_column_doublevalue(handle, names[k], &value, 0))
      return err;
    out[k] = value;
  }
  return 0;
}

int write_six(vesk_handle handle, const char *const names[6], const double in[6]) {
  for (int k = 0; k < 6; ++k) {
    if (int err = vesk_require_column(handle, names[k]))
      return err;
    if (int err = vesk_set_doublevalue(handle, kRealFormat, in[k]))
      return err;
  }
  return 0;
}

int get_cell(vesk_handle handle, const CellItems &items, double cell[6], double esd[6]) {
  if (int err = vesk_find_category(handle, "cell"))
    return err;
  if (int err = vesk_rewind_row(handle))
    return err;
  if (cell != nullptr)
    if (int err = read_six(handle, items.value, cell))
      return err;
  if (esd != nullptr)
    if (int err = read_six(handle, items.esd, esd))
      return err;
  return 0;
}

// With the cursor on a key column of a category's row 0: fills an empty
// key with the experiment identifier.
int fill_key(vesk_handle handle, const char *diffrn_id) {
  const char *value = nullptr;
  if (int err = vesk_get_value(handle, &value))
    return err;
  if (!is_missing(value) || is_missing(diffrn_id))
    return 0;
  return vesk_set_value(handle, diffrn_id);
}

// Requires a category keyed to the experiment, its key column and row 0.
int experiment_row(vesk_handle handle, const char *category, const char *key) {
  const char *id = nullptr;
  if (int err = vesk_get_diffrn_id(handle, &id))
    return err;
  const TextCopy diffrn_id(id);
  if (!diffrn_id.ok())
    return VESK_ERR_ALLOC;
  if (int err = require_column_of(handle, category, key))
    return err;
  if (int err = first_row(handle))
    return err;
  return fill_key(handle, diffrn_id.get());
}

int set_cell(vesk_handle handle, const CellItems &items, const double cell[6],
             const double esd[6]) {
  if (int err = experiment_row(handle, "cell", "entry_id"))
    return err;
  if (cell != nullptr)
    if (int err = write_six(handle, items.value, cell))
      return err;
  if (esd != nullptr)
    if (int err = write_six(handle, items.esd, esd))
      return err;
  return 0;
}

int cell_volume(const double cell[6], double *volume) {
  const double ca = std::cos(cell[3] * kRadiansPerDegree);
  const double cb = std::cos(cell[4] * kRadiansPerDegree);
  const double cg = std::cos(cell[5] * kRadiansPerDegree);
  const double radicand = 1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg;
  // Angles no cell can have (one larger than the other two together, say)
  // give a negative radicand: such a cell has no volume.
  const double v = cell[0] * cell[1] * cell[2] * std::sqrt(radicand);
  if (std::isnan(v))
    return VESK_ERR_UNDEFINED;
  *volume = v;
  return 0;
}

// The reciprocal cell a*, b*, c*, alpha*, beta*, gamma* of a direct cell.
// A volume that is not greater than 0, NaN included, leaves nothing to
// divide by.
int reciprocal_cell(const double cell[6], double rcell[6]) {
  double v = 0;
  if (cell_volume(cell, &v) != 0 || !(v > 0) || !std::isfinite(v))
    return VESK_ERR_ARGUMENT;
  const double al = cell[3] * kRadiansPerDegree, be = cell[4] * kRadiansPerDegree,
               ga = cell[5] * kRadiansPerDegree;
  const double ca = std::cos(al), cb = std::cos(be), cg = std::cos(ga);
  const double sa = std::sin(al), sb = std::sin(be), sg = std::sin(ga);
  double out[6];
  out[0] = cell[1] * cell[2] * sa / v;
  out[1] = cell[2] * cell[0] * sb / v;
  out[2] = cell[0] * cell[1] * sg / v;
  const double cos_star[3] = {(cb * cg - ca) / (sb * sg), (cg * ca - cb) / (sg * sa),
                              (ca * cb - cg) / (sa * sb)};
  for (int k = 0; k < 3; ++k) {
    // Rounding can carry a cosine a hair past 1 for a cell close to flat.
    const double c = std::fmax(-1.0, std::fmin(1.0, cos_star[k]));
    out[3 + k] = std::atan2(std::sqrt(1 - c * c), c) * kDegreesPerRadian;
  }
  for (double value : out)
    if (!std::isfinite(value))
      return VESK_ERR_ARGUMENT;
  for (int k = 0; k < 6; ++k)
    rcell[k] = out[k];
  return 0;
}

int volume_of(const double cell[6], double volume[1]) {
  double v = 0;
  if (int err = cell_volume(cell, &v))
    return err;
  if (!std::isfinite(v))
    return VESK_ERR_ARGUMENT;
  volume[0] = v;
  return 0;
}

// First-order propagation of independent standard uncertainties through a
// function of the six cell parameters: sigma_f^2 = sum_k (df/dp_k sigma_k)^2.
// The partial derivatives are central differences with a step of a few
// millionths of the parameter's scale (a length, or a degree), which is far
// finer than any uncertainty a measurement gives, and accurate to about ten
// digits; next to the edge of what a cell can be the one side that is still
// a cell is used instead.
using CellFunction = int (*)(const double cell[6], double out[]);

int propagate(const double cell[6], const double esd[6], int n, CellFunction f, double value[],
              double sigma[]) {
  for (int k = 0; k < 6; ++k)
    if (!std::isfinite(esd[k]) || esd[k] < 0)
      return VESK_ERR_ARGUMENT;
  double centre[6];
  if (int err = f(cell, centre))
    return err;
  double sum[6] = {0, 0, 0, 0, 0, 0};
  for (int k = 0; k < 6; ++k) {
    if (esd[k] == 0)
      continue;
    const double scale = k < 3 ? std::fabs(cell[k]) : 1.0;
    const double h = 6e-6 * (scale > 0 ? scale : 1.0);
    double shifted[6], up[6], down[6];
    std::copy(cell, cell + 6, shifted);
    shifted[k] = cell[k] + h;
    const bool have_up = f(shifted, up) == 0;
    shifted[k] = cell[k] - h;
    const bool have_down = f(shifted, down) == 0;
    if (!have_up && !have_down)
      return VESK_ERR_ARGUMENT;
    for (int j = 0; j < n; ++j) {
      const double slope = have_up && have_down ? (up[j] - down[j]) / (2 * h)
                           : have_up            ? (up[j] - centre[j]) / h
                                                : (centre[j] - down[j]) / h;
      const double term = slope * esd[k];
      sum[j] += term * term;
    }
  }
  for (int j = 0; j < n; ++j) {
    value[j] = centre[j];
    sigma[j] = std::sqrt(sum[j]);
    if (!std::isfinite(sigma[j]))
      return VESK_ERR_ARGUMENT;
  }
  return 0;
}

}  // namespace
}  // namespace vesk::detail::imgcif

using namespace vesk::detail::imgcif;

VESK_API int vesk_get_unit_cell(vesk_handle handle, double cell[6], double cell_esd[6]) {
  return get_cell(handle, kDirect, cell, cell_esd);
}

VESK_API int vesk_set_unit_cell(vesk_handle handle, double cell[6], double cell_esd[6]) {
  return set_cell(handle, kDirect, cell, cell_esd);
}

VESK_API int vesk_get_reciprocal_cell(vesk_handle handle, double cell[6], double cell_esd[6]) {
  return get_cell(handle, kReciprocal, cell, cell_esd);
}

VESK_API int vesk_set_reciprocal_cell(vesk_handle handle, double cell[6], double cell_esd[6]) {
  return set_cell(handle, kReciprocal, cell, cell_esd);
}

VESK_API int vesk_compute_cell_volume(double cell[6], double *volume) {
  if (cell == nullptr || volume == nullptr)
    return VESK_ERR_ARGUMENT;
  return cell_volume(cell, volume);
}

VESK_API int vesk_compute_reciprocal_cell(double cell[6], double rcell[6]) {
  if (cell == nullptr || rcell == nullptr)
    return VESK_ERR_ARGUMENT;
  return reciprocal_cell(cell, rcell);
}

VESK_API int vesk_compute_cell_volume_esd(double cell[6], double cell_esd[6], double *volume,
                                          double *volume_esd) {
  if (cell == nullptr || cell_esd == nullptr || volume == nullptr || volume_esd == nullptr)
    return VESK_ERR_ARGUMENT;
  double v = 0, sigma = 0;
  if (int err = propagate(cell, cell_esd, 1, volume_of, &v, &sigma))
    return err;
  *volume = v;
  *volume_esd = sigma;
  return 0;
}

VESK_API int vesk_compute_reciprocal_cell_esd(double cell[6], double cell_esd[6],
                                              double rcell[6], double rcell_esd[6]) {
  if (cell == nullptr || cell_esd == nullptr || rcell == nullptr || rcell_esd == nullptr)
    return VESK_ERR_ARGUMENT;
  double r[6], sigma[6];
  if (int err = propagate(cell, cell_esd, 6, reciprocal_cell, r, sigma))
    return err;
  for (int k = 0; k < 6; ++k) {
    rcell[k] = r[k];
    rcell_esd[k] = sigma[k];
  }
  return 0;
}

VESK_API int vesk_get_orientation_matrix(vesk_handle handle, double ub_matrix[9]) {
  if (int err = vesk_find_category(handle, "diffrn_orient_matrix"))
    return err;
  if (int err = vesk_rewind_row(handle))
    return err;
  if (ub_matrix == nullptr)
    return 0;
  for (int k = 0; k < 9; ++k) {
    if (int err = vesk_find_column(handle, kMatrix[k]))
      return err;
    if (int err = vesk_get_doublevalue(handle, &ub_matrix[k]))
      return err;
  }
  return 0;
}

VESK_API int vesk_set_orientation_matrix(vesk_handle handle, double ub_matrix[9]) {
  if (int err = experiment_row(handle, "diffrn_orient_matrix", "diffrn_id"))
    return err;
  if (ub_matrix == nullptr)
    return 0;
  for (int k = 0; k < 9; ++k) {
    if (int err = vesk_require_column(handle, kMatrix[k]))
      return err;
    if (int err = vesk_set_doublevalue(handle, kRealFormat, ub_matrix[k]))
      return err;
  }
  return 0;
}
