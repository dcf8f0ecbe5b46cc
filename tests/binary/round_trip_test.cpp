// Arrays through binary cells and binary sections: set an array, write its
// section as CBF or imgCIF, read the section back as the lexer does, and
// get the same array, the same parameters and a verified digest.
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "binary_test_support.h"
#include "detail/vesk_binary_detail.h"
#include "internal/vesk_core_internal.h"

#include <vesk/vesk_write_binary.h>

namespace {

// A tree with one column, freed with the object.
struct Tree {
  vesk_node *column = nullptr;
  Tree() { EXPECT_EQ(vesk_make_node(&column, VESK_COLUMN, nullptr, nullptr), 0); }
  ~Tree() {
    if (column != nullptr) {
      EXPECT_EQ(vesk_free_node(column), 0);
    }
  }
  Tree(const Tree &) = delete;
  Tree &operator=(const Tree &) = delete;
};

// Writes the cell's section into a new temporary stream and returns it,
// rewound; the file object used for writing is gone, the stream is left.
FILE *write_section(vesk_node *column, int ciforcbf, int headers, int encoding, int *err) {
  FILE *stream = std::tmpfile();
  vesk_file *out = nullptr;
  *err = vesk_make_file(&out, stream);
  if (*err != 0)
    return nullptr;
  *err = vesk_normalize_write_flags(ciforcbf, &headers, &encoding);
  out->write_headers = headers;
  out->write_encoding = encoding;
  if (*err == 0)
    *err = vesk_write_binary(column, 0, out, 0);
  out->stream = nullptr;
  vesk_delete_fileconnection(&out);
  std::rewind(stream);
  return stream;
}

// Reads the first text field of the stream as the lexer does, handing
// every "-" and 0x1A/0x04 to the reader of binary sections, and returns the
// binary-cell text (null when none came).  *file receives the file object
// read (it lives on through the cell's connection).
const char *read_section(FILE *stream, int read_headers, vesk_file **file, int *err) {
  *err = vesk_make_file(file, stream);
  if (*err != 0)
    return nullptr;
  (*file)->read_headers = read_headers;
  vesk_handle_struct handle{};
  handle.file = *file;
  const char *text = nullptr;
  for (int c; (c = vesk_read_character(*file)) >= 0 && c < 256;) {
    if ((*err = vesk_save_character_trim(*file, c)) != 0)
      return nullptr;
    if (c == '-' || c == 0x1A || c == 0x04) {
      *err = vesk::detail::read_binary_section(&handle, c, &text);
      if (*err != 0 || text != nullptr)
        return text;
    }
  }
  return nullptr;
}

struct ArrayKind {
  size_t elsize;
  int elsign;
  int real;
};

struct Output {
  const char *name;
  int ciforcbf, headers, encoding;
  unsigned compression;
};

const ArrayKind kinds[] = {{1, 0, 0}, {1, 1, 0}, {2, 0, 0}, {2, 1, 0}, {4, 0, 0},
                           {4, 1, 0}, {8, 0, 0}, {8, 1, 0}, {4, 1, 1}, {8, 1, 1}};

const Output outputs[] = {
    {"cbf_mime", VESK_OUTPUT_CBF, VESK_HDR_MIME, 0, VESK_COMPRESS_NONE},
    {"cbf_mime_digest", VESK_OUTPUT_CBF, VESK_HDR_MIME | VESK_DIGEST_CHECK | VESK_PAD_1K, 0,
     VESK_COMPRESS_NONE},
    {"cif_base64", VESK_OUTPUT_CIF, VESK_HDR_MIME, VESK_ENC_BASE64, VESK_COMPRESS_NONE},
    {"cif_qp", VESK_OUTPUT_CIF, VESK_HDR_MIME, VESK_ENC_QP, VESK_COMPRESS_NONE},
    {"cif_base64_crlf", VESK_OUTPUT_CIF, VESK_HDR_MIME,
     VESK_ENC_BASE64 | VESK_ENC_CRTERM | VESK_ENC_LFTERM, VESK_COMPRESS_NONE},
    {"cbf_mime_byte_offset", VESK_OUTPUT_CBF, VESK_HDR_MIME, 0, VESK_COMPRESS_BYTE_OFFSET},
    {"cbf_plain_byte_offset", VESK_OUTPUT_CBF, VESK_HDR_PLAIN, 0, VESK_COMPRESS_BYTE_OFFSET},
    {"cif_base64_byte_offset", VESK_OUTPUT_CIF, VESK_HDR_MIME, VESK_ENC_BASE64,
     VESK_COMPRESS_BYTE_OFFSET},
    {"cbf_mime_packed", VESK_OUTPUT_CBF, VESK_HDR_MIME, 0, VESK_COMPRESS_PACKED},
    {"cif_base64_packed_v2", VESK_OUTPUT_CIF, VESK_HDR_MIME, VESK_ENC_BASE64, VESK_COMPRESS_PACKED_V2},
    {"cbf_mime_digest_packed_v2_both_flags", VESK_OUTPUT_CBF, VESK_HDR_MIME | VESK_DIGEST_CHECK, 0,
     VESK_COMPRESS_PACKED_V2 | VESK_UNCORRELATED_SECTIONS | VESK_FLAT_IMAGE},
    {"cif_base16_packed_uncorrelated", VESK_OUTPUT_CIF, VESK_HDR_MIME, VESK_ENC_BASE16,
     VESK_COMPRESS_PACKED | VESK_UNCORRELATED_SECTIONS},
    // The bare identifier 0 is packed version 1, and is recorded and
    // written as such.
    {"cbf_mime_identifier_0", VESK_OUTPUT_CBF, VESK_HDR_MIME, 0, 0x0000 | VESK_FLAT_IMAGE},
};

// Ramps, noise, spikes and the extremes of the element type, in the
// element's bytes.
std::vector<unsigned char> make_array(const ArrayKind &k, size_t nelem) {
  std::vector<unsigned char> bytes(nelem * k.elsize);
  std::mt19937_64 random(42 + k.elsize * 2 + k.elsign);
  for (size_t i = 0; i < nelem; ++i) {
    uint64_t v;
    if (k.real) {
      const double d = (i % 3 == 0) ? static_cast<double>(i) * 0.25
                                    : std::uniform_real_distribution<double>(-1e6, 1e6)(random);
      if (k.elsize == 4) {
        const float f = static_cast<float>(d);
        std::memcpy(&bytes[i * 4], &f, 4);
      } else {
        std::memcpy(&bytes[i * 8], &d, 8);
      }
      continue;
    }
    switch (i % 5) {
      case 0: v = i; break;                              // ramp
      case 1: v = random() % 7; break;                   // small noise
      case 2: v = random(); break;                       // anything
      case 3: v = k.elsign ? (1ull << (8 * k.elsize - 1)) : 0; break;  // minimum
      default: v = k.elsign ? (1ull << (8 * k.elsize - 1)) - 1 : ~0ull; break;  // maximum
    }
    std::memcpy(&bytes[i * k.elsize], &v, k.elsize);  // little-endian host
  }
  return bytes;
}

class RoundTrip : public testing::TestWithParam<std::tuple<ArrayKind, Output>> {};

TEST_P(RoundTrip, SameArraySameParametersVerifiedDigest) {
  const auto &[kind, output] = GetParam();
  const size_t nelem = 1001;  // odd, so no encoder line comes out even
  const auto array = make_array(kind, nelem);

  Tree source;
  ASSERT_EQ(vesk_set_binary(source.column, 0, output.compression, 17,
                            const_cast<unsigned char *>(array.data()), kind.elsize, kind.elsign,
                            nelem, kind.real, "little_endian", nelem, 77, 13, 1, 0),
            0);
  int err = 0;
  FILE *stream = write_section(source.column, output.ciforcbf, output.headers, output.encoding, &err);
  ASSERT_EQ(err, 0);
  const unsigned scheme = output.compression & 0xFF;
  if (scheme == 0 || scheme == VESK_COMPRESS_PACKED || scheme == VESK_COMPRESS_PACKED_V2) {
    // The conversions line names the scheme and its flags.
    std::string written;
    for (int c; (c = std::fgetc(stream)) != EOF;)
      if (c != '\r')  // CBF header lines end in CR LF
        written += static_cast<char>(c);
    std::rewind(stream);
    std::string line = scheme == VESK_COMPRESS_PACKED_V2 ? "     conversions=\"x-CBF_PACKED_V2\""
                                                         : "     conversions=\"x-CBF_PACKED\"";
    if (output.compression & VESK_UNCORRELATED_SECTIONS)
      line += "; \"uncorrelated_sections\"";
    if (output.compression & VESK_FLAT_IMAGE)
      line += "; \"flat\"";
    EXPECT_NE(written.find("Content-Type: application/octet-stream;\n" + line + "\n"), std::string::npos)
        << written.substr(0, 400);
  }

  vesk_file *input = nullptr;
  const char *text = read_section(stream, VESK_DIGEST_CHECK, &input, &err);
  ASSERT_EQ(err, 0);
  ASSERT_NE(text, nullptr);
  ASSERT_EQ(static_cast<unsigned char>(text[0]),
            output.encoding & ~(VESK_ENC_CRTERM | VESK_ENC_LFTERM) ? VESK_BINTEXT_MIME
                                                                    : VESK_BINTEXT_FILE);
  // The section now lives on in a cell of another tree, which owns the
  // connection on the input; our own goes.
  Tree target;
  ASSERT_EQ(vesk_set_columnrow(target.column, 0, text, 1), 0);
  ASSERT_EQ(vesk_delete_fileconnection(&input), 0);

  unsigned compression = 0;
  int id = 0, elsigned = 0, elunsigned = 0, real = -1;
  size_t elsize = 0, count = 0, dimfast = 0, dimmid = 0, dimslow = 0, padding = 0;
  const char *byteorder = nullptr;
  ASSERT_EQ(vesk_binary_parameters(target.column, 0, &compression, &id, nullptr, &elsize,
                                   &elsigned, &elunsigned, &count, nullptr, nullptr, &real,
                                   &byteorder, &dimfast, &dimmid, &dimslow, &padding),
            0);
  if (output.headers & VESK_HDR_MIME) {
    const unsigned stored = (output.compression & 0xFF) == 0 ? output.compression | VESK_COMPRESS_PACKED
                                                            : output.compression;
    EXPECT_EQ(compression, stored);
    EXPECT_EQ(elsize, kind.elsize);
    EXPECT_EQ(elsigned, kind.elsign ? 1 : 0);
    EXPECT_EQ(elunsigned, kind.elsign ? 0 : 1);
    EXPECT_EQ(count, nelem);
    EXPECT_EQ(real, kind.real);
    EXPECT_STREQ(byteorder, "little_endian");
    EXPECT_EQ(dimfast, 77u);
    EXPECT_EQ(dimmid, 13u);
    EXPECT_EQ(dimslow, 1u);
    EXPECT_EQ(padding, (output.headers & VESK_PAD_1K) ? 1023u : 0u);
  }
  EXPECT_EQ(id, 17);

  std::vector<unsigned char> back(array.size() + 16, 0xAB);
  size_t nelem_read = 0;
  size_t dimover = 0;
  ASSERT_EQ(vesk_get_binary(target.column, 0, &id, back.data(), kind.elsize, kind.elsign, nelem,
                            &nelem_read, &real, &byteorder, &dimover, &dimfast, &dimmid, &dimslow,
                            &padding),
            0);
  EXPECT_EQ(nelem_read, nelem);
  EXPECT_EQ(std::memcmp(back.data(), array.data(), array.size()), 0);
  // Nothing beyond the elements asked for was touched.
  for (size_t i = array.size(); i < back.size(); ++i)
    ASSERT_EQ(back[i], 0xAB);

  // The digest was verified while the array was fetched.
  int checked = 0;
  char digest[25];
  ASSERT_EQ(vesk_get_bintext(target.column, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                             &checked, digest, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  if (output.headers & VESK_HDR_MIME) {
    EXPECT_EQ(checked, 1);
    EXPECT_EQ(vesk_is_base64digest(digest), 1);
  }
}

std::string case_name(const testing::TestParamInfo<std::tuple<ArrayKind, Output>> &info) {
  const ArrayKind &k = std::get<0>(info.param);
  return std::string(k.real ? "real" : (k.elsign ? "signed" : "unsigned")) +
         std::to_string(k.elsize * 8) + "_" + std::get<1>(info.param).name;
}

// Every kind with every output, except where the format cannot carry it:
// reals are stored uncompressed or packed (as their bit patterns), and a
// plain header carries no element type (its section reads back as signed
// 32-bit).
std::vector<std::tuple<ArrayKind, Output>> cases() {
  std::vector<std::tuple<ArrayKind, Output>> all;
  for (const ArrayKind &k : kinds)
    for (const Output &o : outputs) {
      const unsigned scheme = o.compression & 0xFF;
      if (k.real && (scheme == VESK_COMPRESS_BYTE_OFFSET))
        continue;
      if ((o.headers & VESK_HDR_PLAIN) && (!k.elsign || k.elsize > 4))
        continue;
      all.emplace_back(k, o);
    }
  return all;
}

INSTANTIATE_TEST_SUITE_P(AllKinds, RoundTrip, testing::ValuesIn(cases()), case_name);

}  // namespace
