/*
 * Packs a geometry frame into a one-entry ZIP and fills in its digests. The frame's size decides
 * whether it is stored or deflated, and a size the ZIP writer would refuse is rejected before any
 * work starts. The CRC and the content digest are computed alongside deflation. The finished
 * archive is then hashed for the artifact digest.
 */
#include "binary_geometry/geometry_artifact.h"

#include "archive/deflate.h"
#include "core/parallel.h"
#include "hash/content_hash.h"
#include "hash/sha256.h"

namespace om {

Result<GeometryArtifact, archive::ZipError> package_geometry_artifact(
    std::span<const std::uint8_t> frame, std::optional<std::span<const std::uint8_t>> deflated) {
  // For example, a 262143-byte frame is stored and a 262144-byte frame is deflated.
  const bool store = frame.size() < kStoreBelowBytes;
  if (store && deflated) return fail(archive::ZipError{"raw DEFLATE bytes are not needed"});
  // Checked before deflating, so a frame needing ZIP64 costs no compression.
  if (auto refusal = archive::single_entry_zip_refusal(frame.size())) {
    return fail(std::move(*refusal));
  }

  GeometryArtifact out;
  std::uint32_t crc = 0;
  ByteBuffer compressed;
  // The checksum and the content digest read the frame while the deflater does: the deflater
  // alone sets the pace.
  run_both(
      [&] {
        if (!store && !deflated) compressed = archive::deflate_raw_level1(frame);
      },
      [&] {
        crc = archive::crc32(frame);
        out.content_digest = hash::geometry_document_digest(frame);
      });
  std::span<const std::uint8_t> payload = frame;
  // A caller's DEFLATE stream is used as it is, while the CRC and the uncompressed size recorded
  // in the entry always come from the frame itself.
  if (!store) payload = deflated ? *deflated : std::span<const std::uint8_t>(compressed.data(), compressed.size());
  auto archive = archive::write_single_entry_zip(
      kGeometryEntryName, crc, frame.size(),
      store ? archive::ZipMethod::Stored : archive::ZipMethod::Deflate, payload);
  if (!archive) return fail(std::move(archive).error());
  out.archive = std::move(archive).value();
  hash::Sha256 sha;
  sha.update(std::span<const std::uint8_t>(out.archive.data(), out.archive.size()));
  out.artifact_digest = hash::hex_digest(sha.finish());
  out.encoding = store ? "zip-store" : "zip-deflate";
  out.frame_byte_length = frame.size();
  return out;
}

}  // namespace om
