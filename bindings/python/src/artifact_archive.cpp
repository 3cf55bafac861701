/*
 * Packs a geometry frame into its artifact and hands the artifact to the host as a dict.
 * pack_frame calls the host's deflater, when wanted, with the lock held, and keeps its answer as
 * an owned byte vector. Because that vector is built before the lambda runs, it outlives the
 * packing that happens without the lock.
 */
#include "artifact_archive.h"

#include <optional>
#include <vector>

#include "boundary/convert.h"
#include "boundary/errors.h"
#include "boundary/function.h"
#include "boundary/results.h"
#include "site_artifacts/artifact_texts.h"

namespace om::py {

GeometryArtifact pack_frame(PyObject* frame_object, std::span<const std::uint8_t> frame,
                            PyObject* deflater) {
  std::optional<std::vector<std::uint8_t>> deflated;
  // Frames shorter than kStoreBelowBytes never reach the deflater, and neither does any frame when
  // no deflater is given.
  if (deflater != nullptr && frame.size() >= kStoreBelowBytes) {
    Ref result = check(PyObject_CallFunctionObjArgs(deflater, frame_object, nullptr));
    deflated = Converter<std::vector<std::uint8_t>>::convert(result.get());
  }
  return unwrap(without_gil([&] {
    std::optional<std::span<const std::uint8_t>> bytes;
    if (deflated) bytes = std::span<const std::uint8_t>(*deflated);
    return package_geometry_artifact(frame, bytes);
  }));
}

Ref artifact_dict(GeometryArtifact&& artifact) {
  namespace keys = artifacts::artifact_keys;
  Ref dict = new_dict();
  dict_set(dict.get(), keys::kArchive, to_bytes(artifact.archive));
  dict_set(dict.get(), keys::kArtifactDigest, to_str(artifact.artifact_digest));
  dict_set(dict.get(), keys::kContentDigest, to_str(artifact.content_digest));
  dict_set(dict.get(), keys::kEncoding, to_str(artifact.encoding));
  return dict;
}

}  // namespace om::py
