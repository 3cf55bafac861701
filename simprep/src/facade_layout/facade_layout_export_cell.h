#pragma once
// One frame of an export: the frame record and the cell stream written from a job's columns, and
// one cell record read back into the job's growing columns.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "facade_layout/facade_layout_texts.h"
#include "facade_layout/facade_layout_export_io.h"
#include "facade_layout/facade_layout_export_tris.h"
#include "synthesis/synthesis_output.h"

namespace om::facade_layout {

inline constexpr std::string_view kTruncatedText = texts::kTruncated;

// Per sensor, worked out once per job: (normal equals the frame normal, area elided, triangles
// derivable).
using SensorFlags = std::array<std::uint8_t, 3>;

struct EncodedFrame {
  std::vector<std::uint8_t> record;
  std::vector<std::uint8_t> cells;
};

// Appends the three i16 of `p` quantized around `centre`, or refuses with the vertex text.
Status<std::string> quantize_export_point(const Vec3& p, const Vec3& centre, double scale, double bound,
                                          ByteSink& out);

Result<EncodedFrame, std::string> encode_export_cell(const synthesis::SurfaceFrame& frame,
                                                     const synthesis::SynthesisBuffers& job,
                                                     std::span<const SensorFlags> flags, bool area_per_sensor,
                                                     bool tris_per_sensor, double offset);

// The frame normal: the normal of the sensor of the lowest present cell, or zeros.
Vec3 export_frame_normal(const synthesis::SurfaceFrame& frame, const synthesis::SynthesisBuffers& job);

// The job's columns as the reader fills them: points, normals and areas sized for the declared
// sensors (charged to the budget first) and written at sensor `at`; triangles grow.
struct DecodedColumns {
  std::vector<double> points, normals;
  std::vector<float> cell_area, cell_tris;
  std::vector<std::uint32_t> cell_tris_offsets;
  std::size_t at = 0;
};

// Reads one cell record of the frame's cell (row, column). Inline: it runs once per sensor.
inline Status<std::string> decode_export_cells(PayloadCursor& cursor, const synthesis::SurfaceFrame& frame,
                                        const Vec3& frame_normal, std::uint64_t row, std::uint64_t column,
                                        double scale, bool area_per_sensor, bool tris_per_sensor,
                                        DecodeBudget& budget, DecodedColumns& out) {
  const Vec3 centre = export_cell_centre(frame, row, column);
  // The position and the kind byte: a short read of either is the same "truncated".
  const std::uint8_t* head = cursor.fixed(7);
  if (head == nullptr) return fail(std::string(kTruncatedText));
  const std::size_t at = out.at;
  for (int k = 0; k < 3; ++k) {
    const auto q = static_cast<std::int16_t>(static_cast<std::uint16_t>(head[2 * k] | (head[2 * k + 1] << 8)));
    out.points[3 * at + k] = static_cast<double>(q) / scale + centre[k];
  }
  const std::uint8_t kind = head[6];
  if (kind & 1) {
    for (int k = 0; k < 3; ++k) {
      auto v = cursor.f64();
      if (!v) return fail(std::move(v).error());
      out.normals[3 * at + k] = v.value();
    }
  } else {
    for (int k = 0; k < 3; ++k) out.normals[3 * at + k] = frame_normal[k];
  }
  if (area_per_sensor) {
    float area = 1.0f;
    if (kind & 2) {
      auto v = cursor.f32();
      if (!v) return fail(std::move(v).error());
      area = v.value();
    }
    out.cell_area[at] = area;
  }
  if (tris_per_sensor) {
    if (kind & 4) {
      auto vertices = cursor.count(kMinVertexBytes);
      if (!vertices) return fail(std::move(vertices).error());
      if (auto ok = budget.charge(vertices.value(), "triangle vertices"); !ok) return ok;
      out.cell_tris.reserve(out.cell_tris.size() + 3 * std::size_t{vertices.value()});
      for (std::uint32_t v = 0; v < vertices.value(); ++v) {
        for (int k = 0; k < 3; ++k) {
          auto q = cursor.i16();
          if (!q) return fail(std::move(q).error());
          out.cell_tris.push_back(narrow_f32(static_cast<double>(q.value()) / scale + centre[k]));
        }
      }
    } else {
      const std::array<float, 18> derived = derived_cell_triangles(frame, centre);
      out.cell_tris.insert(out.cell_tris.end(), derived.begin(), derived.end());
    }
    out.cell_tris_offsets.push_back(static_cast<std::uint32_t>(out.cell_tris.size()));
  }
  ++out.at;
  return Ok{};
}


}  // namespace om::facade_layout
