/*
 * Tests how surface header member texts become numbers and which texts are refused.
 * read_number_text reads a single number text, and surface_header_json checks all the member texts
 * of a HeaderTexts and returns either the header or the text of the first refusal. good() supplies
 * texts that are accepted, and refusal() replaces one of them, so each case tests a single member.
 * The last test drives a json::detail::Scanner directly to check the depth limit and the grammar
 * of the value-skipping steps.
 */
#include "surface_archive/surface_header.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "json/json_limits.h"

namespace om::surface_archive {
namespace {

// Texts in member order: origin, u-axis, v-axis, grid-size, nu, nv, then three more. With nu 2 and
// nv 3 the cell count is 6. texts has nine entries, which is the number kHeaderMembers must equal
// for this loop.
HeaderTexts good() {
  HeaderTexts t;
  const char* texts[] = {"[1,2,3]", "[1,0,0]", "[0,0,1]", "0.5", "2", "3", "1", "2", "3"};
  for (std::size_t i = 0; i < kHeaderMembers; ++i) t[i] = texts[i];
  return t;
}

// Returns "accepted" or the refusal text. A std::nullopt text stands for an absent member.
std::string refusal(HeaderMember m, std::optional<std::string_view> text) {
  HeaderTexts t = good();
  t[static_cast<std::size_t>(m)] = text;
  auto r = surface_header_json("s", t);
  return r ? std::string("accepted") : r.error();
}

// The table shows the accepted grammar. Leading zeros are accepted. Overflow becomes ±infinity and
// underflow becomes a zero of the same sign. Infinity and NaN words are accepted with a minus sign
// in any letter case, but not bare. A plus sign, quoted numbers, arrays, nan payloads and a bare
// exponent are refused.
TEST(SurfaceHeader, NumberTexts) {
  const struct {
    const char* text;
    double value;  // NaN: reads as NaN
    bool none;
  } cases[] = {
      {"1", 1, false},          {"-0.0", -0.0, false},     {"01", 1, false},
      {"1e400", INFINITY, false}, {"-1e400", -INFINITY, false}, {"1e-400", 0.0, false},
      {"-1e-400", -0.0, false},  {"5e-324", 5e-324, false}, {"-inf", -INFINITY, false},
      {"-Infinity", -INFINITY, false}, {"-nAn", NAN, false}, {" 2 ", 2, false},
      {"\t[3]", -1, true},       {"+1", -1, true},          {"NaN", -1, true},
      {"nan(1)", -1, true},      {"-nan(1)", -1, true},     {"1 ", -1, true},
      {"-.5", -1, true},         {"1e", -1, true},          {"", -1, true},
      {"\"2\"", -1, true},       {"null", -1, true},        {"[1]", -1, true},
      {" 1e400", INFINITY, false}, {"12345678901234567890123", 1.2345678901234568e22, false},
  };
  for (const auto& c : cases) {
    const std::optional<double> got = read_number_text(c.text);
    if (c.none) {
      EXPECT_FALSE(got.has_value()) << c.text;
    } else if (std::isnan(c.value)) {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_TRUE(std::isnan(*got)) << c.text;
    } else {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(*got, c.value) << c.text;
      // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign is checked on its own, as for
      // "-1e-400" giving -0.0.
      EXPECT_EQ(std::signbit(*got), std::signbit(c.value)) << c.text;
    }
  }
}

// A text of the wrong shape (absent, not an array, a wrong count, a trailing comma or text after
// the array) gets the whole-vector message. A bad element gets the message naming the index of the
// first bad element, which includes a value that overflows to infinity.
TEST(SurfaceHeader, VectorTexts) {
  const std::string vector = "surface s origin must be a finite three-component vector";
  const auto component = [](int i) {
    return "surface s origin[" + std::to_string(i) + "] must be a finite number";
  };
  const struct {
    std::optional<std::string_view> text;
    std::string expect;
  } cases[] = {
      {"[1,2,3]", "accepted"},        {"[ 1 , 2 , 3 ]", "accepted"},
      {" [1,2,3]", "accepted"},       {"[1,2]", vector},
      {"[1,2,3,]", vector},           {"[]", vector},
      {"[ \u3000]", vector},          {"[1,2,null]", component(2)},
      {"[1,2,x]", component(2)},      {"[[1],2,3]", component(0)},
      {"[1e400,0,0]", component(0)},  {" [1e400,0,0]", component(0)},
      {"{\"a\":1}", vector},          {"\"[1,2,3]\"", vector},
      {"3", vector},                  {"null", vector},
      {std::nullopt, vector},         {" [1,2,3] x", vector},
      {"[1,,3]", component(1)},       {"[1, \"2\", 3]", component(1)},
      {"[1,2,3,4]", vector},          {"[1\u00a0,2,3]", "accepted"},
  };
  // value_or labels the absent case in failure output.
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(HeaderMember::Origin, c.text), c.expect) << c.text.value_or("<absent>");
  }
}

// For grid-size, a text that does not read as a finite number is refused before the sign test.
// "1e-400" underflows to 0 and "-0.0" is not positive, so both get the positive message. nu
// accepts whole-number texts such as "3.0" and "-0.0", and refuses fractions, negatives and 2^32.
TEST(SurfaceHeader, ScalarRules) {
  const std::string finite = "surface s grid-size must be a finite number";
  const std::string positive = "surface s grid-size must be positive";
  const struct {
    HeaderMember member;
    std::optional<std::string_view> text;
    std::string expect;
  } cases[] = {
      {HeaderMember::GridSize, "0", positive},
      {HeaderMember::GridSize, "-0.0", positive},
      {HeaderMember::GridSize, "-1", positive},
      {HeaderMember::GridSize, "1e-400", positive},
      {HeaderMember::GridSize, "\"2\"", finite},
      {HeaderMember::GridSize, "1e999", finite},
      {HeaderMember::GridSize, "-inf", finite},
      {HeaderMember::GridSize, "NaN", finite},
      {HeaderMember::GridSize, "+1", finite},
      {HeaderMember::Nu, "3.0", "accepted"},
      {HeaderMember::Nu, "-0.0", "accepted"},
      {HeaderMember::Nu, "3.5", "surface s nu must be an unsigned 32-bit integer"},
      {HeaderMember::Nu, "-1", "surface s nu must be an unsigned 32-bit integer"},
      {HeaderMember::Nu, "4294967296", "surface s nu must be an unsigned 32-bit integer"},
      {HeaderMember::Nv, std::nullopt, "surface s nv must be a finite number"},
      {HeaderMember::Area, std::nullopt, "surface s area must be a finite number"},
      {HeaderMember::Mean, "-inf", "surface s mean must be a finite number"},
      {HeaderMember::Peak, "NaN", "surface s peak must be a finite number"},
      {HeaderMember::Peak, "+3", "surface s peak must be a finite number"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(c.member, c.text), c.expect) << c.text.value_or("<absent>");
  }
}

TEST(SurfaceHeader, CellCountAndOrder) {
  HeaderTexts t = good();
  t[4] = "4294967295";
  t[5] = "4294967295";
  // With both counts at 2^32 − 1, the product is about 1.8e19, and it is refused.
  EXPECT_EQ(surface_header_json("s", t).error(), "surface s cell count is not representable");
  t[4] = "2097151";  // 2097151 × 4294967295 < 2^53
  const auto ok = surface_header_json("s", t);
  ASSERT_TRUE(ok.ok());
  // cell_count holds the exact 64-bit product.
  EXPECT_EQ(ok.value().cell_count, 2097151ull * 4294967295ull);
  EXPECT_EQ(ok.value().nu, 2097151u);
  // The first violation in member order is reported.
  t = good();
  // u-axis comes before grid-size and member 6 in member order, so its component error is reported
  // instead of the zero at t[3] or the absent t[6].
  t[1] = "[1,null,0]";
  t[3] = "0";
  t[6] = std::nullopt;
  EXPECT_EQ(surface_header_json("s", t).error(), "surface s u-axis[1] must be a finite number");
}

TEST(SurfaceHeader, JsonStepsKeepTheReadersGrammarAndDepth) {
  std::string deep(127, '[');
  deep.append(127, ']');
  json::detail::Scanner s(deep);
  s.remaining_depth = json::kDefaultMaxDepth + 1;
  std::optional<double> v = 1.0;
  // 127 nested arrays fit within the depth: the step skips the value, succeeds because it is valid
  // JSON, and clears v because it is not a number.
  EXPECT_TRUE(read_number_value(s, v));
  EXPECT_FALSE(v.has_value());
  std::string deeper(128, '[');
  deeper.append(128, ']');
  json::detail::Scanner t(deeper);
  t.remaining_depth = json::kDefaultMaxDepth + 1;
  // One more level exceeds the depth, and the error points at the 128th bracket.
  EXPECT_FALSE(read_number_value(t, v));
  EXPECT_EQ(t.error.message(), "recursion limit exceeded at line 1 column 128");

  const std::string object = R"({"a": [1, {"b": 1e400}], "c": "x"})";
  json::detail::Scanner o(object);
  o.remaining_depth = json::kDefaultMaxDepth + 1;
  // Steps past the opening brace so the loop starts at the first member.
  ++o.cur;
  // first marks that no comma is expected before the first member, and more turns false once the
  // closing brace is read.
  bool first = true, more = true;
  std::string scratch;
  int members = 0;
  while (true) {
    // Each call skips one key and its whole value, nested parts and the 1e400 included, and reuses
    // scratch for the key.
    ASSERT_TRUE(skip_object_member(o, first, more, scratch));
    if (!more) break;
    ++members;
  }
  EXPECT_EQ(members, 2);
  // After the closing brace nothing is left, and peek_nonws reports the end as a negative value.
  EXPECT_LT(o.peek_nonws(), 0);
  json::detail::Scanner bad(R"({"a":1,})");
  ++bad.cur;
  first = true;
  EXPECT_TRUE(skip_object_member(bad, first, more, scratch));
  // The second call finds a comma followed by the closing brace, and reports a trailing comma at
  // column 8.
  EXPECT_FALSE(skip_object_member(bad, first, more, scratch));
  EXPECT_EQ(bad.error.message(), "trailing comma at line 1 column 8");
}

}  // namespace
}  // namespace om::surface_archive
