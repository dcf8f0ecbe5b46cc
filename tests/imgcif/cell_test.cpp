// Unit cells, reciprocal cells and the orientation matrix: volumes and
// reciprocals against the closed forms of each crystal system, values
// read and written through files, impossible cells refused.
#include <cmath>
#include <string>

#include "imgcif_test_support.h"

namespace {

using imgcif_test::cell;
using imgcif_test::Handle;
using imgcif_test::read_text;

constexpr double kDeg = M_PI / 180;

struct CellCase {
  const char *system;
  double cell[6];
  double volume;      // closed form for the system
  double reciprocal[6];
};

// Closed forms: cubic a^3, reciprocal 1/a; tetragonal and orthorhombic
// abc, reciprocal lengths 1/a, 1/b, 1/c; hexagonal a^2 c sin 120,
// a* = 2 / (a sqrt 3), c* = 1/c, gamma* = 60; monoclinic abc sin beta,
// a* = 1 / (a sin beta), b* = 1/b, c* = 1 / (c sin beta), beta* = 180 -
// beta.  The triclinic cell's figures are worked from the general
// formulas by hand (to eight figures) in the comment beside it.
const CellCase kCells[] = {
    {"cubic", {10, 10, 10, 90, 90, 90}, 1000, {0.1, 0.1, 0.1, 90, 90, 90}},
    {"tetragonal", {4, 4, 9, 90, 90, 90}, 144, {0.25, 0.25, 1.0 / 9, 90, 90, 90}},
    {"orthorhombic", {3, 5, 8, 90, 90, 90}, 120, {1.0 / 3, 0.2, 0.125, 90, 90, 90}},
    {"hexagonal",
     {3, 3, 5, 90, 90, 120},
     45 * 0.86602540378443865,
     {2 / (3 * std::sqrt(3.0)), 2 / (3 * std::sqrt(3.0)), 0.2, 90, 90, 60}},
    {"monoclinic",
     {6, 7, 8, 90, 110, 90},
     336 * 0.93969262078590838,
     {1 / (6 * 0.93969262078590838), 1.0 / 7, 1 / (8 * 0.93969262078590838), 90, 70, 90}},
    {"rhombohedral (all 60)",
     {2, 2, 2, 60, 60, 60},
     8 / std::sqrt(2.0),  // a^3 / sqrt 2 for the face-centred cubic primitive cell
     {std::sqrt(6.0) / 4, std::sqrt(6.0) / 4, std::sqrt(6.0) / 4, 109.47122063449069,
      109.47122063449069, 109.47122063449069}},
};

TEST(Cell, VolumesAndReciprocalsOfEverySystem) {
  for (const CellCase &c : kCells) {
    double in[6];
    std::copy(std::begin(c.cell), std::end(c.cell), in);
    double volume = 0, r[6] = {0};
    ASSERT_EQ(vesk_compute_cell_volume(in, &volume), 0) << c.system;
    EXPECT_NEAR(volume, c.volume, 1e-9 * c.volume) << c.system;
    ASSERT_EQ(vesk_compute_reciprocal_cell(in, r), 0) << c.system;
    for (int k = 0; k < 6; ++k)
      EXPECT_NEAR(r[k], c.reciprocal[k], 1e-9) << c.system << " item " << k;
    // The reciprocal of the reciprocal is the cell.
    double back[6];
    ASSERT_EQ(vesk_compute_reciprocal_cell(r, back), 0) << c.system;
    for (int k = 0; k < 6; ++k)
      EXPECT_NEAR(back[k], c.cell[k], 1e-9) << c.system << " back " << k;
    // And V* = 1 / V.
    double rv = 0;
    ASSERT_EQ(vesk_compute_cell_volume(r, &rv), 0);
    EXPECT_NEAR(rv * volume, 1, 1e-12) << c.system;
  }
}

TEST(Cell, TriclinicAgainstTheMetricTensor) {
  // The reciprocal metric is the inverse of G = [a.a a.b a.c; ...]; its
  // diagonal gives a*^2, b*^2, c*^2 and its off-diagonal the angles.
  double c[6] = {5.1, 6.3, 7.7, 82, 104, 95.5};
  const double a = c[0], b = c[1], cc = c[2];
  const double ca = std::cos(c[3] * kDeg), cb = std::cos(c[4] * kDeg), cg = std::cos(c[5] * kDeg);
  const double g[3][3] = {{a * a, a * b * cg, a * cc * cb},
                          {a * b * cg, b * b, b * cc * ca},
                          {a * cc * cb, b * cc * ca, cc * cc}};
  const double det = g[0][0] * (g[1][1] * g[2][2] - g[1][2] * g[2][1]) -
                     g[0][1] * (g[1][0] * g[2][2] - g[1][2] * g[2][0]) +
                     g[0][2] * (g[1][0] * g[2][1] - g[1][1] * g[2][0]);
  double inv[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
      inv[i][j] = (g[i1][j1] * g[i2][j2] - g[i1][j2] * g[i2][j1]) / det;
    }
  double volume = 0, r[6];
  ASSERT_EQ(vesk_compute_cell_volume(c, &volume), 0);
  EXPECT_NEAR(volume, std::sqrt(det), 1e-9);
  ASSERT_EQ(vesk_compute_reciprocal_cell(c, r), 0);
  const double as = std::sqrt(inv[0][0]), bs = std::sqrt(inv[1][1]), cs = std::sqrt(inv[2][2]);
  EXPECT_NEAR(r[0], as, 1e-12);
  EXPECT_NEAR(r[1], bs, 1e-12);
  EXPECT_NEAR(r[2], cs, 1e-12);
  EXPECT_NEAR(r[3], std::acos(inv[1][2] / (bs * cs)) / kDeg, 1e-9);
  EXPECT_NEAR(r[4], std::acos(inv[0][2] / (as * cs)) / kDeg, 1e-9);
  EXPECT_NEAR(r[5], std::acos(inv[0][1] / (as * bs)) / kDeg, 1e-9);
}

TEST(Cell, ImpossibleCellsAreRefusedWithoutANumber) {
  struct Bad {
    const char *what;
    double cell[6];
    int volume_err, reciprocal_err;
  };
  const Bad cases[] = {
      // 10 + 20 < 100: no three edges meet at such angles.
      {"angles that cannot close", {5, 5, 5, 10, 20, 100}, VESK_ERR_UNDEFINED, VESK_ERR_ARGUMENT},
      {"zero edge", {0, 5, 5, 90, 90, 90}, 0, VESK_ERR_ARGUMENT},
      {"negative edge", {-5, 5, 5, 90, 90, 90}, 0, VESK_ERR_ARGUMENT},
      {"not a number", {NAN, 5, 5, 90, 90, 90}, VESK_ERR_UNDEFINED, VESK_ERR_ARGUMENT},
      {"infinite edge", {INFINITY, 5, 5, 90, 90, 90}, 0, VESK_ERR_ARGUMENT},
  };
  for (const Bad &c : cases) {
    double in[6];
    std::copy(std::begin(c.cell), std::end(c.cell), in);
    double volume = -7, r[6] = {-7, -7, -7, -7, -7, -7};
    EXPECT_EQ(vesk_compute_cell_volume(in, &volume), c.volume_err) << c.what;
    EXPECT_FALSE(std::isnan(volume)) << c.what;
    EXPECT_EQ(vesk_compute_reciprocal_cell(in, r), c.reciprocal_err) << c.what;
    for (double x : r)
      EXPECT_EQ(x, -7) << c.what << ": nothing stored";
  }
  double v = 0, r[6];
  EXPECT_EQ(vesk_compute_cell_volume(nullptr, &v), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_compute_reciprocal_cell(nullptr, r), VESK_ERR_ARGUMENT);
}

// Uncertainties propagated to first order, against the derivatives of the
// closed forms worked out by hand: for an orthorhombic cell V = abc, so
// sigma_V^2 = (bc sigma_a)^2 + (ca sigma_b)^2 + (ab sigma_c)^2 and the angles
// (whose derivatives vanish at 90 degrees) add nothing; a* = 1/a gives
// sigma_a* = sigma_a / a^2; and alpha* = 180 - alpha, so sigma_alpha* =
// sigma_alpha.  For a monoclinic cell V = abc sin(beta), so sigma_V =
// abc |cos(beta)| sigma_beta (in radians), and a* = 1 / (a sin(beta)).
TEST(Cell, UncertaintiesPropagateToVolumeAndReciprocalCell) {
  {
    double c[6] = {5, 6, 7, 90, 90, 90}, e[6] = {0.01, 0.02, 0.03, 0.1, 0.1, 0.1};
    double v = 0, sv = 0, r[6], sr[6];
    ASSERT_EQ(vesk_compute_cell_volume_esd(c, e, &v, &sv), 0);
    EXPECT_NEAR(v, 210, 1e-9);
    EXPECT_NEAR(sv, std::sqrt(0.42 * 0.42 + 0.7 * 0.7 + 0.9 * 0.9), 1e-8);
    ASSERT_EQ(vesk_compute_reciprocal_cell_esd(c, e, r, sr), 0);
    EXPECT_NEAR(r[0], 0.2, 1e-12);
    EXPECT_NEAR(sr[0], 0.01 / 25, 1e-10);
    EXPECT_NEAR(sr[1], 0.02 / 36, 1e-10);
    EXPECT_NEAR(sr[2], 0.03 / 49, 1e-10);
    for (int k = 3; k < 6; ++k) {
      EXPECT_NEAR(r[k], 90, 1e-9);
      EXPECT_NEAR(sr[k], 0.1, 1e-7) << "angle " << k;
    }
  }
  {
    const double beta = 110 * kDeg;
    double c[6] = {6, 7, 8, 90, 110, 90}, e[6] = {0.02, 0, 0, 0, 0.05, 0};
    double v = 0, sv = 0, r[6], sr[6];
    ASSERT_EQ(vesk_compute_cell_volume_esd(c, e, &v, &sv), 0);
    EXPECT_NEAR(v, 336 * std::sin(beta), 1e-9);
    const double from_a = 56 * std::sin(beta) * 0.02;
    const double from_beta = 336 * std::fabs(std::cos(beta)) * 0.05 * kDeg;
    EXPECT_NEAR(sv, std::hypot(from_a, from_beta), 1e-8);
    ASSERT_EQ(vesk_compute_reciprocal_cell_esd(c, e, r, sr), 0);
    EXPECT_NEAR(r[0], 1 / (6 * std::sin(beta)), 1e-12);
    const double da = 0.02 / (36 * std::sin(beta));
    const double dbeta = std::fabs(std::cos(beta)) / (6 * std::sin(beta) * std::sin(beta)) * 0.05 * kDeg;
    EXPECT_NEAR(sr[0], std::hypot(da, dbeta), 1e-10);
    EXPECT_NEAR(r[4], 70, 1e-9);
    EXPECT_NEAR(sr[4], 0.05, 1e-7);
    EXPECT_NEAR(sr[1], 0, 1e-12) << "b* = 1/b depends on nothing uncertain";
  }
  // Bad uncertainties and impossible cells store nothing.
  const struct {
    const char *what;
    double cell[6], esd[6];
    int volume_err, reciprocal_err;
  } bad[] = {
      {"negative uncertainty", {5, 5, 5, 90, 90, 90}, {-0.1, 0, 0, 0, 0, 0}, VESK_ERR_ARGUMENT,
       VESK_ERR_ARGUMENT},
      {"uncertainty not a number", {5, 5, 5, 90, 90, 90}, {0, NAN, 0, 0, 0, 0}, VESK_ERR_ARGUMENT,
       VESK_ERR_ARGUMENT},
      {"angles that cannot close", {5, 5, 5, 10, 20, 100}, {0.1, 0, 0, 0, 0, 0},
       VESK_ERR_UNDEFINED, VESK_ERR_ARGUMENT},
  };
  for (const auto &b : bad) {
    double c[6], e[6];
    std::copy(std::begin(b.cell), std::end(b.cell), c);
    std::copy(std::begin(b.esd), std::end(b.esd), e);
    double v = -7, sv = -7, r[6] = {-7, -7, -7, -7, -7, -7}, sr[6] = {-7, -7, -7, -7, -7, -7};
    EXPECT_EQ(vesk_compute_cell_volume_esd(c, e, &v, &sv), b.volume_err) << b.what;
    EXPECT_EQ(v, -7) << b.what;
    EXPECT_EQ(sv, -7) << b.what;
    EXPECT_EQ(vesk_compute_reciprocal_cell_esd(c, e, r, sr), b.reciprocal_err) << b.what;
    for (int k = 0; k < 6; ++k)
      EXPECT_TRUE(r[k] == -7 && sr[k] == -7) << b.what << ": nothing stored";
  }
  double c[6] = {5, 5, 5, 90, 90, 90}, v, sv;
  EXPECT_EQ(vesk_compute_cell_volume_esd(c, nullptr, &v, &sv), VESK_ERR_ARGUMENT);
}

TEST(CellFile, ReadingMakesMissingItemsZero) {
  Handle h;
  ASSERT_EQ(read_text(h, "data_x\n_diffrn.id EXPT\n_cell.length_a 5\n_cell.angle_beta ?\n"), 0);
  double c[6] = {-1, -1, -1, -1, -1, -1};
  ASSERT_EQ(vesk_get_unit_cell(h, c, nullptr), 0);
  const double want[6] = {5, 0, 0, 0, 0, 0};
  for (int k = 0; k < 6; ++k)
    EXPECT_EQ(c[k], want[k]) << k;
  EXPECT_EQ(cell(h, "cell", "length_b"), "0");
  EXPECT_EQ(cell(h, "cell", "angle_gamma"), "0");
  EXPECT_EQ(cell(h, "cell", "length_a"), "5");

  Handle none;
  ASSERT_EQ(read_text(none, "data_x\n_diffrn.id EXPT\n"), 0);
  EXPECT_EQ(vesk_get_unit_cell(none, c, c), VESK_ERR_NOTFOUND);
  EXPECT_EQ(vesk_get_reciprocal_cell(none, c, nullptr), VESK_ERR_NOTFOUND);
}

TEST(CellFile, CellsAndUncertaintiesThroughAWrittenFile) {
  Handle h;
  ASSERT_EQ(read_text(h, "data_x\n_diffrn.id EXPT\n"), 0);
  double c[6] = {5.4311, 5.4311, 5.4311, 90, 90, 90};
  double esd[6] = {0.0002, 0.0002, 0.0003, 0.01, 0.02, 0.03};
  ASSERT_EQ(vesk_set_unit_cell(h, c, esd), 0);
  EXPECT_EQ(cell(h, "cell", "entry_id"), "EXPT");
  double rc[6], resd[6] = {1e-5, 1e-5, 1e-5, 0, 0, 0};
  ASSERT_EQ(vesk_compute_reciprocal_cell(c, rc), 0);
  ASSERT_EQ(vesk_set_reciprocal_cell(h, rc, resd), 0);

  Handle back;
  ASSERT_EQ(read_text(back, imgcif_test::write_text(h, VESK_OUTPUT_CIF)), 0);
  double got[6], got_esd[6];
  ASSERT_EQ(vesk_get_unit_cell(back, got, got_esd), 0);
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(got[k], c[k]) << k;
    EXPECT_EQ(got_esd[k], esd[k]) << k;
  }
  ASSERT_EQ(vesk_get_reciprocal_cell(back, got, got_esd), 0);
  for (int k = 0; k < 6; ++k) {
    EXPECT_NEAR(got[k], rc[k], 1e-13) << k;
    EXPECT_EQ(got_esd[k], resd[k]) << k;
  }

  // An entry identifier already there is kept; the experiment must exist.
  Handle kept;
  ASSERT_EQ(read_text(kept, "data_x\n_diffrn.id EXPT\n_cell.entry_id X\n"), 0);
  ASSERT_EQ(vesk_set_unit_cell(kept, c, nullptr), 0);
  EXPECT_EQ(cell(kept, "cell", "entry_id"), "X");
  EXPECT_EQ(cell(kept, "cell", "length_a_esd"), "<error>");
  Handle orphan;
  ASSERT_EQ(read_text(orphan, "data_x\n_cell.entry_id X\n"), 0);
  EXPECT_EQ(vesk_set_unit_cell(orphan, c, esd), VESK_ERR_NOTFOUND);
}

TEST(CellFile, OrientationMatrixRoundTrip) {
  Handle h;
  ASSERT_EQ(read_text(h, "data_x\n_diffrn.id EXPT\n"), 0);
  EXPECT_EQ(vesk_get_orientation_matrix(h, nullptr), VESK_ERR_NOTFOUND);
  // U a rotation of 30 degrees about z, B the cubic 1/a.
  const double s = 0.5, c = std::sqrt(3.0) / 2, b = 1 / 5.4311;
  double ub[9] = {c * b, -s * b, 0, s * b, c * b, 0, 0, 0, b};
  ASSERT_EQ(vesk_set_orientation_matrix(h, ub), 0);
  EXPECT_EQ(cell(h, "diffrn_orient_matrix", "diffrn_id"), "EXPT");
  EXPECT_EQ(vesk_get_orientation_matrix(h, nullptr), 0);
  for (int ciforcbf : {VESK_OUTPUT_CIF, VESK_OUTPUT_CBF}) {
    Handle back;
    ASSERT_EQ(read_text(back, imgcif_test::write_text(h, ciforcbf)), 0);
    double got[9];
    ASSERT_EQ(vesk_get_orientation_matrix(back, got), 0);
    for (int k = 0; k < 9; ++k)
      EXPECT_NEAR(got[k], ub[k], 1e-14) << k;
  }
  // A missing column: the positions before it are filled.
  Handle part;
  ASSERT_EQ(read_text(part, "data_x\n_diffrn_orient_matrix.UB[1][1] 2\n_diffrn_orient_matrix.UB[1][2] 3\n"), 0);
  double got[9] = {0};
  EXPECT_EQ(vesk_get_orientation_matrix(part, got), VESK_ERR_NOTFOUND);
  EXPECT_EQ(got[0], 2);
  EXPECT_EQ(got[1], 3);
}

}  // namespace
