// vesk info: what a file holds, for a person or for a script.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <cstdio>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "cli_commands.h"
#include "cli_common.h"
#include "cli_stats.h"

namespace vesk_cli {

namespace {

const char kHelp[] =
    "usage: vesk info [OPTIONS] FILE...\n"
    "\n"
    "For each file: its data blocks, save frames and categories with their row\n"
    "counts, for every binary section its element type, dimensions,\n"
    "compression, encoding, size and digest state, and for a data block that\n"
    "describes an experiment the metadata it holds: identifiers, wavelength,\n"
    "detector elements with their array sizes, pixel sizes, gain and overload,\n"
    "and the frame's integration time and date.\n"
    "\n"
    "Where the file describes them, the geometry too: the goniometer's axes\n"
    "with their settings at the frame (the axis on the laboratory frame first,\n"
    "a scanned axis with its step), for each detector element its own axes,\n"
    "the distance from the sample to its plane and the beam centre, and the\n"
    "unit cell (with uncertainties, from _esd items or CIF's parentheses) and\n"
    "its volume.  The beam centre is where the beam meets the element's\n"
    "surface, as pixel coordinates (fast, slow) counted from the centre of the\n"
    "first pixel, which is 0, 0, and as millimetres along the fast and slow\n"
    "axes from that centre; an element whose surface holds the beam direction\n"
    "has none.  Angles are in degrees, lengths in millimetres, cell edges in\n"
    "Angstrom.  A description that cannot be built (an axis missing or without\n"
    "a setting, axes mounted on each other in a cycle, a zero axis vector, an\n"
    "impossible cell) is a warning, and the rest is shown.\n"
    "\n"
    "With --stats, every binary section is decoded and its elements counted\n"
    "in one pass: minimum, maximum, mean, standard deviation, and the masked\n"
    "and overloaded elements.  Masked elements are the negative ones (for\n"
    "reals also those that are not a number), as detectors mark gaps and dead\n"
    "pixels: they count in the minimum and maximum but are left out of the\n"
    "mean and the standard deviation, which is taken over the other elements\n"
    "and divided by their number (an infinite element makes the mean inf and\n"
    "the standard deviation nan; --json gives null for either).  Overloaded\n"
    "elements are the unmasked ones at or above the overload value of the\n"
    "section's array (_array_intensities.overload); where the file states\n"
    "none, none are counted and the count is shown as not stated (null in\n"
    "--json).  A section that cannot be decoded makes the exit status 1.\n"
    "The statistics are of the data as stored: add --check-digests to verify\n"
    "them against the section's digest first.\n"
    "\n"
    "The reader's warnings and every inconsistency found (a loop whose values\n"
    "do not fill its rows, content before any data_ line, an empty file, a\n"
    "section whose element count does not fit its bytes or its dimensions) are\n"
    "reported on the standard error stream (the first 10 of a file, all with\n"
    "-v) and listed whole in --json.\n"
    "\n"
    "Conventions: dimensions are listed fastest first (an image is WIDTHxHEIGHT),\n"
    "and rows, lines and columns are counted from 1, in the text, in messages\n"
    "and in --json (\"row\").\n"
    "\n"
    "options:\n"
    "  -j, --json            one JSON document on standard output, for scripts\n"
    "      --strict          any warning makes the exit status 1\n"
    "      --wide            read as a file of lines up to 2048 columns (without it,\n"
    "                        a file is read so when a line of it is over 80 columns)\n"
    "      --check-digests   verify the MD5 digest of every section that has one\n"
    "                        (a mismatch makes the exit status 1)\n"
    "      --stats           the statistics of every binary section (above)\n"
    "  -v, --verbose         also show what the reader logged and the\n"
    "                        library's own warnings\n"
    "  -h, --help            this text\n";

enum { kOptHelp, kOptJson, kOptCheckDigests, kOptVerbose, kOptStrict, kOptWide, kOptStats };
// The entries follow the order of the enumerators above, by which run_info asks for them, so both
// must be changed together. No entry has a colon: none of these options takes a value.
constexpr const char *kOptions = "h(help)j(json)(check-digests)v(verbose)(strict)(wide)(stats)";

// Warnings shown per file without -v; --json and -v show them all.
constexpr size_t kWarningsShown = 10;

// kUnverified means that the header has a digest nobody has compared yet. kMismatch is set only in
// collect_category, when a check made there fails with VESK_ERR_FORMAT.
enum class DigestState { kNone, kUnverified, kVerified, kMismatch };

// The statistics of a section's elements (--stats).
struct SectionStats {
  // Three cases are told apart: known is true and `pixels` counts; known is false and `why` says
  // what went wrong; or both are at their defaults, because --stats was not given.
  bool known = false;
  std::string why;  // when not known: the reason
  PixelStats pixels;
  // Keeps a count of zero overloaded elements apart from a file that states no overload value.
  bool has_overload = false;
  double overload = 0;
};

// The row is counted from 0 here, as the library does; the printing functions add 1.
struct Binary {
  std::string column;
  unsigned int row = 0;
  BinaryInfo info;
  DigestState digest = DigestState::kNone;
  SectionStats stats;
};

// What --stats needs while the tree is walked.
struct StatsPass {
  Bytes buffer;  // one decoded section at a time
  // A section that cannot be decoded does not stop the walk. It is counted, and run_info turns the
  // count into the file's error afterwards.
  unsigned int failures = 0;
  int error = 0;  // of the first section that could not be decoded
  std::string detail;
};

struct Category {
  std::string name;
  // The length of the longest column, since the columns of a damaged loop can differ in length.
  unsigned int rows = 0;
  unsigned int columns = 0;
  std::vector<Binary> binaries;
};

struct Frame {
  std::string name;
  std::vector<Category> categories;
};

// A data block's children in their order: categories and save frames.
struct Item {
  // Says which of the two members below is filled; the other stays empty.
  bool is_frame = false;
  Category category;
  Frame frame;
};

// A value the file may or may not hold.
template <typename T>
struct Maybe {
  // An unknown value keeps what it held before, normally T's default, so `known` has to be tested
  // before `value` is used.
  bool known = false;
  T value{};
  // Takes the error code first, so that a getter's result can be passed straight in. Callers pass
  // 1 to reject a value that was read without error but means nothing, such as the 0 that a "?"
  // reads as.
  void set(int err, T v) {
    known = err == 0;
    if (known)
      value = v;
  }
};

// One motor axis of a goniometer or detector, as its chain was built.
struct Axis {
  std::string name;
  std::string depends_on;  // "." for the laboratory frame
  vesk_axis_type type = VESK_ROTATION_AXIS;
  double vector[3] = {0, 0, 0};
  double offset[3] = {0, 0, 0};
  double setting = 0;    // degrees or millimetres, at the frame
  double increment = 0;  // the scan's step per frame
};

// Where a detector element stands: its motor axes (the laboratory frame's
// first) and what they put it at.
struct DetectorGeometry {
  // False when the detector could not be built or was never tried; the other members then hold
  // their defaults.
  bool known = false;
  Maybe<std::string> id;
  std::vector<Axis> axes;
  Maybe<double> distance;       // millimetres from the sample to the plane
  // Each component is known by itself, but detector_json gives the normal only when all three are.
  Maybe<double> normal[3];
  bool beam = false;            // a beam centre exists
  double beam_pixel[2] = {0, 0};  // fast, slow; the first pixel's centre is 0, 0
  double beam_mm[2] = {0, 0};     // fast, slow, from the first pixel's centre
};

struct Element {
  std::string id;
  Maybe<std::string> array_id;
  // Set together from one error code, so all three are known or none is; the printing functions
  // therefore test only `fast`.
  Maybe<size_t> slow, mid, fast;
  Maybe<double> pixel_fast, pixel_slow;  // millimetres
  Maybe<double> gain, gain_esd, overload;
  DetectorGeometry geometry;
};

struct Goniometer {
  // Set only when a chain with at least one axis was built; the id can be known without it.
  bool known = false;
  Maybe<std::string> id;  // the measurement's
  std::vector<Axis> axes;  // the laboratory frame's first
};

// a, b, c (Angstrom), alpha, beta, gamma (degrees).
struct Cell {
  // True as soon as one of the six values is stated. The volume needs all six.
  bool known = false;
  Maybe<double> value[6], esd[6];
  Maybe<double> volume, volume_esd;
};

// The experiment a data block describes, as the imgCIF layer reads it.
struct Experiment {
  Maybe<std::string> diffrn_id, crystal_id;
  Maybe<double> wavelength, integration_time;
  Maybe<std::string> date;
  Maybe<double> timestamp;
  // Minutes from UTC, or the marker for a date written without a zone.
  int timezone = VESK_NO_TIMEZONE;
  std::vector<Element> elements;
  Goniometer goniometer;
  Cell cell;
  size_t elements_without_geometry = 0;  // past the limit of elements placed

  // Decides whether the experiment is shown at all. A crystal id alone does not count, and the
  // timestamp needs no test because it is set only together with the date.
  bool any() const {
    return diffrn_id.known || wavelength.known || integration_time.known || date.known ||
           !elements.empty() || goniometer.known || cell.known;
  }
};

struct Block {
  std::string name;
  // Kept apart from the name because content before any data_ line forms a block without one,
  // which the JSON gives as null.
  bool named = false;
  std::vector<Item> items;
  Experiment experiment;
};

struct FileReport {
  std::string path;
  // An error and blocks can stand side by side: the blocks finished before the failure, or a whole
  // report with a digest mismatch, are still printed.
  int error = 0;
  std::string detail;
  std::vector<Block> blocks;
  unsigned int mismatches = 0;
  std::vector<std::string> warnings;
};

// The text of a category's cell, without its type byte; empty for a
// missing column, row or value and for "?" and ".".
std::string node_text(vesk_node *category, const char *column_name, unsigned int row) {
  vesk_node *column = nullptr;
  // Goes through nodes and not through the handle's cursor, so it can be called in the middle of a
  // walk of the tree.
  if (vesk_find_child(&column, category, column_name) != 0)
    return {};
  column = vesk_get_link(column);
  const char *value = nullptr;
  if (!column || column->type != VESK_COLUMN || vesk_is_binary(column, row) ||
      vesk_get_columnrow(&value, column, row) != 0 || !value)
    return {};
  if (static_cast<unsigned char>(value[0]) >= 0x80)
    ++value;  // a stored value begins with its type byte
  const std::string_view text = value;
  // Unknown and not applicable come back as empty text, so callers need a single test for "nothing
  // stated".
  return text == "?" || text == "." ? std::string() : std::string(text);
}

// The overload value of the array a section belongs to: the row of
// "array_intensities" (beside the section's category) whose array_id is
// the section's, the one with the section's binary_id where there are
// several.
bool section_overload(vesk_node *category, unsigned int row, int binary_id, double *overload) {
  const std::string array = node_text(category, "array_id", row);
  if (array.empty())
    return false;
  vesk_node *container = nullptr, *intensities = nullptr;
  // The nearest container is tried first: a section inside a save frame looks for its overload in
  // that frame, and one outside any frame looks in the data block.
  if (vesk_find_parent(&container, category, VESK_SAVEFRAME) != 0 &&
      vesk_find_parent(&container, category, VESK_DATABLOCK) != 0)
    return false;
  if (vesk_find_typed_child(&intensities, container, "array_intensities", VESK_CATEGORY) != 0)
    return false;
  intensities = vesk_get_link(intensities);
  unsigned int rows = 0;
  vesk_node *ids = nullptr;
  if (!intensities || vesk_find_child(&ids, intensities, "array_id") != 0 ||
      vesk_count_children(&rows, vesk_get_link(ids)) != 0)
    return false;
  std::string chosen;
  bool found = false;
  // The first row of the array is kept as a fallback, and a row with the section's own binary_id
  // replaces it and ends the search. For section 2 with rows (binary 1, 65000) and (binary 2,
  // 100000), `chosen` is first 65000, then 100000.
  for (unsigned int r = 0; r < rows; ++r) {
    if (node_text(intensities, "array_id", r) != array)
      continue;
    const std::string binary = node_text(intensities, "binary_id", r);
    if (!found || binary == std::to_string(binary_id)) {
      chosen = node_text(intensities, "overload", r);
      found = true;
      if (binary == std::to_string(binary_id))
        break;
    }
  }
  // Empty when no row names the array and also when the chosen cell is "?" or "."; both count as
  // not stated.
  if (chosen.empty())
    return false;
  char *end = nullptr;
  const double v = std::strtod(chosen.c_str(), &end);
  // The whole text has to be a number: 65000 passes, while 65000(5) stops at the parenthesis and
  // is taken as not stated. An infinite value is refused as well, since strtod accepts "inf".
  if (end != chosen.c_str() + chosen.size() || !std::isfinite(v))
    return false;
  *overload = v;
  return true;
}

// Decodes one section into the shared buffer and counts its elements against the overload its
// array states. Failures are noted in the section and in `pass` and not returned, so one damaged
// section does not hide the others.
void collect_stats(const BinaryCell &cell, vesk_node *category, const std::string &where,
                   Binary *b, StatsPass *pass) {
  SectionStats &st = b->stats;
  std::string why;
  const int err = decode_binary(cell, b->info, &pass->buffer, &why);
  if (err) {
    st.why = "cannot decode: " + error_names(err) + (why.empty() ? "" : " (" + why + ")");
    // Only the first failure leaves its code and text for the file's error line; the later ones
    // are just counted, while each section keeps its own reason.
    if (pass->failures++ == 0) {
      pass->error = err;
      pass->detail = "cannot decode " + where + (why.empty() ? "" : ": " + why);
    }
    return;
  }
  // Looked up before the counting, because pixel_stats compares the elements with the limit in the
  // same pass; a null pointer tells it that there is none.
  st.has_overload = section_overload(category, cell.row, b->info.id, &st.overload);
  if (!pixel_stats(pass->buffer.data(), b->info.nelem, b->info.elsize, b->info.sign != 0,
                   b->info.real != 0, st.has_overload ? &st.overload : nullptr, &st.pixels)) {
    // An element type without statistics is not a decoding failure, so `failures` and the exit
    // status are left alone.
    st.why = "no statistics for elements of this kind";
    return;
  }
  st.known = true;
}

// Fills `out` from one category and describes each binary section on the way. It returns an error
// only when a header cannot be read or a digest cannot be checked; digest mismatches, odd
// dimensions and undecodable sections are recorded, and the walk goes on.
int collect_category(vesk_node *category, bool check_digests, StatsPass *stats, FileReport *report,
                     Category *out) {
  out->name = category->name ? category->name : "";
  unsigned int columns = 0;
  VESK_TRY_CLI(vesk_count_children(&columns, category));
  for (unsigned int c = 0; c < columns; ++c) {
    vesk_node *column = nullptr;
    VESK_TRY_CLI(vesk_get_child(&column, category, c));
    column = vesk_get_link(column);
    if (!column || column->type != VESK_COLUMN)
      continue;
    ++out->columns;
    // Columns can differ in length, so the longest one sets the row count: lengths 3, 5 and 4 give
    // 5.
    if (column->children > out->rows)
      out->rows = column->children;
    for (unsigned int row = 0; row < column->children; ++row) {
      if (!vesk_is_binary(column, row))
        continue;
      Binary b;
      b.column = column->name ? column->name : "";
      b.row = row;
      const BinaryCell cell{column, row, nullptr, nullptr, category->name, column->name};
      int err = describe_binary(cell, &b.info);
      if (err) {
        // The caller reports only a code and this text, so the section is named here, with its row
        // counted from 1.
        report->detail = "cannot read the header of section " + out->name + "." + b.column +
                         " row " + std::to_string(row + 1);
        return err;
      }
      const std::string odd = section_inconsistency(b.info);
      if (!odd.empty())
        report->warnings.push_back("section " + out->name + "." + b.column + " row " +
                                   std::to_string(row + 1) + ": " + odd);
      // The reader may already have compared the digest while reading the file; such a section is
      // not checked a second time below.
      b.digest = !b.info.has_digest       ? DigestState::kNone
                 : b.info.digest_checked ? DigestState::kVerified
                                         : DigestState::kUnverified;
      if (check_digests && b.digest == DigestState::kUnverified) {
        err = vesk_check_digest(column, row);
        // This one code stands for a digest that differs. It is counted so that the remaining
        // sections are still checked, and run_info makes the file fail at the end. Any other code
        // means that the check itself could not be made, and ends the walk.
        if (err == VESK_ERR_FORMAT) {
          b.digest = DigestState::kMismatch;
          ++report->mismatches;
        } else if (err) {
          report->detail = "cannot check the digest of section " + out->name + "." + b.column +
                           " row " + std::to_string(row + 1);
          return err;
        } else {
          // Success of the check alone is not taken as proof: the section is asked for its own
          // "checked" mark, and without it stays unverified. The other results of the call are not
          // wanted and are passed as null.
          int checked = 0;
          if (vesk_get_bintext(column, row, nullptr, nullptr, nullptr, nullptr, nullptr, &checked,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr) == 0 &&
              checked)
            b.digest = DigestState::kVerified;
        }
      }
      // Comes after the digest check, which matters for --stats together with --check-digests, but
      // a mismatch does not keep the section from being counted.
      if (stats)
        collect_stats(cell, category, "section " + out->name + "." + b.column + " row " +
                                          std::to_string(row + 1),
                      &b, stats);
      out->binaries.push_back(std::move(b));
    }
  }
  return 0;
}

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", v);
  return text;
}

// A getter may succeed and still hand back null, from which a std::string must not be built.
std::string text_of(int err, const char *text) { return err == 0 && text ? text : ""; }

// The getters read "?" and "." as 0, as every number reader does; a
// template's unfilled items must not show as zeros, so the cell itself is
// asked.  key_column null means the category's first row.
bool is_null_marker(vesk_handle handle, const char *category, const char *key_column,
                    const char *key, const char *column) {
  // False means only that no null marker was seen: a missing category, row or column gives false
  // too, and the getter's own error code then decides. The searches move the handle's cursor.
  if (vesk_find_category(handle, category) != 0)
    return false;
  // The key column has to be current when the row is searched; the wanted column is selected after
  // that, in the row that was found.
  if (key_column != nullptr &&
      (key == nullptr || vesk_find_column(handle, key_column) != 0 || vesk_find_row(handle, key) != 0))
    return false;
  const char *text = nullptr;
  if (vesk_find_column(handle, column) != 0 || vesk_get_value(handle, &text) != 0 || text == nullptr)
    return false;
  return std::string_view(text) == "?" || std::string_view(text) == ".";
}

// The wavelength's cell: the row of "diffrn_radiation_wavelength" named by
// the first row of "diffrn_radiation".
bool wavelength_is_null(vesk_handle handle) {
  const char *id = nullptr;
  if (vesk_find_category(handle, "diffrn_radiation") != 0 ||
      vesk_find_column(handle, "wavelength_id") != 0 || vesk_get_value(handle, &id) != 0 ||
      id == nullptr)
    return false;
  const std::string key = id;
  // A separate lookup by id is needed because the wavelength lies in another category than the row
  // that names it.
  return is_null_marker(handle, "diffrn_radiation_wavelength", "id", key.c_str(), "wavelength");
}

// Puts the cursor on a data block.  Selecting it by number would count
// the blocks before it, for each block of a file of many.
void select_block(vesk_handle handle, vesk_node *block) { handle->node = block; }

// Reads the experiment metadata of data block `block` through the imgCIF
// layer's getters; what a getter cannot find is simply not known.
void collect_experiment(vesk_handle handle, vesk_node *block, Experiment *out) {
  // The getters below take no block argument and work from the cursor, so the block has to be
  // selected before the first of them.
  select_block(handle, block);
  const char *text = nullptr;
  int err = vesk_get_diffrn_id(handle, &text);
  // A null text after a success counts as unknown, so the error code handed to set() is made from
  // both.
  out->diffrn_id.set(err == 0 && text ? 0 : 1, text_of(err, text));
  err = vesk_get_crystal_id(handle, &text);
  out->crystal_id.set(err == 0 && text ? 0 : 1, text_of(err, text));
  double v = 0;
  err = vesk_get_wavelength(handle, &v);
  // The cell is looked at only after the getter succeeded; a "?" that was read as 0 is thus turned
  // back into unknown.
  out->wavelength.set(err == 0 && wavelength_is_null(handle) ? 1 : err, v);
  err = vesk_get_integration_time(handle, 0, &v);
  out->integration_time.set(
      err == 0 && is_null_marker(handle, "diffrn_scan_frame", nullptr, nullptr, "integration_time")
          ? 1
          : err,
      v);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, timezone = VESK_NO_TIMEZONE;
  double second = 0;
  // Date and timestamp are stored together or not at all, which lets the rest of the code test the
  // date alone.
  if (vesk_get_datestamp(handle, 0, &year, &month, &day, &hour, &minute, &second, &timezone) == 0 &&
      vesk_get_timestamp(handle, 0, &v, nullptr) == 0) {
    char date[80];
    // The seconds keep their fraction, so their leading zero is added by hand: 5.25 becomes 05.25,
    // and 12 stays 12.
    std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d:%02d:%s%.15g", year, month, day, hour,
                  minute, second < 10 ? "0" : "", second);
    std::string text_date = date;
    if (timezone != VESK_NO_TIMEZONE) {
      // The sign is split off before dividing, since both parts of a negative number would carry
      // one: -330 minutes gives m = 330 and the text -05:30.
      const int m = timezone < 0 ? -timezone : timezone;
      std::snprintf(date, sizeof date, "%c%02d:%02d", timezone < 0 ? '-' : '+', m / 60, m % 60);
      text_date += date;
    }
    out->date.set(0, text_date);
    out->timestamp.set(0, v);
    out->timezone = timezone;
  }
  unsigned int elements = 0;
  // What was read above stays in place; the block is just shown without elements.
  if (vesk_count_elements(handle, &elements) != 0)
    return;
  // Far more elements than any detector has would only flood the report.
  for (unsigned int e = 0; e < elements && e < 1000; ++e) {
    // The element is added even when none of its getters succeeds, so its index in `elements`
    // stays the library's element number. collect_geometry relies on that.
    Element element;
    if (vesk_get_element_id(handle, e, &text) == 0 && text)
      element.id = text;
    err = vesk_get_array_id(handle, e, &text);
    element.array_id.set(err == 0 && text ? 0 : 1, text_of(err, text));
    size_t slow = 0, mid = 0, fast = 0;
    err = vesk_get_3d_image_size(handle, 0, e, &slow, &mid, &fast);
    if (err == 0 && (slow == 0 || mid == 0 || fast == 0))
      err = 1;  // a template's dimensions not filled in yet
    // A single zero among the three makes all of them unknown, since the same code goes into each.
    element.slow.set(err, slow);
    element.mid.set(err, mid);
    element.fast.set(err, fast);
    // A size of 0 is no size: it is what an unfilled "?" reads as.
    err = vesk_get_pixel_size(handle, e, 1, &v);
    element.pixel_fast.set(err == 0 && v == 0 ? 1 : err, v);
    // Axis number 2 is the slow direction and 1, used above, the fast one.
    err = vesk_get_pixel_size(handle, e, 2, &v);
    element.pixel_slow.set(err == 0 && v == 0 ? 1 : err, v);
    const std::string array = element.array_id.value;
    // Needs the array's id to find the right row. Without an id nothing can be looked up, and the
    // getter's answer stands as it is.
    const auto intensity_null = [&](const char *column) {
      return element.array_id.known &&
             is_null_marker(handle, "array_intensities", "array_id", array.c_str(), column);
    };
    double gain = 0, esd = 0;
    // One call gives both numbers, but the file can leave either of them as "?", so each is tested
    // against its own column.
    err = vesk_get_gain(handle, e, &gain, &esd);
    element.gain.set(err == 0 && intensity_null("gain") ? 1 : err, gain);
    element.gain_esd.set(err == 0 && intensity_null("gain_esd") ? 1 : err, esd);
    err = vesk_get_overload(handle, e, &v);
    element.overload.set(err == 0 && intensity_null("overload") ? 1 : err, v);
    out->elements.push_back(std::move(element));
  }
}

// ---- Geometry ----

// Elements placed per data block; the rest are counted.
constexpr unsigned int kMaxPlacedElements = 128;
// Each element's detector is built on the block's axes, so a block of many
// elements on a long chain would take elements times axes: the elements
// placed are also bounded by about a million axis rows read in all (128
// elements up to 8192 axis rows, at least one element however many).
constexpr unsigned int kMaxPlacedAxisRows = 1u << 20;

// Sizes are compared first, so the loop can index both texts. The casts matter because tolower is
// undefined for negative char values, which bytes above 0x7F can be.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t k = 0; k < a.size(); ++k)
    if (std::tolower(static_cast<unsigned char>(a[k])) != std::tolower(static_cast<unsigned char>(b[k])))
      return false;
  return true;
}

// "." (and an empty or unknown parent) mounts an axis on the laboratory.
bool on_laboratory(const char *parent) {
  // Null is accepted so that the result of a failed lookup can be passed in directly.
  return parent == nullptr || *parent == '\0' || std::string_view(parent) == "." ||
         std::string_view(parent) == "?";
}

// A missing category counts as having no rows. The cursor is left on the category.
unsigned int rows_of(vesk_handle handle, const char *category) {
  unsigned int rows = 0;
  if (vesk_find_category(handle, category) != 0 || vesk_count_rows(handle, &rows) != 0)
    return 0;
  return rows;
}

// The text of `column` in the row of `category` whose `key_column` holds
// `key`; null when any of them is missing or the cell is empty.
const char *lookup(vesk_handle handle, const char *category, const char *key_column,
                   const std::string &key, const char *column) {
  // The order of the calls is the lookup itself: the row is searched in the key column, and only
  // then is the cursor moved sideways to the wanted column. Callers that need the text beyond the
  // next library call copy it into a string.
  const char *text = nullptr;
  if (vesk_find_category(handle, category) != 0 || vesk_find_column(handle, key_column) != 0 ||
      vesk_find_row(handle, key.c_str()) != 0 || vesk_find_column(handle, column) != 0 ||
      vesk_get_value(handle, &text) != 0)
    return nullptr;
  return text;
}

// The `column` values of the rows of `category` whose key (the first of
// `keys` that exists) names `owner`, compared without case.
std::vector<std::string> values_for(vesk_handle handle, const char *category,
                                    std::initializer_list<const char *> keys,
                                    const std::string &owner, const char *column) {
  std::vector<std::string> values;
  if (vesk_find_category(handle, category) != 0)
    return values;
  const char *key = nullptr;
  // The first key column that exists is used for every row; the later names are alternatives, not
  // additions.
  for (const char *k : keys)
    if (vesk_find_column(handle, k) == 0) {
      key = k;
      break;
    }
  unsigned int rows = 0;
  if (key == nullptr || vesk_count_rows(handle, &rows) != 0)
    return values;
  for (unsigned int r = 0; r < rows; ++r) {
    const char *text = nullptr;
    // The key column is selected again for each row, because reading a match below leaves the
    // cursor on the value column.
    if (vesk_find_column(handle, key) != 0 || vesk_select_row(handle, r) != 0 ||
        vesk_get_value(handle, &text) != 0 || text == nullptr || !same_name(text, owner))
      continue;
    // A matching row whose cell cannot be read is skipped, so the result can be shorter than the
    // number of matching rows.
    if (vesk_find_column(handle, column) == 0 && vesk_get_value(handle, &text) == 0 && text)
      values.push_back(text);
  }
  return values;
}

// An axis as explain_chain takes it. The order of the axes in the vector decides which fault is
// named first.
struct ChainAxis {
  std::string id;
  bool needs_setting;  // a motor axis; the surface axes are placed per pixel
};

// A name folded as same_name compares it.
std::string folded(std::string_view name) {
  // Must fold exactly as same_name does: explain_chain uses these strings as map keys in place of
  // pairwise comparisons.
  std::string out(name);
  for (char &c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The rows of `category` by the text of `column`: the first row holding
// each text, where a search from the top (vesk_find_row) lands.  Read once,
// so that looking up every axis of a long chain stays linear.
using RowsByKey = std::map<std::string, unsigned int, std::less<>>;

RowsByKey rows_by(vesk_handle handle, const char *category, const char *column) {
  RowsByKey rows;
  unsigned int count = 0;
  if (vesk_find_category(handle, category) != 0 || vesk_find_column(handle, column) != 0 ||
      vesk_count_rows(handle, &count) != 0)
    return rows;
  for (unsigned int r = 0; r < count; ++r) {
    const char *text = nullptr;
    // emplace keeps the entry already there, so a text on rows 2 and 5 is found at row 2. The keys
    // are compared with their case, unlike in same_name.
    if (vesk_select_row(handle, r) == 0 && vesk_get_value(handle, &text) == 0 && text)
      rows.emplace(text, r);
  }
  return rows;
}

// Puts the cursor on `column` of the row of `category` found for `key`.
bool at_row(vesk_handle handle, const char *category, const RowsByKey &rows,
            const std::string &key, const char *column) {
  // The key was searched beforehand, so only the cursor has to be placed: category, column, then
  // the row by its number. After a false result the cursor may be anywhere.
  const auto found = rows.find(key);
  return found != rows.end() && vesk_find_category(handle, category) == 0 &&
         vesk_find_column(handle, column) == 0 && vesk_select_row(handle, found->second) == 0;
}

bool real_at(vesk_handle handle, const char *category, const RowsByKey &rows,
             const std::string &key, const char *column, double *value) {
  return at_row(handle, category, rows, key, column) && vesk_get_doublevalue(handle, value) == 0;
}

// The checks the library makes of one axis as it reads it, on rows found
// once for all axes: the answers of vesk_get_axis_type, vesk_get_axis_vector
// and vesk_get_axis_setting, without a search from the top for each axis.
struct AxisRows {
  // Row numbers of the block that was selected at construction. They hold only while the cursor
  // stays in that block and no rows are added or removed.
  RowsByKey axis, frame, scan;
  explicit AxisRows(vesk_handle handle)
      : axis(rows_by(handle, "axis", "id")),
        frame(rows_by(handle, "diffrn_scan_frame_axis", "axis_id")),
        scan(rows_by(handle, "diffrn_scan_axis", "axis_id")) {}

  // Only the first letter counts, in either case. A missing or empty type and an unknown word give
  // different codes, because explain_chain words the two differently.
  int type(vesk_handle handle, const std::string &id, vesk_axis_type *type) const {
    const char *text = nullptr;
    if (!at_row(handle, "axis", axis, id, "type") || vesk_get_value(handle, &text) != 0 || !text ||
        !*text)
      return VESK_ERR_NOTFOUND;
    switch (std::tolower(static_cast<unsigned char>(*text))) {
      case 'r': *type = VESK_ROTATION_AXIS; return 0;
      case 't': *type = VESK_TRANSLATION_AXIS; return 0;
      case 'g': *type = VESK_GENERAL_AXIS; return 0;
      default: return VESK_ERR_FORMAT;
    }
  }
  bool vector(vesk_handle handle, const std::string &id, double v[3]) const {
    static const char *const kColumns[3] = {"vector[1]", "vector[2]", "vector[3]"};
    // One missing component makes the vector unusable; `v` may then be partly filled.
    for (int i = 0; i < 3; ++i)
      if (!real_at(handle, "axis", axis, id, kColumns[i], &v[i]))
        return false;
    return true;
  }
  bool setting(vesk_handle handle, const std::string &id, vesk_axis_type type) const {
    const bool rotation = type == VESK_ROTATION_AXIS;
    double value = 0;
    // Both the position at the frame and the scan's step have to be readable, from two categories.
    // The type chooses the columns, angles for a rotation and displacements otherwise. The numbers
    // themselves are thrown away.
    return real_at(handle, "diffrn_scan_frame_axis", frame, id, rotation ? "angle" : "displacement",
                   &value) &&
           real_at(handle, "diffrn_scan_axis", scan, id,
                   rotation ? "angle_increment" : "displacement_increment", &value);
  }
  // Null for a missing cell, which on_laboratory takes as mounted on the laboratory frame.
  const char *parent(vesk_handle handle, const std::string &id) const {
    const char *text = nullptr;
    if (!at_row(handle, "axis", axis, id, "depends_on") || vesk_get_value(handle, &text) != 0)
      return nullptr;
    return text;
  }
};

// Why the axes cannot be built into one chain on the laboratory frame, in
// a user's words; empty when no reason is found.  Linear (n log n) in the
// axes, as the construction it explains: a chain of a hundred thousand
// axes is explained as quickly as it is refused.
std::string explain_chain(vesk_handle handle, const std::vector<ChainAxis> &axes, const char *owner) {
  // The checks run in stages and the first reason found is returned: each axis by itself, then its
  // parent, then cycles, then two axes on one parent. The later stages rely on the earlier ones,
  // as the walk for cycles needs an index for every parent.
  if (vesk_find_category(handle, "axis") != 0)
    return "no category axis describes the axes";
  if (vesk_find_column(handle, "depends_on") != 0)
    return "category axis has no depends_on column";
  const AxisRows rows(handle);
  std::vector<std::string> parents;
  for (const ChainAxis &a : axes) {
    vesk_axis_type type = VESK_ROTATION_AXIS;
    int err = rows.type(handle, a.id, &type);
    if (err == VESK_ERR_FORMAT)
      return "axis " + a.id + " has a type that is neither rotation, translation nor general";
    if (err)
      return "axis " + a.id + " is not described in category axis";
    if (type == VESK_GENERAL_AXIS)
      return "axis " + a.id + " is a general axis, which cannot be placed";
    double v[3] = {0, 0, 0};
    if (!rows.vector(handle, a.id, v))
      return "axis " + a.id + " has no vector";
    const double length2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    // Written as a negation so that a NaN fails too; isfinite catches squares that overflow.
    if (!(length2 > 0) || !std::isfinite(length2))
      return "axis " + a.id + " has a zero vector";
    // The surface axes of a detector come with needs_setting false, so a missing frame setting is
    // not held against them.
    if (a.needs_setting && !rows.setting(handle, a.id, type))
      return "axis " + a.id + " has no setting for the frame (diffrn_scan_frame_axis, diffrn_scan_axis)";
    const char *parent = rows.parent(handle, a.id);
    // The names for the laboratory, a null pointer among them, become one spelling here, so that
    // later stages can compare with "." and a string is never built from null.
    parents.push_back(on_laboratory(parent) ? "." : parent);
  }
  // The first axis of each name, compared without case.
  std::map<std::string, size_t> first_of;
  for (size_t k = 0; k < axes.size(); ++k)
    first_of.emplace(folded(axes[k].id), k);
  // up[k]: the index of axis k's parent, axes.size() for the laboratory.
  const size_t lab = axes.size();
  std::vector<size_t> up(axes.size(), lab);
  for (size_t k = 0; k < axes.size(); ++k) {
    if (parents[k] == ".")
      continue;
    // Two cases get different words: a parent that category axis does describe but that belongs to
    // another chain, and one that is described nowhere.
    const auto found = first_of.find(folded(parents[k]));
    if (found != first_of.end()) {
      up[k] = found->second;
      continue;
    }
    return "axis " + axes[k].id + " is mounted on " + parents[k] + ", which " +
           (rows.axis.count(parents[k]) != 0
                ? std::string("is not one of the ") + owner + " axes"
                : std::string("is not described in category axis"));
  }
  // Every parent is in the chain.  The first axis (in order) whose walk up
  // never reaches the laboratory is caught in a cycle; the cycle is named
  // from where a walk of as many steps as there are axes stops.  Each axis
  // is walked through once: a walk ends at one already known to reach the
  // laboratory.
  enum : unsigned char { kUnseen, kOnWalk, kGrounded };
  // An axis is kOnWalk from the moment a walk enters it until that walk is known to reach the
  // laboratory, when it becomes kGrounded.
  std::vector<unsigned char> mark(axes.size(), kUnseen);
  for (size_t k = 0; k < axes.size(); ++k) {
    size_t at = k;
    // Ends at the laboratory, at a grounded axis, or at one marked kOnWalk. Earlier walks either
    // ended grounded or returned, so such a mark can only be from this walk, which means that it
    // has run into itself.
    while (at != lab && mark[at] == kUnseen) {
      mark[at] = kOnWalk;
      at = up[at];
    }
    const bool grounded = at == lab || mark[at] == kGrounded;
    if (grounded) {
      // Goes over the same path once more to mark it as grounded, so later walks stop there and
      // the total stays linear.
      for (size_t n = k; n != at && mark[n] == kOnWalk; n = up[n])
        mark[n] = kGrounded;
      continue;
    }
    // From k: `tail` steps to the cycle at `at`, which is `length` long.
    size_t tail = 0, length = 1;
    for (size_t n = k; n != at; n = up[n])
      ++tail;
    for (size_t n = up[at]; n != at; n = up[n])
      ++length;
    // tail is smaller than the number of axes, because the axis at `at` is not counted in it, so
    // the subtraction cannot wrap.
    for (size_t step = (axes.size() - tail) % length; step > 0; --step)
      at = up[at];
    std::string names = axes[at].id;
    size_t listed = 1, more = 0;
    for (size_t n = up[at]; n != at; n = up[n]) {
      // The first name is already in the text, so nine more bring it to ten; a cycle of twelve
      // axes lists ten and ends with "and 2 more".
      if (listed++ < 10)
        names += ", " + axes[n].id;
      else
        ++more;
    }
    if (more)
      names += " and " + std::to_string(more) + " more";
    return "axes " + names + " are mounted on each other in a cycle";
  }
  // Two axes on one parent: the first axis that shares its parent with a
  // later one, and the first such later one.
  std::map<std::string, std::pair<size_t, size_t>> on_parent;  // first two axes on each
  for (size_t k = 0; k < axes.size(); ++k) {
    // `lab` in the second place means that no second axis has been seen. Once it is filled it is
    // left alone, so a third axis on the same parent changes nothing.
    auto [entry, fresh] = on_parent.try_emplace(folded(parents[k]), k, lab);
    if (!fresh && entry->second.second == lab)
      entry->second.second = k;
  }
  size_t k = lab, j = lab;
  // The map is ordered by parent name, so the whole of it is searched for the pair whose first
  // axis comes earliest in the chain.
  for (const auto &[parent, pair] : on_parent)
    if (pair.second != lab && pair.first < k) {
      k = pair.first;
      j = pair.second;
    }
  if (k != lab)
    return "axes " + axes[k].id + " and " + axes[j].id + " are both mounted on " +
           (parents[k] == "." ? std::string("the laboratory frame") : parents[k]) +
           ", so they form no single chain";
  // Nothing was found to blame; the callers then give the library's error code in place of a
  // reason.
  return {};
}

// The axes of a built chain, the laboratory frame's first, without those
// at `skip` (a detector's surface axes).
std::vector<Axis> chain_axes(const vesk_positioner_struct &p, std::initializer_list<size_t> skip = {}) {
  std::vector<Axis> axes;
  // The positioner keeps the axis on the laboratory frame last, so the loop runs backwards.
  // Testing before decrementing lets an unsigned counter end at 0 and copes with an empty chain.
  for (size_t k = p.axes; k-- > 0;) {
    // An index at or beyond the number of axes matches nothing, which collect_detector uses when
    // there is no second surface axis.
    if (std::find(skip.begin(), skip.end(), k) != skip.end())
      continue;
    const vesk_axis_struct &a = p.axis[k];
    Axis axis;
    // The names are copied into strings because the callers free the positioner once this returns.
    axis.name = a.name ? a.name : "";
    axis.depends_on = on_laboratory(a.depends_on) ? "." : a.depends_on;
    axis.type = a.type;
    for (int i = 0; i < 3; ++i) {
      axis.vector[i] = a.vector[i];
      axis.offset[i] = a.offset[i];
    }
    axis.setting = a.start;
    axis.increment = a.increment;
    axes.push_back(std::move(axis));
  }
  return axes;
}

void collect_goniometer(vesk_handle handle, const std::string &where, Goniometer *out,
                        std::vector<std::string> *warnings) {
  // A file that describes no goniometer is normal and gives no warning; only a description that
  // cannot be built does.
  if (vesk_find_category(handle, "diffrn_measurement_axis") != 0)
    return;
  const char *text = nullptr;
  std::string diffrn;
  if (vesk_get_diffrn_id(handle, &text) == 0 && text)
    diffrn = text;
  const char *measurement = diffrn.empty()
                                ? nullptr
                                : lookup(handle, "diffrn_measurement", "diffrn_id", diffrn, "id");
  // Set before the chain is built, since the explanation below needs the id to find the
  // goniometer's axes.
  if (measurement)
    out->id.set(0, measurement);
  vesk_goniometer g = nullptr;
  const int err = vesk_construct_goniometer(handle, &g);
  if (err == 0) {
    // A goniometer without axes is passed over in silence and stays unknown.
    if (g->axes > 0) {
      out->known = true;
      out->axes = chain_axes(*g);
    }
    vesk_free_goniometer(g);
    return;
  }
  std::string why;
  // The reasons are tried in the order in which the data depend on each other: the experiment, the
  // measurement that names it, then the measurement's axes.
  if (diffrn.empty()) {
    why = "no experiment (diffrn.id) to measure";
  } else if (!out->id.known) {
    why = "no row of diffrn_measurement for experiment " + diffrn;
  } else {
    std::vector<ChainAxis> axes;
    for (std::string &id : values_for(handle, "diffrn_measurement_axis", {"measurement_id", "id"},
                                      out->id.value, "axis_id"))
      axes.push_back({std::move(id), true});
    why = explain_chain(handle, axes, "goniometer's");
  }
  // An empty reason does not mean that all is well: the construction did fail, so the library's
  // code is reported.
  if (why.empty())
    why = "its axes cannot be placed (" + error_names(err) + ")";
  warnings->push_back(where + "goniometer: " + why);
}

// Why element e's detector cannot be built, looking where the library does.
std::string explain_detector(vesk_handle handle, unsigned int e) {
  const char *text = nullptr;
  if (vesk_get_diffrn_id(handle, &text) != 0 || !text)
    return "no experiment (diffrn.id)";
  // Copied because `text` is used again for the array's id below.
  const std::string diffrn = text;
  const char *detector = lookup(handle, "diffrn_detector", "diffrn_id", diffrn, "id");
  if (!detector)
    return "no row of diffrn_detector for experiment " + diffrn;
  const std::string detector_id = detector;
  if (vesk_get_array_id(handle, e, &text) != 0 || !text)
    return "no array for the element (diffrn_data_frame)";
  const std::string array = text;
  std::vector<ChainAxis> axes;
  // The detector's own motor axes come first; each needs a setting for the frame.
  for (std::string &id : values_for(handle, "diffrn_detector_axis", {"detector_id", "id"}, detector_id,
                                    "axis_id"))
    axes.push_back({std::move(id), true});
  // The surface axes are reached in two steps: the array names its axis sets, and each set names
  // an axis.
  const std::vector<std::string> sets =
      values_for(handle, "array_structure_list", {"array_id"}, array, "axis_set_id");
  if (sets.empty())
    return "array " + array + " has no axis sets in array_structure_list";
  for (const std::string &set : sets) {
    // Takes the axis of the first row found for the set. It is added as needing no setting, unlike
    // the motor axes above.
    const char *id = lookup(handle, "array_structure_list_axis", "axis_set_id", set, "axis_id");
    if (!id)
      return "axis set " + set + " has no axis in array_structure_list_axis";
    axes.push_back({id, false});
  }
  return explain_chain(handle, axes, "detector's");
}

void collect_detector(vesk_handle handle, unsigned int e, const std::string &where,
                      DetectorGeometry *out, std::vector<std::string> *warnings) {
  vesk_detector d = nullptr;
  const int err = vesk_construct_detector(handle, &d, e);
  // A failure costs only this element's geometry: it becomes a warning, `out` stays unknown, and
  // the caller goes on with the next element.
  if (err) {
    std::string why = explain_detector(handle, e);
    if (why.empty())
      why = "it cannot be placed (" + error_names(err) + ")";
    warnings->push_back(where + "detector of element " + std::to_string(e) + ": " + why);
    return;
  }
  out->known = true;
  const char *text = nullptr;
  std::string diffrn;
  if (vesk_get_diffrn_id(handle, &text) == 0 && text)
    diffrn = text;
  if (const char *id = lookup(handle, "diffrn_detector", "diffrn_id", diffrn, "id"))
    out->id.set(0, id);
  // One past the last axis index, so it can stand for "no second surface axis" in the list of axes
  // to skip.
  const size_t none = d->positioner->axes;
  out->axes = chain_axes(*d->positioner, {d->index[0], d->axes > 1 ? d->index[1] : none});
  double v = 0, n[3] = {0, 0, 0};
  // A distance that is not finite is left unknown and not printed as inf or nan.
  if (vesk_get_detector_distance(d, &v) == 0 && std::isfinite(v))
    out->distance.set(0, v);
  if (vesk_get_detector_normal(d, &n[0], &n[1], &n[2]) == 0)
    for (int i = 0; i < 3; ++i)
      out->normal[i].set(std::isfinite(n[i]) ? 0 : 1, n[i]);
  double i1 = 0, i2 = 0, c1 = 0, c2 = 0;
  // The four numbers are accepted together or not at all, so the printing functions need only the
  // `beam` flag and can write them without testing again.
  if (vesk_get_beam_center(d, &i1, &i2, &c1, &c2) == 0 && std::isfinite(i1) && std::isfinite(i2) &&
      std::isfinite(c1) && std::isfinite(c2)) {
    out->beam = true;
    // The library gives the slow index first, and the report lists the fast one first, so the
    // pairs are swapped here, for pixels and millimetres alike.
    out->beam_pixel[0] = i2;
    out->beam_pixel[1] = i1;
    out->beam_mm[0] = c2;
    out->beam_mm[1] = c1;
  }
  // Reached on every path after a successful construction; what the report needs has been copied
  // by now.
  vesk_free_detector(d);
}

// The order is shared by the value and esd arrays, by the arrays of vesk_get_unit_cell and by the
// labels in the text and JSON output, which are all indexed alike.
constexpr const char *kCellNames[6] = {"length_a",    "length_b",   "length_c",
                                       "angle_alpha", "angle_beta", "angle_gamma"};

// A number as CIF writes it: plain, or with its standard uncertainty in
// parentheses in units of the last digit ("10.512(3)" is 10.512 +- 0.003).
bool parse_cif_number(const char *text, double *value, Maybe<double> *su) {
  const char *end = text + std::strlen(text);
  const char *open = std::strchr(text, '(');
  const char *number_end = open ? open : end;
  const std::string number(text, number_end);
  if (number.empty())
    return false;
  char *stop = nullptr;
  const double v = std::strtod(number.c_str(), &stop);
  // The text before the parenthesis has to be a number to its last character, and a finite one.
  if (stop != number.c_str() + number.size() || !std::isfinite(v))
    return false;
  *value = v;
  // The value is already stored at this point, even if the parentheses turn out to be malformed,
  // so callers must go by the result and not by *value.
  if (!open)
    return true;
  // At least one digit has to stand between the parentheses, and the closing one has to be the
  // last character: "()" , "(3" and "(3)x" are all refused.
  if (end - open < 3 || end[-1] != ')')
    return false;
  double digits = 0;
  for (const char *c = open + 1; c < end - 1; ++c) {
    if (*c < '0' || *c > '9')
      return false;
    digits = digits * 10 + (*c - '0');
  }
  // The uncertainty counts in units of the number's last decimal place.
  int decimals = 0;
  // 91.2(15) has one decimal, so the digits 15 become 1.5. Without a point there are no decimals,
  // and 120(2) has an uncertainty of 2.
  const size_t point = number.find('.');
  if (point != std::string::npos) {
    size_t k = point + 1;
    while (k < number.size() && number[k] >= '0' && number[k] <= '9')
      ++k;
    decimals = static_cast<int>(k - point - 1);
  }
  su->set(0, digits * std::pow(10.0, -decimals));
  return true;
}

// The text of column of row 0 of "cell"; null when missing, empty or
// unknown ("?" or ".").
const char *cell_text(vesk_handle handle, const char *column) {
  const char *text = nullptr;
  if (vesk_find_category(handle, "cell") != 0 || vesk_find_column(handle, column) != 0 ||
      vesk_get_value(handle, &text) != 0 || text == nullptr || *text == '\0' ||
      std::string_view(text) == "?" || std::string_view(text) == ".")
    return nullptr;
  return text;
}

void collect_cell(vesk_handle handle, const std::string &where, Cell *out,
                  std::vector<std::string> *warnings) {
  if (vesk_find_category(handle, "cell") != 0)
    return;
  // What the file states is decided from the text, since the library's
  // reader takes what is missing or unreadable as 0.
  bool plain[6] = {false, false, false, false, false, false};
  // These two arrays mark the numbers written without parentheses, the only ones that the
  // library's own reading may replace further down.
  bool plain_esd[6] = {false, false, false, false, false, false};
  for (int k = 0; k < 6; ++k) {
    if (const char *text = cell_text(handle, kCellNames[k])) {
      double v = 0;
      Maybe<double> su;
      if (!parse_cif_number(text, &v, &su)) {
        // The uncertainty item of the same value is skipped along with it, as it would have
        // nothing to belong to.
        warnings->push_back(where + "cell: " + kCellNames[k] + " '" + text + "' is not a number");
        continue;
      }
      out->value[k].set(0, v);
      out->esd[k] = su;
      plain[k] = !su.known;
    }
    const std::string esd_name = std::string(kCellNames[k]) + "_esd";
    if (const char *text = cell_text(handle, esd_name.c_str())) {
      double v = 0;
      Maybe<double> su;
      // An _esd item wins over parentheses on the value, because it is read second. It must be a
      // plain number itself; one with parentheses of its own is refused with a warning.
      if (parse_cif_number(text, &v, &su) && !su.known) {
        out->esd[k].set(0, v);
        plain_esd[k] = true;
      } else {
        warnings->push_back(where + "cell: " + esd_name + " '" + text + "' is not a number");
      }
    }
  }
  for (const Maybe<double> &v : out->value)
    out->known = out->known || v.known;
  // A category without one readable number, such as an unfilled template, shows no cell.
  if (!out->known)
    return;
  // The library's own reading of the numbers it can read.
  double cell[6], esd[6];
  // If the library cannot read the cell, the numbers parsed above simply stay.
  if (vesk_get_unit_cell(handle, cell, esd) == 0)
    for (int k = 0; k < 6; ++k) {
      if (plain[k])
        out->value[k].value = cell[k];
      if (plain_esd[k])
        out->esd[k].value = esd[k];
    }
  // A partly stated cell is shown as far as it goes, without a volume and without a warning.
  for (const Maybe<double> &v : out->value)
    if (!v.known)
      return;
  for (int k = 0; k < 3; ++k)
    if (!(out->value[k].value > 0)) {
      warnings->push_back(where + "cell: " + kCellNames[k] + " " + number(out->value[k].value) +
                          " is not a length");
      return;
    }
  // The array is filled anew, because the library's reading may lack the numbers written with
  // parentheses.
  for (int k = 0; k < 6; ++k)
    cell[k] = out->value[k].value;
  // An angle of 0 or 180 degrees flattens the cell; rounding would give it
  // a tiny volume.
  const bool angles_open = cell[3] > 0 && cell[3] < 180 && cell[4] > 0 && cell[4] < 180 &&
                           cell[5] > 0 && cell[5] < 180;
  double volume = 0, volume_esd = 0;
  // An uncertainty that is not stated counts as 0. One that is negative or not finite spoils the
  // uncertainty of the volume, but not the volume.
  bool esds = true;
  for (int k = 0; k < 6; ++k) {
    esd[k] = out->esd[k].known ? out->esd[k].value : 0;
    esds = esds && std::isfinite(esd[k]) && esd[k] >= 0;
  }
  // -1 marks the uncertainty as unusable. The volume is computed by a call of its own below, so it
  // does not depend on this one having succeeded.
  if (!esds || vesk_compute_cell_volume_esd(cell, esd, &volume, &volume_esd) != 0)
    volume_esd = -1;
  // Three angles can each lie between 0 and 180 degrees and still fit no cell, as 30, 30 and 170
  // do, so the computed volume is tested as well.
  if (!angles_open || vesk_compute_cell_volume(cell, &volume) != 0 || !(volume > 0) ||
      !std::isfinite(volume)) {
    warnings->push_back(where + "cell: no cell has the angles " + number(cell[3]) + ", " +
                        number(cell[4]) + ", " + number(cell[5]));
    return;
  }
  out->volume.set(0, volume);
  // Without any stated uncertainty the result would be 0, which would read as a volume known
  // exactly, so it is left unknown.
  bool any_esd = false;
  for (const Maybe<double> &e : out->esd)
    any_esd = any_esd || e.known;
  if (any_esd && volume_esd >= 0 && std::isfinite(volume_esd))
    out->volume_esd.set(0, volume_esd);
}

// The geometry data block `index` holds: its goniometer, where each
// detector element stands, its unit cell.  Damaged descriptions are
// warnings; the rest of the report stands.
void collect_geometry(vesk_handle handle, vesk_node *block, const std::string &where,
                      Experiment *out, std::vector<std::string> *warnings) {
  // The walk and the metadata getters have moved the cursor, so the block is selected again.
  select_block(handle, block);
  collect_cell(handle, where, &out->cell, warnings);
  collect_goniometer(handle, where, &out->goniometer, warnings);
  // With neither category there is no detector description to build, and trying would give a
  // warning for each element.
  if (vesk_find_category(handle, "array_structure_list_axis") != 0 &&
      vesk_find_category(handle, "diffrn_detector_axis") != 0)
    return;
  const unsigned int axis_rows = rows_of(handle, "axis");
  // With 100 axis rows the quotient is 10485 and the limit of 128 holds; with 100000 rows it is
  // 10; with 2000000 it is 0, which the outer max raises to 1. The inner max keeps a block without
  // axes from dividing by zero.
  const size_t placed = std::max<size_t>(
      1, std::min<size_t>(kMaxPlacedElements, kMaxPlacedAxisRows / std::max(1u, axis_rows)));
  for (size_t e = 0; e < out->elements.size(); ++e) {
    // Only the elements past the limit are counted: of 130 elements with 128 placed, 2 are
    // reported as not shown.
    if (e == placed) {
      out->elements_without_geometry = out->elements.size() - e;
      break;
    }
    collect_detector(handle, static_cast<unsigned int>(e), where, &out->elements[e].geometry, warnings);
  }
}

// Builds the report block by block. A block is added only when it is complete, so an error halfway
// drops that block and keeps the ones before it for printing.
int collect(vesk_handle handle, vesk_node *root, bool check_digests, StatsPass *stats,
            FileReport *report) {
  unsigned int blocks = 0;
  VESK_TRY_CLI(vesk_count_children(&blocks, root));
  for (unsigned int i = 0; i < blocks; ++i) {
    vesk_node *block = nullptr;
    VESK_TRY_CLI(vesk_get_child(&block, root, i));
    block = vesk_get_link(block);
    if (!block || block->type != VESK_DATABLOCK)
      continue;
    Block b;
    collect_experiment(handle, block, &b.experiment);
    b.named = block->name != nullptr;
    b.name = block->name ? block->name : "";
    unsigned int children = 0;
    VESK_TRY_CLI(vesk_count_children(&children, block));
    for (unsigned int j = 0; j < children; ++j) {
      vesk_node *child = nullptr;
      VESK_TRY_CLI(vesk_get_child(&child, block, j));
      child = vesk_get_link(child);
      if (!child)
        continue;
      Item item;
      if (child->type == VESK_CATEGORY) {
        VESK_TRY_CLI(collect_category(child, check_digests, stats, report, &item.category));
      } else if (child->type == VESK_SAVEFRAME) {
        item.is_frame = true;
        item.frame.name = child->name ? child->name : "";
        unsigned int cats = 0;
        VESK_TRY_CLI(vesk_count_children(&cats, child));
        for (unsigned int k = 0; k < cats; ++k) {
          vesk_node *cat = nullptr;
          VESK_TRY_CLI(vesk_get_child(&cat, child, k));
          cat = vesk_get_link(cat);
          // Only categories are taken from a save frame; a frame nested in it is passed over.
          if (!cat || cat->type != VESK_CATEGORY)
            continue;
          Category c;
          VESK_TRY_CLI(collect_category(cat, check_digests, stats, report, &c));
          item.frame.categories.push_back(std::move(c));
        }
      } else {
        continue;
      }
      // Categories and save frames go into one list, which keeps the order they have in the file.
      b.items.push_back(std::move(item));
    }
    // After the walk: reading the cell makes the columns it lacks.
    collect_geometry(handle, block,
                     "data_" + (b.named ? b.name : std::string("(none)")) + ": ", &b.experiment,
                     &report->warnings);
    report->blocks.push_back(std::move(b));
  }
  return 0;
}

// Handles each enumerator without a default, so that a compiler can warn when a new state is
// added; the empty text after the switch is only for values outside the enumeration.
const char *digest_text(DigestState d) {
  switch (d) {
    case DigestState::kNone: return "no digest";
    case DigestState::kUnverified: return "digest not verified";
    case DigestState::kVerified: return "digest verified";
    case DigestState::kMismatch: return "DIGEST MISMATCH";
  }
  return "";
}

// These words are what scripts read in digest_state, so changing one breaks them, while the
// wording of digest_text is only for people.
const char *digest_json(DigestState d) {
  switch (d) {
    case DigestState::kNone: return "none";
    case DigestState::kUnverified: return "unverified";
    case DigestState::kVerified: return "verified";
    case DigestState::kMismatch: return "mismatch";
  }
  return "";
}

// Stops at the first dimension of 0: 1024, 768, 0 gives a list of two, and a section whose fast
// dimension is 0 has no dimensions at all.
std::vector<size_t> dimensions(const BinaryInfo &info) {
  std::vector<size_t> dims;
  for (size_t d : {info.dimfast, info.dimmid, info.dimslow}) {
    if (d == 0)
      break;
    dims.push_back(d);
  }
  return dims;
}

// ---- Text ----

// A computed value (a length, a pixel coordinate, a mean): nine digits,
// which rounding in the computation does not reach.
std::string short_number(double v) {
  if (std::isnan(v))
    return "nan";  // never "-nan"
  char text[32];
  // Comparing with 0 turns a negative zero into a plain one, so a centre that rounds to it is not
  // shown as "-0". Nine digits show 100.00000000001 as 100.
  std::snprintf(text, sizeof text, "%.9g", v == 0 ? 0.0 : v);
  return text;
}


// With no reason recorded, --stats was not given and nothing is printed; otherwise the reason
// takes the place of the numbers.
void print_stats_text(const SectionStats &st, const std::string &indent) {
  if (!st.known) {
    if (!st.why.empty())
      std::puts((indent + "stats: " + st.why).c_str());
    return;
  }
  const PixelStats &p = st.pixels;
  std::string line = indent + "stats: ";
  if (p.has_extremes)
    line += "min " + number(p.minimum) + ", max " + number(p.maximum) + ", ";
  // Extremes and mean are tested apart because masked elements count only in the former: a section
  // of two elements, both -1, shows min -1, max -1, no unmasked elements and 2 masked.
  if (p.has_mean)
    line += "mean " + short_number(p.mean) + ", stddev " + short_number(p.stddev) + ", ";
  else
    line += "no unmasked elements, ";
  line += std::to_string(p.masked) + " masked, ";
  line += st.has_overload ? std::to_string(p.overloaded) + " overloaded (at or above " +
                                number(st.overload) + ")"
                          : std::string("overload not stated");
  std::puts(line.c_str());
}

// The text form of one section. The row is named only when the category has more than one, where
// it is needed to tell sections apart.
void print_binary_text(const Category &c, const Binary &b, const char *indent) {
  const BinaryInfo &i = b.info;
  std::string line = indent;
  line += "binary " + c.name + "." + b.column;
  if (c.rows > 1)
    line += " row " + std::to_string(b.row + 1);
  line += ": " + element_type_name(i);
  const auto dims = dimensions(i);
  if (!dims.empty()) {
    line += ", ";
    for (size_t k = 0; k < dims.size(); ++k)
      line += (k ? "x" : "") + std::to_string(dims[k]);
  }
  // A count of 0 is shown as unknown and not as an empty array.
  line += ", " + (i.nelem ? plural(i.nelem, "element", "elements") : std::string("elements unknown"));
  line += ", " + compression_name(i.compression);
  line += ", " + encoding_name(i.encoding);
  line += ", " + plural(i.size, "byte", "bytes");
  line += ", id " + std::to_string(i.id);
  line += ", ";
  line += digest_text(b.digest);
  std::puts(line.c_str());
  print_stats_text(b.stats, std::string(indent) + "  ");
}

void print_category_text(const Category &c, const char *indent) {
  // The strings made inside the call live until printf returns, which is what makes passing their
  // c_str() valid here.
  std::printf("%scategory %s: %s, %s\n", indent, display_name(c.name.c_str()).c_str(),
              plural(c.rows, "row", "rows").c_str(), plural(c.columns, "column", "columns").c_str());
  const std::string inner = std::string(indent) + "  ";
  for (const Binary &b : c.binaries)
    print_binary_text(c, b, inner.c_str());
}

std::string axes_text(const std::vector<Axis> &axes) {
  std::string t;
  for (const Axis &a : axes) {
    const char *unit = a.type == VESK_TRANSLATION_AXIS ? " mm" : " deg";
    t += (t.empty() ? "" : ", ") + a.name + " " + number(a.setting) + unit;
    // Only a scanned axis moves between frames, so a step of 0 is left out: "phi 0 deg" against
    // "omega 10 deg (step 0.5 deg)".
    if (a.increment != 0)
      t += " (step " + number(a.increment) + unit + ")";
  }
  return t;
}

void print_detector_text(const DetectorGeometry &g, const std::string &indent) {
  if (!g.known)
    return;
  std::string line = indent + "detector" + (g.id.known ? " " + g.id.value : std::string());
  // The separator also serves as a flag: while it is still ": ", nothing has been added to the
  // line, which the test further down uses.
  std::string sep = ": ";
  if (g.distance.known) {
    line += sep + "distance " + short_number(g.distance.value) + " mm";
    sep = ", ";
  }
  if (g.beam) {
    line += sep + "beam centre at pixel " + short_number(g.beam_pixel[0]) + ", " +
            short_number(g.beam_pixel[1]) + " = " + short_number(g.beam_mm[0]) + ", " +
            short_number(g.beam_mm[1]) + " mm";
    sep = ", ";
  }
  if (sep == ": ")
    line += ": neither distance nor beam centre";
  std::puts(line.c_str());
  if (!g.axes.empty())
    std::puts((indent + "detector axes: " + axes_text(g.axes)).c_str());
}

void print_cell_text(const Cell &c, const std::string &indent) {
  if (!c.known)
    return;
  static const char *const kLabels[6] = {"a", "b", "c", "alpha", "beta", "gamma"};
  std::string line = indent + "cell";
  std::string sep = ": ";
  // The unit follows its group of three once, if any of the three is known. With only a = 10 and
  // alpha = 90 stated, the line reads "cell: a 10 A, alpha 90 deg".
  for (int k = 0; k < 6; ++k) {
    if (c.value[k].known) {
      line += sep + kLabels[k] + " " + number(c.value[k].value);
      if (c.esd[k].known)
        line += " (esd " + number(c.esd[k].value) + ")";
      sep = ", ";
    }
    if ((k == 2 && (c.value[0].known || c.value[1].known || c.value[2].known)))
      line += " A";
    if ((k == 5 && (c.value[3].known || c.value[4].known || c.value[5].known)))
      line += " deg";
  }
  if (c.volume.known) {
    line += ", volume " + short_number(c.volume.value) + " A^3";
    if (c.volume_esd.known)
      line += " (esd " + short_number(c.volume_esd.value) + ")";
  }
  std::puts(line.c_str());
}

std::string sizes_text(const Element &e) {
  std::string t = std::to_string(e.fast.value) + "x" + std::to_string(e.mid.value);
  // A slow dimension of 1 is an ordinary two-dimensional image and is left out, so 2048, 2048, 1
  // gives 2048x2048.
  if (e.slow.value != 1)
    t += "x" + std::to_string(e.slow.value);
  return t;
}

void print_experiment_text(const Experiment &x, const char *indent) {
  if (!x.any())
    return;
  std::string line = std::string(indent) + "experiment";
  // A blank at first, so that whatever comes first follows the word directly: "experiment
  // wavelength 0.98 A". Once an item is there, the next ones are set off by commas.
  std::string sep = " ";
  if (x.diffrn_id.known) {
    line += " " + x.diffrn_id.value;
    sep = ", ";
  }
  if (x.crystal_id.known) {
    line += sep + "crystal " + x.crystal_id.value;
    sep = ", ";
  }
  if (x.wavelength.known)
    line += sep + "wavelength " + number(x.wavelength.value) + " A";
  std::puts(line.c_str());
  for (size_t n = 0; n < x.elements.size(); ++n) {
    const Element &e = x.elements[n];
    line = std::string(indent) + "  element " + std::to_string(n) + " " + e.id;
    sep = ": ";
    // Works on `line` and `sep` by reference; both are set anew for each element just above.
    auto add = [&](const std::string &piece) {
      line += sep + piece;
      sep = ", ";
    };
    if (e.array_id.known)
      add("array " + e.array_id.value);
    if (e.fast.known)
      add(sizes_text(e));
    // A slow size without a fast one is not shown; when only the fast one is known, it stands
    // alone.
    if (e.pixel_fast.known && e.pixel_slow.known)
      add("pixels " + number(e.pixel_fast.value) + " x " + number(e.pixel_slow.value) + " mm");
    else if (e.pixel_fast.known)
      add("pixels " + number(e.pixel_fast.value) + " mm");
    if (e.gain.known)
      add("gain " + number(e.gain.value) +
          (e.gain_esd.known ? " (esd " + number(e.gain_esd.value) + ")" : std::string()));
    if (e.overload.known)
      add("overload " + number(e.overload.value));
    std::puts(line.c_str());
    print_detector_text(e.geometry, std::string(indent) + "    ");
  }
  if (x.elements_without_geometry)
    std::printf("%s  (the detector geometry of the last %s is not shown)\n", indent,
                plural(x.elements_without_geometry, "element", "elements").c_str());
  if (x.goniometer.known)
    std::puts((std::string(indent) + "  goniometer" +
               (x.goniometer.id.known ? " " + x.goniometer.id.value : std::string()) + ": " +
               axes_text(x.goniometer.axes))
                  .c_str());
  print_cell_text(x.cell, std::string(indent) + "  ");
  if (x.integration_time.known || x.date.known) {
    line = std::string(indent) + "  frame";
    sep = ": ";
    if (x.integration_time.known) {
      line += sep + "integration time " + number(x.integration_time.value) + " s";
      sep = ", ";
    }
    if (x.date.known)
      line += sep + "date " + x.date.value;
    std::puts(line.c_str());
  }
}

// Prints whatever blocks the report holds, also after an error. The categories and frames are
// counted first, because the block's heading gives both numbers.
void print_text(const FileReport &r) {
  std::printf("%s: %s\n", r.path.c_str(), plural(r.blocks.size(), "data block", "data blocks").c_str());
  for (const Block &b : r.blocks) {
    size_t frames = 0, categories = 0;
    for (const Item &it : b.items)
      (it.is_frame ? frames : categories)++;
    std::printf("  data_%s: %s, %s\n", b.named ? b.name.c_str() : "(none: content before any data_)",
                plural(categories, "category", "categories").c_str(),
                plural(frames, "save frame", "save frames").c_str());
    print_experiment_text(b.experiment, "    ");
    for (const Item &it : b.items) {
      if (!it.is_frame) {
        print_category_text(it.category, "    ");
        continue;
      }
      std::printf("    save_%s: %s\n", it.frame.name.c_str(),
                  plural(it.frame.categories.size(), "category", "categories").c_str());
      for (const Category &c : it.frame.categories)
        print_category_text(c, "      ");
    }
  }
}

// ---- JSON ----

std::string stats_json(const SectionStats &st) {
  // Scripts see three forms: null without --stats, an object with only "error" for a section that
  // gave no statistics, and the full set of numbers.
  if (!st.known)
    return st.why.empty() ? "null" : "{\"error\":" + json_string(st.why) + "}";
  const PixelStats &p = st.pixels;
  // JSON has no infinity or NaN, so such a result becomes null, as does one that is not known.
  const auto real = [](bool known, double v) {
    return known && std::isfinite(v) ? number(v) : std::string("null");
  };
  return "{\"min\":" + real(p.has_extremes, p.minimum) + ",\"max\":" +
         real(p.has_extremes, p.maximum) + ",\"mean\":" + real(p.has_mean, p.mean) +
         ",\"stddev\":" + real(p.has_mean, p.stddev) + ",\"elements\":" +
         std::to_string(p.elements) + ",\"masked\":" + std::to_string(p.masked) +
         ",\"overloaded\":" + (st.has_overload ? std::to_string(p.overloaded) : "null") +
         ",\"overload\":" + real(st.has_overload, st.overload) + "}";
}

// Appends to one growing string, as the other print_..._json functions do. The keys do not depend
// on the section; a sign that is unknown (negative) and a missing digest are given as null.
void print_binary_json(const Binary &b, std::string *out) {
  const BinaryInfo &i = b.info;
  *out += "{\"column\":" + json_string(b.column) + ",\"row\":" + std::to_string(b.row + 1) +
          ",\"id\":" + std::to_string(i.id) + ",\"element_type\":" + json_string(element_type_name(i)) +
          ",\"element_size\":" + std::to_string(i.elsize) + ",\"signed\":" +
          (i.sign < 0 ? "null" : i.sign ? "true" : "false") + ",\"real\":" + (i.real ? "true" : "false") +
          ",\"byte_order\":" + json_string(i.byteorder) + ",\"elements\":" + std::to_string(i.nelem) +
          ",\"dimensions\":[";
  const auto dims = dimensions(i);
  for (size_t k = 0; k < dims.size(); ++k)
    *out += (k ? "," : "") + std::to_string(dims[k]);
  *out += "],\"padding\":" + std::to_string(i.padding) + ",\"compression\":" +
          json_string(compression_name(i.compression)) + ",\"encoding\":" +
          json_string(encoding_name(i.encoding)) + ",\"size\":" + std::to_string(i.size) +
          ",\"digest\":" + (i.has_digest ? json_string(i.digest) : std::string("null")) +
          ",\"digest_state\":\"" + digest_json(b.digest) + "\",\"stats\":" + stats_json(b.stats) +
          "}";
}

void print_category_json(const Category &c, std::string *out) {
  *out += "{\"name\":" + json_string(c.name) + ",\"rows\":" + std::to_string(c.rows) +
          ",\"columns\":" + std::to_string(c.columns) + ",\"binaries\":[";
  for (size_t k = 0; k < c.binaries.size(); ++k) {
    if (k)
      *out += ',';
    print_binary_json(c.binaries[k], out);
  }
  *out += "]}";
}

// One conversion for every Maybe in the report. The branches are chosen at compile time, since
// code for a string would not compile for a number, and the reverse.
template <typename T>
std::string json_of(const Maybe<T> &m) {
  if (!m.known)
    return "null";
  if constexpr (std::is_same_v<T, std::string>)
    return json_string(m.value);
  else if constexpr (std::is_same_v<T, double>)
    return std::isfinite(m.value) ? number(m.value) : std::string("null");
  else
    return std::to_string(m.value);
}

std::string json_number(double v) { return std::isfinite(v) ? number(v) : std::string("null"); }

std::string json_vector(const double v[3]) {
  return "[" + json_number(v[0]) + "," + json_number(v[1]) + "," + json_number(v[2]) + "]";
}

// An empty chain gives an empty array. Each axis names its unit, because the setting and the
// increment are degrees or millimetres by its type.
std::string axes_json(const std::vector<Axis> &axes) {
  std::string t = "[";
  for (size_t k = 0; k < axes.size(); ++k) {
    const Axis &a = axes[k];
    t += std::string(k ? "," : "") + "{\"name\":" + json_string(a.name) + ",\"type\":\"" +
         (a.type == VESK_TRANSLATION_AXIS ? "translation" : "rotation") + "\",\"depends_on\":" +
         json_string(a.depends_on) + ",\"vector\":" + json_vector(a.vector) +
         ",\"offset_mm\":" + json_vector(a.offset) + ",\"setting\":" + json_number(a.setting) +
         ",\"increment\":" + json_number(a.increment) + ",\"unit\":\"" +
         (a.type == VESK_TRANSLATION_AXIS ? "mm" : "deg") + "\"}";
  }
  return t + "]";
}

// A detector that was not built is null as a whole; in one that was, the keys are all present and
// unknown parts are null, so scripts need not test for keys.
std::string detector_json(const DetectorGeometry &g) {
  if (!g.known)
    return "null";
  std::string t = "{\"id\":" + json_of(g.id) + ",\"axes\":" + axes_json(g.axes) +
                  ",\"distance_mm\":" + json_of(g.distance) + ",\"normal\":";
  // A normal with a component missing is of no use as a vector, so it is given whole or as null.
  if (g.normal[0].known && g.normal[1].known && g.normal[2].known)
    t += "[" + json_of(g.normal[0]) + "," + json_of(g.normal[1]) + "," + json_of(g.normal[2]) + "]";
  else
    t += "null";
  t += ",\"beam_center_pixels\":";
  // No test for finite numbers is needed here, as collect_detector sets `beam` only when all four
  // are.
  t += g.beam ? "[" + number(g.beam_pixel[0]) + "," + number(g.beam_pixel[1]) + "]" : "null";
  t += ",\"beam_center_mm\":";
  t += g.beam ? "[" + number(g.beam_mm[0]) + "," + number(g.beam_mm[1]) + "]" : "null";
  return t + "}";
}

std::string cell_json(const Cell &c) {
  if (!c.known)
    return "null";
  static const char *const kKeys[6] = {"a", "b", "c", "alpha", "beta", "gamma"};
  std::string t = "{";
  for (int k = 0; k < 6; ++k)
    t += std::string(k ? "," : "") + "\"" + kKeys[k] + "\":" + json_of(c.value[k]);
  for (int k = 0; k < 6; ++k)
    t += std::string(",\"") + kKeys[k] + "_esd\":" + json_of(c.esd[k]);
  return t + ",\"volume\":" + json_of(c.volume) + ",\"volume_esd\":" + json_of(c.volume_esd) +
         "}";
}

void print_experiment_json(const Experiment &x, std::string *out) {
  if (!x.any()) {
    *out += "null";
    return;
  }
  *out += "{\"diffrn_id\":" + json_of(x.diffrn_id) + ",\"crystal_id\":" + json_of(x.crystal_id) +
          ",\"wavelength\":" + json_of(x.wavelength) + ",\"elements\":[";
  for (size_t n = 0; n < x.elements.size(); ++n) {
    const Element &e = x.elements[n];
    if (n)
      *out += ',';
    *out += "{\"id\":" + json_string(e.id) + ",\"array_id\":" + json_of(e.array_id) +
            ",\"dimensions\":";
    // One test is enough, because the three sizes are known or unknown together. They are listed
    // fastest first, as everywhere in the output.
    if (e.fast.known)
      *out += "[" + std::to_string(e.fast.value) + "," + std::to_string(e.mid.value) + "," +
              std::to_string(e.slow.value) + "]";
    else
      *out += "null";
    *out += ",\"pixel_size_mm\":[" + json_of(e.pixel_fast) + "," + json_of(e.pixel_slow) +
            "],\"gain\":" + json_of(e.gain) + ",\"gain_esd\":" + json_of(e.gain_esd) +
            ",\"overload\":" + json_of(e.overload) + ",\"detector\":" + detector_json(e.geometry) +
            "}";
  }
  *out += "],\"integration_time\":" + json_of(x.integration_time) + ",\"date\":" +
          json_of(x.date) + ",\"timestamp\":" + json_of(x.timestamp) + ",\"timezone_minutes\":" +
          (x.date.known && x.timezone != VESK_NO_TIMEZONE ? std::to_string(x.timezone)
                                                           : std::string("null")) +
          ",\"goniometer\":" +
          (x.goniometer.known ? "{\"id\":" + json_of(x.goniometer.id) +
                                    ",\"axes\":" + axes_json(x.goniometer.axes) + "}"
                              : std::string("null")) +
          ",\"cell\":" + cell_json(x.cell) + "}";
}

// The file's error does not replace its contents: warnings and the collected blocks follow in
// either case, so that a script can use what was readable.
void print_json(const FileReport &r, std::string *out) {
  *out += "{\"file\":" + json_string(r.path);
  if (r.error) {
    *out += ",\"error\":" + json_string(error_names(r.error)) + ",\"message\":" + json_string(r.detail);
  } else {
    *out += ",\"error\":null";
  }
  *out += ",\"warnings\":[";
  for (size_t k = 0; k < r.warnings.size(); ++k)
    *out += (k ? "," : "") + json_string(r.warnings[k]);
  *out += ']';
  *out += ",\"datablocks\":[";
  for (size_t bi = 0; bi < r.blocks.size(); ++bi) {
    const Block &b = r.blocks[bi];
    if (bi)
      *out += ',';
    *out += "{\"name\":" + (b.named ? json_string(b.name) : std::string("null")) + ",\"items\":[";
    for (size_t k = 0; k < b.items.size(); ++k) {
      const Item &it = b.items[k];
      if (k)
        *out += ',';
      if (!it.is_frame) {
        *out += "{\"category\":";
        print_category_json(it.category, out);
        *out += '}';
        continue;
      }
      *out += "{\"saveframe\":{\"name\":" + json_string(it.frame.name) + ",\"categories\":[";
      for (size_t c = 0; c < it.frame.categories.size(); ++c) {
        if (c)
          *out += ',';
        print_category_json(it.frame.categories[c], out);
      }
      *out += "]}}";
    }
    *out += "],\"experiment\":";
    print_experiment_json(b.experiment, out);
    *out += "}";
  }
  *out += "]}";
}

}  // namespace

// Each file goes through the same steps on its own: read, collect, settle the error, show warnings
// and error, print. A file that fails sets the exit status and the loop goes on with the next.
int run_info(int argc, char **argv) {
  CommandLine line;
  if (int err = parse_command_line(argc, argv, kOptions, &line)) {
    report_usage("info", "cannot parse the command line: " + error_names(err));
    return kExitFailure;
  }
  if (line.has(kOptHelp)) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (!check_command_line("info", line, {}))
    return kExitUsage;
  if (line.arguments.empty()) {
    report_usage("info", "no input file (see --help)");
    return kExitUsage;
  }
  const bool json = line.has(kOptJson);
  const bool check_digests = line.has(kOptCheckDigests);
  const bool verbose = line.has(kOptVerbose);
  const bool strict = line.has(kOptStrict);
  const bool wide = line.has(kOptWide);
  const bool stats = line.has(kOptStats);
  if (verbose)
    show_library_messages();

  int status = kExitOk;
  // The JSON text is gathered over all files and written once after the loop, so the output is a
  // single document even when some files fail.
  std::string json_out = "{\"files\":[";
  for (size_t n = 0; n < line.arguments.size(); ++n) {
    // The report and the input are made anew for each file, so one file's tree is released before
    // the next is read.
    FileReport report;
    report.path = line.arguments[n];
    Input input;
    try {
      // Without --wide a file is read as wide as its own lines, as convert
      // reads it, so that a file of the wide class is not reported for
      // lines its class allows.
      bool as_wide = wide;
      const int read_flags = check_digests ? VESK_DIGEST_CHECK : 0;
      report.error = wide ? input.read(report.path, read_flags, true, &report.detail)
                          : input.read_by_width(report.path, read_flags, &as_wide, &report.detail);
      // The reader's warnings come first, and collect() appends its own after them; the display
      // below relies on that order to tell the two apart.
      report.warnings = input.warnings();
      if (verbose && !input.log().empty())
        print_stderr_line(report.path + ":\n" + input.log().substr(0, input.log().find_last_not_of('\n') + 1));
      if (!report.error) {
        StatsPass pass;
        report.error = collect(input.handle(), input.root(), check_digests, stats ? &pass : nullptr,
                               &report);
        // An error from the walk itself goes first, then sections that could not be decoded, then
        // digest mismatches. Three failed sections give the first one's text followed by "(and 2
        // other sections)".
        if (!report.error && pass.failures) {
          report.error = pass.error;
          report.detail = pass.failures == 1 ? pass.detail
                                             : pass.detail + " (and " +
                                                   plural(pass.failures - 1, "other section",
                                                          "other sections") +
                                                   ")";
        }
        // Mismatches were only counted during the walk; here they become the file's error, which
        // makes the exit status 1.
        if (!report.error && report.mismatches) {
          report.error = VESK_ERR_FORMAT;
          report.detail = report.mismatches == 1 ? std::string("1 section does not match its digest")
                                                 : std::to_string(report.mismatches) +
                                                       " sections do not match their digests";
        }
      }
    } catch (const std::bad_alloc &) {
      // What was collected so far stays in the report and is still shown, with this error beside
      // it.
      report.error = VESK_ERR_ALLOC;
    }
    // The reader's warnings were shown with its log under -v; the ones
    // found here are shown in any case.
    const size_t from_reader = std::min(input.warnings().size(), report.warnings.size());
    size_t shown = 0;
    for (size_t k = verbose ? from_reader : 0; k < report.warnings.size(); ++k) {
      // Without -v the index and `shown` advance together: with 14 warnings, ten are printed and
      // the message says 4 more.
      if (!verbose && shown == kWarningsShown) {
        report_usage("info", report.path + ": " +
                                 plural(report.warnings.size() - shown, "more warning", "more warnings") +
                                 ", use -v or --json");
        break;
      }
      report_usage("info", report.path + ": warning: " + report.warnings[k]);
      ++shown;
    }
    if (report.error) {
      report_error("info", report.path, report.error, report.detail);
      status = kExitFailure;
    }
    // Counts every warning, including those the limit above kept from being shown.
    if (strict && !report.warnings.empty())
      status = kExitFailure;
    if (json) {
      if (n)
        json_out += ',';
      print_json(report, &json_out);
    } else if (!report.blocks.empty() || !report.error) {
      // A file that failed without yielding a block has only its error line; otherwise the text is
      // printed, error or not.
      print_text(report);
    }
  }
  if (json) {
    json_out += "]}";
    std::puts(json_out.c_str());
  }
  // A failed write can show as late as this flush, and it makes the command fail whatever the
  // files gave.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    report_usage("info", "cannot write to standard output");
    return kExitFailure;
  }
  return status;
}

}  // namespace vesk_cli
