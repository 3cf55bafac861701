#pragma once
// The map-data release index: every data file with its URL, storage key and box, and the pick of
// the files whose box meets an area's box. The index is read as typed records, so every listed
// member is checked for its type even where the pick never looks at it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "core/result.h"
#include "json/json_error.h"
#include "json/json_record.h"

namespace om::catalog {

struct IndexFile {
  std::string url;
  std::string key;
  std::array<double, 4> bbox{};  // west, south, east, north
  std::optional<std::uint64_t> num_rows;
  std::optional<std::uint32_t> num_row_groups;
};

struct IndexManifest {
  std::string release;
  std::optional<std::string> collection;
  std::vector<IndexFile> files;
};

inline constexpr std::string_view kInvalidIndexPrefix = "invalid index JSON: ";
inline constexpr std::string_view kInvertedAreaBox =
    "invalid bbox: west > east or south > north (antimeridian-crossing AOIs are not supported)";

// Either the index is not a readable document (the reader's error), or the area box is inverted.
struct InvertedAreaBox {};
struct IndexSelectError {
  std::variant<json::JsonError, InvertedAreaBox> cause;
  std::string message() const;
};

// The URLs of the files whose box meets [west, south, east, north] (edges and corners count;
// any NaN meets nothing), in manifest order, repeats kept. The index is read before the box is
// judged, so a broken index wins over an inverted box.
Result<std::vector<std::string>, IndexSelectError> select_index_files(std::string_view manifest,
                                                                     double west, double south,
                                                                     double east, double north);

// The host's entry: bytes that are not UTF-8 are refused with the decoder's own text first.
Result<std::vector<std::string>, std::string> overture_select_files(std::string_view manifest,
                                                                    double west, double south,
                                                                    double east, double north);

}  // namespace om::catalog

template <>
struct om::json::Record<om::catalog::IndexFile> : om::json::RecordDefaults {
  static constexpr std::string_view name = "IndexFile";
  static constexpr auto fields =
      std::tuple{json::field("url", &catalog::IndexFile::url),
                 json::field("key", &catalog::IndexFile::key),
                 json::field("bbox", &catalog::IndexFile::bbox),
                 json::field("num_rows", &catalog::IndexFile::num_rows),
                 json::field("num_row_groups", &catalog::IndexFile::num_row_groups)};
};

template <>
struct om::json::Record<om::catalog::IndexManifest> : om::json::RecordDefaults {
  static constexpr std::string_view name = "IndexManifest";
  static constexpr auto fields =
      std::tuple{json::field("release", &catalog::IndexManifest::release),
                 json::field("collection", &catalog::IndexManifest::collection),
                 json::field("files", &catalog::IndexManifest::files)};
  // The array form lists every member, the optional collection included.
  static constexpr std::size_t array_minimum = 3;
};
