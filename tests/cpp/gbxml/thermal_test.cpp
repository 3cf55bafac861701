/*
 * Tests the gbXML construction readers: glazing values read from a WindowType, the table of window
 * types and construction ids built from a whole document, and the warning keys. It also tests how
 * the collector merges repeated warnings into counted lines. Each test parses a literal document
 * and reads it through a ReadContext that holds a fresh WarningCollector.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analytical/gbxml/constructions.h"
#include "analytical/gbxml/warnings.h"
#include "gbxml/gbxml_test_util.h"

namespace om::gbxml {
namespace {

using testing::tree_of;

// Window types reach the model only through openings, so their glazing rule is checked here.
TEST(GlazingValues, ChoiceOfCoefficientAndTransmittance) {
  // Each case is a WindowType body with the expected U-value, solar heat gain coefficient, visible
  // transmittance and warning lines; an empty optional means no value was accepted.
  const struct {
    const char* body;
    std::optional<double> u, shgc, vt;
    std::vector<std::string> warnings;
  } cases[] = {
      {"<SolarHeatGainCoeff solarIncidentAngle='60'>0.1</SolarHeatGainCoeff>"
       "<SolarHeatGainCoeff solarIncidentAngle=' 0&#x3000;'>0.2</SolarHeatGainCoeff>",
       {}, 0.2, {}, {}},
      {"<SolarHeatGainCoeff solarIncidentAngle='60'>0.3</SolarHeatGainCoeff>", {}, 0.3, {}, {}},
      {"<SolarHeatGainCoeff>0.4</SolarHeatGainCoeff>"
       "<SolarHeatGainCoeff solarIncidentAngle='0'>0.5</SolarHeatGainCoeff>", {}, 0.4, {}, {}},
      {"<SolarHeatGainCoeff solarIncidentAngle='00'>0.6</SolarHeatGainCoeff>"
       "<SolarHeatGainCoeff>x</SolarHeatGainCoeff><SolarHeatGainCoeff>0.7</SolarHeatGainCoeff>",
       {}, {}, {}, {}},
      {"<SolarHeatGainCoeff unit='Percent'>45</SolarHeatGainCoeff>"
       "<Transmittance type='Visible' unit='Percent'>0.45</Transmittance>",
       {}, 0.45, 0.45,
       {"percent-as-fraction: 1 unit=\"Percent\" values of at most 1 read as fractions (first: W)"}},
      {"<Transmittance type='visible'>0.1</Transmittance><Transmittance type='Solar'>0.2"
       "</Transmittance><Transmittance type='Visible'>0.3</Transmittance>"
       "<Transmittance type='Visible'>0.4</Transmittance>",
       {}, {}, 0.3, {}},
      {"<U-value unit='BtuPerHourSquareFtF'>0.1</U-value>", 0.1 * 5.6782633408, {}, {}, {}},
      {"<U-value unit='W/m2K'>2</U-value>", {}, {}, {},
       {"unit-unknown: 1 values with an unknown unit attribute ignored (first: W)"}},
  };
  // The cases show several rules. An incident angle of 0, even padded with whitespace, wins over
  // 60, and a lone 60 is still used. Percent 45 becomes 0.45 silently, while a Percent value of at
  // most 1 is kept as a fraction with a warning. Only the first Visible transmittance counts, and
  // lowercase visible is not matched. A BtuPerHourSquareFtF U-value is multiplied by a fixed
  // factor, and an unknown unit drops the value with a warning.
  for (const auto& c : cases) {
    const XmlTree t = tree_of(std::string("<WindowType>") + c.body + "</WindowType>");
    WarningCollector w;
    // A new collector and context per case keep warnings from carrying over.
    ReadContext ctx{t, w, {}};
    const GlazingValues g = read_glazing_values(ctx, 0, "W");
    EXPECT_EQ(g.u, c.u) << c.body;
    EXPECT_EQ(g.shgc, c.shgc) << c.body;
    EXPECT_EQ(g.vt, c.vt) << c.body;
    EXPECT_EQ(w.lines(), c.warnings) << c.body;
  }
}

TEST(Thermal, WindowTypeTableKeepsTheLastOfAnId) {
  const XmlTree t = tree_of(
      "<gbXML><WindowType id='w'><U-value>1</U-value></WindowType><Construction id='c'/>"
      "<WindowType id='w'><U-value>2</U-value></WindowType><WindowType><U-value>3</U-value>"
      "</WindowType></gbXML>");
  WarningCollector w;
  ReadContext ctx{t, w, {}};
  // Two WindowTypes share the id w and the later U-value 2 is kept, one without an id is not
  // entered, and the empty Construction's id is still collected.
  const Thermal th = read_constructions(ctx);
  ASSERT_EQ(th.window_types.size(), 1u);
  EXPECT_EQ(th.window_types.at("w").u, 2.0);
  EXPECT_TRUE(th.construction_ids.contains("c"));
}

TEST(Warnings, KeysAndCollector) {
  std::string keys;
  // Walks every kind by index, so the expected string fixes both the keys and their order.
  for (std::size_t i = 0; i < kKindCount<AnalyticalWarning>; ++i) {
    keys += warning_line_key(static_cast<AnalyticalWarning>(i)) + " ";
  }
  EXPECT_EQ(keys,
            "length-unit-default north-rotation-applied unit-unknown rectangular-geometry-used "
            "surface-no-geometry surface-ignored shade-with-space adjacency-dangling "
            "surface-no-space surface-same-space surface-too-many-spaces adjacency-one-sided "
            "exterior-two-spaces exposed-to-sun sliver small-surfaces duplicate-surface "
            "normal-flipped zone-unclosed zone-no-surfaces floor-area-mismatch "
            "floor-area-from-geometry volume-mismatch volume-from-geometry opening-air-ignored "
            "opening-no-geometry opening-coordinates-guessed opening-larger-than-host "
            "opening-not-coplanar window-type-dangling construction-dangling "
            "construction-incomplete percent-as-fraction ");
  WarningCollector w;
  // A count of 0 adds nothing, so the name never does not appear.
  w.add_warning(AnalyticalWarning::Sliver, 0, "never");
  w.add_warning(AnalyticalWarning::SmallSurfaces, 10, "s1");
  // add counts one at a time. The first name given for sliver is empty, so its line has no
  // first-name suffix and s3 is not shown. The small-surfaces counts sum to 10 + 2 = 12, and that
  // line comes first.
  w.add(AnalyticalWarning::Sliver, "");
  w.add(AnalyticalWarning::Sliver, "s3");
  w.add_warning(AnalyticalWarning::SmallSurfaces, 2, "s4");
  EXPECT_EQ(w.lines(), (std::vector<std::string>{
                           "small-surfaces: 12 surfaces smaller than 0.5 m2 (a split curtain wall?) "
                           "(first: s1)",
                           "sliver: 2 surfaces smaller than 0.01 m2 (slivers)"}));
}

}  // namespace
}  // namespace om::gbxml
