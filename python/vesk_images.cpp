// Images: numpy arrays straight from and into the binary sections of CBF
// and imgCIF files, and the experiment's metadata beside them.
#include "vesk_binding.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace vesk_python {

namespace {

// The data block and array that write_image makes.
constexpr const char *kImageArrayId = "image_1";

// Quoted in check_storable's TypeError, so it has to list the same kinds and sizes that function
// tests for.
constexpr const char *kAcceptedDtypes =
    "int8, int16, int32, int64, uint8, uint16, uint32, uint64, float32, float64";

// Where a section is: the column and row of a binary cell.
struct Section {
  // Borrowed from the file's tree and already resolved through vesk_get_link when find_section
  // fills it in; null until then. It must not be used after the ReadFile that owns the tree is
  // closed, which is why callers copy what they need into SectionInfo or plain values first.
  vesk_node *column = nullptr;
  unsigned int row = 0;
};

// The n-th binary cell of the tree, counting in file order: data blocks,
// their save frames and categories, columns, rows.
bool find_section(vesk_node *node, size_t *n, Section *found) {
  // Depth-first walk with a shared countdown: *n holds how many binary cells are still to be
  // skipped, across the whole recursion. With two sections in the file and *n = 1, the first one
  // lowers it to 0 and the second is returned. When the walk fails, *n has dropped by the number
  // of sections met, which open_section uses for its message.
  node = vesk_get_link(node);
  if (!node)
    return false;
  if (node->type == VESK_COLUMN) {
    // The children of a column are its rows, so the child index is the row number.
    for (unsigned int row = 0; row < node->children; ++row) {
      if (vesk_is_binary(node, row)) {
        if (*n == 0) {
          *found = {node, row};
          return true;
        }
        --*n;
      }
    }
    return false;
  }
  // Of the remaining node types, just these can lead down to a column; anything else ends this
  // branch without touching the count.
  if (node->type != VESK_ROOT && node->type != VESK_DATABLOCK && node->type != VESK_SAVEFRAME &&
      node->type != VESK_CATEGORY)
    return false;
  for (unsigned int i = 0; i < node->children; ++i)
    if (find_section(node->child[i], n, found))
      return true;
  return false;
}

// The data block that holds a node.
vesk_node *block_of(vesk_node *node) {
  // Null when the node has no enclosing data block; read_header then falls back to the file's
  // first block.
  vesk_node *block = nullptr;
  return vesk_find_parent(&block, node, VESK_DATABLOCK) == 0 ? block : nullptr;
}

// Reads a file and finds its element-th section, without the GIL.
int open_section(ReadFile *file, const std::string &path, int flags, size_t element,
                 Section *section, SectionInfo *info, std::string *detail) {
  // The three failures come back as a library code plus text in *detail rather than as exceptions,
  // because raising a Python error needs the GIL, which the callers have released here.
  int err = file->read(path, flags, false, detail);
  if (err)
    return err;
  // A copy is counted down so that element - n gives the number of sections present. Asking for
  // element 5 of a file with two leaves n at 3, and 5 - 3 = 2 goes into the message.
  size_t n = element;
  if (!find_section(file->root(), &n, section)) {
    *detail = element == 0 ? std::string("the file holds no binary section")
                           : "the file holds " + std::to_string(element - n) +
                                 " binary sections, not " + std::to_string(element + 1);
    return VESK_ERR_NOTFOUND;
  }
  return describe_section(section->column, section->row, info, detail);
}

// Runs Python's str(), so the GIL must be held; it serves the error messages for dtypes and
// shapes.
std::string text_of(py::handle object) { return py::str(object).cast<std::string>(); }

// The text of a cell, without the type byte a stored value begins with.
std::string value_text(vesk_node *column, unsigned int row) {
  // A null column, a failed lookup and a cell without a value come back alike as an empty string,
  // so callers need one test for "nothing there". The row may lie past the column's end as long as
  // the lookup reports an error for it.
  const char *value = nullptr;
  if (column == nullptr || vesk_get_columnrow(&value, column, row) != 0 || value == nullptr)
    return {};
  return static_cast<unsigned char>(value[0]) >= 0x80 ? value + 1 : value;
}

// Does the array that a cell of "array_data" holds declare an axis of
// precedence 3 in "array_structure_list"?  The imgCIF image functions
// store an image with a slowest dimension of 1 and describe two axes; an
// array written as three-dimensional describes the third.
bool declares_third_axis(vesk_node *column, unsigned int row) {
  // The link between the two categories is the array_id: the one beside the binary cell in
  // "array_data" is looked up among the rows of "array_structure_list" in the same parent block.
  // Whatever is absent on the way gives false, and describe_section then treats a slowest
  // dimension of 1 as a plain image.
  vesk_node *category = column->parent;
  if (category == nullptr || category->name == nullptr || vesk_cistrcmp(category->name, "array_data") != 0 ||
      category->parent == nullptr)
    return false;
  vesk_node *id_column = nullptr, *list = nullptr, *ids = nullptr, *precedences = nullptr;
  if (vesk_find_typed_child(&id_column, category, "array_id", VESK_COLUMN) != 0)
    return false;
  // The section's own row is used here, since "array_data" may hold several arrays, one a row.
  const std::string array_id = value_text(vesk_get_link(id_column), row);
  if (array_id.empty() ||
      vesk_find_typed_child(&list, category->parent, "array_structure_list", VESK_CATEGORY) != 0 ||
      vesk_find_typed_child(&ids, vesk_get_link(list), "array_id", VESK_COLUMN) != 0 ||
      vesk_find_typed_child(&precedences, vesk_get_link(list), "precedence", VESK_COLUMN) != 0)
    return false;
  ids = vesk_get_link(ids);
  precedences = vesk_get_link(precedences);
  // Both cells are compared as text, so the precedence has to be written exactly "3". The two
  // columns are read at the same row index because a row of the category spans them.
  for (unsigned int r = 0; ids != nullptr && precedences != nullptr && r < ids->children; ++r)
    if (value_text(ids, r) == array_id && value_text(precedences, r) == "3")
      return true;
  return false;
}

bool is_aligned_c_contiguous(const py::array &array) {
  // Both flags are needed together: the library gets a bare pointer and an element count, so
  // elements must lie without gaps, last axis fastest, and at addresses fit for their type.
  const int needed = static_cast<int>(py::array::c_style) |
                     static_cast<int>(py::detail::npy_api::NPY_ARRAY_ALIGNED_);
  return (array.flags() & needed) == needed;
}

// numpy's own naming, used in the mismatch message: a signed section with elsize 2 gives "int16",
// a real one with elsize 8 gives "float64". Signedness is ignored for reals.
std::string dtype_name(const SectionInfo &info) {
  std::string name = info.is_real ? "float" : (info.is_signed ? "int" : "uint");
  return name + std::to_string(info.elsize * 8);
}

}  // namespace

// Maps a section's element description to a native-order numpy dtype. A combination without a
// match, such as a real of 2 bytes, gives a null dtype, which out_buffer tests for;
// describe_section has already ruled those out for a section it accepts. Creates Python objects,
// so the GIL must be held.
py::dtype dtype_of(size_t elsize, bool is_signed, bool is_real) {
  if (is_real) {
    if (elsize == 4)
      return py::dtype::of<float>();
    if (elsize == 8)
      return py::dtype::of<double>();
    return py::dtype();
  }
  switch (elsize) {
    case 1: return is_signed ? py::dtype::of<int8_t>() : py::dtype::of<uint8_t>();
    case 2: return is_signed ? py::dtype::of<int16_t>() : py::dtype::of<uint16_t>();
    case 4: return is_signed ? py::dtype::of<int32_t>() : py::dtype::of<uint32_t>();
    case 8: return is_signed ? py::dtype::of<int64_t>() : py::dtype::of<uint64_t>();
    default: return py::dtype();
  }
}

// Fills info from three sources in falling order of trust: the record stored with the cell, the
// library's reading of the section for what the record leaves open, and the array's description in
// the file for the dimensions. It then checks that the result can be decoded into a numpy array.
// Uses no Python objects and returns a library error code, with the reason in *detail, so it can
// run without the GIL.
int describe_section(vesk_node *column, unsigned int row, SectionInfo *info, std::string *detail) {
  *info = SectionInfo{};
  // A sign of -1 marks "not stated" and is tested further down; 0 and 1 could not be told apart
  // from a real answer. Until something better is found, an unstated sign counts as signed.
  int type = 0, checked = 0, bits = 0, sign = -1, real = 0;
  vesk_file *file = nullptr;
  long start = 0;
  char digest[25] = {0};
  const char *byteorder = nullptr;
  size_t padding = 0;
  int err = vesk_get_bintext(column, row, &type, &info->id, &file, &start, &info->stored_bytes,
                             &checked, digest, &bits, &sign, &real, &byteorder, &info->nelem,
                             &info->dimfast, &info->dimmid, &info->dimslow, &padding,
                             &info->compression);
  if (err) {
    *detail = "cannot read the section's record";
    return err;
  }
  info->is_real = real != 0;
  info->is_signed = sign != 0;
  // Rounds up to whole bytes: 16 bits give (16 + 7) / 8 = 2, and 12 bits give 19 / 8 = 2 as well.
  // With no positive width, elsize stays as it was and the branch below asks the library.
  if (bits > 0)
    info->elsize = static_cast<size_t>(bits + 7) / 8;
  // A section still text-encoded, or one whose header leaves the width or
  // count unsaid: the library's own reading of it (the stream header of the
  // packed and canonical schemes knows both).
  if (type == VESK_BINTEXT_MIME || info->elsize == 0 || info->nelem == 0) {
    // Separate variables, so that the library's answers fill the gaps in info one by one and do
    // not overwrite what the record already stated.
    unsigned int compression = 0;
    int elsigned = 0, elunsigned = 0, realarray = 0;
    size_t elsize = 0, nelem = 0, dimfast = 0, dimmid = 0, dimslow = 0;
    err = vesk_binary_parameters(column, row, &compression, nullptr, nullptr, &elsize, &elsigned,
                                 &elunsigned, &nelem, nullptr, nullptr, &realarray, nullptr,
                                 &dimfast, &dimmid, &dimslow, nullptr);
    if (err) {
      *detail = "cannot read the section's parameters";
      return err;
    }
    info->compression = compression;
    if (info->elsize == 0)
      info->elsize = elsize;
    if (info->nelem == 0)
      info->nelem = nelem;
    // Applies just when the record left the sign open. If the library reports neither signed nor
    // unsigned, the default of signed stands.
    if (sign < 0 && (elsigned || elunsigned))
      info->is_signed = elsigned != 0;
    info->is_real = info->is_real || realarray != 0;
    // The three dimensions are taken over as a group; mixing one from the record with others from
    // here could describe an array that neither source meant.
    if (info->dimfast == 0) {
      info->dimfast = dimfast;
      info->dimmid = dimmid;
      info->dimslow = dimslow;
    }
    // Decoded into the temporary file: its size there is the data's.
    (void)vesk_get_bintext(column, row, nullptr, nullptr, nullptr, nullptr, &info->stored_bytes,
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr);
  }
  // This also keeps the division by elsize in the limit below from dividing by zero.
  if (info->elsize != 1 && info->elsize != 2 && info->elsize != 4 && info->elsize != 8) {
    *detail = "element size not stated or not 1, 2, 4 or 8 bytes";
    return VESK_ERR_FORMAT;
  }
  // 1 and 2 byte reals pass the size test above but have no dtype in dtype_of, so they are refused
  // here.
  if (info->is_real && info->elsize < 4) {
    *detail = "real elements of " + std::to_string(info->elsize) + " bytes";
    return VESK_ERR_FORMAT;
  }
  // A zero count would otherwise reach numpy as an empty array and hide that the header said
  // nothing.
  if (info->nelem == 0) {
    *detail = "element count not stated";
    return VESK_ERR_FORMAT;
  }
  // A damaged header can claim any count.  Every scheme stores at least
  // some bits per element, so a count far beyond the stored bytes is a lie
  // that must not turn into a huge allocation.
  const unsigned int scheme = info->compression & 0xFFu;
  // Read after the fallback above, which may have renewed stored_bytes for a section that had to
  // be decoded from text first.
  const size_t bytes = info->stored_bytes;
  // Upper bound on the elements by scheme. Uncompressed: 4096 bytes of 4-byte elements hold at
  // most 1024. Byte offset: at least one byte an element, so the count cannot pass the bytes. The
  // other schemes can pack long runs into few bits and get 1024 elements a byte plus 4096, so 100
  // bytes allow 106496.
  const size_t limit = scheme == VESK_COMPRESS_NONE          ? bytes / info->elsize
                       : scheme == VESK_COMPRESS_BYTE_OFFSET ? bytes
                       : bytes > std::numeric_limits<size_t>::max() / 1024
                           ? std::numeric_limits<size_t>::max()
                           : bytes * 1024 + 4096;
  // The second test keeps nelem * elsize within size_t, as elsize is at most 8 here.
  if (info->nelem > limit || info->nelem > std::numeric_limits<size_t>::max() / 8) {
    *detail = "section claims " + std::to_string(info->nelem) + " elements in " +
              std::to_string(bytes) + " bytes";
    return VESK_ERR_FORMAT;
  }
  // The dimensions of the array's description when the header has none.
  if (info->dimfast == 0) {
    // The dimension lookup works through a handle's cursor, and this function has just a column
    // and a row. A temporary handle is pointed at the cell for the one call. If it cannot be made,
    // the dimensions stay 0 and shape_of returns a flat shape.
    vesk_handle h = nullptr;
    if (vesk_make_handle(&h) == 0) {
      // Kept so that the handle gets its own node back before it is freed; freed while pointing at
      // the column, it would be let loose on the file's tree.
      vesk_node *const home = h->node;
      h->node = column;
      h->row = static_cast<int>(row);
      size_t dimover = 0, fast = 0, mid = 0, slow = 0;
      // The description is believed when its total agrees with the section's element count;
      // otherwise it may belong to something else and the dimensions stay unset.
      if (vesk_get_arraydimensions(h, &dimover, &fast, &mid, &slow) == 0 && dimover == info->nelem) {
        info->dimfast = fast;
        info->dimmid = mid;
        info->dimslow = slow;
      }
      h->node = home;
      (void)vesk_free_handle(h);
    }
  }
  // True for an image stored with a slowest dimension of 1 whose third axis is not described. It
  // makes shape_of drop that axis: (1, 512, 1024) becomes (512, 1024). An array that write_image
  // stored as three-dimensional does describe the axis and keeps its leading 1.
  info->image_2d = info->dimslow == 1 && info->dimmid != 0 && info->dimfast != 0 &&
                   !declares_third_axis(column, row);
  return 0;
}

std::vector<py::ssize_t> shape_of(const SectionInfo &info) {
  // numpy's order is slowest first, the reverse of the file's fast, mid, slow. Dimensions are used
  // when their product is the element count: fast 1024, mid 512, slow 0 and nelem 524288 give
  // (512, 1024). If they do not multiply out, or just the fast one is set, the result is the flat
  // shape (nelem,), so a wrong header does not give an array of the wrong size.
  const size_t fast = info.dimfast, mid = info.dimmid, slow = info.dimslow;
  if (fast != 0) {
    if (info.image_2d && fast * mid == info.nelem)
      return {static_cast<py::ssize_t>(mid), static_cast<py::ssize_t>(fast)};
    if (slow != 0 && mid != 0 && fast * mid * slow == info.nelem)
      return {static_cast<py::ssize_t>(slow), static_cast<py::ssize_t>(mid),
              static_cast<py::ssize_t>(fast)};
    if (slow == 0 && mid != 0 && fast * mid == info.nelem)
      return {static_cast<py::ssize_t>(mid), static_cast<py::ssize_t>(fast)};
  }
  return {static_cast<py::ssize_t>(info.nelem)};
}

namespace {

// The buffer of a caller's out= array, checked and described under the
// GIL, so that the rest of a read can go without it.
struct OutBuffer {
  // Borrowed from the caller's array, with no reference held here; the caller of out_buffer must
  // keep the array object alive while the pointer is in use, as read_image does through its out
  // argument.
  void *data = nullptr;
  std::vector<py::ssize_t> shape;
  char kind = 0;
  size_t itemsize = 0;
  // False when the dtype is byte-swapped or of a kind that no section has; fits() then refuses the
  // array even if kind and size look right.
  bool native = true;

  // Compares plain values, so it can be called without the GIL. Kind, size and shape must match
  // exactly: nothing is converted, and an int32 image does not fit an int64 array.
  bool fits(const SectionInfo &info) const {
    const char want = info.is_real ? 'f' : info.is_signed ? 'i' : 'u';
    return native && kind == want && itemsize == info.elsize && shape == shape_of(info);
  }
};

OutBuffer out_buffer(py::handle out) {
  // These checks depend on the array alone and run before the file is opened. Whether dtype and
  // shape suit the image can be told only once the section is described, which is left to fits().
  if (!py::isinstance<py::array>(out))
    throw py::type_error("out must be a numpy array");
  auto target = py::reinterpret_borrow<py::array>(out);
  if (!is_aligned_c_contiguous(target) || !target.writeable())
    throw py::value_error("out must be a writeable, aligned, C-contiguous array");
  OutBuffer buffer;
  buffer.data = target.mutable_data();
  buffer.shape.assign(target.shape(), target.shape() + target.ndim());
  const py::dtype dtype = target.dtype();
  buffer.kind = dtype.kind();
  buffer.itemsize = static_cast<size_t>(dtype.itemsize());
  // A dtype of the kind and size of an image's, in this machine's order.
  const py::dtype same = (buffer.kind == 'i' || buffer.kind == 'u' || buffer.kind == 'f')
                             ? dtype_of(buffer.itemsize, buffer.kind == 'i', buffer.kind == 'f')
                             : py::dtype();
  // The null dtype for unsupported kinds and sizes, such as complex or float16, is tested first
  // because equal() needs a real object to compare with.
  buffer.native = same && dtype.equal(same);
  return buffer;
}

// Raises the error that says how out differs from the image.
[[noreturn]] void raise_mismatch(py::handle out, const SectionInfo &info) {
  // The dtype is compared before the shape, so if both differ the caller hears of the dtype. The
  // last throw takes for granted that fits() was false; call this just in that case. Needs the
  // GIL.
  auto target = py::reinterpret_borrow<py::array>(out);
  const std::vector<py::ssize_t> shape = shape_of(info);
  if (!target.dtype().equal(dtype_of(info.elsize, info.is_signed, info.is_real)))
    throw py::type_error("out has dtype " + text_of(target.dtype()) + ", the image is " +
                         dtype_name(info));
  std::string want = "(";
  for (size_t i = 0; i < shape.size(); ++i)
    want += (i ? ", " : "") + std::to_string(shape[i]);
  // Follows Python's way of writing tuples, where a single dimension of 100 reads "(100,)".
  want += shape.size() == 1 ? ",)" : ")";
  throw py::value_error("out has shape " + text_of(out.attr("shape")) + ", the image is " + want);
}

// Decodes the whole section into data; no Python objects.
int decode_into(vesk_node *column, unsigned int row, const SectionInfo &info, void *data,
                std::string *detail) {
  // The buffer behind data must have room for info.nelem elements of info.elsize bytes. Both
  // callers ensure this, by allocating with shape_of or by testing fits() first.
  int id = 0, realarray = 0;
  const char *byteorder = nullptr;
  size_t nelem_read = 0, dimover = 0, dimfast = 0, dimmid = 0, dimslow = 0, padding = 0;
  const int err = vesk_get_binary(column, row, &id, data, info.elsize, info.is_signed ? 1 : 0,
                                  info.nelem, &nelem_read, &realarray, &byteorder, &dimover,
                                  &dimfast, &dimmid, &dimslow, &padding);
  if (err) {
    *detail = "cannot decode the binary section";
    return err;
  }
  // The library can succeed and still deliver fewer elements than the header promised. That is an
  // error here, since the rest of the array would hold leftovers that look like pixels.
  if (nelem_read != info.nelem) {
    *detail = "only " + std::to_string(nelem_read) + " of " + std::to_string(info.nelem) +
              " elements could be decoded";
    return VESK_ERR_ENDOFDATA;
  }
  return 0;
}

}  // namespace

py::array decode_section(vesk_node *column, unsigned int row, const SectionInfo &info,
                         py::object out, const std::string &filename, bool release_gil,
                         ReadFile *then_close) {
  // Called with the GIL held; allocates or checks the target, decodes into it and closes the file
  // through then_close if one is given. The column belongs to that file, so it is dead on return.
  // With release_gil false the GIL is kept throughout.
  py::array target;
  if (out.is_none()) {
    target = py::array(dtype_of(info.elsize, info.is_signed, info.is_real), shape_of(info));
  } else {
    if (!out_buffer(out).fits(info))
      raise_mismatch(out, info);
    target = py::reinterpret_borrow<py::array>(out);
  }
  // Fetched while the GIL is still held, because asking the array for its pointer touches a Python
  // object; target keeps the buffer alive during the decode.
  void *data = target.mutable_data();
  std::string detail;
  int err;
  {
    // An optional, so that the release can depend on a flag and still end with this block. The GIL
    // is back before raise_error or the return touches Python.
    std::optional<py::gil_scoped_release> release;
    if (release_gil)
      release.emplace();
    err = decode_into(column, row, info, data, &detail);
    // Closes on failure too; err and detail are plain values and outlive the file.
    if (then_close)
      then_close->close();
  }
  if (err)
    raise_error(err, detail, filename);
  return target;
}

// Refuses whatever store_array could not hand to the library as it stands, before anything is
// built, and returns the layout that store_array and encoding_type work from. The function name
// goes in front of each message, so several entry points can share the checks.
ArrayLayout check_storable(const py::array &array, const char *function) {
  const py::dtype dtype = array.dtype();
  const char kind = dtype.kind();
  const size_t elsize = static_cast<size_t>(dtype.itemsize());
  // Kind and size are both tested: bool has kind 'b' and fails here, float16 has kind 'f' but
  // fails the size test for reals.
  const bool integer = (kind == 'i' || kind == 'u') &&
                       (elsize == 1 || elsize == 2 || elsize == 4 || elsize == 8);
  const bool real = kind == 'f' && (elsize == 4 || elsize == 8);
  if (!integer && !real)
    throw py::type_error(std::string(function) + ": arrays of dtype " +
                         text_of(dtype) +
                         " cannot be stored; the accepted dtypes are " + kAcceptedDtypes);
  // numpy gives '<', '>', '=' or, where order has no meaning as for one-byte elements, '|'.
  // Big-endian data is refused because store_array labels its data "little_endian" and does not
  // swap.
  const char order = dtype.attr("byteorder").cast<std::string>()[0];
  if (order == '>')
    throw py::type_error(std::string(function) + ": dtype " + text_of(dtype) +
                         " is big-endian; convert with array.astype(array.dtype.newbyteorder('='))");
  if (array.ndim() < 1 || array.ndim() > 3)
    throw py::value_error(std::string(function) + ": arrays of 1, 2 or 3 dimensions can be stored, not " +
                          std::to_string(array.ndim()));
  // An empty array such as shape (0, 5) has no elements to store, and describe_section refuses a
  // section with a count of 0.
  if (array.size() == 0)
    throw py::value_error(std::string(function) + ": the array is empty (shape " +
                          py::str(array.attr("shape")).cast<std::string>() + ")");
  if (!is_aligned_c_contiguous(array))
    throw py::value_error(std::string(function) +
                          ": the array is not C-contiguous; pass numpy.ascontiguousarray(array)");
  // In the order of ArrayLayout's fields: element size, signed, real, count. For reals the signed
  // field is false and goes unused, since store_array and encoding_type look at is_real first.
  return {elsize, kind == 'i', real, static_cast<size_t>(array.size())};
}

int store_array(vesk_handle handle, const py::array &array, const ArrayLayout &layout,
                unsigned int compression, int binary_id, bool release_gil) {
  // Turns numpy's slowest-first shape round into the library's fast, mid, slow: (10, 512, 1024)
  // becomes fast 1024, mid 512, slow 10. Dimensions the array does not have stay 0, the value
  // shape_of takes for "not there". The data goes in at the handle's cursor, so the caller must
  // have placed that on the target cell.
  size_t fast = 0, mid = 0, slow = 0;
  if (array.ndim() == 1) {
    fast = static_cast<size_t>(array.shape(0));
  } else if (array.ndim() == 2) {
    mid = static_cast<size_t>(array.shape(0));
    fast = static_cast<size_t>(array.shape(1));
  } else {
    slow = static_cast<size_t>(array.shape(0));
    mid = static_cast<size_t>(array.shape(1));
    fast = static_cast<size_t>(array.shape(2));
  }
  // The library only reads from the buffer it is given.
  void *data = const_cast<void *>(array.data());
  // Everything needed from the array was read above; from here to the return no Python object is
  // touched. The GIL comes back when release is destroyed, after the return value is computed. The
  // caller must keep the array alive.
  std::optional<py::gil_scoped_release> release;
  if (release_gil)
    release.emplace();
  if (layout.is_real)
    return vesk_set_realarray_wdims(handle, compression, binary_id, data, layout.elsize,
                                    layout.nelem, "little_endian", fast, mid, slow, 0);
  return vesk_set_integerarray_wdims(handle, compression, binary_id, data, layout.elsize,
                                     layout.is_signed ? 1 : 0, layout.nelem, "little_endian",
                                     fast, mid, slow, 0);
}

namespace {

// ---- read_image ----

py::array read_image(const std::string &path, size_t element, py::object out, int flags,
                     unsigned long long max_decompressed) {
  // Two paths. With out given, the buffer is described first and reading, decoding and closing run
  // in a single stretch without the GIL. Without it, the shape must be known before numpy can
  // allocate, so the GIL is released for reading, taken back to make the array, and released again
  // by decode_section.
  ReadFile file;
  file.set_max_decompressed(max_decompressed);
  Section section;
  SectionInfo info;
  std::string detail;
  int err;
  if (!out.is_none()) {
    // Into the caller's array: the whole read in one stretch without the
    // GIL, which frame loops on several threads are made of.
    const OutBuffer buffer = out_buffer(out);
    // Tells two outcomes apart after the GIL is back: err is a failure of reading or decoding,
    // while no error and fits false means a good image and an unsuitable out. In the second case
    // nothing has been written into the caller's array.
    bool fits = false;
    {
      py::gil_scoped_release release;
      err = open_section(&file, path, flags, element, &section, &info, &detail);
      fits = !err && buffer.fits(info);
      if (fits)
        err = decode_into(section.column, section.row, info, buffer.data, &detail);
      // Closing here keeps the freeing of the tree outside the GIL as well. The info used by
      // raise_mismatch afterwards is a plain copy.
      file.close();
    }
    if (err)
      raise_error(err, detail, path);
    if (!fits)
      raise_mismatch(out, info);
    return py::reinterpret_borrow<py::array>(out);
  }
  {
    py::gil_scoped_release release;
    err = open_section(&file, path, flags, element, &section, &info, &detail);
  }
  if (err)
    raise_error(err, detail, path);
  return decode_section(section.column, section.row, info, out, path, true, &file);
}

// ---- read_header ----

// Reads items of one data block through the handle's cursor.
class ItemReader {
 public:
  // The handle is shared with the caller and its cursor moves with nearly every call here, so no
  // position should be expected to survive from one call to the next. Both pointers are borrowed.
  ItemReader(vesk_handle h, vesk_node *block) : h_(h), block_(block) {}

  // Puts the cursor on the cell of category.column in `row`.
  bool seek(const char *category, const char *column, unsigned int row) {
    // Starts from the block each time, so that the result does not depend on where the last lookup
    // left the cursor. The order counts: category, then column within it, then row.
    h_->node = block_;
    h_->row = 0;
    return vesk_find_category(h_, category) == 0 && vesk_find_column(h_, column) == 0 &&
           vesk_select_row(h_, row) == 0;
  }
  // The row of category whose column holds value exactly; row 0 when the
  // value is empty or the category has no such column (one-experiment
  // files often leave the identifiers out); nothing when rows are keyed
  // but none has the value.
  std::optional<unsigned int> row_of(const char *category, const char *column,
                                     const std::string &value) {
    // Returning row 0 for a missing category is harmless: the later text() or number() on it fails
    // in its own seek. The search starts at row 0, so with several matches the first is taken.
    if (value.empty() || !seek(category, column, 0))
      return 0u;
    if (vesk_find_row(h_, value.c_str()) != 0)
      return std::nullopt;
    return static_cast<unsigned int>(h_->row);
  }
  // The cell's text; false for a missing cell and for "?" and ".".
  bool text(const char *category, const char *column, unsigned int row, std::string *out) {
    // The null test comes last because is_null() looks at the cell under the cursor, which seek()
    // has just set. *out keeps its old content on failure, so callers must go by the return value.
    const char *value = nullptr;
    if (!seek(category, column, row) || vesk_get_value(h_, &value) != 0 || !value || is_null())
      return false;
    *out = value;
    return true;
  }
  // As text(), but false too when the cell does not convert to a number.
  bool number(const char *category, const char *column, unsigned int row, double *out) {
    const char *value = nullptr;
    if (!seek(category, column, row) || vesk_get_value(h_, &value) != 0 || !value || is_null())
      return false;
    return vesk_get_doublevalue(h_, out) == 0;
  }
  // Works on the cell under the cursor, so a successful seek() has to come first. A file's "?" and
  // "." are stored with the type "null"; without this test their characters would pass as real
  // text.
  bool is_null() {
    const char *type = nullptr;
    return vesk_get_typeofvalue(h_, &type) == 0 && type && std::strcmp(type, "null") == 0;
  }
  // Every row of category whose column `key` equals value.
  std::vector<unsigned int> rows_with(const char *category, const char *key, const std::string &value) {
    // The count is read once, up front, because text() moves the cursor in each round. Rows whose
    // key cell is null are passed over.
    std::vector<unsigned int> rows;
    unsigned int count = 0;
    if (!seek(category, key, 0) || vesk_count_rows(h_, &count) != 0)
      return rows;
    for (unsigned int r = 0; r < count; ++r) {
      std::string v;
      if (text(category, key, r, &v) && v == value)
        rows.push_back(r);
    }
    return rows;
  }

 private:
  // Borrowed; the ReadFile behind it frees it.
  vesk_handle h_;
  vesk_node *block_;
};

// The metadata, gathered without the GIL into plain values.
struct Header {
  // Holds copies and no pointers into the tree, because read_header closes the file before it
  // builds the Python dict. The maps are keyed by the names the dict will have, so a later writer
  // simply replaces an earlier value; the optionals and flags tell "not stated" from a true zero.
  std::string block;
  std::map<std::string, std::string> texts;
  std::map<std::string, double> numbers;
  std::map<std::string, long> integers;
  std::vector<double> pixel_size;
  bool has_image = false;
  SectionInfo image;
  GeometryInfo geometry;
  std::optional<std::array<double, 6>> cell, cell_esd;
  std::optional<std::array<double, 9>> orientation;
};

// A number as CIF writes it: plain, or with its standard uncertainty in
// parentheses in units of its last digit ("10.512(3)" is 10.512 +- 0.003).
bool su_number(std::string_view text, double *value, std::optional<double> *su) {
  // Without a parenthesis, find gives npos and substr takes the whole text.
  const size_t open = text.find('(');
  std::string_view number = text.substr(0, open);
  // std::from_chars does not accept a leading plus sign, which a CIF number may have.
  if (!number.empty() && number[0] == '+')
    number.remove_prefix(1);
  if (number.empty())
    return false;
  // The whole of the number has to be consumed, so "10.5abc" fails. from_chars does not depend on
  // the locale, and the isfinite test turns away "inf" and "nan", which it would accept.
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), *value);
  if (ec != std::errc() || end != number.data() + number.size() || !std::isfinite(*value))
    return false;
  su->reset();
  if (open == std::string_view::npos)
    return true;
  std::string_view digits = text.substr(open + 1);
  // At least one digit and the closing parenthesis are required: "10.5()" and "10.5(3" are refused
  // as a whole, value included.
  if (digits.size() < 2 || digits.back() != ')')
    return false;
  digits.remove_suffix(1);
  double units = 0;
  for (char c : digits) {
    if (c < '0' || c > '9')
      return false;
    units = units * 10 + (c - '0');
  }
  // The uncertainty counts in units of the number's last decimal place.
  int decimals = 0;
  // For "10.512(3)" the point is at index 2 and three digits follow, so 3 * 10^-3 = 0.003. For
  // "90(2)" there is no point, decimals stays 0 and the uncertainty is 2.
  const size_t point = number.find('.');
  if (point != std::string_view::npos)
    while (point + 1 + decimals < number.size() && number[point + 1 + decimals] >= '0' &&
           number[point + 1 + decimals] <= '9')
      ++decimals;
  *su = units * std::pow(10.0, -decimals);
  return true;
}

// The unit cell (row 0 of "cell") when all six parameters are numbers,
// with the uncertainties stated in parentheses or as _esd items; and the
// orientation matrix when all nine elements are.
void gather_crystal(ItemReader &items, Header *out) {
  // The order is that of the "cell" tuple the user gets: a, b, c, alpha, beta, gamma.
  static const char *const kCell[6] = {"length_a",    "length_b",   "length_c",
                                       "angle_alpha", "angle_beta", "angle_gamma"};
  std::array<double, 6> cell{}, esd{};
  // The loop stops at the first parameter that is missing or not a number, as a partial cell is
  // not reported at all.
  bool any_esd = false, whole = true;
  for (int k = 0; k < 6 && whole; ++k) {
    std::string text;
    std::optional<double> su;
    whole = items.text("cell", kCell[k], 0, &text) && su_number(text, &cell[k], &su);
    if (su) {
      esd[k] = *su;
      any_esd = true;
    }
    double stated = 0;
    const std::string esd_item = std::string(kCell[k]) + "_esd";
    // Runs after the parenthesis test, so an _esd item wins if both are given. One that carries an
    // uncertainty of its own is ignored. Parameters without either keep the 0 that esd started
    // with.
    if (items.text("cell", esd_item.c_str(), 0, &text) && su_number(text, &stated, &su) && !su) {
      esd[k] = stated;
      any_esd = true;
    }
  }
  if (whole) {
    out->cell = cell;
    if (any_esd)
      out->cell_esd = esd;
  }
  std::array<double, 9> ub{};
  for (int k = 0; k < 9; ++k) {
    // Row by row: k = 5 gives 5 / 3 + 1 = 2 and 5 % 3 + 1 = 3, hence "UB[2][3]". read_header cuts
    // the nine values into three rows on the same order.
    const std::string item = "UB[" + std::to_string(k / 3 + 1) + "][" + std::to_string(k % 3 + 1) + "]";
    std::string text;
    std::optional<double> su;
    if (!items.text("diffrn_orient_matrix", item.c_str(), 0, &text) || !su_number(text, &ub[k], &su))
      return;
  }
  out->orientation = ub;
}

// Follows the identifiers from category to category: the experiment leads to its radiation and
// detector, the detector to an element, the element to a frame and its array, and the array to
// pixel sizes and intensities. An identifier that is not found stays empty, and row_of then
// answers row 0, so files that leave identifiers out still yield values. Must run before
// gather_identified, which replaces some of these entries.
void gather_header(vesk_handle h, vesk_node *block, const Section *section, Header *out) {
  ItemReader items(h, block);
  out->block = block->name ? block->name : "";
  std::string diffrn_id, wavelength_id, array_id, detector_id, element_id;
  if (items.text("diffrn", "id", 0, &diffrn_id))
    out->texts["diffrn_id"] = diffrn_id;
  std::string text;
  if (items.text("diffrn", "crystal_id", 0, &text))
    out->texts["crystal_id"] = text;

  // The source: the experiment's row of diffrn_radiation, and the
  // wavelength it names.
  const auto radiation = items.row_of("diffrn_radiation", "diffrn_id", diffrn_id);
  if (radiation)
    items.text("diffrn_radiation", "wavelength_id", *radiation, &wavelength_id);
  // If the radiation row names no wavelength, wavelength_id is empty and the first row of the
  // wavelength category is used.
  const auto wavelength = items.row_of("diffrn_radiation_wavelength", "id", wavelength_id);
  double x = 0;
  if (wavelength && items.number("diffrn_radiation_wavelength", "wavelength", *wavelength, &x))
    out->numbers["wavelength"] = x;
  // Pairs of the column in the file and the key in the resulting dict; a column that is missing or
  // not a number adds no key.
  static const std::pair<const char *, const char *> kRadiation[] = {
      {"polarizn_source_ratio", "polarization_ratio"},
      {"polarizn_source_norm", "polarization_norm"},
      {"div_x_source", "divergence_x"},
      {"div_y_source", "divergence_y"},
      {"div_x_y_source", "divergence_xy"},
  };
  for (const auto &[item, key] : kRadiation)
    if (radiation && items.number("diffrn_radiation", item, *radiation, &x))
      out->numbers[key] = x;

  // The detector of the experiment and its first element.
  const auto detector = items.row_of("diffrn_detector", "diffrn_id", diffrn_id);
  if (detector && items.text("diffrn_detector", "id", *detector, &detector_id))
    out->texts["detector_id"] = detector_id;
  if (detector && items.text("diffrn_detector", "detector", *detector, &text))
    out->texts["detector"] = text;
  // Several elements may belong to one detector; this takes the first row. Where the requested
  // element can be identified, gather_identified replaces the values later.
  const auto element = items.row_of("diffrn_detector_element", "detector_id", detector_id);
  if (element && items.text("diffrn_detector_element", "id", *element, &element_id))
    out->texts["element_id"] = element_id;

  // The array: that of the element's frame, else that of the section.
  const char *frames = items.seek("diffrn_data_frame", "array_id", 0) ? "diffrn_data_frame"
                                                                      : "diffrn_frame_data";
  const auto frame = items.row_of(frames, "detector_element_id", element_id);
  if (!(frame && items.text(frames, "array_id", *frame, &array_id)) && section) {
    // The section's array_id is found beside the binary cell itself: the cursor is put straight on
    // the section's column and row, then moved sideways to array_id. This bypasses
    // ItemReader::seek, which would need the row for a named category in the block.
    vesk_node *category = section->column->parent;
    if (category && category->name && vesk_cistrcmp(category->name, "array_data") == 0) {
      h->node = section->column;
      h->row = static_cast<int>(section->row);
      const char *value = nullptr;
      if (vesk_find_column(h, "array_id") == 0 && vesk_get_value(h, &value) == 0 && value)
        array_id = value;
    }
  }
  if (!array_id.empty())
    out->texts["array_id"] = array_id;

  // Pixel sizes are stored in metres; the interface gives millimetres.
  std::map<long, double> sizes;
  for (unsigned int r : items.rows_with("array_element_size", "array_id", array_id)) {
    double index = 0, size = 0;
    if (items.number("array_element_size", "index", r, &index) &&
        items.number("array_element_size", "size", r, &size))
      sizes[static_cast<long>(index)] = size * 1000.0;
  }
  for (const auto &[index, size] : sizes)
    out->pixel_size.push_back(size);

  const auto intensities = items.row_of("array_intensities", "array_id", array_id);
  static const std::pair<const char *, const char *> kIntensities[] = {
      {"gain", "gain"},
      {"gain_esd", "gain_esd"},
      {"overload", "overload"},
      {"undefined_value", "undefined_value"},
      {"pixel_slow_bin_size", "pixel_slow_bin_size"},
      {"pixel_fast_bin_size", "pixel_fast_bin_size"},
  };
  for (const auto &[item, key] : kIntensities)
    if (intensities && items.number("array_intensities", item, *intensities, &x))
      out->numbers[key] = x;

  // Frame values come from the first row of the scan's frames, whichever element was asked for.
  if (items.number("diffrn_scan_frame", "integration_time", 0, &x))
    out->numbers["integration_time"] = x;
  if (items.text("diffrn_scan_frame", "date", 0, &text))
    out->texts["date"] = text;
  gather_crystal(items, out);
}

// What the imgCIF layer finds by the experiment's identity (the experiment,
// its detector, the element's array) overrides what gather_header found by
// plain lookups; where its chain finds nothing (a file without the
// detector categories) the plain values stay.
void gather_identified(vesk_handle h, vesk_node *block, unsigned int element, Header *out) {
  // The lookups below each move the cursor, so it is put back on the block before every one of
  // them; without that, a search would begin wherever the previous one stopped.
  auto at_block = [&] {
    h->node = block;
    h->row = 0;
    return h;
  };
  const char *text = nullptr;
  if (vesk_get_diffrn_id(at_block(), &text) == 0 && text)
    out->texts["diffrn_id"] = text;
  if (vesk_get_crystal_id(at_block(), &text) == 0 && text)
    out->texts["crystal_id"] = text;
  // Reused as outputs by the calls that follow; each value is stored right after its own call
  // succeeds, so leftovers of a failed call do not get into the header.
  double a = 0, b = 0, c = 0;
  if (vesk_get_wavelength(at_block(), &a) == 0)
    out->numbers["wavelength"] = a;
  if (vesk_get_polarization(at_block(), &a, &b) == 0) {
    out->numbers["polarization_ratio"] = a;
    out->numbers["polarization_norm"] = b;
  }
  if (vesk_get_divergence(at_block(), &a, &b, &c) == 0) {
    out->numbers["divergence_x"] = a;
    out->numbers["divergence_y"] = b;
    out->numbers["divergence_xy"] = c;
  }
  unsigned int elements = 0;
  // Here element counts detector elements, not binary sections. When the detector has fewer, the
  // items keyed by element are skipped and gather_header's values remain.
  if (vesk_count_elements(at_block(), &elements) == 0 && element < elements) {
    if (vesk_get_element_id(at_block(), element, &text) == 0 && text)
      out->texts["element_id"] = text;
    if (vesk_get_detector_id(at_block(), element, &text) == 0 && text)
      out->texts["detector_id"] = text;
    if (vesk_get_array_id(at_block(), element, &text) == 0 && text)
      out->texts["array_id"] = text;
    std::vector<double> sizes;
    // Stops at the first axis without a size, so a gap cannot move a later axis into its place.
    // The old list is replaced whole, and just when at least one size was found.
    for (int axis = 1; axis <= 3 && vesk_get_pixel_size(at_block(), element, axis, &a) == 0; ++axis)
      sizes.push_back(a);
    if (!sizes.empty())
      out->pixel_size = sizes;
    if (vesk_get_bin_sizes(at_block(), element, &a, &b) == 0) {
      out->numbers["pixel_slow_bin_size"] = a;
      out->numbers["pixel_fast_bin_size"] = b;
    }
    if (vesk_get_gain(at_block(), element, &a, &b) == 0) {
      out->numbers["gain"] = a;
      out->numbers["gain_esd"] = b;
    }
    if (vesk_get_overload(at_block(), element, &a) == 0)
      out->numbers["overload"] = a;
  }
  if (vesk_get_integration_time(at_block(), 0, &a) == 0)
    out->numbers["integration_time"] = a;
  // VESK_NO_TIMEZONE is preset and tested after the call, so "timezone" is left out when the date
  // gives none, instead of appearing as a made-up offset.
  int timezone = VESK_NO_TIMEZONE;
  if (vesk_get_timestamp(at_block(), 0, &a, &timezone) == 0) {
    out->numbers["timestamp"] = a;
    if (timezone != VESK_NO_TIMEZONE)
      out->integers["timezone"] = timezone;
  }
}

py::dict read_header(const std::string &path, size_t element, int flags, unsigned long long max_decompressed) {
  // The file is read, searched and closed in one stretch without the GIL, gathering into header;
  // then, with the GIL back, errors are raised and the dict is built. Unlike read_image, a missing
  // or unreadable section is no error here: the metadata is returned without shape, dtype and
  // compression.
  ReadFile file;
  file.set_max_decompressed(max_decompressed);
  Header header;
  std::string detail;
  int err;
  {
    py::gil_scoped_release release;
    err = file.read(path, flags, false, &detail);
    if (!err) {
      Section section;
      size_t n = element;
      const bool found = find_section(file.root(), &n, &section);
      // The metadata come from the block that holds the section, which matters in files of several
      // blocks. Without such a section the first block is used.
      vesk_node *block = found ? block_of(section.column) : nullptr;
      if (!block) {
        vesk_node *root = file.root();
        if (root && root->children > 0)
          block = vesk_get_link(root->child[0]);
      }
      if (found) {
        std::string why;
        // The reason for a failure is dropped on purpose: it just means that the image's own
        // entries are left out.
        header.has_image = describe_section(section.column, section.row, &header.image, &why) == 0;
      }
      if (block && block->type == VESK_DATABLOCK) {
        // Order matters: the plain lookups come first, so that what the identified lookups find
        // replaces it.
        gather_header(file.handle(), block, found ? &section : nullptr, &header);
        // The library counts elements in unsigned int; a larger number would wrap in the cast and
        // pick out some other element.
        if (element <= std::numeric_limits<unsigned int>::max()) {
          gather_identified(file.handle(), block, static_cast<unsigned int>(element), &header);
          gather_geometry(file.handle(), block, static_cast<unsigned int>(element),
                          &header.geometry);
        }
      }
      else if (!found) {
        // Reached when the file has neither a usable block nor a section, so there is nothing to
        // report.
        err = VESK_ERR_NOTFOUND;
        detail = "the file holds no data block";
      }
      // From here on, section and block point into a freed tree; the dict below is built from
      // header alone.
      file.close();
    }
  }
  if (err)
    raise_error(err, detail, path);
  py::dict out;
  out["block"] = header.block;
  for (const auto &[key, value] : header.texts)
    out[py::str(key)] = value;
  for (const auto &[key, value] : header.numbers)
    out[py::str(key)] = value;
  for (const auto &[key, value] : header.integers)
    out[py::str(key)] = value;
  // Without array_element_size the surface axes' steps are the sizes.
  const GeometryInfo &g = header.geometry;
  // Runs after both gatherers, so the surface steps fill in just where neither found a pixel size.
  if (header.pixel_size.empty() && g.pixel_size)
    header.pixel_size = {g.pixel_mm[0], g.pixel_mm[1]};
  if (!header.pixel_size.empty())
    out["pixel_size"] = py::tuple(py::cast(header.pixel_size));
  const auto triple = [](const double v[3]) { return py::make_tuple(v[0], v[1], v[2]); };
  if (g.goniometer)
    out["goniometer_axes"] = axes_dict(g.goniometer_axes);
  if (g.rotation) {
    out["rotation_axis"] = triple(g.rotation_axis);
    out["rotation_start"] = g.rotation_start;
    out["rotation_increment"] = g.rotation_increment;
  }
  if (g.detector)
    out["detector_axes"] = axes_dict(g.detector_axes);
  if (g.distance)
    out["distance"] = g.distance_mm;
  if (g.normal)
    out["detector_normal"] = triple(g.normal_vector);
  if (g.beam) {
    out["beam_center"] = py::make_tuple(g.beam_mm[0], g.beam_mm[1]);
    out["beam_center_pixels"] = py::make_tuple(g.beam_pixels[0], g.beam_pixels[1]);
  }
  if (header.cell)
    out["cell"] = py::tuple(py::cast(*header.cell));
  if (header.cell_esd)
    out["cell_esd"] = py::tuple(py::cast(*header.cell_esd));
  // The nine values were gathered row by row, so consecutive threes are the rows of the matrix.
  if (const auto &ub = header.orientation)
    out["orientation_matrix"] = py::make_tuple(py::make_tuple((*ub)[0], (*ub)[1], (*ub)[2]),
                                               py::make_tuple((*ub)[3], (*ub)[4], (*ub)[5]),
                                               py::make_tuple((*ub)[6], (*ub)[7], (*ub)[8]));
  // Set when describe_section succeeded, which also guarantees that dtype_of has a dtype for the
  // image.
  if (header.has_image) {
    out["shape"] = py::tuple(py::cast(shape_of(header.image)));
    out["dtype"] = dtype_of(header.image.elsize, header.image.is_signed, header.image.is_real);
    out["compression"] = compression_label(header.image.compression);
  }
  return out;
}

// ---- write_image ----

// Text for a header value: str as it is, integers and reals in their
// shortest exact form, None as a cell without value.
bool header_text(py::handle value, std::string *text) {
  // Returns false for a cell without value and leaves *text alone; unsuitable types raise
  // TypeError.
  if (value.is_none())
    return false;
  if (py::isinstance<py::str>(value)) {
    *text = value.cast<std::string>();
    return true;
  }
  // Has to come before the __index__ test: Python's bool is an int, and True would be written as
  // 1.
  if (py::isinstance<py::bool_>(value))
    throw py::type_error("header values are text, numbers or None, not bool");
  // Tested before __float__ because integers have both; going through float would lose digits of
  // large ones, such as 2**53 + 1. This also takes numpy's integer scalars.
  if (py::hasattr(value, "__index__")) {
    *text = py::str(py::int_(py::reinterpret_borrow<py::object>(value))).cast<std::string>();
    return true;
  }
  // Converted to a Python float first, so that a numpy scalar is written as "0.9795" and not in
  // numpy's own repr.
  if (py::hasattr(value, "__float__")) {
    *text = py::repr(py::float_(py::reinterpret_borrow<py::object>(value))).cast<std::string>();
    return true;
  }
  throw py::type_error("header values are text, numbers or None, not " +
                       py::str(value.get_type().attr("__name__")).cast<std::string>());
}

// Sets category.column in `row` of the enclosing data block, adding rows
// as needed; a null value leaves the cell without value.
int set_item(vesk_handle h, const std::string &category, const std::string &column,
             const char *value, unsigned int row = 0) {
  // Category and column are made if missing, so this works on a new block and on one that has
  // them. The first error stops the remaining steps and is returned. On success the cursor is left
  // on the cell just set, which write_image relies on before storing the array.
  int err = vesk_require_category(h, category.c_str());
  if (!err) err = vesk_require_column(h, column.c_str());
  unsigned int rows = 0;
  if (!err) err = vesk_count_rows(h, &rows);
  // Adds the rows that are missing up to and including row: with 1 row present and row = 2, two
  // are added. Existing rows are kept, so the columns of one loop can be filled one after another.
  for (; !err && rows <= row; ++rows)
    err = vesk_new_row(h);
  if (!err) err = vesk_select_row(h, row);
  if (!err) err = vesk_set_value(h, value);
  return err;
}

// The wording for array_structure.encoding_type: uint16 gives "unsigned 16-bit integer", float32
// gives "signed 32-bit real IEEE".
std::string encoding_type(const ArrayLayout &layout) {
  const std::string bits = std::to_string(layout.elsize * 8);
  if (layout.is_real)
    return "signed " + bits + "-bit real IEEE";
  return (layout.is_signed ? "signed " : "unsigned ") + bits + "-bit integer";
}

// The low byte of a code is the scheme and the bits above are flags, so "packed_v2+flat" is named
// "packed_v2" here. Null for a scheme without a name in this list; write_image then leaves the
// item out.
const char *compression_type(unsigned int compression) {
  switch (compression & 0xFFu) {
    case VESK_COMPRESS_NONE: return "none";
    case VESK_COMPRESS_CANONICAL: return "canonical";
    case VESK_COMPRESS_PACKED: return "packed";
    case VESK_COMPRESS_BYTE_OFFSET: return "byte_offsets";
    case VESK_COMPRESS_PACKED_V2: return "packed_v2";
    default: return nullptr;
  }
}

// Frees the handle on every way out of write_image, including the exceptions thrown between
// building the tree and writing it.
struct HandleOwner {
  vesk_handle h = nullptr;
  ~HandleOwner() {
    if (h)
      (void)vesk_free_handle(h);
  }
};

// All arguments are checked first, then the tree is built in memory: the caller's header items,
// the array's description, the array. Writing the file comes last, so a failure before that leaves
// path untouched.
void write_image(const std::string &path, py::object array_object, py::object compression,
                 py::object encoding, py::object header) {
  if (!py::isinstance<py::array>(array_object))
    throw py::type_error("write_image: the image must be a numpy array, not " +
                         py::str(array_object.get_type().attr("__name__")).cast<std::string>());
  const py::array array = py::reinterpret_borrow<py::array>(array_object);
  const ArrayLayout layout = check_storable(array, "write_image");
  const unsigned int code = compression_code(compression);
  // Without an encoding the output is CBF with raw binary; naming one switches to imgCIF, whose
  // sections are text.
  int ciforcbf = VESK_OUTPUT_CBF, enc = 0;
  if (!encoding.is_none()) {
    if (!py::isinstance<py::str>(encoding))
      throw py::type_error("write_image: encoding must be a name such as \"base64\" or None");
    ciforcbf = VESK_OUTPUT_CIF;
    enc = encoding_code(encoding);
  }
  // The header items, checked before anything is made.
  struct Item {
    std::string category, column;
    std::vector<std::pair<bool, std::string>> values;  // one a row; false: no value
  };
  std::vector<Item> items;
  if (!header.is_none()) {
    if (!py::isinstance<py::dict>(header))
      throw py::type_error("write_image: header must be a dict of item names and values");
    for (auto [key, value] : py::reinterpret_borrow<py::dict>(header)) {
      if (!py::isinstance<py::str>(key))
        throw py::type_error("write_image: header keys are item names such as \"_diffrn.id\"");
      const std::string name = key.cast<std::string>();
      // The first dot separates category and column, so a second one would belong to the column.
      // "_a.b" is the shortest name accepted; "_.ab" fails for its empty category and "_ab." for
      // its empty column. Blanks and line breaks are refused since they would end the name in the
      // written file.
      const size_t dot = name.find('.');
      if (name.size() < 4 || name[0] != '_' || dot == std::string::npos || dot < 2 ||
          dot + 1 == name.size() || name.find_first_of(" \t\r\n") != std::string::npos)
        throw py::value_error("write_image: \"" + name +
                              "\" is not an item name of the form _category.column");
      Item item{name.substr(1, dot - 1), name.substr(dot + 1), {}};
      // A list or tuple is a column of a loop, one value a row.
      const bool many = py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value);
      // A single value is wrapped in a one-element tuple, so that both cases share the loop. An
      // empty list gives no values, and the item is then not created at all.
      for (py::handle v : many ? py::reinterpret_borrow<py::sequence>(value)
                               : py::sequence(py::make_tuple(value))) {
        std::string text;
        const bool has_value = header_text(v, &text);
        item.values.emplace_back(has_value, text);
      }
      items.push_back(std::move(item));
    }
  }

  HandleOwner owner;
  check(vesk_make_handle(&owner.h), "cannot make a handle", path);
  vesk_handle h = owner.h;
  const char *array_id = kImageArrayId;
  // err is carried along from here: each later step runs while it is still 0, and the first
  // failure is raised at the next check.
  int err = vesk_new_datablock(h, kImageArrayId);
  for (const Item &item : items) {
    for (unsigned int row = 0; row < item.values.size() && !err; ++row) {
      const auto &[has_value, text] = item.values[row];
      // Stored before the description below, so where the caller names one of the cells that
      // set_item writes there, the description's value wins and stays true to the array.
      err = set_item(h, item.category, item.column, has_value ? text.c_str() : nullptr, row);
    }
    if (err)
      raise_error(err, "cannot store header item _" + item.category + "." + item.column, path);
  }
  const char *ctype = compression_type(code);
  if (!err) err = set_item(h, "array_structure", "id", array_id);
  if (!err) err = set_item(h, "array_structure", "encoding_type", encoding_type(layout).c_str());
  if (!err && ctype) err = set_item(h, "array_structure", "compression_type", ctype);
  if (!err) err = set_item(h, "array_structure", "byte_order", "little_endian");
  // The axes, fastest first.
  if (!err) err = vesk_require_category(h, "array_structure_list");
  static const char *const kAxisColumns[] = {"array_id", "index", "dimension", "precedence",
                                             "direction"};
  // The columns must exist before the rows are filled, as the loop below finds them with
  // vesk_find_column, which does not create any.
  for (const char *column : kAxisColumns)
    if (!err) err = vesk_require_column(h, column);
  const int ndim = static_cast<int>(array.ndim());
  // The file lists axes fastest first and numpy slowest first. For shape (512, 1024), axis 1 takes
  // shape(1) = 1024 and axis 2 takes shape(0) = 512. A three-dimensional array gets a row of
  // precedence 3, by which declares_third_axis recognises it on reading.
  for (int axis = 1; axis <= ndim && !err; ++axis) {
    err = vesk_new_row(h);
    const std::string index = std::to_string(axis);
    const std::string dimension = std::to_string(array.shape(ndim - axis));
    const std::pair<const char *, const char *> cells[] = {
        {"array_id", array_id}, {"index", index.c_str()}, {"dimension", dimension.c_str()},
        {"precedence", index.c_str()}, {"direction", "increasing"}};
    // Fills the row that vesk_new_row has just added: changing the column is expected to keep the
    // row.
    for (const auto &[column, value] : cells) {
      if (!err) err = vesk_find_column(h, column);
      if (!err) err = vesk_set_value(h, value);
    }
  }
  if (!err) err = set_item(h, "array_data", "array_id", array_id);
  if (!err) err = set_item(h, "array_data", "binary_id", "1");
  // This must stay the last item set: it creates the empty data cell and leaves the cursor on it,
  // and store_array puts the array there.
  if (!err) err = set_item(h, "array_data", "data", nullptr);
  if (err)
    raise_error(err, "cannot build the image's description", path);
  // The binary id 1 has to agree with the "1" stored in array_data.binary_id above. The caller's
  // reference keeps the array alive while the GIL is released for the compression.
  err = store_array(h, array, layout, code, 1, true);
  if (err)
    raise_error(err, "cannot compress the image with " + compression_label(code), path);
  std::string detail;
  {
    // Nothing in the block touches Python; a failure is kept in err and detail and raised once the
    // GIL is back.
    py::gil_scoped_release release;
    // MIME headers with the digest of the section, so that readers can
    // check it.
    err = write_atomically(h, path, ciforcbf, VESK_HDR_MIME | VESK_DIGEST_CHECK, enc, false,
                           &detail);
  }
  if (err)
    raise_error(err, detail, path);
}

}  // namespace

// Each lambda unwraps the path and converts max_decompressed while the GIL is still held, so a bad
// size is reported before the file is opened. element is a size_t, which makes pybind11 refuse
// negative numbers with a TypeError.
void bind_images(py::module_ &m) {
  m.attr("IMAGE_ARRAY_ID") = kImageArrayId;
  m.def("read_image",
        [](const FsPath &path, size_t element, py::object out, int flags, py::object max_decompressed) {
          return read_image(path.value, element, out, flags, max_decompressed_argument(max_decompressed));
        },
        py::arg("path"), py::arg("element") = 0,
        py::arg("out") = py::none(), py::arg("flags") = 0, py::kw_only(),
        py::arg("max_decompressed") = py::none(),
        R"(Reads one image of a CBF or imgCIF file as a numpy array.

The array has the stored element type and shape (slowest axis first:
(slow, fast) for an image, also one stored with a slowest dimension of 1
that its _array_structure_list does not describe, as vesk extract --npy
gives it), its elements in the order stored (an axis
described as "decreasing" is not turned round), and is decoded straight
into its own buffer.
element counts the file's binary sections from 0.  out is an array of
that shape and dtype to decode into instead (reusing one array saves the
kernel's work of giving each new array its pages).  flags are the
library's read flags (vesk.DIGEST_CHECK to check the MD5 digest).
A compressed file (gzip, bzip2 or xz) is decompressed in memory up to
max_decompressed: bytes (an int) or a size such as "512M" or "16GiB";
by default the environment's VESK_MAX_DECOMPRESSED, as for the vesk
tool, else 16 GiB.  A file that decompresses to more raises FormatError;
a max_decompressed or VESK_MAX_DECOMPRESSED that is not a size raises
ArgumentError.
Raises vesk.FormatError for a damaged or truncated file, NotFoundError
when the file has no such section, FileError when it cannot be opened.)");
  // The defaults match read_image, so the same path and element given to both describe and load
  // the same section.
  m.def("read_header",
        [](const FsPath &path, size_t element, int flags, py::object max_decompressed) {
          return read_header(path.value, element, flags, max_decompressed_argument(max_decompressed));
        },
        py::arg("path"), py::arg("element") = 0,
        py::arg("flags") = 0, py::kw_only(), py::arg("max_decompressed") = py::none(),
        R"(Reads the experiment's metadata from a CBF or imgCIF file.

Returns a dict holding what the file states, among: block, diffrn_id,
crystal_id, wavelength (angstroms), polarization_ratio, polarization_norm,
divergence_x, divergence_y, divergence_xy, detector, detector_id,
element_id, array_id, pixel_size (millimetres, one per array axis,
fastest first), gain, gain_esd, overload, undefined_value,
pixel_slow_bin_size, pixel_fast_bin_size, integration_time (seconds),
date (the text), timestamp (seconds since 1970 in the date's own clock)
and timezone (minutes east of UTC, when the date gives one), and for the
element-th binary section its shape, dtype and compression.  Where the
file describes its detector, the element's items are those of detector
element `element`; otherwise those of the section's array.  The image
itself is not decoded.

Where the file describes the geometry, also: goniometer_axes and
detector_axes (dicts by axis name in chain order, the laboratory frame's
axis first, of {"type", "depends_on", "vector", "offset", "setting",
"increment"}: degrees or millimetres at the frame, the scan's step),
rotation_axis (the scanned rotation's unit vector), rotation_start and
rotation_increment (degrees), distance (millimetres from the sample to
the detector's plane), detector_normal, beam_center (millimetres from the
first pixel's centre) and beam_center_pixels (pixel indices; the first
pixel's centre is 0, 0), both fastest first as pixel_size; cell (a, b, c,
alpha, beta, gamma; angstroms and degrees) and cell_esd (when the file
states uncertainties, as _esd items or in parentheses, 0 where it states
none); orientation_matrix (UB, three rows).  Without array_element_size,
pixel_size is the detector surface's steps.  What cannot be built (axes in
a cycle, a missing axis) is left out; vesk.read_detector and
vesk.read_goniometer say why.  max_decompressed bounds the decompressed
size of a compressed file, as for read_image.)");
  // The default "byte_offset" is an ordinary string and goes through compression_code like a name
  // given by the user.
  m.def("write_image",
        [](const FsPath &path, py::object array, py::object compression, py::object encoding,
           py::object header) { write_image(path.value, array, compression, encoding, header); },
        py::arg("path"), py::arg("array"),
        py::arg("compression") = "byte_offset", py::arg("encoding") = py::none(),
        py::arg("header") = py::none(),
        R"(Writes a numpy array as the image of a new CBF or imgCIF file.

array: C-contiguous, 1 to 3 dimensions, of dtype int8 to int64, uint8 to
uint64, float32 or float64 (TypeError for others).  compression: a
scheme by name ("none", "byte_offset", "packed", "packed_v2",
"canonical", flags after '+' such as "packed_v2+flat") or its code.
encoding: None for CBF (raw binary), else imgCIF with "base64", "qp",
"base8", "base10", "base16" or "base32k".  header: a dict of further
items, {"_diffrn_radiation_wavelength.wavelength": 0.9795, ...}, each
value text, a number or None ("?"), or a list of them for the column of a
loop.  The file appears only once it is whole.)");
}

}  // namespace vesk_python
