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

// One host float per array element, in array order.
template <std::size_t N>
Ref float_list(const std::array<double, N>& values) {
  return to_list(values, [](double v) { return to_float(v); });
}

// The order scale, dx, dy matches the `affine` argument of scalar_reanchor_f64, so
// scalar_frame_affine's answer can be passed straight in.
Ref affine_list(const frames::FrameAffine& a) {
  return float_list(std::array{a.scale, a.dx, a.dy});
}

}  // namespace

OM_FUNCTION_DOC(scalar_unproject, "(origin_lon, origin_lat, x, y)",
                "Frame metres (x, y) of the frame at (origin_lon, origin_lat) as (lon, lat)\n"
                "degrees, in the host's own order of operations.") {
  // Each pair is converted in signature order before the kernel runs.
  const double lon = args.get<double>("origin_lon"), lat = args.get<double>("origin_lat");
  const double x = args.get<double>("x"), y = args.get<double>("y");
  // The kernel's refusals surface here through unwrap, and its (lon, lat) comes back as a 2-tuple.
  const frames::LonLat p = unwrap(frames::scalar_unproject(lon, lat, x, y));
  return tuple_of(to_float(p.lon), to_float(p.lat));
}

OM_FUNCTION_DOC(scalar_frame_affine, "(lon0, lat0, lon1, lat1)",
                "[scale, dx, dy] carrying x, y of the frame at (lon0, lat0) into the frame at\n"
                "(lon1, lat1): x * scale + dx, y + dy.") {
  const double lon0 = args.get<double>("lon0"), lat0 = args.get<double>("lat0");
  const double lon1 = args.get<double>("lon1"), lat1 = args.get<double>("lat1");
  // With lon0 = lon1 and lat0 = lat1 the documented map is x * scale + dx, y + dy, so an identity
  // frame change needs scale 1 and dx = dy = 0.
  return affine_list(unwrap(frames::scalar_frame_affine(lon0, lat0, lon1, lat1)));
}

OM_FUNCTION_DOC(scalar_reanchor_f64, "(coordinates, affine)",
                "Little-endian f64 x y z points rewritten with `affine` (scale, dx, dy); z and\n"
                "any identity term are copied bit for bit. Runs without the interpreter lock.") {
  const Bytes coordinates = args.get<Bytes>("coordinates");
  const auto affine = args.get<std::array<double, 3>>("affine");
  // The byte length is checked as whole x y z triples before the output is allocated.
  unwrap(frames::check_xyz_f64(coordinates.size));
  // The output has the same size as the input and is filled in place, with the lock released.
  FreshBytes out = fresh_bytes(coordinates.size);
  auto done = without_gil([&] {
    // The three array values fill the affine in order: scale, dx, dy.
    return frames::scalar_reanchor_f64(coordinates.span(), {affine[0], affine[1], affine[2]},
                                       out.data);
  });
  // Only success or refusal comes back; on refusal, the fresh bytes object is dropped unreturned.
  unwrap(std::move(done));
  return std::move(out.object);
}

OM_FUNCTION_DOC(frame_reanchor, "(document, lon0, lat0, lon1, lat1)",
                "A JSON object of meshes and metre feature collections moved exactly from the\n"
                "frame at (lon0, lat0) into the frame at (lon1, lat1); `bbox` members of\n"
                "collections are dropped. Refusals read \"{variant}: {text}\".") {
  // The origins are converted before the document's type is looked at.
  const double lon0 = args.get<double>("lon0"), lat0 = args.get<double>("lat0");
  const double lon1 = args.get<double>("lon1"), lat1 = args.get<double>("lat1");
  // The document is read after all four origins.
  const Document document = args.get<Document>("document");
  auto text = without_gil(
      [&] { return frames::frame_reanchor(document.text, lon0, lat0, lon1, lat1); });
  // The re-anchored JSON text goes back to the host as bytes, not str.
  const std::string out = unwrap(std::move(text));
  return to_bytes({reinterpret_cast<const std::uint8_t*>(out.data()), out.size()});
}

OM_FUNCTION_DOC(scalar_context_bound, "(row, col, step_m, inference_size_m, context_size_m)",
                "The context box [west, south, east, north] of tile (row, col), site metres.") {
  // row and col are read as unsigned 64-bit integers; the sizes are read as doubles.
  const auto row = args.get<std::uint64_t>("row"), col = args.get<std::uint64_t>("col");
  const double step = args.get<double>("step_m"), inference = args.get<double>("inference_size_m");
  const double context = args.get<double>("context_size_m");
  // Four floats in the order west, south, east, north.
  return float_list(tiling::scalar_context_bound(row, col, step, inference, context));
}

OM_FUNCTION_DOC(scalar_building_bbox_f64, "(coordinates)",
                "[min_x, min_y, max_x, max_y] of little-endian f64 x y z points; a NaN on an axis\n"
                "makes both of its bounds NaN.") {
  const Bytes coordinates = args.get<Bytes>("coordinates");
  // The bounds are computed without the lock; a refusal is raised once the lock is held again.
  auto box = without_gil([&] { return tiling::scalar_building_bbox_f64(coordinates.span()); });
  return float_list(unwrap(std::move(box)));
}

OM_FUNCTION_DOC(scalar_bbox_meets_context, "(bbox, context)",
                "Whether two boxes overlap with positive area (touching edges do not).") {
  const auto bbox = args.get<std::array<double, 4>>("bbox");
  const auto context = args.get<std::array<double, 4>>("context");
  // Touching edges count as no overlap, so boxes that share only a side answer False.
  return to_bool(tiling::scalar_bbox_meets_context(bbox, context));
}

OM_FUNCTION_DOC(scalar_polygon_origin_f64, "(positions)",
                "[min_lon, min_lat] of little-endian f64 lon/lat pairs: the site frame's origin.") {
  const Bytes positions = args.get<Bytes>("positions");
  // The smallest lon and smallest lat over all pairs, taken as the site frame's origin.
  const frames::LonLat o = unwrap(tiling::scalar_polygon_origin_f64(positions.span()));
  return float_list(std::array{o.lon, o.lat});
}

OM_FUNCTION_DOC(scalar_site_to_tile_affine,
                "(row, col, step_m, inference_size_m, origin_lon, origin_lat)",
                "[scale, dx, dy] from the site frame at (origin_lon, origin_lat) into the frame\n"
                "of tile (row, col).") {
  const auto row = args.get<std::uint64_t>("row"), col = args.get<std::uint64_t>("col");
  const double step = args.get<double>("step_m"), inference = args.get<double>("inference_size_m");
  const double lon = args.get<double>("origin_lon"), lat = args.get<double>("origin_lat");
  // Same [scale, dx, dy] list shape as scalar_frame_affine, so the answer can feed
  // scalar_reanchor_f64.
  return affine_list(
      unwrap(tiling::scalar_site_to_tile_affine(row, col, step, inference, lon, lat)));
}

}  // namespace om::py
