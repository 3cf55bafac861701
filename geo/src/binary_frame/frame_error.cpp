#include "binary_frame/frame_error.h"

#include <array>

#include "core/message.h"

namespace om {
namespace {

struct Row {
  FrameErrorKind kind;
  std::string_view text;
};

constexpr std::array<Row, kFrameErrorKindCount> kRows = {{
    {FrameErrorKind::NotAFrame, "input is not an OMBF frame"},
    {FrameErrorKind::UnsupportedVersion, "unsupported frame version {0}"},
    {FrameErrorKind::UnknownFamily, "unknown frame family {0}"},
    {FrameErrorKind::UnknownDtype, "unknown frame dtype {0}"},
    {FrameErrorKind::NonzeroReserved, "unsupported nonzero flags or reserved field"},
    {FrameErrorKind::Truncated, "frame is truncated"},
    {FrameErrorKind::Overflow, "integer arithmetic overflow"},
    {FrameErrorKind::LimitExceeded, "frame limit exceeded: {0}"},
    {FrameErrorKind::TotalLengthMismatch, "declared total byte length does not equal the source length"},
    {FrameErrorKind::RolesNotAscending, "section roles must be nonzero and strictly ascending"},
    {FrameErrorKind::ByteLengthMismatch, "section byte length does not match element count and dtype"},
    {FrameErrorKind::NonCanonicalLayout, "section offsets, gaps, or padding are not canonical"},
    {FrameErrorKind::MetadataNotStrict, "metadata must be a strict JSON object: {0}"},
}};

constexpr bool rows_follow_enum() {
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    if (static_cast<std::size_t>(kRows[i].kind) != i) return false;
  }
  return true;
}
static_assert(rows_follow_enum(), "one row per variant, in variant order");

constexpr std::array<std::string_view, 5> kLimitNames = {
    "total bytes", "metadata bytes", "section count", "section elements", "output allocation",
};
static_assert(static_cast<std::size_t>(FrameLimit::OutputAllocation) + 1 == kLimitNames.size());

}  // namespace

std::string_view frame_limit_name(FrameLimit limit) {
  return kLimitNames[static_cast<std::size_t>(limit)];
}

std::string FrameError::message() const {
  const std::string_view tmpl = kRows[static_cast<std::size_t>(kind_)].text;
  switch (kind_) {
    case FrameErrorKind::UnsupportedVersion:
    case FrameErrorKind::UnknownFamily:
    case FrameErrorKind::UnknownDtype: return format_message(tmpl, {value_});
    case FrameErrorKind::LimitExceeded:
      return format_message(tmpl, {frame_limit_name(static_cast<FrameLimit>(value_))});
    case FrameErrorKind::MetadataNotStrict:
      return format_message(tmpl, {std::string_view(text_)});
    default: return std::string(tmpl);
  }
}

}  // namespace om
