#pragma once
// The refusal of a downloaded result archive, and of the area result document read from it.
// The variant order is part of the type; the texts live in one table beside it, and those of a
// JSON grid document with its reader (grid_json/json_grid_error.h).

#include <cstdint>
#include <string>
#include <string_view>

#include "grid_json/json_grid_error.h"

namespace om {

enum class ResultArchiveErrorKind : std::uint8_t {
  NotAnArchive,
  ZipMalformed,
  GzipMalformed,
  TooLarge,
  NotUtf8Json,
  InvalidJsonGrid,
  TooManyLabels,
  Count
};

struct ResultArchiveError {
  ResultArchiveErrorKind kind;
  // ZipMalformed, GzipMalformed: the detail; InvalidJsonGrid, TooManyLabels: the grid
  // document's refusal as it reads.
  std::string text;

  static ResultArchiveError not_an_archive() { return {ResultArchiveErrorKind::NotAnArchive, {}}; }
  static ResultArchiveError zip(std::string_view detail) {
    return {ResultArchiveErrorKind::ZipMalformed, std::string(detail)};
  }
  static ResultArchiveError gzip(std::string_view detail) {
    return {ResultArchiveErrorKind::GzipMalformed, std::string(detail)};
  }
  static ResultArchiveError too_large() { return {ResultArchiveErrorKind::TooLarge, {}}; }
  static ResultArchiveError not_utf8_json() { return {ResultArchiveErrorKind::NotUtf8Json, {}}; }
  static ResultArchiveError json_grid(const JsonGridError& e) {
    return {e.kind() == JsonGridErrorKind::TooManyLabels ? ResultArchiveErrorKind::TooManyLabels
                                                          : ResultArchiveErrorKind::InvalidJsonGrid,
            e.message()};
  }

  std::string message() const;
};

}  // namespace om
