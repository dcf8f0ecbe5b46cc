// vesk: inspect, convert and unpack CIF, imgCIF and CBF files.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli_commands.h"
#include "cli_common.h"

namespace {

const char kUsage[] =
    "usage: vesk COMMAND [OPTIONS] FILE...\n"
    "\n"
    "Inspect, convert and unpack CIF, imgCIF and CBF files.\n"
    "\n"
    "commands:\n"
    "  info FILE...           data blocks, save frames, categories and binary sections\n"
    "  convert IN OUT         convert between CIF, imgCIF and CBF, optionally recompressing\n"
    "  convert IN... FOLDER   convert several files into a folder, in parallel\n"
    "  extract FILE...        write every array as a raw little-endian file with a sidecar,\n"
    "                         or with --npy as a NumPy .npy file\n"
    "  create IN OUT.cbf      a CBF image from a NumPy .npy file (--from-npy) or raw\n"
    "                         pixels (--from-raw WIDTHxHEIGHT:TYPE), --header for metadata\n"
    "  get FILE [TAG...]      print the values of items\n"
    "  validate FILE...       report what a file breaks, with -d DICT against a dictionary\n"
    "  dump FILE...           the text of a file, each binary section as one line\n"
    "  preview FILE OUT.png   one image of a file as a PNG picture\n"
    "\n"
    "Run 'vesk COMMAND --help' or 'vesk help COMMAND' for the options of a\n"
    "command.  An option's value follows it (--encoding qp, --encoding=qp,\n"
    "-e qp, -eqp); \"--\" ends the options.\n"
    "A FILE compressed with gzip, bzip2 or xz (told by its first bytes) is read\n"
    "as the file it holds, decompressed up to 16 GiB or the size that the\n"
    "environment's VESK_MAX_DECOMPRESSED gives (bytes, 512M, 64G, ...).\n"
    "convert and create --compress-output gz, bz2 or xz write compressed files.\n"
    "A FILE beginning with #\\#CIF_2.0 is read, and converted, as CIF 2.\n"
    "Dimensions are listed fastest first (an image is WIDTHxHEIGHT); a NumPy\n"
    "shape (extract) is slowest first.  Rows, lines and columns count from 1.\n"
    "Exit status: 0 on success, 1 when a file could not be handled, 2 for a wrong\n"
    "command line, 128 plus the signal's number when interrupted (130 for\n"
    "Ctrl-C, 143 for SIGTERM).\n";

int run(int argc, char **argv) {
  // The library's own warnings and errors go straight to the standard
  // error stream, beside and between the tool's one-line reports; the tool
  // reports every failure itself, and -v of each command lets them through.
  vesk_set_warning_messages_enabled(0);
  vesk_set_error_messages_enabled(0);
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return vesk_cli::kExitUsage;
  }
  std::string command = argv[1];
  // "vesk help convert" is "vesk convert --help".
  char help_flag[] = "--help";
  char *help_argv[] = {argv[0], argv[1], help_flag, nullptr};
  if (command == "help" && argc > 2) {
    command = argv[2];
    help_argv[1] = argv[2];
    argc = 3;
    argv = help_argv;
  }
  if (command == "-h" || command == "--help" || command == "help") {
    std::fputs(kUsage, stdout);
    return vesk_cli::kExitOk;
  }
  if (command == "--version") {
    std::puts("vesk 0.9.0");
    return vesk_cli::kExitOk;
  }
  // An interrupt ends any command cleanly, whatever threads it runs.
  vesk_cli::watch_interrupts(command);
  // Each command parses its own arguments; argv[1] stands as its program
  // name, which the parser does not look at.
  if (command == "info")
    return vesk_cli::run_info(argc - 1, argv + 1);
  if (command == "convert")
    return vesk_cli::run_convert(argc - 1, argv + 1);
  if (command == "extract")
    return vesk_cli::run_extract(argc - 1, argv + 1);
  if (command == "create")
    return vesk_cli::run_create(argc - 1, argv + 1);
  if (command == "dump")
    return vesk_cli::run_dump(argc - 1, argv + 1);
  if (command == "get")
    return vesk_cli::run_get(argc - 1, argv + 1);
  if (command == "preview")
    return vesk_cli::run_preview(argc - 1, argv + 1);
  if (command == "validate")
    return vesk_cli::run_validate(argc - 1, argv + 1);
  vesk_cli::report_usage("", "unknown command '" + command + "' (see vesk --help)");
  return vesk_cli::kExitUsage;
}

}  // namespace

int main(int argc, char **argv) {
  int status = run(argc, argv);
  // Whatever a command printed (its help, a listing) must have reached the
  // standard output: a full disk or a closed pipe is a failure, not 0.
  if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && status == vesk_cli::kExitOk) {
    vesk_cli::report_usage("", "cannot write to standard output");
    status = vesk_cli::kExitFailure;
  }
  return status;
}
