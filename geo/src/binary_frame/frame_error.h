#pragma once
// The refusals of the frame layer: thirteen cases, one table of fixed texts. Every reader and
// writer of frames reports through this type, and callers that embed it show its text unchanged.

#include <cstdint>
#include <string>
#include <string_view>

namespace om {

enum class FrameErrorKind : std::uint8_t {
  NotAFrame,
  UnsupportedVersion,
  UnknownFamily,
  UnknownDtype,
  NonzeroReserved,
  Truncated,
  Overflow,
  LimitExceeded,
  TotalLengthMismatch,
  RolesNotAscending,
  ByteLengthMismatch,
  NonCanonicalLayout,
  MetadataNotStrict,
  Count,
};

// The limit names a LimitExceeded refusal carries.
enum class FrameLimit : std::uint8_t {
  TotalBytes,
  MetadataBytes,
  SectionCount,
  SectionElements,
  OutputAllocation,
};

class FrameError {
 public:
  static FrameError not_a_frame() { return FrameError(FrameErrorKind::NotAFrame); }
  static FrameError unsupported_version(std::uint16_t version) {
    return FrameError(FrameErrorKind::UnsupportedVersion, version);
  }
  static FrameError unknown_family(std::uint16_t family) {
    return FrameError(FrameErrorKind::UnknownFamily, family);
  }
  static FrameError unknown_dtype(std::uint8_t dtype) {
    return FrameError(FrameErrorKind::UnknownDtype, dtype);
  }
  static FrameError nonzero_reserved() { return FrameError(FrameErrorKind::NonzeroReserved); }
  static FrameError truncated() { return FrameError(FrameErrorKind::Truncated); }
  static FrameError overflow() { return FrameError(FrameErrorKind::Overflow); }
  static FrameError limit_exceeded(FrameLimit limit) {
    return FrameError(FrameErrorKind::LimitExceeded, static_cast<std::uint64_t>(limit));
  }
  static FrameError total_length_mismatch() {
    return FrameError(FrameErrorKind::TotalLengthMismatch);
  }
  static FrameError roles_not_ascending() { return FrameError(FrameErrorKind::RolesNotAscending); }
  static FrameError byte_length_mismatch() {
    return FrameError(FrameErrorKind::ByteLengthMismatch);
  }
  static FrameError non_canonical_layout() {
    return FrameError(FrameErrorKind::NonCanonicalLayout);
  }
  // `reader_text` is the JSON reader's message with its position suffix.
  static FrameError metadata_not_strict(std::string reader_text) {
    return FrameError(FrameErrorKind::MetadataNotStrict, 0, std::move(reader_text));
  }

  FrameErrorKind kind() const { return kind_; }
  // The version, family or dtype read; the FrameLimit of a LimitExceeded.
  std::uint64_t value() const { return value_; }
  // The JSON reader's text of a MetadataNotStrict.
  const std::string& reader_text() const { return text_; }
  std::string message() const;

  bool operator==(const FrameError&) const = default;

 private:
  explicit FrameError(FrameErrorKind kind, std::uint64_t value = 0, std::string text = {})
      : kind_(kind), value_(value), text_(std::move(text)) {}

  FrameErrorKind kind_;
  std::uint64_t value_;
  std::string text_;
};

std::string_view frame_limit_name(FrameLimit limit);

}  // namespace om
