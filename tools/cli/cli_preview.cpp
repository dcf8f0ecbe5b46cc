// vesk preview: one array of a file as a PNG picture, for a quick look.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "cli_commands.h"
#include "cli_common.h"
#include "cli_preview_image.h"

namespace vesk_cli {

namespace {

// Turns one binary section of a file into a palette PNG and sums up the mapping in a line of text.
// run_preview checks the command line into a Request, refuses an output that is the input, and
// calls preview_one, which reads the file, finds the section, settles the overload value, decodes,
// maps and writes. The order matters there: the stated dimensions are tested before anything is
// decoded, and the output is opened after the mapping succeeded, so a refused array does not touch
// it. Failures come back as library error flags with a detail text, which run_preview reports and
// turns into an exit status.
const char kHelp[] =
    "usage: vesk preview [OPTIONS] FILE OUT.png\n"
    "\n"
    "Draws one binary section of FILE, a two-dimensional image, as an 8-bit\n"
    "palette PNG picture: each pixel a grey level from black (low values) to\n"
    "white (high values), masked pixels (negative values, and for reals NaN,\n"
    "as vesk info --stats counts them) in blue (#0000ff) and overloaded\n"
    "pixels (at or above the overload value) in red (#ff0000); +inf is white\n"
    "when no overload value makes it red.\n"
    "The picture's first row is the image's first row, its columns the\n"
    "fastest dimension.  A line on standard output gives the values at the\n"
    "dark and the bright end and the masked and overloaded counts.\n"
    "\n"
    "OUT appears only whole, once the picture was written: a failure leaves\n"
    "no partial or temporary file.  A replaced file keeps its mode; a symbolic\n"
    "link is followed and its target replaced; a FIFO or a device is written\n"
    "directly; \"-\" is the standard output (the line on standard output is\n"
    "then left out), or as FILE the standard input.  Digests are not verified\n"
    "(vesk info --check-digests does).\n"
    "\n"
    "options:\n"
    "  -a, --array N            the N-th binary section of FILE, counted from 1\n"
    "                           in file order, as vesk info lists them and vesk\n"
    "                           extract numbers them (default 1)\n"
    "  -s, --stretch KIND       how values map onto the grey ramp:\n"
    "                             percentile (default): linearly, from the LOW to\n"
    "                             the HIGH percentile of the pixels that are\n"
    "                             neither masked nor overloaded; values beyond\n"
    "                             are black or white\n"
    "                             log: log(1 + v - min) / log(1 + max - min) over\n"
    "                             those pixels, for images of wide range\n"
    "      --percentiles LOW,HIGH  the ends of the percentile stretch, in per cent\n"
    "                           (default 0.5,99.5)\n"
    "      --size N | WxH       downsample to at most N pixels on the longest side,\n"
    "                           or to fit in W x H, keeping the aspect ratio (never\n"
    "                           enlarging); each picture pixel shows the maximum\n"
    "                           of the block of image pixels it covers, so that a\n"
    "                           single hot pixel stays visible: an overloaded pixel\n"
    "                           wins, then the brightest, and a block only of\n"
    "                           masked pixels is masked\n"
    "      --overload V         values at or above V are overloaded (default: the\n"
    "                           array's _array_intensities.overload, else the\n"
    "                           \"Count_cutoff\" of its _array_data.header_contents,\n"
    "                           else the largest value of an integer type of up to\n"
    "                           32 bits; \"none\" for no overload)\n"
    "      --invert             dark on light: black high values, white low ones\n"
    "  -v, --verbose            also show what the reader logged and the\n"
    "                           library's own warnings\n"
    "  -h, --help               this text\n";

// In the order in which kOptions lists the options. The parser is given nothing but that string,
// so the two must change together.
enum { kOptHelp, kOptArray, kOptStretch, kOptPercentiles, kOptSize, kOptOverload, kOptInvert, kOptVerbose };
constexpr const char *kOptions =
    "h(help)a(array):s(stretch):(percentiles):(size):(overload):(invert)v(verbose)";

// Larger than any detector made: an image claiming more pixels is taken
// for a damaged header rather than allocated.
constexpr size_t kMaxPixels = size_t{1} << 28;

// Accepts plain decimal digits, without sign or space. Ten digits at most keep the value below
// 10^10, which a 64-bit size_t holds; zero passes, and callers that cannot use it test for it.
bool parse_count(std::string_view text, size_t *value) {
  if (text.empty() || text.size() > 10)
    return false;
  size_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
    v = v * 10 + static_cast<size_t>(c - '0');
  }
  *value = v;
  return true;
}

bool parse_number(const std::string &text, double *value) {
  if (text.empty())
    return false;
  errno = 0;
  char *end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // Text without a number leaves end at its first character, which is not NUL as the text is not
  // empty, so this also refuses "abc". The finite test is needed because strtod accepts "nan" and
  // "inf".
  if (errno != 0 || *end != '\0' || !std::isfinite(v))
    return false;
  *value = v;
  return true;
}

// "N" is a box of N x N; "WxH" a box of W x H.
bool parse_size(std::string_view text, size_t *box_width, size_t *box_height) {
  // Splits at the first x: "800x600" gives 800 and 600, "800x" fails on its empty second half, and
  // "1x2x3" fails because "2x3" is not a count.
  const size_t x = text.find_first_of("xX");
  size_t w = 0, h = 0;
  if (x == std::string_view::npos) {
    if (!parse_count(text, &w))
      return false;
    h = w;
  } else if (!parse_count(text.substr(0, x), &w) || !parse_count(text.substr(x + 1), &h)) {
    return false;
  }
  // Refusing 0 here leaves a box of 0 x 0 in Request to mean that no --size was given.
  if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff)
    return false;
  *box_width = w;
  *box_height = h;
  return true;
}

std::string number_text(double v) {
  char text[40];
  // Ten significant digits show the largest 32-bit count, 4294967295, in full; 17179869184 becomes
  // 1.717986918e+10.
  std::snprintf(text, sizeof text, "%.10g", v);
  return text;
}

// The overload value that the file states for the array of `cell`: the
// array's row of array_intensities, else the header text that single-frame
// CBF files carry ("# Count_cutoff 1048576 counts").  *source names it.
bool overload_from_file(vesk_handle h, const BinaryCell &cell, double *value, std::string *source) {
  if (cell.saveframe || !cell.category)
    return false;  // experiment metadata live in data blocks
  const char *text = nullptr;
  if (vesk_find_datablock(h, cell.datablock) != 0)
    return false;
  // The calls move the handle's current position step by step, category, column, row, so their
  // order counts. A 0 means success, and the first failure ends the chain.
  if (vesk_find_category(h, cell.category) == 0 && vesk_find_column(h, "array_id") == 0 &&
      vesk_select_row(h, cell.row) == 0 && vesk_get_value(h, &text) == 0 && text) {
    // Copied before the handle moves to another category, as the id is then looked up there.
    const std::string array = text;
    double v = 0;
    if (vesk_find_category(h, "array_intensities") == 0 && vesk_find_column(h, "array_id") == 0 &&
        vesk_find_row(h, array.c_str()) == 0 && vesk_find_column(h, "overload") == 0 &&
        vesk_get_doublevalue(h, &v) == 0 && std::isfinite(v)) {
      *value = v;
      *source = "_array_intensities.overload";
      return true;
    }
  }
  // Reached when the first source lacks a finite value. The handle may stand in another category
  // by now, so the search starts again from the category of the cell.
  text = nullptr;
  if (vesk_find_category(h, cell.category) == 0 && vesk_find_column(h, "header_contents") == 0 &&
      vesk_select_row(h, cell.row) == 0 && vesk_get_value(h, &text) == 0 && text) {
    const std::string_view contents = text;
    const size_t at = contents.find("Count_cutoff");
    if (at != std::string_view::npos) {
      // The offset 12 is the length of "Count_cutoff". The copy gives strtod a terminated string
      // of at most 40 characters; from " 1048576 counts" it skips the space, reads 1048576 and
      // stops at the next one.
      const std::string rest(contents.substr(at + 12, 40));
      char *end = nullptr;
      const double v = std::strtod(rest.c_str(), &end);
      if (end != rest.c_str() && std::isfinite(v)) {
        *value = v;
        *source = "Count_cutoff";
        return true;
      }
    }
  }
  return false;
}

// The checked command line. preview_one takes it by value and completes its own copy with the
// overload value and the picture size.
struct Request {
  size_t array = 1;
  PreviewOptions options;
  size_t box_width = 0, box_height = 0;
  // Kept apart from options.has_overload so that "none" can switch off the search for a default
  // without setting a value.
  bool overload_given = false;  // --overload, a value or "none"
  bool invert = false;
  bool verbose = false;
};

// Reads the file, maps the array and writes the picture.  Returns 0 or
// error flags, with *detail saying why; *summary gets the line to print.
int preview_one(const std::string &path, const std::string &out_path, Request request, std::string *summary,
                std::string *detail) {
  Input input;
  int err = input.read(path, 0, true, detail);
  // Shown before err is tested, so the log of a failed read appears too. A log of newlines alone
  // is cut to nothing, since npos + 1 is 0.
  if (request.verbose && !input.log().empty())
    print_stderr_line(path + ":\n" + input.log().substr(0, input.log().find_last_not_of('\n') + 1));
  if (err)
    return err;

  size_t seen = 0;
  bool found = false;
  BinaryCell chosen{};
  err = for_each_binary(input.root(), [&](const BinaryCell &cell) -> int {
    // Counts each section visited, so when the walk ends without a match, seen is the number of
    // sections for the message below.
    if (++seen == request.array) {
      chosen = cell;
      found = true;
      return 1;  // stop the walk
    }
    return 0;
  });
  // Looks at found before err: the callback returns 1 to stop the walk, and that must not be taken
  // for a failure.
  if (!found) {
    if (err)
      return err;
    *detail = seen == 0 ? "holds no binary section"
                        : "--array " + std::to_string(request.array) + ": holds only " +
                              plural(seen, "binary section", "binary sections");
    return VESK_ERR_NOTFOUND;
  }
  const std::string where = "section " + std::to_string(request.array) + " (" + section_name(chosen) + ")";
  BinaryInfo info;
  err = describe_binary(chosen, &info);
  if (err) {
    *detail = "cannot read the header of " + where;
    return err;
  }
  if (info.dimslow > 1) {
    *detail = where + " is three-dimensional (" + std::to_string(info.dimfast) + " x " +
              std::to_string(info.dimmid) + " x " + std::to_string(info.dimslow) + "); a preview shows one image";
    return VESK_ERR_FORMAT;
  }
  if (info.nelem == 0) {
    *detail = where + " is empty or does not state its element count";
    return VESK_ERR_FORMAT;
  }
  if (info.dimfast == 0) {
    *detail = where + " does not state its dimensions";
    return VESK_ERR_FORMAT;
  }
  // Comes after the tests for missing values, so that those get their own, plainer message.
  const std::string lie = section_inconsistency(info);
  if (!lie.empty()) {
    *detail = where + ": " + lie;
    return VESK_ERR_FORMAT;
  }
  const size_t width = info.dimfast;
  // A section that states no second dimension is shown as a picture source of one row.
  const size_t height = info.dimmid ? info.dimmid : 1;
  // 16384 x 16384 is exactly 268435456 and still passes. The test must stay ahead of
  // decode_binary, which produces the whole array.
  if (info.nelem > kMaxPixels) {
    *detail = where + " claims " + std::to_string(width) + " x " + std::to_string(height) +
              " pixels, more than a preview takes (" + std::to_string(kMaxPixels) + ")";
    return VESK_ERR_FORMAT;
  }
  PixelType type;
  if (!pixel_type_of(info.elsize, info.sign != 0, info.real != 0, &type)) {
    *detail = where + " has elements of " + element_type_name(info) + ", which cannot be shown";
    return VESK_ERR_FORMAT;
  }

  std::string overload_source;
  // An explicit --overload, "none" included, keeps both the file's value and the type's maximum
  // out of play.
  if (!request.overload_given) {
    double v = 0;
    if (overload_from_file(input.handle(), chosen, &v, &overload_source)) {
      request.options.has_overload = true;
      request.options.overload = v;
    } else if (!info.real && info.elsize <= 4) {
      // A count at the top of its type has saturated the type.
      const int bits = static_cast<int>(info.elsize * 8) - (info.sign != 0 ? 1 : 0);
      request.options.has_overload = true;
      // The sign takes one bit: 2^15 - 1 = 32767 for signed 16-bit elements, 2^32 - 1 = 4294967295
      // for unsigned 32-bit ones. A double holds such values exactly, which would not be so for
      // the maximum of a 64-bit type.
      request.options.overload = std::ldexp(1.0, bits) - 1;
      overload_source = "the largest " + element_type_name(info);
    }
  } else if (request.options.has_overload) {
    overload_source = "--overload";
  }

  Bytes data;
  std::string why;
  err = decode_binary(chosen, info, &data, &why);
  if (err) {
    *detail = "cannot decode " + where + (why.empty() ? "" : ": " + why);
    return err;
  }
  // Sets the size of the picture in the options, so it has to run before map_preview reads them.
  fit_size(width, height, request.box_width, request.box_height, &request.options.out_width,
           &request.options.out_height);
  PreviewPicture picture;
  if (!map_preview(data.data(), type, width, height, request.options, &picture, &why)) {
    *detail = where + ": " + why;
    return VESK_ERR_FORMAT;
  }
  // Lets go of the decoded image before the PNG is written; from here on the picture alone is
  // needed.
  data = Bytes();

  AtomicOutput out;
  if (!out.open(out_path, detail))
    return VESK_ERR_FILEWRITE;
  if (!write_preview_png(picture, preview_palette(request.invert), out.stream(), nullptr, detail)) {
    *detail = out_path + ": " + *detail;
    return VESK_ERR_FILEWRITE;
  }
  // Called once the whole picture was written. The failing returns above leave without it, which
  // is how a broken picture stays out of OUT's place.
  if (!out.commit(detail)) {
    *detail = out_path + ": " + *detail;
    return VESK_ERR_FILEWRITE;
  }

  std::string s = path + ": " + where + ", " + std::to_string(width) + "x" + std::to_string(height) + " " +
                  element_type_name(info) + " -> " + out_path + ", " + std::to_string(picture.width) + "x" +
                  std::to_string(picture.height) + "; ";
  // Without a pixel on the ramp there are no end values worth printing.
  if (picture.shown == 0) {
    s += "no pixel on the grey ramp";
  } else {
    // picture.low and picture.high keep their meaning under --invert; the colour names change
    // places. Ends of 3 and 120 read "black 3, white 120", or "white 3, black 120" when inverted.
    s += std::string(request.invert ? "white " : "black ") + number_text(picture.low) +
         (request.invert ? ", black " : ", white ") + number_text(picture.high);
    if (request.options.stretch == Stretch::kPercentile)
      s += " (percentiles " + number_text(request.options.low_percent) + " and " +
           number_text(request.options.high_percent) + ")";
    else
      s += " (log)";
  }
  s += "; " + std::to_string(picture.masked) + " masked, " + std::to_string(picture.overloaded) + " overloaded";
  if (request.options.has_overload)
    s += " (at or above " + number_text(request.options.overload) + ", " + overload_source + ")";
  *summary = s;
  return 0;
}

}  // namespace

// Mistakes in the option values or the file arguments end with kExitUsage before the input is
// read; a failure while reading, drawing or writing gives kExitFailure.
int run_preview(int argc, char **argv) {
  CommandLine line;
  if (int err = parse_command_line(argc, argv, kOptions, &line)) {
    report_usage("preview", "cannot parse the command line: " + error_names(err));
    return kExitFailure;
  }
  // Comes before the checks below, so --help works without the two file arguments.
  if (line.has(kOptHelp)) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (!check_command_line("preview", line, {kOptArray, kOptStretch, kOptPercentiles, kOptSize, kOptOverload}))
    return kExitUsage;
  if (line.arguments.size() != 2) {
    report_usage("preview", "needs a file and an output picture (see --help)");
    return kExitUsage;
  }
  Request request;
  if (const auto *o = line.last(kOptArray)) {
    // parse_count lets 0 through, but sections are counted from 1 and no section would ever match
    // it.
    if (!parse_count(o->value, &request.array) || request.array == 0) {
      report_usage("preview", "--array needs a section number from 1: " + o->value);
      return kExitUsage;
    }
  }
  if (const auto *o = line.last(kOptStretch)) {
    if (o->value == "percentile") {
      request.options.stretch = Stretch::kPercentile;
    } else if (o->value == "log") {
      request.options.stretch = Stretch::kLog;
    } else {
      report_usage("preview", "unknown stretch '" + o->value + "' (percentile or log)");
      return kExitUsage;
    }
  }
  if (const auto *o = line.last(kOptPercentiles)) {
    const size_t comma = o->value.find(',');
    double low = 0, high = 0;
    // The tests run left to right, so low and high are compared after both were parsed. "1,2,3" is
    // refused because "2,3" is not a number; equal ends such as "50,50" are accepted.
    if (comma == std::string::npos || !parse_number(o->value.substr(0, comma), &low) ||
        !parse_number(o->value.substr(comma + 1), &high) || low < 0 || low > high || high > 100) {
      report_usage("preview", "--percentiles needs LOW,HIGH with 0 <= LOW <= HIGH <= 100: " + o->value);
      return kExitUsage;
    }
    request.options.low_percent = low;
    request.options.high_percent = high;
  }
  if (const auto *o = line.last(kOptSize)) {
    if (!parse_size(o->value, &request.box_width, &request.box_height)) {
      report_usage("preview", "--size needs N or WxH, each from 1 to 2147483647: " + o->value);
      return kExitUsage;
    }
  }
  if (const auto *o = line.last(kOptOverload)) {
    // Set for "none" as well, which is what tells it from an absent option.
    request.overload_given = true;
    if (o->value != "none") {
      if (!parse_number(o->value, &request.options.overload)) {
        report_usage("preview", "--overload needs a number or \"none\": " + o->value);
        return kExitUsage;
      }
      request.options.has_overload = true;
    }
  }
  request.invert = line.has(kOptInvert);
  // A few threads share the passes over a large image; more only contend
  // for the same memory bandwidth.
  request.options.threads = std::min(4u, usable_cores());
  request.verbose = line.has(kOptVerbose);
  const std::string &in = line.arguments[0];
  const std::string &out = line.arguments[1];
  // Writing the picture over the image would lose the image.
  struct stat in_st, out_st;
  // Device and inode are compared instead of names, so a symbolic or hard link to the input is
  // recognised too. If OUT does not exist yet, its stat fails and there is nothing to protect.
  if (in != "-" && out != "-" && ::stat(in.c_str(), &in_st) == 0 && ::stat(out.c_str(), &out_st) == 0 &&
      in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino) {
    report_usage("preview", out + " is the input file; refusing to write the picture over it");
    return kExitUsage;
  }
  if (request.verbose)
    show_library_messages();
  std::string summary, detail;
  int err = 0;
  // Running out of memory for a large image becomes an ordinary error report and exit status
  // instead of ending the program.
  try {
    err = preview_one(in, out, request, &summary, &detail);
  } catch (const std::bad_alloc &) {
    err = VESK_ERR_ALLOC;
  }
  if (err) {
    report_error("preview", in, err, detail);
    return kExitFailure;
  }
  // The summary would corrupt a picture sent to the standard output, by
  // "-" or by a name such as /dev/stdout.
  struct stat stdout_st;
  // OUT is looked up again because preview_one may have created or replaced it since the first
  // stat.
  const bool to_stdout = out == "-" || (::fstat(STDOUT_FILENO, &stdout_st) == 0 && ::stat(out.c_str(), &out_st) == 0 &&
                                        stdout_st.st_dev == out_st.st_dev && stdout_st.st_ino == out_st.st_ino);
  if (!to_stdout) {
    std::printf("%s\n", summary.c_str());
    // printf may leave the line in a buffer, so a full disk or a closed pipe can first show at the
    // flush. The picture is already in place by then; the message and the exit status report the
    // lost line.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      report_usage("preview", "cannot write to standard output");
      return kExitFailure;
    }
  }
  return kExitOk;
}

}  // namespace vesk_cli
