// The mesh-batch packer over arbitrary sources, span tables and limits. Byte 0 holds flags,
// bytes 1-3 the counts of coordinates, indices and spans, bytes 4-7 pick the limits; then come
// the coordinates, the indices and the spans. With flag 1 the spans tile the sources (their
// counts cut from the bytes), so most batches get past the coverage checks. A packed batch must
// hold every source value narrowed or copied in order, and its spans in bytes; a refusal must
// come with a text; packing twice gives the same bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "fuzz_check.h"
#include "wire/mesh_pack.h"

namespace {

using om::fuzz::require;

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return size_ ? (--size_, *data_++) : 0; }
  double coordinate(bool raw) {
    if (!raw) return static_cast<std::int8_t>(byte()) * 1024.5;  // some beyond the tile-local bound
    std::uint8_t b[8] = {};
    for (auto& v : b) v = byte();
    double d;
    std::memcpy(&d, b, 8);
    return d;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

std::uint64_t limit(std::uint8_t pick, std::uint64_t natural) {
  switch (pick % 4) {
    case 0: return std::numeric_limits<std::uint64_t>::max();
    case 1: return natural;
    case 2: return natural == 0 ? 0 : natural - 1;
    default: return pick / 4;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  const std::uint8_t flags = in.byte();
  const bool tiled = flags & 1, raw = flags & 2;
  const std::size_t nc = in.byte(), ni = in.byte(), ns = in.byte() % 9;
  std::uint8_t picks[4];
  for (auto& p : picks) p = in.byte();

  std::vector<double> coordinates(nc);
  for (auto& c : coordinates) c = in.coordinate(raw);
  std::vector<std::uint32_t> indices(ni);
  for (auto& i : indices) {
    const std::uint8_t b = in.byte();
    i = b == 255 ? 0x80000000u + in.byte() : b % 24u;
  }
  std::vector<om::wire::PackSpan> spans(ns);
  std::uint64_t c_at = 0, i_at = 0;
  for (std::size_t s = 0; s < ns; ++s) {
    om::wire::PackSpan& span = spans[s];
    if (tiled) {
      span.coordinate_count = s + 1 == ns ? nc - c_at : std::min<std::uint64_t>(in.byte() % 16, nc - c_at);
      span.index_count = s + 1 == ns ? ni - i_at : std::min<std::uint64_t>(in.byte() % 16, ni - i_at);
      span.coordinate_start = c_at;
      span.index_start = i_at;
      c_at += span.coordinate_count;
      i_at += span.index_count;
    } else {
      const std::uint8_t b = in.byte();
      const std::uint64_t big = b & 0x80 ? (std::uint64_t{1} << 62) + b : b % 32;
      span = {big, in.byte() % 32u, in.byte() % 32u, in.byte() % 32u};
    }
  }
  const std::uint64_t out_bytes = 4 * (std::uint64_t{nc} + ni);
  const om::wire::MeshBatchLimits limits{limit(picks[0], ns), limit(picks[1], nc), limit(picks[2], ni),
                                         limit(picks[3], out_bytes)};

  const auto packed = om::wire::pack_mesh_spans(coordinates, indices, spans, limits);
  const auto again = om::wire::pack_mesh_spans(coordinates, indices, spans, limits);
  require(packed.ok() == again.ok());
  if (!packed) {
    require(!packed.error().message().empty() && packed.error().message() == again.error().message());
    return 0;
  }
  const om::wire::PackedMeshBatch& b = packed.value();
  require(ns <= limits.max_meshes && nc <= limits.max_coordinate_values && ni <= limits.max_indices &&
          out_bytes <= limits.max_output_bytes);
  require(b.coordinate_bytes.size() == 4 * nc && b.index_bytes.size() == 4 * ni && b.spans.size() == ns);
  for (std::size_t k = 0; k < nc; ++k) {
    const float f = static_cast<float>(coordinates[k]);
    require(std::memcmp(b.coordinate_bytes.data() + 4 * k, &f, 4) == 0);
  }
  for (std::size_t k = 0; k < ni; ++k) {
    const std::uint8_t* lane = b.index_bytes.data() + 4 * k;
    require((lane[0] | lane[1] << 8 | lane[2] << 16 | std::uint32_t{lane[3]} << 24) == indices[k]);
  }
  std::uint64_t c_next = 0, i_next = 0;
  for (std::size_t s = 0; s < ns; ++s) {
    const om::wire::PackSpan& o = b.spans[s];
    require(o.coordinate_start == 4 * spans[s].coordinate_start && o.coordinate_count == 4 * spans[s].coordinate_count &&
            o.index_start == 4 * spans[s].index_start && o.index_count == 4 * spans[s].index_count);
    require(spans[s].coordinate_start == c_next && spans[s].index_start == i_next);
    c_next += spans[s].coordinate_count;
    i_next += spans[s].index_count;
  }
  require(c_next == nc && i_next == ni);
  require(again.value().spans == b.spans);
  require(nc == 0 || std::memcmp(again.value().coordinate_bytes.data(), b.coordinate_bytes.data(), 4 * nc) == 0);
  return 0;
}
