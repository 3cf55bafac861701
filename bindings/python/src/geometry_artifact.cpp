// geometry_artifact: one host body document to its uploadable artifact. The default road reads,
// encodes and packs with the kernel's DEFLATE in one stretch without the interpreter lock; the
// shape-preserving road returns the frame and its facts too, and may take the host's DEFLATE
// bytes for it.

#include <cstring>

#include "artifact_archive.h"
#include "boundary/convert.h"
#include "boundary/errors.h"
#include "boundary/function.h"
#include "boundary/results.h"
#include "site_artifacts/artifact_package.h"
#include "site_artifacts/artifact_texts.h"
#include "site_artifacts/body_document.h"

namespace om::py {

OM_FUNCTION_DOC(geometry_artifact,
                "(body_json, *, max_total_bytes, max_metadata_bytes, max_meshes, max_instances, "
                "preserve_body_shape=False, deflater=None)",
                "One geometry body document encoded as a geometry frame under the limits and\n"
                "packed into its one-entry archive with its two digests.") {
  const Document body = args.get<Document>("body_json");
  artifacts::ArtifactLimits limits;
  limits.max_total_bytes = args.get<std::uint64_t>("max_total_bytes");
  limits.max_metadata_bytes = args.get<std::uint32_t>("max_metadata_bytes");
  limits.max_meshes = args.get<std::uint64_t>("max_meshes");
  limits.max_instances = args.get<std::uint64_t>("max_instances");
  const bool shape = args.get<BoolOrNumpy>("preserve_body_shape").value;
  PyObject* deflater = args.present("deflater") ? args.object("deflater") : nullptr;
  if (deflater != nullptr && !shape) {
    throw KernelRefusal{artifacts::artifact_text(artifacts::ArtifactTextKind::DeflaterNeedsShape)};
  }

  if (!shape) {
    GeometryArtifact artifact = unwrap(without_gil([&]() -> Result<GeometryArtifact, std::string> {
      auto frame = artifacts::encode_body_document(body.text, limits, false);
      if (!frame) return fail(std::move(frame).error());
      auto packed = artifacts::package_artifact(frame.value());
      if (!packed) return fail(packed.error().message());
      return std::move(packed).value();
    }));
    return artifact_dict(std::move(artifact));
  }

  artifacts::BodyFrame frame =
      unwrap(without_gil([&] { return artifacts::encode_body_document(body.text, limits, true); }));
  // The frame moves into its bytes object once; the deflater gets that very object, and the
  // packing reads it in place.
  FreshBytes frame_bytes = fresh_bytes(frame.frame.size());
  without_gil([&] {
    if (!frame.frame.empty()) std::memcpy(frame_bytes.data.data(), frame.frame.data(), frame.frame.size());
    frame.frame = RawBuffer();
  });
  GeometryArtifact artifact = pack_frame(frame_bytes.object.get(), frame_bytes.data, deflater);
  namespace keys = artifacts::artifact_keys;
  Ref dict = artifact_dict(std::move(artifact));
  dict_set(dict.get(), keys::kFrame, std::move(frame_bytes.object));
  dict_set(dict.get(), keys::kFrameByteLength, to_int(std::uint64_t{frame_bytes.data.size()}));
  dict_set(dict.get(), keys::kMetadataByteLength, to_int(frame.metadata_byte_length));
  dict_set(dict.get(), keys::kMeshCount, to_int(frame.mesh_count));
  dict_set(dict.get(), keys::kInstanceCount, to_int(frame.instance_count));
  return dict;
}

}  // namespace om::py
