/*
 * Turns a WeatherError into its message text. kRows pairs each kind with a template, and message()
 * fills the template for kind_ from the error's six stored fields in a fixed order, so {0} is
 * text, {1} text2, {2} row, {3} count, {4} number and {5} number2. For example, too_few_columns(7,
 * 15) stores row 7 and count 15 and reads "EPW data row 7 has 15 columns, fewer than the required
 * 22". Each macro prefix joins the literal after it at compile time, so every template stays one
 * string literal, and both macros are undefined after the table.
 */
#include "weather/weather_error.h"

#include "core/error_table.h"
#include "core/message.h"

namespace om::weather {
namespace {

using K = WeatherErrorKind;

// Names and pieces are inserted as they stand: the quotes around them are part of the template.
#define OM_OPTION "parse option \"{0}\" is invalid: "
// Prefix of every refusal raised while a document's weather identity is read. A new template using
// it must still put its member name where the placeholder expects it.
#define OM_NO_IDENTITY "this document has no provable weather identity: "

// Every template is filled from {text, text2, row, count, number, number2}.
constexpr ErrorRow<K> kRows[] = {
    {K::NotJson, "{0}"},
    {K::OptionUnknown, OM_OPTION "unknown option"},
    {K::OptionNotPositive, OM_OPTION "expected a positive integer"},
    {K::OptionAboveBound, OM_OPTION "{1} is above the kernel bound {3}"},
    {K::OptionsNotObject, OM_OPTION "expected a JSON object or null"},
    {K::TooLarge, "EPW input is larger than {3} bytes"},
    {K::NoLocation, "EPW file has no LOCATION header line"},
    {K::LocationField, "LOCATION field \"{0}\" is malformed or out of range: {1}"},
    {K::NoDataRows, "EPW file has no data rows"},
    {K::TooManyRows, "EPW file has more than {3} data rows"},
    {K::DeclaredRate,
     "sub-hourly EPW data is not supported: DATA PERIODS declares {4} records per hour"},
    {K::RepeatedHour, "sub-hourly EPW data is not supported: row {2} repeats the hour of row {3}"},
    {K::TooFewColumns, "EPW data row {2} has {3} columns, fewer than the required 22"},
    {K::CalendarNotInteger, "EPW row {2}: calendar field \"{0}\" is not an integer: {1}"},
    {K::HourOutOfRange, "EPW row {2}: hour {4} is outside the EPW range 1..24"},
    {K::NotCalendarDate, "EPW row {2}: {4}/{5} is not a calendar date"},
    {K::MissingMember, OM_NO_IDENTITY "no \"{0}\""},
    {K::NotFiniteNumber, OM_NO_IDENTITY "\"{0}\" is not a finite number"},
    {K::HourBasisNotString, OM_NO_IDENTITY "time.hour_basis is not a string"},
    {K::RowsNotInteger, OM_NO_IDENTITY "period.rows is not an integer"},
    {K::LeapNotBoolean, OM_NO_IDENTITY "period.is_leap_year is not a boolean"},
    {K::RateNotInteger, OM_NO_IDENTITY "period.records_per_hour is not an integer"},
    {K::NotArray, OM_NO_IDENTITY "{0} is not an array"},
    {K::NonIntegerEntry, "weatherData.{0} contains a non-integer value"},
    {K::NonFiniteEntry, "field \"{0}\" holds a non-finite value at row {2}"},
    {K::ColumnsNotObject, OM_NO_IDENTITY "\"columns\" is not an object"},
    {K::WindowNotInteger, OM_NO_IDENTITY "window.{0} is not an integer"},
    {K::WindowField, "time_period missing integer field \"{0}\""},
    {K::NoWeatherData, "station missing a \"weatherData\" object"},
    {K::NoColumnArray, "weatherData missing a \"{0}\" array"},
    {K::WrongColumnLength, "weatherData.{0} has {2} entries, expected {3} (or 0)"},
    {K::SolarModelNotRead,
     OM_OPTION "only \"energy-balance\" reads a solar model; \"{1}\" does not"},
    {K::SolarModelUnknown, OM_OPTION "expected \"irradiance\" or \"legacy-flat\", got \"{1}\""},
    {K::NoInputSet, "no weather input set is defined for analysis type \"{0}\""},
    {K::DocumentMissing, "weather document missing \"{0}\""},
    {K::NullInWindow, "field \"{0}\" has no value at row {2} of the selected window"},
    {K::NotFullYear, "this model needs a full year: the window selects {2} rows, not {3}"},
    {K::NoStations, "catalog missing a \"stations\" array"},
};

#undef OM_OPTION
#undef OM_NO_IDENTITY

}  // namespace

// A factory that stores a value in the wrong field puts it under the wrong placeholder. For
// example, repeated_hour(5) stores row 5 and count 4, which gives "row 5 repeats the hour of row
// 4".
std::string WeatherError::message() const {
  // The views point into text_ and text2_, which this object keeps alive for the whole call.
  return format_message(row_text<kRows>(kind_), {std::string_view(text_), std::string_view(text2_),
                                                 row_, count_, number_, number2_});
}

}  // namespace om::weather
