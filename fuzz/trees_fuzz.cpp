// The HSTORE reader and the OpenStreetMap tree normaliser on arbitrary text. The first byte
// picks the call: the tag reader alone (its pairs, written back as HSTORE, must read back the
// same), the text as one feature's `other_tags`, or the text as a whole tree collection of
// either source. Whatever is written must be JSON the reader takes, one tree per element.
// The tree deduplication keeps every tree at a NaN radius: its text must then be the compact
// writer's text of the whole array, whichever kept features it copied from the source.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "feature_count_check.h"
#include "fuzz_check.h"
#include "dedup/dedup_trees.h"
#include "geojson/geojson_geometry.h"
#include "json/compact_writer.h"
#include "json/json_reader.h"
#include "json/string_escape.h"
#include "text/utf8_valid.h"
#include "trees/hstore.h"
#include "trees/trees_normalize.h"

namespace {

void append_hstore_string(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

void check_dedup(std::string_view text) {
  auto out = om::dedup::dedup_trees_text(text, std::numeric_limits<double>::quiet_NaN(), {},
                                         om::dedup::TreeDedupRule::AnyKept);
  auto in = om::json::parse(text);
  om::fuzz::require(out.ok() == (in.ok() && in.value().root().is_array()));
  if (!out.ok()) return;
  om::fuzz::require(out.value() ==
                    om::json::compact_text(in.value().root(), om::geojson::kGeodataFloats));
}

void check_collection(std::string_view text, std::string_view source) {
  auto out = om::trees::trees_normalize_text(text, source, std::nullopt);
  if (!out.ok()) return;
  om::fuzz::require_features_kept(text, out.value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0: {
      const auto pairs = om::trees::hstore_pairs(text);
      std::string written;
      for (const auto& [k, v] : pairs) {
        append_hstore_string(written, k);
        written += "=>";
        append_hstore_string(written, v);
        written += ", ";
      }
      om::fuzz::require(om::trees::hstore_pairs(written) == pairs);
      return 0;
    }
    case 1: {
      if (!om::text::utf8_valid(text)) return 0;
      std::string doc = R"({"features":[{"properties":{"other_tags":)";
      om::json::append_json_string(doc, text);
      doc += "}}]}";
      auto out = om::trees::trees_normalize_text(doc, "osm", std::nullopt);
      om::fuzz::require(out.ok() && om::json::parse(out.value()).ok());
      return 0;
    }
    case 2: check_collection(text, "osm"); return 0;
    case 4: check_dedup(text); return 0;
    default: check_collection(text, "city"); return 0;
  }
}
