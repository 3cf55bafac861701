#include "extrude/extrusion_error.h"

#include <array>
#include <string_view>

#include "core/message.h"

namespace om::extrude {
namespace {

struct Row {
  ExtrusionErrorKind kind;
  std::string_view text;
};

constexpr std::array<Row, kExtrusionErrorKindCount> kRows = {{
    {ExtrusionErrorKind::NotAFeatureCollection,
     "footprint input must be a FeatureCollection object with a `features` array"},
    {ExtrusionErrorKind::OriginNotFinite,
     "extrusion origin must be a finite lon/lat pair, got ({0}, {1})"},
    {ExtrusionErrorKind::Footprint, "footprint {0}: {1}"},
}};

constexpr bool rows_follow_enum() {
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    if (static_cast<std::size_t>(kRows[i].kind) != i) return false;
  }
  return true;
}
static_assert(rows_follow_enum(), "one row per variant, in variant order");

}  // namespace

std::string ExtrusionError::message() const {
  const std::string_view text = kRows[static_cast<std::size_t>(kind_)].text;
  switch (kind_) {
    case ExtrusionErrorKind::NotAFeatureCollection: return std::string(text);
    case ExtrusionErrorKind::OriginNotFinite: return format_message(text, {lon_, lat_});
    case ExtrusionErrorKind::Footprint:
      return format_message(text, {std::string_view(id_), std::string_view(message_)});
  }
  return {};
}

}  // namespace om::extrude
