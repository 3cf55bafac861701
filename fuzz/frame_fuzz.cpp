// The frame reader and the geometry document view on arbitrary bytes. The first byte picks the
// mode: read the rest as a frame, or wrap the rest as the metadata of a schema-1 geometry frame
// (two small sections) so the document checks see texts that pass the frame layer.
//
// Oracles: a frame the reader accepts is canonical, so writing its parts again gives the same
// bytes; metadata the strict check accepts is JSON the reader accepts; a document the view shows
// has a view that is itself valid JSON.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "binary_frame/frame_reader.h"
#include "binary_frame/frame_writer.h"
#include "binary_geometry/geometry_view.h"
#include "json/json_reader.h"

namespace {

using namespace om;

void check_frame(const std::uint8_t* data, std::size_t size) {
  const frame::FrameLimits limits{1 << 20, 1 << 16, 1 << 16, 25, 16};
  auto parsed = frame::parse_frame({data, size}, limits);
  if (!parsed) return;
  const frame::OmbfFrame& f = parsed.value();
  if (!json::parse(f.metadata).ok()) std::abort();
  const auto sections = frame::collect_frame_sections(f);
  const auto total = frame::canonical_frame_length(f.metadata.size(), sections);
  if (!total || total.value() != size) std::abort();
  auto again = frame::write_frame(static_cast<std::uint16_t>(f.family), f.metadata, sections,
                                  total.value());
  if (!again || again.value().size() != size || std::memcmp(again.value().data(), data, size) != 0) {
    std::abort();
  }
}

void check_view(const std::uint8_t* data, std::size_t size) {
  auto view = geometry_document_json({data, size});
  if (view && !json::parse(view.value()).ok()) std::abort();
}

// A schema-1 frame around `metadata`: three vertices and one triangle.
std::vector<std::uint8_t> geometry_frame(std::string_view metadata) {
  static const float coordinates[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  static const std::uint32_t indices[3] = {0, 1, 2};
  const frame::FrameSection sections[2] = {
      {1, frame::SectionDtype::F32, 9, {reinterpret_cast<const std::uint8_t*>(coordinates), 36}},
      {2, frame::SectionDtype::U32, 3, {reinterpret_cast<const std::uint8_t*>(indices), 12}}};
  const auto total = frame::canonical_frame_length(metadata.size(), sections);
  auto bytes = frame::write_frame(1, metadata, sections, total.value());
  return {bytes.value().data(), bytes.value().data() + bytes.value().size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  ++data;
  --size;
  if (mode & 1) {
    const auto frame = geometry_frame({reinterpret_cast<const char*>(data), size});
    check_view(frame.data(), frame.size());
  } else {
    check_frame(data, size);
    check_view(data, size);
  }
  return 0;
}
