// Site.artifacts: the uploadable artifact of every tile of a range, in columns, all tile work
// and the placement of the archives with the interpreter lock released; and Site.facade_archive,
// one frame packed, with the host's DEFLATE bytes when it gives a deflater.

#include <cstdint>

#include "artifact_archive.h"
#include "boundary/errors.h"
#include "boundary/results.h"
#include "site.h"
#include "site_artifacts/site_artifacts.h"

namespace om::py {

namespace {

// Converts each 64-bit count to a host int, keeping the vector's order.
Ref u64_list(const std::vector<std::uint64_t>& values) {
  return to_list(values, [](std::uint64_t v) { return to_int(v); });
}

Ref str_list(const std::vector<std::string>& values) {
  return to_list(values, [](const std::string& s) { return to_str(s); });
}

}  // namespace

OM_METHOD_DOC(Site, artifacts,
              "(start, end, *, max_total_bytes, max_metadata_bytes, max_meshes, max_instances, "
              "include_facts=False)",
              "Every tile's geometry artifact over the range, in columns: archives and their\n"
              "offsets, digests, encodings, presence masks and group hashes; with include_facts\n"
              "the frame facts too.") {
  const auto start = args.get<std::uint64_t>("start");
  const auto end = args.get<std::uint64_t>("end");
  // The four limits are required keywords with no default, so every call bounds the range's total,
  // metadata, mesh and instance sizes.
  artifacts::ArtifactLimits limits;
  limits.max_total_bytes = args.get<std::uint64_t>("max_total_bytes");
  limits.max_metadata_bytes = args.get<std::uint32_t>("max_metadata_bytes");
  limits.max_meshes = args.get<std::uint64_t>("max_meshes");
  limits.max_instances = args.get<std::uint64_t>("max_instances");
  const bool facts = args.get<BoolOrNumpy>("include_facts").value;

  // The kernel plans the whole range without the lock and yields the sizes and columns; unwrap
  // turns a refusal into a host exception before any host bytes are allocated.
  artifacts::SiteArtifacts range = unwrap(without_gil(
      [&] { return artifacts::site_artifacts_range(self.state, start, end, limits, facts); }));
  // One host bytes object of the planned total size receives every archive, and placement writes
  // into it in place, so the archives are not built in a second buffer and copied.
  FreshBytes archives = fresh_bytes(static_cast<std::size_t>(range.size));
  without_gil([&] { artifacts::place_site_archives(range, archives.data); });
  // The offsets become one bytes object of 32-bit values that locate each tile's archive inside
  // the archives bytes.
  Ref offsets = pybytes_from_vec32(std::move(range.offsets));
  Ref artifact_digests = str_list(range.artifact_digests);
  Ref content_digests = str_list(range.content_digests);
  Ref encodings = str_list(range.encodings);
  Ref present = pybytes_from_vec(std::move(range.present));
  Ref hashes = str_list(range.mesh_group_hashes);
  // Without facts the answer has seven items; with them, four lists of per-tile frame, metadata,
  // mesh and instance counts follow, eleven in all.
  if (!facts) {
    return tuple_of(std::move(archives.object), std::move(offsets), std::move(artifact_digests),
                    std::move(content_digests), std::move(encodings), std::move(present),
                    std::move(hashes));
  }
  return tuple_of(std::move(archives.object), std::move(offsets), std::move(artifact_digests),
                  std::move(content_digests), std::move(encodings), std::move(present),
                  std::move(hashes), u64_list(range.frame_byte_lengths),
                  u64_list(range.metadata_byte_lengths), u64_list(range.mesh_counts),
                  u64_list(range.instance_counts));
}

OM_METHOD_DOC(Site, facade_archive, "(frame, *, deflater=None)",
              "One frame packed into its one-entry archive with its two digests; a deflater,\n"
              "if given, supplies the raw DEFLATE bytes of a frame of 262144 bytes or more.") {
  const Bytes frame = args.get<Bytes>("frame");
  // An absent deflater becomes nullptr; the frame is passed both as its host object and as its
  // byte view.
  PyObject* deflater = args.present("deflater") ? args.object("deflater") : nullptr;
  return artifact_dict(pack_frame(args.object("frame"), frame.span(), deflater));
}

}  // namespace om::py
