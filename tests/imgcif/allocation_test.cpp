// Exhausted memory at every allocation of the layer's busiest operations:
// each failure is reported as VESK_ERR_ALLOC, nothing leaks, and a later
// attempt on the same handle succeeds.
#include <vector>

#include "failing_new_switch.h"
#include "internal/vesk_core_internal.h"
#include "imgcif_test_support.h"

namespace {

using imgcif_test::Handle;
using imgcif_test::read_text;

// Runs op with the allocation countdown at 0, 1, 2, ... until it succeeds.
// Reading into the caller's buffer needs no memory of its own.
template <typename Op>
void sweep(Op op, bool allocates = true) {
  int err = VESK_ERR_ALLOC;
  long n = 0;
  for (; err != 0 && n < 2000; ++n) {
    vesk::detail::set_alloc_countdown(n);
    vesk_test::count_new = true;
    err = op();
    vesk_test::count_new = false;
    vesk::detail::set_alloc_countdown(-1);
    if (err != 0) {
      EXPECT_NE(err & VESK_ERR_ALLOC, 0) << "allocation " << n << ": " << err;
    }
  }
  EXPECT_EQ(err, 0);
  EXPECT_EQ(n > 1, allocates);
}

TEST(Allocation, ImagesMapsAndDates) {
  Handle h;
  ASSERT_EQ(read_text(h, "data_a\n_diffrn.id E\n_diffrn_detector.diffrn_id E\n"
                         "_diffrn_detector.id D\n_diffrn_detector_element.id EL\n"
                         "_diffrn_detector_element.detector_id D\n"
                         "_diffrn_data_frame.detector_element_id EL\n"
                         "_diffrn_data_frame.array_id IMG\n"
                         "loop_\n_array_structure_list.array_id\n_array_structure_list.precedence\n"
                         "_array_structure_list.direction\n_array_structure_list.index\n"
                         "IMG 1 decreasing 1\nIMG 2 decreasing 2\n"
                         "M 1 increasing 1\nM 2 increasing 2\nM 3 decreasing 3\n"),
            0);
  std::vector<int> image(30 * 40);
  for (size_t i = 0; i < image.size(); ++i)
    image[i] = static_cast<int>(i % 300);
  sweep([&] { return vesk_set_image(h, 0, 0, VESK_COMPRESS_BYTE_OFFSET, image.data(), 4, 1, 30, 40); });
  std::vector<int> back(image.size());
  sweep([&] { return vesk_get_image(h, 0, 0, back.data(), 4, 1, 30, 40); }, false);
  EXPECT_EQ(back, image);
  int id = 1;
  sweep([&] {
    return vesk_set_map_segment(h, 0, "M", &id, VESK_COMPRESS_NONE, image.data(), 4, 1, 2, 15, 40);
  });
  sweep([&] { return vesk_get_map_segment(h, 0, "M", &id, back.data(), 4, 1, 2, 15, 40); },
        false);
  EXPECT_EQ(back, image);
  sweep([&] { return vesk_set_timestamp(h, 0, 1.7e9, 60, 0.001); });
  sweep([&] { return vesk_set_diffrn_id(h, "E2"); });
  sweep([&] { return vesk_set_pixel_size(h, 0, 1, 0.1); });
}

}  // namespace
