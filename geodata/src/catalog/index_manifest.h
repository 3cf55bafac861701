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

// The `files` member as the pick reads it: every entry is read and checked in full as an
// IndexFile, one at a time, and only the URL of an entry whose box meets `area` is kept, so a
// large index is never held and only the picked URLs are copied out.
struct IndexFiles {
  std::array<double, 4> area{};  // west, south, east, north; set before reading
  std::vector<std::string> urls;
};

struct IndexManifest {
  std::string release;
  std::optional<std::string> collection;
  IndexFiles files;
};

// Whether a file's box meets the area: inclusive on every side, false with any NaN, neither box
// judged for order.
inline bool boxes_meet(const std::array<double, 4>& file, const std::array<double, 4>& area) {
  return file[0] <= area[2] && file[2] >= area[0] && file[1] <= area[3] && file[3] >= area[1];
}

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

// A sequence of IndexFile records, refused as a sequence like any other list member.
template <>
struct om::json::Reader<om::catalog::IndexFiles> {
  static bool read(RecordReader& r, catalog::IndexFiles& out) {
    const int c = r.peek();
    if (c < 0) return r.eof_value();
    if (c != '[') return r.invalid_type(kExpectSequence);
    if (!r.enter()) return false;
    bool first = true, more = false;
    catalog::IndexFile entry;
    for (;;) {
      if (!r.next_element(first, more)) return false;
      if (!more) break;
      entry.num_rows.reset();
      entry.num_row_groups.reset();
      if (!Reader<catalog::IndexFile>::read(r, entry)) return false;
      if (catalog::boxes_meet(entry.bbox, out.area)) out.urls.push_back(entry.url);
    }
    if (!r.end_array()) return false;
    r.leave();
    return true;
  }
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
