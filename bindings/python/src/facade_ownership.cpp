// Wrappers of facade ownership: which buildings of a tile payload the tile owns (they carry
// sensors) and which are context. The split and JSON partition hold the interpreter lock; the
// buffer partition copies the coordinates once and releases it for the checks and the partition.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "boundary/errors.h"
#include "boundary/function.h"
#include "boundary/results.h"
#include "functions.h"
#include "json/json_reader.h"
#include "site/facade_ownership.h"

namespace om::py {
namespace {

// Both splits, which share their arguments: the new payload, or with `report` the payload and
// the shrink band of the nominal inference_size_m square.
template <class Args>
std::string split_answer(const Args& args, bool report) {
  // All four arguments are converted before the payload is parsed, so conversion errors come
  // before JSON errors.
  const Text payload = args.template get<Text>("payload_json");
  const double inference = args.template get<double>("inference_size_m");
  const auto core_x = args.template get<std::optional<double>>("core_x_m");
  const auto core_y = args.template get<std::optional<double>>("core_y_m");
  // A malformed payload is refused here, before any ownership box is built.
  const json::Document doc = unwrap(json::parse(payload.text));
  auto split = unwrap(site::split_core_context(
      doc.root(), site::OwnershipBoxes::for_split(inference, core_x, core_y, report)));
  // Without `report`, the split's payload text is moved out as the answer; with it, the payload
  // and the shrink band are written as one JSON object.
  return report ? site::split_report_json(split) : std::move(split.payload);
}

}  // namespace

OM_FUNCTION_DOC(split_facade_core_context,
                "(payload_json, inference_size_m, core_x_m=None, core_y_m=None)",
                "Move the buildings a tile does not own (plan-box centre outside\n"
                "[0, core_x_m) x [0, core_y_m)) from geometries into context-geometry; the\n"
                "new payload as compact JSON. Core extents default to inference_size_m.") {
  // The payload alone, as compact JSON.
  return to_str(split_answer(args, false));
}

OM_FUNCTION_DOC(split_facade_core_context_report,
                "(payload_json, inference_size_m, core_x_m=None, core_y_m=None)",
                "split_facade_core_context answering also the shrink band: the context buildings\n"
                "centred in the nominal inference_size_m square. Compact JSON\n"
                "{\"payload\": ..., \"shrink_band\": [ids]}.") {
  // The same split, answered as {payload, shrink_band}.
  return to_str(split_answer(args, true));
}

OM_FUNCTION_DOC(partition_facade_core_context,
                "(geometries_json, core_x_m, core_y_m, nominal_x_m=None, nominal_y_m=None)",
                "Who owns what in a {id: mesh} map, without moving geometry: compact JSON\n"
                "{\"core\", \"context\", \"shrink_band\", \"packed\"} of id lists. Nominal extents\n"
                "default to the core ones.") {
  const Text geometries = args.get<Text>("geometries_json");
  const double core_x = args.get<double>("core_x_m");
  const double core_y = args.get<double>("core_y_m");
  const auto nominal_x = args.get<std::optional<double>>("nominal_x_m");
  const auto nominal_y = args.get<std::optional<double>>("nominal_y_m");
  // Parsed with the lock held, as with the splits.
  const json::Document doc = unwrap(json::parse(geometries.text));
  // With nominal_x or nominal_y None, the nominal extents take the core ones.
  const auto boxes = site::OwnershipBoxes::for_partition(core_x, core_y, nominal_x, nominal_y);
  // The id lists are computed from the parsed map without changing it.
  return to_str(unwrap(site::partition_core_context_json(doc.root(), boxes)));
}

OM_FUNCTION_DOC(partition_facade_core_context_f64,
                "(ids, coordinates, offsets, core_x_m, core_y_m, nominal_x_m=None, nominal_y_m=None)",
                "partition_facade_core_context from buffers: coordinates is bytes of every\n"
                "mesh's flat [x, y, z, ...] as little-endian f64, concatenated; offsets (one more\n"
                "than ids) count elements. The packed list is always empty.") {
  const auto ids = args.get<std::vector<std::string>>("ids");
  const Bytes coordinates = args.get<Bytes>("coordinates");
  const auto offsets = args.get<std::vector<std::uint32_t>>("offsets");
  const double core_x = args.get<double>("core_x_m");
  const double core_y = args.get<double>("core_y_m");
  const auto nominal_x = args.get<std::optional<double>>("nominal_x_m");
  const auto nominal_y = args.get<std::optional<double>>("nominal_y_m");
  // The single copy: the bytes become doubles while the lock is held, and a malformed buffer is
  // refused here.
  const std::vector<double> values = unwrap(site::coordinate_lanes(coordinates.span()));
  const auto boxes = site::OwnershipBoxes::for_partition(core_x, core_y, nominal_x, nominal_y);
  // The partition runs without the lock; it reads only locals owned by this call.
  auto owned = without_gil(
      [&] { return site::partition_core_context_buffers(ids, values, offsets, boxes); });
  // The ownership lists become JSON once the lock is held again.
  return to_str(site::ownership_answer_json(unwrap(std::move(owned))));
}

}  // namespace om::py
