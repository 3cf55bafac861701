#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "text/lower_case.h"
#include "text/number_text.h"

namespace om::text {
namespace {

// Expected values are Python 3.11's str.lower() of the same texts.
TEST(LowerCase, MatchesTheHost) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CONCRETE", "concrete"},
      {"Primary", "primary"},
      {"\xc4\xb0", "i\xcc\x87"},                          // İ -> i + combining dot
      {"\xe2\x84\xaa", "k"},                              // KELVIN SIGN
      {"\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82"},  // ΟΔΟΣ -> οδος
      {"\xce\xa3", "\xcf\x83"},                           // a lone Σ is not final
      {"\xce\xa3\xce\x91", "\xcf\x83\xce\xb1"},           // ΣΑ: not final
      {"A\xce\xa3.", "a\xcf\x82."},                       // final before a full stop (ignorable)
      {"A\xce\xa3'B", "a\xcf\x83'b"},                     // a cased letter after the apostrophe
      {"\xc3\x84RGER", "\xc3\xa4rger"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(lower_case(in), want) << in;
}

TEST(NumberText, CompactFromTenThousandth) {
  const std::vector<std::pair<double, std::string>> cases = {
      {16.0, "16.0"}, {0.5, "0.5"}, {5e-5, "5e-5"}, {0.0001, "0.0001"}, {0.25, "0.25"},
      {1e16, "1e16"}, {1.5e16, "1.5e16"}, {9999999999999998.0, "9999999999999998.0"},
      {0.0, "0.0"}, {-0.0, "-0.0"}, {-2.5e-7, "-2.5e-7"},
  };
  for (const auto& [v, want] : cases) {
    EXPECT_EQ(format_double(v, FloatLayout::CompactFromTenThousandth), want) << v;
  }
}

}  // namespace
}  // namespace om::text
