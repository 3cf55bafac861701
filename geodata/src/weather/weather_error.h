#pragma once
// Refusals of the weather area: one kind per message, one table. The texts the hour windows and
// the run identity share with the document identity are one kind each (a calendar entry that is
// no integer, a value entry that is no number), and every option refusal fills one template.

#include <cstdint>
#include <string>
#include <string_view>

#include "json/json_error.h"

namespace om::weather {

enum class WeatherErrorKind : std::uint8_t {
  NotJson,             // the JSON reader's own message
  OptionUnknown,       // O1
  OptionNotPositive,   // O2
  OptionAboveBound,    // O3
  OptionsNotObject,    // O4
  TooLarge,            // E1
  NoLocation,          // E2
  LocationField,       // E3
  NoDataRows,          // E4
  TooManyRows,         // E5
  DeclaredRate,        // E6
  RepeatedHour,        // E7
  TooFewColumns,       // D1
  CalendarNotInteger,  // D2
  HourOutOfRange,      // D3
  NotCalendarDate,     // D4
  MissingMember,       // W1, I1
  NotFiniteNumber,     // W2, I3
  HourBasisNotString,  // W3
  RowsNotInteger,      // W4
  LeapNotBoolean,      // W5
  RateNotInteger,      // W6
  NotArray,            // W7, I5
  NonIntegerEntry,     // W8 (and the hour windows' calendar arrays)
  NonFiniteEntry,      // W9, I6
  ColumnsNotObject,    // I2
  WindowNotInteger,    // I4
  WindowField,         // R1, M1, M5
  NoWeatherData,       // R2
  NoColumnArray,       // R3, M7
  WrongColumnLength,   // R5, M8
  SolarModelNotRead,   // M2
  SolarModelUnknown,   // M3
  NoInputSet,          // M4
  DocumentMissing,     // M6
  NullInWindow,        // M9
  NotFullYear,         // M10
  NoStations,          // the station catalog without a "stations" array
  Count,
};

class WeatherError {
 public:
  static WeatherError not_json(const json::JsonError& e) {
    return WeatherError(WeatherErrorKind::NotJson).text(e.message());
  }
  // An option refusal naming the option ("options" for O4).
  static WeatherError option(WeatherErrorKind kind, std::string_view name) {
    return WeatherError(kind).text(name);
  }
  // O3: `value` is the option's literal as written.
  static WeatherError option_above_bound(std::string_view name, std::string_view value,
                                         std::uint64_t bound) {
    return WeatherError(WeatherErrorKind::OptionAboveBound).text(name).text2(value).count(bound);
  }
  static WeatherError plain(WeatherErrorKind kind) { return WeatherError(kind); }
  // A refusal naming a path, a member, a column or a calendar field.
  static WeatherError named(WeatherErrorKind kind, std::string_view name) {
    return WeatherError(kind).text(name);
  }
  static WeatherError limit(WeatherErrorKind kind, std::uint64_t limit) {
    return WeatherError(kind).count(limit);
  }
  static WeatherError location_field(std::string_view member, std::string_view piece) {
    return WeatherError(WeatherErrorKind::LocationField).text(member).text2(piece);
  }
  static WeatherError declared_rate(std::int64_t rate) {
    return WeatherError(WeatherErrorKind::DeclaredRate).number(rate);
  }
  static WeatherError repeated_hour(std::uint64_t row) {
    return WeatherError(WeatherErrorKind::RepeatedHour).row(row).count(row - 1);
  }
  static WeatherError too_few_columns(std::uint64_t row, std::uint64_t pieces) {
    return WeatherError(WeatherErrorKind::TooFewColumns).row(row).count(pieces);
  }
  static WeatherError calendar_not_integer(std::uint64_t row, std::string_view field,
                                           std::string_view piece) {
    return WeatherError(WeatherErrorKind::CalendarNotInteger).row(row).text(field).text2(piece);
  }
  static WeatherError hour_out_of_range(std::uint64_t row, std::int64_t hour) {
    return WeatherError(WeatherErrorKind::HourOutOfRange).row(row).number(hour);
  }
  static WeatherError not_calendar_date(std::uint64_t row, std::int64_t month, std::int64_t day) {
    return WeatherError(WeatherErrorKind::NotCalendarDate).row(row).number(month).number2(day);
  }
  // R5 / M8: the member, its length and the row count it should have.
  static WeatherError wrong_column_length(std::string_view member, std::uint64_t length,
                                          std::uint64_t rows) {
    return WeatherError(WeatherErrorKind::WrongColumnLength).text(member).row(length).count(rows);
  }
  // M9: the field and the position within the selected window.
  static WeatherError null_in_window(std::string_view field, std::uint64_t position) {
    return WeatherError(WeatherErrorKind::NullInWindow).text(field).row(position);
  }
  // M10: the selected row count and the full-year row count.
  static WeatherError not_full_year(std::uint64_t selected, std::uint64_t full_year) {
    return WeatherError(WeatherErrorKind::NotFullYear).row(selected).count(full_year);
  }
  // M3: the solar model as given.
  static WeatherError solar_model_unknown(std::string_view given) {
    return WeatherError(WeatherErrorKind::SolarModelUnknown).text("solar_model").text2(given);
  }
  // M2: the analysis type that reads no solar model.
  static WeatherError solar_model_not_read(std::string_view analysis_type) {
    return WeatherError(WeatherErrorKind::SolarModelNotRead)
        .text("solar_model")
        .text2(analysis_type);
  }
  // W9 / I6: the column and the entry's 0-based position.
  static WeatherError non_finite_entry(std::string_view column, std::uint64_t position) {
    return WeatherError(WeatherErrorKind::NonFiniteEntry).text(column).row(position);
  }

  WeatherErrorKind kind() const { return kind_; }
  std::string message() const;

 private:
  explicit WeatherError(WeatherErrorKind kind) : kind_(kind) {}
  WeatherError&& text(std::string_view s) && { text_ = s; return std::move(*this); }
  WeatherError&& text2(std::string_view s) && { text2_ = s; return std::move(*this); }
  WeatherError&& row(std::uint64_t v) && { row_ = v; return std::move(*this); }
  WeatherError&& count(std::uint64_t v) && { count_ = v; return std::move(*this); }
  WeatherError&& number(std::int64_t v) && { number_ = v; return std::move(*this); }
  WeatherError&& number2(std::int64_t v) && { number2_ = v; return std::move(*this); }

  WeatherErrorKind kind_;
  std::string text_;
  std::string text2_;
  std::uint64_t row_ = 0;
  std::uint64_t count_ = 0;
  std::int64_t number_ = 0;
  std::int64_t number2_ = 0;
};

}  // namespace om::weather
