#pragma once
// The refusal of a downloaded result archive, and of the area result document read from it.
// The variant order is part of the type; the texts live in one table beside it.

#include <cstdint>
#include <string>
#include <string_view>

namespace om {

enum class ResultArchiveErrorKind : std::uint8_t {
  NotAnArchive,
  ZipMalformed,
  GzipMalformed,
  TooLarge,
  NotUtf8Json,
  InvalidJsonGrid,
  TooManyLabels,
};
inline constexpr std::size_t kResultArchiveErrorKindCount = 7;

struct ResultArchiveError {
  ResultArchiveErrorKind kind;
  std::string text;          // ZipMalformed, GzipMalformed: the detail; InvalidJsonGrid: the reason
  std::uint64_t count = 0;   // TooManyLabels: the distinct labels

  static ResultArchiveError not_an_archive() { return {ResultArchiveErrorKind::NotAnArchive, {}}; }
  static ResultArchiveError zip(std::string_view detail) {
    return {ResultArchiveErrorKind::ZipMalformed, std::string(detail)};
  }
  static ResultArchiveError gzip(std::string_view detail) {
    return {ResultArchiveErrorKind::GzipMalformed, std::string(detail)};
  }
  static ResultArchiveError too_large() { return {ResultArchiveErrorKind::TooLarge, {}}; }
  static ResultArchiveError not_utf8_json() { return {ResultArchiveErrorKind::NotUtf8Json, {}}; }
  static ResultArchiveError invalid_json_grid(std::string reason) {
    return {ResultArchiveErrorKind::InvalidJsonGrid, std::move(reason)};
  }
  static ResultArchiveError too_many_labels(std::uint64_t labels) {
    return {ResultArchiveErrorKind::TooManyLabels, {}, labels};
  }

  std::string message() const;
};

}  // namespace om
