/*
 * Maps land-use features onto the LandUseClass categories and appends the result as compact JSON
 * with a metadata summary. landuse_class_of dispatches on byte length to a small table and
 * compares each entry byte for byte. classify_landuse drops features with an empty geometry. It
 * tries `class`, then `subtype`, and falls back to Other. It writes each kept feature with its
 * name, class and category. The metadata follows: the features read, the features kept, up to 20
 * distinct unmapped classes in byte order, and the counts of nonzero categories in enum order.
 */
#include "landuse/landuse_classify.h"

#include <array>
#include <cstring>
#include <set>
#include <utility>

#include "geojson/feature_collection.h"
#include "geojson/geojson_geometry.h"
#include "json/compact_writer.h"

namespace om::landuse {
namespace {

using C = LandUseClass;

// Indexed by the enum's value, so these names must stay in the enum's order.
constexpr std::array<std::string_view, static_cast<std::size_t>(C::Count)> kNames = {
    "agriculture",  "cemetery", "commercial", "construction", "educational", "forest",
    "industrial",   "infrastructure", "institutional", "military", "mixed_use", "natural",
    "other",        "park",     "recreational", "religious", "residential", "water"};

// A strict ascent, so it also rejects a repeated name. It runs at compile time through the
// static_assert below.
constexpr bool names_ascend() {
  for (std::size_t i = 1; i < kNames.size(); ++i) {
    if (!(kNames[i - 1] < kNames[i])) return false;
  }
  return true;
}
static_assert(names_ascend(), "category counts are written in enum order: keep it byte order");

// The report lists at most this many unmapped classes.
constexpr std::size_t kMaxUnmappedListed = 20;

struct Entry {
  const char* text;
  C category;
};

// Entries of one byte length, tried in turn.
template <std::size_t N>
std::optional<C> match(std::string_view v, const Entry (&entries)[N]) {
  for (const Entry& e : entries) {
    if (std::memcmp(v.data(), e.text, v.size()) == 0) return e.category;
  }
  return std::nullopt;
}

// Treats the value by truthiness, so null, false, 0, "", [] and {} all count as empty. A feature
// whose geometry is {} is therefore dropped, while one whose geometry is "x" is kept.
bool geometry_is_empty(json::Value g) {
  switch (g.kind()) {
    case json::Kind::Null:
    case json::Kind::False: return true;
    case json::Kind::True: return false;
    case json::Kind::U64:
    case json::Kind::I64:
    case json::Kind::F64: return g.to_f64() == 0.0;
    case json::Kind::String: return g.as_string().empty();
    case json::Kind::Array:
    case json::Kind::Object: return g.size() == 0;
  }
  return false;
}

// Returns the empty view when the properties are absent, the key is missing or the value is not a
// string. A numeric class therefore reads as "" and is never listed as unmapped.
std::string_view string_property(std::optional<json::Value> properties, std::string_view key) {
  if (!properties) return {};
  const auto v = properties->find(key);
  if (!v || !v->is_string()) return {};
  return v->as_string();
}

}  // namespace

std::string_view landuse_class_name(LandUseClass c) { return kNames[static_cast<std::size_t>(c)]; }

// A length with no table, such as 0 or 15, yields nothing. For example, "grass" (5 bytes) maps to
// Agriculture, while "grassland" (9 bytes) maps to Natural.
std::optional<LandUseClass> landuse_class_of(std::string_view v) {
  static constexpr Entry k4[] = {{"port", C::Infrastructure}, {"park", C::Park},
                                 {"wood", C::Forest}};
  static constexpr Entry k5[] = {{"mixed", C::MixedUse}, {"grass", C::Agriculture},
                                 {"pitch", C::Recreational}, {"scrub", C::Natural},
                                 {"heath", C::Natural}, {"basin", C::Water}};
  static constexpr Entry k6[] = {{"retail", C::Commercial}, {"quarry", C::Industrial},
                                 {"meadow", C::Agriculture}, {"school", C::Educational},
                                 {"garden", C::Park}, {"forest", C::Forest}};
  static constexpr Entry k7[] = {{"railway", C::Infrastructure}, {"highway", C::Infrastructure},
                                 {"airport", C::Infrastructure}, {"orchard", C::Agriculture},
                                 {"college", C::Educational}, {"wetland", C::Natural}};
  static constexpr Entry k8[] = {{"landfill", C::Industrial}, {"military", C::Military},
                                 {"farmland", C::Agriculture}, {"farmyard", C::Agriculture},
                                 {"vineyard", C::Agriculture}, {"dog_park", C::Recreational},
                                 {"cemetery", C::Cemetery}};
  static constexpr Entry k9[] = {{"religious", C::Religious}, {"mixed_use", C::MixedUse},
                                 {"education", C::Educational}, {"grassland", C::Natural},
                                 {"reservoir", C::Water}};
  static constexpr Entry k10[] = {{"commercial", C::Commercial}, {"industrial", C::Industrial},
                                  {"government", C::Institutional}, {"recreation", C::Recreational},
                                  {"playground", C::Recreational}, {"university", C::Educational},
                                  {"allotments", C::Park}, {"brownfield", C::Construction},
                                  {"greenfield", C::Construction}};
  static constexpr Entry k11[] = {{"residential", C::Residential}};
  static constexpr Entry k12[] = {{"construction", C::Construction}};
  static constexpr Entry k13[] = {{"institutional", C::Institutional},
                                  {"sports_centre", C::Recreational}};
  static constexpr Entry k14[] = {{"nature_reserve", C::Natural}};
  static constexpr Entry k16[] = {{"place_of_worship", C::Religious}};
  static constexpr Entry k17[] = {{"recreation_ground", C::Recreational}};
  switch (v.size()) {
    case 4: return match(v, k4);
    case 5: return match(v, k5);
    case 6: return match(v, k6);
    case 7: return match(v, k7);
    case 8: return match(v, k8);
    case 9: return match(v, k9);
    case 10: return match(v, k10);
    case 11: return match(v, k11);
    case 12: return match(v, k12);
    case 13: return match(v, k13);
    case 14: return match(v, k14);
    case 16: return match(v, k16);
    case 17: return match(v, k17);
    default: return std::nullopt;
  }
}

Status<geojson::GeodataInputError> classify_landuse(json::Value document, std::string& out) {
  auto features = geojson::collection_features(
      document, geojson::GeodataInputError(geojson::GeodataInputErrorKind::LandUseNotCollection));
  if (!features.ok()) return fail(std::move(features).error());

  std::array<std::uint64_t, static_cast<std::size_t>(C::Count)> counts{};
  // std::set removes duplicates and sorts by bytes, so the listed classes are the smallest
  // distinct ones in byte order, not the first ones met.
  std::set<std::string_view> unmapped;
  std::uint64_t total = 0;
  std::uint64_t kept = 0;

  json::CompactStream w(out, geojson::kGeodataFloats);
  w.begin_object();
  w.key("features");
  geojson::begin_feature_collection(w);
  if (const auto& list = features.value()) {
    // total counts every element, including dropped ones, while kept counts only the features
    // written. For example, 10 features with 3 empty geometries give total 10 and categorized 7.
    total = list->size();
    for (json::Value f : list->elements()) {
      // A null geometry is empty, so the parts' reading (null as none) keeps the rule.
      const geojson::FeatureParts parts = geojson::feature_parts(f);
      const std::optional<json::Value>& geometry = parts.geometry;
      if (!geometry || geometry_is_empty(*geometry)) continue;
      const std::optional<json::Value>& properties = parts.properties;
      const std::string_view cls = string_property(properties, "class");
      auto category = landuse_class_of(cls);
      // subtype is consulted only when class fails. Only a non-empty class is recorded as
      // unmapped; the subtype never is.
      if (!category) category = landuse_class_of(string_property(properties, "subtype"));
      if (!category) {
        category = C::Other;
        if (!cls.empty()) unmapped.insert(cls);
      }
      ++counts[static_cast<std::size_t>(*category)];
      ++kept;
      geojson::begin_feature(w, std::nullopt, *geometry);
      w.begin_object();
      w.key("name");
      w.string(string_property(properties, "name"));
      w.key("overture_class");
      w.string(cls);
      w.key("category");
      w.string(landuse_class_name(*category));
      w.end_object();
      w.end_object();
    }
  }
  geojson::end_feature_collection(w);
  w.key("metadata");
  w.begin_object();
  w.key("total_features");
  w.u64(total);
  w.key("categorized");
  w.u64(kept);
  w.key("unmapped_classes");
  w.begin_array();
  std::size_t listed = 0;
  for (std::string_view c : unmapped) {
    // The post-increment stops the loop after 20 writes, so 25 unmapped classes list only the
    // first 20.
    if (listed++ == kMaxUnmappedListed) break;
    w.string(c);
  }
  w.end_array();
  w.key("category_counts");
  w.begin_object();
  // Zero counts are skipped, so an empty collection writes an empty category_counts object.
  for (std::size_t c = 0; c < counts.size(); ++c) {
    if (counts[c] == 0) continue;
    w.key(kNames[c]);
    w.u64(counts[c]);
  }
  w.end_object();
  w.end_object();
  w.end_object();
  return Ok{};
}

Result<std::string, std::string> landuse_classify_text(std::string_view text) {
  return geojson::run_on_text(text, text.size(), [](json::Value root, std::string& out) {
    return classify_landuse(root, out);
  });
}

}  // namespace om::landuse
