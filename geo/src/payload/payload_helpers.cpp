#include "payload/payload_helpers.h"

#include <algorithm>

#include "archive/deflate.h"

namespace om::payload {
namespace {

void append_u128(std::string& out, unsigned __int128 v) {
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
  for (std::uint64_t n : index_lengths) triangles += n / 3;
  std::string out = "{\"triangles\":";
  append_u128(out, triangles);
  out += ",\"limit\":500000,\"over_cap\":";
  out += triangles > kTerrainTriangleCap ? "true}" : "false}";
  return out;
}

Result<std::vector<std::uint8_t>, archive::ZipError> zip_payload_json(
    std::span<const std::uint8_t> payload) {
  const std::vector<std::uint8_t> compressed = archive::deflate_raw_level1(payload);
  return archive::write_single_entry_zip("payload.json", payload, archive::ZipMethod::Deflate,
                                         compressed);
}

}  // namespace om::payload
