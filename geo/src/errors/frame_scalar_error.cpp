#include "errors/frame_scalar_error.h"

#include <array>
#include <string_view>

#include "core/message.h"

namespace om {
namespace {

struct Row {
  FrameScalarErrorKind kind;
  std::string_view text;
};

constexpr std::array<Row, kFrameScalarErrorKindCount> kRows = {{
    {FrameScalarErrorKind::MathDomain, "math domain error"},
    {FrameScalarErrorKind::NoScaleAtPole,
     "a frame anchored at latitude {0} has no east-west scale; the D1 projection is not defined "
     "at a pole"},
    {FrameScalarErrorKind::CoordinateStride, "coordinate byte length is not a multiple of 24"},
    {FrameScalarErrorKind::EmptyCoordinates, "empty coordinate array"},
    {FrameScalarErrorKind::EmptyOuterRing, "polygon has an empty outer ring"},
    {FrameScalarErrorKind::NotLonLatPairs, "polygon outer ring must contain lon/lat pairs"},
    {FrameScalarErrorKind::SiteFrameNoScale, "site frame has no east-west scale"},
}};

constexpr bool rows_follow_enum() {
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    if (static_cast<std::size_t>(kRows[i].kind) != i) return false;
  }
  return true;
}
static_assert(rows_follow_enum(), "one row per variant, in variant order");

}  // namespace

std::string FrameScalarError::message() const {
  const std::string_view t = kRows[static_cast<std::size_t>(kind_)].text;
  if (kind_ == FrameScalarErrorKind::NoScaleAtPole) return format_message(t, {value_});
  return std::string(t);
}

}  // namespace om
