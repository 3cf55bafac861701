#pragma once
// The columns blob: a surface run's joined columns with the key of the facade layout they belong
// to, kept as one surface schema 2 frame. The root fields (legend bounds, sensor count, layout
// key) travel as the frame's attributes, the aggregates as its building rows; the value column
// keeps its wire dtype. `read_surface_result` reads a blob back like any surface result.
//
//   auto blob = surface_columns_blob::encode_surface_columns_blob(join, "layout-1");
//
// The columns are judged against the surface count (nu) and the cell count (the value column)
// before anything is copied, so a set whose lengths disagree is refused, never read past.

#include <optional>
#include <string>
#include <string_view>

#include "binary_frame/frame_writer.h"
#include "core/raw_buffer.h"
#include "core/result.h"
#include "surface_archive/surface_schema2.h"
#include "surface_columns_blob/columns_blob_error.h"
#include "surface_join/surface_join.h"

namespace om::surface_columns_blob {

Result<RawBuffer, ColumnsBlobError> encode_surface_columns_blob(const surface_join::SurfaceJoin& join,
                                                               std::optional<std::string_view> layout_key);
// The same from a join the caller gives up: its cell columns move into the writer, not copied.
Result<RawBuffer, ColumnsBlobError> encode_surface_columns_blob(surface_join::SurfaceJoin&& join,
                                                               std::optional<std::string_view> layout_key);
// The same with `values` (borrowed, e.g. the host's array) as the value column in place of
// `join.values`, written into the bytes `out` places: a blob the host keeps is written once, and
// its value column is read where it lies. On a refusal, whatever `out` was given holds no blob.
Status<ColumnsBlobError> encode_surface_columns_blob(surface_join::SurfaceJoin&& join,
                                                     const surface_archive::SurfaceValuesView& values,
                                                     std::optional<std::string_view> layout_key,
                                                     binary_frame::FrameOutput& out);

// The pieces, in the order the encoder uses them.

// The first column too short for n surfaces and C cells, in column order: ids (exactly n, their
// ends from 0, non-decreasing, within the text and on character boundaries, else the ids before
// the first bad end), origin, u_axis, v_axis (3n), grid_size, area, mean, peak, nv,
// cell_area_state (n), an int16 column's validity bitmap (ceil(C / 8) bytes), and cell_area (C)
// when some surface has state 2.
Status<ColumnsBlobError> check_column_lengths(const surface_join::SurfaceJoin& join);
// The same with `values` in place of `join.values`.
Status<ColumnsBlobError> check_column_lengths(const surface_join::SurfaceJoin& join,
                                              const surface_archive::SurfaceValuesView& values);

// The root object: min-legend, max-legend (null when not finite), sensor-count, aggregates (the
// join's, or {"buildings":{}} when it has no group) and layout-key when given, as compact JSON.
std::string blob_root_json(const surface_join::SurfaceJoin& join, std::optional<std::string_view> layout_key);

}  // namespace om::surface_columns_blob
