// Part request bodies in both forms, and the object entries and message forms they are built
// from.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interior_parts/buildings_plan.h"
#include "interior_parts/merge.h"
#include "interior_parts/plan.h"

namespace om::interior {
namespace {

Part part_of(std::string_view text) {
  auto part = read_part(text);
  EXPECT_TRUE(part.ok()) << (part.ok() ? "" : part.error());
  return part.ok() ? std::move(part).value() : Part{};
}

std::string body(std::string_view request, std::string_view part) {
  auto out = daylight_part_body(request, part_of(part));
  return out.ok() ? out.value().str() : "refused: " + out.error().message;
}

TEST(ObjectEntries, KeepRepeatsAndRawValues) {
  auto entries = read_object_entries(" {\"a\": 1, \"a\" :  [1, 2] ,\"\\u0062\":{ } }\n", "x");
  ASSERT_TRUE(entries.ok());
  const std::vector<ObjectEntry>& e = entries.value();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].key, "a");
  EXPECT_EQ(e[0].value, "1");
  EXPECT_EQ(e[1].key, "a");
  EXPECT_EQ(e[1].value, "[1, 2]");
  EXPECT_EQ(e[2].key, "b");
  EXPECT_EQ(e[2].value, "{ }");
  std::string out;
  write_object(out, e);
  EXPECT_EQ(out, R"({"a":1,"a":[1, 2],"b":{ }})");
  out.clear();
  write_object(out, {});
  EXPECT_EQ(out, "{}");
  out.clear();
  const std::vector<ObjectEntry> quoted = {{"k\"1", "true"}, {"k2", "\"v\""}};
  write_object(out, quoted);
  EXPECT_EQ(out, R"({"k\"1":true,"k2":"v"})");
}

TEST(ObjectEntries, RefusalsNameTheLabel) {
  // Not an object, two objects, a bad value deep inside, bad UTF-8 inside a string, a number
  // that breaks the grammar: each refused with the label, whatever the reader says after it.
  for (const std::string& text : {std::string("[1]"), std::string("{} {}"),
                                 std::string(R"({"a":[[{"b":tru}]]})"), std::string("{\"a\":\"\xff\"}"),
                                 std::string(R"({"a":01})"), std::string(""), std::string("{\"a\":1")}) {
    auto r = read_object_entries(text, "the request");
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().message.rfind("the request is not a JSON object: ", 0), 0u) << r.error().message;
    EXPECT_NE(r.error().message.find(" at line "), std::string::npos) << r.error().message;
    EXPECT_EQ(r.error().field, FieldWord::Request);
  }
  // Numbers are checked for their grammar only: a value copied as bytes need not fit a double.
  EXPECT_TRUE(read_object_entries(R"({"a":1e400})", "x").ok());
}

TEST(MessageForms, QuotedListAndWarningsArray) {
  EXPECT_EQ(quoted_list({}), "[]");
  const std::vector<std::string> ids = {"a\tb", "it's", "e\u0301"};
  EXPECT_EQ(quoted_list(ids), "[\"a\\tb\", \"it's\", \"e\\u{301}\"]");
  std::string out;
  append_warnings_array(out, {});
  EXPECT_EQ(out, "[]");
  out.clear();
  const std::vector<std::string> warnings = {"say \"hi\"", "a/b\x7f\n"};
  append_warnings_array(out, warnings);
  EXPECT_EQ(out, "[\"say \\\"hi\\\"\",\"a/b\x7f\\n\"]");
  EXPECT_EQ(part_label("part1"), "part part1");
}

TEST(PartBody, FloorsFormWorkedExample) {
  EXPECT_EQ(body(R"({ "analysis-height": 0.8, "floors": [0, 1, 2], "grid-size": 0.25 })",
                 R"({"key":"part2","floors":[2],"floor_keys":["2"],"sensors":1000,)"
                 R"("range":[300000,301000]})"),
            R"({"analysis-height":0.8,"floors":[2],"grid-size":0.25,)"
            R"("sensor-range":{"floor":2,"start":300000,"end":301000}})");
}

TEST(PartBody, FloorsForm) {
  const std::string pretty = "{\n  \"b\" : { \"x\" : [1, 2] },\n  \"floors\" : [0, 1],\n"
                             "  \"sensor-range\": {\"floor\": 0}\n}\n";
  const std::string whole = R"({"key":"part0","floors":null,"floor_keys":[],"sensors":9})";
  // The whole request: top-level whitespace gone, whitespace inside values kept.
  EXPECT_EQ(body(pretty, whole),
            R"({"b":{ "x" : [1, 2] },"floors":[0, 1],"sensor-range":{"floor": 0}})");
  EXPECT_EQ(body("{}", whole), "{}");
  // Floors replaced wherever the member stands, in every member of that name; a name spelled
  // with an escape is recognised and written plainly.
  EXPECT_EQ(body(R"({"\u0066loors":[9],"x":1,"floors":[8]})",
                 R"({"key":"p","floors":[3,"f1",2.0],"sensors":1})"),
            R"({"floors":[3,"f1",2.0],"x":1,"floors":[3,"f1",2.0]})");
  // A part without a range keeps the request's sensor-range in place; a range part drops every
  // one and writes its own last.
  EXPECT_EQ(body(pretty, R"({"key":"p","floors":[1],"sensors":1})"),
            R"({"b":{ "x" : [1, 2] },"floors":[1],"sensor-range":{"floor": 0}})");
  EXPECT_EQ(body(R"({"sensor-range":1,"floors":[0],"sensor-range":2,"z":0})",
                 R"({"key":"p","floors":["u"],"sensors":5,"range":[5,10]})"),
            R"({"floors":["u"],"z":0,"sensor-range":{"floor":"u","start":5,"end":10}})");
  EXPECT_EQ(body(R"({"sensor-range":1})", R"({"key":"p","sensors":5,"range":[0,1],"floors":[{"a":[]}]})"),
            "refused: the part names floors but the request has no floors list");
}

TEST(PartBody, RefusalsInOrder) {
  const std::string range_no_floors = R"({"key":"p","sensors":5,"range":[0,5],"floors":[]})";
  const std::string range_absent = R"({"key":"p","sensors":5,"range":[0,5]})";
  EXPECT_EQ(body("[1]", range_no_floors).rfind("refused: the request is not a JSON object: ", 0), 0u);
  EXPECT_EQ(body("{}", R"({"key":"p","floors":[1],"sensors":1})"),
            "refused: the part names floors but the request has no floors list");
  EXPECT_EQ(body(R"({"x":1})", range_no_floors),
            "refused: the part names floors but the request has no floors list");
  // A range part without its floor is the caller's malformed argument: refused, after the
  // request is read and its floors looked for.
  EXPECT_EQ(body(R"({"floors":[0]})", range_no_floors),
            "refused: a range part always names its one floor");
  EXPECT_EQ(body(R"({"x":1})", range_absent), "refused: a range part always names its one floor");
  EXPECT_EQ(body("{\"floors\":[0],\"s\":\"\xc3\"}", R"({"key":"p","sensors":1})")
                .rfind("refused: the request is not a JSON object: ", 0),
            0u);
}

TEST(PartBody, BuildingsFormWorkedExample) {
  EXPECT_EQ(body(R"({"buildings":{"A":{"floors":[0,1],"barriers":{}},"B":{"floors":[0]}},"grid-size":0.5})",
                 R"({"key":"p","sensors":1,"building_floors":[{"building":"B","floors":[0],"keys":["0"]}]})"),
            R"({"buildings":{"A":{"barriers":{},"floors":[]},"B":{"floors":[0]}},"grid-size":0.5})");
}

TEST(PartBody, BuildingsForm) {
  const std::string request =
      R"({"floors":[7],"buildings":{"A":{"floors":[0],"x":1,"floors":[1]},"B":{},"A":{"y":2}},)"
      R"("sensor-range":1,"buildings":[]})";
  // An empty list still picks the buildings form; every building gets "floors":[] last, one
  // without floors gains it, the second building member takes the same object, and floors,
  // range and sensor-range of the request stay.
  EXPECT_EQ(body(request, R"({"key":"p","floors":[5],"range":[0,1],"sensors":1,"building_floors":[]})"),
            R"({"floors":[7],"buildings":{"A":{"x":1,"floors":[]},"B":{"floors":[]},"A":{"y":2,)"
            R"("floors":[]}},"sensor-range":1,"buildings":{"A":{"x":1,"floors":[]},)"
            R"("B":{"floors":[]},"A":{"y":2,"floors":[]}}})");
  // The later entry for a building wins; a building the request lacks is ignored.
  EXPECT_EQ(body(R"({"buildings":{"A":{},"B":{"floors":[0]}}})",
                 R"({"key":"p","sensors":1,"building_floors":[{"building":"A","floors":[1],"keys":["1"]},)"
                 R"({"building":"C","floors":[1],"keys":["1"]},{"building":"A","floors":[2,"u"],"keys":[]}]})"),
            R"({"buildings":{"A":{"floors":[2,"u"]},"B":{"floors":[]}}})");
  const std::string empty = R"({"key":"p","sensors":1,"building_floors":[]})";
  EXPECT_EQ(body(R"({"floors":[]})", empty),
            "refused: the part targets buildings but the request has no buildings object");
  EXPECT_EQ(body(R"({"buildings":[1]})", empty).rfind("refused: buildings is not a JSON object: ", 0), 0u);
  EXPECT_EQ(body(R"({"buildings":{"ok":{},"A\t\"":[1],"B":3}})", empty)
                .rfind("refused: building \"A\\t\\\"\" is not a JSON object: ", 0),
            0u);
}

}  // namespace
}  // namespace om::interior
