/*
 * Builds the text of a frame refusal from one fixed template per kind. The single `{0}`
 * placeholder is filled from the stored number, the name of a limit, or the JSON reader's text,
 * depending on the kind.
 */
#include "binary_frame/frame_error.h"

#include <array>

#include "core/error_table.h"
#include "core/message.h"

namespace om {
namespace {

// There is one row per FrameErrorKind. The five templates with `{0}` are exactly the kinds that
// message() fills, so a new placeholder needs a matching case there.
constexpr ErrorRow<FrameErrorKind> kRows[] = {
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
};

// Indexed by the FrameLimit value, so the order must follow the enum. The static_assert checks
// only the count, not the order.
constexpr std::array<std::string_view, 5> kLimitNames = {
    "total bytes", "metadata bytes", "section count", "section elements", "output allocation",
};
static_assert(static_cast<std::size_t>(FrameLimit::OutputAllocation) + 1 == kLimitNames.size());

}  // namespace

// Expects a FrameLimit enumerator, since the value indexes kLimitNames directly.
std::string_view frame_limit_name(FrameLimit limit) {
  return kLimitNames[static_cast<std::size_t>(limit)];
}

std::string FrameError::message() const {
  const std::string_view tmpl = row_text<kRows>(kind_);
  switch (kind_) {
    case FrameErrorKind::UnsupportedVersion:
    case FrameErrorKind::UnknownFamily:
    case FrameErrorKind::UnknownDtype: return format_message(tmpl, {value_});
    case FrameErrorKind::LimitExceeded:
      // For this kind value_ holds the FrameLimit that limit_exceeded stored. For example
      // SectionCount (2) gives "frame limit exceeded: section count".
      return format_message(tmpl, {frame_limit_name(static_cast<FrameLimit>(value_))});
    case FrameErrorKind::MetadataNotStrict:
      return format_message(tmpl, {std::string_view(text_)});
    // Kinds without a placeholder return their template unchanged.
    default: return std::string(tmpl);
  }
}

}  // namespace om
