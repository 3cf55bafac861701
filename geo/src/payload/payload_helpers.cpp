/*
 * Builds a triangle-count JSON summary for terrain index arrays, and wraps a JSON payload as a
 * single deflated zip entry, computing the CRC in parallel with the compression.
 */
#include "payload/payload_helpers.h"

#include <algorithm>

#include "archive/deflate.h"
#include "core/parallel.h"

namespace om::payload {
namespace {

void append_u128(std::string& out, unsigned __int128 v) {
  // 40 bytes hold the 39 digits of the largest 128-bit value; digits are written from the end
  // backwards.
  char buf[40];
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  out.append(p, buf + sizeof buf);
}

}  // namespace

std::string terrain_triangle_cap_json(std::span<const std::uint64_t> index_lengths) {
  unsigned __int128 triangles = 0;
  // Each array counts floor(n/3): lengths {7, 6} give 2 + 2 = 4.
  for (std::uint64_t n : index_lengths) triangles += n / 3;
  std::string out = "{\"triangles\":";
  append_u128(out, triangles);
  out += ",\"limit\":500000,\"over_cap\":";
  // Strictly greater: exactly 500000 triangles is not over the cap.
  out += triangles > kTerrainTriangleCap ? "true}" : "false}";
  return out;
}

Result<ByteBuffer, archive::ZipError> zip_payload_json(std::span<const std::uint8_t> payload) {
  if (auto refusal = archive::single_entry_zip_refusal(payload.size())) return fail(std::move(*refusal));
  ByteBuffer compressed;
  std::uint32_t crc = 0;
  // The checksum runs beside the compression: it would otherwise be a second pass in series.
  run_both([&] { compressed = archive::deflate_raw_level1(payload); },
           [&] { crc = archive::crc32(payload); });
  return archive::write_single_entry_zip("payload.json", crc, payload.size(),
                                         archive::ZipMethod::Deflate, compressed);
}

}  // namespace om::payload
