#include <gtest/gtest.h>

#include <string>

#include "json/json_reader.h"
#include "surface_response/surface_response_records.h"

namespace om::surface_response {
namespace {

// An entry's area, mean and peak are read into its aggregates, the other members into its grid.
const char* const kEntry =
    R"({"origin":[0,0,0],"u-axis":[1,0,0],"v-axis":[0,1,0],"grid-size":1,"nu":2,"nv":2,)"
    R"("area":4,"mean":0.5,"peak":1})";
const char* const kAggregates = R"({"buildings":{"b1":{"area":1,"mean":2,"peak":3}}})";

// A valid response whose pieces can be replaced one at a time.
std::string response(std::string_view entry = kEntry, std::string_view aggregates = kAggregates,
                     std::string_view extra = "") {
  // `extra` lands after sensor-count, before the closing brace, so it must begin with a comma.
  return R"({"surfaces":{"s1":)" + std::string(entry) + R"(},"aggregates":)" +
         std::string(aggregates) + R"(,"min-legend":0,"max-legend":1,"sensor-count":3)" +
         std::string(extra) + "}";
}

// An entry with one grid member replaced (or, with `value` empty, removed) and `extra` added.
std::string entry_with(std::string_view key, std::string_view value, std::string_view extra = "") {
  std::string e = kEntry;
  std::string needle = "\"";
  // kEntry has no spaces, so the value starts right after the colon.
  needle.append(key).append("\":");
  const std::size_t at = e.find(needle);
  std::size_t end = at + needle.size();
  int depth = 0;
  // Stops at the first ',' or '}' outside brackets, so an array value is taken whole: for "origin"
  // end lands on the comma after "[0,0,0]".
  while (depth > 0 || (e[end] != ',' && e[end] != '}')) {
    if (e[end] == '[') ++depth;
    if (e[end] == ']') --depth;
    ++end;
  }
  if (value.empty()) {
    // Removal also erases the separator after the value, so it suits any member but the last; only
    // nu and grid-size are removed here.
    e.erase(at, end - at + 1);
  } else {
    e.replace(at + needle.size(), end - at - needle.size(), value);
  }
  // `extra` goes just before the entry's closing brace, so it must begin with a comma; a key
  // already present in the entry becomes a duplicate, as with nu.
  e.insert(e.size() - 1, extra);
  return e;
}

std::string error_of(const std::string& text) {
  auto r = read_surface_model_response(text);
  return r.ok() ? std::string("ok") : r.error().message();
}

// Where the reader stops: just after the first `marker` found at or after `from`, or at the marker
// itself when `at_start`.
std::string at(std::string_view message, const std::string& text, std::string_view marker,
               bool at_start = false, std::size_t from = 0) {
  // With zero-based offsets, p + marker.size() is the one-based column of the marker's last
  // character: for "null" in {"min-legend":null}, p is 14 and the column 18. With at_start the
  // column is p, the character just before the marker.
  const std::size_t p = text.find(marker, from);
  EXPECT_NE(p, std::string::npos) << marker;
  return std::string(message) + " at line 1 column " +
         std::to_string(at_start ? p : p + marker.size());
}

// The column just after the closing brace of the (only) surface entry.
std::string after_entry(std::string_view message, const std::string& text) {
  // This matches the surfaces map's closing brace, one past the entry's own, so offset p is the
  // one-based column of the entry's closing brace.
  const std::size_t p = text.find("},\"aggregates\"");
  return std::string(message) + " at line 1 column " + std::to_string(p);
}

TEST(SurfaceResponseRecords, ValidResponseIsReadWhole) {
  // Lenient paths together: null items in optional members, a repeated unknown entry member,
  // aggregates in their one-element array form naming b1 twice, and a top-level unknown member
  // whose number is far out of range, accepted though such a number inside an entry is refused.
  const std::string doc = response(
      entry_with("nv", "3",
                 R"(,"values":[1.5,null,2],"cell-tris":[[0,1,2],null],"mask":"AQ==",)"
                 R"("cell-area":[[1]],"cell-area":{},"total":null,"percentiles":[1,2,3,4,5])"),
      R"([{"b1":[1,2,3],"b1":{"area":7,"mean":8,"peak":9,"x":[[[]]]}}])",
      R"(,"sensor-layout-hash":"h","unknown":{"a":[1e999999999]})");
  auto r = read_surface_model_response(doc);
  ASSERT_TRUE(r.ok()) << r.error().message();
  const SurfaceModelResponse& v = r.value();
  ASSERT_EQ(v.surfaces.entries.size(), 1u);
  const SurfaceGridEntry& e = v.surfaces.entries[0].second;
  EXPECT_EQ(e.grid.nv, 3u);
  EXPECT_EQ(e.grid.u_axis[0], 1.0);
  ASSERT_TRUE(e.grid.values.has_value());
  ASSERT_EQ(e.grid.values->size(), 3u);
  // Values are optional floats, so a null item is an empty slot and the array keeps all three
  // items.
  EXPECT_EQ((*e.grid.values)[0], 1.5f);
  EXPECT_FALSE((*e.grid.values)[1].has_value());
  ASSERT_EQ(e.grid.cell_tris->size(), 2u);
  EXPECT_EQ((*e.grid.cell_tris)[0]->at(2), 2.0f);
  EXPECT_EQ(*e.grid.mask, "AQ==");
  EXPECT_EQ(e.aggregates.area, 4.0);
  EXPECT_FALSE(e.aggregates.total.has_value());
  EXPECT_EQ((*e.aggregates.percentiles)[4], 5.0);
  // A repeated building id keeps the value read last.
  ASSERT_EQ(v.aggregates.buildings.entries.size(), 1u);
  // b1 is first [1,2,3] and then an object with peak 9; one entry remains, with the later value.
  EXPECT_EQ(v.aggregates.buildings.entries[0].second.peak, 9.0);
  EXPECT_EQ(v.sensor_count, 3u);
  EXPECT_EQ(v.sensor_layout_hash.value, "h");
  EXPECT_FALSE(v.geometry_hashes.value.has_value());
}

TEST(SurfaceResponseRecords, ArrayForms) {
  // An array response is read by position: surfaces, aggregates, min-legend, max-legend,
  // sensor-count, then optionally sensor-layout-hash, geometry-hashes and synth-params; five items
  // suffice.
  auto five = read_surface_model_response(R"([{}, [{}], 0, 1, 7])");
  ASSERT_TRUE(five.ok()) << five.error().message();
  EXPECT_EQ(five.value().sensor_count, 7u);
  EXPECT_FALSE(five.value().synth_params.value.has_value());
  auto eight = read_surface_model_response(
      R"([{}, {"buildings": {"b": [1, 2, 3, null, [1, 2, 3, 4, 5]]}}, 0, 1, 7, "h", ["a"], null])");
  ASSERT_TRUE(eight.ok()) << eight.error().message();
  EXPECT_EQ(eight.value().aggregates.buildings.entries[0].second.percentiles->at(4), 5.0);
  EXPECT_EQ(eight.value().sensor_layout_hash.value, "h");
  EXPECT_EQ(eight.value().geometry_hashes.value->buildings, "a");
  const std::string nine = R"([{}, [{}], 0, 1, 7, null, null, null, 9])";
  // A ninth item is refused as trailing characters at that item, not as a length error.
  EXPECT_EQ(error_of(nine), at("trailing characters", nine, "9"));
}

TEST(SurfaceResponseRecords, RefusalTexts) {
  struct Case {
    std::string text;
    std::string message;
  };
  std::vector<Case> cases;
  // Each expected message is built from the final text, so its column follows whatever the
  // builders produced.
  auto add = [&](std::string text, auto&& expected) {
    std::string message = expected(text);
    cases.push_back({std::move(text), std::move(message)});
  };
  using S = const std::string&;

  // The whole document.
  add("", [](S) { return std::string("EOF while parsing a value at line 1 column 0"); });
  // Lines count newlines; the column is that of the last character read, here the space after the
  // newline.
  add("  \n ", [](S) { return std::string("EOF while parsing a value at line 2 column 1"); });
  add("5", [](S) {
    return std::string(
        "invalid type: integer `5`, expected struct SurfaceModelResponse at line 1 column 1");
  });
  add(R"("doc")", [](S) {
    return std::string(
        "invalid type: string \"doc\", expected struct SurfaceModelResponse at line 1 column 5");
  });
  // A missing member is reported at its object's closing brace, once the whole object has been
  // read.
  add(R"({"aggregates":{"buildings":{}},"min-legend":0,"max-legend":1,"sensor-count":3})",
      [](S t) { return at("missing field `surfaces`", t, "}", false, t.size() - 1); });
  add("{\n\"surfaces\": {}\n}", [](S) {
    return std::string("missing field `aggregates` at line 3 column 1");
  });
  add(response() + " x", [](S t) { return at("trailing characters", t, "x", false, t.size() - 1); });
  add(response() + "}", [](S t) { return at("trailing characters", t, "}", false, t.size() - 1); });
  add(R"([{}, [{}], 0, 1])", [](S t) {
    return at("invalid length 4, expected struct SurfaceModelResponse with 8 elements", t, "]",
              false, t.size() - 1);
  });
  // The duplicate is reported at the end of the second key, before its value is read.
  add(response(kEntry, kAggregates, R"(,"sensor-layout-hash":"a","sensor-layout-hash":"b")"),
      [](S t) {
        return at("duplicate field `sensor-layout-hash`", t, "\"sensor-layout-hash\"", false,
                  t.find(R"("sensor-layout-hash":"b")"));
      });
  add(R"({"surfaces":{},1:2})", [](S t) { return at("key must be a string", t, "1"); });

  // Members of the response.
  add(R"({"min-legend":null})", [](S t) { return at("invalid type: null, expected f64", t, "null"); });
  // A negative integer is a wrong value while 5.0 is a wrong type; both stop at the number's last
  // character.
  add(R"({"sensor-count":-1})",
      [](S t) { return at("invalid value: integer `-1`, expected u64", t, "-1"); });
  add(R"({"sensor-count":5.0})",
      [](S t) { return at("invalid type: floating point `5.0`, expected u64", t, "5.0"); });
  // An integer past the u64 range is read as a double, reported in that form at its last digit.
  add(R"({"sensor-count":18446744073709551616})", [](S t) {
    return at("invalid type: floating point `1.8446744073709552e19`, expected u64", t, "616");
  });
  add(R"({"surfaces":[]})",
      [](S t) { return at("invalid type: sequence, expected a map", t, "[", true); });
  // Searching from size()-3 finds the aggregates' empty object, so the missing buildings is
  // reported at its closing brace.
  add(R"({"surfaces":{},"aggregates":{}})",
      [](S t) { return at("missing field `buildings`", t, "{}", false, t.size() - 3); });
  add(R"({"surfaces":{},"aggregates":[]})", [](S t) {
    return at("invalid length 0, expected struct SurfaceResponseAggregates with 1 element", t,
              "[]");
  });
  add(R"({"surfaces":{},"aggregates":{"buildings":[]}})",
      [](S t) { return at("invalid type: sequence, expected a map", t, "[", true); });

  // A building's aggregates, read from the text.
  const std::string b = R"({"buildings":{"b":{"area":1,"mean":2,"peak":3,"percentiles":)";
  // Building aggregates are read straight from the text, so a sixth percentile is met as trailing
  // characters at the 6, while an entry's six percentiles below give a length error after the
  // entry.
  add(response(kEntry, b + "[1,2,3,4,5,6]}}}"), [](S t) { return at("trailing characters", t, "6"); });
  add(response(kEntry, b + "[1,2,3,4]}}}"), [](S t) {
    return at("invalid length 4, expected an array of length 5", t, "4]");
  });
  add(response(kEntry, R"({"buildings":{"b":[1,2]}})"), [](S t) {
    return at("invalid length 2, expected struct SurfaceAggregates with 5 elements", t, "2]");
  });
  add(response(kEntry, R"({"buildings":{"b":{"area":1,"peak":3}}})"),
      [](S t) { return at("missing field `mean`", t, "3}"); });

  // A surface entry: every refusal of its members stands after its closing brace.
  add(response("[1]"), [](S t) {
    return at("invalid type: sequence, expected struct SurfaceGridEntry", t, "[1]", true);
  });
  add(response("null"), [](S t) {
    return at("invalid type: null, expected struct SurfaceGridEntry", t, "null");
  });
  // Too few items name the array length; too many, in the next case, name an element count.
  add(response(entry_with("origin", "[0,0]")), [](S t) {
    return after_entry("invalid length 2, expected an array of length 3", t);
  });
  add(response(entry_with("origin", "[0,0,0,0]")), [](S t) {
    return after_entry("invalid length 4, expected 3 elements in sequence", t);
  });
  add(response(entry_with("origin", "[0,\"x\"]")), [](S t) {
    return after_entry("invalid type: string \"x\", expected f64", t);
  });
  add(response(entry_with("origin", "{}")), [](S t) {
    return after_entry("invalid type: map, expected an array of length 3", t);
  });
  add(response(entry_with("nu", "3", R"(,"nu":4)")),
      [](S t) { return after_entry("duplicate field `nu`", t); });
  add(response(entry_with("nu", "4294967296")), [](S t) {
    return after_entry("invalid value: integer `4294967296`, expected u32", t);
  });
  add(response(entry_with("nv", "-1")),
      [](S t) { return after_entry("invalid value: integer `-1`, expected u32", t); });
  add(response(entry_with("nv", "2.0")),
      [](S t) { return after_entry("invalid type: floating point `2.0`, expected u32", t); });
  add(response(entry_with("grid-size", "null")),
      [](S t) { return after_entry("invalid type: null, expected f64", t); });
  add(response(entry_with("nu", "", R"(,"cell-area":1)")),
      [](S t) { return after_entry("missing field `nu`", t); });
  // Origin, u-axis, v-axis and area are all missing; origin is the one reported.
  add(response(R"({"grid-size":1,"nu":1,"nv":1,"mean":1,"peak":1})"),
      [](S t) { return after_entry("missing field `origin`", t); });
  // The missing grid-size is reported ahead of the wrong type on area.
  add(response(entry_with("grid-size", "", R"(,"area":"a")")),
      [](S t) { return after_entry("missing field `grid-size`", t); });
  add(response(R"({"origin":[0,0,0],"u-axis":[1,0,0],"v-axis":[0,1,0],"grid-size":1,"nu":2,"nv":2,"mean":0,"peak":0})"),
      [](S t) { return after_entry("missing field `area`", t); });
  // Type errors come in document order within a group.
  add(response(entry_with("nv", "true", R"(,"nu":-1)")),
      [](S t) { return after_entry("invalid type: boolean `true`, expected u32", t); });
  add(response(entry_with("nv", "2", R"(,"values":[1.5,null,"x"])")),
      [](S t) { return after_entry("invalid type: string \"x\", expected f32", t); });
  add(response(entry_with("nv", "2", R"(,"values":{})")),
      [](S t) { return after_entry("invalid type: map, expected a sequence", t); });
  add(response(entry_with("nv", "2", R"(,"cell-tris":[[1,2],[null]])")),
      [](S t) { return after_entry("invalid type: null, expected f32", t); });
  add(response(entry_with("nv", "2", R"(,"mask":5)")),
      [](S t) { return after_entry("invalid type: integer `5`, expected a string", t); });
  add(response(entry_with("nv", "2", R"(,"percentiles":[1,2,3,4,5,6])")),
      [](S t) { return after_entry("invalid length 6, expected 5 elements in sequence", t); });
  add(response(entry_with("nv", "2", R"(,"total":"t")")),
      [](S t) { return after_entry("invalid type: string \"t\", expected f64", t); });
  // Syntax errors inside an entry are met while it is read, before any type error.
  add(response(entry_with("nv", "-")), [](S t) { return at("invalid number", t, "-,"); });
  add(response(entry_with("nv", "2", R"(,"x":"\q")")),
      [](S t) { return at("invalid escape", t, "\\q"); });
  // Inside an entry an out-of-range number is refused even in an unknown member.
  add(response(entry_with("nv", "2", R"(,"x":1e400)")),
      [](S t) { return at("number out of range", t, "1e400"); });

  // Syntax errors inside an identity field refuse the document.
  add(response(kEntry, kAggregates, R"(,"synth-params":{"mode":"all")"),
      [](S t) { return at("EOF while parsing an object", t, "}", false, t.size() - 1); });
  add(response(kEntry, kAggregates, R"(,"synth-params":{"mode":"\x"})"),
      [](S t) { return at("invalid escape", t, "\\x"); });
  add(response(kEntry, kAggregates, R"(,"synth-params":{"grid-size":1e999})"),
      [](S t) { return at("number out of range", t, "1e999"); });
  add(response(kEntry, kAggregates, R"(,"sensor-layout-hash":"\udc00")"),
      [](S t) { return at("lone leading surrogate in hex escape", t, "\\udc00"); });
  add(response(kEntry, kAggregates, R"(,"geometry-hashes":nul)"),
      [](S t) { return at("expected ident", t, "nul}"); });

  for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;
}

// The identity conversions judge a whole record: a null member is none, anything else that is
// not its type fails the record; other keys are ignored.
TEST(SurfaceResponseRecords, IdentityConversions) {
  auto hashes = [](std::string_view text) {
    // Each conversion reads from the root of an already parsed document and returns an empty
    // optional when the record fails.
    auto doc = json::parse(text);
    EXPECT_TRUE(doc.ok()) << text;
    return geometry_hashes_from_value(doc.value().root());
  };
  auto params = [](std::string_view text) {
    auto doc = json::parse(text);
    EXPECT_TRUE(doc.ok()) << text;
    return synth_params_from_value(doc.value().root());
  };
  // context null is none and the unknown "other" is ignored; the record still converts.
  auto h = hashes(R"({"terrain":"t","context":null,"other":[1]})");
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->terrain, "t");
  EXPECT_FALSE(h->context.has_value());
  EXPECT_TRUE(hashes(R"([null,"v",null,"c","x"])").has_value());
  // The array form maps by position; a sixth item fails the record even when null.
  EXPECT_FALSE(hashes(R"([null,"v",null,"c","x",null])").has_value());
  EXPECT_FALSE(hashes(R"({"composed":1})").has_value());
  EXPECT_FALSE(hashes("true").has_value());

  const std::string fields =
      R"("mode":"m","grid-size":0.5,"offset":-1,"max-sensors":0,"partial-cells":false,)"
      R"("min-coverage":0,"emit-cell-tris":true,"surfgrid-version":7)";
  // mesh-cleaning is kept when present; the unknown x is ignored.
  auto p = params("{" + fields + R"(,"mesh-cleaning":"c","x":{}})");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->offset, -1.0);
  EXPECT_EQ(p->mesh_cleaning, "c");
  // The array form takes eight or nine items; ten or seven fail the record.
  EXPECT_TRUE(params(R"(["m",1,1,1,true,1,true,1])").has_value());
  EXPECT_FALSE(params(R"(["m",1,1,1,true,1,true,1,null,null])").has_value());
  EXPECT_FALSE(params(R"(["m",1,1,1,true,1,true])").has_value());
  EXPECT_FALSE(params("{" + fields + R"(,"min-coverage":"0"})").has_value());
  EXPECT_FALSE(params(R"({"mode":"m"})").has_value());
}

// The depth limit applies where values are built: members read, identity values and every
// member of a surface entry. An unknown member read straight from the text is only scanned.
TEST(SurfaceResponseRecords, DepthLimitAndDeepUnknownMembers) {
  // n opening brackets then n closing ones: n levels of empty arrays.
  auto nest = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  // The document is level 1, "synth-params"' value level 2: 126 more levels fit.
  EXPECT_EQ(error_of(response(kEntry, kAggregates, ",\"synth-params\":" + nest(126))), "ok");
  const std::string too_deep = response(kEntry, kAggregates, ",\"synth-params\":" + nest(127));
  EXPECT_EQ(error_of(too_deep),
            at("recursion limit exceeded", too_deep, std::string(127, '[')));
  // Surfaces map, entry, then the member: level 4.
  EXPECT_EQ(error_of(response(entry_with("nv", "2", ",\"cell-area\":" + nest(124)))), "ok");
  const std::string entry_deep = response(entry_with("nv", "2", ",\"cell-area\":" + nest(125)));
  EXPECT_EQ(error_of(entry_deep),
            at("recursion limit exceeded", entry_deep, std::string(125, '[')));

  constexpr std::size_t kMillion = 1000000;
  // Skipped, however deep, where the record reads straight from the text.
  EXPECT_EQ(error_of(response(kEntry, kAggregates, ",\"unknown\":" + nest(kMillion))), "ok");
  EXPECT_EQ(error_of(response(kEntry,
                              R"({"buildings":{"b":{"area":1,"mean":2,"peak":3,"x":)" +
                                  nest(kMillion) + "}}}")),
            "ok");
  // A million nested objects under an unknown aggregates key pass the same way as the nested
  // arrays.
  std::string objects;
  for (std::size_t i = 0; i < kMillion; ++i) objects += "{\"k\":";
  objects += "0";
  objects += std::string(kMillion, '}');
  EXPECT_EQ(error_of(response(kEntry, R"({"x":)" + objects + R"(,"buildings":{}})")), "ok");
  // Refused cleanly everywhere else.
  const std::string unclosed = R"({"unknown":)" + std::string(kMillion, '[');
  // Scanning applies no depth limit, so an unclosed nest runs to the end of the text and fails
  // there as EOF, not as a recursion error.
  EXPECT_EQ(error_of(unclosed), "EOF while parsing a list at line 1 column " +
                                    std::to_string(unclosed.size()));
  const std::string in_entry = response(entry_with("nv", "2", ",\"cell-area\":" + nest(kMillion)));
  // Inside an entry the read stops at the 125th bracket, however deep the nest goes.
  EXPECT_EQ(error_of(in_entry), at("recursion limit exceeded", in_entry, std::string(125, '[')));
  const std::string in_identity =
      response(kEntry, kAggregates, ",\"geometry-hashes\":" + nest(kMillion));
  // An identity member is built as a value, so the same nest is refused at its 127th bracket.
  EXPECT_EQ(error_of(in_identity),
            at("recursion limit exceeded", in_identity, std::string(127, '[')));
  // A whole document that is an array of arrays is refused as the wrong type at its first bracket,
  // before depth matters.
  EXPECT_EQ(error_of(nest(kMillion)),
            "invalid type: sequence, expected a map at line 1 column 1");
}

}  // namespace
}  // namespace om::surface_response
