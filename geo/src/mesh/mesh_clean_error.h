/*
 * Declares the kinds of refusal the cleaning kernel returns, and a value type holding a kind, two
 * numbers and a text. The constructor is private, so errors are built only through the static
 * factories. Each factory decides which slots it fills for its kind.
 */
#pragma once
// Refusals of the mesh cleaning kernel (pipeline, welding, batch driver).

#include <cstdint>
#include <string>
#include <string_view>

namespace om::mesh {

enum class MeshCleanErrorKind : std::uint8_t {
  NonFiniteVertex,
  IndexOutOfRange,
  TooManyVertices,
  InvalidBatchOffsets,
  BatchTotalOverflow,
  Count,
};

class MeshCleanError {
 public:
  static MeshCleanError non_finite_vertex(std::uint64_t vertex);
  static MeshCleanError index_out_of_range(std::uint32_t index, std::uint64_t vertices);
  static MeshCleanError too_many_vertices(std::uint64_t vertices);
  static MeshCleanError invalid_batch_offsets(std::string message);
  // `what` is "vertex" or "triangle".
  static MeshCleanError batch_total_overflow(std::string_view what, std::uint64_t total);

  MeshCleanErrorKind kind() const { return kind_; }
  std::string message() const;

 private:
  MeshCleanError(MeshCleanErrorKind kind, std::uint64_t a, std::uint64_t b, std::string text)
      : kind_(kind), a_(a), b_(b), text_(std::move(text)) {}

  // What a_ and b_ mean depends on the kind: a vertex, an index, a count or a total, as set by the
  // factory that built the error.
  MeshCleanErrorKind kind_;
  std::uint64_t a_;
  std::uint64_t b_;
  std::string text_;
};

}  // namespace om::mesh
