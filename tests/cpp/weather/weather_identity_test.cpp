/*
 * Tests weather identity building: length-prefixed item framing, the positional number text used
 * inside identities, and a stored identity that survives writing and re-reading a weather
 * document. It also pins several shared error message texts.
 */
#include "weather/weather_identity.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>

#include "text/number_text.h"
#include "weather/epw.h"
#include "weather/weather_error.h"

namespace om::weather {
namespace {

TEST(WeatherIdentity, FramingAndNumberText) {
  std::string out;
  frame_item(out, kIdentityVersion);
  frame_item(out, "true");
  frame_item(out, "");
  // Each item is its byte length, a colon, then the bytes. The version text is 21 bytes and an
  // empty item is "0:".
  EXPECT_EQ(out, "21:om.weather.identity/14:true0:");
  // Whole values print with no ".0", -0 prints as "0", and neither tiny nor huge values use an
  // exponent.
  const std::pair<double, std::string_view> numbers[] = {
      {20, "20"}, {20.0, "20"}, {-0.0, "0"}, {52.52, "52.52"}, {0.1, "0.1"},
      {1.5e-7, "0.00000015"}, {1e21, "1000000000000000000000"}, {-3.25, "-3.25"},
      {9999.9, "9999.9"}, {1e15, "1000000000000000"}, {1e16, "10000000000000000"},
      {1e-5, "0.00001"}, {-123456.5, "-123456.5"}};
  for (const auto& [v, want] : numbers) EXPECT_EQ(identity_number_text(v), want) << v;
}

TEST(WeatherIdentity, NumberTextFastPathIsThePositionalText) {
  // The fast path through the JSON float writer must give the positional shortest digits.
  std::uint64_t state = 12345;
  for (int i = 0; i < 200000; ++i) {
    // Xorshift step. Odd i reinterprets the raw bits as a double and skips infinities and NaN.
    // Even i builds decimal-looking values with 0 to 8 places, scaled by 10^-15 to 10^14.
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    double v;
    if (i % 2) {
      v = std::bit_cast<double>(state);
      if (!std::isfinite(v)) continue;
    } else {
      const double scale = std::pow(10.0, static_cast<int>(state % 9));
      v = std::round(std::ldexp(static_cast<double>(state >> 20), -20) * scale) / scale;
      v *= std::pow(10.0, static_cast<int>((state >> 8) % 30) - 15);
    }
    // -0.0 is compared as 0.0 because the identity text prints it as "0".
    const double folded = v == 0 ? 0.0 : v;
    ASSERT_EQ(identity_number_text(v), text::format_double(folded, text::FloatLayout::Positional))
        << v;
  }
}

TEST(WeatherIdentity, StoredIdentityEqualsTheDocumentIdentity) {
  // A LOCATION line, then 24 hourly rows on 12/31/1999 with 29 values each. Every value with k%7
  // equal to 3 is 9999.
  std::string text = "LOCATION,a,b,c,d,e,-33.95,151.18,10,3\n";
  for (int h = 1; h <= 24; ++h) {
    text.append("1999,12,31,").append(std::to_string(h)).append(",0,?,");
    for (int k = 0; k < 29; ++k) {
      text.append(k % 7 == 3 ? std::string("9999") : std::to_string(h * k * 0.37)).append(",");
    }
    text.append("\n");
  }
  auto file = read_epw(text, {});
  ASSERT_TRUE(file) << file.error().message();
  const std::string id = epw_identity(file.value());
  const std::string doc = write_weather_document(file.value(), id);
  // The identity is read back from the written document and must equal the one computed from the
  // file.
  auto again = weather_identity(doc);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again.value(), id);
  EXPECT_EQ(id.size(), 71u);
}

TEST(WeatherError, SharedTextsOfTheHourWindows) {
  // The hour windows' calendar arrays and the run identity's entries raise these same kinds.
  EXPECT_EQ(WeatherError::named(WeatherErrorKind::NonIntegerEntry, "hour").message(),
            "weatherData.hour contains a non-integer value");
  EXPECT_EQ(WeatherError::non_finite_entry("wind_speed", 3).message(),
            "field \"wind_speed\" holds a non-finite value at row 3");
  // The option name is quoted without escaping, so a"b appears raw inside the quotes.
  EXPECT_EQ(WeatherError::option(WeatherErrorKind::OptionUnknown, "a\"b").message(),
            "parse option \"a\"b\" is invalid: unknown option");
}

}  // namespace
}  // namespace om::weather
