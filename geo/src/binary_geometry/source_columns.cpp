/*
 * Moves GeoJSON "coordinates" values out of a feature's text into the document-wide source
 * columns, and back again. One stack-driven walk is shared by both directions: it visits object
 * members in ascending key order and hands each geometry object's "coordinates" value to a
 * callback without entering it. The writer encodes that value with try_encode and swaps it for
 * null through write_substituted; the reader checks the header word and rebuilds the text with
 * rebuild. Neither walk enters a coordinates value, and the written text differs from the source
 * only there, so both walks meet the same values in the same order whatever member order the text
 * has.
 */
#include "binary_geometry/source_columns.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <utility>

#include "json/compact_writer.h"
#include "text/number_text.h"

namespace om {
namespace {

// 2^53: every integer up to this magnitude is an exact double, so integral values within it come
// back unchanged.
constexpr double kTwo53 = 9007199254740992.0;

struct GeometryType {
  std::string_view name;
  int depth;
};
constexpr std::array<GeometryType, 6> kGeometryTypes = {{{"Point", 0},
                                                         {"MultiPoint", 1},
                                                         {"LineString", 1},
                                                         {"Polygon", 2},
                                                         {"MultiLineString", 2},
                                                         {"MultiPolygon", 3}}};

// A step of the shared walk: a value to visit, or (depth >= 0) the "coordinates" value of a
// geometry object of that depth, met at its place among its object's sorted members.
struct Visit {
  json::Value value;
  // -1 for an ordinary value. Otherwise it is the nesting depth given by the geometry type, and
  // the value goes to the callback instead of being entered.
  int coordinates_depth;
};

// Visits every value in the column order: objects' members by ascending key bytes (string_view
// compares bytes as unsigned), arrays in order. `on_coordinates(value, depth)` handles each
// geometry object's "coordinates" and returns false to stop the walk.
template <class OnCoordinates>
bool walk_in_column_order(json::Value root, OnCoordinates&& on_coordinates) {
  std::vector<Visit> stack{{root, -1}};
  std::vector<json::Member> members;
  while (!stack.empty()) {
    const Visit at = stack.back();
    stack.pop_back();
    if (at.coordinates_depth >= 0) {
      // The coordinates value is never entered, so whatever it holds (numbers, or the null the
      // writer leaves) cannot shift the order of later visits.
      if (!on_coordinates(at.value, at.coordinates_depth)) return false;
      continue;
    }
    const json::Value v = at.value;
    if (v.is_array()) {
      const std::size_t base = stack.size();
      for (json::Value e : v.elements()) stack.push_back({e, -1});
      // The elements are pushed first to last and that segment is then reversed, which puts the
      // first element on top so it is popped next.
      std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(base), stack.end());
    } else if (v.is_object()) {
      const std::optional<int> depth = geometry_object_depth(v);
      // The members vector is reused across objects; its entries are copied onto the stack before
      // the next object clears it.
      members.clear();
      for (json::Member m : v.members()) members.push_back(m);
      std::sort(members.begin(), members.end(),
                [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
      // Pushing the sorted members from the largest key down leaves the smallest key on top. A
      // "coordinates" member counts only when its object is a geometry object.
      for (auto m = members.rbegin(); m != members.rend(); ++m) {
        const bool coordinates = depth && m->key == "coordinates";
        stack.push_back({m->value, coordinates ? *depth : -1});
      }
    }
  }
  return true;
}

// Compact JSON of `root` in its own member order, with the values whose node index is in
// `substitutes` replaced by the given text.
std::string write_substituted(json::Value root,
                              std::vector<std::pair<std::uint32_t, std::string>>& substitutes) {
  // The lower_bound in the hook needs the pairs ordered by node index.
  std::sort(substitutes.begin(), substitutes.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  json::write_compact(root, out, text::FloatLayout::Canonical,
                      [&](json::Value v, std::string& to) {
                        const auto s = std::lower_bound(
                            substitutes.begin(), substitutes.end(), v.index(),
                            [](const auto& p, std::uint32_t i) { return p.first < i; });
                        // Returning false lets the writer print the value itself; returning true
                        // means the substitute text stands in its place.
                        if (s == substitutes.end() || s->first != v.index()) return false;
                        to += s->second;
                        return true;
                      });
  return out;
}

// Whether a number element can go into the columns, with its value and integral flag.
bool encodable_number(json::Value e, bool whole_floats, double& x, bool& integral) {
  switch (e.kind()) {
    case json::Kind::U64:
      // 2^53 itself is still exact, so only larger values are refused; 9007199254740993, for
      // example, stays in the text.
      if (e.as_u64() > (std::uint64_t{1} << 53)) return false;
      x = static_cast<double>(e.as_u64());
      integral = true;
      return true;
    case json::Kind::I64:
      if (e.as_i64() < -(std::int64_t{1} << 53)) return false;
      x = static_cast<double>(e.as_i64());
      integral = true;
      return true;
    case json::Kind::F64: {
      const std::string_view raw = e.raw();
      const bool integer_token = raw.find_first_of(".eE") == std::string_view::npos;
      x = e.as_f64();
      if (integer_token) {
        // An integer literal read as a float is -0 or out of 64-bit range (far above 2^53).
        if (x != 0.0) return false;
        // -0 is stored as +0 and flagged integral, so it is read back as the integer text 0.
        x = 0.0;
        integral = true;
        return true;
      }
      // With whole floats as integers, 3.0 is flagged integral and rebuilt as 3; otherwise a float
      // keeps the flag clear and comes back in canonical float text.
      integral = whole_floats && std::fabs(x) < kTwo53 && std::trunc(x) == x;
      return true;
    }
    // Strings, booleans, null and containers make the whole coordinates value stay in the text.
    default:
      return false;
  }
}

// One coordinates value of depth d onto scratch columns; the nesting is at most four arrays deep.
bool try_encode(json::Value v, int depth, bool whole_floats, SourceColumns& scratch) {
  if (!v.is_array()) return false;
  // The length goes in before the children's lengths, giving pre-order. A LineString [[1,2],[3,4]]
  // yields structure 2, 2, 2 and coordinates 1, 2, 3, 4.
  scratch.structure.push_back(v.size());
  for (json::Value e : v.elements()) {
    if (depth == 0) {
      double x = 0.0;
      bool integral = false;
      if (!encodable_number(e, whole_floats, x, integral)) return false;
      scratch.coordinates.push_back(x);
      scratch.integral.push_back(integral ? 1 : 0);
    } else if (!try_encode(e, depth - 1, whole_floats, scratch)) {
      return false;
    }
  }
  return true;
}

template <class T>
void append(std::vector<T>& to, const std::vector<T>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// Rebuilds one coordinates value of depth d from the cursor; the refusal text, if any.
const char* rebuild(int depth, SourceColumnCursor& c, std::string& out) {
  if (c.structure_at == c.structure.size()) return "source structure column is truncated";
  const std::uint32_t n = c.structure[c.structure_at++];
  // Each child array takes at least one structure word and each number takes one coordinate, so a
  // length above what is left can never be met. Refusing it here keeps a corrupt length from
  // driving the loop.
  const std::size_t left = depth > 0 ? c.structure.size() - c.structure_at
                                     : c.coordinates.size() - c.coordinate_at;
  if (n > left) return "source structure length exceeds its column";
  out += '[';
  for (std::uint32_t i = 0; i < n; ++i) {
    if (i) out += ',';
    if (depth > 0) {
      if (const char* refusal = rebuild(depth - 1, c, out)) return refusal;
      continue;
    }
    if (c.coordinate_at == c.coordinates.size()) return "source coordinate column is truncated";
    const double x = c.coordinates[c.coordinate_at];
    const bool integral = c.integral(c.coordinate_at);
    ++c.coordinate_at;
    if (integral) {
      // The negated test also refuses NaN, which fails every comparison.
      if (!(std::fabs(x) <= kTwo53) || std::trunc(x) != x) {
        return "an integral source coordinate is not an integer";
      }
      text::append_i64(out, static_cast<std::int64_t>(x));
    } else {
      if (!std::isfinite(x)) return "source coordinates must be finite";
      text::append_double(out, x, text::FloatLayout::Canonical);
    }
  }
  out += ']';
  return nullptr;
}

}  // namespace

// Needs a string "type" from the table and a "coordinates" member of any kind. A null one still
// counts, which lets the reader find the nulls the writer left.
std::optional<int> geometry_object_depth(json::Value v) {
  if (!v.is_object()) return std::nullopt;
  const auto type = v.find("type");
  if (!type || !type->is_string() || !v.find("coordinates")) return std::nullopt;
  for (const GeometryType& t : kGeometryTypes) {
    if (t.name == type->as_string()) return t.depth;
  }
  return std::nullopt;
}

std::string read_source_columns(json::Value feature, bool whole_floats_as_integers,
                                SourceColumns& columns) {
  SourceColumns scratch;
  std::vector<std::pair<std::uint32_t, std::string>> nulls;
  walk_in_column_order(feature, [&](json::Value coordinates, int depth) {
    // Scratch is cleared for each value so that a failed encoding's partial output never reaches
    // the columns.
    scratch.structure.clear();
    scratch.coordinates.clear();
    scratch.integral.clear();
    if (try_encode(coordinates, depth, whole_floats_as_integers, scratch)) {
      // Header 1 is followed by the lengths, and the value is written as null in the returned
      // text.
      columns.structure.push_back(1);
      append(columns.structure, scratch.structure);
      append(columns.coordinates, scratch.coordinates);
      append(columns.integral, scratch.integral);
      nulls.emplace_back(coordinates.index(), "null");
    } else {
      // Header 0 with no lengths or numbers: the value stays in the text as it was.
      columns.structure.push_back(0);
    }
    // The callback never stops the walk, so every coordinates value gets exactly one header word.
    return true;
  });
  return write_substituted(feature, nulls);
}

RestoredFeature restore_source_columns(json::Value feature, SourceColumnCursor& cursor) {
  std::vector<std::pair<std::uint32_t, std::string>> rebuilt;
  const char* refusal = nullptr;
  walk_in_column_order(feature, [&](json::Value coordinates, int depth) {
    if (cursor.structure_at == cursor.structure.size()) {
      refusal = "source structure column is truncated";
      return false;
    }
    const std::uint32_t header = cursor.structure[cursor.structure_at++];
    if (header == 0) return true;
    // A 1 must meet the null the writer left; any other word, or a non-null value, means the
    // header and the text disagree.
    if (header != 1 || !coordinates.is_null()) {
      refusal = "source structure header is invalid";
      return false;
    }
    std::string text;
    refusal = rebuild(depth, cursor, text);
    if (refusal) return false;
    rebuilt.emplace_back(coordinates.index(), std::move(text));
    return true;
  });
  // On refusal the text is empty, and the cursor keeps whatever it consumed before the refusal.
  if (refusal) return {{}, std::string(refusal)};
  return {write_substituted(feature, rebuilt), std::nullopt};
}

}  // namespace om
