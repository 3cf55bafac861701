// The payload archive and the one-entry ZIP writer over arbitrary bytes. Every payload must come
// back as an archive whose headers agree with each other and whose deflated entry inflates (with
// zlib, independently of our encoder) to the very payload; a stored entry under a fuzzed name
// must have the documented length and carry the bytes unchanged.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "archive/deflate.h"
#include "archive/single_entry_zip.h"
#include "fuzz_check.h"
#include "payload/payload_helpers.h"

namespace {

using om::fuzz::require;

std::uint32_t u32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24; }
std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Checks the archive's three records against each other and returns its stored bytes.
std::span<const std::uint8_t> entry(std::span<const std::uint8_t> zip, std::string_view name,
                                    std::uint16_t method, std::span<const std::uint8_t> data) {
  require(zip.size() >= 98 + 2 * name.size());
  const std::uint8_t* local = zip.data();
  require(u32(local) == 0x04034b50 && u16(local + 8) == method && u16(local + 26) == name.size());
  require(std::memcmp(local + 30, name.data(), name.size()) == 0);
  const std::uint32_t crc = u32(local + 14), stored = u32(local + 18), size = u32(local + 22);
  require(size == data.size());
  require(crc == static_cast<std::uint32_t>(::crc32(0L, data.data(), static_cast<uInt>(data.size()))));
  require(zip.size() == 98 + 2 * name.size() + stored);
  const std::uint8_t* central = local + 30 + name.size() + stored;
  require(u32(central) == 0x02014b50 && u32(central + 16) == crc && u32(central + 20) == stored &&
          u32(central + 24) == size && u16(central + 10) == method && u32(central + 42) == 0);
  const std::uint8_t* end = central + 46 + name.size();
  require(u32(end) == 0x06054b50 && u16(end + 10) == 1 && u32(end + 16) == 30 + name.size() + stored);
  return {local + 30 + name.size(), stored};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> payload(data, size);
  auto zip = om::payload::zip_payload_json(payload);
  require(zip.ok());
  const std::span<const std::uint8_t> deflated = entry(zip.value(), "payload.json", 8, payload);

  std::vector<std::uint8_t> inflated(size + 1);
  z_stream z{};
  require(inflateInit2(&z, -15) == Z_OK);
  z.next_in = const_cast<Bytef*>(deflated.data());
  z.avail_in = static_cast<uInt>(deflated.size());
  z.next_out = inflated.data();
  z.avail_out = static_cast<uInt>(inflated.size());
  const int status = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  require(status == Z_STREAM_END && z.total_out == size && z.avail_in == 0);
  require(size == 0 || std::memcmp(inflated.data(), data, size) == 0);

  // The same writer storing the bytes under a name cut from the front of the input.
  const std::size_t cut = size == 0 ? 0 : data[0] % (size < 64 ? size : 64);
  const std::string_view name(reinterpret_cast<const char*>(data), cut);
  const std::span<const std::uint8_t> body = payload.subspan(cut);
  auto stored = om::archive::write_single_entry_zip(name, body, om::archive::ZipMethod::Stored, body);
  require(stored.ok());
  const std::span<const std::uint8_t> kept = entry(stored.value(), name, 0, body);
  require(kept.size() == body.size() && (body.empty() || std::memcmp(kept.data(), body.data(), body.size()) == 0));
  return 0;
}
