/*
 * Reads one comma-separated EPW data row into an EpwRow, then gathers rows into per-field columns.
 * split_pieces cuts the line. parse_epw_row checks the five calendar integers with epw_integer and
 * reads each value with epw_number; a value that is unreadable, non-finite or a sentinel (per
 * is_missing) becomes a NaN gap. EpwColumns is reserved for the row count and filled by push.
 * build_epw_columns must run after the last push: it sets the gap counts and the leap and
 * contiguity flags that full_year reads.
 */
#include "weather/epw_fields.h"

#include <bit>
#include <cmath>
#include <limits>

#include "text/decimal_text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace om::weather {
namespace {

// Days before each month, February counted with 29 days.
constexpr std::array<std::int64_t, 12> kDaysBefore = {0,   31,  60,  91,  121, 152,
                                                      182, 213, 244, 274, 305, 335};
constexpr std::array<std::int64_t, 12> kMonthLength = {31, 29, 31, 30, 31, 30,
                                                       31, 31, 30, 31, 30, 31};

// The hour of the year: 1 January hour 1 is 1, 31 December hour 24 is 8760 (8784 in a leap file).
std::int64_t hour_of_year(std::int64_t month, std::int64_t day, std::int64_t hour, bool leap) {
  // month indexes the table directly, so it must be 1 to 12. Worked example, 1 March hour 1 in a
  // non-leap file: day 1 + 60 = 61, less the missing 29 February gives 60, so the result is 1 + 24
  // × 59 = 1417.
  std::int64_t day_of_year = day + kDaysBefore[static_cast<std::size_t>(month - 1)];
  if (!leap && month >= 3) --day_of_year;
  return hour + 24 * (day_of_year - 1);
}

}  // namespace

std::optional<std::int64_t> epw_integer(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // The magnitude may reach 2^63 for a negative value.
  const std::uint64_t limit =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
  std::uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Overflow is caught before it can happen. With limit 9223372036854775807 and the digits
    // 922337203685477580 already read, (limit - 8) / 10 is 922337203685477579, so a final 7 passes
    // and a final 8 is refused.
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  // Negating v - 1 and then subtracting one reaches -2^63 without ever forming +2^63 as a signed
  // value. "-0" reads as 0.
  if (negative) return v == 0 ? 0 : -static_cast<std::int64_t>(v - 1) - 1;
  return static_cast<std::int64_t>(v);
}

std::optional<double> epw_number(std::string_view text) { return text::parse_decimal(text); }

bool is_missing(const EpwField& field, double value) {
  // Examples: a relativeHumidity of 999, or of 999.0000005, is a gap, while 998.9 is kept. Under
  // AtOrAbove, an illuminance of 1000000 is a gap.
  switch (field.rule) {
    case MissingRule::EqualsSentinel: return std::fabs(value - field.sentinel) <= kSentinelTolerance;
    case MissingRule::AtOrAbove: return value >= field.sentinel;
    case MissingRule::Never: return false;
  }
  return false;
}

// Every piece but the last is cut at a comma, and the walk stops once max - 1 pieces are cut,
// leaving room for the final one. pieces must hold max views, and max must be at least 1 because a
// last piece is always written.
std::size_t split_pieces(std::string_view line, std::string_view* pieces, std::size_t max) {
  std::size_t count = 0, start = 0, i = 0;
  const auto cut_at = [&](std::size_t comma) {
    pieces[count++] = line.substr(start, comma - start);
    start = comma + 1;
  };
#if defined(__SSE2__)
  // Sixteen bytes a step: a data row is mostly short pieces.
  const __m128i comma = _mm_set1_epi8(',');
  while (count + 1 < max && i + 16 <= line.size()) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + i));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, comma)));
    while (mask != 0 && count + 1 < max) {
      // Each set bit of mask is a comma in the block. countr_zero takes the lowest and mask &
      // (mask - 1) clears it, so pieces are cut in line order.
      cut_at(i + static_cast<std::size_t>(std::countr_zero(mask)));
      mask &= mask - 1;
    }
    i += 16;
  }
#endif
  for (; i < line.size() && count + 1 < max; ++i) {
    if (line[i] == ',') cut_at(i);
  }
  // The last piece runs to the end of the line, or to the next comma when `max` cut the walk.
  std::string_view rest = line.substr(start);
  // Example with max 3 and line "a,b,c,d": "a" and "b" are cut, then rest "c,d" is cut back to
  // "c", and 3 is returned. An empty line gives one empty piece.
  if (count + 1 == max) {
    if (const std::size_t next = rest.find(','); next != std::string_view::npos) {
      rest = rest.substr(0, next);
    }
  }
  pieces[count++] = rest;
  return count;
}

// Refusals come in this order: too few pieces, a non-integer calendar piece named from
// kCalendarNames, an hour outside 1 to 24, then a month or day outside the calendar. Year and
// minute only need to be integers.
Result<EpwRow, WeatherError> parse_epw_row(std::string_view line, std::uint64_t index) {
  std::string_view pieces[kRowPieces];
  const std::size_t count = split_pieces(line, pieces, kRowPieces);
  if (count < kMinRowPieces) return fail(WeatherError::too_few_columns(index, count));
  EpwRow row;
  for (std::size_t c = 0; c < kCalendarCount; ++c) {
    const std::string_view piece = trim_piece(pieces[c]);
    const std::optional<std::int64_t> v = epw_integer(piece);
    if (!v) return fail(WeatherError::calendar_not_integer(index, kCalendarNames[c], piece));
    row.calendar[c] = *v;
  }
  if (row.hour() < 1 || row.hour() > 24) {
    return fail(WeatherError::hour_out_of_range(index, row.hour()));
  }
  if (row.month() < 1 || row.month() > 12 || row.day() < 1 ||
      row.day() > kMonthLength[static_cast<std::size_t>(row.month() - 1)]) {
    return fail(WeatherError::not_calendar_date(index, row.month(), row.day()));
  }
  // Piece 5 is never read. A row of 22 to 34 pieces leaves the later fields as gaps, so a value
  // never refuses a row: a dryBulbTemperature of 99.9 and text like "abc" both store NaN.
  for (std::size_t k = 0; k < kEpwFieldCount; ++k) {
    double value = std::numeric_limits<double>::quiet_NaN();
    const std::size_t at = kFirstValuePiece + k;
    if (at < count) {
      const std::optional<double> v = epw_number(trim_piece(pieces[at]));
      if (v && std::isfinite(*v) && !is_missing(kEpwFieldTable[k], *v)) value = *v;
    }
    row.values[k] = value;
  }
  return row;
}

EpwColumns::EpwColumns(std::size_t rows) {
  for (auto& c : calendar) c.reserve(rows);
  for (auto& c : values) c.reserve(rows);
}

void EpwColumns::push(const EpwRow& row) {
  for (std::size_t c = 0; c < kCalendarCount; ++c) calendar[c].push_back(row.calendar[c]);
  for (std::size_t k = 0; k < kEpwFieldCount; ++k) values[k].push_back(row.values[k]);
}

EpwRow EpwColumns::row(std::size_t i) const {
  EpwRow r;
  for (std::size_t c = 0; c < kCalendarCount; ++c) r.calendar[c] = calendar[c][i];
  for (std::size_t k = 0; k < kEpwFieldCount; ++k) r.values[k] = values[k][i];
  return r;
}

// Worked example of the wrap: a non-leap file that reaches 31 December hour 24 (8760) and
// continues at 1 January hour 1 (1) stays contiguous. Zero or one row leaves contiguous_hourly
// true.
void build_epw_columns(EpwColumns& columns) {
  const std::size_t n = columns.rows();
  for (std::size_t k = 0; k < kEpwFieldCount; ++k) {
    std::uint64_t gaps = 0;
    for (const double v : columns.values[k]) gaps += std::isnan(v) ? 1 : 0;
    columns.gaps[k] = gaps;
  }
  const auto& month = columns.calendar[static_cast<std::size_t>(Calendar::Month)];
  const auto& day = columns.calendar[static_cast<std::size_t>(Calendar::Day)];
  const auto& hour = columns.calendar[static_cast<std::size_t>(Calendar::Hour)];
  bool leap = false;
  // A single 29 February row switches every hour number to the 8784-hour year.
  for (std::size_t i = 0; i < n && !leap; ++i) leap = month[i] == 2 && day[i] == 29;
  columns.is_leap_year = leap;
  const std::int64_t year_hours = leap ? 8784 : 8760;
  bool contiguous = true;
  for (std::size_t i = 1; i < n && contiguous; ++i) {
    const std::int64_t a = hour_of_year(month[i - 1], day[i - 1], hour[i - 1], leap);
    const std::int64_t b = hour_of_year(month[i], day[i], hour[i], leap);
    contiguous = b == a + 1 || (a == year_hours && b == 1);
  }
  columns.contiguous_hourly = contiguous;
}

bool full_year(const EpwColumns& columns) {
  const std::size_t n = columns.rows();
  if (!columns.contiguous_hourly || n != (columns.is_leap_year ? 8784u : 8760u)) return false;
  const auto at = [&](Calendar c, std::size_t i) {
    return columns.calendar[static_cast<std::size_t>(c)][i];
  };
  return at(Calendar::Month, 0) == 1 && at(Calendar::Day, 0) == 1 && at(Calendar::Hour, 0) == 1 &&
         at(Calendar::Month, n - 1) == 12 && at(Calendar::Day, n - 1) == 31 &&
         at(Calendar::Hour, n - 1) == 24;
}

}  // namespace om::weather
