// vesk preview end to end: the tool is run on small frames that Vesk
// writes, and the pictures it writes are decoded again with libpng.
#include <gtest/gtest.h>

#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "vesk.h"

#ifndef VESK_CLI_PATH
#error "VESK_CLI_PATH must name the built vesk binary"
#endif

namespace {

struct Outcome {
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

void spit(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool exists(const std::string &path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A decoded picture, as red, green, blue bytes.
struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
  friend std::ostream &operator<<(std::ostream &os, const Rgb &c) {
    return os << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")";
  }
  bool grey() const { return r == g && g == b; }
};
const Rgb kMasked{0, 0, 255};
const Rgb kOverload{255, 0, 0};
const Rgb kBlack{0, 0, 0};
const Rgb kWhite{255, 255, 255};

struct Picture {
  bool ok = false;
  std::string why;
  size_t width = 0, height = 0;
  int colour_type = -1;
  std::vector<Rgb> pixels;
  Rgb at(size_t x, size_t y) const { return pixels[y * width + x]; }
};

Picture decode_png(const std::string &bytes) {
  Picture p;
  if (bytes.size() > 25 && bytes.compare(1, 3, "PNG") == 0)
    p.colour_type = static_cast<unsigned char>(bytes[25]);
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    p.why = image.message;
    return p;
  }
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
    p.why = image.message;
    png_image_free(&image);
    return p;
  }
  p.width = image.width;
  p.height = image.height;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3)
    p.pixels.push_back({rgb[i], rgb[i + 1], rgb[i + 2]});
  p.ok = true;
  return p;
}

// What a test frame holds besides its pixels.
struct Frame {
  std::vector<unsigned char> bytes;  // the elements, local byte order
  size_t elsize = 4;
  int elsign = 1;
  int real = 0;
  size_t fast = 0, mid = 0, slow = 0;
  std::string overload;         // _array_intensities.overload, when not empty
  std::string header_contents;  // _array_data.header_contents, when not empty
};

template <typename T>
Frame frame_of(const std::vector<T> &values, size_t fast, size_t mid) {
  Frame f;
  f.bytes.resize(values.size() * sizeof(T));
  if (!values.empty())
    std::memcpy(f.bytes.data(), values.data(), f.bytes.size());
  f.elsize = sizeof(T);
  f.elsign = std::numeric_limits<T>::is_signed ? 1 : 0;
  f.real = std::is_floating_point_v<T> ? 1 : 0;
  f.fast = fast;
  f.mid = mid;
  return f;
}

class PreviewCli : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vesk-preview-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf " + quote(dir_)).c_str()); }

  std::string path(const std::string &name) const { return dir_ + "/" + name; }

  Outcome vesk(const std::vector<std::string> &args) const {
    std::string cmd = quote(VESK_CLI_PATH);
    for (const auto &a : args)
      cmd += " " + quote(a);
    const std::string out = path(".stdout"), err = path(".stderr");
    cmd += " >" + quote(out) + " 2>" + quote(err) + " </dev/null";
    Outcome r;
    const int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
  }

  // Writes a CBF holding the frames as binary sections of one data block,
  // uncompressed so that a test can edit the header text.
  void write_frames(const std::string &name, const std::vector<Frame> &frames) {
    vesk_handle h = nullptr;
    ASSERT_EQ(vesk_make_handle(&h), 0);
    ASSERT_EQ(vesk_new_datablock(h, "frame"), 0);
    const Frame &first = frames.front();
    if (!first.overload.empty()) {
      ASSERT_EQ(vesk_new_category(h, "array_intensities"), 0);
      ASSERT_EQ(vesk_new_column(h, "array_id"), 0);
      ASSERT_EQ(vesk_new_row(h), 0);
      ASSERT_EQ(vesk_set_value(h, "IMAGE"), 0);
      ASSERT_EQ(vesk_new_column(h, "overload"), 0);
      ASSERT_EQ(vesk_set_value(h, first.overload.c_str()), 0);
    }
    ASSERT_EQ(vesk_new_category(h, "array_data"), 0);
    ASSERT_EQ(vesk_new_column(h, "array_id"), 0);
    ASSERT_EQ(vesk_new_column(h, "header_contents"), 0);
    ASSERT_EQ(vesk_new_column(h, "data"), 0);
    for (size_t i = 0; i < frames.size(); ++i) {
      const Frame &f = frames[i];
      ASSERT_EQ(vesk_new_row(h), 0);
      ASSERT_EQ(vesk_find_column(h, "array_id"), 0);
      ASSERT_EQ(vesk_set_value(h, i == 0 ? "IMAGE" : "OTHER"), 0);
      ASSERT_EQ(vesk_find_column(h, "header_contents"), 0);
      ASSERT_EQ(vesk_set_value(h, f.header_contents.empty() ? "." : f.header_contents.c_str()), 0);
      ASSERT_EQ(vesk_find_column(h, "data"), 0);
      const size_t nelem = f.bytes.size() / f.elsize;
      std::vector<unsigned char> elements = f.bytes;
      ASSERT_EQ(vesk_set_binary(h->node, static_cast<unsigned>(h->row), VESK_COMPRESS_NONE, static_cast<int>(i + 1),
                                elements.data(), f.elsize, f.elsign, nelem, f.real, "little_endian", nelem, f.fast,
                                f.mid, f.slow, 0),
                0);
    }
    FILE *out = std::fopen(path(name).c_str(), "wb");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(vesk_write_file(h, out, 0, VESK_OUTPUT_CBF, 0, 0), 0);
    std::fclose(out);
    EXPECT_EQ(vesk_free_handle(h), 0);
  }

  // Runs the tool and decodes the picture it wrote.
  Picture preview(const std::string &input, std::vector<std::string> options = {}) {
    const std::string out = path("out.png");
    std::remove(out.c_str());
    options.insert(options.begin(), "preview");
    options.push_back(path(input));
    options.push_back(out);
    const Outcome r = vesk(options);
    if (r.status != 0) {
      Picture p;
      p.why = "exit " + std::to_string(r.status) + ": " + r.err;
      return p;
    }
    return decode_png(slurp(out));
  }

  std::string dir_;
};

// A frame worked by hand, 4 x 3, fastest index first:
//     0   1    2   3
//     4  -1    5 100
//     6   7 1000   8
// with overload 1000: pixel (1, 1) masked, (2, 2) overloaded, and of the
// ten shown values 0 the lowest and 100 the highest.
std::vector<int32_t> hand_frame() { return {0, 1, 2, 3, 4, -1, 5, 100, 6, 7, 1000, 8}; }

TEST_F(PreviewCli, HandWorkedFrameShowsMaskedOverloadedAndBrightest) {
  Frame f = frame_of(hand_frame(), 4, 3);
  f.overload = "1000";
  write_frames("hand.cbf", {f});
  const Picture p = preview("hand.cbf");
  ASSERT_TRUE(p.ok) << p.why;
  EXPECT_EQ(p.colour_type, 3) << "an 8-bit palette picture";
  ASSERT_EQ(p.width, 4u);
  ASSERT_EQ(p.height, 3u);
  EXPECT_EQ(p.at(1, 1), kMasked);
  EXPECT_EQ(p.at(2, 2), kOverload);
  EXPECT_EQ(p.at(3, 1), kWhite);  // 100, the 99.5th percentile of ten values
  EXPECT_EQ(p.at(0, 0), kBlack);  // 0, the 0.5th
  // Everything else is grey, brighter for higher values.
  const std::vector<int32_t> v = hand_frame();
  for (size_t i = 0; i < v.size(); ++i) {
    const Rgb c = p.at(i % 4, i / 4);
    if (v[i] < 0 || v[i] >= 1000)
      continue;
    EXPECT_TRUE(c.grey()) << "pixel " << i;
    for (size_t j = 0; j < v.size(); ++j) {
      if (v[j] >= 0 && v[j] < 1000 && v[j] > v[i]) {
        EXPECT_LE(c.r, p.at(j % 4, j / 4).r) << "pixels " << i << " and " << j;
      }
    }
  }
  // Linear between 0 and 100: 8 stays dark.
  EXPECT_LT(p.at(3, 2).r, 30);
}

// The bundled example frame: its metadata give the overload value.
TEST_F(PreviewCli, BundledExample) {
  const std::string example = std::string(VESK_SOURCE_DIR) + "/examples/data/example.cbf";
  const Outcome r = vesk({"preview", "--size", "32", example, path("example.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("64x64 int32 -> " + path("example.png") + ", 32x32"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 masked, 1 overloaded (at or above 1048575, _array_intensities.overload)"),
            std::string::npos)
      << r.out;
  const Picture p = decode_png(slurp(path("example.png")));
  ASSERT_TRUE(p.ok) << p.why;
  EXPECT_EQ(std::count(p.pixels.begin(), p.pixels.end(), kOverload), 1);
  EXPECT_LE(std::count(p.pixels.begin(), p.pixels.end(), kMasked), 2);
  EXPECT_GT(std::count(p.pixels.begin(), p.pixels.end(), kWhite), 0);
}

TEST_F(PreviewCli, StretchesAndInversion) {
  Frame f = frame_of(hand_frame(), 4, 3);
  f.overload = "1000";
  write_frames("hand.cbf", {f});
  const Picture linear = preview("hand.cbf");
  const Picture log = preview("hand.cbf", {"--stretch", "log"});
  const Picture half = preview("hand.cbf", {"--percentiles", "0,50"});
  const Picture inverted = preview("hand.cbf", {"--invert"});
  ASSERT_TRUE(linear.ok && log.ok && half.ok && inverted.ok) << log.why << half.why << inverted.why;
  // The log stretch lifts the low values: 1 is far brighter than linearly.
  EXPECT_GT(log.at(1, 0).r, linear.at(1, 0).r + 20);
  EXPECT_EQ(log.at(3, 1), kWhite);
  EXPECT_EQ(log.at(0, 0), kBlack);
  // Up to the median (5, the sixth of ten sorted values), the rest white.
  EXPECT_EQ(half.at(2, 1), kWhite);
  EXPECT_EQ(half.at(0, 2), kWhite);
  EXPECT_EQ(half.at(0, 0), kBlack);
  EXPECT_LT(half.at(0, 1).r, 255);  // 4
  // Inverted: the brightest black, the lowest white; the colours stay.
  EXPECT_EQ(inverted.at(3, 1), kBlack);
  EXPECT_EQ(inverted.at(0, 0), kWhite);
  EXPECT_EQ(inverted.at(1, 1), kMasked);
  EXPECT_EQ(inverted.at(2, 2), kOverload);
}

TEST_F(PreviewCli, SummaryLineNamesTheRange) {
  Frame f = frame_of(hand_frame(), 4, 3);
  f.overload = "1000";
  write_frames("hand.cbf", {f});
  const Outcome r = vesk({"preview", path("hand.cbf"), path("out.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("4x3 int32"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("black 0, white 100"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 masked, 1 overloaded (at or above 1000, _array_intensities.overload)"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(r.err.empty()) << r.err;
}

// Where the overload value comes from: the option, the array's metadata,
// the header text of a single-frame file, the top of the element type.
TEST_F(PreviewCli, OverloadSources) {
  struct Case {
    const char *name;
    std::string overload, header;
    std::vector<std::string> options;
    bool hot_is_overloaded;
  };
  const Case cases[] = {
      {"metadata", "500", "", {}, true},
      {"header text", "", "# Detector: test\n# Count_cutoff 500 counts\n", {}, true},
      {"option", "", "", {"--overload", "500"}, true},
      {"option over metadata", "400", "", {"--overload", "2000"}, false},
      {"none", "500", "", {"--overload", "none"}, false},
      {"nothing stated", "", "", {}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> v(16, 3);
    v[5] = 500;  // the hot pixel
    v[6] = 450;  // below every overload value but one
    Frame f = frame_of(v, 4, 4);
    f.overload = c.overload;
    f.header_contents = c.header;
    write_frames("over.cbf", {f});
    const Picture p = preview("over.cbf", c.options);
    ASSERT_TRUE(p.ok) << p.why;
    EXPECT_EQ(p.at(1, 1) == kOverload, c.hot_is_overloaded);
    EXPECT_EQ(p.at(2, 1) == kOverload, c.overload == "400" && c.options.empty());
  }
  // An unsigned 16-bit count at 65535 has saturated its type.
  std::vector<uint16_t> counts(16, 10);
  counts[0] = 65535;
  counts[1] = 65534;
  write_frames("u16.cbf", {frame_of(counts, 4, 4)});
  const Picture p = preview("u16.cbf");
  ASSERT_TRUE(p.ok) << p.why;
  EXPECT_EQ(p.at(0, 0), kOverload);
  EXPECT_EQ(p.at(1, 0), kWhite);
}

// Max pooling: a single hot pixel stays visible however far the picture
// is shrunk, an overloaded pixel wins over a bright one, and only a block
// made wholly of masked pixels is masked.
TEST_F(PreviewCli, DownsamplingKeepsHotPixels) {
  std::vector<int32_t> v(64 * 64, 0);
  v[21 * 64 + 37] = 50;  // block (4, 2) of 8 x 8
  for (size_t y = 48; y < 56; ++y)
    for (size_t x = 8; x < 16; ++x)
      v[y * 64 + x] = -1;  // block (1, 6), all masked
  v[60 * 64 + 60] = -1;    // one masked pixel in block (7, 7)
  v[3 * 64 + 3] = 1000;    // overloaded, in block (0, 0) ...
  v[4 * 64 + 4] = 60;      // ... beside a bright pixel
  Frame f = frame_of(v, 64, 64);
  f.overload = "1000";
  write_frames("hot.cbf", {f});
  const Picture p = preview("hot.cbf", {"--size", "8"});
  ASSERT_TRUE(p.ok) << p.why;
  ASSERT_EQ(p.width, 8u);
  ASSERT_EQ(p.height, 8u);
  for (size_t y = 0; y < 8; ++y) {
    for (size_t x = 0; x < 8; ++x) {
      const Rgb expected = x == 4 && y == 2 ? kWhite : x == 1 && y == 6 ? kMasked : x == 0 && y == 0 ? kOverload
                                                                                                      : kBlack;
      EXPECT_EQ(p.at(x, y), expected) << "picture pixel (" << x << ", " << y << ")";
    }
  }
  // At full size the hot pixel is one white pixel among black ones.
  const Picture full = preview("hot.cbf");
  ASSERT_TRUE(full.ok) << full.why;
  EXPECT_EQ(full.at(37, 21), kWhite);
  EXPECT_EQ(full.at(36, 21), kBlack);
}

// The same values as 32-bit and as 16-bit counts give the same picture,
// whichever way each element type is mapped (vector registers for a large
// 32-bit image where the processor has them, one pixel at a time else).
TEST_F(PreviewCli, ElementTypesAgree) {
  std::vector<int32_t> wide(100 * 37);
  std::vector<int16_t> narrow(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    wide[i] = i % 23 == 0 ? -2 : static_cast<int32_t>((i * 7919) % 1000);
    narrow[i] = static_cast<int16_t>(wide[i]);
  }
  for (const char *stretch : {"percentile", "log"}) {
    SCOPED_TRACE(stretch);
    write_frames("wide.cbf", {frame_of(wide, 100, 37)});
    write_frames("narrow.cbf", {frame_of(narrow, 100, 37)});
    const Picture a = preview("wide.cbf", {"--stretch", stretch, "--overload", "990"});
    const Picture b = preview("narrow.cbf", {"--stretch", stretch, "--overload", "990"});
    ASSERT_TRUE(a.ok && b.ok) << a.why << b.why;
    EXPECT_EQ(a.pixels, b.pixels);
    EXPECT_EQ(a.at(0, 0), kMasked);
    size_t greys = 0;
    for (const Rgb &c : a.pixels)
      greys += c.grey();
    EXPECT_GT(greys, wide.size() / 2);
  }
}

// Reals mark missing data with NaN: masked like negative values, -inf
// among them, as vesk info --stats counts them, where the preview once
// refused the whole frame.  +inf is white, or red at an overload value,
// and stays out of the stretch.
TEST_F(PreviewCli, NotANumberIsMaskedAndInfinityIsBrightest) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  write_frames("reals.cbf", {frame_of(std::vector<float>{0, nan, 2, -inf, inf, 4}, 3, 2)});
  for (const char *stretch : {"percentile", "log"}) {
    SCOPED_TRACE(stretch);
    const Picture p = preview("reals.cbf", {"--stretch", stretch});
    ASSERT_TRUE(p.ok) << p.why;
    EXPECT_EQ(p.at(1, 0), kMasked);
    EXPECT_EQ(p.at(0, 1), kMasked);
    EXPECT_EQ(p.at(1, 1), kWhite);
    EXPECT_EQ(p.at(0, 0), kBlack);
    EXPECT_EQ(p.at(2, 1), kWhite);  // 4, the highest finite value
    EXPECT_TRUE(p.at(2, 0).grey() && p.at(2, 0) != kBlack && p.at(2, 0) != kWhite);
  }
  const Outcome line = vesk({"preview", path("reals.cbf"), path("out.png")});
  EXPECT_EQ(line.status, 0) << line.err;
  EXPECT_NE(line.out.find("black 0, white 4 (percentiles 0.5 and 99.5); 2 masked, 0 overloaded"),
            std::string::npos)
      << line.out;
  const Picture over = preview("reals.cbf", {"--overload", "100"});
  ASSERT_TRUE(over.ok) << over.why;
  EXPECT_EQ(over.at(1, 1), kOverload);
  EXPECT_EQ(over.at(2, 1), kWhite);
}

TEST_F(PreviewCli, SizeKeepsTheAspectRatio) {
  struct Case {
    size_t fast, mid;
    const char *size;
    size_t width, height;
  };
  const Case cases[] = {
      {100, 50, "10", 10, 5},     {100, 50, "30x40", 30, 15}, {100, 50, "60x10", 20, 10},
      {100, 50, "1000", 100, 50}, {3, 1000, "10", 1, 10},     {100, 50, "100x50", 100, 50},
      {7, 5, "6", 6, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.fast) + "x" + std::to_string(c.mid) + " --size " + c.size);
    std::vector<int32_t> v(c.fast * c.mid);
    for (size_t i = 0; i < v.size(); ++i)
      v[i] = static_cast<int32_t>(i % 97);
    write_frames("size.cbf", {frame_of(v, c.fast, c.mid)});
    const Picture p = preview("size.cbf", {"--size", c.size});
    ASSERT_TRUE(p.ok) << p.why;
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
  }
}

TEST_F(PreviewCli, ChoosesTheArrayAndTakesOtherElementTypes) {
  std::vector<int32_t> dark(16, 0);
  dark[15] = 9;
  std::vector<float> reals = {0.25f, 0.5f, -0.5f, 2.0f, 1.0f, 0.0f};
  std::vector<int8_t> bytes = {-3, 0, 5, 10, 127, 1};
  write_frames("two.cbf", {frame_of(dark, 4, 4), frame_of(reals, 3, 2), frame_of(bytes, 6, 1)});
  const Picture second = preview("two.cbf", {"--array", "2"});
  ASSERT_TRUE(second.ok) << second.why;
  ASSERT_EQ(second.width, 3u);
  ASSERT_EQ(second.height, 2u);
  EXPECT_EQ(second.at(2, 0), kMasked);  // -0.5
  EXPECT_EQ(second.at(0, 1), kWhite);   // 2.0
  EXPECT_EQ(second.at(2, 1), kBlack);   // 0.0
  EXPECT_GT(second.at(1, 1).r, second.at(1, 0).r);  // 1.0 above 0.5
  const Picture third = preview("two.cbf", {"-a", "3"});
  ASSERT_TRUE(third.ok) << third.why;
  ASSERT_EQ(third.width, 6u);
  EXPECT_EQ(third.at(0, 0), kMasked);
  EXPECT_EQ(third.at(4, 0), kOverload);  // 127, the top of int8
  EXPECT_EQ(third.at(3, 0), kWhite);
  const Picture first = preview("two.cbf");
  ASSERT_TRUE(first.ok) << first.why;
  EXPECT_EQ(first.width, 4u);
  EXPECT_EQ(first.at(3, 3), kWhite);
}

TEST_F(PreviewCli, StandardOutputAndLinks) {
  write_frames("hand.cbf", {frame_of(hand_frame(), 4, 3)});
  // "-" writes the picture, and nothing else, to standard output.
  Outcome r = vesk({"preview", path("hand.cbf"), "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Picture p = decode_png(r.out);
  ASSERT_TRUE(p.ok) << p.why;
  EXPECT_EQ(p.width, 4u);
  EXPECT_FALSE(exists(path("-")));
  // So does a name of the standard output, here a pipe.
  const std::string piped = path("piped.png");
  ASSERT_EQ(std::system((quote(VESK_CLI_PATH) + " preview " + quote(path("hand.cbf")) + " /dev/stdout | cat >" +
                         quote(piped))
                            .c_str()),
            0);
  const Picture through_pipe = decode_png(slurp(piped));
  ASSERT_TRUE(through_pipe.ok) << through_pipe.why;
  EXPECT_EQ(through_pipe.pixels, p.pixels);
  // A symbolic link stays one; the file it leads to becomes the picture,
  // and a replaced file keeps its mode.
  spit(path("target.png"), "old");
  ASSERT_EQ(::chmod(path("target.png").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("target.png", path("link.png").c_str()), 0);
  r = vesk({"preview", path("hand.cbf"), path("link.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(::lstat(path("link.png").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::stat(path("target.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(decode_png(slurp(path("target.png"))).ok);
}

// Hostile and broken inputs: exit status 1, one line naming the file and
// the cause, and no output (nor a temporary file) left behind.
TEST_F(PreviewCli, BadInputsFailCleanly) {
  Frame cube = frame_of(std::vector<int32_t>(8, 1), 2, 2);
  cube.slow = 2;
  write_frames("cube.cbf", {cube});
  write_frames("good.cbf", {frame_of(hand_frame(), 4, 3)});
  const std::string good = slurp(path("good.cbf"));
  const auto edited = [&](const std::string &name, std::vector<std::pair<std::string, std::string>> edits) {
    std::string text = good;
    for (const auto &[from, to] : edits) {
      const size_t at = text.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      text.replace(at, from.size(), to);
    }
    spit(path(name), text);
  };
  edited("lying_dims.cbf", {{"Second-Dimension: 3", "Second-Dimension: 5"}});
  edited("zero_width.cbf", {{"Fastest-Dimension: 4", "Fastest-Dimension: 0"}});
  edited("zero_height.cbf", {{"Second-Dimension: 3", "Second-Dimension: 0"}});
  write_frames("empty.cbf", {frame_of(std::vector<int32_t>{}, 0, 0)});
  edited("absurd.cbf", {{"Elements: 12", "Elements: 10000000000"},
                        {"Fastest-Dimension: 4", "Fastest-Dimension: 100000"},
                        {"Second-Dimension: 3", "Second-Dimension: 100000"}});
  edited("truncated.cbf", {{"--CIF-BINARY-FORMAT-SECTION----", ""}});
  spit(path("text.cif"), "data_x\n_cell.length_a 5.0\n");
  spit(path("garbage.cbf"), std::string("\x89PNG\r\n\x1a\n\0\0\0", 11));

  struct Case {
    const char *file;
    std::vector<std::string> options;
    const char *cause;
  };
  const Case cases[] = {
      {"text.cif", {}, "holds no binary section"},
      {"good.cbf", {"--array", "2"}, "--array 2: holds only 1 binary section"},
      {"cube.cbf", {}, "three-dimensional (2 x 2 x 2)"},
      {"lying_dims.cbf", {}, "dimensions 4 x 5 (fastest first) do not match the 12 elements stated"},
      {"zero_width.cbf", {}, "does not state its dimensions"},
      {"zero_height.cbf", {}, "dimensions 4 (fastest first) do not match the 12 elements stated"},
      {"empty.cbf", {}, "is empty or does not state its element count"},
      {"absurd.cbf", {}, "section claims 10000000000 elements in 48 bytes"},
      {"truncated.cbf", {}, "VESK_ERR_"},
      {"garbage.cbf", {}, "VESK_ERR_"},
      {"missing.cbf", {}, "VESK_ERR_FILEOPEN"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> args = {"preview"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(path(c.file));
    args.push_back(path("out.png"));
    const Outcome r = vesk(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("vesk preview: " + path(c.file) + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_FALSE(exists(path("out.png")));
  }
  // A picture that cannot be written leaves the old file as it was and no
  // temporary file beside it.
  ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
  spit(path("sub/old.png"), "old");
  ASSERT_EQ(::chmod(path("sub").c_str(), 0555), 0);
  const Outcome r = vesk({"preview", path("good.cbf"), path("sub/old.png")});
  ::chmod(path("sub").c_str(), 0755);
  if (::geteuid() != 0) {
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("vesk preview: " + path("good.cbf") + ": VESK_ERR_FILEWRITE"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(path("sub/old.png")), "old");
  }
  const Outcome nowhere = vesk({"preview", path("good.cbf"), path("nofolder/out.png")});
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_NE(nowhere.err.find("VESK_ERR_FILEWRITE"), std::string::npos) << nowhere.err;
  FILE *ls = popen(("ls -A " + quote(path("sub"))).c_str(), "r");
  char line[256] = {0};
  std::string names;
  while (ls && std::fgets(line, sizeof line, ls))
    names += line;
  if (ls)
    pclose(ls);
  EXPECT_EQ(names, "old.png\n");
}

TEST_F(PreviewCli, CommandLineErrors) {
  write_frames("hand.cbf", {frame_of(hand_frame(), 4, 3)});
  const std::string in = path("hand.cbf"), out = path("out.png");
  const std::vector<std::vector<std::string>> cases = {
      {"preview", in},
      {"preview", in, out, "extra"},
      {"preview", "--size", "0", in, out},
      {"preview", "--size", "10x", in, out},
      {"preview", "--size", "axb", in, out},
      {"preview", "--stretch", "linear", in, out},
      {"preview", "--percentiles", "60,40", in, out},
      {"preview", "--percentiles", "5", in, out},
      {"preview", "--array", "0", in, out},
      {"preview", "--overload", "lots", in, out},
      {"preview", "--colour", in, out},
      {"preview", in, in},
  };
  for (const auto &args : cases) {
    std::string shown;
    for (const auto &a : args)
      shown += a + " ";
    SCOPED_TRACE(shown);
    const Outcome r = vesk(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("vesk preview: ", 0), 0u) << r.err;
    EXPECT_FALSE(exists(out));
  }
  // The input survives an attempt to write the picture over it.
  EXPECT_EQ(slurp(in).rfind("###CBF", 0), 0u);
  const Outcome help = vesk({"preview", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--stretch"), std::string::npos);
  EXPECT_NE(help.out.find("blue"), std::string::npos);
}

}  // namespace
