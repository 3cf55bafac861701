#include "surface_archive/surface_messages.h"

#include "core/error_table.h"
#include "core/message.h"

namespace om::surface_archive {
namespace {

constexpr ErrorRow<SurfaceMessage> kRows[] = {
    {SurfaceMessage::NotVector, "surface {0} {1} must be a finite three-component vector"},
    {SurfaceMessage::VectorComponent, "surface {0} {1}[{2}] must be a finite number"},
    {SurfaceMessage::NotFinite, "surface {0} {1} must be a finite number"},
    {SurfaceMessage::NotPositive, "surface {0} {1} must be positive"},
    {SurfaceMessage::NotU32, "surface {0} {1} must be an unsigned 32-bit integer"},
    {SurfaceMessage::CellCount, "surface {0} cell count is not representable"},
    {SurfaceMessage::NotObject, "surface {0} must be an object"},
    {SurfaceMessage::CellsExpected, "surface {0} {1} must contain exactly {2} cells"},
    {SurfaceMessage::ListElement, "surface {0} {1}[{2}] must be a finite number"},
    {SurfaceMessage::IncompleteTriangles, "surface {0} cell-tris[{2}] must contain complete triangles"},
    {SurfaceMessage::TriangleNumber, "surface {0} cell-tris[{2}][{3}] must be a finite number"},
    {SurfaceMessage::RetiredSurfaceField, "surface {0} contains retired result field {1}"},
    {SurfaceMessage::TriangleOffsetRange, "triangle offset exceeds the supported uint32 range"},
};

}  // namespace

std::string surface_message(SurfaceMessage kind, std::string_view id, std::string_view member,
                            std::uint64_t a, std::uint64_t b) {
  return format_message(row_text<kRows>(kind), {id, member, a, b});
}

}  // namespace om::surface_archive
