/*
 * Words a MeshShiftError from a row table that a compile-time check holds to the enum's order.
 * message passes each template only what it names: the count for NotWholeF64, count and text for
 * Mesh, and the text alone for NotJson and Wire.
 */
#include "errors/mesh_shift_error.h"

#include <array>
#include <string_view>

#include "core/message.h"

namespace om {
namespace {

struct Row {
  MeshShiftErrorKind kind;
  std::string_view text;
};

constexpr std::array<Row, kMeshShiftErrorKindCount> kRows = {{
    {MeshShiftErrorKind::NotJson, "{0}"},
    {MeshShiftErrorKind::Mesh, "mesh {0}: {1}"},
    {MeshShiftErrorKind::NotWholeF64,
     "the coordinate buffer must be whole little-endian f64 values, got {0} bytes"},
    {MeshShiftErrorKind::Wire, "{0}"},
}};

// Each row's kind must equal its position, so indexing by the kind can never fetch a neighbour's
// text.
constexpr bool rows_follow_enum() {
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    if (static_cast<std::size_t>(kRows[i].kind) != i) return false;
  }
  return true;
}
static_assert(rows_follow_enum(), "one row per variant, in variant order");

}  // namespace

std::string MeshShiftError::message() const {
  const std::string_view t = kRows[static_cast<std::size_t>(kind_)].text;
  switch (kind_) {
    case MeshShiftErrorKind::Mesh:
      return format_message(t, {n_, std::string_view(text_)});
    case MeshShiftErrorKind::NotWholeF64:
      return format_message(t, {n_});
    case MeshShiftErrorKind::NotJson:
    case MeshShiftErrorKind::Wire:
      return format_message(t, {std::string_view(text_)});
  }
  // Reached only by a kind none of the cases names; it returns the stored text unformatted.
  return text_;
}

}  // namespace om
