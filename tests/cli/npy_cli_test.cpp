// NumPy files and raw pixels in and out of the `vesk` tool, end to end:
// vesk create builds CBF images from them, vesk extract --npy gives them
// back, numpy reads and writes the same files, hostile files are refused.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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
  return ::stat(path.c_str(), &st) == 0;
}

size_t count_lines(const std::string &text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// A .npy file as the format describes it: magic, version, header length,
// the dictionary padded with spaces to a multiple of 64 and a newline,
// then the data.
std::string npy_raw(std::string dict, const std::string &data, int major = 1) {
  const size_t prefix = major == 1 ? 10 : 12;
  while ((prefix + dict.size() + 1) % 64 != 0)
    dict += ' ';
  dict += '\n';
  std::string out = "\x93NUMPY";
  out += static_cast<char>(major);
  out += '\0';
  for (int k = 0; k < (major == 1 ? 2 : 4); ++k)
    out += static_cast<char>((dict.size() >> (8 * k)) & 0xFF);
  return out + dict + data;
}

std::string npy_file(const std::string &descr, const std::string &shape, const std::string &data,
                     bool fortran = false, int major = 1) {
  return npy_raw("{'descr': '" + descr + "', 'fortran_order': " + (fortran ? "True" : "False") +
                     ", 'shape': " + shape + ", }",
                 data, major);
}

// Elements of `size` bytes: a ramp over the first half (small differences,
// the compressors' common case), noise over the rest, the most negative
// and largest patterns in the first elements.
std::string test_pixels(size_t count, size_t size, unsigned seed) {
  std::string data(count * size, '\0');
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < count; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const uint64_t v = i < count / 2 ? i * 3 + (state >> 60) : state >> 7;
    for (size_t b = 0; b < size; ++b)
      data[i * size + b] = static_cast<char>((v >> (8 * b)) & 0xFF);
  }
  for (size_t b = 0; b < size; ++b) {
    data[b] = b + 1 == size ? '\x80' : '\0';                // the most negative signed value
    data[size + b] = '\xFF';                                // -1, or the largest unsigned
    data[2 * size + b] = b + 1 == size ? '\x7F' : '\xFF';   // the largest signed value
  }
  return data;
}

struct Type {
  const char *descr;
  size_t size;
  const char *raw;  // the --from-raw name
};

constexpr Type kTypes[] = {
    {"|i1", 1, "int8"},   {"|u1", 1, "uint8"},  {"<i2", 2, "int16"}, {"<u2", 2, "uint16"},
    {"<i4", 4, "int32"},  {"<u4", 4, "uint32"}, {"<i8", 8, "i64"},   {"<u8", 8, "u64"},
    {"<f4", 4, "float32"}, {"<f8", 8, "f64"},
};

class NpyCli : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vesk-npy-cli-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf " + quote(dir_)).c_str()); }

  std::string path(const std::string &name) const { return dir_ + "/" + name; }

  Outcome vesk(const std::vector<std::string> &args, const std::string &input = "/dev/null") const {
    std::string cmd = quote(VESK_CLI_PATH);
    for (const auto &a : args)
      cmd += " " + quote(a);
    const std::string out = path(".stdout"), err = path(".stderr");
    cmd += " >" + quote(out) + " 2>" + quote(err) + " <" + quote(input);
    Outcome r;
    const int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
  }

  // The names in the scratch folder, hidden ones (temporary files) too.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    if (DIR *d = ::opendir(dir_.c_str())) {
      while (dirent *e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..")
          names.push_back(n);
      }
      ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  bool have_numpy() const {
    return std::system("/usr/bin/python3 -c 'import numpy' >/dev/null 2>&1") == 0;
  }

  std::string dir_;
};

// Every element type through every compression, in one, two and three
// dimensions: the .npy that extract writes is the file that went in, byte
// for byte (header included, as the input is laid out as numpy.save lays
// it out), and a compression that cannot take the type is an error that
// leaves no output.
TEST_F(NpyCli, RoundTripsEveryTypeAndCompression) {
  const char *compressions[] = {"none", "byte-offset", "packed", "packed-v2", "canonical", "packed,flat",
                                "packed_v2,uncorrelated"};
  struct Shape {
    const char *npy;
    size_t count;
  };
  const Shape shapes[] = {{"(31, 37)", 31 * 37}, {"(41,)", 41}, {"(2, 3, 5)", 30}};
  unsigned seed = 1;
  for (const Type &t : kTypes) {
    for (const Shape &shape : shapes) {
      const std::string in = npy_file(t.descr, shape.npy, test_pixels(shape.count, t.size, seed++));
      spit(path("in.npy"), in);
      for (const char *c : compressions) {
        SCOPED_TRACE(std::string(t.descr) + " " + shape.npy + " " + c);
        std::remove(path("out.cbf").c_str());
        std::remove(path("out_1.npy").c_str());
        const Outcome made = vesk({"create", "--from-npy", "-c", c, path("in.npy"), path("out.cbf")});
        if (std::string(c) == "canonical" && t.size == 8) {
          EXPECT_EQ(made.status, 1);
          EXPECT_EQ(count_lines(made.err), 1u) << made.err;
          EXPECT_NE(made.err.find("canonical"), std::string::npos) << made.err;
          EXPECT_FALSE(exists(path("out.cbf")));
          continue;
        }
        ASSERT_EQ(made.status, 0) << made.err;
        const Outcome back = vesk({"extract", "--npy", "-o", dir_, path("out.cbf")});
        ASSERT_EQ(back.status, 0) << back.err;
        EXPECT_TRUE(slurp(path("out_1.npy")) == in);
      }
    }
  }
  EXPECT_EQ(listing(), (std::vector<std::string>{"in.npy", "out.cbf", "out_1.npy"}));
}

// The image is a proper imgCIF detector image: vesk info and the
// library's image functions give its width and height and pixels.
TEST_F(NpyCli, CreatedImageReadsBackThroughTheImageFunctions) {
  const size_t width = 37, height = 31;
  const std::string pixels = test_pixels(width * height, 4, 7);
  spit(path("in.npy"), npy_file("<i4", "(31, 37)", pixels));
  ASSERT_EQ(vesk({"create", "--from-npy", path("in.npy"), path("out.cbf")}).status, 0);
  const Outcome info = vesk({"info", path("out.cbf")});
  EXPECT_NE(info.out.find("37x31"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("byte-offset"), std::string::npos) << info.out;

  vesk_handle h = nullptr;
  ASSERT_EQ(vesk_make_handle(&h), 0);
  FILE *f = std::fopen(path("out.cbf").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(vesk_read_file(h, f, VESK_DIGEST_CHECK), 0);
  size_t slow = 0, fast = 0;
  ASSERT_EQ(vesk_get_image_size(h, 0, 0, &slow, &fast), 0);
  EXPECT_EQ(slow, height);
  EXPECT_EQ(fast, width);
  std::vector<int32_t> image(width * height);
  ASSERT_EQ(vesk_get_image(h, 0, 0, image.data(), 4, 1, height, width), 0);
  EXPECT_EQ(std::memcmp(image.data(), pixels.data(), pixels.size()), 0);
  EXPECT_EQ(vesk_free_handle(h), 0);
}

// Raw pixels of each type, fastest dimension first in the spec, give the
// same file as the .npy of the same pixels; a file of the wrong size or a
// bad spec is refused.
TEST_F(NpyCli, RawPixelsOfEveryType) {
  unsigned seed = 50;
  for (const Type &t : kTypes) {
    SCOPED_TRACE(t.raw);
    const std::string pixels = test_pixels(5 * 3 * 4, t.size, seed++);
    spit(path("in.raw"), pixels);
    std::remove(path("out_1.npy").c_str());
    const Outcome made =
        vesk({"create", "--from-raw", std::string("4x3x5:") + t.raw, path("in.raw"), path("out.cbf")});
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(vesk({"extract", "--npy", "-o", dir_, path("out.cbf")}).status, 0);
    EXPECT_TRUE(slurp(path("out_1.npy")) == npy_file(t.descr, "(5, 3, 4)", pixels));
  }
  // The standard input, and a two-dimensional image.
  spit(path("in.raw"), test_pixels(6 * 2, 2, 3));
  ASSERT_EQ(vesk({"create", "--from-raw", "6x2:u16", "-", path("out.cbf")}, path("in.raw")).status, 0);
  ASSERT_EQ(vesk({"extract", "--npy", "-o", dir_, path("out.cbf")}).status, 0);
  EXPECT_TRUE(slurp(path("out_1.npy")) == npy_file("<u2", "(2, 6)", slurp(path("in.raw"))));

  const Outcome short_file = vesk({"create", "--from-raw", "7x2:u16", path("in.raw"), path("bad.cbf")});
  EXPECT_EQ(short_file.status, 1);
  EXPECT_EQ(count_lines(short_file.err), 1u);
  EXPECT_NE(short_file.err.find(path("in.raw") + ": VESK_ERR_FORMAT (holds 24 bytes; 7x2 uint16 needs 28 bytes)"),
            std::string::npos)
      << short_file.err;
  const Outcome piped = vesk({"create", "--from-raw", "5x2:u16", "-", path("bad.cbf")}, path("in.raw"));
  EXPECT_EQ(piped.status, 1);
  EXPECT_NE(piped.err.find("holds more than 20 bytes; 5x2 uint16 needs 20 bytes"), std::string::npos) << piped.err;
  for (const char *spec : {"6x2", "6x2:int12", "6x0:u8", "x2:u8", "6x2x1x1:u8", "-6x2:u8", "99999999999x1:u8"}) {
    const Outcome r = vesk({"create", "--from-raw", spec, path("in.raw"), path("bad.cbf")});
    EXPECT_EQ(r.status, 2) << spec;
    EXPECT_EQ(count_lines(r.err), 1u) << spec;
  }
  EXPECT_FALSE(exists(path("bad.cbf")));
}

// Files numpy did write in ways of its own: most significant byte first,
// Fortran order, format version 2.0.  They are swapped or transposed into
// the array numpy.load gives.
TEST_F(NpyCli, SwapsBigEndianAndTransposesFortranOrder) {
  // 2 x 3 of int16, 1 2 3 / 4 5 6.
  const std::string c_order("\x01\x00\x02\x00\x03\x00\x04\x00\x05\x00\x06\x00", 12);
  const std::string big("\x00\x01\x00\x02\x00\x03\x00\x04\x00\x05\x00\x06", 12);
  const std::string fortran("\x01\x00\x04\x00\x02\x00\x05\x00\x03\x00\x06\x00", 12);
  const std::string expected = npy_file("<i2", "(2, 3)", c_order);
  struct Case {
    const char *name;
    std::string file;
  };
  const Case cases[] = {
      {"big-endian", npy_file(">i2", "(2, 3)", big)},
      {"fortran", npy_file("<i2", "(2, 3)", fortran, true)},
      {"big-endian fortran", npy_file(">i2", "(2, 3)", std::string("\0\1\0\4\0\2\0\5\0\3\0\6", 12), true)},
      {"version 2.0", npy_file("<i2", "(2, 3)", c_order, false, 2)},
      {"version 3.0", npy_file("<i2", "(2, 3)", c_order, false, 3)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    spit(path("in.npy"), c.file);
    ASSERT_EQ(vesk({"create", "--from-npy", path("in.npy"), path("out.cbf")}).status, 0);
    ASSERT_EQ(vesk({"extract", "--npy", "-o", dir_, path("out.cbf")}).status, 0);
    EXPECT_TRUE(slurp(path("out_1.npy")) == expected);
  }
  // Three dimensions in Fortran order: element (i, j, k) of shape (2, 3, 4)
  // is at i + 2 * (j + 3 * k) in the file.
  std::string f3(24, '\0'), c3(24, '\0');
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 4; ++k) {
        const char v = static_cast<char>(100 * i + 10 * j + k);
        f3[static_cast<size_t>(i + 2 * (j + 3 * k))] = v;
        c3[static_cast<size_t>((i * 3 + j) * 4 + k)] = v;
      }
  spit(path("in.npy"), npy_file("|u1", "(2, 3, 4)", f3, true));
  ASSERT_EQ(vesk({"create", "--from-npy", path("in.npy"), path("out.cbf")}).status, 0);
  ASSERT_EQ(vesk({"extract", "--npy", "-o", dir_, path("out.cbf")}).status, 0);
  EXPECT_TRUE(slurp(path("out_1.npy")) == npy_file("|u1", "(2, 3, 4)", c3));
}

// Hostile and unsupported files: one error line naming the file and the
// cause, exit status 1, and nothing left behind (neither the output nor a
// temporary file).
TEST_F(NpyCli, RefusesHostileFiles) {
  const std::string data12(12, '\x01');
  std::string long_header = npy_file("<i2", "(2, 3)", data12);
  long_header[8] = '\xF0';  // a header length of 0xF0 + ... past the 140-byte file
  long_header[9] = '\x7F';
  struct Case {
    const char *name;
    std::string file;
    const char *cause;
  };
  const Case cases[] = {
      {"empty", "", "not a NumPy .npy file"},
      {"bad magic", "\x93NUMPX\x01\x00\x10\x00{}", "not a NumPy .npy file"},
      {"text file", "data_x\n_a.b 1\n", "not a NumPy .npy file"},
      {"ends in its length", std::string("\x93NUMPY\x01\x00\x10", 9), "ends inside its header length"},
      {"version 9.0", std::string("\x93NUMPY\x09\x00\x10\x00", 10) + std::string(16, ' '), "version 9.0 is not supported"},
      {"header past the file", long_header, "header length 32752 runs past the end of the file"},
      {"shape product overflows", npy_file("<i4", "(4294967296, 4294967296, 16)", data12), "more elements than can be addressed"},
      {"dimension overflows", npy_file("<i4", "(184467440737095516160,)", data12), "too large"},
      {"too little data", npy_file("<i2", "(2, 4)", data12), "needs 16 bytes of data; the file holds 12"},
      {"too much data", npy_file("<i2", "(2, 2)", data12), "needs 8 bytes of data; the file holds 12"},
      {"complex", npy_file("<c8", "(1,)", std::string(8, '\0')), "element type '<c8' is not supported"},
      {"boolean", npy_file("|b1", "(12,)", data12), "element type '|b1' is not supported"},
      {"half float", npy_file("<f2", "(6,)", data12), "element type '<f2' is not supported"},
      {"unicode", npy_file("<U1", "(3,)", data12), "element type '<U1' is not supported"},
      {"object", npy_file("|O", "(3,)", data12), "element type '|O' is not supported"},
      {"no byte order", npy_file("|i2", "(6,)", data12), "no byte order"},
      {"structured", npy_raw("{'descr': [('a', '<i4')], 'fortran_order': False, 'shape': (1,), }", "abcd"),
       "structured element types"},
      {"four dimensions", npy_file("|u1", "(1, 2, 2, 3)", data12), "has 4 dimensions; a CBF array has 1 to 3"},
      {"no dimensions", npy_file("|u1", "()", std::string(1, '\0')), "has 0 dimensions"},
      {"no elements", npy_file("|u1", "(0, 3)", ""), "holds no elements"},
      {"unknown key", npy_file("|u1", "(12,), 'extra': 1", data12), "an unexpected key 'extra'"},
      {"missing shape", npy_raw("{'descr': '|u1', 'fortran_order': False}", data12), "lacks 'shape'"},
      {"key given twice", npy_file("|u1", "(12,), 'shape': (12,)", data12), "'shape' given twice"},
      {"text after it", npy_raw("{'descr': '|u1', 'fortran_order': False, 'shape': (12,)} x", data12),
       "text after the dictionary"},
      {"not a dictionary", npy_raw("('|u1', False, (12,))", data12), "no '{'"},
      {"shape not a tuple", npy_file("|u1", "[12]", data12), "a 'shape' that is not a tuple"},
      {"negative dimension", npy_file("|u1", "(-12,)", data12), "not a non-negative integer"},
      {"fortran_order neither", npy_raw("{'descr': '|u1', 'fortran_order': Maybe, 'shape': (12,)}", data12),
       "neither True nor False"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    spit(path("bad.npy"), c.file);
    const Outcome r = vesk({"create", "--from-npy", path("bad.npy"), path("out.cbf")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(count_lines(r.err), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("vesk create: " + path("bad.npy") + ": VESK_ERR_FORMAT (", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
    EXPECT_EQ(listing(), std::vector<std::string>{"bad.npy"});
  }
  // A missing input, and an input that is a folder.
  const Outcome missing = vesk({"create", "--from-npy", path("none.npy"), path("out.cbf")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find(path("none.npy") + ": VESK_ERR_FILEOPEN (No such file or directory)"), std::string::npos)
      << missing.err;
  EXPECT_EQ(vesk({"create", "--from-npy", dir_, path("out.cbf")}).status, 1);
  EXPECT_FALSE(exists(path("out.cbf")));
}

// The header's categories are copied before the image's own; the image
// lands on the header's detector element and array, whose axis rows keep
// their directions; vesk get reads the metadata back.
TEST_F(NpyCli, HeaderMetadataComesFirst) {
  spit(path("head.cif"),
       "data_frame\n"
       "_diffrn.id EXP\n"
       "_diffrn_radiation_wavelength.id WL1\n"
       "_diffrn_radiation_wavelength.wavelength 0.9763\n"
       "_diffrn_detector.diffrn_id EXP\n"
       "_diffrn_detector.id PIXEL_DETECTOR\n"
       "_diffrn_detector_element.id PANEL\n"
       "_diffrn_detector_element.detector_id PIXEL_DETECTOR\n"
       "_diffrn_data_frame.id F1\n"
       "_diffrn_data_frame.detector_element_id PANEL\n"
       "_diffrn_data_frame.array_id PANEL_IMAGE\n"
       "_diffrn_data_frame.binary_id 1\n"
       "loop_\n_array_structure_list.array_id\n_array_structure_list.index\n"
       "_array_structure_list.dimension\n_array_structure_list.precedence\n"
       "_array_structure_list.direction\n_array_structure_list.axis_set_id\n"
       "PANEL_IMAGE 1 ? 1 increasing X\nPANEL_IMAGE 2 ? 2 decreasing Y\n"
       "_array_intensities.array_id PANEL_IMAGE\n_array_intensities.overload 1048575\n"
       "data_second\n_other.item kept\n");
  // 1 2 3 / 4 5 6 as int32.
  std::string pixels;
  for (int v = 1; v <= 6; ++v)
    pixels += std::string(1, static_cast<char>(v)) + std::string(3, '\0');
  spit(path("in.npy"), npy_file("<i4", "(2, 3)", pixels));
  const Outcome made =
      vesk({"create", "--header", path("head.cif"), "--from-npy", path("in.npy"), path("out.cbf")});
  ASSERT_EQ(made.status, 0) << made.err;
  const Outcome got = vesk({"get", path("out.cbf"), "_diffrn_radiation_wavelength.wavelength",
                            "_array_structure_list.dimension", "_array_structure_list.direction",
                            "_array_data.array_id", "_array_intensities.overload", "_other.item"});
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_NE(got.out.find("0.9763"), std::string::npos) << got.out;
  EXPECT_NE(got.out.find("_array_structure_list.dimension 3\n_array_structure_list.dimension 2\n"),
            std::string::npos)
      << got.out;
  EXPECT_NE(got.out.find("decreasing"), std::string::npos) << got.out;
  EXPECT_NE(got.out.find("_array_data.array_id PANEL_IMAGE"), std::string::npos) << got.out;
  EXPECT_NE(got.out.find("1048575"), std::string::npos) << got.out;
  EXPECT_NE(got.out.find("kept"), std::string::npos) << got.out;
  // The header's categories come first, the array's own after them.
  const std::string text = slurp(path("out.cbf"));
  EXPECT_LT(text.find("_diffrn_data_frame.array_id"), text.find("_array_data.data"));
  EXPECT_LT(text.find("_array_intensities.overload"), text.find("_array_structure.encoding_type"));
  EXPECT_EQ(text.find("EXPERIMENT_1"), std::string::npos) << "no experiment of its own";
  EXPECT_EQ(text.find("DETECTOR_1"), std::string::npos);

  // The decreasing axis is stored mirrored: the section holds 4 5 6 / 1 2 3
  // and the image functions give 1 2 3 / 4 5 6.
  ASSERT_EQ(vesk({"extract", "--npy", "-o", dir_, path("out.cbf")}).status, 0);
  const std::string mirrored = pixels.substr(12) + pixels.substr(0, 12);
  EXPECT_TRUE(slurp(path("out_1.npy")) == npy_file("<i4", "(2, 3)", mirrored));
  vesk_handle h = nullptr;
  ASSERT_EQ(vesk_make_handle(&h), 0);
  FILE *f = std::fopen(path("out.cbf").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(vesk_read_file(h, f, VESK_DIGEST_CHECK), 0);
  ASSERT_EQ(vesk_select_datablock(h, 0), 0);
  int32_t image[6] = {};
  ASSERT_EQ(vesk_get_image(h, 0, 0, image, 4, 1, 2, 3), 0);
  EXPECT_EQ(std::memcmp(image, pixels.data(), 24), 0);
  EXPECT_EQ(vesk_free_handle(h), 0);

  // A header that cannot be read is named as the file at fault.
  spit(path("broken.cif"), "data_x\n_a.b\n");
  const Outcome broken =
      vesk({"create", "--header", path("broken.cif"), "--from-npy", path("in.npy"), path("new.cbf")});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.err.rfind("vesk create: " + path("broken.cif") + ": ", 0), 0u) << broken.err;
  spit(path("empty.cif"), "# nothing\n");
  const Outcome empty =
      vesk({"create", "--header", path("empty.cif"), "--from-npy", path("in.npy"), path("new.cbf")});
  EXPECT_EQ(empty.status, 1);
  EXPECT_NE(empty.err.find(path("empty.cif")), std::string::npos) << empty.err;
  EXPECT_FALSE(exists(path("new.cbf")));
}

// The output of create is replaced only by a whole new file: a failure
// keeps the old one, a symbolic link stays one with its target replaced,
// a replaced file keeps its mode.
TEST_F(NpyCli, CreateReplacesOutputsSafely) {
  spit(path("in.npy"), npy_file("<i2", "(3, 4)", test_pixels(12, 2, 13)));
  spit(path("bad.npy"), npy_file("<i2", "(3, 5)", test_pixels(12, 2, 13)));
  spit(path("target.cbf"), "old");
  ASSERT_EQ(::chmod(path("target.cbf").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("target.cbf", path("link.cbf").c_str()), 0);
  EXPECT_EQ(vesk({"create", "--from-npy", path("bad.npy"), path("link.cbf")}).status, 1);
  EXPECT_EQ(slurp(path("target.cbf")), "old");
  ASSERT_EQ(vesk({"create", "--from-npy", path("in.npy"), path("link.cbf")}).status, 0);
  struct stat st;
  ASSERT_EQ(::lstat(path("link.cbf").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::stat(path("target.cbf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(vesk({"info", path("target.cbf")}).status, 0);
  EXPECT_EQ(listing(), (std::vector<std::string>{"bad.npy", "in.npy", "link.cbf", "target.cbf"}));
}

// A CBF as the header: its image is replaced by the new one (of another
// size and type), everything else kept, one section in the output.
TEST_F(NpyCli, AnImageInTheHeaderIsReplaced) {
  spit(path("old.npy"), npy_file("<i4", "(6, 7)", test_pixels(42, 4, 11)));
  ASSERT_EQ(vesk({"create", "-c", "packed", "--from-npy", path("old.npy"), path("old.cbf")}).status, 0);
  const std::string pixels = test_pixels(20, 2, 12);
  spit(path("new.npy"), npy_file("<u2", "(5, 4)", pixels));
  const Outcome made = vesk({"create", "--header", path("old.cbf"), "--from-npy", path("new.npy"), path("new.cbf")});
  ASSERT_EQ(made.status, 0) << made.err;
  const Outcome got = vesk({"get", path("new.cbf"), "_array_structure.encoding_type",
                            "_array_structure.compression_type", "_array_structure_list.dimension"});
  EXPECT_EQ(got.out,
            "_array_structure.encoding_type unsigned 16-bit integer\n"
            "_array_structure.compression_type byte_offsets\n"
            "_array_structure_list.dimension 4\n_array_structure_list.dimension 5\n")
      << got.out;
  ASSERT_EQ(vesk({"extract", "--npy", "-o", dir_, path("new.cbf")}).status, 0);
  EXPECT_TRUE(slurp(path("new_1.npy")) == npy_file("<u2", "(5, 4)", pixels));
  EXPECT_FALSE(exists(path("new_2.npy")));
}

// Standard output for both commands: create writes the CBF there, and
// extract --npy -o - writes the arrays one after the other, the summary
// going to the standard error stream.
TEST_F(NpyCli, StandardOutput) {
  spit(path("in.npy"), npy_file("<u2", "(4, 5)", test_pixels(20, 2, 9)));
  // The data block is named after the output, image_1 for "-".
  ASSERT_EQ(vesk({"create", "--from-npy", path("in.npy"), path("image_1.cbf")}).status, 0);
  const Outcome piped = vesk({"create", "--from-npy", path("in.npy"), "-"});
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_FALSE(exists("-"));
  EXPECT_TRUE(piped.out == slurp(path("image_1.cbf")));

  // Two inputs: their arrays in turn.
  const Outcome out = vesk({"extract", "--npy", "-o", "-", path("image_1.cbf"), path("image_1.cbf")});
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_TRUE(out.out == slurp(path("in.npy")) + slurp(path("in.npy")));
  EXPECT_EQ(count_lines(out.err), 2u) << out.err;
  EXPECT_NE(out.err.find("1 array extracted"), std::string::npos);
  // Without --npy, - is not a folder.
  EXPECT_EQ(vesk({"extract", "-o", "-", path("image_1.cbf")}).status, 2);
}

// numpy itself reads the files extract writes (right dtype, shape and
// values) and writes files that create takes.
TEST_F(NpyCli, NumpyReadsAndWritesTheSameFiles) {
  if (!have_numpy())
    GTEST_SKIP() << "python3 with numpy is needed";
  spit(path("make.py"),
       "import numpy as np, sys\n"
       "d = sys.argv[1]\n"
       "rng = np.random.default_rng(5)\n"
       "arrays = {\n"
       "  'a_i4': rng.integers(-2**31, 2**31, size=(19, 23), dtype='<i4'),\n"
       "  'b_u2': rng.integers(0, 2**16, size=(7, 11), dtype='<u2'),\n"
       "  'c_f8': rng.standard_normal((3, 4, 5)),\n"
       "  'd_f4': rng.standard_normal(29).astype('<f4'),\n"
       "  'e_i8big': rng.integers(-2**63, 2**63, size=(5, 6), dtype='<i8').astype('>i8'),\n"
       "  'f_u1fortran': np.asfortranarray(rng.integers(0, 256, size=(6, 9), dtype='u1')),\n"
       "  'g_i2fortran3': np.asfortranarray(rng.integers(-999, 999, size=(3, 4, 5), dtype='<i2')),\n"
       "}\n"
       "for name, a in arrays.items():\n"
       "    np.save(d + '/' + name + '.npy', a)\n"
       "np.lib.format.write_array(open(d + '/h_v2.npy', 'wb'), arrays['b_u2'], version=(2, 0))\n");
  spit(path("check.py"),
       "import numpy as np, sys\n"
       "d = sys.argv[1]\n"
       "for name in sys.argv[2:]:\n"
       "    a = np.load(d + '/' + name + '.npy')\n"
       "    b = np.load(d + '/' + name + '_out_1.npy')\n"
       "    assert b.dtype == a.dtype.newbyteorder('<'), (name, a.dtype, b.dtype)\n"
       "    assert b.shape == a.shape, (name, a.shape, b.shape)\n"
       "    assert b.flags['C_CONTIGUOUS']\n"
       "    assert np.array_equal(a, b), name\n"
       "print('ok')\n");
  ASSERT_EQ(std::system(("/usr/bin/python3 " + quote(path("make.py")) + " " + quote(dir_)).c_str()), 0);
  const std::vector<std::string> names = {"a_i4",        "b_u2",         "c_f8", "d_f4", "e_i8big",
                                          "f_u1fortran", "g_i2fortran3", "h_v2"};
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    const Outcome made = vesk({"create", "--from-npy", path(name + ".npy"), path(name + "_out.cbf")});
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(vesk({"extract", "--npy", "-o", dir_, path(name + "_out.cbf")}).status, 0);
  }
  std::string cmd = "/usr/bin/python3 " + quote(path("check.py")) + " " + quote(dir_);
  for (const std::string &name : names)
    cmd += " " + name;
  cmd += " >" + quote(path("check.out")) + " 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << slurp(path("check.out"));
  EXPECT_EQ(slurp(path("check.out")), "ok\n");
}

}  // namespace
