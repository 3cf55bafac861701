// The TerrainSlicer class: one site's terrain read and prepared once, sliced into tile windows on
// demand. The lock is released only to prepare (constructor) and to cut (slice); the instance's
// prepared meshes are shared by reference, so concurrent slicings of one instance never wait.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "boundary/classes.h"
#include "boundary/errors.h"
#include "boundary/function.h"
#include "boundary/results.h"
#include "functions.h"
#include "terrain/terrain_slicer.h"

namespace om::py {

// Each host instance owns one terrain::TerrainSlicer, built by the constructor below and read by
// slice through its shared prepared meshes.
OM_CLASS(TerrainSlicer, terrain::TerrainSlicer);

OM_CONSTRUCTOR(TerrainSlicer,
               "(keys, coordinates, coordinate_offsets, indices, index_offsets, siblings_json, "
               "verbatim_json)") {
  // The seven arguments are converted with the lock held, in the order of the signature, before
  // any kernel work starts.
  const auto keys = args.get<std::vector<std::string>>("keys");
  const Bytes coordinates = args.get<Bytes>("coordinates");
  const auto coordinate_offsets = args.get<std::vector<std::uint32_t>>("coordinate_offsets");
  const Bytes indices = args.get<Bytes>("indices");
  const auto index_offsets = args.get<std::vector<std::uint32_t>>("index_offsets");
  const Text siblings = args.get<Text>("siblings_json");
  const Text verbatim = args.get<Text>("verbatim_json");
  // The coordinate and index buffers are passed as spans, which view the argument storage instead
  // of copying it, so the Bytes and Text locals must outlive read_entries; they do, since they
  // live until the body returns.
  terrain::SlicerInput input{keys,          coordinates.span(), coordinate_offsets, indices.span(),
                             index_offsets, siblings.text,      verbatim.text};
  // The entries are read with the lock held, so a malformed input is refused here, before any
  // release of the lock.
  auto entries = unwrap(terrain::TerrainSlicer::read_entries(input));
  // Only prepare runs without the lock; it takes the entries by move, and they are not touched
  // afterwards.
  auto slicer = without_gil([&] { return terrain::TerrainSlicer::prepare(std::move(entries)); });
  return std::make_unique<terrain::TerrainSlicer>(std::move(slicer));
}

OM_METHOD_DOC(TerrainSlicer, slice,
              "(tiles_json, solids_json, inference_size_m, context_size_m, step_m, margin_m=None, "
              "site_origin=None)",
              "Slice for the given tiles. Returns (index_json, coordinates, indices): a JSON index\n"
              "of every tile's entries with their element ranges, the tile-frame coordinates as\n"
              "little-endian f64 and the per-entry indices as little-endian u32.") {
  // A counted reference to the immutable state outlives any release of the lock.
  const auto meshes = self.meshes();
  const Text tiles = args.get<Text>("tiles_json");
  const Text solids = args.get<Text>("solids_json");
  const double inference = args.get<double>("inference_size_m");
  const double context = args.get<double>("context_size_m");
  const double step = args.get<double>("step_m");
  const auto margin = args.get<std::optional<double>>("margin_m");
  const auto origin = args.get<std::optional<Tuple<double, 2>>>("site_origin");
  // The tiles and solids texts are read into a request with the lock held, so a bad request is
  // refused before the cut begins.
  const auto request = unwrap(terrain::read_slice_request(tiles.text, solids.text, inference, context, step));
  std::optional<terrain::SiteOrigin> site_origin;
  // When the host passes None, site_origin stays empty and slice_terrain receives no origin;
  // otherwise the tuple's two items become the origin, in order.
  if (origin) site_origin = terrain::SiteOrigin{origin->items[0], origin->items[1]};
  // The lambda captures by reference locals that stay alive until without_gil returns, so nothing
  // it reads is freed while the lock is down.
  auto cut = without_gil([&] { return terrain::slice_terrain(*meshes, request, margin, site_origin); });
  // The cut's result is unwrapped before encoding, so a failed cut reaches the host as an error
  // and nothing is encoded.
  terrain::SliceOutput out = terrain::encode_slice(unwrap(std::move(cut)));
  Ref index = to_str(out.index_json);
  // The coordinates and indices are each moved into their converters and returned in the
  // docstring's order: index text, coordinates, indices.
  return tuple_of(std::move(index), pybytes_from_vec64(std::move(out.coordinates)),
                  pybytes_from_vec32(std::move(out.indices)));
}

// slice is the one method registered on the type.
OM_REGISTERED_CLASS_TYPE(TerrainSlicer, "One site's `ground-geometry`, parsed and indexed once.",
              &method_TerrainSlicer_slice);

}  // namespace om::py
