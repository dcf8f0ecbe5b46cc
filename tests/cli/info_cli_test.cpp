// vesk info end to end on what a frame says about its experiment: the
// goniometer, where the detector stands, the unit cell, and the
// statistics of its arrays.  Every number the tool prints is checked
// against a value worked out here by other means.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../imgcif/geometry_test_support.h"
#include "vesk.h"

#ifndef VESK_CLI_PATH
#error "VESK_CLI_PATH must name the built vesk binary"
#endif

namespace {

using geometry_test::compose;
using geometry_test::rodrigues;
using geometry_test::Vec;

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

std::string quote(const std::string &s) {
  std::string q = "'";
  for (char c : s)
    q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void replace_once(std::string *text, const std::string &from, const std::string &to) {
  const size_t at = text->find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text->replace(at, from.size(), to);
}

// The number that follows `key` in `text` (NaN when the key is not there).
double number_after(const std::string &text, const std::string &key, size_t from = 0) {
  const size_t at = text.find(key, from);
  if (at == std::string::npos)
    return NAN;
  return std::strtod(text.c_str() + at + key.size(), nullptr);
}

// The line of `text` that holds `piece`.
std::string line_with(const std::string &text, const std::string &piece) {
  const size_t at = text.find(piece);
  if (at == std::string::npos)
    return {};
  const size_t begin = text.rfind('\n', at) + 1;
  return text.substr(begin, text.find('\n', at) - begin);
}

// A beamline frame: a three-circle goniometer (omega about x, chi about z
// on it, phi about x on chi; omega scanned in steps of 0.1 degrees), and a
// 2463 x 2527 element of 0.172 mm pixels, pitched 5 degrees about y, 250 mm
// out along the beam on a two-theta arm turned 20 degrees about x.  The
// pixel offsets put pixel (0, 0) at (-211.732, -217.236) on the surface.
// A monoclinic cell (a stated with its uncertainty in CIF's parentheses,
// beta with an _esd item).
const char kBeamline[] = R"(data_beamline
_diffrn.id EXPT
_diffrn_radiation.diffrn_id EXPT
_diffrn_radiation.wavelength_id WL
_diffrn_radiation_wavelength.id WL
_diffrn_radiation_wavelength.wavelength 0.9795
_diffrn_measurement.diffrn_id EXPT
_diffrn_measurement.id GONIOMETER
_diffrn_detector.diffrn_id EXPT
_diffrn_detector.id DET
_diffrn_detector_element.id ELEMENT1
_diffrn_detector_element.detector_id DET
_diffrn_data_frame.id FRAME1
_diffrn_data_frame.detector_element_id ELEMENT1
_diffrn_data_frame.array_id ARRAY1
_diffrn_data_frame.binary_id 1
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
loop_
_array_element_size.array_id
_array_element_size.index
_array_element_size.size
ARRAY1 1 0.172e-3
ARRAY1 2 0.172e-3
_cell.entry_id EXPT
_cell.length_a 10.000(5)
_cell.length_b 12
_cell.length_c 15
_cell.angle_alpha 90
_cell.angle_beta 100
_cell.angle_gamma 90
_cell.angle_beta_esd 0.02
loop_
_array_data.array_id
_array_data.binary_id
_array_data.data
ARRAY1 1 ?
)";

constexpr size_t kFast = 2463, kSlow = 2527;
constexpr double kDegree = M_PI / 180;

class InfoCli : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vesk-info-cli-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf " + quote(dir_)).c_str()); }

  std::string path(const std::string &name) const { return dir_ + "/" + name; }

  ToolRun vesk(const std::vector<std::string> &args) const {
    std::string cmd = quote(VESK_CLI_PATH);
    for (const auto &a : args)
      cmd += " " + quote(a);
    const std::string out = path(".stdout"), err = path(".stderr");
    cmd += " >" + quote(out) + " 2>" + quote(err) + " </dev/null";
    ToolRun r;
    const int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }

  // Reads `text` as the metadata of a frame, gives its element the image
  // (kSlow x kFast, byte-offset) when `image` is set, and writes a CBF.
  void write_frame(const std::string &name, const std::string &text, bool image = true) {
    FILE *stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    std::fwrite(text.data(), 1, text.size(), stream);
    std::rewind(stream);
    vesk_handle h = nullptr;
    ASSERT_EQ(vesk_make_handle(&h), 0);
    ASSERT_EQ(vesk_read_template(h, stream), 0);
    if (image) {
      std::vector<int32_t> pixels(kFast * kSlow);
      for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<int32_t>((i * 7919) % 97);
      ASSERT_EQ(vesk_set_image(h, 0, 0, VESK_COMPRESS_BYTE_OFFSET, pixels.data(), 4, 1, kSlow, kFast), 0);
    }
    FILE *f = std::fopen(path(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(vesk_write_file(h, f, 0, VESK_OUTPUT_CBF, 0, 0), 0);
    std::fclose(f);
    EXPECT_EQ(vesk_free_handle(h), 0);
  }

  std::string dir_;
};

TEST_F(InfoCli, GeometryOfABeamlineFrame) {
  write_frame("frame.cbf", kBeamline);
  const ToolRun r = vesk({"info", path("frame.cbf")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Settings as the file states them, the laboratory frame's axis first.
  for (const char *line :
       {"      element 0 ELEMENT1: array ARRAY1, 2463x2527, pixels 0.172 x 0.172 mm\n",
        "        detector axes: TWO_THETA 20 deg, DETECTOR_Z 250 mm, DETECTOR_PITCH 5 deg\n",
        "      goniometer GONIOMETER: OMEGA 15 deg (step 0.1 deg), CHI 45 deg, PHI 60 deg\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;

  // The pitch turns the plane after the 250 mm translation, so the plane
  // lies 250 cos 5 degrees from the sample.  The beam (the z axis) meets
  // the surface where the surface's own x is 0, which the pitch leaves on
  // the arm's y-z plane: fast index 211.732 / 0.172 = 1231 exactly.  There
  // the point (0, y, -250) swung 20 degrees about x has y' = y cos 20 +
  // 250 sin 20 = 0, so y = -250 tan 20 and the slow index is
  // (217.236 - 250 tan 20) / 0.172.
  const double distance = 250 * std::cos(5 * kDegree);
  const double fast = 211.732 / 0.172;
  const double slow = (217.236 - 250 * std::tan(20 * kDegree)) / 0.172;
  const std::string detector = line_with(r.out, "detector DET: ");
  ASSERT_FALSE(detector.empty()) << r.out;
  double d = 0, p1 = 0, p2 = 0, m1 = 0, m2 = 0;
  ASSERT_EQ(std::sscanf(detector.c_str(),
                        "        detector DET: distance %lf mm, beam centre at pixel %lf, %lf = %lf, %lf mm",
                        &d, &p1, &p2, &m1, &m2),
            5)
      << detector;
  // The text gives nine significant digits.
  EXPECT_NEAR(d, distance, 1e-6);
  EXPECT_NEAR(p1, fast, 1e-5);
  EXPECT_NEAR(p2, slow, 1e-6);
  EXPECT_NEAR(m1, 211.732, 1e-6);
  EXPECT_NEAR(m2, slow * 0.172, 1e-6);

  // a b c sin(beta) for a monoclinic cell; with a's uncertainty (0.005)
  // and beta's (0.02 degrees) independent, sigma(V)^2 = (V sa / a)^2 +
  // (V cot(beta) sb)^2, sb in radians.
  const double volume = 10 * 12 * 15 * std::sin(100 * kDegree);
  const double volume_esd = std::hypot(volume * 0.005 / 10,
                                       volume * std::cos(100 * kDegree) / std::sin(100 * kDegree) * 0.02 * kDegree);
  const std::string cell = line_with(r.out, "cell: ");
  EXPECT_EQ(cell.rfind("      cell: a 10 (esd 0.005), b 12, c 15 A, alpha 90, beta 100 (esd 0.02), gamma 90 deg, "
                       "volume ",
                       0),
            0u)
      << cell;
  EXPECT_NEAR(number_after(cell, "volume "), volume, 1e-5);
  EXPECT_NEAR(number_after(cell, "A^3 (esd "), volume_esd, 1e-8);

  // JSON: full precision.  The normal is z pitched, then swung with the
  // arm, built here with Rodrigues' formula.
  const ToolRun j = vesk({"info", "--json", path("frame.cbf")});
  ASSERT_EQ(j.status, 0) << j.err;
  const Vec normal =
      geometry_test::apply(compose(rodrigues({1, 0, 0}, 20), rodrigues({0, 1, 0}, 5)), {0, 0, 1});
  EXPECT_NEAR(number_after(j.out, "\"distance_mm\":"), distance, 1e-9);
  EXPECT_NEAR(number_after(j.out, "\"normal\":["), normal[0], 1e-12);
  const size_t at = j.out.find("\"normal\":[");
  EXPECT_NEAR(number_after(j.out, ",", at), normal[1], 1e-12);
  EXPECT_NEAR(number_after(j.out, ",", j.out.find(',', at) + 1), normal[2], 1e-12);
  EXPECT_NEAR(number_after(j.out, "\"beam_center_pixels\":["), fast, 1e-9);
  EXPECT_NEAR(number_after(j.out, ",", j.out.find("\"beam_center_pixels\":[")), slow, 1e-9);
  EXPECT_NEAR(number_after(j.out, "\"beam_center_mm\":["), 211.732, 1e-9);
  EXPECT_NEAR(number_after(j.out, "\"volume\":"), volume, 1e-9);
  EXPECT_NEAR(number_after(j.out, "\"volume_esd\":"), volume_esd, 1e-9);
  for (const char *piece :
       {"\"goniometer\":{\"id\":\"GONIOMETER\",\"axes\":[{\"name\":\"OMEGA\",\"type\":\"rotation\","
        "\"depends_on\":\".\",\"vector\":[1,0,0],\"offset_mm\":[0,0,0],\"setting\":15,\"increment\":0.1,"
        "\"unit\":\"deg\"},{\"name\":\"CHI\",",
        "{\"name\":\"DETECTOR_Z\",\"type\":\"translation\",\"depends_on\":\"TWO_THETA\",\"vector\":[0,0,-1],"
        "\"offset_mm\":[0,0,0],\"setting\":250,\"increment\":0,\"unit\":\"mm\"}",
        "\"cell\":{\"a\":10,\"b\":12,\"c\":15,\"alpha\":90,\"beta\":100,\"gamma\":90,\"a_esd\":0.005,"
        "\"b_esd\":null,\"c_esd\":null,\"alpha_esd\":null,\"beta_esd\":0.02,\"gamma_esd\":null,"})
    EXPECT_NE(j.out.find(piece), std::string::npos) << piece << "\n" << j.out;

  // With the arm at 90 degrees the surface holds the beam direction: the
  // detector has a distance but no beam centre, and that is no fault.
  std::string up = kBeamline;
  replace_once(&up, "FRAME1 TWO_THETA 20 .", "FRAME1 TWO_THETA 90 .");
  write_frame("up.cbf", up, false);
  const ToolRun u = vesk({"info", "--strict", path("up.cbf")});
  EXPECT_EQ(u.status, 0) << u.err;
  EXPECT_NEAR(number_after(u.out, "detector DET: distance "), distance, 1e-6) << u.out;
  EXPECT_EQ(u.out.find("beam centre"), std::string::npos) << u.out;
}

// A damaged description is a warning naming the fault; the rest of the
// report stands, the run succeeds, and --strict makes it a failure.
TEST_F(InfoCli, DamagedGeometryIsAWarning) {
  struct Case {
    const char *from, *to;
    const char *warning;
    const char *json_null;  // the part of the JSON left out
  } cases[] = {
      {"CHI rotation OMEGA", "CHI rotation KAPPA",
       "goniometer: axis CHI is mounted on KAPPA, which is not described in category axis",
       "\"goniometer\":null"},
      {"OMEGA rotation .", "OMEGA rotation PHI",
       "goniometer: axes OMEGA, PHI, CHI are mounted on each other in a cycle", "\"goniometer\":null"},
      {"GONIOMETER CHI\n", "",
       "goniometer: axis PHI is mounted on CHI, which is not one of the goniometer's axes",
       "\"goniometer\":null"},
      {"PHI rotation CHI 1 0 0", "PHI rotation CHI 0 0 0", "goniometer: axis PHI has a zero vector",
       "\"goniometer\":null"},
      {"FRAME1 CHI 45 .\n", "", "goniometer: axis CHI has no setting for the frame", "\"goniometer\":null"},
      {"DETECTOR_Z translation TWO_THETA", "DETECTOR_Z translation DETECTOR_PITCH",
       "detector of element 0: axes DETECTOR_PITCH, DETECTOR_Z are mounted on each other in a cycle",
       "\"detector\":null"},
      {"ELEMENT_Y ELEMENT_Y -217.236", "ELEMENT_Y ELEMENT_Q -217.236",
       "detector of element 0: axis ELEMENT_Q is not described in category axis", "\"detector\":null"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.to);
    std::string text = kBeamline;
    replace_once(&text, c.from, c.to);
    write_frame("damaged.cbf", text, false);
    const ToolRun r = vesk({"info", path("damaged.cbf")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("    category axis: "), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "vesk info: " + path("damaged.cbf") + ": warning: data_beamline: " + c.warning +
                         (std::string(c.warning).find("setting") != std::string::npos
                              ? " (diffrn_scan_frame_axis, diffrn_scan_axis)\n"
                              : "\n"));
    // What is not damaged is still shown.
    if (std::string(c.json_null) == "\"detector\":null")
      EXPECT_NE(r.out.find("goniometer GONIOMETER: OMEGA 15 deg"), std::string::npos) << r.out;
    else
      EXPECT_NE(r.out.find("detector DET: distance"), std::string::npos) << r.out;
    EXPECT_EQ(vesk({"info", "--strict", path("damaged.cbf")}).status, 1);
    const ToolRun j = vesk({"info", "--json", path("damaged.cbf")});
    EXPECT_EQ(j.status, 0);
    EXPECT_NE(j.out.find(std::string("\"warnings\":[\"data_beamline: ") + c.warning), std::string::npos)
        << j.out;
    EXPECT_NE(j.out.find(c.json_null), std::string::npos) << j.out;
  }
}

// The beamline's goniometer mounted on a chain of 10 000 more axes, A0 on
// the laboratory and each A(k) on A(k - 1); `parent` may break a link.
std::string long_goniometer(const std::function<std::string(size_t)> &parent) {
  constexpr size_t kAxes = 10000;
  std::string text = kBeamline, axes, members, scan, frame;
  for (size_t k = 0; k < kAxes; ++k) {
    const std::string id = "A" + std::to_string(k);
    axes += id + " rotation " + parent(k) + " 1 0 0 0 0 0\n";
    members += "GONIOMETER " + id + "\n";
    scan += id + " 0 0 0 . . .\n";
    frame += "FRAME1 " + id + " 0 .\n";
  }
  replace_once(&text, "OMEGA rotation . ", axes + "OMEGA rotation A9999 ");
  replace_once(&text, "GONIOMETER PHI\n", "GONIOMETER PHI\n" + members);
  replace_once(&text, "PHI 60 0 0 . . .\n", "PHI 60 0 0 . . .\n" + scan);
  replace_once(&text, "FRAME1 PHI 60 .\n", "FRAME1 PHI 60 .\n" + frame);
  return text;
}

std::string chain_link(size_t k) { return k == 0 ? "." : "A" + std::to_string(k - 1); }

size_t count_of(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// Descriptions of any size are shown, and the faults of broken ones named,
// in time linear in their rows.
TEST_F(InfoCli, LongAxisChains) {
  write_frame("long.cbf", long_goniometer(chain_link), false);
  const ToolRun r = vesk({"info", "--strict", "--json", path("long.cbf")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(count_of(r.out, "{\"name\":\"A"), 10000u);
  EXPECT_NE(r.out.find("\"goniometer\":{\"id\":\"GONIOMETER\",\"axes\":[{\"name\":\"A0\""),
            std::string::npos);
  EXPECT_NE(r.out.find("\"detector\":{"), std::string::npos);

  struct Case {
    std::function<std::string(size_t)> parent;
    const char *warning;
  } cases[] = {
      // A walk of 10 003 steps from A0 round the cycle of 10 000 ends at
      // A9997, where the cycle is named from.
      {[](size_t k) { return k == 0 ? std::string("A9999") : chain_link(k); },
       "goniometer: axes A9997, A9996, A9995, A9994, A9993, A9992, A9991, A9990, A9989, A9988 "
       "and 9990 more are mounted on each other in a cycle"},
      {[](size_t k) { return k == 5000 ? std::string("NOSUCH") : chain_link(k); },
       "goniometer: axis A5000 is mounted on NOSUCH, which is not described in category axis"},
      {[](size_t k) { return k == 7000 ? std::string("A10") : chain_link(k); },
       "goniometer: axes A11 and A7000 are both mounted on A10, so they form no single chain"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.warning);
    write_frame("broken.cbf", long_goniometer(c.parent), false);
    const ToolRun b = vesk({"info", path("broken.cbf")});
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(b.err, "vesk info: " + path("broken.cbf") + ": warning: data_beamline: " + c.warning +
                         "\n");
    EXPECT_NE(b.out.find("detector DET: distance"), std::string::npos) << b.out;
  }
}

// A detector of many elements on a block of many axis rows: the elements
// placed are bounded by about a million axis rows read in all, 104 of 110
// here with 10 008 axis rows; the rest are counted.
TEST_F(InfoCli, ManyElementsOnManyAxisRows) {
  constexpr size_t kElements = 110;
  std::string text = long_goniometer(chain_link), elements, frames;
  for (size_t e = 1; e <= kElements; ++e) {
    elements += "ELEMENT" + std::to_string(e) + " DET\n";
    frames += "FRAME1 ELEMENT" + std::to_string(e) + " ARRAY1 1\n";
  }
  replace_once(&text,
               "_diffrn_detector_element.id ELEMENT1\n_diffrn_detector_element.detector_id DET\n",
               "loop_\n_diffrn_detector_element.id\n_diffrn_detector_element.detector_id\n" + elements);
  replace_once(&text,
               "_diffrn_data_frame.id FRAME1\n_diffrn_data_frame.detector_element_id ELEMENT1\n"
               "_diffrn_data_frame.array_id ARRAY1\n_diffrn_data_frame.binary_id 1\n",
               "loop_\n_diffrn_data_frame.id\n_diffrn_data_frame.detector_element_id\n"
               "_diffrn_data_frame.array_id\n_diffrn_data_frame.binary_id\n" + frames);
  write_frame("elements.cbf", text, false);
  const ToolRun r = vesk({"info", "--strict", path("elements.cbf")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_of(r.out, "detector DET: distance"), 104u);
  EXPECT_NE(r.out.find("(the detector geometry of the last 6 elements is not shown)"),
            std::string::npos);
}

TEST_F(InfoCli, ImpossibleCellsAreWarnings) {
  struct Case {
    const char *cell;
    const char *warning;
    bool volume;
  } cases[] = {
      // 10 + 10 < 170: no three edges meet at these angles.
      {"_cell.angle_alpha 10\n_cell.angle_beta 10\n_cell.angle_gamma 170\n",
       "cell: no cell has the angles 10, 10, 170", false},
      {"_cell.angle_alpha 90\n_cell.angle_beta 90\n_cell.angle_gamma 0\n",
       "cell: no cell has the angles 90, 90, 0", false},
      {"_cell.angle_alpha 90\n_cell.angle_beta 180\n_cell.angle_gamma 90\n",
       "cell: no cell has the angles 90, 180, 90", false},
      {"_cell.angle_alpha 90\n_cell.angle_beta 90\n_cell.angle_gamma 90\n_cell.length_c_esd many\n",
       "cell: length_c_esd 'many' is not a number", true},
      {"_cell.angle_alpha 90\n_cell.angle_beta 90\n_cell.angle_gamma 9O\n",
       "cell: angle_gamma '9O' is not a number", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.warning);
    std::string text = std::string("data_crystal\n_diffrn.id X\n_cell.length_a 5\n_cell.length_b 6\n"
                                   "_cell.length_c 7\n") +
                       c.cell;
    std::ofstream(path("cell.cif")) << text;
    const ToolRun r = vesk({"info", path("cell.cif")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(std::string("warning: data_crystal: ") + c.warning), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("      cell: a 5, b 6, c 7 A"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("volume") != std::string::npos, c.volume) << r.out;
    EXPECT_EQ(vesk({"info", "--strict", path("cell.cif")}).status, 1);
  }
  // A real structure's cell, from a deposited mmCIF file: orthorhombic,
  // so the volume is the product of the edges.
  const std::string pdb = "/work/shared/data/cif/1cbs.cif";
  if (::access(pdb.c_str(), R_OK) != 0)
    GTEST_SKIP() << "the shared test data are not here";
  const ToolRun real = vesk({"info", "--wide", pdb});
  ASSERT_EQ(real.status, 0) << real.err;
  const std::string line = line_with(real.out, "cell: ");
  EXPECT_EQ(line.rfind("      cell: a 45.65, b 47.56, c 77.61 A, alpha 90, beta 90, gamma 90 deg, volume ", 0), 0u)
      << real.out;
  EXPECT_NEAR(number_after(line, "volume "), 45.65 * 47.56 * 77.61, 1e-3);
}

// A frame without geometry shows none and warns of nothing.
TEST_F(InfoCli, NoGeometryNoLines) {
  const ToolRun r = vesk({"info", "--strict", VESK_SOURCE_DIR "/tests/imgcif/template.cif"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const char *absent : {"goniometer", "        detector", "cell:"})
    EXPECT_EQ(r.out.find(absent), std::string::npos) << absent << "\n" << r.out;
  const ToolRun j = vesk({"info", "--json", VESK_SOURCE_DIR "/tests/imgcif/template.cif"});
  EXPECT_NE(j.out.find("\"detector\":null}],"), std::string::npos) << j.out;
  EXPECT_NE(j.out.find("\"goniometer\":null,\"cell\":null}"), std::string::npos) << j.out;
  EXPECT_NE(j.out.find("\"warnings\":[]"), std::string::npos) << j.out;
}

// A 64 x 48 frame of counts 0 to 7, each eight times in every row, with
// one row masked (-1) and an overload of 7 in array_intensities (unless
// `overload` is null).  What is left is 47 rows of the same uniform
// counts: mean 3.5, variance (8^2 - 1) / 12 = 5.25, 64 masked, and 8 x 47
// = 376 sevens overloaded.
void write_counts_frame(const std::string &path, unsigned compression, const char *overload) {
  vesk_handle h = nullptr;
  ASSERT_EQ(vesk_make_handle(&h), 0);
  ASSERT_EQ(vesk_new_datablock(h, "counts"), 0);
  if (overload) {
    ASSERT_EQ(vesk_new_category(h, "array_intensities"), 0);
    ASSERT_EQ(vesk_new_column(h, "array_id"), 0);
    ASSERT_EQ(vesk_new_row(h), 0);
    ASSERT_EQ(vesk_set_value(h, "FRAME"), 0);
    ASSERT_EQ(vesk_new_column(h, "overload"), 0);
    ASSERT_EQ(vesk_set_value(h, overload), 0);
  }
  ASSERT_EQ(vesk_new_category(h, "array_data"), 0);
  ASSERT_EQ(vesk_new_column(h, "array_id"), 0);
  ASSERT_EQ(vesk_new_row(h), 0);
  ASSERT_EQ(vesk_set_value(h, "FRAME"), 0);
  ASSERT_EQ(vesk_new_column(h, "data"), 0);
  std::vector<int32_t> v(64 * 48);
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<int32_t>((i * 5) % 8);  // every count once in each 8
  for (size_t x = 0; x < 64; ++x)
    v[17 * 64 + x] = -1;
  ASSERT_EQ(vesk_set_binary(h->node, 0, compression, 1, v.data(), 4, 1, v.size(), 0, "little_endian",
                            v.size(), 64, 48, 0, 0),
            0);
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(vesk_write_file(h, f, 0, VESK_OUTPUT_CBF, 0, 0), 0);
  std::fclose(f);
  EXPECT_EQ(vesk_free_handle(h), 0);
}

TEST_F(InfoCli, StatsOfKnownFrames) {
  const double stddev = std::sqrt(5.25);
  char nine[32];
  std::snprintf(nine, sizeof nine, "%.9g", stddev);
  for (unsigned compression : {VESK_COMPRESS_BYTE_OFFSET, VESK_COMPRESS_PACKED, VESK_COMPRESS_NONE}) {
    SCOPED_TRACE(compression);
    write_counts_frame(path("counts.cbf"), compression, "7");
    const ToolRun r = vesk({"info", "--stats", path("counts.cbf")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("\n        stats: min -1, max 7, mean 3.5, stddev ") + nine +
                         ", 64 masked, 376 overloaded (at or above 7)\n"),
              std::string::npos)
        << r.out;
    const ToolRun j = vesk({"info", "--stats", "--json", path("counts.cbf")});
    ASSERT_EQ(j.status, 0) << j.err;
    EXPECT_NE(j.out.find("\"stats\":{\"min\":-1,\"max\":7,\"mean\":3.5,\"stddev\":"), std::string::npos)
        << j.out;
    EXPECT_NEAR(number_after(j.out, "\"stddev\":"), stddev, 1e-14);
    EXPECT_NE(j.out.find(",\"elements\":3072,\"masked\":64,\"overloaded\":376,\"overload\":7}"),
              std::string::npos)
        << j.out;
  }
  // No overload value: none is counted, and the tool says so.  A
  // fractional overload is reached from the next whole count.
  write_counts_frame(path("plain.cbf"), VESK_COMPRESS_BYTE_OFFSET, nullptr);
  const ToolRun plain = vesk({"info", "--stats", path("plain.cbf")});
  EXPECT_NE(plain.out.find(", 64 masked, overload not stated\n"), std::string::npos) << plain.out;
  const ToolRun plain_json = vesk({"info", "--stats", "--json", path("plain.cbf")});
  EXPECT_NE(plain_json.out.find("\"masked\":64,\"overloaded\":null,\"overload\":null}"), std::string::npos)
      << plain_json.out;
  write_counts_frame(path("half.cbf"), VESK_COMPRESS_BYTE_OFFSET, "6.5");
  EXPECT_NE(vesk({"info", "--stats", path("half.cbf")}).out.find("376 overloaded (at or above 6.5)"),
            std::string::npos);
  // Without --stats nothing is decoded or shown.
  const ToolRun quiet = vesk({"info", "--json", path("plain.cbf")});
  EXPECT_NE(quiet.out.find("\"digest_state\":\"unverified\",\"stats\":null}"), std::string::npos) << quiet.out;
  EXPECT_EQ(vesk({"info", path("plain.cbf")}).out.find("stats:"), std::string::npos);
}

// The beamline frame: its pixels are (i * 7919) mod 97, and as i runs
// over any 97 consecutive values so does the residue (7919 is prime to
// 97): every residue 0..96 is taken equally often, save the first
// kFast * kSlow mod 97 residues of the last, partial round.
TEST_F(InfoCli, StatsOfAFullFrame) {
  write_frame("frame.cbf", kBeamline);
  const size_t n = kFast * kSlow;
  double sum = 0, squares = 0;
  for (size_t i = 0; i < n; ++i) {
    const double v = static_cast<double>((i * 7919) % 97);
    sum += v;
    squares += v * v;
  }
  const double mean = sum / static_cast<double>(n);
  const double stddev = std::sqrt(squares / static_cast<double>(n) - mean * mean);
  const ToolRun j = vesk({"info", "--stats", "--json", path("frame.cbf")});
  ASSERT_EQ(j.status, 0) << j.err;
  EXPECT_NE(j.out.find("\"stats\":{\"min\":0,\"max\":96,\"mean\":"), std::string::npos) << j.out;
  EXPECT_NEAR(number_after(j.out, "\"mean\":"), mean, 1e-9);
  EXPECT_NEAR(number_after(j.out, "\"stddev\":"), stddev, 1e-9);
  EXPECT_NEAR(mean, 48, 0.01);  // the uniform 0..96 to first order
  EXPECT_NE(j.out.find(",\"elements\":6224001,\"masked\":0,\"overloaded\":null,"), std::string::npos)
      << j.out;
}

// A section that cannot be decoded has no statistics: the run fails with
// one line naming it, and the rest of the report is still printed.
TEST_F(InfoCli, StatsOfADamagedSection) {
  write_counts_frame(path("counts.cbf"), VESK_COMPRESS_BYTE_OFFSET, "7");
  std::string bytes = slurp(path("counts.cbf"));
  const std::string claim = "X-Binary-Number-of-Elements: 3072";
  replace_once(&bytes, claim, "X-Binary-Number-of-Elements: 3073");
  std::ofstream(path("lying.cbf"), std::ios::binary) << bytes;
  const ToolRun r = vesk({"info", "--stats", path("lying.cbf")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("        stats: cannot decode: VESK_ERR_"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("vesk info: " + path("lying.cbf") + ": VESK_ERR_"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("cannot decode section array_data.data row 1"), std::string::npos) << r.err;
  EXPECT_EQ(vesk({"info", path("lying.cbf")}).status, 0);
}

}  // namespace
