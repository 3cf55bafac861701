/*
 * Tests hour-window matching at the i64 extremes and across the year boundary, the station
 * distance formula, and the output names and flags of the model input sets.
 */
#include "weather/stations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "weather/model_inputs.h"

namespace om::weather {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(HourWindow, ExtremeHoursCompareExactly) {
  // hour - 1 for the lowest hour lies below the signed range; it must not wrap to the top.
  const struct {
    std::int64_t hour;
    std::int64_t start_hour, end_hour;
    bool keep;
  } cases[] = {
      {kMin, 5, kMax, false},     {kMin, kMax, kMax, false}, {kMin, kMax, 0, true},
      {kMin, kMin, kMin, false},  {kMin, kMin, kMax, false}, {kMin + 1, kMin, kMin, true},
      {kMax, kMax - 1, kMax - 1, true}, {kMax, kMax, kMin, false}, {kMax, kMax, kMax, false},
      {kMax, 0, kMin, true},      {1, kMax, kMin, false},    {1, kMax, 0, true},
  };
  for (const auto& c : cases) {
    // Both ends fall on 1/1, so only the hour comparison decides. For example, kMin+1 is kept in
    // kMin..kMin, while kMin itself is refused.
    const HourWindow w{1, 1, c.start_hour, 1, 1, c.end_hour};
    EXPECT_EQ(matches_time_range(1, 1, c.hour, w), c.keep)
        << c.hour << " in " << c.start_hour << ".." << c.end_hour;
  }
}

TEST(HourWindow, DateRangesWrapOverTheYearButNotWithinAMonth) {
  // Fields run start month, day and hour, then end month, day and hour, as the matches below show.
  const HourWindow winter{12, 1, 0, 2, 28, 23};
  EXPECT_TRUE(matches_time_range(12, 1, 1, winter));
  EXPECT_TRUE(matches_time_range(1, 31, 24, winter));
  EXPECT_TRUE(matches_time_range(2, 28, 24, winter));
  EXPECT_FALSE(matches_time_range(2, 29, 1, winter));
  EXPECT_FALSE(matches_time_range(11, 30, 1, winter));
  const HourWindow backwards{3, 10, 0, 3, 5, 23};
  // A start after the end within the same month matches no day of that month.
  for (std::int64_t day = 1; day <= 31; ++day) EXPECT_FALSE(matches_time_range(3, day, 1, backwards));
}

TEST(NearestStations, DistanceFormula) {
  // The third argument is the cosine of the reference latitude. Identical points give exactly
  // zero.
  EXPECT_EQ(station_distance_km(52.5, 13.4, std::cos(52.5 * kDegreesToRadians), 52.5, 13.4), 0.0);
  const double one_degree = station_distance_km(0, 0, 1.0, 1, 0);
  // One degree at the equator is 6378.1 km times one degree in radians, just over 111.31 km.
  EXPECT_NEAR(one_degree, 6378.1 * kDegreesToRadians, 1e-9);
  EXPECT_TRUE(one_degree > 111.31 && one_degree < 111.32);
}

TEST(ModelInputs, SetsAndNames) {
  // camelCase becomes snake_case. windDirection gets an empty key.
  EXPECT_EQ(output_key("horizontalInfraredRadiationIntensity"),
            "horizontal_infrared_radiation_intensity");
  EXPECT_EQ(output_key("windSpeed"), "wind_speed");
  EXPECT_EQ(output_key("windDirection"), "");
  EXPECT_TRUE(kEnergyBalanceIrradiance.needs_full_year);
  EXPECT_FALSE(kThermalComfort.needs_full_year);
  EXPECT_EQ(kThermalComfort.count, 7u);
}

}  // namespace
}  // namespace om::weather
