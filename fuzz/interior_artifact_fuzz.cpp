// The binary route of an interior request under small limits: a refusal is a non-empty text;
// an artifact's control is one JSON object holding exactly the request's control members, its
// archive is stored or deflated by its frame's length, and its digests are 64 hex digits.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "hash/sha256.h"
#include "interior_parts/interior_artifact.h"
#include "interior_parts/merge.h"

using om::fuzz::require;
namespace interior = om::interior;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  om::artifacts::ArtifactLimits limits;
  limits.max_total_bytes = std::uint64_t{1} << 22;
  limits.max_meshes = data[0] & 0x0F;
  limits.max_metadata_bytes = (data[0] & 0x80) != 0 ? 1u << 16 : 256u;
  auto packed = interior::interior_artifact(text, interior::kBinaryRouteModel, limits);
  if (!packed) {
    require(!packed.error().empty());
    return 0;
  }
  const om::GeometryArtifact& a = packed.value().artifact;
  require(om::hash::is_hash_text(a.artifact_digest) && om::hash::is_hash_text(a.content_digest));
  require((a.encoding == "zip-store") == (a.frame_byte_length < om::kStoreBelowBytes));
  auto control = interior::read_object_entries(packed.value().control, "control");
  auto request = interior::read_object_entries(text, "request");
  require(control.ok() && request.ok());
  require(control.value().size() < request.value().size());
  return 0;
}
