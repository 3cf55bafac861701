/*
 * Holds the mesh-batch refusal templates and the factories that place each refusal's numbers in
 * the slots a, b and c. format_message fills {0} to {2} from a, b and c, {3} from what and {4}
 * from inner. For example, span_start(2, "index", 9, 6) renders as "mesh 2 index span starts at 9,
 * expected 6".
 */
#include "wire/mesh_batch_error.h"

#include "core/error_table.h"
#include "core/message.h"

namespace om {
namespace {

using K = MeshBatchErrorKind;

// Every template is filled from {a, b, c, what, inner}; each constructor says what a, b and c are.
constexpr ErrorRow<K> kRows[] = {
    {K::MeshCount, "mesh count {0} exceeds the configured limit of {1}"},
    {K::SourceCount, "{3} source count {0} exceeds the configured limit of {1}"},
    {K::SpanOverflow, "mesh {0} {3} span arithmetic overflowed"},
    {K::SpanStart, "mesh {0} {3} span starts at {1}, expected {2}"},
    {K::SpanEnd, "mesh {0} {3} span ends at {1}, beyond source count {2}"},
    {K::Coverage, "{3} spans cover {0} values, but the source has {1}"},
    {K::ByteCountOverflow, "packed byte-count arithmetic overflowed"},
    {K::OutputTooLarge, "packed output is {0} bytes, above the configured limit of {1} bytes"},
    {K::Mesh, "mesh {0}: {4}"},
    {K::Reserve, "could not reserve {0} bytes for {3} output"},
};

}  // namespace

MeshBatchError MeshBatchError::mesh_count(std::uint64_t count, std::uint64_t limit) {
  // The count goes in a ({0}) and the limit in b ({1}).
  return {K::MeshCount, count, limit, 0, {}, {}};
}
MeshBatchError MeshBatchError::source_count(std::string_view what, std::uint64_t count,
                                            std::uint64_t limit) {
  return {K::SourceCount, count, limit, 0, what, {}};
}
MeshBatchError MeshBatchError::span_overflow(std::uint64_t mesh, std::string_view what) {
  return {K::SpanOverflow, mesh, 0, 0, what, {}};
}
MeshBatchError MeshBatchError::span_start(std::uint64_t mesh, std::string_view what,
                                          std::uint64_t start, std::uint64_t expected) {
  // start fills {1} and expected fills {2}, the order the template reads them.
  return {K::SpanStart, mesh, start, expected, what, {}};
}
MeshBatchError MeshBatchError::span_end(std::uint64_t mesh, std::string_view what,
                                        std::uint64_t end, std::uint64_t count) {
  return {K::SpanEnd, mesh, end, count, what, {}};
}
MeshBatchError MeshBatchError::coverage(std::string_view what, std::uint64_t covered,
                                        std::uint64_t count) {
  // The covered count is a and the source's count is b, matching "cover {0} values, but the source
  // has {1}".
  return {K::Coverage, covered, count, 0, what, {}};
}
MeshBatchError MeshBatchError::byte_count_overflow() { return {K::ByteCountOverflow, 0, 0, 0, {}, {}}; }
MeshBatchError MeshBatchError::output_too_large(std::uint64_t size, std::uint64_t limit) {
  return {K::OutputTooLarge, size, limit, 0, {}, {}};
}
MeshBatchError MeshBatchError::mesh(std::uint64_t mesh, const WireError& error) {
  // Copies the wire error's text, since only the Mesh template reads {4}.
  return {K::Mesh, mesh, 0, 0, {}, error.message()};
}
MeshBatchError MeshBatchError::reserve(std::uint64_t size, std::string_view what) {
  // The byte size goes in a; b and c stay 0 because the template does not read them.
  return {K::Reserve, size, 0, 0, what, {}};
}

std::string MeshBatchError::message() const {
  // inner is passed as a view for the call; it is empty for every kind except Mesh.
  return format_message(row_text<kRows>(kind), {a, b, c, what, std::string_view(inner)});
}

}  // namespace om
