/*
 * Builds cleaning errors through named factories and turns them into text. Each factory fills two
 * numbers and a text, which every template reads as {0}, {1} and {2}. message() looks up the row
 * for the error's kind and formats it from those three values.
 */
#include "mesh/mesh_clean_error.h"

#include "core/error_table.h"
#include "core/message.h"

namespace om::mesh {
namespace {

using K = MeshCleanErrorKind;

// Every template is filled from {a, b, text}.
constexpr ErrorRow<K> kRows[] = {
    {K::NonFiniteVertex, "vertex {0} has a non-finite coordinate"},
    {K::IndexOutOfRange, "index {0} out of range for {1} vertices"},
    {K::TooManyVertices, "{0} vertices is more than a u32 index can address"},
    {K::InvalidBatchOffsets, "invalid batch offsets: {2}"},
    {K::BatchTotalOverflow, "batch {2} total {0} passes the u32 offset limit"},
};

}  // namespace

// The second number is unused for this kind and stays 0.
MeshCleanError MeshCleanError::non_finite_vertex(std::uint64_t vertex) {
  return {K::NonFiniteVertex, vertex, 0, {}};
}
MeshCleanError MeshCleanError::index_out_of_range(std::uint32_t index, std::uint64_t vertices) {
  return {K::IndexOutOfRange, index, vertices, {}};
}
MeshCleanError MeshCleanError::too_many_vertices(std::uint64_t vertices) {
  return {K::TooManyVertices, vertices, 0, {}};
}
// Only the text slot is used; it carries the full reason, shown through {2}.
MeshCleanError MeshCleanError::invalid_batch_offsets(std::string message) {
  return {K::InvalidBatchOffsets, 0, 0, std::move(message)};
}
// The count goes to {0} and the copied word to {2}, giving "batch vertex total ..." or "batch
// triangle total ...".
MeshCleanError MeshCleanError::batch_total_overflow(std::string_view what, std::uint64_t total) {
  return {K::BatchTotalOverflow, total, 0, std::string(what)};
}

std::string MeshCleanError::message() const {
  return format_message(row_text<kRows>(kind_), {a_, b_, std::string_view(text_)});
}

}  // namespace om::mesh
