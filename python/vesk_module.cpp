// The extension module vesk._vesk: errors, constants, reading and writing
// whole files.  The images and the tree have their own files.
#include "vesk_binding.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

namespace vesk_python {

namespace {

struct FlagName {
  int flag;
  const char *name;
};

// Table order is output order: error_names walks it from the top, and the module init publishes
// each entry as a Python constant. Each name must start with "VESK_", because the init skips
// exactly five characters.
constexpr FlagName kErrorNames[] = {
    {VESK_ERR_FORMAT, "VESK_ERR_FORMAT"},
    {VESK_ERR_ALLOC, "VESK_ERR_ALLOC"},
    {VESK_ERR_ARGUMENT, "VESK_ERR_ARGUMENT"},
    {VESK_ERR_ASCII, "VESK_ERR_ASCII"},
    {VESK_ERR_BINARY, "VESK_ERR_BINARY"},
    {VESK_ERR_BITCOUNT, "VESK_ERR_BITCOUNT"},
    {VESK_ERR_ENDOFDATA, "VESK_ERR_ENDOFDATA"},
    {VESK_ERR_FILECLOSE, "VESK_ERR_FILECLOSE"},
    {VESK_ERR_FILEOPEN, "VESK_ERR_FILEOPEN"},
    {VESK_ERR_FILEREAD, "VESK_ERR_FILEREAD"},
    {VESK_ERR_FILESEEK, "VESK_ERR_FILESEEK"},
    {VESK_ERR_FILETELL, "VESK_ERR_FILETELL"},
    {VESK_ERR_FILEWRITE, "VESK_ERR_FILEWRITE"},
    {VESK_ERR_IDENTICAL, "VESK_ERR_IDENTICAL"},
    {VESK_ERR_NOTFOUND, "VESK_ERR_NOTFOUND"},
    {VESK_ERR_OVERFLOW, "VESK_ERR_OVERFLOW"},
    {VESK_ERR_UNDEFINED, "VESK_ERR_UNDEFINED"},
    {VESK_ERR_NOTIMPLEMENTED, "VESK_ERR_NOTIMPLEMENTED"},
    {VESK_ERR_NOCOMPRESSION, "VESK_ERR_NOCOMPRESSION"},
};

struct CompressionName {
  unsigned int code;
  const char *name;
};

// Every scheme of the format, whether this build has it or not: a scheme
// that is missing fails with UnsupportedError when used.
constexpr CompressionName kCompressions[] = {
    {VESK_COMPRESS_NONE, "none"},
    {VESK_COMPRESS_BYTE_OFFSET, "byte_offset"},
    {VESK_COMPRESS_PACKED, "packed"},
    {VESK_COMPRESS_PACKED_V2, "packed_v2"},
    {VESK_COMPRESS_CANONICAL, "canonical"},
};

struct EncodingName {
  int flag;
  const char *name;
};

constexpr EncodingName kEncodings[] = {
    {VESK_ENC_BASE64, "base64"}, {VESK_ENC_QP, "qp"},         {VESK_ENC_BASE8, "base8"},
    {VESK_ENC_BASE10, "base10"}, {VESK_ENC_BASE16, "base16"}, {VESK_ENC_BASE32K, "base32k"},
};

// These are bits OR-ed onto a scheme code, unlike the entries of kCompressions, which are whole
// codes. compression_code reads the table and compression_label prints from it, so a flag added
// here works both ways.
constexpr CompressionName kCompressionFlags[] = {
    {VESK_FLAT_IMAGE, "flat"},
    {VESK_UNCORRELATED_SECTIONS, "uncorrelated_sections"},
    {VESK_NO_EXPAND, "no_expand"},
};

// The error classes of vesk._errors, looked up once.
py::object &error_factory() {
  // The object is held through a pointer that is not deleted, so no destructor drops a Python
  // reference at process exit, when the interpreter may already be gone.
  static py::object *factory = nullptr;
  if (!factory)
    factory = new py::object(py::module_::import("vesk._errors").attr("error_for_flags"));
  return *factory;
}

// The first line of the reader's log that reports an error, else its first
// line, without the "Vesk: " prefix.
std::string first_logged(std::string_view log) {
  // Holds the fallback while the scan goes on looking for an error line. From "Vesk: warning a"
  // followed by "Vesk: error b" the result is "b"; with the warning alone it is "a".
  std::string chosen;
  while (!log.empty()) {
    const size_t end = std::min(log.find('\n'), log.size());
    std::string line(log.substr(0, end));
    // The newline is dropped with the line, but a last line may have none. The clamp matters
    // because remove_prefix past the end of a view is undefined.
    log.remove_prefix(std::min(end + 1, log.size()));
    if (line.rfind("Vesk: ", 0) == 0)
      line.erase(0, 6);
    if (line.empty())
      continue;
    if (line.rfind("error ", 0) == 0)
      return line.substr(6);
    if (chosen.empty())
      chosen = line.rfind("warning ", 0) == 0 ? line.substr(8) : line;
  }
  return chosen;
}

}  // namespace

std::string error_names(int flags) {
  std::string out;
  // Work on an unsigned copy, so that clearing bits and printing the remainder in hex are well
  // defined even if the int is negative.
  unsigned int rest = static_cast<unsigned int>(flags);
  for (const FlagName &f : kErrorNames) {
    if (rest & static_cast<unsigned int>(f.flag)) {
      if (!out.empty())
        out += '|';
      out += f.name;
      rest &= ~static_cast<unsigned int>(f.flag);
    }
  }
  // Bits that no table entry claimed are still shown, as one hex number after the names. With
  // flags of 0 neither part runs and the result is empty.
  if (rest != 0) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%x", rest);
    if (!out.empty())
      out += '|';
    out += text;
  }
  return out;
}

// Does not return. The message is built as "a.cbf: cannot read the file (VESK_ERR_FILEREAD)"; an
// empty filename drops the prefix and gives the exception None as its name, and an empty what
// becomes "failed".
void raise_error(int flags, const std::string &what, const std::string &filename) {
  std::string message;
  if (!filename.empty())
    message = filename + ": ";
  message += what.empty() ? "failed" : what;
  message += " (" + error_names(flags) + ")";
  // File names and the reader's complaints need not be valid UTF-8.
  py::object text = py::reinterpret_steal<py::object>(
      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  py::object name = py::none();
  if (!filename.empty())
    name = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeFSDefaultAndSize(filename.data(), static_cast<Py_ssize_t>(filename.size())));
  if (!text || !name)
    throw py::error_already_set();
  // The factory returns a finished exception instance, so its own type is passed along with it to
  // PyErr_SetObject. error_already_set then picks up that pending error and carries it through the
  // C++ frames.
  py::object error = error_factory()(text, flags, name);
  PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

// ---- Reading ----

namespace {

constexpr const char *kLimitVariable = "VESK_MAX_DECOMPRESSED";

// "1048576", "512M", "64GiB", "16GB" (binary multiples), read as the tool
// reads them; false when it is not a size above 0.
bool parse_size(const std::string &text, unsigned long long *size) {
  // A Python str may contain a NUL, and c_str() would hide all that follows it: "512M", NUL, "x"
  // would pass as 512M. Hence the check before the call.
  return text.find('\0') == std::string::npos && vesk_parse_decompressed_limit(text.c_str(), size) == 0;
}

// "16 GiB" for a bound in messages.
std::string size_text(unsigned long long bytes) {
  const char *units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  int u = 0;
  // Divides only while nothing is lost, so the text is exact: 17179869184 becomes "16 GiB",
  // 1572864 becomes "1536 KiB", and 1536 stays "1536 bytes". The bound of 4 is the last index of
  // units.
  while (u < 4 && bytes >= 1024 && bytes % 1024 == 0) {
    bytes /= 1024;
    ++u;
  }
  return std::to_string(bytes) + " " + units[u];
}

}  // namespace

// Settles the bound in order of precedence: a nonzero given, then the environment variable, then
// the default. Returns false, with the reason in detail, only when the variable is set to
// something that is not a size.
bool decompression_limit(unsigned long long given, unsigned long long *limit, std::string *detail) {
  *limit = given ? given : VESK_DECOMPRESSED_LIMIT_DEFAULT;
  if (given)
    return true;
  const char *text = std::getenv(kLimitVariable);
  // A variable set to the empty string counts as unset and leaves the default in place.
  if (!text || !*text)
    return true;
  if (!parse_size(text, limit)) {
    *detail = std::string(kLimitVariable) + " is not a size in bytes ('" + text + "'; 1048576, 512M, 64G, ...)";
    return false;
  }
  return true;
}

// Returns 0 for None, which decompression_limit takes as "not given". An explicit 0 is therefore
// refused here; let through, it would silently select the environment or the default.
unsigned long long max_decompressed_argument(const py::object &value) {
  if (value.is_none())
    return 0;
  unsigned long long bytes = 0;
  bool ok = false;
  if (py::isinstance<py::str>(value)) {
    ok = parse_size(value.cast<std::string>(), &bytes);
  } else if (py::isinstance<py::int_>(value) && !py::isinstance<py::bool_>(value)) {
    // Through Python's own conversion, so that a negative or huge int is
    // refused rather than wrapped.
    bytes = PyLong_AsUnsignedLongLong(value.ptr());
    // A negative or too large int leaves a Python exception pending. It is cleared so that
    // raise_error below can report the argument in its own words.
    if (PyErr_Occurred())
      PyErr_Clear();
    else
      ok = bytes > 0;
  }
  if (!ok)
    raise_error(VESK_ERR_ARGUMENT, "max_decompressed must be a size above 0, in bytes (an int) or as a text "
                                   "such as '512M' or '16GiB', not " + py::repr(value).cast<std::string>());
  return bytes;
}

// May be called repeatedly, since each member is reset once released. The log stream has to be
// closed before its text is freed: open_memstream's buffer belongs to the stream until fclose,
// which may still update the pointer.
void ReadFile::close() {
  if (handle_) {
    (void)vesk_free_handle(handle_);
    handle_ = nullptr;
  }
  if (log_) {
    std::fclose(log_);
    log_ = nullptr;
  }
  std::free(log_text_);
  log_text_ = nullptr;
  log_size_ = 0;
}

// Climbs from the node the handle currently stands on, which can be anywhere in the tree, and does
// not move the handle. Gives null when nothing has been read or the search fails.
vesk_node *ReadFile::root() const {
  vesk_node *root = nullptr;
  if (!handle_ || vesk_find_parent(&root, handle_->node, VESK_ROOT) != 0)
    return nullptr;
  return root;
}

std::vector<std::string> ReadFile::messages() const {
  std::vector<std::string> out;
  // open_memstream brings log_text_ and log_size_ up to date only on a flush or close, so the
  // flush must come before they are looked at. Without a log the list is empty.
  if (!log_ || std::fflush(log_) != 0 || !log_text_)
    return out;
  std::string_view log(log_text_, log_size_);
  while (!log.empty()) {
    const size_t end = std::min(log.find('\n'), log.size());
    std::string line(log.substr(0, end));
    log.remove_prefix(std::min(end + 1, log.size()));
    if (line.rfind("Vesk: ", 0) == 0)
      line.erase(0, 6);
    if (!line.empty())
      out.push_back(std::move(line));
  }
  return out;
}

// Returns 0 or VESK_ERR_ bits with a text in detail. After a failed parse the handle and the log
// stay in place until the next close(), so messages() can still list what the reader said.
int ReadFile::read(const std::string &path, int flags, bool wide, std::string *detail) {
  // Drop the previous file first: the buffer replaced further down may still serve a stream that
  // the old handle reads from.
  close();
  unsigned long long limit = 0;
  if (!decompression_limit(max_decompressed_, &limit, detail))
    return VESK_ERR_ARGUMENT;
  // Binary cells point back into the file by position, so the input must
  // be a file that can be sought, not a pipe or a folder.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    *detail = std::strerror(errno);
    return VESK_ERR_FILEOPEN;
  }
  // Checked before fopen, because opening a pipe for reading can block until a writer appears, and
  // a folder can open and fail only at the first read.
  if (!S_ISREG(st.st_mode)) {
    *detail = S_ISDIR(st.st_mode) ? "is a folder" : "not a regular file";
    return VESK_ERR_FILEOPEN;
  }
  FILE *stream = std::fopen(path.c_str(), "rb");
  if (!stream) {
    *detail = std::strerror(errno);
    return VESK_ERR_FILEOPEN;
  }
  // Detector images are megabytes: a large stream buffer turns many small
  // reads into a few.  Without memory for it the stream keeps its own.
  constexpr size_t kBufferSize = size_t{1} << 18;
  // A member rather than a local, because stdio uses the memory until the stream is closed.
  // setvbuf must also come before the first read on the stream.
  buffer_.reset(new (std::nothrow) char[kBufferSize]);
  if (buffer_)
    (void)std::setvbuf(stream, buffer_.get(), _IOFBF, kBufferSize);
  // frame.cbf.gz (gzip, bzip2 or xz, told by the first bytes) is read as
  // the file it holds, decompressed in memory up to the bound.
  const char *cause = nullptr;
  // The stream goes in by address and may come back as a different one, so the code below must use
  // its value from after this call.
  if (const int failed = vesk_open_decompressed(&stream, limit, nullptr, &cause)) {
    *detail = cause ? cause : "cannot read the file";
    // Only the overflow case is about the bound, so only there does the message name it and how to
    // raise it, as in "of 16 GiB; max_decompressed= or VESK_MAX_DECOMPRESSED raises it".
    if (failed & VESK_ERR_OVERFLOW)
      *detail += " of " + size_text(limit) + "; max_decompressed= or " + kLimitVariable + " raises it";
    return failed;
  }
  int err = vesk_make_handle(&handle_);
  if (err) {
    // The stream has not been handed to the library yet, so it is closed here. After the read call
    // below this method no longer closes it.
    std::fclose(stream);
    *detail = "cannot make a handle";
    return err;
  }
  // The stream keeps the addresses of log_text_ and log_size_ and writes to them on each flush, so
  // this object must stay where it is while the log is open. If the call fails, log_ is null and
  // errors get the general text.
  log_ = open_memstream(&log_text_, &log_size_);
  (void)vesk_set_vesk_logfile(handle_, log_);
  // The log is attached for this call alone. Detaching it straight afterwards keeps the handle
  // from holding a FILE that close() will have closed.
  err = wide ? vesk_read_widefile(handle_, stream, flags) : vesk_read_file(handle_, stream, flags);
  (void)vesk_set_vesk_logfile(handle_, nullptr);
  if (err) {
    if (log_ && std::fflush(log_) == 0 && log_text_)
      *detail = first_logged(std::string_view(log_text_, log_size_));
    if (detail->empty())
      *detail = "cannot read the file";
  }
  return err;
}

// ---- Writing ----

namespace {

// The permissions a file created by open() with mode 0666 would get.
mode_t creation_mode() {
  // The umask can be read only by setting it, so it is set to 0 and put back at once. The result
  // is kept from the first call: a umask of 022 gives 0644, and later changes to it are not seen.
  static const mode_t mode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

}  // namespace

// Writes a temporary file beside the target and renames it over the target only once it is
// complete. A failed write thus leaves an existing file at path as it was.
int write_atomically(vesk_handle handle, const std::string &path, int ciforcbf, int flags,
                     int encoding, bool wide, std::string *detail) {
  // "data/a.cbf" splits into "data/" and "a.cbf", giving the pattern "data/.a.cbf.vesk-XXXXXX".
  // The same folder is needed because rename does not work across file systems. A path ending in
  // '/' has no base and is refused.
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) {
    *detail = "not a file name";
    return VESK_ERR_FILEOPEN;
  }
  std::string pattern = folder + "." + base + ".vesk-XXXXXX";
  // mkstemp overwrites the X's in place, so it needs a writable, NUL-terminated copy. Afterwards
  // name holds the real temporary name, used for the rename and for cleaning up.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    *detail = std::strerror(errno);
    return VESK_ERR_FILEOPEN;
  }
  (void)::fchmod(fd, creation_mode());
  FILE *out = ::fdopen(fd, "wb");
  // When fdopen fails it has not taken over the descriptor, so both the descriptor and the
  // temporary file are released by hand.
  if (!out) {
    *detail = std::strerror(errno);
    ::close(fd);
    ::unlink(name.data());
    return VESK_ERR_FILEOPEN;
  }
  int err = wide ? vesk_write_widefile(handle, out, 0, ciforcbf, flags, encoding)
                 : vesk_write_file(handle, out, 0, ciforcbf, flags, encoding);
  // Flushing apart from closing lets a full disk show up as a write error. The test on err keeps
  // the first failure, and its text, from being replaced by a later one.
  if (std::fflush(out) != 0 && !err) {
    *detail = std::strerror(errno);
    err = VESK_ERR_FILEWRITE;
  }
  // fclose stands first in the condition so that it runs even after an earlier error; otherwise
  // the stream would leak.
  if (std::fclose(out) != 0 && !err) {
    *detail = std::strerror(errno);
    err = VESK_ERR_FILECLOSE;
  }
  if (!err && std::rename(name.data(), path.c_str()) != 0) {
    *detail = std::string("cannot rename into place: ") + std::strerror(errno);
    err = VESK_ERR_FILEWRITE;
  }
  if (err) {
    ::unlink(name.data());
    if (detail->empty())
      *detail = "cannot write the file";
  }
  return err;
}

// ---- Compression names ----

unsigned int compression_code(py::handle compression) {
  // bool is a subclass of int in Python, so True would otherwise pass as code 1. Numbers are
  // checked for range only, not against the table of schemes.
  if (py::isinstance<py::int_>(compression) && !py::isinstance<py::bool_>(compression)) {
    const long long code = compression.cast<long long>();
    if (code < 0 || code > 0xFFFF)
      throw py::value_error("compression code out of range: " + std::to_string(code));
    return static_cast<unsigned int>(code);
  }
  if (!py::isinstance<py::str>(compression))
    throw py::type_error("compression must be a name such as \"byte_offset\" or a number");
  const std::string text = compression.cast<std::string>();
  // "packed_v2+flat": a scheme and its flags.
  std::string_view rest = text;
  const size_t plus = rest.find('+');
  // Without a '+' the position is npos, and substr then takes the whole text as the scheme.
  const std::string_view scheme = rest.substr(0, plus);
  rest = plus == std::string_view::npos ? std::string_view{} : rest.substr(plus + 1);
  unsigned int code = 0;
  bool found = false;
  for (const auto &c : kCompressions)
    if (scheme == c.name) {
      code = c.code;
      found = true;
    }
  if (!found) {
    std::string names;
    for (const auto &c : kCompressions)
      names += std::string(names.empty() ? "" : ", ") + c.name;
    throw py::value_error("unknown compression \"" + text + "\"; the schemes are " + names +
                          " (flags after '+': flat, uncorrelated_sections)");
  }
  // Takes one flag per round. "packed+" leaves rest empty and means plain "packed", while
  // "packed++flat" yields an empty flag, which matches nothing and is refused.
  while (!rest.empty()) {
    const size_t next = rest.find('+');
    const std::string_view flag = rest.substr(0, next);
    bool known = false;
    for (const auto &f : kCompressionFlags)
      if (flag == f.name) {
        code |= f.code;
        known = true;
      }
    if (!known)
      throw py::value_error("unknown compression flag \"" + std::string(flag) + "\" in \"" + text +
                            "\"; the flags are flat, uncorrelated_sections, no_expand");
    rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
  }
  return code;
}

// The match is exact, including case. None is refused here like any other non-string, so a caller
// that accepts None must deal with it first.
int encoding_code(py::handle encoding) {
  if (!py::isinstance<py::str>(encoding))
    throw py::type_error("an encoding is a name such as \"base64\" (or None for CBF)");
  const std::string name = encoding.cast<std::string>();
  for (const auto &e : kEncodings)
    if (name == e.name)
      return e.flag;
  std::string names;
  for (const auto &e : kEncodings)
    names += std::string(names.empty() ? "" : ", ") + e.name;
  throw py::value_error("unknown encoding \"" + name + "\"; the encodings are " + names +
                        " (None writes CBF)");
}

// The counterpart of compression_code: the low byte selects the scheme, and flags follow in table
// order, as in "packed+flat". "predictor" and hex labels do not convert back, since
// compression_code looks only in kCompressions.
std::string compression_label(unsigned int compression) {
  const unsigned int scheme = compression & 0xFFu;
  std::string name;
  for (const auto &c : kCompressions)
    if (c.code == scheme)
      name = c.name;
  if (scheme == 0)
    name = "packed";  // an identifier of 0 is read as packed
  if (scheme == VESK_COMPRESS_PREDICTOR)
    name = "predictor";
  if (name.empty()) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%02x", scheme);
    name = text;
  }
  for (const auto &f : kCompressionFlags)
    if (compression & f.code)
      name += std::string("+") + f.name;
  return name;
}

namespace {

// Which schemes this build of the library has: each is tried on a few
// values, and one the library does not have says so.
py::list available_compressions() {
  py::list names;
  for (const auto &c : kCompressions) {
    vesk_handle h = nullptr;
    if (vesk_make_handle(&h) != 0)
      throw std::bad_alloc();
    // Small steps, sign changes and a jump to 1000000, so that a scheme has to cope with both
    // short and long differences.
    int values[8] = {0, 1, -1, 100, 7, 1000000, -5, 3};
    // Each step runs only if those before it succeeded, so the first failure falls through to the
    // single vesk_free_handle below.
    int err = vesk_new_datablock(h, "probe");
    if (!err) err = vesk_new_category(h, "array_data");
    if (!err) err = vesk_new_column(h, "data");
    if (!err) err = vesk_new_row(h);
    if (!err) err = vesk_set_integerarray(h, c.code, 1, values, sizeof values[0], 1, 8);
    std::vector<int> back(8, 0);
    size_t nelem_read = 0;
    if (!err) err = vesk_get_integerarray(h, nullptr, back.data(), sizeof values[0], 1, 8, &nelem_read);
    (void)vesk_free_handle(h);
    // A scheme is listed only if all eight values come back bit for bit, not merely because the
    // calls reported success.
    if (!err && nelem_read == 8 && std::memcmp(back.data(), values, sizeof values) == 0)
      names.append(c.name);
  }
  return names;
}

}  // namespace

}  // namespace vesk_python

PYBIND11_MODULE(_vesk, m) {
  namespace py = pybind11;
  using namespace vesk_python;
  m.doc() = "Vesk's extension module: the C library seen from Python (use the package vesk).";

  // The library's own messages to the standard error stream stay off: every
  // failure reaches Python as an exception that says what went wrong.
  vesk_set_warning_messages_enabled(0);
  vesk_set_error_messages_enabled(0);

#define VESK_CONSTANT(name) m.attr(#name) = VESK_##name
  VESK_CONSTANT(HDR_PLAIN);
  VESK_CONSTANT(HDR_MIME);
  VESK_CONSTANT(DIGEST_NONE);
  VESK_CONSTANT(DIGEST_CHECK);
  VESK_CONSTANT(DIGEST_NOW);
  VESK_CONSTANT(DIGEST_WARN);
  VESK_CONSTANT(PAD_1K);
  VESK_CONSTANT(PAD_2K);
  VESK_CONSTANT(PAD_4K);
  VESK_CONSTANT(PARSE_BRACES);
  VESK_CONSTANT(PARSE_PARENS);
  VESK_CONSTANT(PARSE_BRACKETS);
  VESK_CONSTANT(PARSE_TRIPLE_QUOTES);
  VESK_CONSTANT(PARSE_DELIMS);
  VESK_CONSTANT(PARSE_DEFINES);
  VESK_CONSTANT(PARSE_WIDE);
  VESK_CONSTANT(PARSE_WS);
  VESK_CONSTANT(PARSE_UTF8);
  VESK_CONSTANT(COMPRESS_NONE);
  VESK_CONSTANT(COMPRESS_CANONICAL);
  VESK_CONSTANT(COMPRESS_PACKED);
  VESK_CONSTANT(COMPRESS_BYTE_OFFSET);
  VESK_CONSTANT(COMPRESS_PACKED_V2);
  VESK_CONSTANT(UNCORRELATED_SECTIONS);
  VESK_CONSTANT(FLAT_IMAGE);
  VESK_CONSTANT(NO_EXPAND);
  for (const auto &f : kErrorNames)
    m.attr(f.name + 5) = f.flag;  // "ERR_FORMAT", ...
#undef VESK_CONSTANT

  m.def("error_names", &error_names, py::arg("flags"),
        "The names of the error flags set in `flags`, joined by '|'.");
  // The probing runs on each call from Python, not at import.
  m.def("available_compressions", &available_compressions,
        "The names of the compression schemes this build of the library can write and read.");

  bind_images(m);
  bind_tree(m);
  bind_geometry(m);
}
