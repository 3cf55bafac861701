// The facade layout export reader over any bytes. An input whose first byte is odd is a payload:
// the harness wraps the rest in a header and a zlib stream, so mutations reach the payload reader
// past the checksum. Beyond not crashing or allocating past the
// decode budget: a layout the reader accepts is either refused by the writer with a message or
// written to bytes the reader accepts again, and those bytes read back to a layout that writes
// the very same payload.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "facade_layout/facade_layout_export_io.h"
#include "fuzz_check.h"

using om::fuzz::require;
namespace fl = om::facade_layout;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> wrapped;
  std::span<const std::uint8_t> input(data, size);
  if (size > 0 && (data[0] & 1)) {
    const auto payload = input.subspan(1);
    wrapped = {'F', 'L', 'X', '2', fl::kExportVersion};
    for (int i = 0; i < 4; ++i) wrapped.push_back(static_cast<std::uint8_t>(payload.size() >> (8 * i)));
    fl::compress_payload(payload, wrapped);
    input = wrapped;
  }
  auto layout = fl::decode_facade_layout(input);
  if (!layout) {
    require(!layout.error().empty());
    return 0;
  }
  // The write-read check holds several copies: large layouts are only read.
  std::size_t sensors = 0;
  for (const auto& job : layout.value().jobs) sensors += job.buffers.points.size() / 3;
  if (sensors > (1u << 20)) return 0;
  auto bytes = fl::encode_facade_layout(layout.value());
  if (!bytes) return 0;
  auto again = fl::decode_facade_layout(bytes.value());
  require(static_cast<bool>(again));
  auto twice = fl::encode_facade_layout(again.value());
  require(static_cast<bool>(twice));
  const std::span<const std::uint8_t> a(bytes.value()), b(twice.value());
  auto pa = fl::inflate_payload(a.subspan(9), fl::kExportMaxPayload);
  auto pb = fl::inflate_payload(b.subspan(9), fl::kExportMaxPayload);
  require(pa && pb && std::ranges::equal(pa.value().span(), pb.value().span()));
  return 0;
}
