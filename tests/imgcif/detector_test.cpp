// Detector geometry: pixel positions, normals, areas, distances and beam
// centres of detectors built in the tests, checked against points worked
// out by hand and against rotations built from axis and angle.
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "geometry_test_support.h"
#include "imgcif_test_support.h"

namespace {

using geometry_test::apply;
using geometry_test::compose;
using geometry_test::kTol;
using geometry_test::Rigid;
using geometry_test::rodrigues;
using geometry_test::translation;
using geometry_test::Vec;
using imgcif_test::cell;
using imgcif_test::Handle;
using imgcif_test::read_text;

struct Detector {
  vesk_detector d = nullptr;
  ~Detector() { EXPECT_EQ(vesk_free_detector(d), 0); }
  operator vesk_detector() const { return d; }
};

void expect_near(const Vec &got, const Vec &want, const std::string &what, double tol = kTol) {
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(got[i], want[i], tol) << what << " component " << i;
}

Vec pixel(vesk_detector d, double i1, double i2) {
  Vec c{NAN, NAN, NAN};
  EXPECT_EQ(vesk_get_pixel_coordinates(d, i1, i2, &c[0], &c[1], &c[2]), 0);
  return c;
}

Vec normal(vesk_detector d, double i1, double i2) {
  Vec n{NAN, NAN, NAN};
  EXPECT_EQ(vesk_get_pixel_normal(d, i1, i2, &n[0], &n[1], &n[2]), 0);
  return n;
}

// The detector of the worked example: ELEMENT_X along x (displacement
// -10, step 0.1, the fast axis), ELEMENT_Y along y (-20, 0.1, slow), on a
// translation of 100 along -z.  Placeholders let each test vary it.
std::string flat_detector(const std::string &x_disp = "-10", const std::string &x_step = "0.1",
                          const std::string &detector_axes = "DETECTOR_Z",
                          const std::string &extra_axes = "") {
  return R"(data_flat
_diffrn.id EXPT
_diffrn_detector.diffrn_id EXPT
_diffrn_detector.id DET
_diffrn_detector_element.id ELEMENT1
_diffrn_detector_element.detector_id DET
_diffrn_data_frame.id FRAME1
_diffrn_data_frame.detector_element_id ELEMENT1
_diffrn_data_frame.array_id ARRAY1
loop_
_diffrn_detector_axis.detector_id
_diffrn_detector_axis.axis_id
)" + std::string("DET ") + detector_axes + "\n" + R"(loop_
_axis.id
_axis.type
_axis.depends_on
_axis.vector[1]
_axis.vector[2]
_axis.vector[3]
_axis.offset[1]
_axis.offset[2]
_axis.offset[3]
DETECTOR_Z translation . 0 0 -1 0 0 0
ELEMENT_X translation ELEMENT_Y 1 0 0 0 0 0
ELEMENT_Y translation DETECTOR_Z 0 1 0 0 0 0
)" + extra_axes + R"(loop_
_diffrn_scan_axis.axis_id
_diffrn_scan_axis.displacement_start
_diffrn_scan_axis.displacement_increment
DETECTOR_Z 100 0
loop_
_diffrn_scan_frame_axis.axis_id
_diffrn_scan_frame_axis.displacement
DETECTOR_Z 100
loop_
_array_structure_list.array_id
_array_structure_list.index
_array_structure_list.dimension
_array_structure_list.precedence
_array_structure_list.direction
_array_structure_list.axis_set_id
ARRAY1 1 400 1 increasing ELEMENT_X
ARRAY1 2 300 2 increasing ELEMENT_Y
loop_
_array_structure_list_axis.axis_set_id
_array_structure_list_axis.axis_id
_array_structure_list_axis.displacement
_array_structure_list_axis.displacement_increment
ELEMENT_X ELEMENT_X )" + x_disp + " " + x_step + R"(
ELEMENT_Y ELEMENT_Y -20 0.1
)";
}

TEST(Detector, FlatDetectorOfTheWorkedExample) {
  Handle h;
  ASSERT_EQ(read_text(h, flat_detector()), 0);
  Detector d;
  ASSERT_EQ(vesk_construct_detector(h, &d.d, 0), 0);
  ASSERT_NE(d.d, nullptr);
  EXPECT_EQ(d.d->axes, 2u);
  // Pixel (0, 0) is at the two displacements, 100 down the beam.
  expect_near(pixel(d, 0, 0), {-10, -20, -100}, "pixel 0 0");
  // index2 is fast (x), index1 slow (y): pixel (3, 5) is 0.5 along x and
  // 0.3 along y from there.
  expect_near(pixel(d, 3, 5), {-9.5, -19.7, -100}, "pixel 3 5");
  // The pixel-centre convention: a half index is a pixel corner.
  expect_near(pixel(d, -0.5, -0.5), {-10.05, -20.05, -100}, "corner");
  expect_near(normal(d, 0, 0), {0, 0, 1}, "normal");
  Vec n{};
  ASSERT_EQ(vesk_get_detector_normal(d, &n[0], &n[1], &n[2]), 0);
  expect_near(n, {0, 0, 1}, "detector normal");
  double distance = 0, area = 0, projected = 0;
  ASSERT_EQ(vesk_get_detector_distance(d, &distance), 0);
  EXPECT_NEAR(distance, 100, kTol);
  ASSERT_EQ(vesk_get_pixel_area(d, 0, 0, &area, &projected), 0);
  EXPECT_NEAR(area, 0.01, 1e-12);
  // Seen from the origin the first corner (-10.05, -20.05, -100) of pixel
  // (0, 0) tilts it by the angle whose cosine is 100 / |corner|.
  const double r = std::sqrt(10.05 * 10.05 + 20.05 * 20.05 + 100 * 100);
  EXPECT_NEAR(projected, 0.01 * 100 / r, 1e-12);
  double i1 = 0, i2 = 0, c1 = 0, c2 = 0;
  ASSERT_EQ(vesk_get_beam_center(d, &i1, &i2, &c1, &c2), 0);
  EXPECT_NEAR(i1, 200, 1e-9);
  EXPECT_NEAR(i2, 100, 1e-9);
  EXPECT_NEAR(c1, 20, 1e-9);
  EXPECT_NEAR(c2, 10, 1e-9);
  double size = 0;
  ASSERT_EQ(vesk_get_inferred_pixel_size(d, 1, &size), 0);
  EXPECT_EQ(size, 0.1);
  ASSERT_EQ(vesk_get_inferred_pixel_size(d, -1, &size), 0);
  EXPECT_EQ(size, 0.1);
  for (int bad : {0, 3, -3})
    EXPECT_EQ(vesk_get_inferred_pixel_size(d, bad, &size), VESK_ERR_ARGUMENT) << bad;
}

TEST(Detector, ReversedFastAxis) {
  // ELEMENT_X from +10 in steps of -0.1: the beam (x = 0) is still 100
  // pixels in, so index2 = 100 and center2 = 100 * -0.1 = -10.
  Handle h;
  ASSERT_EQ(read_text(h, flat_detector("10", "-0.1")), 0);
  Detector d;
  ASSERT_EQ(vesk_construct_detector(h, &d.d, 0), 0);
  double i1 = 0, i2 = 0, c1 = 0, c2 = 0, size = 0;
  ASSERT_EQ(vesk_get_beam_center(d, &i1, &i2, &c1, &c2), 0);
  EXPECT_NEAR(i2, 100, 1e-9);
  EXPECT_NEAR(c2, -10, 1e-9);
  ASSERT_EQ(vesk_get_inferred_pixel_size(d, 1, &size), 0);
  EXPECT_EQ(size, 0.1);
  // The normal is fast edge cross slow edge: (-x) cross y = -z.
  expect_near(normal(d, 0, 0), {0, 0, -1}, "normal");
}

TEST(Detector, SettingTheBeamCentreRewritesTheDisplacements) {
  Handle h;
  ASSERT_EQ(read_text(h, flat_detector()), 0);
  Detector d;
  ASSERT_EQ(vesk_construct_detector(h, &d.d, 0), 0);
  double c1 = 25, c2 = 15;
  ASSERT_EQ(vesk_set_beam_center(d, nullptr, nullptr, &c1, &c2), 0);
  EXPECT_EQ(cell(h, "array_structure_list_axis", "displacement", 1), "-25.000000");
  EXPECT_EQ(cell(h, "array_structure_list_axis", "displacement", 0), "-15.000000");
  EXPECT_EQ(cell(h, "diffrn_data_frame", "center_slow"), "25.000000");
  EXPECT_EQ(cell(h, "diffrn_data_frame", "center_fast"), "15.000000");
  EXPECT_EQ(cell(h, "diffrn_data_frame", "center_units"), "mm");
  // A fresh record sees the beam where it was put.
  Detector moved;
  ASSERT_EQ(vesk_construct_detector(h, &moved.d, 0), 0);
  double i1 = 0, i2 = 0;
  ASSERT_EQ(vesk_get_beam_center(moved, &i1, &i2, &c1, &c2), 0);
  EXPECT_NEAR(i1, 250, 1e-6);
  EXPECT_NEAR(i2, 150, 1e-6);

  // Indices given directly, for the reference surface: the reference
  // displacement is made and the element records the centre.
  Detector ref;
  ASSERT_EQ(vesk_construct_reference_detector(h, &ref.d, 0), 0);
  double j1 = 210, j2 = 90;
  ASSERT_EQ(vesk_set_reference_beam_center(ref, &j1, &j2, nullptr, nullptr), 0);
  EXPECT_EQ(cell(h, "array_structure_list_axis", "reference_displacement", 1), "-21.000000");
  EXPECT_EQ(cell(h, "array_structure_list_axis", "reference_displacement", 0), "-9.000000");
  EXPECT_EQ(cell(h, "diffrn_detector_element", "reference_center_slow"), "21.000000");
  EXPECT_EQ(cell(h, "diffrn_detector_element", "reference_center_fast"), "9.000000");
  EXPECT_EQ(cell(h, "diffrn_detector_element", "reference_center_units"), "mm");
  // Neither index nor centre.
  EXPECT_EQ(vesk_set_beam_center(d, nullptr, &j2, nullptr, nullptr), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_set_beam_center(nullptr, &j1, &j2, nullptr, nullptr), VESK_ERR_ARGUMENT);
}

TEST(Detector, ZeroStepIsRefusedOnlyWhereItDividesACentre) {
  // A fast axis with step 0: a centre given along it cannot be turned
  // into an index, but an index given along it needs no division.  The
  // surface is then degenerate, so the current beam centre is undefined.
  Handle h;
  ASSERT_EQ(read_text(h, flat_detector("-10", "0")), 0);
  Detector d;
  ASSERT_EQ(vesk_construct_detector(h, &d.d, 0), 0);
  double c1 = 25, c2 = 15, i2 = 100;
  EXPECT_EQ(vesk_set_beam_center(d, nullptr, nullptr, &c1, &c2), VESK_ERR_ARGUMENT);
  EXPECT_EQ(cell(h, "array_structure_list_axis", "displacement", 1), "-20");
  EXPECT_EQ(vesk_set_beam_center(d, nullptr, &i2, &c1, nullptr), VESK_ERR_UNDEFINED);
  double i1 = 0;
  EXPECT_EQ(vesk_get_beam_center(d, &i1, &i2, &c1, &c2), VESK_ERR_UNDEFINED);
  Vec n{};
  EXPECT_EQ(vesk_get_pixel_normal(d, 0, 0, &n[0], &n[1], &n[2]), VESK_ERR_UNDEFINED);
  double area = 0;
  EXPECT_EQ(vesk_get_pixel_area(d, 0, 0, &area, nullptr), VESK_ERR_UNDEFINED);
}

TEST(Detector, RequireMakesTheSurfaceMetadata) {
  // Only the element's array chain and the axis rows of the surface.
  const char kBare[] = R"(data_bare
_diffrn.id EXPT
_diffrn_detector.diffrn_id EXPT
_diffrn_detector.id DET
_diffrn_detector_element.id ELEMENT1
_diffrn_detector_element.detector_id DET
_diffrn_data_frame.detector_element_id ELEMENT1
_diffrn_data_frame.array_id ARRAY1
loop_
_axis.id
_axis.type
_axis.depends_on
_axis.vector[1]
_axis.vector[2]
_axis.vector[3]
ELEMENT_X translation ELEMENT_Y 1 0 0
ELEMENT_Y translation . 0 1 0
)";
  Handle h;
  ASSERT_EQ(read_text(h, kBare), 0);
  Detector none;
  EXPECT_EQ(vesk_construct_detector(h, &none.d, 0), VESK_ERR_NOTFOUND);
  EXPECT_EQ(none.d, nullptr);
  Detector d;
  ASSERT_EQ(vesk_require_detector(h, &d.d, 0), 0);
  EXPECT_EQ(d.d->axes, 2u);
  EXPECT_EQ(imgcif_test::rows(h, "array_structure_list"), 2u);
  EXPECT_EQ(cell(h, "array_structure_list", "axis_set_id", 0), "ELEMENT_X");
  EXPECT_EQ(cell(h, "array_structure_list", "precedence", 1), "2");
  EXPECT_EQ(cell(h, "array_structure_list_axis", "axis_id", 1), "ELEMENT_Y");
  EXPECT_EQ(cell(h, "array_structure_list_axis", "displacement", 0), "0");
  EXPECT_EQ(cell(h, "array_structure_list_axis", "displacement_increment", 1), "0");
  EXPECT_EQ(vesk_find_category(h, "diffrn_detector_axis"), 0);
  double c1 = 1, c2 = 2;
  EXPECT_EQ(vesk_set_beam_center(d, nullptr, nullptr, &c1, &c2), VESK_ERR_ARGUMENT);
  // Nothing more to make a second time.
  Detector again;
  ASSERT_EQ(vesk_require_detector(h, &again.d, 0), 0);
  EXPECT_EQ(imgcif_test::rows(h, "array_structure_list"), 2u);
}

TEST(Detector, BadSurfacesAreRefused) {
  struct Case {
    const char *what;
    std::string from, to;
    int err;
  };
  const Case cases[] = {
      {"precedence 3", "ARRAY1 2 300 2", "ARRAY1 2 300 3", VESK_ERR_FORMAT},
      {"precedence repeated", "ARRAY1 2 300 2", "ARRAY1 2 300 1", VESK_ERR_FORMAT},
      {"no fast axis", "ARRAY1 1 400 1", "ARRAY1 1 400 2", VESK_ERR_FORMAT},
      {"surface axis not in axis", "ELEMENT_Y ELEMENT_Y", "ELEMENT_Y ELEMENT_Q", VESK_ERR_NOTFOUND},
      {"zero vector", "ELEMENT_Y translation DETECTOR_Z 0 1 0", "ELEMENT_Y translation DETECTOR_Z 0 0 0", VESK_ERR_ARGUMENT},
      {"cycle", "DETECTOR_Z translation . ", "DETECTOR_Z translation ELEMENT_X ", VESK_ERR_NOTFOUND},
      {"no element", "_diffrn_detector_element.detector_id DET", "_diffrn_detector_element.detector_id OTHER", VESK_ERR_NOTFOUND},
  };
  for (const Case &c : cases) {
    std::string text = flat_detector();
    const size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.what;
    text.replace(at, c.from.size(), c.to);
    Handle h;
    ASSERT_EQ(read_text(h, text), 0) << c.what;
    Detector d;
    EXPECT_EQ(vesk_construct_detector(h, &d.d, 0), c.err) << c.what;
    EXPECT_EQ(d.d, nullptr) << c.what;
  }
  EXPECT_EQ(vesk_construct_detector(nullptr, nullptr, 0), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_free_detector(nullptr), 0);
  double x = 0;
  EXPECT_EQ(vesk_get_detector_distance(nullptr, &x), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_get_beam_center(nullptr, &x, &x, &x, &x), VESK_ERR_ARGUMENT);
}

TEST(Detector, OneSurfaceAxis) {
  std::string text = flat_detector();
  const std::string slow_row = "ARRAY1 2 300 2 increasing ELEMENT_Y\n";
  text.erase(text.find(slow_row), slow_row.size());
  const std::string on_y = "ELEMENT_X translation ELEMENT_Y";
  text.replace(text.find(on_y), on_y.size(), "ELEMENT_X translation DETECTOR_Z");
  Handle h;
  ASSERT_EQ(read_text(h, text), 0);
  Detector d;
  ASSERT_EQ(vesk_construct_detector(h, &d.d, 0), 0);
  EXPECT_EQ(d.d->axes, 1u);
  expect_near(pixel(d, 7, 5), {-9.5, 0, -100}, "a strip pixel");
  double x = 0;
  EXPECT_EQ(vesk_get_pixel_area(d, 0, 0, &x, &x), VESK_ERR_NOTIMPLEMENTED);
  EXPECT_EQ(vesk_get_beam_center(d, &x, &x, &x, &x), VESK_ERR_NOTIMPLEMENTED);
  EXPECT_EQ(vesk_set_beam_center(d, &x, &x, nullptr, nullptr), VESK_ERR_NOTIMPLEMENTED);
  Vec n{};
  EXPECT_EQ(vesk_get_pixel_normal(d, 0, 0, &n[0], &n[1], &n[2]), VESK_ERR_UNDEFINED);
  ASSERT_EQ(vesk_get_inferred_pixel_size(d, -1, &x), 0);
  EXPECT_EQ(x, 0.1);
}


// A realistic setup: a three-circle goniometer, and a 2463 x 2527 element
// of 0.172 mm pixels pitched by 5 degrees about y, 250 mm out on a
// two-theta arm turned 20 degrees about x.
const char kBeamline[] = R"(data_beamline
_diffrn.id EXPT
_diffrn_measurement.diffrn_id EXPT
_diffrn_measurement.id GONIOMETER
_diffrn_detector.diffrn_id EXPT
_diffrn_detector.id DET
_diffrn_detector_element.id ELEMENT1
_diffrn_detector_element.detector_id DET
_diffrn_data_frame.id FRAME1
_diffrn_data_frame.detector_element_id ELEMENT1
_diffrn_data_frame.array_id ARRAY1
loop_
_axis.id
_axis.type
_axis.depends_on
_axis.vector[1]
_axis.vector[2]
_axis.vector[3]
_axis.offset[1]
_axis.offset[2]
_axis.offset[3]
OMEGA rotation . 1 0 0 0 0 0
CHI rotation OMEGA 0 0 1 0 0 0
PHI rotation CHI 1 0 0 0 0 0
TWO_THETA rotation . 1 0 0 0 0 0
DETECTOR_Z translation TWO_THETA 0 0 -1 0 0 0
DETECTOR_PITCH rotation DETECTOR_Z 0 1 0 0 0 0
ELEMENT_X translation ELEMENT_Y 1 0 0 0 0 0
ELEMENT_Y translation DETECTOR_PITCH 0 1 0 0 0 0
loop_
_diffrn_measurement_axis.measurement_id
_diffrn_measurement_axis.axis_id
GONIOMETER OMEGA
GONIOMETER CHI
GONIOMETER PHI
loop_
_diffrn_detector_axis.detector_id
_diffrn_detector_axis.axis_id
DET TWO_THETA
DET DETECTOR_Z
DET DETECTOR_PITCH
loop_
_diffrn_scan_axis.axis_id
_diffrn_scan_axis.angle_start
_diffrn_scan_axis.angle_range
_diffrn_scan_axis.angle_increment
_diffrn_scan_axis.displacement_start
_diffrn_scan_axis.displacement_range
_diffrn_scan_axis.displacement_increment
OMEGA 15 0.1 0.1 . . .
CHI 45 0 0 . . .
PHI 60 0 0 . . .
TWO_THETA 20 0 0 . . .
DETECTOR_Z . . . 250 0 0
DETECTOR_PITCH 5 0 0 . . .
loop_
_diffrn_scan_frame_axis.frame_id
_diffrn_scan_frame_axis.axis_id
_diffrn_scan_frame_axis.angle
_diffrn_scan_frame_axis.displacement
FRAME1 OMEGA 15 .
FRAME1 CHI 45 .
FRAME1 PHI 60 .
FRAME1 TWO_THETA 20 .
FRAME1 DETECTOR_Z . 250
FRAME1 DETECTOR_PITCH 5 .
loop_
_array_structure_list.array_id
_array_structure_list.index
_array_structure_list.dimension
_array_structure_list.precedence
_array_structure_list.direction
_array_structure_list.axis_set_id
ARRAY1 1 2463 1 increasing ELEMENT_X
ARRAY1 2 2527 2 increasing ELEMENT_Y
loop_
_array_structure_list_axis.axis_set_id
_array_structure_list_axis.axis_id
_array_structure_list_axis.displacement
_array_structure_list_axis.displacement_increment
ELEMENT_X ELEMENT_X -211.732 0.172
ELEMENT_Y ELEMENT_Y -217.236 0.172
)";

// Where pixel (i1, i2) of the beamline detector is, built independently:
// the surface point (dx + 0.172 i2, dy + 0.172 i1, 0), pitched about y,
// carried 250 down -z, then swung with the arm about x.
Vec beamline_pixel(double i1, double i2, double two_theta = 20) {
  const Rigid m = compose(rodrigues({1, 0, 0}, two_theta),
                          compose(translation({0, 0, -250}), rodrigues({0, 1, 0}, 5)));
  return apply(m, {-211.732 + 0.172 * i2, -217.236 + 0.172 * i1, 0});
}

// Every geometric answer of the detector and goniometer of one handle.
struct Answers {
  std::vector<double> values;
};

Answers ask_everything(vesk_handle h) {
  Answers a;
  Detector d;
  EXPECT_EQ(vesk_construct_detector(h, &d.d, 0), 0);
  if (d.d == nullptr)
    return a;
  for (const auto &[i1, i2] : {std::pair{0.0, 0.0}, {1263.5, 1231.5}, {2526.0, 2462.0}}) {
    const Vec c = pixel(d, i1, i2), n = normal(d, i1, i2);
    a.values.insert(a.values.end(), {c[0], c[1], c[2], n[0], n[1], n[2]});
    double area = 0, projected = 0;
    EXPECT_EQ(vesk_get_pixel_area(d, i1, i2, &area, &projected), 0);
    a.values.insert(a.values.end(), {area, projected});
  }
  double distance = 0, i1 = 0, i2 = 0, c1 = 0, c2 = 0, size = 0;
  EXPECT_EQ(vesk_get_detector_distance(d, &distance), 0);
  EXPECT_EQ(vesk_get_beam_center(d, &i1, &i2, &c1, &c2), 0);
  EXPECT_EQ(vesk_get_inferred_pixel_size(d, 2, &size), 0);
  a.values.insert(a.values.end(), {distance, i1, i2, c1, c2, size});
  vesk_goniometer g = nullptr;
  EXPECT_EQ(vesk_construct_goniometer(h, &g), 0);
  double r[3] = {0, 0, 0}, start = 0, increment = 0;
  EXPECT_EQ(vesk_get_reciprocal(g, 0, 5, 0.9795, 0.1, 0.3, -1, &r[0], &r[1], &r[2]), 0);
  EXPECT_EQ(vesk_get_rotation_range(g, 0, &start, &increment), 0);
  a.values.insert(a.values.end(), {r[0], r[1], r[2], start, increment});
  EXPECT_EQ(vesk_free_goniometer(g), 0);
  return a;
}

TEST(Detector, TiltedDetectorOnATwoThetaArm) {
  Handle h;
  ASSERT_EQ(read_text(h, kBeamline), 0);
  Detector d;
  ASSERT_EQ(vesk_construct_detector(h, &d.d, 0), 0);
  ASSERT_EQ(d.d->positioner->axes, 5u);
  for (const auto &[i1, i2] : {std::pair{0.0, 0.0}, {100.0, 2000.0}, {2526.0, 2462.0}, {-0.5, 7.5}})
    expect_near(pixel(d, i1, i2), beamline_pixel(i1, i2), "pixel " + std::to_string(i1));
  // The surface normal is z pitched and swung.
  const Vec n = apply(compose(rodrigues({1, 0, 0}, 20), rodrigues({0, 1, 0}, 5)), {0, 0, 1});
  expect_near(normal(d, 1000, 1000), n, "normal");
  // The pitch sits after the distance translation, so the translation of
  // 250 meets the pitched plane at 5 degrees: the plane lies 250 cos 5
  // from the origin (the surface offsets lie in the plane).
  double distance = 0;
  ASSERT_EQ(vesk_get_detector_distance(d, &distance), 0);
  EXPECT_NEAR(distance, 250 * std::cos(5 * M_PI / 180), 1e-9);
  // The beam centre is the pixel whose centre lies on the beam (x = y = 0).
  double i1 = 0, i2 = 0, c1 = 0, c2 = 0;
  ASSERT_EQ(vesk_get_beam_center(d, &i1, &i2, &c1, &c2), 0);
  const Vec on_beam = beamline_pixel(i1, i2);
  EXPECT_NEAR(on_beam[0], 0, 1e-9);
  EXPECT_NEAR(on_beam[1], 0, 1e-9);
  EXPECT_NEAR(c1, i1 * 0.172, 1e-9);
  EXPECT_NEAR(c2, i2 * 0.172, 1e-9);
  // Pixel area, and the area seen from the origin at the pixel's corner.
  double area = 0, projected = 0;
  ASSERT_EQ(vesk_get_pixel_area(d, 10, 20, &area, &projected), 0);
  EXPECT_NEAR(area, 0.172 * 0.172, 1e-12);
  const Vec corner = beamline_pixel(9.5, 19.5);
  EXPECT_NEAR(projected, area * std::fabs(geometry_test::dot(corner, n)) / geometry_test::norm(corner),
              1e-12);

  // With the arm at 90 degrees the surface holds the beam direction: no
  // beam centre.
  ASSERT_EQ(vesk_set_axis_setting(h, 0, "TWO_THETA", 90, 0), 0);
  Detector up;
  ASSERT_EQ(vesk_construct_detector(h, &up.d, 0), 0);
  expect_near(pixel(up, 3, 4), beamline_pixel(3, 4, 90), "arm at 90");
  EXPECT_EQ(vesk_get_beam_center(up, &i1, &i2, &c1, &c2), VESK_ERR_UNDEFINED);
}

TEST(Detector, EveryAnswerSurvivesAWrittenFile) {
  Handle h;
  ASSERT_EQ(read_text(h, kBeamline), 0);
  const Answers before = ask_everything(h);
  ASSERT_EQ(before.values.size(), 35u);
  for (int ciforcbf : {0, 1}) {
    Handle back;
    ASSERT_EQ(read_text(back, imgcif_test::write_text(h, ciforcbf)), 0);
    const Answers after = ask_everything(back);
    ASSERT_EQ(after.values.size(), before.values.size());
    for (size_t k = 0; k < before.values.size(); ++k)
      EXPECT_DOUBLE_EQ(after.values[k], before.values[k]) << "answer " << k;
  }
}

// A detector on a chain of `motors` translations along -z, M0 on the
// laboratory frame and each M(k) on M(k - 1), each at 0.01 (reference
// 0.02), with the worked example's surface axes on the innermost motor;
// `parent` may break a link.
std::string long_detector(size_t motors, const std::function<std::string(size_t)> &parent) {
  std::string axes, members, scan, frame;
  for (size_t k = 0; k < motors; ++k) {
    const std::string id = "M" + std::to_string(k);
    axes += id + " translation " + parent(k) + " 0 0 -1\n";
    members += "DET " + id + "\n";
    scan += id + " 0.01 0\n";
    frame += id + " 0.01 0.02\n";
  }
  std::string text = flat_detector("-10", "0.1", "M0");
  const auto replace = [&](const std::string &from, const std::string &to) {
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  replace("DET M0\n", members);
  replace("DETECTOR_Z translation . 0 0 -1 0 0 0\n", "");
  replace("ELEMENT_Y translation DETECTOR_Z", "ELEMENT_Y translation M" + std::to_string(motors - 1));
  replace("_axis.offset[1]\n_axis.offset[2]\n_axis.offset[3]\n", "");
  replace("ELEMENT_X translation ELEMENT_Y 1 0 0 0 0 0\nELEMENT_Y translation M" +
              std::to_string(motors - 1) + " 0 1 0 0 0 0\n",
          axes + "ELEMENT_X translation ELEMENT_Y 1 0 0\nELEMENT_Y translation M" +
              std::to_string(motors - 1) + " 0 1 0\n");
  replace("DETECTOR_Z 100 0\n", scan);
  replace("_diffrn_scan_frame_axis.displacement\nDETECTOR_Z 100\n",
          "_diffrn_scan_frame_axis.displacement\n_diffrn_scan_frame_axis.reference_displacement\n" +
              frame);
  return text;
}

std::string motor_chain(size_t k) { return k == 0 ? "." : "M" + std::to_string(k - 1); }

TEST(Detector, OnTenThousandAxes) {
  // 9998 motors and the two surface axes: 10 000 axis rows.
  constexpr size_t kMotors = 9998;
  Handle h;
  ASSERT_EQ(read_text(h, long_detector(kMotors, motor_chain)), 0);
  Detector d;
  ASSERT_EQ(vesk_construct_detector(h, &d.d, 0), 0);
  ASSERT_EQ(d.d->positioner->axes, kMotors + 2);
  EXPECT_EQ(d.d->index[0], 0u);  // ELEMENT_X, innermost
  EXPECT_EQ(d.d->index[1], 1u);
  EXPECT_STREQ(d.d->positioner->axis[kMotors + 1].name, "M0");
  expect_near(pixel(d, 0, 0), {-10, -20, -0.01 * kMotors}, "pixel 0 0", 1e-9);
  Detector reference;
  ASSERT_EQ(vesk_construct_reference_detector(h, &reference.d, 0), 0);
  expect_near(pixel(reference, 3, 5), {-9.5, -19.7, -0.02 * kMotors}, "reference pixel", 1e-9);
}

TEST(Detector, BrokenLongChainsAreRefused) {
  constexpr size_t kMotors = 9998;
  const std::function<std::string(size_t)> cases[] = {
      [](size_t k) { return k == 5000 ? std::string("NOSUCH") : motor_chain(k); },
      [](size_t k) { return k == 0 ? std::string("ELEMENT_X") : motor_chain(k); },
      [](size_t k) { return k == 2000 ? std::string("M9000") : motor_chain(k); },
  };
  for (const auto &parent : cases) {
    Handle h;
    ASSERT_EQ(read_text(h, long_detector(kMotors, parent)), 0);
    vesk_detector d = reinterpret_cast<vesk_detector>(&h);
    EXPECT_EQ(vesk_construct_detector(h, &d, 0), VESK_ERR_NOTFOUND);
    EXPECT_EQ(d, nullptr);
  }
}

}  // namespace
