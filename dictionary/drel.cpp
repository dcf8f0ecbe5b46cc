// The dREL hook: an external evaluator computes the value of an item from
// its DDLm method expression.  Only an evaluator the caller named on the
// handle is ever run, directly (no command shell, each argument its own
// entry) and with a time limit, in a private working directory made for
// the call, so that nothing read from a file can choose what runs or where
// anything is written.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "detail/vesk_dictionary_detail.h"
#include "detail/vesk_digest.h"
#include "detail/vesk_drel_detail.h"
#include "internal/vesk_core_internal.h"
#include "vesk_alloc.h"
#include "vesk_context.h"
#include "vesk_handle.h"
#include "vesk_validate.h"
#include "vesk_write.h"

namespace vesk::detail {
namespace {

// The setting kept on the handle: the flags, then the three paths, each
// ending with a NUL.
struct Setting {
  std::string interpreter, prepare, evaluate;
  bool keep = false;
  int timeout = 60;
};

bool setting_of(vesk_handle handle, Setting *s) {
  if (handle == nullptr || handle->evaluator == nullptr)
    return false;
  const char *block = static_cast<const char *>(handle->evaluator);
  int header[2];
  std::memcpy(header, block, sizeof header);
  s->keep = header[0] != 0;
  s->timeout = header[1];
  const char *p = block + sizeof header;
  s->interpreter = p;
  p += s->interpreter.size() + 1;
  s->prepare = p;
  p += s->prepare.size() + 1;
  s->evaluate = p;
  return true;
}

bool absolute(const char *path) { return path != nullptr && path[0] == '/'; }

// A directory of our own under the system's temporary folder.
bool make_directory(std::string *dir) {
  const char *base = std::getenv("TMPDIR");
  std::string pattern = (base != nullptr && base[0] == '/') ? base : "/tmp";
  pattern += "/vesk-drel-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr)
    return false;
  dir->assign(name.data());
  return true;
}

int write_text(const std::string &path, const char *text) {
  FILE *f = std::fopen(path.c_str(), "wx");
  if (f == nullptr)
    return VESK_ERR_FILEWRITE;
  const size_t n = std::strlen(text);
  int err = std::fwrite(text, 1, n, f) == n ? 0 : VESK_ERR_FILEWRITE;
  if (std::fclose(f) != 0)
    err |= VESK_ERR_FILEWRITE;
  return err;
}

int write_handle(const std::string &path, vesk_handle handle) {
  if (handle == nullptr)
    return 0;
  FILE *f = std::fopen(path.c_str(), "wx");
  if (f == nullptr)
    return 0;  // a debug copy that cannot be made is left out
  int err = vesk_write_widefile(handle, f, 0, 0, 0, 0);
  if (std::fclose(f) != 0)
    err |= VESK_ERR_FILEWRITE;
  return err;
}

// Runs one program in dir and waits for it, at most timeout seconds.
void run(const std::string &dir, const std::vector<std::string> &args, int timeout) {
  std::vector<char *> argv;
  for (const std::string &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  const int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t pid = fork();
  if (pid < 0) {
    if (devnull >= 0)
      close(devnull);
    return;
  }
  if (pid == 0) {
    // Only calls that are safe between fork and exec.
    if (devnull >= 0)
      dup2(devnull, STDIN_FILENO);
    if (chdir(dir.c_str()) != 0)
      _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (devnull >= 0)
    close(devnull);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR))
      return;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

int run_drel(vesk_handle handle, vesk_handle dict, const char *item, const char *block,
             const char *expression, std::string *generated, bool *ran) {
  *ran = false;
  generated->clear();
  Setting s;
  if (!setting_of(handle, &s))
    return 0;  // no evaluator: nothing is run
  std::string dir;
  if (!make_directory(&dir))
    return VESK_ERR_FILEWRITE;
  int err = write_text(dir + "/method_expression", expression != nullptr ? expression : "");
  if (err == 0)
    err = write_handle(dir + "/vesk_dictionary_debug", dict);
  if (err == 0)
    err = write_handle(dir + "/vesk_data_debug", handle);
  if (err == 0) {
    const std::string name = item != nullptr ? item : "";
    run(dir, {s.interpreter, s.prepare, name}, s.timeout);
    run(dir, {s.interpreter, s.evaluate, name, block != nullptr ? block : ""}, s.timeout);
    std::error_code ec;
    std::filesystem::rename(dir + "/method_expression", dir + "/method_expression.old", ec);
    std::ifstream out(dir + "/method_output");
    std::string word;
    if (out && out >> word) {
      *generated = word.substr(0, 255);
      *ran = true;
    }
  }
  std::error_code ec;
  if (s.keep) {
    const std::string message = "dREL working directory kept: " + dir;
    vesk_warning(message.c_str());
  } else {
    std::filesystem::remove_all(dir, ec);
  }
  return err;
}

bool has_evaluator(vesk_handle handle) { return handle != nullptr && handle->evaluator != nullptr; }

int construct_functions(vesk_handle dict, const char *block, const char *function) {
  if (dict == nullptr || block == nullptr || function == nullptr)
    return VESK_ERR_ARGUMENT;
  vesk_node *root = nullptr, *functions = nullptr, *definitions = nullptr, *locations = nullptr,
            *expressions = nullptr;
  VESK_TRY(vesk_find_parent(&root, dict->node, VESK_ROOT));
  VESK_TRY(digest::require_child(&functions, root, VESK_DATABLOCK, "vesk_functions"));
  VESK_TRY(digest::require_child(&definitions, functions, VESK_CATEGORY, "function_definitions"));
  VESK_TRY(digest::require_column(&locations, definitions, "function_location"));
  VESK_TRY(digest::require_column(&expressions, definitions, "function_expression"));
  const std::string location = std::string(block) + "." + function;
  bool known = false;
  for (unsigned r = 0; r < locations->children && !known; ++r) {
    const char *text = digest::cell(locations, r);
    known = text != nullptr && location == text;
  }
  if (!known) {
    unsigned row = 0;
    VESK_TRY(digest::append_row(definitions, &row));
    VESK_TRY(digest::put(locations, row, location.c_str()));
  }
  // The debug copy goes to a directory of its own, which is kept.
  if (std::getenv("VESK_DEBUG") != nullptr) {
    std::string dir;
    if (!make_directory(&dir))
      return VESK_ERR_FILEWRITE;
    VESK_TRY(write_handle(dir + "/vesk_functions_debug", dict));
    const std::string message = "function registry written to " + dir + "/vesk_functions_debug";
    vesk_warning(message.c_str());
  }
  return 0;
}

}  // namespace vesk::detail

extern "C" {

VESK_API int vesk_set_drel_evaluator(vesk_handle handle, const char *interpreter,
                                     const char *preparescript, const char *evaluatescript,
                                     int keepdirectory, int timeout) {
  if (handle == nullptr)
    return VESK_ERR_ARGUMENT;
  if (interpreter == nullptr && preparescript == nullptr && evaluatescript == nullptr) {
    if (handle->evaluator != nullptr)
      VESK_TRY(vesk_free(&handle->evaluator, nullptr));
    return 0;
  }
  if (!vesk::detail::absolute(interpreter) || !vesk::detail::absolute(preparescript) ||
      !vesk::detail::absolute(evaluatescript) || timeout < 0)
    return VESK_ERR_ARGUMENT;
  const int header[2] = {keepdirectory != 0, timeout > 0 ? timeout : 60};
  const size_t a = std::strlen(interpreter) + 1, b = std::strlen(preparescript) + 1,
               c = std::strlen(evaluatescript) + 1;
  void *block = nullptr;
  VESK_TRY(vesk_alloc(&block, nullptr, 1, sizeof header + a + b + c));
  char *p = static_cast<char *>(block);
  std::memcpy(p, header, sizeof header);
  p += sizeof header;
  std::memcpy(p, interpreter, a);
  std::memcpy(p + a, preparescript, b);
  std::memcpy(p + a + b, evaluatescript, c);
  if (handle->evaluator != nullptr)
    (void)vesk_free(&handle->evaluator, nullptr);
  handle->evaluator = block;
  return 0;
}

VESK_API int vesk_drel(vesk_handle handle, vesk_handle dict, const char *mainitemname,
                       const char *datablock, const char *expression) {
  try {
    std::string generated;
    bool ran = false;
    return vesk::detail::run_drel(handle, dict, mainitemname, datablock, expression, &generated,
                                  &ran);
  } catch (...) {
    return VESK_ERR_ALLOC;
  }
}

VESK_API int vesk_construct_functions_dictionary(vesk_handle dict, const char *datablockname,
                                                 const char *functionname) {
  try {
    return vesk::detail::construct_functions(dict, datablockname, functionname);
  } catch (...) {
    return VESK_ERR_ALLOC;
  }
}

}  // extern "C"
