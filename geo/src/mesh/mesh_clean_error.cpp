#include "mesh/mesh_clean_error.h"

#include <array>

#include "core/message.h"

namespace om::mesh {
namespace {

constexpr std::array<std::string_view, kMeshCleanErrorKindCount> kTexts = {
    "vertex {0} has a non-finite coordinate",
    "index {0} out of range for {1} vertices",
    "{0} vertices is more than a u32 index can address",
    "invalid batch offsets: {0}",
    "batch {0} total {1} passes the u32 offset limit",
};

}  // namespace

using K = MeshCleanErrorKind;

MeshCleanError MeshCleanError::non_finite_vertex(std::uint64_t vertex) {
  return {K::NonFiniteVertex, vertex, 0, {}};
}
MeshCleanError MeshCleanError::index_out_of_range(std::uint32_t index, std::uint64_t vertices) {
  return {K::IndexOutOfRange, index, vertices, {}};
}
MeshCleanError MeshCleanError::too_many_vertices(std::uint64_t vertices) {
  return {K::TooManyVertices, vertices, 0, {}};
}
MeshCleanError MeshCleanError::invalid_batch_offsets(std::string message) {
  return {K::InvalidBatchOffsets, 0, 0, std::move(message)};
}
MeshCleanError MeshCleanError::batch_total_overflow(std::string_view what, std::uint64_t total) {
  return {K::BatchTotalOverflow, total, 0, std::string(what)};
}

std::string MeshCleanError::message() const {
  const std::string_view t = kTexts[static_cast<std::size_t>(kind_)];
  switch (kind_) {
    case K::NonFiniteVertex:
    case K::TooManyVertices:
      return format_message(t, {a_});
    case K::IndexOutOfRange:
      return format_message(t, {a_, b_});
    case K::InvalidBatchOffsets:
      return format_message(t, {std::string_view(text_)});
    case K::BatchTotalOverflow:
      return format_message(t, {std::string_view(text_), a_});
  }
  return std::string(t);
}

}  // namespace om::mesh
