// A host's body document to its frame and archive. Byte 0 picks the mode (bit 0: the
// shape-preserving reading and encoding) and the total limit (bit 1: a small one, so the element
// bound and the frame limit are met); the rest is the document. A refusal is a non-empty text;
// a frame is within its limit, its header holds the measured metadata length, encoding again
// gives the same bytes, and its archive stores or deflates it as its length says.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "binary_geometry/geometry_artifact.h"
#include "fuzz_check.h"
#include "site_artifacts/artifact_package.h"
#include "site_artifacts/body_document.h"

using om::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool shape = (data[0] & 1) != 0;
  const om::artifacts::ArtifactLimits limits{(data[0] & 2) ? 4096u : 0xFFFFFFFFu, 0xFFFFFFFFu,
                                             0xFFFFFFFFu, 16384};
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto frame = om::artifacts::encode_body_document(text, limits, shape);
  if (!frame) {
    require(!frame.error().empty());
    return 0;
  }
  const om::RawBuffer& bytes = frame.value().frame;
  require(bytes.size() >= 32 && bytes.size() <= limits.max_total_bytes);
  std::uint32_t metadata = 0;
  std::memcpy(&metadata, bytes.data() + 16, 4);
  require(metadata == frame.value().metadata_byte_length);

  auto again = om::artifacts::encode_body_document(text, limits, shape);
  require(again && again.value().frame.size() == bytes.size() &&
          std::memcmp(again.value().frame.data(), bytes.data(), bytes.size()) == 0);

  auto artifact = om::artifacts::package_artifact(frame.value());
  require(artifact.ok());
  const om::GeometryArtifact& a = artifact.value();
  require(a.frame_byte_length == bytes.size() && a.mesh_count == frame.value().mesh_count);
  if (bytes.size() < om::kStoreBelowBytes) {
    require(a.encoding == "zip-store" && a.archive.size() == bytes.size() + 124);
  } else {
    require(a.encoding == "zip-deflate");
  }
  return 0;
}
