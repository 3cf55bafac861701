// A columns blob read back by the host's reader: any input is refused with a text or gives a
// column set whose offsets hold together; what it gives re-encodes and reads back the same
// (the blob is the host's own storage form, so a read it accepts must survive a write).

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <variant>
#include <vector>

#include "fuzz_check.h"
#include "surface_columns_blob/surface_columns_blob.h"
#include "surface_join_union/surface_join_run.h"
#include "surface_values/surface_values.h"

using om::fuzz::require;
using om::surface_join::SurfaceJoin;

namespace {

void check_shape(const SurfaceJoin& j) {
  const std::size_t n = j.surface_count();
  require(j.id_offsets.size() == n + 1 && j.id_offsets.front() == 0);
  require(j.id_offsets.back() == j.id_text.size());
  for (std::size_t r = 0; r < n; ++r) require(j.id_offsets[r] <= j.id_offsets[r + 1]);
  require(j.origin.size() == 3 * n && j.u_axis.size() == 3 * n && j.v_axis.size() == 3 * n);
  require(j.grid_size.size() == n && j.area.size() == n && j.mean.size() == n && j.peak.size() == n);
  require(j.nv.size() == n && j.cell_offsets.size() == n + 1 && j.cell_offsets.front() == 0);
  for (std::size_t r = 0; r < n; ++r) require(j.cell_offsets[r] <= j.cell_offsets[r + 1]);
  const std::size_t cells = j.cell_offsets.back();
  require(om::surface_values_count(j.values) == cells);
  require(j.cell_area_state.size() == n);
  require(j.cell_area.empty() || j.cell_area.size() == cells);
}

bool same_bits(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

void require_same(const SurfaceJoin& a, const SurfaceJoin& b) {
  require(a.id_text == b.id_text && a.id_offsets == b.id_offsets);
  require(a.nu == b.nu && a.nv == b.nv && a.cell_offsets == b.cell_offsets);
  require(a.cell_area_state == b.cell_area_state && a.cell_area.size() == b.cell_area.size());
  const auto same_column = [](const std::vector<double>& x, const std::vector<double>& y) {
    require(x.size() == y.size());
    for (std::size_t i = 0; i < x.size(); ++i) require(same_bits(x[i], y[i]));
  };
  same_column(a.origin, b.origin);
  same_column(a.u_axis, b.u_axis);
  same_column(a.v_axis, b.v_axis);
  same_column(a.grid_size, b.grid_size);
  same_column(a.area, b.area);
  same_column(a.mean, b.mean);
  same_column(a.peak, b.peak);
  require(om::surface_values_dtype(a.values) == om::surface_values_dtype(b.values));
  const std::size_t cells = om::surface_values_count(a.values);
  for (std::size_t i = 0; i < cells; ++i) {
    const bool valid = om::surface_value_is_valid(a.values, i);
    require(valid == om::surface_value_is_valid(b.values, i));
    if (valid) require(same_bits(om::surface_values_at(a.values, i), om::surface_values_at(b.values, i)));
  }
}

// The bytes of a frame placed by the writer.
struct VectorOutput final : om::binary_frame::FrameOutput {
  std::span<std::uint8_t> place(std::size_t n) override {
    bytes.assign(n, 0xCD);
    return bytes;
  }
  std::vector<std::uint8_t> bytes;
};

// The host's read leaves the value column in the frame and writes it out itself: the same
// verdict, the same column.
void require_in_place_read(std::span<const std::uint8_t> data, const om::surface_join::ColumnsBlobRead* copied) {
  auto in_place = om::surface_join::join_columns_blob(data, true);
  require(in_place.ok() == (copied != nullptr));
  if (!copied || !in_place.value().values_in_frame) return;
  const om::surface_archive::FrameValueColumn& c = *in_place.value().values_in_frame;
  require(om::surface_archive::frame_values_dtype(c) == om::surface_values_dtype(copied->join.values));
  std::vector<std::uint8_t> written(static_cast<std::size_t>(c.cells) * om::binary_frame::dtype_width(c.values.dtype));
  om::surface_archive::write_frame_values(c, written);
  std::visit(
      [&](const auto& v) {
        require(v.values.size() == c.cells);
        require(written.empty() || std::memcmp(written.data(), v.values.data(), written.size()) == 0);
      },
      copied->join.values);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  auto read = om::surface_join::join_columns_blob(input);
  require_in_place_read(input, read.ok() ? &read.value() : nullptr);
  if (!read.ok()) {
    require(!read.error().empty());
    return 0;
  }
  const om::surface_join::ColumnsBlobRead& first = read.value();
  check_shape(first.join);
  const std::optional<std::string_view> key =
      first.layout_key ? std::optional<std::string_view>(*first.layout_key) : std::nullopt;
  auto blob = om::surface_columns_blob::encode_surface_columns_blob(first.join, key);
  // The host's write: the borrowed column, the frame placed in bytes of its own; the same verdict
  // and, when written, the same bytes.
  VectorOutput placed;
  om::surface_join::SurfaceJoin lent = first.join;
  lent.values = om::F64Values{};
  auto host = om::surface_columns_blob::encode_surface_columns_blob(
      std::move(lent), om::surface_archive::surface_values_view(first.join.values), key, placed);
  require(host.ok() == blob.ok());
  if (!blob.ok()) {
    require(host.error().message() == blob.error().message());
    return 0;  // a read may hold what the writer refuses (a non-finite column)
  }
  require(placed.bytes.size() == blob.value().size() &&
          std::memcmp(placed.bytes.data(), blob.value().data(), placed.bytes.size()) == 0);
  auto again = om::surface_join::join_columns_blob(blob.value().span());
  require(again.ok());
  check_shape(again.value().join);
  require_same(first.join, again.value().join);
  require(again.value().layout_key == first.layout_key);
  return 0;
}
