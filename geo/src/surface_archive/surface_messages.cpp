/*
 * One table gives each `SurfaceMessage` its template, and `surface_message` fills a template from
 * the fixed argument list {id, member, a, b}. In a template, {0} is the id, {1} the member, {2}
 * `a` and {3} `b`. A template uses only the slots it names; the unused arguments are ignored. For
 * example, CellsExpected with id s1, member values and a = 12 reads "surface s1 values must
 * contain exactly 12 cells".
 */
#include "surface_archive/surface_messages.h"

#include "core/error_table.h"
#include "core/message.h"

namespace om::surface_archive {
namespace {

// IncompleteTriangles and TriangleNumber skip {1} and take the cell index from `a` (and the
// element from `b`). TriangleOffsetRange, the aggregates rows and the warnings rows name no
// surface, so their id argument goes unused.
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
    {SurfaceMessage::ExtraSurfaceField, "surface {0} carries a field surface schema 2 has no column for"},
    {SurfaceMessage::NullMember, "surface {0} {1} is null; surface schema 2 carries an array or nothing"},
    {SurfaceMessage::AggregatesNotObject, "aggregates must be an object"},
    {SurfaceMessage::NoBuildings, "aggregates must hold a buildings object"},
    {SurfaceMessage::AggregatesExtra, "aggregates.{1} has no surface schema 2 column"},
    {SurfaceMessage::BuildingNotObject, "building {0} must be an object"},
    {SurfaceMessage::BuildingExtraField, "building {0} field {1} has no surface schema 2 column"},
    {SurfaceMessage::BuildingMissing, "building {0} has no {1}"},
    {SurfaceMessage::BuildingNotNumber, "building {0} {1} must be a number or null"},
    {SurfaceMessage::WarningsNotArray, "warnings must be an array"},
    {SurfaceMessage::WarningsEmpty, "an empty warnings array has no surface schema 2 form"},
    {SurfaceMessage::WarningsNotStrings, "warnings must be strings"},
    {SurfaceMessage::NoSurfaceResult, "the archive holds no surface result"},
};

}  // namespace

std::string surface_message(SurfaceMessage kind, std::string_view id, std::string_view member,
                            std::uint64_t a, std::uint64_t b) {
  // `row_text<kRows>` picks the kind's template. Its four arguments are then substituted by
  // position.
  return format_message(row_text<kRows>(kind), {id, member, a, b});
}

}  // namespace om::surface_archive
