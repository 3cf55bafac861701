/*
 * Tests estimate_sun_context_loss, which takes a SunContextQuery and returns a JSON object string
 * whose message, severity and sun-elevation fields the tests read. Every variation starts from one
 * query at lat 52.5, lon 13.4 for 21 December, hours 8 to 16, and changes single fields. Input
 * checks run in a fixed order, and the first failing one decides the message. A sample range with
 * no hours yields a Cannot evaluate answer with null fields.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json/json_reader.h"
#include "preflight/sun_context.h"

namespace om::preflight {
namespace {

// A full answer's message, severity and key order are checked in the Python suite against a
// transcription of the formulas; here: the ordering of the checks and the texts without numbers.
SunContextQuery berlin_december() {
  SunContextQuery q;
  q.lat = 52.5;
  q.lon = 13.4;
  // Start and end share one day, so only the hours vary across the samples.
  q.start_month = q.end_month = 12;
  q.start_day = q.end_day = 21;
  q.start_hour = 8;
  q.end_hour = 16;
  return q;
}

std::string message_of(const std::string& answer) {
  // The result of find is dereferenced without a check, so each answer must carry a message key.
  auto doc = json::parse(answer);
  EXPECT_TRUE(doc.ok());
  return std::string(doc.value().root().find("message")->as_string());
}

TEST(SunContext, ChecksComeInTheirOrder) {
  // Three fields are made invalid at once, and each fix exposes the next check: height,
  // start_month, end_day, end_hour, lat, then lon. end_hour = 24 is set before start_month is
  // fixed, yet it is reported after it.
  SunContextQuery q = berlin_december();
  q.typical_building_height_m = 0;
  q.start_month = 0;
  q.lat = 95;
  EXPECT_EQ(message_of(estimate_sun_context_loss(q)),
            "Cannot evaluate: typical_building_height_m must be positive.");
  q.typical_building_height_m = 25;
  q.end_hour = 24;
  EXPECT_EQ(message_of(estimate_sun_context_loss(q)),
            "Cannot evaluate: start_month=0 out of range [1, 12].");
  q.start_month = 12;
  q.end_day = -3;
  EXPECT_EQ(message_of(estimate_sun_context_loss(q)),
            "Cannot evaluate: end_day=-3 out of range [1, 31].");
  q.end_day = 21;
  EXPECT_EQ(message_of(estimate_sun_context_loss(q)),
            "Cannot evaluate: end_hour=24 out of range [0, 23].");
  q.end_hour = 16;
  EXPECT_EQ(message_of(estimate_sun_context_loss(q)), "Cannot evaluate: lat=95.0 out of range [-90, 90].");
  q.lat = std::nan("");
  // NaN fails the lat range check and prints as nan.
  EXPECT_EQ(message_of(estimate_sun_context_loss(q)), "Cannot evaluate: lat=nan out of range [-90, 90].");
  q.lat = 52.5;
  q.lon = -181;
  EXPECT_EQ(message_of(estimate_sun_context_loss(q)),
            "Cannot evaluate: lon=-181.0 out of range [-180, 180].");
}

TEST(SunContext, CannotEvaluateAnswerShape) {
  SunContextQuery q = berlin_december();
  q.start_hour = 10;
  // With start_hour above end_hour, no hour is sampled.
  q.end_hour = 9;
  EXPECT_EQ(estimate_sun_context_loss(q),
            "{\"severity\":\"info\",\"message\":\"Cannot evaluate: the supplied date range produced "
            "zero samples (start_day exceeds the maximum day for the only month sampled).\","
            "\"min_sun_elevation_deg\":null,\"min_sun_elevation_month\":null,"
            "\"min_sun_elevation_day\":null,\"min_sun_elevation_hour\":null,\"pattern\":null,"
            "\"buffer_breakeven_height_m\":0.0,\"shadow_at_typical_building_m\":null,"
            "\"shadow_at_max_building_m\":null}");
}

TEST(SunContext, WarningOnAWinterMorning) {
  const std::string answer = estimate_sun_context_loss(berlin_december());
  // The unmodelled reach is the shadow minus the buffer: 367 - 128 = 239 m.
  EXPECT_EQ(message_of(answer),
            "Context buffer is too small for the chosen sun angle. At 4\u00B0 on 12-21 09:00 "
            "(Northern hemisphere, winter, late morning), 25 m typical buildings cast "
            "approximately 367 m shadows but the buffer is only 128 m. Shadows from buildings up "
            "to 239 m beyond each tile edge are not modelled. Consider using a 50 % tile overlap "
            "or restricting the time window to higher-sun hours.");
  EXPECT_NE(answer.find("\"severity\":\"warning\""), std::string::npos);
  // The lowest sample is reported as hour 9, although sampling starts at 8.
  EXPECT_NE(answer.find("\"min_sun_elevation_hour\":9,"), std::string::npos);
}

TEST(SunContext, NoUsefulSunKeepsTheLowestSample) {
  SunContextQuery q = berlin_december();
  q.lat = 60;
  q.start_hour = 0;
  // At lat 60 every hour from 0 to 4 is below the horizon, so the warning gives way to a no-sun
  // message. The lowest sample, hour 0, is still reported.
  q.end_hour = 4;
  const std::string answer = estimate_sun_context_loss(q);
  EXPECT_EQ(message_of(answer),
            "No useful direct sun in the window at lat 60.00\u00B0: every sampled hour is below "
            "the horizon. The context-buffer warning does not apply because direct sun hours will "
            "be approximately zero everywhere.");
  EXPECT_NE(answer.find("\"min_sun_elevation_hour\":0,"), std::string::npos);
  // A NaN offset makes every elevation NaN: no sample ever replaces the start value.
  q.timezone_offset_h = std::nan("");
  const std::string nan_answer = estimate_sun_context_loss(q);
  EXPECT_NE(nan_answer.find("\"min_sun_elevation_deg\":90.0,\"min_sun_elevation_month\":null,"
                            "\"min_sun_elevation_day\":null,\"min_sun_elevation_hour\":null"),
            std::string::npos);
}

TEST(SunContext, DerivedOffsetsRoundHalvesToEven) {
  // Each lon puts lon / 15 on a half: 7.5 gives 0.5, 22.5 gives 1.5 and -7.5 gives -0.5. The
  // expected offsets 0, 2 and 0 are those halves rounded to even.
  for (const auto& [lon, offset] : {std::pair{7.5, 0.0}, {22.5, 2.0}, {-7.5, 0.0}}) {
    SunContextQuery derived = berlin_december();
    derived.lon = lon;
    SunContextQuery given = derived;
    given.timezone_offset_h = offset;
    // Leaving timezone_offset_h at its default must give the same whole answer as passing the
    // rounded offset.
    EXPECT_EQ(estimate_sun_context_loss(derived), estimate_sun_context_loss(given)) << lon;
  }
}

}  // namespace
}  // namespace om::preflight
