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

OM_FUNCTION(scalar_unproject, "(origin_lon, origin_lat, x, y)") {
  const double lon = args.get<double>(0), lat = args.get<double>(1);
  const double x = args.get<double>(2), y = args.get<double>(3);
  const frames::LonLat p = unwrap(frames::scalar_unproject(lon, lat, x, y));
  return tuple_of(to_float(p.lon), to_float(p.lat));
}

OM_FUNCTION(scalar_frame_affine, "(lon0, lat0, lon1, lat1)") {
  const double lon0 = args.get<double>(0), lat0 = args.get<double>(1);
  const double lon1 = args.get<double>(2), lat1 = args.get<double>(3);
  return affine_list(unwrap(frames::scalar_frame_affine(lon0, lat0, lon1, lat1)));
}

OM_FUNCTION(scalar_reanchor_f64, "(coordinates, affine)") {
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

OM_FUNCTION(frame_reanchor, "(document, lon0, lat0, lon1, lat1)") {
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

OM_FUNCTION(scalar_context_bound, "(row, col, step_m, inference_size_m, context_size_m)") {
  const auto row = args.get<std::uint64_t>(0), col = args.get<std::uint64_t>(1);
  const double step = args.get<double>(2), inference = args.get<double>(3);
  const double context = args.get<double>(4);
  return float_list(tiling::scalar_context_bound(row, col, step, inference, context));
}

OM_FUNCTION(scalar_building_bbox_f64, "(coordinates)") {
  const Bytes coordinates = args.get<Bytes>(0);
  auto box = without_gil([&] { return tiling::scalar_building_bbox_f64(coordinates.span()); });
  return float_list(unwrap(std::move(box)));
}

OM_FUNCTION(scalar_bbox_meets_context, "(bbox, context)") {
  const auto bbox = args.get<std::array<double, 4>>(0);
  const auto context = args.get<std::array<double, 4>>(1);
  return to_bool(tiling::scalar_bbox_meets_context(bbox, context));
}

OM_FUNCTION(scalar_polygon_origin_f64, "(positions)") {
  const Bytes positions = args.get<Bytes>(0);
  const frames::LonLat o = unwrap(tiling::scalar_polygon_origin_f64(positions.span()));
  return float_list(std::array{o.lon, o.lat});
}

OM_FUNCTION(scalar_site_to_tile_affine,
            "(row, col, step_m, inference_size_m, origin_lon, origin_lat)") {
  const auto row = args.get<std::uint64_t>(0), col = args.get<std::uint64_t>(1);
  const double step = args.get<double>(2), inference = args.get<double>(3);
  const double lon = args.get<double>(4), lat = args.get<double>(5);
  return affine_list(
      unwrap(tiling::scalar_site_to_tile_affine(row, col, step, inference, lon, lat)));
}

}  // namespace om::py
