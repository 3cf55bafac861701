#include "tessellate/tessellate_error.h"

#include <array>

#include "core/message.h"

namespace om::tessellate {
namespace {

struct Row {
  TessellateErrorKind kind;
  std::string_view text;
};

constexpr std::array<Row, kTessellateErrorKindCount> kRows = {{
    {TessellateErrorKind::Layer, "layer {0}: {1}"},
    {TessellateErrorKind::Triangulation, "layer {0}: earcut failed: {1}"},
}};

constexpr bool rows_follow_enum() {
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    if (static_cast<std::size_t>(kRows[i].kind) != i) return false;
  }
  return true;
}
static_assert(rows_follow_enum(), "one row per variant, in variant order");

}  // namespace

std::string TessellateError::message() const {
  return format_message(kRows[static_cast<std::size_t>(kind_)].text,
                        {std::string_view(layer_id_), std::string_view(message_)});
}

}  // namespace om::tessellate
