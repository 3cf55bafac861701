/*
 * Turns the bytes of an EPW weather file into a compact JSON weather document and its identity.
 * weather_parse_epw reads the limits first, then read_epw decodes the text and scans its lines
 * once, keeping the data rows and the first LOCATION and DATA PERIODS lines as views. It then
 * parses those into an EpwFile, refusing a missing location, bad numbers, no rows, too many rows,
 * a declared rate other than 1 or a repeated hour. epw_identity feeds the typed columns through
 * ColumnSource into the identity writer, and write_weather_document streams everything into one
 * string.
 */
#include "weather/epw.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "json/json_reader.h"
#include "json/string_escape.h"
#include "text/json_float.h"
#include "text/number_text.h"
#include "text/utf8.h"
#include "text/utf8_valid.h"
#include "text/white_space.h"
#include "weather/json_integer.h"
#include "weather/weather_identity.h"

namespace om::weather {
namespace {

using K = WeatherErrorKind;

constexpr std::string_view kBom = "\xEF\xBB\xBF";
// Compared against line starts with ASCII letters upper-cased, so both keywords are upper case and
// end in their comma.
constexpr std::string_view kLocationKeyword = "LOCATION,";
constexpr std::string_view kDataPeriodsKeyword = "DATA PERIODS,";
// LOCATION pieces: the five texts from piece 1, the four numbers from piece 6.
constexpr std::size_t kLocationPieces = 10;
// The keyword, the period count (piece 1) and the records-per-hour rate (piece 2).
constexpr std::size_t kDataPeriodsPieces = 3;

// A recognised option: its JSON key, the EpwLimits field it sets through a pointer to member, and
// the kernel bound it may not exceed.
struct Option {
  std::string_view name;
  std::uint64_t EpwLimits::*limit;
  std::uint64_t bound;
};
constexpr Option kOptions[] = {
    {"max_bytes", &EpwLimits::max_bytes, kMaxEpwBytes},
    {"max_rows", &EpwLimits::max_rows, kMaxEpwRows},
};

// The text after a byte-order mark: UTF-8 as it stands, otherwise every byte read as the
// ISO-8859-1 character of its number, transcoded once so one path trims and splits.
std::string_view decode_text(std::string_view bytes, std::string& transcoded) {
  // The mark is dropped only at the very start and before the UTF-8 check, so a marked UTF-8 file
  // still returns a view into `bytes`.
  if (bytes.substr(0, kBom.size()) == kBom) bytes.remove_prefix(kBom.size());
  // Valid UTF-8 comes back as a view into the caller's bytes; otherwise the result views
  // `transcoded`, which must outlive it.
  if (text::utf8_valid(bytes)) return bytes;
  // A Latin-1 byte takes at most two UTF-8 bytes, so twice the size is enough.
  transcoded.reserve(bytes.size() * 2);
  for (const char c : bytes) text::append_utf8(transcoded, static_cast<unsigned char>(c));
  return transcoded;
}

// Calls `each(line)` for the pieces between CR and LF characters that are not empty.
template <class Each>
void for_each_line(std::string_view text, Each&& each) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    // Each LF-delimited stretch is split again at every CR, so "a\r\nb" gives "a" then "b", and
    // "\n\n" gives nothing.
    const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    const char* const stop = lf ? static_cast<const char*>(lf) : end;
    while (p < stop) {
      const void* cr = std::memchr(p, '\r', static_cast<std::size_t>(stop - p));
      const char* const cut = cr ? static_cast<const char*>(cr) : stop;
      if (cut > p) each(std::string_view(p, static_cast<std::size_t>(cut - p)));
      // Steps over the CR just found; with no CR left, `cut` is `stop` and the inner loop ends.
      p = cut + (cr ? 1 : 0);
    }
    // Steps over the LF; when `stop` is `end` this ends the outer loop.
    p = stop + 1;
  }
}

// Whether the line, without its leading white space and with ASCII letters upper-cased, begins
// with `keyword`.
bool starts_with_keyword(std::string_view line, std::string_view keyword) {
  // Only the line's letters are upper-cased, so the keyword itself must already be upper case.
  const std::string_view head = text::trim_white_space(line);
  // Trimming both ends keeps the start; a keyword ends in a comma, so the end never cuts it.
  if (head.size() < keyword.size()) return false;
  for (std::size_t i = 0; i < keyword.size(); ++i) {
    char c = head[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != keyword[i]) return false;
  }
  return true;
}

// A line is a data row when its text before the first comma, trimmed, reads as an integer:
// "1989,1,1,..." does, "LOCATION,..." does not.
bool is_data_row(std::string_view line) {
  const void* comma = std::memchr(line.data(), ',', line.size());
  const std::size_t length =
      comma ? static_cast<std::size_t>(static_cast<const char*>(comma) - line.data()) : line.size();
  return epw_integer(trim_piece(line.substr(0, length))).has_value();
}

// Piece `i` of a split line, trimmed; the empty text when the line has no such piece.
std::string_view piece_at(const std::string_view* pieces, std::size_t count, std::size_t i) {
  // A short line yields empty pieces rather than reading past `count`, so a missing number fails
  // the range check instead.
  return i < count ? trim_piece(pieces[i]) : std::string_view();
}

// Piece 0 is the keyword; pieces 1 to 5 are the texts, and number i is piece 6 + i, so latitude is
// piece 6. A missing text becomes an empty string without refusal.
Status<WeatherError> read_location(std::string_view line, EpwFile& file) {
  std::string_view pieces[kLocationPieces];
  const std::size_t count = split_pieces(line, pieces, kLocationPieces);
  for (std::size_t i = 0; i < kLocationTexts.size(); ++i) {
    file.location_texts[i] = std::string(piece_at(pieces, count, 1 + i));
  }
  for (std::size_t i = 0; i < kLocationRanges.size(); ++i) {
    const LocationRange& range = kLocationRanges[i];
    const std::string_view piece = piece_at(pieces, count, 1 + kLocationTexts.size() + i);
    const std::optional<double> v = epw_number(piece);
    // NaN, infinities and values outside the closed range are refused with the field's name and
    // its raw piece; a time zone of 15 fails against the high of 14.
    if (!v || !std::isfinite(*v) || *v < range.low || *v > range.high) {
      return fail(WeatherError::location_field(range.name, piece));
    }
    file.location_numbers[i] = *v;
  }
  return Ok{};
}

constexpr bool identity_calendar_leads() {
  for (std::size_t i = 0; i < kIdentityCalendar.size(); ++i) {
    if (kIdentityCalendar[i] != kCalendarNames[i]) return false;
  }
  return true;
}
// ColumnSource::calendar passes the identity's index straight into the file's calendar columns,
// which holds only if the identity's calendar names are the file's leading ones.
static_assert(identity_calendar_leads(), "the identity's calendar columns are the file's first four");

// The identity source of a file read here: every member is present and typed.
class ColumnSource {
 public:
  explicit ColumnSource(const EpwFile& file) : file_(file) {}
  // Every accessor returns Ok: a file from read_epw holds every member the identity asks for.
  Status<WeatherError> open() { return Ok{}; }
  Result<double, WeatherError> location_number(std::size_t i) { return file_.location_numbers[i]; }
  Result<std::string_view, WeatherError> hour_basis() { return kHourBasis; }
  Result<std::uint64_t, WeatherError> rows() { return std::uint64_t{file_.columns.rows()}; }
  Result<bool, WeatherError> is_leap_year() { return file_.columns.is_leap_year; }
  // read_epw refuses any declared rate other than 1, so every file read here is hourly.
  Result<std::int64_t, WeatherError> records_per_hour() { return std::int64_t{1}; }

  template <class Sink>
  Status<WeatherError> calendar(std::size_t i, Sink&& each) {
    for (const std::int64_t v : file_.columns.calendar[i]) each(v);
    return Ok{};
  }

  template <class Sink>
  Status<WeatherError> values(std::size_t i, Sink&& each) {
    for (const double v : file_.columns.values[value_field(i)]) {
      // NaN marks a gap in a column and reaches the identity as an absent value.
      if (std::isnan(v)) {
        each(std::nullopt);
      } else {
        each(v);
      }
    }
    return Ok{};
  }

 private:
  // Maps an identity value column to its EPW field by name, scanning the field table on each call.
  static std::size_t value_field(std::size_t i) {
    for (std::size_t k = 0; k < kEpwFieldCount; ++k) {
      if (kEpwFieldTable[k].name == kIdentityValues[i]) return k;
    }
    return kEpwFieldCount;  // every identity column is an EPW field
  }
  // A reference only: the source must not outlive the file it reads.
  const EpwFile& file_;
};

// The name is written without escaping; every caller passes a fixed table name.
void key(std::string& out, std::string_view name) {
  out += '"';
  out += name;
  out += "\":";
}

void string_member(std::string& out, std::string_view name, std::string_view value) {
  key(out, name);
  json::append_json_string(out, value);
}

void int_member(std::string& out, std::string_view name, std::int64_t v) {
  key(out, name);
  text::append_i64(out, v);
}

void bool_member(std::string& out, std::string_view name, bool v) {
  key(out, name);
  out += v ? "true" : "false";
}

// The four calendar fields of row `i` as one object; `i` must be below the row count.
void calendar_point(std::string& out, std::string_view name, const EpwColumns& c, std::size_t i) {
  key(out, name);
  out += '{';
  for (std::size_t f = 0; f < 4; ++f) {
    if (f) out += ',';
    int_member(out, kCalendarNames[f], c.calendar[f][i]);
  }
  out += '}';
}

}  // namespace

Result<EpwLimits, WeatherError> parse_epw_options(std::string_view options_json) {
  auto doc = json::parse(options_json);
  if (!doc) return fail(WeatherError::not_json(doc.error()));
  const json::Value root = doc.value().root();
  EpwLimits limits;
  // A JSON null means no options: the kernel bounds stand.
  if (root.is_null()) return limits;
  if (!root.is_object()) return fail(WeatherError::option(K::OptionsNotObject, "options"));
  for (const json::Member m : root.members()) {
    const Option* option = nullptr;
    for (const Option& o : kOptions) {
      if (o.name == m.key) option = &o;
    }
    // Members are judged in order, so the first bad member decides the error; a repeated key is
    // judged again and overwrites.
    if (!option) return fail(WeatherError::option(K::OptionUnknown, m.key));
    const std::optional<std::uint64_t> v = json_u64(m.value);
    const bool positive_literal = is_integer_literal(m.value) && m.value.raw()[0] != '-';
    // A present value must not be 0. An absent one is refused unless the literal is a non-negative
    // integer, so "-1", 1.5 and "x" all fail here.
    if (v ? *v == 0 : !positive_literal) {
      return fail(WeatherError::option(K::OptionNotPositive, m.key));
    }
    // A literal past 2^64 - 1 is an integer too, and above every bound.
    if (!v || *v > option->bound) {
      return fail(WeatherError::option_above_bound(m.key, m.value.raw(), option->bound));
    }
    // Writes the matched field through its pointer to member.
    limits.*(option->limit) = *v;
  }
  return limits;
}

Result<EpwFile, WeatherError> read_epw(std::string_view bytes, const EpwLimits& limits) {
  // Checked on the raw bytes, a byte-order mark included, before any transcoding.
  if (bytes.size() > limits.max_bytes) return fail(WeatherError::limit(K::TooLarge, limits.max_bytes));
  std::string transcoded;
  // `transcoded` lives to the end of this function, so every view kept below stays valid while the
  // rows are parsed.
  const std::string_view text = decode_text(bytes, transcoded);

  std::optional<std::string_view> location, data_periods;
  std::vector<std::string_view> rows;
  std::uint64_t row_count = 0;
  // Data rows are tested first, and only the first LOCATION and DATA PERIODS lines are kept; later
  // ones are ignored.
  for_each_line(text, [&](std::string_view line) {
    if (is_data_row(line)) {
      // Views are kept up to the limit only: one more row refuses the file unread.
      if (row_count++ < limits.max_rows) rows.push_back(line);
    } else if (!location && starts_with_keyword(line, kLocationKeyword)) {
      location = line;
    } else if (!data_periods && starts_with_keyword(line, kDataPeriodsKeyword)) {
      data_periods = line;
    }
  });

  EpwFile file;
  if (!location) return fail(WeatherError::plain(K::NoLocation));
  if (auto read = read_location(*location, file); !read) return fail(std::move(read).error());

  // The rate is read here but refused only after the rows parse, so a bad row is reported before a
  // bad rate.
  std::optional<std::int64_t> declared_rate;
  if (data_periods) {
    std::string_view pieces[kDataPeriodsPieces];
    const std::size_t count = split_pieces(*data_periods, pieces, kDataPeriodsPieces);
    file.data_periods = epw_integer(piece_at(pieces, count, 1));
    declared_rate = epw_integer(piece_at(pieces, count, 2));
  }

  if (row_count == 0) return fail(WeatherError::plain(K::NoDataRows));
  if (row_count > limits.max_rows) return fail(WeatherError::limit(K::TooManyRows, limits.max_rows));

  EpwColumns columns(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The row's index goes along so a refusal can name the row.
    auto row = parse_epw_row(rows[i], i);
    if (!row) return fail(std::move(row).error());
    columns.push(row.value());
  }
  if (declared_rate && *declared_rate != 1) return fail(WeatherError::declared_rate(*declared_rate));
  const auto& month = columns.calendar[static_cast<std::size_t>(Calendar::Month)];
  const auto& day = columns.calendar[static_cast<std::size_t>(Calendar::Day)];
  const auto& hour = columns.calendar[static_cast<std::size_t>(Calendar::Hour)];
  // Only neighbouring rows are compared: two consecutive rows both at month 1, day 1, hour 1 are
  // refused with index 1.
  for (std::size_t k = 1; k < columns.rows(); ++k) {
    if (month[k] == month[k - 1] && day[k] == day[k - 1] && hour[k] == hour[k - 1]) {
      return fail(WeatherError::repeated_hour(k));
    }
  }
  // The columns are finished before full_year reads them and before they move into the file.
  build_epw_columns(columns);
  file.full_year = full_year(columns);
  file.columns = std::move(columns);
  return file;
}

std::string epw_identity(const EpwFile& file) {
  ColumnSource source(file);
  FramedDigest digest;
  // A file read here always has every member the identity needs.
  (void)write_identity_items(source, digest);
  return digest.identity();
}

std::string write_weather_document(const EpwFile& file, std::string_view identity) {
  const EpwColumns& c = file.columns;
  const std::size_t n = c.rows();
  std::string out;
  // About 5 digits a calendar entry and 8 a value; growth past the estimate is rare.
  out.reserve(4096 + n * (kCalendarCount * 5 + kEpwFieldCount * 8));
  out += '{';
  string_member(out, "schema", kWeatherSchema);
  out += ',';
  key(out, "location");
  out += '{';
  // Every text member takes a trailing comma because the four numbers always follow.
  for (std::size_t i = 0; i < kLocationTexts.size(); ++i) {
    string_member(out, kLocationTexts[i], file.location_texts[i]);
    out += ',';
  }
  for (std::size_t i = 0; i < kLocationRanges.size(); ++i) {
    if (i) out += ',';
    key(out, kLocationRanges[i].name);
    text::append_json_float(out, file.location_numbers[i]);
  }
  out += "},";
  key(out, "period");
  out += '{';
  int_member(out, "rows", static_cast<std::int64_t>(n));
  out += ',';
  int_member(out, "records_per_hour", 1);
  out += ',';
  bool_member(out, "is_leap_year", c.is_leap_year);
  out += ',';
  calendar_point(out, "first", c, 0);
  out += ',';
  // A file from read_epw has at least one row, so n - 1 is a real row.
  calendar_point(out, "last", c, n - 1);
  out += ',';
  bool_member(out, "full_year", file.full_year);
  out += ',';
  bool_member(out, "contiguous_hourly", c.contiguous_hourly);
  out += ',';
  key(out, "data_periods");
  if (file.data_periods) {
    text::append_i64(out, *file.data_periods);
  } else {
    out += "null";
  }
  out += "},";
  key(out, "time");
  out += '{';
  string_member(out, "hour_basis", kHourBasis);
  out += ',';
  string_member(out, "epw_hour_range", kEpwHourRange);
  out += "},";
  key(out, "fields");
  out += '[';
  // Each calendar name takes a trailing comma because the EPW field names follow.
  for (std::size_t f = 0; f < kCalendarCount; ++f) {
    json::append_json_string(out, kCalendarNames[f]);
    out += ',';
  }
  for (std::size_t k = 0; k < kEpwFieldCount; ++k) {
    if (k) out += ',';
    json::append_json_string(out, kEpwFieldTable[k].name);
  }
  out += "],";
  key(out, "values");
  out += '{';
  for (std::size_t f = 0; f < kCalendarCount; ++f) {
    key(out, kCalendarNames[f]);
    out += '[';
    for (std::size_t i = 0; i < n; ++i) {
      if (i) out += ',';
      text::append_i64(out, c.calendar[f][i]);
    }
    // Each calendar column ends in "],", since the value columns follow.
    out += "],";
  }
  for (std::size_t k = 0; k < kEpwFieldCount; ++k) {
    if (k) out += ',';
    key(out, kEpwFieldTable[k].name);
    out += '[';
    for (std::size_t i = 0; i < n; ++i) {
      if (i) out += ',';
      // A gap is NaN in the column, which the float writer spells null.
      text::append_json_float(out, c.values[k][i]);
    }
    out += ']';
  }
  out += "},";
  key(out, "missing");
  out += '{';
  bool first_field = true;
  // Only fields with gaps appear, each listing the row indices of its NaN values; NaN at rows 3
  // and 7 gives [3,7].
  for (std::size_t k = 0; k < kEpwFieldCount; ++k) {
    if (c.gaps[k] == 0) continue;
    if (!first_field) out += ',';
    first_field = false;
    key(out, kEpwFieldTable[k].name);
    out += '[';
    bool first_row = true;
    for (std::size_t i = 0; i < n; ++i) {
      if (!std::isnan(c.values[k][i])) continue;
      if (!first_row) out += ',';
      first_row = false;
      text::append_u64(out, i);
    }
    out += ']';
  }
  out += "},";
  key(out, "identity");
  out += '{';
  string_member(out, "version", kIdentityVersion);
  out += ',';
  string_member(out, "value", identity);
  out += "}}";
  return out;
}

Result<std::string, WeatherError> parse_epw(std::string_view bytes, const EpwLimits& limits) {
  auto file = read_epw(bytes, limits);
  if (!file) return fail(std::move(file).error());
  // The identity is computed from the same parsed file before the document is written around it.
  return write_weather_document(file.value(), epw_identity(file.value()));
}

Result<std::string, WeatherError> weather_parse_epw(std::string_view text,
                                                    std::string_view options_json) {
  // The options are judged first, so a bad option is reported even when the text is also bad.
  auto limits = parse_epw_options(options_json);
  if (!limits) return fail(std::move(limits).error());
  return parse_epw(text, limits.value());
}

}  // namespace om::weather
