// Wrappers of the local frames: the scalar frame arithmetic (register_geo_frames), the per-tile
// scalars of building assignment (register_scalar_port) and document re-anchoring.

#include <array>
#include <cstdint>
#include <string>

#include "boundary/function.h"
#include "boundary/results.h"
#include "frames/frame_scalars.h"
#include "frames/reanchor.h"
#include "functions.h"
#include "tiling/tile_scalars.h"

namespace om::py {
namespace {

template <std::size_t N>
Ref float_list(const std::array<double, N>& values) {
  return to_list(values, [](double v) { return to_float(v); });
}

Ref affine_list(const frames::FrameAffine& a) { return float_list(std::array{a.scale, a.dx, a.dy}); }

}  // namespace

OM_FUNCTION_DOC(scalar_unproject, "(origin_lon, origin_lat, x, y)",
  "Frame metres (x, y) of the frame at (origin_lon, origin_lat) as (lon, lat) degrees,\n"
  "in the host's own order of operations.") {
  const double lon = args.get<double>(0), lat = args.get<double>(1);
  const double x = args.get<double>(2), y = args.get<double>(3);
  const frames::LonLat p = unwrap(frames::scalar_unproject(lon, lat, x, y));
  return tuple_of(to_float(p.lon), to_float(p.lat));
}

OM_FUNCTION_DOC(scalar_frame_affine, "(lon0, lat0, lon1, lat1)",
  "[scale, dx, dy] carrying x, y of the frame at (lon0, lat0) into the frame at\n"
  "(lon1, lat1): x * scale + dx, y + dy.") {
  const double lon0 = args.get<double>(0), lat0 = args.get<double>(1);
  const double lon1 = args.get<double>(2), lat1 = args.get<double>(3);
  return affine_list(unwrap(frames::scalar_frame_affine(lon0, lat0, lon1, lat1)));
}

OM_FUNCTION_DOC(scalar_reanchor_f64, "(coordinates, affine)",
  "Little-endian f64 x y z points rewritten with `affine` (scale, dx, dy); z and any\n"
  "identity term are copied bit for bit. Runs without the interpreter lock.") {
  const Bytes coordinates = args.get<Bytes>(0);
  const auto affine = args.get<std::array<double, 3>>(1);
  if (!frames::whole_xyz_f64(coordinates.size)) {
    throw KernelRefusal{FrameScalarError::coordinate_stride().message()};
  }
  FreshBytes out = fresh_bytes(coordinates.size);
  auto done = without_gil([&] {
    return frames::scalar_reanchor_f64(coordinates.span(), {affine[0], affine[1], affine[2]},
                                       out.data);
  });
  unwrap(std::move(done));
  return std::move(out.object);
}

OM_FUNCTION_DOC(frame_reanchor, "(document, lon0, lat0, lon1, lat1)",
  "A JSON object of meshes and metre feature collections moved exactly from the frame\n"
  "at (lon0, lat0) into the frame at (lon1, lat1); `bbox` members of collections are dropped.\n"
  "Refusals read \"{variant}: {text}\".") {
  // The origins are converted before the document's type is looked at.
  const double lon0 = args.get<double>(1), lat0 = args.get<double>(2);
  const double lon1 = args.get<double>(3), lat1 = args.get<double>(4);
  const Document document = args.get<Document>(0);
  auto text = without_gil(
      [&] { return frames::reanchor_document_text(document.text, lon0, lat0, lon1, lat1); });
  if (!text) {
    const ReanchorError& e = text.error();
    throw KernelRefusal{std::string(e.variant_name()) + ": " + e.message()};
  }
  const std::string& out = text.value();
  return to_bytes({reinterpret_cast<const std::uint8_t*>(out.data()), out.size()});
}

OM_FUNCTION_DOC(scalar_context_bound, "(row, col, step_m, inference_size_m, context_size_m)",
  "The context box [west, south, east, north] of tile (row, col), site metres.") {
  const auto row = args.get<std::uint64_t>(0), col = args.get<std::uint64_t>(1);
  const double step = args.get<double>(2), inference = args.get<double>(3);
  const double context = args.get<double>(4);
  return float_list(tiling::scalar_context_bound(row, col, step, inference, context));
}

OM_FUNCTION_DOC(scalar_building_bbox_f64, "(coordinates)",
  "[min_x, min_y, max_x, max_y] of little-endian f64 x y z points; a NaN on an\n"
  "axis makes both of its bounds NaN.") {
  const Bytes coordinates = args.get<Bytes>(0);
  auto box = without_gil([&] { return tiling::scalar_building_bbox_f64(coordinates.span()); });
  return float_list(unwrap(std::move(box)));
}

OM_FUNCTION_DOC(scalar_bbox_meets_context, "(bbox, context)",
  "Whether two boxes overlap with positive area (touching edges do not).") {
  const auto bbox = args.get<std::array<double, 4>>(0);
  const auto context = args.get<std::array<double, 4>>(1);
  return to_bool(tiling::scalar_bbox_meets_context(bbox, context));
}

OM_FUNCTION_DOC(scalar_polygon_origin_f64, "(positions)",
  "[min_lon, min_lat] of little-endian f64 lon/lat pairs: the site frame's origin.") {
  const Bytes positions = args.get<Bytes>(0);
  const frames::LonLat o = unwrap(tiling::scalar_polygon_origin_f64(positions.span()));
  return float_list(std::array{o.lon, o.lat});
}

OM_FUNCTION_DOC(scalar_site_to_tile_affine, "(row, col, step_m, inference_size_m, origin_lon, origin_lat)",
  "[scale, dx, dy] from the site frame at (origin_lon, origin_lat) into the\n"
  "frame of tile (row, col).") {
  const auto row = args.get<std::uint64_t>(0), col = args.get<std::uint64_t>(1);
  const double step = args.get<double>(2), inference = args.get<double>(3);
  const double lon = args.get<double>(4), lat = args.get<double>(5);
  return affine_list(
      unwrap(tiling::scalar_site_to_tile_affine(row, col, step, inference, lon, lat)));
}

}  // namespace om::py
