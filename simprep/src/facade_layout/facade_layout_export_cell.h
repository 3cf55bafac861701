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
#include "facade_layout/facade_layout_export_io.h"
#include "facade_layout/facade_layout_export_tris.h"
#include "synthesis/synthesis_output.h"

namespace om::facade_layout {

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

// The job's columns as the reader grows them.
struct DecodedColumns {
  std::vector<double> points, normals;
  std::vector<float> cell_area, cell_tris;
  std::vector<std::uint32_t> cell_tris_offsets;
};

// Reads one cell record of the frame's cell (row, column).
Status<std::string> decode_export_cells(PayloadCursor& cursor, const synthesis::SurfaceFrame& frame,
                                        const Vec3& frame_normal, std::uint64_t row, std::uint64_t column,
                                        double scale, bool area_per_sensor, bool tris_per_sensor,
                                        DecodeBudget& budget, DecodedColumns& out);

}  // namespace om::facade_layout
