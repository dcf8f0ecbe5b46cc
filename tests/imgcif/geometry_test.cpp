// Axes, positioners and goniometers, checked against rotations built here
// from axis and angle (Rodrigues' formula) and against points worked out
// by hand.
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <string>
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

struct Positioner {
  vesk_positioner p = nullptr;
  Positioner() { EXPECT_EQ(vesk_make_positioner(&p), 0); }
  ~Positioner() { EXPECT_EQ(vesk_free_positioner(p), 0); }
  Positioner(const Positioner &) = delete;
  Positioner &operator=(const Positioner &) = delete;
  operator vesk_positioner() const { return p; }
};

Vec position(vesk_positioner p, double ratio, Vec in) {
  Vec out{NAN, NAN, NAN};
  EXPECT_EQ(vesk_calculate_position(p, 0, ratio, in[0], in[1], in[2], &out[0], &out[1], &out[2]),
            0);
  return out;
}

void expect_near(const Vec &got, const Vec &want, const char *what) {
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(got[i], want[i], kTol) << what << " component " << i;
}

TEST(Positioner, ConnectsAxesAddedOutOfOrderInnermostFirst) {
  Positioner p;
  ASSERT_EQ(vesk_add_positioner_axis(p, "PHI", "CHI", VESK_ROTATION_AXIS, 1, 0, 0, 0, 0, 0, 0, 0), 0);
  ASSERT_EQ(vesk_add_positioner_axis(p, "OMEGA", ".", VESK_ROTATION_AXIS, 1, 0, 0, 0, 0, 0, 0, 0), 0);
  ASSERT_EQ(vesk_add_positioner_axis(p, "CHI", "omega", VESK_ROTATION_AXIS, 0, 0, 1, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(p.p->axes_are_connected, 0);
  ASSERT_EQ(vesk_connect_axes(p), 0);
  ASSERT_EQ(p.p->axes, 3u);
  EXPECT_STREQ(p.p->axis[0].name, "PHI");
  EXPECT_STREQ(p.p->axis[1].name, "CHI");
  EXPECT_STREQ(p.p->axis[2].name, "OMEGA");
  EXPECT_EQ(p.p->axes_are_connected, 1);
}

TEST(Positioner, QuarterTurnAboutZAndItsRatio) {
  Positioner p;
  ASSERT_EQ(vesk_add_positioner_axis(p, "OMEGA", nullptr, VESK_ROTATION_AXIS, 0, 0, 2, 0, 0, 0, 0, 90), 0);
  EXPECT_DOUBLE_EQ(p.p->axis[0].vector[2], 1.0);  // normalised
  // Right-handed about +z: x goes to y.
  expect_near(position(p, 1, {1, 0, 0}), {0, 1, 0}, "ratio 1");
  expect_near(position(p, 0, {1, 0, 0}), {1, 0, 0}, "ratio 0");
  expect_near(position(p, 2, {1, 0, 0}), {-1, 0, 0}, "ratio 2");
}

TEST(Positioner, TranslationWithOffsetPlacesTheOriginWhateverTurnsOnIt) {
  // A translation of 100 along z with offset (1, 2, 3) carries the origin
  // to (1, 2, 103); rotations mounted on it turn points about that origin
  // but cannot move the origin itself.
  Positioner p;
  ASSERT_EQ(vesk_add_positioner_axis(p, "Z", ".", VESK_TRANSLATION_AXIS, 0, 0, 1, 1, 2, 3, 100, 0), 0);
  ASSERT_EQ(vesk_add_positioner_axis(p, "PHI", "Z", VESK_ROTATION_AXIS, 1, 1, 0, 0, 0, 0, 37, 0), 0);
  ASSERT_EQ(vesk_add_positioner_axis(p, "KAPPA", "PHI", VESK_ROTATION_AXIS, 0, 1, 1, 0, 0, 0, 81, 0), 0);
  expect_near(position(p, 0, {0, 0, 0}), {1, 2, 103}, "origin");
}

TEST(Positioner, DetectorOnATwoThetaArmSwingsWithTheArm) {
  // Two-theta turns 30 degrees about x; the distance translation of 100
  // along -z is mounted on it.  The detector origin starts at (0, 0, -100)
  // and the arm swings it to (0, 100 sin 30, -100 cos 30) =
  // (0, 50, -86.6025...).  Composing only the rotation parts would leave
  // it at (0, 0, -100).
  Positioner p;
  ASSERT_EQ(vesk_add_positioner_axis(p, "DETECTOR_Z", "TWO_THETA", VESK_TRANSLATION_AXIS, 0, 0, -1, 0, 0, 0, 100, 0), 0);
  ASSERT_EQ(vesk_add_positioner_axis(p, "TWO_THETA", ".", VESK_ROTATION_AXIS, 1, 0, 0, 0, 0, 0, 30, 0), 0);
  expect_near(position(p, 0, {0, 0, 0}), {0, 50, -100 * std::sqrt(3.0) / 2}, "detector origin");
  // A point 10 along x on the detector stays 10 along x: the arm turns about x.
  expect_near(position(p, 0, {10, 0, 0}), {10, 50, -100 * std::sqrt(3.0) / 2}, "point on x");
}

// A chain given innermost first, each axis with its setting, compared with
// the product of rigid motions built from Rodrigues' formula.
struct ChainAxis {
  vesk_axis_type type;
  Vec vector;
  Vec offset;
  double start, increment;
};
struct ChainCase {
  const char *name;
  std::vector<ChainAxis> axes;
  double ratio;
};

Rigid expected_motion(const ChainCase &c) {
  Rigid m = translation({0, 0, 0});
  for (const ChainAxis &a : c.axes) {
    const double s = a.start + a.increment * c.ratio;
    Rigid own = a.type == VESK_ROTATION_AXIS
                    ? rodrigues(a.vector, s)
                    : translation({s * a.vector[0] / geometry_test::norm(a.vector),
                                   s * a.vector[1] / geometry_test::norm(a.vector),
                                   s * a.vector[2] / geometry_test::norm(a.vector)});
    own = compose(translation(a.offset), own);
    m = compose(own, m);
  }
  return m;
}

class ChainTable : public ::testing::TestWithParam<ChainCase> {};

TEST_P(ChainTable, MatchesRodriguesProduct) {
  const ChainCase &c = GetParam();
  Positioner p;
  // Added outermost first, so that connecting has to reverse them.
  for (size_t k = c.axes.size(); k-- > 0;) {
    const std::string name = "AXIS" + std::to_string(k);
    const std::string parent = k + 1 == c.axes.size() ? "." : "AXIS" + std::to_string(k + 1);
    const ChainAxis &a = c.axes[k];
    ASSERT_EQ(vesk_add_positioner_axis(p, name.c_str(), parent.c_str(), a.type, a.vector[0],
                                       a.vector[1], a.vector[2], a.offset[0], a.offset[1],
                                       a.offset[2], a.start, a.increment),
              0);
  }
  const Rigid want = expected_motion(c);
  for (const Vec &point : {Vec{0, 0, 0}, Vec{1, 0, 0}, Vec{0.3, -2, 5}}) {
    const Vec got = position(p, c.ratio, point);
    expect_near(got, apply(want, point), c.name);
    Vec back{NAN, NAN, NAN};
    ASSERT_EQ(vesk_calculate_initial_position(p, 0, c.ratio, got[0], got[1], got[2], &back[0],
                                              &back[1], &back[2]),
              0);
    expect_near(back, point, "inverse");
  }
}

const double kKappaAlpha = 50 * M_PI / 180;
const Vec kKappaAxis{0, std::sin(kKappaAlpha), std::cos(kKappaAlpha)};

INSTANTIATE_TEST_SUITE_P(
    Setups, ChainTable,
    ::testing::Values(
        ChainCase{"single omega", {{VESK_ROTATION_AXIS, {1, 0, 0}, {0, 0, 0}, 10, 0.5}}, 3},
        ChainCase{"negative direction", {{VESK_ROTATION_AXIS, {-1, 0, 0}, {0, 0, 0}, 25, 0}}, 0},
        ChainCase{"oblique axis", {{VESK_ROTATION_AXIS, {1, 2, -2}, {0, 0, 0}, 133, 0}}, 0},
        ChainCase{"kappa",
                  {{VESK_ROTATION_AXIS, {1, 0, 0}, {0, 0, 0}, 12, 0.1},  // phi
                   {VESK_ROTATION_AXIS, kKappaAxis, {0, 0, 0}, -60, 0},  // kappa
                   {VESK_ROTATION_AXIS, {1, 0, 0}, {0, 0, 0}, 35, 0}},   // omega
                  4},
        ChainCase{"two-theta arm with offsets",
                  {{VESK_TRANSLATION_AXIS, {0, 0, -1}, {1, -2, 0}, 150, 0},
                   {VESK_ROTATION_AXIS, {0, 1, 0}, {0, 0, 5}, 20, 0},
                   {VESK_ROTATION_AXIS, {1, 0, 0}, {0, 0, 0}, -15, 0}},
                  0},
        ChainCase{"translations on a scanned rotation",
                  {{VESK_TRANSLATION_AXIS, {1, 0, 0}, {0, 0, 0}, 2, 1},
                   {VESK_TRANSLATION_AXIS, {0, 1, 1}, {0, 3, 0}, -4, 0},
                   {VESK_ROTATION_AXIS, {0, 0, 1}, {7, 0, 0}, 0, 9}},
                  5}),
    [](const auto &info) {
      std::string n = info.param.name;
      for (char &ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
          ch = '_';
      return n;
    });

TEST(Positioner, BadChainsAreRefusedAndDoNotHang) {
  struct Link {
    const char *name, *parent;
  };
  const std::vector<std::vector<Link>> cases = {
      {{"A", "B"}, {"B", "A"}},                  // a cycle with no foot in the laboratory
      {{"A", "."}, {"B", "C"}, {"C", "B"}},      // a cycle beside a good chain
      {{"A", "."}, {"B", "A"}, {"C", "A"}},      // a branch
      {{"A", "."}, {"B", "MISSING"}},            // a parent that is not there
      {{"A", "."}, {"B", nullptr}},              // two axes on the laboratory frame
      {{"A", "A"}},                              // an axis on itself
  };
  for (const auto &links : cases) {
    Positioner p;
    for (const Link &l : links)
      ASSERT_EQ(vesk_add_positioner_axis(p, l.name, l.parent, VESK_ROTATION_AXIS, 0, 0, 1, 0, 0, 0, 10, 0), 0);
    EXPECT_EQ(vesk_connect_axes(p), VESK_ERR_NOTFOUND) << links[0].name << links.size();
    double x = 7;
    EXPECT_EQ(vesk_calculate_position(p, 0, 0, 1, 0, 0, &x, nullptr, nullptr), VESK_ERR_NOTFOUND);
    EXPECT_EQ(x, 7) << "no result with a failure";
  }
}

struct Link {
  const char *name;
  const char *parent;  // null, ".", "?" and "" stand for the laboratory frame
};

bool same_name(const char *a, const char *b) {
  for (;; ++a, ++b) {
    const int x = std::toupper(static_cast<unsigned char>(*a));
    if (x != std::toupper(static_cast<unsigned char>(*b)))
      return false;
    if (x == 0)
      return true;
  }
}

bool on_laboratory(const char *parent) {
  return parent == nullptr || std::string(parent).empty() || std::string(parent) == "." ||
         std::string(parent) == "?";
}

// The chain order worked out by the plain search that defines it: for
// each index from the last down, the first axis at or below it mounted on
// the axis placed just above it (the last on the laboratory frame),
// compared without case, swapped into place.  Returns false where the
// search finds none, with the axes as far reordered as it got.
bool searched_order(std::vector<Link> *links) {
  std::vector<Link> &a = *links;
  const char *wanted = nullptr;
  for (size_t i = a.size(); i-- > 0;) {
    size_t found = i + 1;
    for (size_t k = 0; k <= i && found > i; ++k)
      if (wanted == nullptr ? on_laboratory(a[k].parent)
                            : !on_laboratory(a[k].parent) && same_name(a[k].parent, wanted))
        found = k;
    if (found > i)
      return false;
    std::swap(a[found], a[i]);
    wanted = a[i].name;
  }
  return true;
}

std::string text_of(const char *parent) { return parent != nullptr ? parent : "<null>"; }

TEST(Positioner, ConnectingOrdersAsThePlainSearchDoes) {
  // Random small positioners: duplicate names and names differing only in
  // case, branches, cycles, missing parents, every spelling of the
  // laboratory frame.  Half are chains (each axis on the one before it,
  // named in either case) shuffled, the rest random links.  The order
  // after connecting, or after a failed connection, is the search's.
  const char *const kSpellings[] = {"A", "a", "B", "b", "C", "c", "D", "d"};
  const char *const kLaboratory[] = {".", "?", "", nullptr};
  const char *const kOthers[] = {"NOSUCH", "A", "b", "C"};
  std::mt19937 random(20270102);
  size_t chains = 0, failures = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<Link> links(1 + random() % 8);
    if (round % 2 == 0) {
      // Names are A, a, B, b, C, D; each parent spells the previous name.
      for (size_t k = 0; k < links.size(); ++k) {
        const unsigned pick = random() % 6;
        links[k].name = kSpellings[pick < 4 ? pick : 2 * pick - 4];
        if (k == 0) {
          links[k].parent = kLaboratory[random() % 4];
        } else {
          const size_t at = std::find_if(std::begin(kSpellings), std::end(kSpellings),
                                         [&](const char *n) { return n == links[k - 1].name; }) -
                            std::begin(kSpellings);
          links[k].parent = kSpellings[at ^ (random() % 2)];
        }
      }
      std::shuffle(links.begin(), links.end(), random);
    } else {
      for (Link &l : links) {
        const unsigned pick = random() % 16;
        l.name = kSpellings[random() % 6];
        l.parent = pick < 8 ? kSpellings[pick] : pick < 12 ? kLaboratory[pick - 8] : kOthers[pick - 12];
      }
    }
    Positioner p;
    for (const Link &l : links)
      ASSERT_EQ(vesk_add_positioner_axis(p, l.name, l.parent, VESK_ROTATION_AXIS, 0, 0, 1, 0, 0, 0,
                                         0, 0),
                0);
    std::vector<Link> want = links;
    const bool connects = searched_order(&want);
    chains += connects;
    failures += !connects;
    ASSERT_EQ(vesk_connect_axes(p), connects ? 0 : VESK_ERR_NOTFOUND) << "round " << round;
    ASSERT_EQ(p.p->axes_are_connected, connects ? 1 : 0);
    for (size_t k = 0; k < want.size(); ++k) {
      // Pointers are compared by text: the positioner holds copies.
      EXPECT_STREQ(p.p->axis[k].name, want[k].name) << "round " << round << " index " << k;
      if (want[k].parent == nullptr)
        EXPECT_EQ(p.p->axis[k].depends_on, nullptr) << "round " << round << " index " << k;
      else
        EXPECT_EQ(text_of(p.p->axis[k].depends_on), want[k].parent)
            << "round " << round << " index " << k;
    }
  }
  // Both outcomes were exercised.
  EXPECT_GT(chains, 500u);
  EXPECT_GT(failures, 500u);
}

TEST(Positioner, DuplicateNamesInOneChain) {
  // Two axes called A: one on the laboratory, one on X; X and Y each on
  // "an A".  After the first A, the first axis on "A" in index order is X,
  // so the chain goes on to the second A and ends with Y on it; Y listed
  // before X would have been taken first and left X and the second A
  // without a place.
  Positioner p;
  for (const Link &l : {Link{"X", "a"}, Link{"A", "X"}, Link{"Y", "A"}, Link{"A", "."}})
    ASSERT_EQ(vesk_add_positioner_axis(p, l.name, l.parent, VESK_TRANSLATION_AXIS, 0, 0, 1, 0, 0,
                                       0, 1, 0),
              0);
  ASSERT_EQ(vesk_connect_axes(p), 0);
  const char *const want[] = {"Y", "A", "X", "A"};
  for (size_t k = 0; k < 4; ++k)
    EXPECT_STREQ(p.p->axis[k].name, want[k]) << k;
  EXPECT_STREQ(p.p->axis[1].depends_on, "X");
  EXPECT_STREQ(p.p->axis[3].depends_on, ".");
}

TEST(Positioner, LongChainsConnectAndBrokenOnesAreRefused) {
  // 10 000 translations of 1 along z, added outermost first: connected,
  // they carry the origin 10 000 along z.
  constexpr size_t kAxes = 10000;
  const auto name = [](size_t k) { return "T" + std::to_string(k); };
  struct Case {
    const char *what;
    std::function<std::string(size_t)> parent;  // of axis k
    int err;
  };
  const Case cases[] = {
      {"chain", [&](size_t k) { return k == 0 ? std::string(".") : name(k - 1); }, 0},
      {"cycle through all", [&](size_t k) { return name((k + kAxes - 1) % kAxes); },
       VESK_ERR_NOTFOUND},
      {"missing link",
       [&](size_t k) { return k == 0 ? "." : k == 6000 ? "NOSUCH" : name(k - 1); },
       VESK_ERR_NOTFOUND},
      {"cycle in the middle",
       [&](size_t k) { return k == 0 ? "." : k == 3000 ? name(7000) : name(k - 1); },
       VESK_ERR_NOTFOUND},
  };
  for (const Case &c : cases) {
    Positioner p;
    for (size_t k = 0; k < kAxes; ++k)
      ASSERT_EQ(vesk_add_positioner_axis(p, name(k).c_str(), c.parent(k).c_str(),
                                         VESK_TRANSLATION_AXIS, 0, 0, 1, 0, 0, 0, 1, 0),
                0);
    ASSERT_EQ(vesk_connect_axes(p), c.err) << c.what;
    if (c.err != 0) {
      EXPECT_EQ(p.p->axes_are_connected, 0) << c.what;
      continue;
    }
    for (size_t k = 0; k < kAxes; ++k)
      ASSERT_EQ(p.p->axis[k].name, name(kAxes - 1 - k)) << k;
    expect_near(position(p, 0, {0, 0, 0}), {0, 0, double(kAxes)}, c.what);
  }
}

TEST(Positioner, BadAxesAndArguments) {
  Positioner p;
  EXPECT_EQ(vesk_add_positioner_axis(p, "Z", ".", VESK_ROTATION_AXIS, 0, 0, 0, 0, 0, 0, 0, 0), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_add_positioner_axis(p, "Z", ".", VESK_ROTATION_AXIS, NAN, 0, 1, 0, 0, 0, 0, 0), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_add_positioner_axis(p, "Z", ".", VESK_ROTATION_AXIS, INFINITY, 0, 0, 0, 0, 0, 0, 0), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_add_positioner_axis(p, "Z", ".", VESK_GENERAL_AXIS, 0, 0, 1, 0, 0, 0, 0, 0), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_add_positioner_axis(p, nullptr, ".", VESK_ROTATION_AXIS, 0, 0, 1, 0, 0, 0, 0, 0), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_add_positioner_axis(nullptr, "Z", ".", VESK_ROTATION_AXIS, 0, 0, 1, 0, 0, 0, 0, 0), VESK_ERR_ARGUMENT);
  EXPECT_EQ(p.p->axes, 0u);
  EXPECT_EQ(vesk_calculate_position(p, 1, 0, 0, 0, 0, nullptr, nullptr, nullptr), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_calculate_position(nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_make_positioner(nullptr), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_free_positioner(nullptr), 0);
  EXPECT_EQ(vesk_connect_axes(nullptr), VESK_ERR_ARGUMENT);
  // An empty positioner is the identity.
  expect_near(position(p, 3, {1, 2, 3}), {1, 2, 3}, "empty");
  double r[3];
  EXPECT_EQ(vesk_get_reciprocal(p, 0, 0, 0, 0, 0, -1, &r[0], &r[1], &r[2]), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_get_reciprocal(p, 0, 0, 1, 0, 0, 0, &r[0], &r[1], &r[2]), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_get_reciprocal(p, 0, 0, NAN, 0, 0, 1, &r[0], &r[1], &r[2]), VESK_ERR_ARGUMENT);
  // The direct beam scatters nothing.
  ASSERT_EQ(vesk_get_reciprocal(p, 0, 0, 1, 0, 0, -1, &r[0], &r[1], &r[2]), 0);
  expect_near({r[0], r[1], r[2]}, {0, 0, 0}, "direct beam");
  EXPECT_EQ(vesk_get_rotation_axis(p, 0, nullptr, nullptr, nullptr), VESK_ERR_NOTFOUND);
}

TEST(Positioner, MatrixIsReusedUntilASettingMoves) {
  Positioner p;
  ASSERT_EQ(vesk_add_positioner_axis(p, "OMEGA", ".", VESK_ROTATION_AXIS, 0, 0, 1, 0, 0, 0, 0, 90), 0);
  position(p, 1, {1, 0, 0});
  EXPECT_EQ(p.p->matrix_is_valid, 1);
  position(p, 1, {0, 1, 0});
  EXPECT_EQ(p.p->matrix_is_valid, 1);
  // An axis added later is connected and used by the next call.
  ASSERT_EQ(vesk_add_positioner_axis(p, "X", "OMEGA", VESK_TRANSLATION_AXIS, 1, 0, 0, 0, 0, 0, 5, 0), 0);
  EXPECT_EQ(p.p->matrix_is_valid, 0);
  expect_near(position(p, 1, {0, 0, 0}), {0, 5, 0}, "translation on omega");
}

// A three-circle goniometer and a detector on a two-theta arm, as a file.
const char kGoniometer[] = R"(data_gonio
_diffrn.id EXPT
_diffrn_measurement.diffrn_id EXPT
_diffrn_measurement.id GONIOMETER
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
CHI Rotation OMEGA 0 0 1 0 0 0
PHI rot CHI 1 0 0 0 0 0
TWO_THETA rotation . 1 0 0 . . .
DETECTOR_Z translation TWO_THETA 0 0 -1 0 0 0
SLIT general . 0 1 0 0 0 0
BAD hinge . 0 1 0 0 0 0
FLAT rotation . 0 0 0 0 0 0
loop_
_diffrn_measurement_axis.measurement_id
_diffrn_measurement_axis.axis_id
GONIOMETER PHI
GONIOMETER OMEGA
OTHER TWO_THETA
goniometer CHI
loop_
_diffrn_scan_axis.axis_id
_diffrn_scan_axis.angle_start
_diffrn_scan_axis.angle_range
_diffrn_scan_axis.angle_increment
_diffrn_scan_axis.displacement_start
_diffrn_scan_axis.displacement_range
_diffrn_scan_axis.displacement_increment
_diffrn_scan_axis.reference_angle
OMEGA 0 0 0 . . . 3
CHI 0 0 0 . . . .
PHI 20 0.5 0.5 . . . .
TWO_THETA 30 0 0 . . . .
DETECTOR_Z . . . 100 0 0 .
loop_
_diffrn_scan_frame_axis.frame_id
_diffrn_scan_frame_axis.axis_id
_diffrn_scan_frame_axis.angle
_diffrn_scan_frame_axis.displacement
_diffrn_scan_frame_axis.reference_displacement
F1 OMEGA 10 . .
F1 CHI 90 . .
F1 PHI 20 . .
F1 TWO_THETA 30 . .
F1 DETECTOR_Z . 100 120
)";

TEST(AxisFile, TypesVectorsOffsetsAndSettings) {
  Handle h;
  ASSERT_EQ(read_text(h, kGoniometer), 0);
  struct TypeCase {
    const char *id;
    int err;
    vesk_axis_type type;
  };
  for (const TypeCase &c : {TypeCase{"OMEGA", 0, VESK_ROTATION_AXIS},
                            TypeCase{"CHI", 0, VESK_ROTATION_AXIS},
                            TypeCase{"PHI", 0, VESK_ROTATION_AXIS},
                            TypeCase{"DETECTOR_Z", 0, VESK_TRANSLATION_AXIS},
                            TypeCase{"SLIT", 0, VESK_GENERAL_AXIS},
                            TypeCase{"BAD", VESK_ERR_FORMAT, VESK_ROTATION_AXIS},
                            TypeCase{"NOSUCH", VESK_ERR_NOTFOUND, VESK_ROTATION_AXIS}}) {
    vesk_axis_type type = VESK_ROTATION_AXIS;
    EXPECT_EQ(vesk_get_axis_type(h, c.id, &type), c.err) << c.id;
    if (c.err == 0) {
      EXPECT_EQ(type, c.type) << c.id;
    }
  }
  double v[3];
  ASSERT_EQ(vesk_get_axis_vector(h, "DETECTOR_Z", &v[0], &v[1], &v[2]), 0);
  expect_near({v[0], v[1], v[2]}, {0, 0, -1}, "vector");
  ASSERT_EQ(vesk_get_axis_offset(h, "TWO_THETA", &v[0], &v[1], &v[2]), 0);
  expect_near({v[0], v[1], v[2]}, {0, 0, 0}, "offset of dots");

  double start = -1, increment = -1;
  ASSERT_EQ(vesk_get_axis_setting(h, 0, "PHI", &start, &increment), 0);
  EXPECT_EQ(start, 20);
  EXPECT_EQ(increment, 0.5);
  ASSERT_EQ(vesk_get_axis_setting(h, 0, "DETECTOR_Z", &start, &increment), 0);
  EXPECT_EQ(start, 100);
  EXPECT_EQ(increment, 0);
  EXPECT_EQ(vesk_get_axis_setting(h, 0, "SLIT", &start, &increment), VESK_ERR_FORMAT);
  EXPECT_EQ(vesk_get_axis_setting(h, 1, "PHI", &start, &increment), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_set_axis_setting(h, 0, "SLIT", 1, 1), VESK_ERR_FORMAT);

  // Reference settings: the frame's reference displacement; for OMEGA the
  // frame has no reference_angle, so the scan's (3) is taken; CHI's is "."
  // there, which reads as 0.
  double ref = -1;
  ASSERT_EQ(vesk_get_axis_reference_setting(h, 0, "DETECTOR_Z", &ref), 0);
  EXPECT_EQ(ref, 120);
  ASSERT_EQ(vesk_get_axis_reference_setting(h, 0, "OMEGA", &ref), 0);
  EXPECT_EQ(ref, 3);
  ASSERT_EQ(vesk_get_axis_reference_setting(h, 0, "CHI", &ref), 0);
  EXPECT_EQ(ref, 0);
}

TEST(AxisFile, SettingsWrittenAndReadBackThroughAFile) {
  Handle h;
  ASSERT_EQ(read_text(h, kGoniometer), 0);
  ASSERT_EQ(vesk_set_axis_setting(h, 0, "OMEGA", 12.5, 0.25), 0);
  ASSERT_EQ(vesk_set_axis_setting(h, 0, "DETECTOR_Z", 250, 0), 0);
  ASSERT_EQ(vesk_set_axis_reference_setting(h, 0, "TWO_THETA", -7.5), 0);
  // A new axis gets rows of its own in both categories.
  ASSERT_EQ(vesk_set_axis_setting(h, 0, "FLAT", 1, 2), 0);
  EXPECT_EQ(cell(h, "diffrn_scan_axis", "angle_range", 5), "2");
  EXPECT_EQ(cell(h, "diffrn_scan_axis", "angle_start", 0), "12.5");

  Handle back;
  ASSERT_EQ(read_text(back, imgcif_test::write_text(h, 0)), 0);
  double start = 0, increment = 0, ref = 0;
  ASSERT_EQ(vesk_get_axis_setting(back, 0, "OMEGA", &start, &increment), 0);
  EXPECT_EQ(start, 12.5);
  EXPECT_EQ(increment, 0.25);
  ASSERT_EQ(vesk_get_axis_setting(back, 0, "DETECTOR_Z", &start, &increment), 0);
  EXPECT_EQ(start, 250);
  ASSERT_EQ(vesk_get_axis_reference_setting(back, 0, "TWO_THETA", &ref), 0);
  EXPECT_EQ(ref, -7.5);
  ASSERT_EQ(vesk_get_axis_setting(back, 0, "FLAT", &start, &increment), 0);
  EXPECT_EQ(start, 1);
  EXPECT_EQ(increment, 2);
}

TEST(Goniometer, ThreeCirclesFromTheMeasurementAxes) {
  Handle h;
  ASSERT_EQ(read_text(h, kGoniometer), 0);
  vesk_goniometer g = nullptr;
  ASSERT_EQ(vesk_construct_goniometer(h, &g), 0);
  ASSERT_NE(g, nullptr);
  // Only the measurement's axes (matched without case), innermost first.
  ASSERT_EQ(g->axes, 3u);
  EXPECT_STREQ(g->axis[0].name, "PHI");
  EXPECT_STREQ(g->axis[1].name, "CHI");
  EXPECT_STREQ(g->axis[2].name, "OMEGA");

  double v[3], start = 0, increment = 0;
  ASSERT_EQ(vesk_get_rotation_axis(g, 0, &v[0], &v[1], &v[2]), 0);
  expect_near({v[0], v[1], v[2]}, {1, 0, 0}, "scanned axis is phi");
  ASSERT_EQ(vesk_get_rotation_range(g, 0, &start, &increment), 0);
  EXPECT_EQ(start, 20);
  EXPECT_EQ(increment, 0.5);

  // At ratio 20 phi stands at 30; chi at 90, omega at 10.
  const Rigid want =
      compose(rodrigues({1, 0, 0}, 10), compose(rodrigues({0, 0, 1}, 90), rodrigues({1, 0, 0}, 30)));
  const Vec x{0.2, -0.7, 1.1};
  expect_near(position(g, 20, x), apply(want, x), "crystal point");
  double r[3];
  ASSERT_EQ(vesk_rotate_vector(g, 0, 20, x[0], x[1], x[2], &r[0], &r[1], &r[2]), 0);
  expect_near({r[0], r[1], r[2]}, apply(want, x), "rotated vector");

  // A reflection diffracted along (0, 1, 0) at wavelength 1: the
  // scattering vector in the laboratory is (0, 1, 0) + (0, 0, 1), brought
  // back by the transposed rotation.
  ASSERT_EQ(vesk_get_reciprocal(g, 0, 20, 1, 0, 2, 0, &r[0], &r[1], &r[2]), 0);
  const Vec s = geometry_test::apply_transpose(want, {0, 1, 1});
  expect_near({r[0], r[1], r[2]}, s, "reciprocal vector");
  EXPECT_EQ(vesk_free_goniometer(g), 0);
}

TEST(Goniometer, MissingPiecesLeaveNoRecord) {
  const std::string broken_chain = std::string(kGoniometer) + R"(
loop_
_diffrn_measurement_axis.measurement_id
_diffrn_measurement_axis.axis_id
GONIOMETER PHI
GONIOMETER OMEGA
)";
  struct Case {
    const char *what;
    std::string text;
    int err;
  };
  const Case cases[] = {
      {"no diffrn", "data_x\n_cell.length_a 1\n", VESK_ERR_NOTFOUND},
      {"no measurement",
       "data_x\n_diffrn.id E\n_diffrn_measurement.diffrn_id OTHER\n_diffrn_measurement.id G\n",
       VESK_ERR_NOTFOUND},
      {"axis missing from axis",
       "data_x\n_diffrn.id E\n_diffrn_measurement.diffrn_id E\n_diffrn_measurement.id G\n"
       "_diffrn_measurement_axis.measurement_id G\n_diffrn_measurement_axis.axis_id NOSUCH\n"
       "_axis.id OMEGA\n_axis.type rotation\n_axis.depends_on .\n",
       VESK_ERR_NOTFOUND},
  };
  for (const Case &c : cases) {
    Handle h;
    ASSERT_EQ(read_text(h, c.text), 0) << c.what;
    vesk_goniometer g = reinterpret_cast<vesk_goniometer>(&h);
    EXPECT_EQ(vesk_construct_goniometer(h, &g), c.err) << c.what;
    EXPECT_EQ(g, nullptr) << c.what;
  }
  EXPECT_EQ(vesk_construct_goniometer(nullptr, nullptr), VESK_ERR_ARGUMENT);
}

TEST(Goniometer, ChiWithoutItsParentIsNotAChain) {
  // The measurement names PHI and CHI but not OMEGA, on which CHI sits.
  Handle h;
  std::string text = kGoniometer;
  text.replace(text.find("GONIOMETER OMEGA"), 16, "OTHER OMEGA");
  ASSERT_EQ(read_text(h, text), 0);
  vesk_goniometer g = nullptr;
  EXPECT_EQ(vesk_construct_goniometer(h, &g), VESK_ERR_NOTFOUND);
  EXPECT_EQ(g, nullptr);
}

TEST(Goniometer, ReadAxisWithReferenceSetting) {
  Handle h;
  ASSERT_EQ(read_text(h, kGoniometer), 0);
  Positioner p;
  ASSERT_EQ(vesk_read_positioner_axis(h, 0, p, "DETECTOR_Z", -1), 0);
  ASSERT_EQ(vesk_read_positioner_axis(h, 0, p, "TWO_THETA", 1), 0);
  EXPECT_EQ(p.p->axis[0].start, 120);  // the reference displacement
  EXPECT_EQ(vesk_read_positioner_axis(h, 0, p, "FLAT", 0), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_read_positioner_axis(h, 0, p, "SLIT", 0), VESK_ERR_ARGUMENT);
  EXPECT_EQ(vesk_read_positioner_axis(h, 0, p, "SLIT", 1), VESK_ERR_FORMAT);
  EXPECT_EQ(vesk_read_positioner_axis(h, 1, p, "OMEGA", 0), VESK_ERR_ARGUMENT);
  ASSERT_EQ(p.p->axes, 2u);
  // The detector origin at the reference distance, on the arm at 30.
  expect_near(position(p, 0, {0, 0, 0}), {0, 60, -120 * std::sqrt(3.0) / 2}, "reference");
}

}  // namespace

namespace {

// A goniometer of n rotation axes in one chain, M0 on the laboratory frame
// and each M(k) on M(k - 1), listed in the measurement in that order and
// each standing at 0.01 degrees; `parent` may break a link, `extra_axes`
// and `extra_members` add axis rows and measurement rows at the end.
std::string long_goniometer(size_t n, const std::function<std::string(size_t)> &parent,
                            const std::string &extra_axes = "",
                            const std::string &extra_members = "") {
  std::string axes, members, scan, frame;
  for (size_t k = 0; k < n; ++k) {
    const std::string id = "M" + std::to_string(k);
    axes += id + " rotation " + parent(k) + (k % 2 ? " 0 0 1\n" : " 1 0 0\n");
    members += "GONIOMETER " + id + "\n";
    scan += id + " 0.01 0\n";
    frame += id + " 0.01\n";
  }
  return "data_long\n_diffrn.id EXPT\n_diffrn_measurement.diffrn_id EXPT\n"
         "_diffrn_measurement.id GONIOMETER\n"
         "loop_\n_axis.id\n_axis.type\n_axis.depends_on\n_axis.vector[1]\n_axis.vector[2]\n"
         "_axis.vector[3]\n" +
         axes + extra_axes +
         "loop_\n_diffrn_measurement_axis.measurement_id\n_diffrn_measurement_axis.axis_id\n" +
         members + extra_members +
         "loop_\n_diffrn_scan_axis.axis_id\n_diffrn_scan_axis.angle_start\n"
         "_diffrn_scan_axis.angle_increment\n" +
         scan + "loop_\n_diffrn_scan_frame_axis.axis_id\n_diffrn_scan_frame_axis.angle\n" + frame;
}

std::string chain_parent(size_t k) { return k == 0 ? "." : "M" + std::to_string(k - 1); }

TEST(Goniometer, TenThousandAxesInOneChain) {
  constexpr size_t kAxes = 10000;
  // A second row for M5000 comes after the first: lookups take the first
  // row of an identifier, as a search from the top does.
  Handle h;
  ASSERT_EQ(read_text(h, long_goniometer(kAxes, chain_parent, "M5000 translation M4999 0 1 0\n")), 0);
  vesk_goniometer g = nullptr;
  ASSERT_EQ(vesk_construct_goniometer(h, &g), 0);
  ASSERT_EQ(g->axes, kAxes);
  for (size_t k = 0; k < kAxes; ++k)
    ASSERT_EQ(g->axis[k].name, "M" + std::to_string(kAxes - 1 - k)) << k;
  const vesk_axis_struct &m5000 = g->axis[kAxes - 1 - 5000];
  EXPECT_EQ(m5000.type, VESK_ROTATION_AXIS);
  expect_near({m5000.vector[0], m5000.vector[1], m5000.vector[2]}, {1, 0, 0}, "first row's vector");
  EXPECT_EQ(m5000.start, 0.01);
  // The whole chain is composed: the product of the turns, innermost first.
  Rigid want = translation({0, 0, 0});
  for (size_t k = kAxes; k-- > 0;)
    want = compose(rodrigues(k % 2 ? Vec{0, 0, 1} : Vec{1, 0, 0}, 0.01), want);
  const Vec x{0.3, -1.2, 0.8};
  const Vec got = position(g, 0, x);
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(got[i], geometry_test::apply(want, x)[i], 1e-7) << i;
  EXPECT_EQ(vesk_free_goniometer(g), 0);
}

TEST(Goniometer, BrokenLongChainsAreRefused) {
  constexpr size_t kAxes = 10000;
  struct Case {
    const char *what;
    std::function<std::string(size_t)> parent;
    std::string extra_members;
  };
  const Case cases[] = {
      // The foot of the chain mounted on its innermost axis: a cycle.
      {"cycle through all", [](size_t k) { return k == 0 ? "M9999" : chain_parent(k); }, ""},
      {"cycle in the middle", [](size_t k) { return k == 4000 ? "M8000" : chain_parent(k); }, ""},
      {"missing link", [](size_t k) { return k == 7000 ? "NOSUCH" : chain_parent(k); }, ""},
      {"axis without a row", chain_parent, "GONIOMETER NOSUCH\n"},
      // One axis named twice by the measurement is two axes on one parent.
      {"axis listed twice", chain_parent, "goniometer M5000\n"},
  };
  for (const Case &c : cases) {
    Handle h;
    ASSERT_EQ(read_text(h, long_goniometer(kAxes, c.parent, "", c.extra_members)), 0) << c.what;
    vesk_goniometer g = reinterpret_cast<vesk_goniometer>(&h);
    EXPECT_EQ(vesk_construct_goniometer(h, &g), VESK_ERR_NOTFOUND) << c.what;
    EXPECT_EQ(g, nullptr) << c.what;
  }
}

TEST(Goniometer, DuplicateAxisRowsTakeTheFirst) {
  // Two rows of "axis" for OMEGA: the goniometer, like vesk_get_axis_type,
  // reads the first; identifiers differing in case are different rows.
  Handle h;
  ASSERT_EQ(read_text(h, R"(data_d
_diffrn.id E
_diffrn_measurement.diffrn_id E
_diffrn_measurement.id G
loop_
_axis.id
_axis.type
_axis.depends_on
_axis.vector[1]
_axis.vector[2]
_axis.vector[3]
omega translation . 1 0 0
OMEGA rotation . 0 0 1
OMEGA translation . 0 1 0
loop_
_diffrn_measurement_axis.measurement_id
_diffrn_measurement_axis.axis_id
G OMEGA
loop_
_diffrn_scan_axis.axis_id
_diffrn_scan_axis.angle_start
_diffrn_scan_axis.angle_increment
OMEGA 0 90
OMEGA 0 45
loop_
_diffrn_scan_frame_axis.axis_id
_diffrn_scan_frame_axis.angle
OMEGA 30
OMEGA 60
)"),
            0);
  vesk_goniometer g = nullptr;
  ASSERT_EQ(vesk_construct_goniometer(h, &g), 0);
  ASSERT_EQ(g->axes, 1u);
  EXPECT_EQ(g->axis[0].type, VESK_ROTATION_AXIS);
  expect_near({g->axis[0].vector[0], g->axis[0].vector[1], g->axis[0].vector[2]}, {0, 0, 1},
              "vector");
  EXPECT_EQ(g->axis[0].start, 30);
  EXPECT_EQ(g->axis[0].increment, 90);
  EXPECT_EQ(vesk_free_goniometer(g), 0);
}

}  // namespace
