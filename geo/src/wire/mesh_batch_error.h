/*
 * Declares the mesh batch packer's refusal as a plain struct: a kind, three numeric slots, a
 * buffer name and an inner text. The static factories fill these fields, and message() renders the
 * kind's template from them. Each factory decides what a, b and c mean for its kind.
 */
#pragma once
// Refusals of the mesh batch packer. {what} names the buffer: "coordinate", "index" or
// "mesh-span".

#include <cstdint>
#include <string>
#include <string_view>

#include "errors/wire_error.h"

namespace om {

enum class MeshBatchErrorKind : std::uint8_t {
  MeshCount,
  SourceCount,
  SpanOverflow,
  SpanStart,
  SpanEnd,
  Coverage,
  ByteCountOverflow,
  OutputTooLarge,
  Mesh,
  Reserve,
  Count,
};

struct MeshBatchError {
  MeshBatchErrorKind kind;
  // These have no fixed meaning: each factory assigns them, and unused slots stay 0.
  std::uint64_t a = 0, b = 0, c = 0;
  // A view, not a copy: the named text must outlive the error, as string literals do.
  std::string_view what;
  // Only for kind Mesh: the inner wire error's text.
  std::string inner;

  static MeshBatchError mesh_count(std::uint64_t count, std::uint64_t limit);
  static MeshBatchError source_count(std::string_view what, std::uint64_t count,
                                     std::uint64_t limit);
  static MeshBatchError span_overflow(std::uint64_t mesh, std::string_view what);
  static MeshBatchError span_start(std::uint64_t mesh, std::string_view what, std::uint64_t start,
                                   std::uint64_t expected);
  static MeshBatchError span_end(std::uint64_t mesh, std::string_view what, std::uint64_t end,
                                 std::uint64_t count);
  static MeshBatchError coverage(std::string_view what, std::uint64_t covered,
                                 std::uint64_t count);
  static MeshBatchError byte_count_overflow();
  static MeshBatchError output_too_large(std::uint64_t size, std::uint64_t limit);
  static MeshBatchError mesh(std::uint64_t mesh, const WireError& error);
  static MeshBatchError reserve(std::uint64_t size, std::string_view what);

  std::string message() const;
};

}  // namespace om
