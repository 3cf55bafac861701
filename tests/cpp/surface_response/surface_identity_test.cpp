/*
 * Checks surface_identity_json, which reads an analysis-surfaces response and writes back only its
 * identity record as compact JSON, with sensor-layout-hash, geometry-hashes and synth-params in
 * that order. response() adds the members under test to a minimal valid response. identity() turns
 * a refusal into a "refused: " string, so one string comparison covers both outcomes. The with_
 * helpers build the expected record with the other two members null.
 */
#include <gtest/gtest.h>

#include <string>

#include "surface_response/surface_identity.h"

namespace om::surface_response {
namespace {

// A valid response with no surfaces, followed by `members`.
std::string response(std::string_view members) {
  // `members` goes after "sensor-count":0 and before the closing brace, so a non-empty value must
  // begin with a comma; with "" the document has no identity members at all.
  return std::string(R"({"surfaces":{},"aggregates":{"buildings":{}},"min-legend":0,)"
                     R"("max-legend":1,"sensor-count":0)") +
         std::string(members) + "}";
}

std::string identity(std::string_view members) {
  // A refusal becomes "refused: " plus the reader's message, which can never equal an expected
  // record, so a row expecting output fails loudly on a refusal.
  auto r = surface_identity_json(response(members));
  return r.ok() ? r.value() : "refused: " + r.error().message();
}

// The record expected when the identity members are absent, null, or of a type the record cannot
// use.
const char* const kNone = R"({"sensor-layout-hash":null,"geometry-hashes":null,"synth-params":null})";

std::string with_hash(std::string_view v) {
  return R"({"sensor-layout-hash":)" + std::string(v) + R"(,"geometry-hashes":null,"synth-params":null})";
}
std::string with_hashes(std::string_view v) {
  return R"({"sensor-layout-hash":null,"geometry-hashes":)" + std::string(v) + R"(,"synth-params":null})";
}
std::string with_params(std::string_view v) {
  return R"({"sensor-layout-hash":null,"geometry-hashes":null,"synth-params":)" + std::string(v) + "}";
}

// Written with the ", " and "\": " spacing that params_with searches for; grid-size is an integer
// here so the output shows it turned into a double.
const char* const kParams =
    R"("mode": "all", "grid-size": 1, "offset": 0.25, "max-sensors": 100, "partial-cells": true, )"
    R"("min-coverage": 0.5, "emit-cell-tris": false, "surfgrid-version": 7)";
// The echo of kParams: no spaces, grid-size rendered as 1.0, while max-sensors and
// surfgrid-version keep their integer form.
const char* const kParamsOut =
    R"({"mode":"all","grid-size":1.0,"offset":0.25,"max-sensors":100,"partial-cells":true,)"
    R"("min-coverage":0.5,"emit-cell-tris":false,"surfgrid-version":7})";

// `kParams` with one member replaced (or removed, when `value` is empty).
std::string params_with(std::string_view key, std::string_view value) {
  std::string p = kParams;
  std::string needle = "\"";
  needle.append(key).append("\": ");
  // The key must appear in kParams; `end` is the comma after its value, or the string's end for
  // the last member, surfgrid-version.
  const std::size_t at = p.find(needle);
  std::size_t end = p.find(',', at);
  if (end == std::string::npos) end = p.size();
  if (value.empty()) {
    // Removal also takes the ", " before the member: for a middle member erasing [at-2, end) turns
    // "A, key: v, B" into "A, B"; for "mode" at 0 it erases through the following comma and space;
    // for the last member it erases to the end.
    p.erase(at == 0 ? 0 : at - 2, end - at + 2);
  } else {
    // Only the value text between the needle and `end` is replaced, so any JSON text fits, such as
    // "\"0.25\"" or "null".
    p.replace(at + needle.size(), end - at - needle.size(), value);
  }
  return p;
}

TEST(SurfaceIdentity, Outputs) {
  struct Case {
    std::string members;
    std::string output;
  };
  // Beyond the group comments: repeated geometry-hash keys keep the last, unknown keys are
  // dropped, an array of at most five strings or nulls maps by position, and a wrong-typed known
  // member nulls the record. Synth-params also take an array of eight or nine items,
  // surfgrid-version must fit in 32 bits, a duplicate mode keeps the last, unknown members and a
  // null mesh-cleaning are left out.
  const Case cases[] = {
      {"", kNone},
      {R"(,"sensor-layout-hash":null,"geometry-hashes":null,"synth-params":null)", kNone},
      {R"(,"synth-params":{)" + std::string(kParams) + "}", with_params(kParamsOut)},
      // The hash echo: any string as it is, anything else null.
      {R"(,"sensor-layout-hash":42)", kNone},
      {R"(,"sensor-layout-hash":true)", kNone},
      {R"(,"sensor-layout-hash":[])", kNone},
      {R"(,"sensor-layout-hash":{"a":[1]})", kNone},
      {R"(,"sensor-layout-hash":"")", with_hash(R"("")")},
      {R"(,"sensor-layout-hash":"not-hex \"q\" \\ \/ \u0001\u001f\b\f\n\r\t \u00e9\u20ac\ud83d\ude00 \u007f")",
       with_hash("\"not-hex \\\"q\\\" \\\\ / \\u0001\\u001f\\b\\f\\n\\r\\t \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 \x7F\"")},
      // The geometry hashes: strings kept in the fixed member order, absent and null left out.
      {R"(,"geometry-hashes":{})", with_hashes("{}")},
      {R"(,"geometry-hashes":{"composed":null})", with_hashes("{}")},
      {R"(,"geometry-hashes":{"buildings":"a","composed":"c"})", with_hashes(R"({"buildings":"a","composed":"c"})")},
      {R"(,"geometry-hashes":{"composed":"c","buildings":"a"})", with_hashes(R"({"buildings":"a","composed":"c"})")},
      {R"(,"geometry-hashes":{"context":"x","terrain":"t","vegetation":"v","buildings":"b","composed":"c"})",
       with_hashes(R"({"buildings":"b","vegetation":"v","terrain":"t","context":"x","composed":"c"})")},
      {R"(,"geometry-hashes":{"buildings":"a","buildings":"b"})", with_hashes(R"({"buildings":"b"})")},
      {R"(,"geometry-hashes":{"buildings":"a","extra":1})", with_hashes(R"({"buildings":"a"})")},
      {R"(,"geometry-hashes":{"buildings":7})", kNone},
      {R"(,"geometry-hashes":{"buildings":"a","terrain":[]})", kNone},
      {R"(,"geometry-hashes":"x")", kNone},
      {R"(,"geometry-hashes":["a",null,"t"])", with_hashes(R"({"buildings":"a","terrain":"t"})")},
      {R"(,"geometry-hashes":[])", with_hashes("{}")},
      {R"(,"geometry-hashes":["a","b","c","d","e"])",
       with_hashes(R"({"buildings":"a","vegetation":"b","terrain":"c","context":"d","composed":"e"})")},
      {R"(,"geometry-hashes":["a","b","c","d","e","f"])", kNone},
      {R"(,"geometry-hashes":["a",1])", kNone},
      // The synthesis parameters: one bad member makes the whole record null.
      {R"(,"synth-params":{)" + params_with("surfgrid-version", "") + "}", kNone},
      {R"(,"synth-params":{)" + params_with("mode", "") + "}", kNone},
      {R"(,"synth-params":{)" + params_with("max-sensors", "-1") + "}", kNone},
      {R"(,"synth-params":{)" + params_with("max-sensors", "10.0") + "}", kNone},
      {R"(,"synth-params":{)" + params_with("surfgrid-version", "4294967296") + "}", kNone},
      {R"(,"synth-params":{)" + params_with("partial-cells", "1") + "}", kNone},
      {R"(,"synth-params":{)" + params_with("offset", "\"0.25\"") + "}", kNone},
      {R"(,"synth-params":{)" + params_with("grid-size", "null") + "}", kNone},
      {R"(,"synth-params":{)" + std::string(kParams) + R"(,"mesh-cleaning":3})", kNone},
      {R"(,"synth-params":{)" + params_with("surfgrid-version", "4294967295") + "}",
       with_params(R"({"mode":"all","grid-size":1.0,"offset":0.25,"max-sensors":100,"partial-cells":true,)"
                   R"("min-coverage":0.5,"emit-cell-tris":false,"surfgrid-version":4294967295})")},
      {R"(,"synth-params":{)" + params_with("mode", R"("")") + R"(,"mesh-cleaning":null,"x":[[1]]})",
       with_params(R"({"mode":"","grid-size":1.0,"offset":0.25,"max-sensors":100,"partial-cells":true,)"
                   R"("min-coverage":0.5,"emit-cell-tris":false,"surfgrid-version":7})")},
      {R"(,"synth-params":{"mode":"facades",)" + params_with("mode", "") + R"(,"mesh-cleaning":"v3","mode":"roofs"})",
       with_params(R"({"mode":"roofs","grid-size":1.0,"offset":0.25,"max-sensors":100,"partial-cells":true,)"
                   R"("min-coverage":0.5,"emit-cell-tris":false,"surfgrid-version":7,"mesh-cleaning":"v3"})")},
      {R"(,"synth-params":["all",2,0,18446744073709551615,false,1e-5,true,0])",
       with_params(R"({"mode":"all","grid-size":2.0,"offset":0.0,"max-sensors":18446744073709551615,)"
                   R"("partial-cells":false,"min-coverage":0.00001,"emit-cell-tris":true,"surfgrid-version":0})")},
      {R"(,"synth-params":["all",2,0,1,false,1,true,0,"none"])",
       with_params(R"({"mode":"all","grid-size":2.0,"offset":0.0,"max-sensors":1,"partial-cells":false,)"
                   R"("min-coverage":1.0,"emit-cell-tris":true,"surfgrid-version":0,"mesh-cleaning":"none"})")},
      {R"(,"synth-params":["all",2,0,1,false,1,true,0,null,null])", kNone},
      {R"(,"synth-params":["all",2,0,1,false,1,true])", kNone},
      {R"(,"synth-params":"all")", kNone},
      // All three together, in the fixed output order whatever the input order.
      {R"(,"synth-params":{)" + std::string(kParams) + R"(},"geometry-hashes":{"terrain":"t"},"sensor-layout-hash":"h")",
       R"({"sensor-layout-hash":"h","geometry-hashes":{"terrain":"t"},"synth-params":)" + std::string(kParamsOut) + "}"},
  };
  for (const Case& c : cases) EXPECT_EQ(identity(c.members), c.output) << c.members;
}

TEST(SurfaceIdentity, DoublesUseTheCompactLayout) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Integral values gain ".0", exponents are lowercase without "+", 1e16 switches to exponent form
  // while 9999999999999998 stays plain, 1e-6 takes an exponent while 0.00001 stays plain, and an
  // integer past the u64 range becomes the nearest double.
  const Case cases[] = {
      {"2", "2.0"},           {"1000000", "1000000.0"},  {"0.25", "0.25"},
      {"-0.0", "-0.0"},       {"-0", "-0.0"},            {"1e16", "1e16"},
      {"9999999999999998", "9999999999999998.0"},       {"1.5e-7", "1.5e-7"},
      {"1e-6", "1e-6"},       {"0.00001", "0.00001"},    {"123456789.125", "123456789.125"},
      {"1.7976931348623157e308", "1.7976931348623157e308"},
      {"5e-324", "5e-324"},   {"-2.5E+20", "-2.5e20"},   {"18446744073709551616", "1.8446744073709552e19"},
  };
  for (const Case& c : cases) {
    const std::string in = params_with("grid-size", c.in);
    const std::string out = identity(R"(,"synth-params":{)" + in + "}");
    // The trailing comma anchors the whole number, so "2.0" cannot match the front of a longer
    // rendering such as "2.05"; a null record or a refusal lacks the member and fails the search.
    const std::string want = std::string(R"("grid-size":)") + c.out + ",";
    EXPECT_NE(out.find(want), std::string::npos) << c.in << " -> " << out;
  }
}

TEST(SurfaceIdentity, RefusalsCarryTheReaderText) {
  // A repeated member refuses the document instead of nulling the hash; the message is the
  // reader's own text behind a fixed prefix, with the reader's line and column.
  EXPECT_EQ(identity(R"(,"sensor-layout-hash":"a","sensor-layout-hash":"b")"),
            "refused: not an analysis-surfaces response: duplicate field `sensor-layout-hash` at "
            "line 1 column 137");
  auto empty = surface_identity_json("");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(),
            "not an analysis-surfaces response: EOF while parsing a value at line 1 column 0");
  auto missing = surface_identity_json("{}");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "not an analysis-surfaces response: missing field `surfaces` at line 1 column 2");
  // The reader's error stays reachable through `reader`; a missing member in well-formed JSON is
  // classed as Record.
  EXPECT_EQ(missing.error().reader.code(), json::JsonErrorCode::Record);
}

}  // namespace
}  // namespace om::surface_response
