// The result-frame decoder behind decode_binary_result, over every family. The first byte picks
// the mode: read the rest as a frame as it stands, or build a canonical frame of family 2 to 5
// from the rest (metadata text up to the first 0xFF byte, then section records of role, dtype and
// element count, each followed by its bytes) so the family contracts see frames that pass the
// container checks.
//
// Oracles: an accepted frame's sections lie inside the input; rebuilt surfaces metadata is JSON;
// the writer's check (verify_surface_frame) accepts every surfaces frame the decoder accepts.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "binary_frame/frame_reader.h"
#include "binary_frame/frame_writer.h"
#include "binary_result/result_decode.h"
#include "binary_result/surface.h"
#include "fuzz_check.h"
#include "json/json_reader.h"

namespace {

using namespace om;

const result::ResultLimits kLimits{{1 << 20, 1 << 16, 1 << 16, 32, 16}, 1 << 16, 1 << 16};

void decode(std::span<const std::uint8_t> bytes) {
  auto r = result::decode_result_frame(bytes, kLimits);
  if (!r) return;
  const result::DecodedResult& d = r.value();
  for (const binary_frame::FrameSection& s : d.sections) {
    fuzz::require(s.bytes.data() >= bytes.data() &&
                  s.bytes.data() + s.bytes.size() <= bytes.data() + bytes.size());
  }
  if (d.has_rebuilt) fuzz::require(json::parse(d.rebuilt).ok());
  if (d.family == "surfaces") {
    auto parsed = binary_frame::parse_frame(bytes, kLimits.frame);
    fuzz::require(parsed.ok());
    const auto sections = binary_frame::collect_frame_sections(parsed.value());
    const result::SurfaceLimits limits{kLimits.frame, kLimits.max_cells, kLimits.max_triangle_values};
    fuzz::require(result::verify_surface_frame(parsed.value().metadata, sections, limits).ok());
  }
}

void build_and_decode(std::uint16_t family, const std::uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  while (at < size && data[at] != 0xFF) ++at;
  const std::string_view metadata(reinterpret_cast<const char*>(data), at);
  if (at < size) ++at;
  std::vector<binary_frame::FrameSection> sections;
  std::vector<std::vector<std::uint8_t>> store;
  store.reserve(19);
  while (at + 3 <= size && sections.size() < 19) {
    const auto role = static_cast<std::uint16_t>(data[at]);
    const auto dtype = static_cast<std::uint8_t>(1 + data[at + 1] % 9);
    const std::uint64_t count = data[at + 2];
    at += 3;
    const std::size_t n = static_cast<std::size_t>(count * binary_frame::dtype_width(dtype));
    std::vector<std::uint8_t>& bytes = store.emplace_back(n, 0);
    for (std::size_t i = 0; i < n && at < size; ++i) bytes[i] = data[at++];
    sections.push_back({role, static_cast<binary_frame::SectionDtype>(dtype), count, bytes});
  }
  const auto total = binary_frame::canonical_frame_length(metadata.size(), sections);
  if (!total) return;
  auto written = binary_frame::write_frame(family, metadata, sections, total.value());
  if (!written) return;
  decode(written.value().span());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0] % 5;
  if (mode == 0) {
    decode({data + 1, size - 1});
  } else {
    build_and_decode(static_cast<std::uint16_t>(1 + mode), data + 1, size - 1);
  }
  return 0;
}
