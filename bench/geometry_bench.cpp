// Building a goniometer and a detector from axis descriptions of 10 to
// 100 000 rows.  The time per axis row (items per second) should stay flat
// as the description grows: a construction that looks each axis up by a
// scan, or orders the chain by searching the axes it holds, shows as a rate
// falling tenfold per tenfold more rows.
//
// Two shapes of description:
// - chain: every axis row is one link of a single chain, and the
//   measurement (or the detector) names them all;
// - wide: one short chain (three axes) after many unrelated axes, which
//   also fill the scan categories and the measurement's (or detector's)
//   axis list under another owner, so every walk over rows is long but
//   only three axes are built.
//
//   vesk_bench --benchmark_filter='BM_Geometry'
#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include <vesk/vesk.h>

namespace {

void append_axis(std::string *out, const std::string &id, const char *type,
                 const std::string &parent, const char *vector) {
  *out += id;
  *out += ' ';
  *out += type;
  *out += ' ';
  *out += parent;
  *out += ' ';
  *out += vector;
  *out += " 0 0 0\n";
}

const char kAxisLoop[] =
    "loop_\n_axis.id\n_axis.type\n_axis.depends_on\n_axis.vector[1]\n_axis.vector[2]\n"
    "_axis.vector[3]\n_axis.offset[1]\n_axis.offset[2]\n_axis.offset[3]\n";

// The scan and frame settings of one axis: rotations stand at 0.1 degrees,
// translations at 0.
void append_settings(std::string *scan, std::string *frame, const std::string &id) {
  *scan += id + " 0.1 0 0 0\n";
  *frame += id + " 0.1 0\n";
}

std::string settings_loops(const std::string &scan, const std::string &frame) {
  return "loop_\n_diffrn_scan_axis.axis_id\n_diffrn_scan_axis.angle_start\n"
         "_diffrn_scan_axis.angle_increment\n_diffrn_scan_axis.displacement_start\n"
         "_diffrn_scan_axis.displacement_increment\n" +
         scan +
         "loop_\n_diffrn_scan_frame_axis.axis_id\n_diffrn_scan_frame_axis.angle\n"
         "_diffrn_scan_frame_axis.displacement\n" +
         frame;
}

// A goniometer description of `rows` axis rows.
std::string goniometer_text(size_t rows, bool wide) {
  std::string axes = kAxisLoop, owners, scan, frame;
  const size_t unrelated = wide ? rows - 3 : 0;
  for (size_t k = 0; k < unrelated; ++k) {
    const std::string id = "U" + std::to_string(k);
    append_axis(&axes, id, "rotation", ".", "1 0 0");
    owners += "OTHER " + id + "\n";
    append_settings(&scan, &frame, id);
  }
  for (size_t k = 0; k < rows - unrelated; ++k) {
    const std::string id = "M" + std::to_string(k);
    append_axis(&axes, id, "rotation", k == 0 ? "." : "M" + std::to_string(k - 1),
                k % 2 ? "0 0 1" : "1 0 0");
    owners += "GONIOMETER " + id + "\n";
    append_settings(&scan, &frame, id);
  }
  return "data_gonio\n_diffrn.id EXPT\n_diffrn_measurement.diffrn_id EXPT\n"
         "_diffrn_measurement.id GONIOMETER\n" +
         axes +
         "loop_\n_diffrn_measurement_axis.measurement_id\n_diffrn_measurement_axis.axis_id\n" +
         owners + settings_loops(scan, frame);
}

// A detector description of `rows` axis rows: motor axes, then the two
// surface axes mounted on the innermost motor.
std::string detector_text(size_t rows, bool wide) {
  std::string axes = kAxisLoop, owners, scan, frame;
  const size_t unrelated = wide ? rows - 3 : 0;
  for (size_t k = 0; k < unrelated; ++k) {
    const std::string id = "U" + std::to_string(k);
    append_axis(&axes, id, "translation", ".", "0 0 1");
    owners += "OTHER " + id + "\n";
    append_settings(&scan, &frame, id);
  }
  const size_t motors = rows - unrelated - 2;
  for (size_t k = 0; k < motors; ++k) {
    const std::string id = "M" + std::to_string(k);
    append_axis(&axes, id, "translation", k == 0 ? "." : "M" + std::to_string(k - 1), "0 0 -1");
    owners += "DET " + id + "\n";
    append_settings(&scan, &frame, id);
  }
  append_axis(&axes, "ELEMENT_Y", "translation", "M" + std::to_string(motors - 1), "0 1 0");
  append_axis(&axes, "ELEMENT_X", "translation", "ELEMENT_Y", "1 0 0");
  return "data_detector\n_diffrn.id EXPT\n_diffrn_detector.diffrn_id EXPT\n"
         "_diffrn_detector.id DET\n_diffrn_detector_element.id ELEMENT1\n"
         "_diffrn_detector_element.detector_id DET\n_diffrn_data_frame.id FRAME1\n"
         "_diffrn_data_frame.detector_element_id ELEMENT1\n_diffrn_data_frame.array_id ARRAY1\n" +
         axes + "loop_\n_diffrn_detector_axis.detector_id\n_diffrn_detector_axis.axis_id\n" +
         owners + settings_loops(scan, frame) +
         "loop_\n_array_structure_list.array_id\n_array_structure_list.index\n"
         "_array_structure_list.dimension\n_array_structure_list.precedence\n"
         "_array_structure_list.direction\n_array_structure_list.axis_set_id\n"
         "ARRAY1 1 400 1 increasing ELEMENT_X\nARRAY1 2 300 2 increasing ELEMENT_Y\n"
         "loop_\n_array_structure_list_axis.axis_set_id\n_array_structure_list_axis.axis_id\n"
         "_array_structure_list_axis.displacement\n"
         "_array_structure_list_axis.displacement_increment\n"
         "ELEMENT_X ELEMENT_X -10 0.1\nELEMENT_Y ELEMENT_Y -20 0.1\n";
}

vesk_handle read_text(const std::string &text) {
  vesk_handle h = nullptr;
  if (vesk_make_handle(&h) != 0)
    std::abort();
  FILE *stream = fmemopen(const_cast<char *>(text.data()), text.size(), "rb");
  if (stream == nullptr || vesk_read_template(h, stream) != 0)
    std::abort();
  return h;
}

void BM_Geometry_Goniometer(benchmark::State &state) {
  const size_t rows = static_cast<size_t>(state.range(0));
  const bool wide = state.range(1) != 0;
  const std::string text = goniometer_text(rows, wide);
  vesk_handle h = read_text(text);
  const size_t want = wide ? 3 : rows;
  for (auto _ : state) {
    vesk_goniometer g = nullptr;
    if (vesk_construct_goniometer(h, &g) != 0 || g->axes != want) {
      state.SkipWithError("vesk_construct_goniometer failed");
      break;
    }
    vesk_free_goniometer(g);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows));
  vesk_free_handle(h);
}

void BM_Geometry_Detector(benchmark::State &state) {
  const size_t rows = static_cast<size_t>(state.range(0));
  const bool wide = state.range(1) != 0;
  const std::string text = detector_text(rows, wide);
  vesk_handle h = read_text(text);
  const size_t want = wide ? 3 : rows;
  for (auto _ : state) {
    vesk_detector d = nullptr;
    if (vesk_construct_detector(h, &d, 0) != 0 || d->positioner->axes != want) {
      state.SkipWithError("vesk_construct_detector failed");
      break;
    }
    vesk_free_detector(d);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows));
  vesk_free_handle(h);
}

void sizes(benchmark::internal::Benchmark *b) {
  b->ArgNames({"rows", "wide"});
  for (int wide : {0, 1})
    for (int rows : {10, 1000, 10000, 100000})
      b->Args({rows, wide});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Geometry_Goniometer)->Apply(sizes);
BENCHMARK(BM_Geometry_Detector)->Apply(sizes);

}  // namespace
