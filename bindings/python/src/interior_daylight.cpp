// Wrappers of interior daylight: sensor counts, the parts plan, part request bodies and the
// binary route. Arguments are converted with the lock held, in the order each contract names;
// reading, counting, packing and writing run without it.

#include <string>

#include "artifact_archive.h"
#include "boundary/function.h"
#include "boundary/results.h"
#include "functions.h"
#include "interior_parts/interior_artifact.h"
#include "interior_parts/merge.h"
#include "interior_parts/merge_binary.h"
#include "interior_parts/plan.h"
#include "interior_parts/storeys.h"
#include "site_artifacts/artifact_texts.h"

namespace om::py {

namespace {

Ref bytes_of(const std::string& s) {
  return to_bytes({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

// The message alone: the field word stays in the kernel.
template <class T>
Result<T, std::string> message_only(Result<T, interior::FieldError>&& r) {
  if (!r) return fail(std::move(r).error().message);
  return std::move(r).value();
}

// One part result: its bytes read in place, the object held by the call so that nothing the host
// does to the sequence while the lock is released can free them.
struct PartBytes {
  Ref owner;
  Bytes bytes;
};

}  // namespace

template <>
struct Converter<PartBytes> {
  static PartBytes convert(PyObject* o) {
    const Bytes bytes = Converter<Bytes>::convert(o);
    return {Ref::borrow(o), bytes};
  }
};

namespace {

interior::PartsPlan plan_arg(const Document& plan) {
  return unwrap(interior::read_parts_plan(plan.text));
}

}  // namespace

OM_FUNCTION_DOC(daylight_sensor_counts, "(request)",
                "Count, floor by floor, the sensors the worker makes for a daylight-factor "
                "request given as str or bytes.\n\nReturns the counts document as compact JSON "
                "bytes, with a SHA-256 digest over each floor's points. Raises ValueError with "
                "the worker's text for a request or floor it would refuse.") {
  const Document request = args.get<Document>("request");
  auto document = without_gil(
      [&] { return message_only(interior::daylight_sensor_counts(request.text)); });
  return bytes_of(unwrap(std::move(document)));
}

OM_FUNCTION_DOC(daylight_parts, "(request, target=None)",
                "Split a daylight-factor request into parts of whole floors, or sensor ranges of "
                "one floor larger than the target, under a sensor target (300000 when None).\n\n"
                "Returns the plan as compact JSON bytes; the host keeps it for the part bodies "
                "and the joins.") {
  const std::optional<std::uint64_t> target = args.get<std::optional<std::uint64_t>>("target");
  const Document request = args.get<Document>("request");
  auto plan = without_gil([&] {
    return message_only(
        interior::daylight_parts(request.text, target.value_or(interior::PART_SENSOR_TARGET)));
  });
  return bytes_of(unwrap(std::move(plan)));
}

OM_FUNCTION_DOC(daylight_part_body, "(request, part)",
                "The request body of one part of a plan: the request's own members, copied as "
                "their bytes, with its floors (or each building's floors) narrowed to the "
                "part's.\n\nReturns bytes.") {
  // The part is read first, with the lock held, so a bad part is reported before a bad request.
  const Document part_text = args.get<Document>("part");
  const interior::Part part = unwrap(interior::read_part(part_text.text));
  const Document request = args.get<Document>("request");
  interior::Splice body = unwrap(
      without_gil([&] { return message_only(interior::daylight_part_body(request.text, part)); }));
  // Measured first, the body is written once, straight into the bytes the host keeps.
  FreshBytes out = fresh_bytes(body.size());
  without_gil([&] { body.write_to(reinterpret_cast<char*>(out.data.data())); });
  return std::move(out.object);
}

OM_FUNCTION_DOC(daylight_merge, "(plan, results)",
                "Join the worker's JSON results of a plan's parts, one bytes object per part in "
                "plan order, into the bytes the single request would have produced.\n\nRaises "
                "ValueError when a result does not answer its part.") {
  const std::vector<PartBytes> results = args.get<std::vector<PartBytes>>("results");
  const Document plan_text = args.get<Document>("plan");
  const interior::PartsPlan plan = plan_arg(plan_text);
  interior::Splice joined = unwrap(without_gil([&] {
    std::vector<std::string_view> texts;
    texts.reserve(results.size());
    for (const PartBytes& r : results) texts.push_back(r.bytes.view());
    return message_only(interior::merge_parts_json(plan, texts));
  }));
  // Measured first, the joined document is written once, straight into the bytes the host keeps.
  FreshBytes out = fresh_bytes(joined.size());
  without_gil([&] { joined.write_to(reinterpret_cast<char*>(out.data.data())); });
  return std::move(out.object);
}

OM_FUNCTION_DOC(daylight_merge_binary, "(plan, parts)",
                "Join a plan's part results, each a daylight-points frame or the worker's JSON "
                "as bytes, in plan order, into the daylight-points frame of the single "
                "request.\n\nRaises ValueError when a result does not answer its part.") {
  const std::vector<PartBytes> parts = args.get<std::vector<PartBytes>>("parts");
  const Document plan_text = args.get<Document>("plan");
  const interior::PartsPlan plan = plan_arg(plan_text);
  auto joined = without_gil([&] {
    std::vector<std::span<const std::uint8_t>> frames;
    frames.reserve(parts.size());
    for (const PartBytes& p : parts) frames.push_back(p.bytes.span());
    return message_only(interior::daylight_merge_binary(plan, frames));
  });
  const RawBuffer frame = unwrap(std::move(joined));
  return to_bytes(frame.span());
}

OM_FUNCTION_DOC(interior_artifact,
                "(request, model, *, max_total_bytes, max_metadata_bytes, max_meshes, "
                "max_instances)",
                "Pack an interior request for the binary route: its scene members as one "
                "geometry frame in a one-entry archive with its digests, every other member "
                "copied into the control document.\n\nReturns a dict: archive, "
                "artifact_digest, content_digest, encoding, frame_byte_length, control.") {
  const Text model = args.get<Text>("model");
  artifacts::ArtifactLimits limits;
  limits.max_total_bytes = args.get<std::uint64_t>("max_total_bytes");
  limits.max_metadata_bytes = args.get<std::uint32_t>("max_metadata_bytes");
  limits.max_meshes = args.get<std::uint64_t>("max_meshes");
  limits.max_instances = args.get<std::uint64_t>("max_instances");
  const Document request = args.get<Document>("request");
  interior::InteriorArtifact packed = unwrap(
      without_gil([&] { return interior::interior_artifact(request.text, model.text, limits); }));
  const std::uint64_t frame_bytes = packed.artifact.frame_byte_length;
  Ref dict = artifact_dict(std::move(packed.artifact));
  dict_set(dict.get(), artifacts::artifact_keys::kFrameByteLength, to_int(frame_bytes));
  dict_set(dict.get(), interior::interior_artifact_keys::kControl, bytes_of(packed.control));
  return dict;
}

}  // namespace om::py
