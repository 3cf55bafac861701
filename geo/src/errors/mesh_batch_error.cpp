/*
 * Words MeshBatchError from three stored numbers a, b and c, a label `what`, and an inner text.
 * Each factory puts its arguments into those slots. message then passes them to its kind's
 * template in the order that template numbers them.
 */
#include "errors/mesh_batch_error.h"

#include <array>

#include "core/message.h"

namespace om {
namespace {

// Indexed by the kind's numeric value, so the rows must stay in the enum's order.
constexpr std::array<std::string_view, kMeshBatchErrorKindCount> kTexts = {
    "mesh count {0} exceeds the configured limit of {1}",
    "{0} source count {1} exceeds the configured limit of {2}",
    "mesh {0} {1} span arithmetic overflowed",
    "mesh {0} {1} span starts at {2}, expected {3}",
    "mesh {0} {1} span ends at {2}, beyond source count {3}",
    "{0} spans cover {1} values, but the source has {2}",
    "packed byte-count arithmetic overflowed",
    "packed output is {0} bytes, above the configured limit of {1} bytes",
    "mesh {0}: {1}",
    "could not reserve {0} bytes for {1} output",
};

}  // namespace

using K = MeshBatchErrorKind;

MeshBatchError MeshBatchError::mesh_count(std::uint64_t count, std::uint64_t limit) {
  return {K::MeshCount, count, limit, 0, {}, {}};
}
MeshBatchError MeshBatchError::source_count(std::string_view what, std::uint64_t count,
                                            std::uint64_t limit) {
  // The label is printed first: source_count("vertex", 9, 8) reads "vertex source count 9 exceeds
  // the configured limit of 8".
  return {K::SourceCount, count, limit, 0, what, {}};
}
MeshBatchError MeshBatchError::span_overflow(std::uint64_t mesh, std::string_view what) {
  return {K::SpanOverflow, mesh, 0, 0, what, {}};
}
// a is the mesh, b the start and c the expected start; the label is slotted in as {1} by message.
MeshBatchError MeshBatchError::span_start(std::uint64_t mesh, std::string_view what,
                                          std::uint64_t start, std::uint64_t expected) {
  return {K::SpanStart, mesh, start, expected, what, {}};
}
MeshBatchError MeshBatchError::span_end(std::uint64_t mesh, std::string_view what,
                                        std::uint64_t end, std::uint64_t count) {
  return {K::SpanEnd, mesh, end, count, what, {}};
}
// a is the covered value count and b the source's count; the label leads the text.
MeshBatchError MeshBatchError::coverage(std::string_view what, std::uint64_t covered,
                                        std::uint64_t count) {
  return {K::Coverage, covered, count, 0, what, {}};
}
MeshBatchError MeshBatchError::byte_count_overflow() { return {K::ByteCountOverflow, 0, 0, 0, {}, {}}; }
MeshBatchError MeshBatchError::output_too_large(std::uint64_t size, std::uint64_t limit) {
  return {K::OutputTooLarge, size, limit, 0, {}, {}};
}
// The wire error is kept only as its finished message, shown after the mesh index.
MeshBatchError MeshBatchError::mesh(std::uint64_t mesh, const WireError& error) {
  return {K::Mesh, mesh, 0, 0, {}, error.message()};
}
MeshBatchError MeshBatchError::reserve(std::uint64_t size, std::string_view what) {
  return {K::Reserve, size, 0, 0, what, {}};
}

std::string MeshBatchError::message() const {
  const std::string_view t = kTexts[static_cast<std::size_t>(kind)];
  // Each case lists the slots in the order its template numbers them. For span_start(4, "vertex",
  // 10, 12) this gives "mesh 4 vertex span starts at 10, expected 12".
  switch (kind) {
    case K::MeshCount:
    case K::OutputTooLarge:
      return format_message(t, {a, b});
    case K::SourceCount:
      return format_message(t, {what, a, b});
    case K::SpanOverflow:
      return format_message(t, {a, what});
    case K::SpanStart:
    case K::SpanEnd:
      return format_message(t, {a, what, b, c});
    case K::Coverage:
      return format_message(t, {what, a, b});
    case K::ByteCountOverflow:
      return std::string(t);
    case K::Mesh:
      return format_message(t, {a, std::string_view(inner)});
    case K::Reserve:
      return format_message(t, {a, what});
  }
  // Reached only by a kind none of the cases names; it returns the raw template.
  return std::string(t);
}

}  // namespace om
