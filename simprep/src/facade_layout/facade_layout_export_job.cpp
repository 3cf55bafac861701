/*
 * Writes one job of a layout into the export payload and reads it back. The writer first checks
 * that the columns agree on a sensor count and writes the job's texts and presence bytes. In one
 * pass over all frames it works out each sensor's SensorFlags, then encodes every frame (in
 * parallel when there are enough) and appends all frame records before all cell streams. The
 * reader mirrors that order: it reads each frame record, charging cells and outline vertices to
 * the shared budget. It then walks each frame's presence bitmap, numbering sensors as their cells
 * appear and filling the columns.
 */
#include "facade_layout/facade_layout_export_job.h"

#include <optional>
#include <utility>
#include <vector>

#include "core/huge_pages.h"
#include "core/message.h"
#include "core/parallel.h"
#include "facade_layout/facade_layout_export_cell.h"
#include "facade_layout/facade_layout_texts.h"

namespace om::facade_layout {
namespace {

// Triangles may be left out of the file only when the stored range is exactly 18 floats (two
// triangles of three xyz vertices), each equal to the one derived from the cell. The negated ==
// makes a NaN count as different, so such a sensor keeps its stored triangles.
bool derivable(const synthesis::SynthesisBuffers& b, std::uint32_t s, const std::array<float, 18>& derived) {
  const std::vector<std::uint32_t>& offsets = *b.cell_tris_offsets;
  const std::uint32_t lo = offsets[s], hi = offsets[s + 1];
  if (!(lo <= hi && hi <= b.cell_tris->size() && hi - lo == 18)) return false;
  for (std::size_t i = 0; i < 18; ++i) {
    if (!((*b.cell_tris)[lo + i] == derived[i])) return false;
  }
  return true;
}

}  // namespace

Status<std::string> encode_export_job(const synthesis::FacadeLayoutJob& job, double offset, ByteSink& out) {
  const synthesis::SynthesisBuffers& b = job.buffers;
  const std::uint64_t sensors = b.points.size() / 3;
  const bool area_present = b.cell_area.has_value();
  // Area and triangles count as per sensor only when their sizes match the sensor count; triangle
  // offsets need sensors + 1 entries.
  const bool area_per_sensor = area_present && b.cell_area->size() == sensors;
  const bool tris_present = b.cell_tris.has_value();
  const bool tris_per_sensor =
      tris_present && b.cell_tris_offsets.has_value() && b.cell_tris_offsets->size() == sensors + 1;
  // The sensor count comes from points, so this refuses a points length that is not a multiple of
  // 3 and a normals length that differs.
  if (b.points.size() != 3 * sensors || b.normals.size() != 3 * sensors || sensors > 0xFFFFFFFFu) {
    return fail(format_message(texts::kColumns, {std::string_view(job.job_id), std::uint64_t{b.points.size()},
                                                 std::uint64_t{b.normals.size()},
                                                 std::uint64_t{area_present ? b.cell_area->size() : 0}, sensors}));
  }
  out.text(job.job_id);
  out.u8(job.has_terrain ? 1 : 0);
  out.text(b.sensor_layout_hash);
  out.u64(b.culled_below_terrain);
  out.u32(static_cast<std::uint32_t>(b.warnings.size()));
  for (const std::string& w : b.warnings) out.text(w);
  out.u32(static_cast<std::uint32_t>(b.entity_hashes.size()));
  for (const std::string& h : b.entity_hashes) out.text(h);
  out.u8(area_present ? 1 : 0);
  out.u8(area_per_sensor ? 1 : 0);
  out.u8(tris_present ? 1 : 0);
  out.u8(tris_per_sensor ? 1 : 0);

  // The per-sensor flags, once per job, so no frame task needs another frame.
  std::vector<SensorFlags> flags(sensors, SensorFlags{0, 0, 0});
  std::uint64_t present = 0;
  for (const synthesis::SurfaceFrame& frame : b.frames) {
    const Vec3 normal = export_frame_normal(frame, b);
    for (std::size_t c = 0; c < frame.cells.size(); ++c) {
      const std::uint32_t s = frame.cells[c];
      // Every present cell is counted, including those skipped next, so duplicated and
      // out-of-range sensor indices still show up in `present`.
      if (s == kNoSensor) continue;
      ++present;
      if (s >= sensors || frame.nu == 0) continue;  // refused by the frame's own encoding
      const bool normal_equal =
          b.normals[3 * s] == normal[0] && b.normals[3 * s + 1] == normal[1] && b.normals[3 * s + 2] == normal[2];
      // With no per-sensor area there is nothing to store, so the flag says elided.
      const bool area_one = !area_present || !area_per_sensor || (*b.cell_area)[s] == 1.0f;
      bool tris = false;
      if (tris_per_sensor) {
        // Cell index c runs row by row: with nu = 4, c = 9 is row 2, column 1.
        const Vec3 centre = export_cell_centre(frame, c / frame.nu, c % frame.nu);
        tris = derivable(b, s, derived_cell_triangles(frame, centre));
      }
      // A sensor named by two cells keeps the later cell's flags; the count check below refuses
      // that case anyway.
      flags[s] = SensorFlags{normal_equal, area_one, tris};
    }
  }
  out.u32(static_cast<std::uint32_t>(sensors));
  out.u32(static_cast<std::uint32_t>(b.frames.size()));

  // One slot per frame, each filled by the task that encodes it; tasks only read the flags and the
  // job, so the bytes do not depend on the policy.
  std::vector<std::optional<Result<EncodedFrame, std::string>>> frames(b.frames.size());
  parallel_for(b.frames.size() >= kParallelFrames ? ExecutionPolicy::Parallel : ExecutionPolicy::Sequential,
               b.frames.size(), [&](std::size_t i) {
                 frames[i].emplace(
                     encode_export_cell(b.frames[i], b, flags, area_per_sensor, tris_per_sensor, offset));
               });
  // Frame errors are reported in frame order and before the count check; on any failure
  // encode_facade_layout discards the sink.
  for (auto& f : frames) {
    if (!*f) return fail(std::move(*f).error());
  }
  // Every sensor is stored through exactly one present cell: anything else would read back short.
  if (present != sensors) {
    return fail(present > sensors ? format_message(texts::kMorePresent, {sensors})
                                  : format_message(texts::kFewerPresent, {sensors, present}));
  }
  // All frame records come first, then all cell streams, the order decode_export_job reads them
  // in.
  for (auto& f : frames) out.raw(f->value().record);
  for (auto& f : frames) out.raw(f->value().cells);
  return Ok{};
}

Result<synthesis::FacadeLayoutJob, std::string> decode_export_job(PayloadCursor& cursor, double offset,
                                                                  DecodeBudget& budget) {
#define OM_READ(var, expr)                      \
  auto var##_read = (expr);                      \
  if (!var##_read) return fail(std::move(var##_read).error()); \
  auto var = std::move(var##_read).value()
  synthesis::FacadeLayoutJob job;
  synthesis::SynthesisBuffers& b = job.buffers;
  OM_READ(job_id, cursor.text());
  job.job_id = std::move(job_id);
  OM_READ(has_terrain, cursor.u8());
  job.has_terrain = has_terrain != 0;
  OM_READ(layout_hash, cursor.text());
  b.sensor_layout_hash = std::move(layout_hash);
  OM_READ(culled, cursor.u64());
  b.culled_below_terrain = culled;
  OM_READ(warnings, cursor.count(kMinTextBytes));
  b.warnings.reserve(warnings);
  for (std::uint32_t i = 0; i < warnings; ++i) {
    OM_READ(w, cursor.text());
    b.warnings.push_back(std::move(w));
  }
  OM_READ(hashes, cursor.count(kMinTextBytes));
  b.entity_hashes.reserve(hashes);
  for (std::uint32_t i = 0; i < hashes; ++i) {
    OM_READ(h, cursor.text());
    b.entity_hashes.push_back(std::move(h));
  }
  OM_READ(area_present_b, cursor.u8());
  OM_READ(area_per_sensor_b, cursor.u8());
  OM_READ(tris_present_b, cursor.u8());
  OM_READ(tris_per_sensor_b, cursor.u8());
  const bool area_present = area_present_b != 0, area_per_sensor = area_per_sensor_b != 0;
  const bool tris_present = tris_present_b != 0, tris_per_sensor = tris_per_sensor_b != 0;
  // Each cell record is at least 7 bytes, which bounds the count by the bytes left; it is charged
  // to the budget before any column is sized.
  OM_READ(sensors, cursor.count(kMinCellBytes));
  if (auto ok = budget.charge(sensors, "sensors"); !ok) return fail(std::move(ok).error());
  OM_READ(frame_count, cursor.count(kMinFrameBytes));

  std::vector<Vec3> normals;
  std::vector<std::vector<std::uint8_t>> bitmaps;
  std::vector<double> scales;
  b.frames.reserve(frame_count);
  normals.reserve(frame_count);
  bitmaps.reserve(frame_count);
  scales.reserve(frame_count);
  for (std::uint32_t f = 0; f < frame_count; ++f) {
    synthesis::SurfaceFrame frame;
    OM_READ(key, cursor.text());
    frame.key = std::move(key);
    // Twelve doubles: origin, u axis, v axis and the frame normal, which is kept apart in
    // `normals` rather than in the frame.
    std::array<double, 12> v{};
    for (double& x : v) {
      OM_READ(d, cursor.f64());
      x = d;
    }
    frame.origin = {v[0], v[1], v[2]};
    frame.u_axis = {v[3], v[4], v[5]};
    frame.v_axis = {v[6], v[7], v[8]};
    OM_READ(grid, cursor.f64());
    frame.grid_size = grid;
    OM_READ(nu, cursor.u32());
    OM_READ(nv, cursor.u32());
    frame.nu = nu;
    frame.nv = nv;
    // A zero dimension is refused before the cell count, the bitmap check and the divisions by nu
    // below.
    if (nu == 0 || nv == 0) {
      return fail(format_message(texts::kZeroDimension, {std::string_view(frame.key), std::uint64_t{nu}, std::uint64_t{nv}}));
    }
    const double bound = export_bound(offset, grid);
    if (!usable_bound(bound)) return fail(format_message(texts::kBound, {bound, grid, offset}));
    const std::uint64_t n = std::uint64_t{nu} * nv;
    if (auto ok = budget.charge(n, "cells", format_message(texts::kBudgetFrame, {std::string_view(frame.key)})); !ok) {
      return fail(std::move(ok).error());
    }
    OM_READ(bitmap_bytes, cursor.count(kMinBitmapBytes));
    // One bit per cell: 10 cells need 2 bytes, so a 1-byte bitmap (8 bits) is refused.
    if (8 * std::uint64_t{bitmap_bytes} < n) {
      return fail(format_message(texts::kBitmapShort, {std::string_view(frame.key), n, std::uint64_t{bitmap_bytes}}));
    }
    OM_READ(bitmap, cursor.take(bitmap_bytes));
    OM_READ(triangles, cursor.count(kMinOutlineTriangleBytes));
    // Each outline triangle is six u16 values (three u,v pairs), charged as three vertices.
    if (auto ok = budget.charge(3 * std::uint64_t{triangles}, "outline vertices"); !ok) return fail(std::move(ok).error());
    frame.outline.reserve(6 * std::size_t{triangles});
    for (std::uint64_t k = 0; k < 6 * std::uint64_t{triangles}; ++k) {
      OM_READ(q, cursor.u16());
      const double extent = k % 2 == 0 ? static_cast<double>(nu) : static_cast<double>(nv);
      // Even entries are u, scaled to 0..nu, and odd entries are v, scaled to 0..nv: with nu = 4,
      // q = 65535 gives 4.0.
      frame.outline.push_back(narrow_f32((static_cast<double>(q) / 65535.0) * extent));
    }
    normals.push_back(Vec3{v[9], v[10], v[11]});
    bitmaps.emplace_back(bitmap.begin(), bitmap.end());
    // Quantized values of ±32767 span ±bound: with bound 2 the scale is 16383.5, so q = 16384
    // reads as about 1.00003 from the centre.
    scales.push_back(32767.0 / bound);
    b.frames.push_back(std::move(frame));
  }

  DecodedColumns cols;
  cols.points = filled_on_huge_pages<double>(3 * std::size_t{sensors}, 0.0);
  cols.normals = filled_on_huge_pages<double>(3 * std::size_t{sensors}, 0.0);
  if (area_per_sensor) cols.cell_area.assign(sensors, 0.0f);

  if (tris_per_sensor) {
    // Room for every sensor's derived triangles (the common case); stored ones grow it further.
    cols.cell_tris.reserve(18 * std::size_t{sensors});
    advise_huge_pages(cols.cell_tris.data(), cols.cell_tris.capacity() * sizeof(float));
    cols.cell_tris_offsets.reserve(std::size_t{sensors} + 1);
    // Offsets start at 0 and each per-sensor decode appends its end, giving sensors + 1 entries.
    cols.cell_tris_offsets.push_back(0);
  }
  std::uint64_t decoded = 0;
  for (std::size_t f = 0; f < b.frames.size(); ++f) {
    synthesis::SurfaceFrame& frame = b.frames[f];
    const std::uint64_t n = std::uint64_t{frame.nu} * frame.nv;
    frame.cells.assign(n, kNoSensor);
    const std::vector<std::uint8_t>& bitmap = bitmaps[f];
    const double scale = scales[f];
    const Vec3& normal = normals[f];
    // The centre's inner sum per column, computed once: the same operations in the same order as
    // export_cell_centre, so the bare cells below read exactly as decode_export_cells would.
    std::vector<Vec3> column_terms(frame.nu);
    for (std::uint32_t col = 0; col < frame.nu; ++col) {
      const double sg = static_cast<double>(col) * frame.grid_size;
      for (int k = 0; k < 3; ++k) column_terms[col][k] = sg * frame.u_axis[k] + frame.origin[k];
    }
    // A kind byte with one of these bits has more to read than the bare record.
    const std::uint8_t extra_bits =
        static_cast<std::uint8_t>(1 | (area_per_sensor ? 2 : 0) | (tris_per_sensor ? 4 : 0));
    for (std::uint64_t c = 0; c < n; ++c) {
      // Bit c%8 of byte c/8, least significant first; cells whose bit is clear keep kNoSensor.
      if (!((bitmap[c / 8] >> (c % 8)) & 1)) continue;
      // Sensors are renumbered by order of appearance across frames; cols.at advances with
      // `decoded`, so the index and the column slot agree.
      if (decoded == sensors) return fail(format_message(texts::kMorePresent, {std::uint64_t{sensors}}));
      frame.cells[c] = static_cast<std::uint32_t>(decoded);
      const std::uint64_t row = c / frame.nu, column = c % frame.nu;
      const std::uint8_t* head = cursor.peek(7);
      // The inline path takes only records without the bits that matter for this job, and never
      // when triangles are per sensor, since even a bare cell then needs derived triangles and an
      // offset. A null head falls through to decode_export_cells, which reports the truncation.
      if (head != nullptr && !(head[6] & extra_bits) && !tris_per_sensor) {
        cursor.fixed(7);
        const double rg = static_cast<double>(row) * frame.grid_size;
        double* point = cols.points.data() + 3 * cols.at;
        double* out_normal = cols.normals.data() + 3 * cols.at;
        for (int k = 0; k < 3; ++k) {
          const auto q = static_cast<std::int16_t>(static_cast<std::uint16_t>(head[2 * k] | (head[2 * k + 1] << 8)));
          point[k] = static_cast<double>(q) / scale + (rg * frame.v_axis[k] + column_terms[column][k]);
          out_normal[k] = normal[k];
        }
        // A bare record means the area was elided, which stands for 1.
        if (area_per_sensor) cols.cell_area[cols.at] = 1.0f;
        ++cols.at;
      } else if (auto ok = decode_export_cells(cursor, frame, normal, row, column, scale, area_per_sensor,
                                               tris_per_sensor, budget, cols);
                 !ok) {
        return fail(std::move(ok).error());
      }
      ++decoded;
    }
    std::vector<std::uint8_t>().swap(bitmaps[f]);
  }
  // A declared count above the number of set bits leaves sensors unfilled, and that is refused
  // here.
  if (decoded != sensors) return fail(format_message(texts::kFewerPresent, {std::uint64_t{sensors}, decoded}));
#undef OM_READ
  b.points = std::move(cols.points);
  b.normals = std::move(cols.normals);
  // A column that was not per sensor comes back empty and only its presence survives; triangles
  // likewise come back as an empty list with offsets {0}.
  if (area_present) b.cell_area = area_per_sensor ? std::move(cols.cell_area) : std::vector<float>{};
  if (tris_present) {
    if (tris_per_sensor) {
      b.cell_tris = std::move(cols.cell_tris);
      b.cell_tris_offsets = std::move(cols.cell_tris_offsets);
    } else {
      b.cell_tris = std::vector<float>{};
      b.cell_tris_offsets = std::vector<std::uint32_t>{0};
    }
  }
  return job;
}

}  // namespace om::facade_layout
