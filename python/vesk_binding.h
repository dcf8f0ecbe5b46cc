// The Python binding: what the parts of the extension module share.  The
// module is a user of the library like any other: it sees only
// <vesk/vesk.h> and links the shared library.
#ifndef VESK_BINDING_H
#define VESK_BINDING_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <vesk/vesk.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace vesk_python {

namespace py = pybind11;

// Raises the vesk.Error subclass that fits `flags`, with a message that
// names the file (when there is one), what failed and the flags.
[[noreturn]] void raise_error(int flags, const std::string &what, const std::string &filename = {});

// Raises when flags are set.
inline void check(int flags, const std::string &what, const std::string &filename = {}) {
  if (flags != 0)
    raise_error(flags, what, filename);
}

// "VESK_ERR_FORMAT|VESK_ERR_FILEREAD".
std::string error_names(int flags);

// Compressed files are read whole into memory, up to a bound on their
// decompressed size: `given` bytes when not 0, else the size that the
// environment variable VESK_MAX_DECOMPRESSED gives (bytes, or with K, M,
// G or T for binary multiples: "512M", "16GiB"), as for the vesk tool,
// else the library's 16 GiB.  False (with *detail) when the variable is
// not a size.
bool decompression_limit(unsigned long long given, unsigned long long *limit, std::string *detail);
// The max_decompressed= argument of the reading functions: None gives 0
// (the environment's bound), else a positive int of bytes or a size text
// such as "512M"; anything else raises vesk.ArgumentError.
unsigned long long max_decompressed_argument(const py::object &value);

// A handle with a file read into it.  The reader's messages go to a memory
// stream, so that an error can say what the reader found; the input
// stream's large buffer outlives the stream, which the library closes
// when the handle (or its last binary cell) goes.
class ReadFile {
 public:
  ReadFile() = default;
  ReadFile(const ReadFile &) = delete;
  ReadFile &operator=(const ReadFile &) = delete;
  ~ReadFile() { close(); }

  // Opens and reads `path` with the read flags; returns 0 or error flags,
  // with *detail saying why.  Touches no Python object: callers release
  // the GIL around it.
  int read(const std::string &path, int flags, bool wide, std::string *detail);
  // The bound on the decompressed size of a compressed file for the next
  // read: bytes, or 0 for the environment's (see decompression_limit).
  void set_max_decompressed(unsigned long long bytes) { max_decompressed_ = bytes; }
  // Frees the handle (closing the input) and the log.
  void close();
  // Gives the handle away (the caller frees it; the stream buffer must
  // then live as long: see take_buffer).
  vesk_handle release_handle() {
    vesk_handle h = handle_;
    handle_ = nullptr;
    return h;
  }
  std::unique_ptr<char[]> take_buffer() { return std::move(buffer_); }

  vesk_handle handle() const { return handle_; }
  vesk_node *root() const;
  // The messages the reader logged, one a line, without "Vesk: ".
  std::vector<std::string> messages() const;

 private:
  std::unique_ptr<char[]> buffer_;  // the input stream's buffer
  unsigned long long max_decompressed_ = 0;
  vesk_handle handle_ = nullptr;
  FILE *log_ = nullptr;
  char *log_text_ = nullptr;
  size_t log_size_ = 0;
};

// The numpy dtype of stored elements: elsize bytes, signed or not, IEEE
// real or integer.  An empty handle for an element type numpy cannot hold.
py::dtype dtype_of(size_t elsize, bool is_signed, bool is_real);

// How a binary cell is stored, from its recorded fields (and, when they do
// not tell, the stream's own header), without decoding the data.
struct SectionInfo {
  size_t elsize = 0;
  bool is_signed = true;
  bool is_real = false;
  size_t nelem = 0;
  size_t dimfast = 0, dimmid = 0, dimslow = 0;
  // A two-dimensional image stored with a slowest dimension of 1 that its
  // array does not describe as an axis: the shape leaves that 1 out.
  bool image_2d = false;
  size_t stored_bytes = 0;
  unsigned int compression = 0;
  int id = 0;
};

// Fills *info for the cell; returns 0 or error flags with *detail set.
// No Python objects: callable without the GIL.
int describe_section(vesk_node *column, unsigned int row, SectionInfo *info, std::string *detail);

// The array's shape, slowest axis first: from the section's dimensions
// when they account for every element (without the slowest 1 of a
// two-dimensional image), else one flat axis.
std::vector<py::ssize_t> shape_of(const SectionInfo &info);

// Decodes the cell into a new numpy array (or into `out`, checked against
// the stored shape and dtype).  With release_gil the GIL is released while
// decoding, for a tree no other thread can reach; `then_close` (if given)
// is closed in the same stretch, which saves the reader a wait for the GIL.
py::array decode_section(vesk_node *column, unsigned int row, const SectionInfo &info,
                         py::object out, const std::string &filename, bool release_gil,
                         ReadFile *then_close = nullptr);

// Compression by name ("byte_offset", "packed_v2", ...) or by a number
// (an identifier with its flags).
unsigned int compression_code(py::handle compression);
// A transfer encoding of imgCIF by name ("base64", "qp", "base8", "base10",
// "base16", "base32k"); ValueError for another.
int encoding_code(py::handle encoding);
// "byte_offset" for an identifier, "packed_v2+flat" with flags.
std::string compression_label(unsigned int compression);

// The element size, sign and kind of an array that may be stored, after
// checking that it is C-contiguous, non-empty, of an accepted dtype and
// native byte order (TypeError or ValueError otherwise).
struct ArrayLayout {
  size_t elsize;
  bool is_signed;
  bool is_real;
  size_t nelem;
};
ArrayLayout check_storable(const py::array &array, const char *function);

// Stores `array` in the handle's current cell (cursor on a column, row
// set) with its dimensions.  Returns 0 or error flags.  With release_gil
// the GIL is released while compressing.
int store_array(vesk_handle handle, const py::array &array, const ArrayLayout &layout,
                unsigned int compression, int binary_id, bool release_gil);

// Writes the handle's tree to path through a temporary file in the same
// folder, renamed into place only when everything succeeded.  Returns 0 or
// error flags with *detail set.  Touches no Python object.
int write_atomically(vesk_handle handle, const std::string &path, int ciforcbf, int flags,
                     int encoding, bool wide, std::string *detail);

// A file name from Python: str, bytes or any os.PathLike, in the file
// system's encoding.
struct FsPath {
  std::string value;
};

// ---- Geometry ----

// One motor axis of a goniometer or detector, as its chain was built.
struct AxisInfo {
  std::string name;
  std::string depends_on;  // "." for the laboratory frame
  vesk_axis_type type = VESK_ROTATION_AXIS;
  double vector[3] = {0, 0, 0};
  double offset[3] = {0, 0, 0};
  double setting = 0;    // degrees or millimetres, at the frame
  double increment = 0;  // the scan's step per frame
};

// Where the goniometer and a detector element stand, as read_header gives
// it; each part is filled only when its chain could be built.
struct GeometryInfo {
  bool goniometer = false;
  std::vector<AxisInfo> goniometer_axes;  // the laboratory frame's first
  bool rotation = false;                  // a scanned rotation axis exists
  double rotation_axis[3] = {0, 0, 0};
  double rotation_start = 0, rotation_increment = 0;
  bool detector = false;
  std::vector<AxisInfo> detector_axes;  // motor axes, the laboratory frame's first
  bool distance = false, normal = false, beam = false, pixel_size = false;
  double distance_mm = 0;
  double normal_vector[3] = {0, 0, 0};
  double beam_pixels[2] = {0, 0};  // fast, slow; pixel 0's centre is 0, 0
  double beam_mm[2] = {0, 0};      // fast, slow, from pixel 0's centre
  double pixel_mm[2] = {0, 0};     // fast, slow: the surface axes' steps
};

// Builds what it can of the geometry of data block `block` for detector
// element `element`.  Failures leave their part unfilled.  Touches no
// Python object: callers release the GIL around it.
void gather_geometry(vesk_handle handle, vesk_node *block, unsigned int element, GeometryInfo *out);

// The axes as read_header and the geometry objects give them: a dict by
// name, in chain order, of {"type", "depends_on", "vector", "offset",
// "setting", "increment"}.
py::dict axes_dict(const std::vector<AxisInfo> &axes);

// A vesk.Detector or vesk.Goniometer for data block `block` of the tree
// `owner` keeps alive (the cursor of `handle` is moved; the caller holds
// the GIL and the tree).
py::object detector_of(std::shared_ptr<void> owner, vesk_handle handle, vesk_node *block,
                       unsigned int element, bool reference, const std::string &filename);
py::object goniometer_of(vesk_handle handle, vesk_node *block, const std::string &filename);

// The parts of the module.
void bind_images(py::module_ &m);
void bind_tree(py::module_ &m);
void bind_geometry(py::module_ &m);

}  // namespace vesk_python

namespace pybind11::detail {

template <>
struct type_caster<vesk_python::FsPath> {
  PYBIND11_TYPE_CASTER(vesk_python::FsPath, const_name("str | os.PathLike"));

  bool load(handle source, bool) {
    PyObject *fs = PyOS_FSPath(source.ptr());
    if (!fs) {
      PyErr_Clear();
      return false;
    }
    object path = reinterpret_steal<object>(fs);
    PyObject *bytes = PyBytes_Check(fs) ? (Py_INCREF(fs), fs) : PyUnicode_EncodeFSDefault(fs);
    if (!bytes) {
      PyErr_Clear();
      return false;
    }
    value.value.assign(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
    Py_DECREF(bytes);
    return value.value.find('\0') == std::string::npos;
  }
  static handle cast(const vesk_python::FsPath &path, return_value_policy, handle) {
    return PyUnicode_DecodeFSDefaultAndSize(path.value.data(),
                                            static_cast<Py_ssize_t>(path.value.size()));
  }
};

}  // namespace pybind11::detail

#endif
