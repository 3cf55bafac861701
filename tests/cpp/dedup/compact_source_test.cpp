/*
 * Tests that a number's or an object's source text counts only when it equals the canonical
 * writer's text. writer_number_text is checked on a hundred thousand random doubles and on many
 * near-miss texts derived from each. compact_source is checked on parsed values: spacing, escapes,
 * duplicate keys, non-canonical numbers, deep nesting and non-objects must all be refused. One
 * scratch string is reused across calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dedup/compact_source.h"
#include "json/compact_writer.h"
#include "json/json_reader.h"

namespace om::dedup {
namespace {

// Every writer call and every check uses this one layout, so the texts compare like for like.
constexpr auto kCanonical = text::FloatLayout::Canonical;

// The reference against which every candidate text is judged.
std::string writer_text(double v) {
  std::string s;
  json::append_compact_double(s, v, kCanonical);
  return s;
}

// A number's source text passes exactly when it is the writer's text of the value read: texts
// near the writer's (more, fewer and changed digits, trailing zeros, other spellings) fail.
TEST(CompactSource, NumberTextAgreesWithTheWriter) {
  std::mt19937_64 rng(57);
  std::uniform_real_distribution<double> unit(0, 1);
  std::string scratch;
  int checked = 0;
  // The candidate gets a trailing comma, so the number ends where it would inside an array or
  // object. The returned length must be the text's length when the text equals the writer's, and 0
  // otherwise.
  auto check = [&](const std::string& t, double v) {
    const bool same = writer_text(v) == t;
    const std::size_t n = writer_number_text(t + ",", v, kCanonical, scratch);
    ASSERT_EQ(n, same ? t.size() : 0) << t << " " << writer_text(v);
    ++checked;
  };
  // Shifts the last digit by `by`, leaving the text unchanged if that digit would leave 0 to 9.
  // For example, "2.5" with 1 becomes "2.6", while "2.9" with 1 stays "2.9".
  auto bump_last_digit = [](std::string t, int by) {
    for (std::size_t k = t.size(); k-- > 0;) {
      if (t[k] >= '0' && t[k] <= '9') {
        const int d = t[k] - '0' + by;
        if (d >= 0 && d <= 9) t[k] = static_cast<char>('0' + d);
        break;
      }
    }
    return t;
  };
  for (int i = 0; i < 100000; ++i) {
    double v = 0;
    // Six sources: scaled uniforms over wide exponents, raw bit patterns, short decimals, values
    // near 2.25, neighbours of powers of ten, and powers of two raised by zero to two units in the
    // last place.
    switch (i % 6) {
      case 0: v = std::ldexp(unit(rng), static_cast<int>(rng() % 90) - 35); break;
      case 1: {
        const std::uint64_t bits = rng();
        std::memcpy(&v, &bits, sizeof v);
        // continue skips the whole iteration, so non-finite bit patterns add no checks.
        if (!std::isfinite(v)) continue;
        break;
      }
      case 2: v = static_cast<double>(rng() % 100000000) / std::pow(10.0, static_cast<int>(rng() % 12)); break;
      case 3: v = 2.25 + unit(rng) * 0.2; break;
      case 4: v = std::nextafter(std::pow(10.0, static_cast<int>(rng() % 30) - 8), rng() & 1 ? 0.0 : 1e300); break;
      default: v = std::ldexp(1.0, static_cast<int>(rng() % 80) - 40) * (1 + static_cast<double>(rng() % 3) * 0x1p-52); break;
    }
    if (rng() & 1) v = -v;
    const std::string c = writer_text(v);
    check(c, v);
    // An added trailing zero reads back the same value but is not the writer's text for it, so it
    // must be refused.
    check(c + "0", v);
    char b[64];
    // Each printf spelling is checked both against the value it reads back and against v. A text
    // that rounds to v but differs from the writer's is therefore refused.
    for (const char* f : {"%.17g", "%.16g", "%.15g", "%.17f", "%.3f"}) {
      std::snprintf(b, sizeof b, f, v);
      check(b, std::strtod(b, nullptr));
      check(b, v);
    }
    for (int by : {-1, 1}) {
      const std::string d = bump_last_digit(c, by);
      check(d, std::strtod(d.c_str(), nullptr));
    }
    for (const char* tail : {"1", "9", "49", "51"}) {
      const std::string d = c + tail;
      check(d, std::strtod(d.c_str(), nullptr));
    }
  }
  // Each kept iteration makes 18 checks, so exceeding a million shows that few iterations were
  // skipped.
  EXPECT_GT(checked, 1000000);
  // Zeros, integral values, exponents, the edges of the plain range, other values' texts.
  for (const auto& [t, v] : std::vector<std::pair<std::string, double>>{
           {"0.5", 0.5},      {"-0.0", -0.0},    {"0.0", 0.0},     {"12.0", 12.0},
           {"1e+16", 1e16},   {"1e16", 1e16},    {"1.0e-7", 1e-7}, {"1e-07", 1e-7},
           {"1.5e-7", 1.5e-7}, {"0.00001", 1e-5}, {"0.000001", 1e-6}, {"5e-324", 5e-324},
           {"9007199254740993.0", 9007199254740992.0}, {"1.50", 1.5}, {"-1.5", 1.5},
           {"1.5", -1.5},     {"2.5", 2.5000000000000004}}) {
    // "1e16", "1.0e-7" and "1.50" read the right value in a spelling the writer does not use.
    // "-1.5" against 1.5 and "2.5" against its neighbour show that the value must match as well as
    // the text.
    check(t, v);
  }
}

// compact_source gives the source text exactly when the writer writes that very text.
TEST(CompactSource, SourceTextOnlyWhenTheWriterWritesIt) {
  // Seventeen nested arrays around 1, deeper than compact_source accepts.
  const std::string deep = std::string(17, '[') + "1" + std::string(17, ']');
  // Each case says whether the writer writes the text exactly as given; compact_source must return
  // it in exactly those cases.
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"type":"Feature","id":"paris/1","geometry":{"type":"Point","coordinates":[2.3012345678901234,48.81234567890123]},"properties":{"source":"paris","species":"Platanus x hispanica"}})", true},
      {R"({})", true},
      {R"({"a":[],"b":{},"c":[[],{}],"d":null,"e":true,"f":false})", true},
      {R"({"n":[0,-1,18446744073709551615,-9223372036854775808,12.0,-0.0,0.5,1e+16,1.5e-7,0.00001]})", true},
      {R"({"s":"é / ~","t":""})", true},
      {"{\"s\":\"\x7f\"}", true},
      {R"({"a":1.50})", false},
      {R"({"a":1E2})", false},
      {R"({"a":1e16})", false},
      {R"({"a":100000.0e0})", false},
      {R"({"a":-0})", false},
      {R"({"a":18446744073709551616})", false},
      {R"({"a":0.000001})", false},
      {R"({"a": 1})", false},
      {R"({ "a":1})", false},
      {R"({"a":1 })", false},
      {R"({"a":[1 ,2]})", false},
      {"{\"a\":\n1}", false},
      {R"({"a":"\u0041"})", false},
      {R"({"a":"\/"})", false},
      {R"({"a\u0041":1})", false},
      {R"({"a":1,"a":2})", false},
      {R"({"a":{"b":1},"a":{"b":1}})", false},
      {R"({"a":1,"b":2,"a":1})", false},
  };
  std::string scratch;
  for (const auto& [text, same] : cases) {
    // Each case is wrapped in an array with " , 5" after it, so other bytes follow the value; the
    // first element is then taken.
    const std::string doc = "[" + text + " , 5]";
    auto parsed = json::parse(doc);
    ASSERT_TRUE(parsed.ok()) << text;
    const json::Value v = *parsed.value().root().elements().begin();
    const std::string written = json::compact_text(v, kCanonical);
    const auto got = compact_source(v, kCanonical, scratch);
    // First the expectation is confirmed against the writer itself. Then compact_source must agree
    // with it and return the same text.
    EXPECT_EQ(same, written == text) << text << " is written " << written;
    ASSERT_EQ(got.has_value(), same) << text;
    if (got) {
      EXPECT_EQ(*got, written);
    }
  }
  // Nesting deeper than a feature's is left to the writer, which writes it as it stands.
  const std::string nested = R"({"x":)" + deep + "}";
  auto parsed = json::parse(nested);
  // The writer still writes the deep value unchanged.
  EXPECT_EQ(json::compact_text(parsed.value().root(), kCanonical), nested);
  EXPECT_FALSE(compact_source(parsed.value().root(), kCanonical, scratch).has_value());
  // Only objects: a scalar's text would need the bytes after it read.
  auto arr = json::parse("[1.50,[1],\"a\"]");
  // 1.50, [1] and "a" are each refused, even though the writer writes [1] as given.
  for (json::Value v : arr.value().root().elements()) {
    EXPECT_FALSE(compact_source(v, kCanonical, scratch).has_value());
  }
}

}  // namespace
}  // namespace om::dedup
