// The frame reader and the geometry document view on arbitrary bytes. The first byte picks the
// mode: read the rest as a frame; wrap the rest as the metadata of a schema-1 geometry frame (two
// small sections) so the document checks see texts that pass the frame layer; cut the rest into
// the metadata and the 25 sections of a schema-2 frame (each a 16-bit length, then its bytes) so
// the schema-2 reader sees well-laid frames; or push the rest as one source feature into a
// geometry table.
//
// Oracles: a frame the reader accepts is canonical, so writing its parts again gives the same
// bytes; metadata the strict check accepts is JSON the reader accepts; a document the view shows
// has a view that is itself valid JSON.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "binary_frame/frame_reader.h"
#include "binary_frame/frame_writer.h"
#include "binary_geometry/geometry_table.h"
#include "binary_geometry/geometry_v2.h"
#include "binary_geometry/geometry_view.h"
#include "json/json_reader.h"

namespace {

using namespace om;

void check_frame(const std::uint8_t* data, std::size_t size) {
  const binary_frame::FrameLimits limits{1 << 20, 1 << 16, 1 << 16, 25, 16};
  auto parsed = binary_frame::parse_frame({data, size}, limits);
  if (!parsed) return;
  const binary_frame::OmbfFrame& f = parsed.value();
  if (!json::parse(f.metadata).ok()) std::abort();
  const auto sections = binary_frame::collect_frame_sections(f);
  const auto total = binary_frame::canonical_frame_length(f.metadata.size(), sections);
  if (!total || total.value() != size) std::abort();
  auto again = binary_frame::write_frame(static_cast<std::uint16_t>(f.family), f.metadata, sections,
                                  total.value());
  if (!again || again.value().size() != size || std::memcmp(again.value().data(), data, size) != 0) {
    std::abort();
  }
}

void check_view(const std::uint8_t* data, std::size_t size) {
  auto view = geometry_document_json({data, size});
  if (view && !json::parse(view.value()).ok()) std::abort();
}

// A schema-2 frame from length-prefixed pieces: metadata, then sections in role order (a piece
// cut to a whole number of elements; missing pieces empty).
std::vector<std::uint8_t> schema2_frame(const std::uint8_t* data, std::size_t size) {
  std::vector<std::span<const std::uint8_t>> pieces;
  while (pieces.size() < 26) {
    if (size < 2) {
      pieces.emplace_back();
      continue;
    }
    const std::size_t n = std::min<std::size_t>(size - 2, data[0] | (data[1] << 8));
    pieces.emplace_back(data + 2, n);
    data += 2 + n;
    size -= 2 + n;
  }
  std::vector<binary_frame::FrameSection> sections;
  for (std::size_t i = 0; i < V2_SECTION_ROLES.size(); ++i) {
    const auto& r = V2_SECTION_ROLES[i];
    const std::uint64_t width = binary_frame::dtype_width(r.dtype);
    const auto bytes = pieces[i + 1].first(pieces[i + 1].size() / width * width);
    sections.push_back({r.role, r.dtype, bytes.size() / width, bytes});
  }
  const std::string_view metadata(reinterpret_cast<const char*>(pieces[0].data()), pieces[0].size());
  const auto total = binary_frame::canonical_frame_length(metadata.size(), sections);
  auto bytes = binary_frame::write_frame(1, metadata, sections, total.value());
  return {bytes.value().data(), bytes.value().data() + bytes.value().size()};
}

// The rest as one ground-material or vegetation feature of a table: whatever the table encodes,
// the view must read.
void check_table(const std::uint8_t* data, std::size_t size) {
  auto doc = json::parse({reinterpret_cast<const char*>(data), size});
  if (!doc) return;
  GeometryTable table(size % 2 == 0);
  if (!table.open_source_group(size % 3 == 0 ? "vegetation" : "ground-materials")) return;
  if (!table.push_source_entry("k", doc.value().root())) return;
  auto frame = std::move(table).encode({}, {}, {}, 1 << 20);
  if (!frame) return;
  if (!geometry_document_json({frame.value().data(), frame.value().size()})) std::abort();
}

// A schema-1 frame around `metadata`: three vertices and one triangle.
std::vector<std::uint8_t> geometry_frame(std::string_view metadata) {
  static const float coordinates[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  static const std::uint32_t indices[3] = {0, 1, 2};
  const binary_frame::FrameSection sections[2] = {
      {1, binary_frame::SectionDtype::F32, 9, {reinterpret_cast<const std::uint8_t*>(coordinates), 36}},
      {2, binary_frame::SectionDtype::U32, 3, {reinterpret_cast<const std::uint8_t*>(indices), 12}}};
  const auto total = binary_frame::canonical_frame_length(metadata.size(), sections);
  auto bytes = binary_frame::write_frame(1, metadata, sections, total.value());
  return {bytes.value().data(), bytes.value().data() + bytes.value().size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  ++data;
  --size;
  switch (mode % 4) {
    case 1: {
      const auto frame = geometry_frame({reinterpret_cast<const char*>(data), size});
      check_view(frame.data(), frame.size());
      break;
    }
    case 2: {
      const auto frame = schema2_frame(data, size);
      check_view(frame.data(), frame.size());
      break;
    }
    case 3: check_table(data, size); break;
    default:
      check_frame(data, size);
      check_view(data, size);
  }
  return 0;
}
