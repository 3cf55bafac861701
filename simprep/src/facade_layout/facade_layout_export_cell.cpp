/*
 * Encodes one surface frame of a facade job into two byte streams. The record holds the key, the
 * frame geometry, a normal taken from the first sensor cell, the dimensions, a bitmap of the cells
 * that hold a sensor, and the outline quantized to u16 ratios. The cells stream holds, for each
 * present cell in order, its sensor position as three i16 offsets from the cell centre, a flag
 * byte, and an optional normal, area and triangle vertices. Any inconsistency refuses the frame
 * with a message that names it.
 */
#include "facade_layout/facade_layout_export_cell.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/message.h"
#include "facade_layout/facade_layout_texts.h"

namespace om::facade_layout {
namespace {

// 400 characters hold %.3f of even the largest finite double, whose integer part has 309 digits.
std::string three_decimals(double v) {
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

// Halves away from zero; only values inside the i16 range are ever cast.
bool quantize(double scaled, std::int16_t& q) {
  // A NaN fails the range test because every comparison with it is false. Example: 32767.4 rounds
  // to 32767 and is kept, while 32767.5 rounds to 32768 and is refused.
  const double r = std::round(scaled);
  if (!(r >= -32768.0 && r <= 32767.0)) return false;
  q = static_cast<std::int16_t>(r);
  return true;
}

// The ratio is clamped to [0, 1] before scaling. Example: 0.5 gives round(32767.5) = 32768, and
// 1.000005 is clamped to 65535.
std::uint16_t outline_value(double ratio) {
  const double r = std::round(std::min(1.0, std::max(0.0, ratio)) * 65535.0);
  return static_cast<std::uint16_t>(std::min(65535.0, std::max(0.0, r)));
}

}  // namespace

// All three axes are quantized before anything is written, so a refusal leaves `out` untouched.
// The message reports the offending offset and the bound to three decimals.
Status<std::string> quantize_export_point(const Vec3& p, const Vec3& centre, double scale, double bound,
                                          ByteSink& out) {
  std::int16_t q[3];
  for (int k = 0; k < 3; ++k) {
    const double d = p[k] - centre[k];
    if (!quantize(scale * d, q[k])) {
      return fail(format_message(texts::kVertex, {std::string_view(three_decimals(d)),
                                                  std::string_view(three_decimals(bound))}));
    }
  }
  for (const std::int16_t v : q) out.i16(v);
  return Ok{};
}

// Takes the normal of the first cell that has a sensor, and returns the zero vector when no cell
// has one or the sensor's index runs past the points or the normals.
Vec3 export_frame_normal(const synthesis::SurfaceFrame& frame, const synthesis::SynthesisBuffers& job) {
  const std::uint64_t sensors = job.points.size() / 3;
  for (const std::uint32_t s : frame.cells) {
    if (s == kNoSensor) continue;
    if (s >= sensors || 3 * std::uint64_t{s} + 2 >= job.normals.size()) return Vec3{};
    return Vec3{job.normals[3 * s], job.normals[3 * s + 1], job.normals[3 * s + 2]};
  }
  return Vec3{};
}

Result<EncodedFrame, std::string> encode_export_cell(const synthesis::SurfaceFrame& frame,
                                                     const synthesis::SynthesisBuffers& job,
                                                     std::span<const SensorFlags> flags, bool area_per_sensor,
                                                     bool tris_per_sensor, double offset) {
  // A zero dimension is refused even without present cells: the reader refuses every such frame.
  if (frame.nu == 0 || frame.nv == 0) {
    return fail(format_message(texts::kZeroDimension, {std::string_view(frame.key), std::uint64_t{frame.nu},
                                                       std::uint64_t{frame.nv}}));
  }
  // The product is taken in 64 bits, so two u32 dimensions cannot overflow.
  const std::uint64_t n = std::uint64_t{frame.nu} * frame.nv;
  if (frame.cells.size() != n) {
    return fail(format_message(texts::kCellCount, {std::string_view(frame.key), std::uint64_t{frame.cells.size()}, n}));
  }
  const Vec3 normal = export_frame_normal(frame, job);
  EncodedFrame out;
  ByteSink rec;
  rec.text(frame.key);
  for (const double v : frame.origin) rec.f64(v);
  for (const double v : frame.u_axis) rec.f64(v);
  for (const double v : frame.v_axis) rec.f64(v);
  for (const double v : normal) rec.f64(v);
  rec.f64(frame.grid_size);
  rec.u32(frame.nu);
  rec.u32(frame.nv);

  // The scale maps the bound to 32767. Example: a bound of 2 gives a scale of 16383.5, so an
  // offset of 1.0 quantizes to 16384.
  const double bound = export_bound(offset, frame.grid_size);
  if (!usable_bound(bound)) return fail(format_message(texts::kBound, {bound, frame.grid_size, offset}));
  const double scale = 32767.0 / bound;

  const std::uint64_t sensors = flags.size();
  // One bit per cell: cell c is bit c%8 of byte c/8. Example: 10 cells take 2 bytes, and cell 9 is
  // bit 1 of byte 1.
  std::vector<std::uint8_t> bitmap((n + 7) / 8, 0);
  ByteSink cells;
  cells.bytes.reserve(static_cast<std::size_t>(8 * std::min<std::uint64_t>(n, sensors)));
  for (std::uint64_t c = 0; c < n; ++c) {
    const std::uint32_t s = frame.cells[c];
    if (s == kNoSensor) continue;
    // `flags` holds one entry per sensor, so it fixes the range of valid sensor indices.
    if (s >= sensors) {
      return fail(format_message(texts::kCellSensor, {std::string_view(frame.key), c, std::uint64_t{s}, sensors}));
    }
    bitmap[c / 8] = static_cast<std::uint8_t>(bitmap[c / 8] | (1u << (c % 8)));
    // Cells are row-major with u varying fastest. Example: nu=4 and c=6 give row 1, column 2.
    const Vec3 centre = export_cell_centre(frame, c / frame.nu, c % frame.nu);
    const Vec3 p{job.points[3 * s], job.points[3 * s + 1], job.points[3 * s + 2]};
    if (auto q = quantize_export_point(p, centre, scale, bound, cells); !q) return fail(std::move(q).error());
    const SensorFlags& f = flags[s];
    const double area = area_per_sensor ? static_cast<double>((*job.cell_area)[s]) : 1.0;
    // An area of exactly 1.0 is not written, and bit 1 stays clear.
    const bool write_area = area_per_sensor && !(area == 1.0);
    const bool write_tris = tris_per_sensor && !f[2];
    // Bit 0 means a normal follows (set when f[0] is false), bit 1 means an area follows, and bit
    // 2 means triangle vertices follow.
    cells.u8(static_cast<std::uint8_t>((f[0] ? 0 : 1) | (write_area ? 2 : 0) | (write_tris ? 4 : 0)));
    if (!f[0]) {
      for (int k = 0; k < 3; ++k) cells.f64(job.normals[3 * s + k]);
    }
    if (write_area) cells.f32((*job.cell_area)[s]);
    if (write_tris) {
      const std::vector<std::uint32_t>& offsets = *job.cell_tris_offsets;
      const std::vector<float>& tris = *job.cell_tris;
      // The triangle floats of sensor s lie between offsets[s] and offsets[s + 1].
      const std::uint32_t lo = offsets[s], hi = offsets[s + 1];
      if (lo > hi || hi > tris.size()) {
        return fail(format_message(texts::kTrisOffsets, {std::uint64_t{s}, std::uint64_t{lo}, std::uint64_t{hi},
                                                         std::uint64_t{tris.size()}}));
      }
      // Leftover floats beyond whole vertices are ignored. Example: lo=6 and hi=24 give 6
      // vertices.
      const std::uint32_t vertices = (hi - lo) / 3;
      cells.u32(vertices);
      for (std::uint32_t v = 0; v < vertices; ++v) {
        const float* t = &tris[lo + 3 * std::size_t{v}];
        const Vec3 vp{static_cast<double>(t[0]), static_cast<double>(t[1]), static_cast<double>(t[2])};
        if (auto q = quantize_export_point(vp, centre, scale, bound, cells); !q) return fail(std::move(q).error());
      }
    }
  }
  // The bitmap is written only after every cell has passed, preceded by its byte length.
  rec.u32(static_cast<std::uint32_t>(bitmap.size()));
  rec.raw(bitmap);

  // The outline must come in groups of six values, and the count written is the number of groups.
  if (frame.outline.size() % 6 != 0) {
    return fail(format_message(texts::kOutlineCount, {std::string_view(frame.key), std::uint64_t{frame.outline.size()}}));
  }
  rec.u32(static_cast<std::uint32_t>(frame.outline.size() / 6));
  for (std::size_t k = 0; k < frame.outline.size(); ++k) {
    // Even positions are divided by nu and odd positions by nv. Example: nu=8 and a value of 4
    // give ratio 0.5, which encodes as 32768.
    const double extent = k % 2 == 0 ? static_cast<double>(frame.nu) : static_cast<double>(frame.nv);
    const double x = static_cast<double>(frame.outline[k]);
    const double ratio = x / extent;
    // Ratios within 1e-5 outside [0, 1] are accepted and then clamped, and a NaN ratio is refused.
    if (!(ratio >= -0.00001 && ratio <= 1.00001)) {
      return fail(format_message(texts::kOutlineCoordinate, {std::string_view(frame.key), x, extent}));
    }
    rec.u16(outline_value(ratio));
  }
  out.record = std::move(rec.bytes);
  out.cells = std::move(cells.bytes);
  return out;
}

}  // namespace om::facade_layout
