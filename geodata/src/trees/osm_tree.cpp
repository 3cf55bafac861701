/*
 * Turns one OpenStreetMap tree feature into the shared tree shape. The tags it reads are gathered
 * into a fixed array of slots: first from the HSTORE pairs of other_tags, then from properties of
 * the same name, which take precedence when a slot is read or written. From the slots it derives a
 * genus and looks up its row, picks a height by the first rule that applies and derives a crown
 * width from it. It then writes the id, the geometry and a property object whose keys come in a
 * fixed order.
 */
#include "trees/osm_tree.h"

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "geojson/feature_collection.h"
#include "text/lower_case.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "trees/genus_table.h"
#include "trees/hstore.h"
#include "trees/tree_text.h"

namespace om::trees {
namespace {

// The tags the tree shape reads. The tag map is never written whole, so only these are kept.
enum Tag : std::uint8_t {
  kNatural,
  kHeight,
  kCircumference,
  kDiameterCrown,
  kLeafType,
  kLeafCycle,
  kSpecies,
  kGenus,
  kTaxon,
  kSource,
  kTagCount,
};

constexpr std::array<std::string_view, kTagCount> kTagNames = {
    "natural",   "height",  "circumference", "diameter_crown", "leaf_type",
    "leaf_cycle", "species", "genus",         "taxon",          "source"};

// Exact byte comparison against the ten names, so "Height" or "height " matches no tag.
std::optional<Tag> tag_of(std::string_view key) {
  for (std::uint8_t t = 0; t < kTagCount; ++t) {
    if (kTagNames[t] == key) return static_cast<Tag>(t);
  }
  return std::nullopt;
}

// A tag's latest value: an HSTORE string, or a property (which replaces it).
struct Slot {
  std::optional<HstoreString> hstore;
  std::optional<json::Value> property;

  bool present() const { return hstore || property; }
  // The text when the value is a string.
  std::optional<std::string_view> text(std::string& scratch) const {
    // A property that is not a string hides any HSTORE string for the same tag, so a numeric
    // height property gives no text and no height rule uses it.
    if (property) {
      if (!property->is_string()) return std::nullopt;
      return property->as_string();
    }
    if (hstore) return hstore->text(scratch);
    return std::nullopt;
  }
  // A property is echoed as its JSON value of any kind, an HSTORE value as its unescaped string,
  // and an empty slot as null.
  void write(json::CompactStream& w, std::string& scratch) const {
    if (property) {
      w.value(*property);
    } else if (hstore) {
      w.string(hstore->text(scratch));
    } else {
      w.null();
    }
  }
};

using Tags = std::array<Slot, kTagCount>;

// The first White_Space-delimited word of `s`, or nothing when `s` holds only white space.
std::optional<std::string_view> first_word(std::string_view s) {
  // Bytes that do not decode are stepped over one at a time and count as part of a word. For
  // example, "  Quercus robur" gives "Quercus".
  const auto* base = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = base + s.size();
  std::size_t p = 0;
  std::size_t start = s.size();
  while (p < s.size()) {
    const text::Utf8Sequence q = text::decode_utf8(base + p, end);
    const std::size_t len = q.length ? q.length : 1;
    const bool space = q.length && text::is_white_space(q.code_point);
    if (start == s.size()) {
      if (!space) start = p;
    } else if (space) {
      return s.substr(start, p - start);
    }
    p += len;
  }
  if (start == s.size()) return std::nullopt;
  return s.substr(start);
}

// Genus, then species, then taxon: the first whose text holds a word wins, so a genus of only
// spaces falls through to species. The word is lower-cased and passed through genus_alias.
std::optional<std::string> derive_genus(const Tags& tags) {
  std::string scratch;
  for (Tag t : {kGenus, kSpecies, kTaxon}) {
    const auto text = tags[t].text(scratch);
    if (!text) continue;
    const auto word = first_word(*text);
    if (!word) continue;
    return std::string(genus_alias(text::lower_case(*word)));
  }
  return std::nullopt;
}

struct Estimate {
  double height;
  std::string source;
  std::string_view confidence;
};

constexpr double kPi = 3.141592653589793;

Estimate estimate_height(const Tags& tags, const std::optional<std::string>& genus,
                         const std::optional<GenusRow>& row) {
  std::string scratch;
  auto read = [&](Tag t) -> std::optional<double> {
    const auto text = tags[t].text(scratch);
    if (!text) return std::nullopt;
    return parse_height_text(*text);
  };
  // The rules go in falling order of trust. A value that does not read, or is zero, negative or
  // NaN, fails the > 0 test and falls through to the next rule.
  if (const auto h = read(kHeight); h && *h > 0) return {*h, "osm:height", "high"};
  if (const auto d = read(kDiameterCrown); d && *d > 0) {
    return {*d * 0.9, "osm:diameter_crown", "medium"};
  }
  if (const auto c = read(kCircumference); c && *c > 0) {
    // Circumference over pi, times four, clamped to 3..35. A circumference of 0.5 gives 0.64 and
    // is raised to 3; a circumference of 10 gives 12.73.
    double h = *c / kPi * 4.0;
    if (h < 3.0) h = 3.0;
    if (h > 35.0) h = 35.0;
    return {h, "osm:circumference", "medium"};
  }
  if (row) return {row->height_m, "genus:" + *genus, "medium"};
  return {6.0, "default", "low"};
}

double estimate_crown(const Tags& tags, double height, const std::optional<GenusRow>& row) {
  std::string scratch;
  if (const auto text = tags[kDiameterCrown].text(scratch)) {
    if (const auto d = parse_height_text(*text); d && *d > 0) return *d;
  }
  // Without a crown tag the width follows the height: 0.7 of it when there is no genus row, capped
  // at 15. The default height 6 gives 4.2, and a height of 30 gives 15.
  const double factor = row ? row->crown_factor : 0.7;
  const double crown = height * factor;
  return crown < 15.0 ? crown : 15.0;
}

bool is_nonzero_number(json::Value v) {
  switch (v.kind()) {
    case json::Kind::U64: return v.as_u64() != 0;
    case json::Kind::I64: return v.as_i64() != 0;
    case json::Kind::F64: return v.as_f64() != 0.0;
    default: return false;
  }
}

// "node/" and the first of osm_id, @id that is true, a non-zero number or a non-empty string.
void append_node_id(std::optional<json::Value> properties, std::string& out) {
  // False, zero, empty strings, null and containers are skipped, so osm_id 0 with @id "123" gives
  // "node/123". With neither usable the id is "node/0".
  out += "node/";
  if (properties) {
    for (std::string_view key : {std::string_view("osm_id"), std::string_view("@id")}) {
      const auto v = properties->find(key);
      if (!v) continue;
      if (v->kind() == json::Kind::True) {
        out += "True";
        return;
      }
      if (is_nonzero_number(*v) || (v->is_string() && !v->as_string().empty())) {
        append_value_text(*v, out);
        return;
      }
    }
  }
  out += '0';
}

void write_estimate(json::CompactStream& w, double value) {
  const double rounded = round_to_tenth(value);
  if (std::isfinite(rounded)) {
    w.f64(rounded);
  } else {
    w.null();
  }
}

}  // namespace

void normalize_osm_tree(json::Value feature, json::CompactStream& w) {
  const geojson::FeatureParts parts = geojson::feature_parts(feature);
  const std::optional<json::Value>& properties = parts.properties;
  const std::optional<json::Value>& geometry = parts.geometry;

  Tags tags;
  if (properties) {
    // HSTORE first, then properties, so a property of the same name overrides the slot. Within
    // each source a repeated key keeps its last value.
    if (const auto other = properties->find("other_tags"); other && other->is_string()) {
      std::string scratch;
      read_hstore(other->as_string(), [&](const HstoreString& key, const HstoreString& value) {
        // Only the key is unescaped, into scratch, for the name comparison; the value stays raw
        // until it is read or written.
        if (const auto t = tag_of(key.text(scratch))) tags[*t].hstore = value;
      });
    }
    for (json::Member m : properties->members()) {
      if (const auto t = tag_of(m.key)) tags[*t].property = m.value;
    }
  }

  const std::optional<std::string> genus = derive_genus(tags);
  std::optional<GenusRow> row;
  if (genus) row = genus_row(*genus);
  const Estimate height = estimate_height(tags, genus, row);
  const double crown = estimate_crown(tags, height.height, row);

  std::string id;
  append_node_id(properties, id);
  std::string scratch;

  geojson::begin_feature(w, id, geometry);
  w.begin_object();
  w.key("natural");
  // The value is "tree" only when neither source has the tag; a null natural property counts as
  // present and is written as null.
  if (tags[kNatural].present()) {
    tags[kNatural].write(w, scratch);
  } else {
    w.string("tree");
  }
  w.key("height_m");
  write_estimate(w, height.height);
  w.key("diameter_m");
  write_estimate(w, crown);
  w.key("height_source");
  w.string(height.source);
  w.key("height_confidence");
  w.string(height.confidence);
  // Echoed tags in a fixed order. Natural is handled above, genus is written as the derived value,
  // and taxon is read but never written.
  for (Tag t : {kHeight, kCircumference, kDiameterCrown, kLeafType, kLeafCycle, kSpecies}) {
    w.key(kTagNames[t]);
    tags[t].write(w, scratch);
  }
  w.key("genus");
  if (genus) {
    w.string(*genus);
  } else {
    w.null();
  }
  w.key("source");
  tags[kSource].write(w, scratch);
  w.end_object();
  w.end_object();
}

}  // namespace om::trees
