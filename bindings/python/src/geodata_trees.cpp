// Wrappers of the geodata group's tree and land-use functions. Plain arguments are converted
// first, the document last; the lock is released from the parse to the last byte written.

#include <optional>
#include <string>
#include <vector>

#include "boundary/function.h"
#include "boundary/results.h"
#include "dedup/dedup_trees.h"
#include "functions.h"
#include "landuse/landuse_classify.h"
#include "trees/trees_normalize.h"

namespace om::py {

namespace {

// This is a separate copy of the helper, kept in this file's anonymous namespace so it cannot
// clash at link time with another file's bytes_of.
Ref bytes_of(const std::string& out) {
  return to_bytes({reinterpret_cast<const std::uint8_t*>(out.data()), out.size()});
}

}  // namespace

OM_FUNCTION_DOC(trees_normalize, "(fc, source, id_prefix=None)",
                "Tree features of one source in the one tree shape: source \"osm\" reads\n"
                "OpenStreetMap trees (HSTORE other_tags, height and crown estimates), any other\n"
                "label a city overlay's trees with ids \"<id_prefix or city>/<source id>\";\n"
                "UTF-8 JSON bytes.") {
  // Plain arguments come first and the document last, so a bad source or id_prefix is raised
  // before fc is converted.
  const auto source = args.get<std::string>("source");
  const auto id_prefix = args.get<std::optional<std::string>>("id_prefix");
  const Document fc = args.get<Document>("fc");
  auto out = without_gil([&] {
    // The prefix view is built inside the lambda from id_prefix, which lives until the function
    // returns. A None id_prefix leaves it as nullopt.
    std::optional<std::string_view> prefix;
    if (id_prefix) prefix = *id_prefix;
    return trees::trees_normalize_text(fc.text, source, prefix);
  });
  return bytes_of(unwrap(std::move(out)));
}

OM_FUNCTION_DOC(dedup_trees, "(features_json, radius_m, preferred_sources, same_source_dedup=None)",
                "Trees of several sources deduplicated within radius_m metres, the preferred\n"
                "sources' trees visited first; same_source_dedup False lets only preferred trees\n"
                "suppress others. The kept features in input order as a JSON array str.") {
  const auto radius = args.get<double>("radius_m");
  const auto preferred = args.get<std::vector<std::string>>("preferred_sources");
  const auto same_source = args.get<std::optional<bool>>("same_source_dedup");
  const Document features = args.get<Document>("features_json");
  // same_source_dedup defaults to true, so None or True gives AnyKept, and only an explicit False
  // gives PreferredOnly.
  const dedup::TreeDedupRule rule = same_source.value_or(true)
                                        ? dedup::TreeDedupRule::AnyKept
                                        : dedup::TreeDedupRule::PreferredOnly;
  auto out = without_gil(
      [&] { return dedup::dedup_trees_bytes(features.text, radius, preferred, rule); });
  const ByteBuffer text = unwrap(std::move(out));
  // Unlike its neighbours this returns str. The ByteBuffer's bytes are viewed as chars of the same
  // length.
  return to_str({reinterpret_cast<const char*>(text.data()), text.size()});
}

OM_FUNCTION_DOC(landuse_classify, "(fc)",
                "Land-use features classified into 18 categories by class, else subtype, with\n"
                "a summary (total, categorized, unmapped classes, category counts); UTF-8 JSON\n"
                "bytes.") {
  const Document fc = args.get<Document>("fc");
  auto out = without_gil([&] { return landuse::landuse_classify_text(fc.text); });
  return bytes_of(unwrap(std::move(out)));
}

}  // namespace om::py
