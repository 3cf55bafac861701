// The frame route of the surface reader on any bytes behind the frame magic, under wide and
// under tight limits: it answers without crashing, accepted results keep the column invariants,
// and their root and fields texts are JSON the module's reader takes (frame metadata is strict).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "json/json_reader.h"
#include "surface_archive/surface_result.h"
#include "surface_columns_check.h"

using om::fuzz::require;

namespace {

void run(const std::vector<std::uint8_t>& frame, const om::surface_archive::SurfaceReadLimits& limits) {
  auto read = om::surface_archive::read_surface_result(frame, limits);
  if (!read.ok()) {
    require(read.error().kind != om::SurfaceResultError::Kind::NotUtf8Json);
    return;
  }
  const auto* c = std::get_if<om::surface_archive::SurfaceResultColumns>(&read.value());
  if (c == nullptr) return;
  om::fuzz::check_surface_columns(*c);
  require(om::json::parse(c->root_json).ok());
  require(om::json::parse(om::surface_archive::surface_fields_json(*c).view()).ok());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> frame = {'O', 'M', 'B', 'F', 0x0D, 0x0A, 0x1A, 0x0A};
  // Inputs may carry the magic themselves (the saved seeds are whole frames).
  if (size >= 8 && std::equal(frame.begin(), frame.end(), data)) frame.clear();
  frame.insert(frame.end(), data, data + size);
  run(frame, {});
  run(frame, {4096, 512, 64, 64});
  return 0;
}
