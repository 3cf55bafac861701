// Re-anchoring on arbitrary bytes. The first byte picks the pair of frames (identical, a real
// move, an invalid or a polar origin); the rest is the document. Checks, besides memory safety:
// the text path (members as slices, one tree at a time) and the in-memory path over the whole
// document agree on the output or on the refusal; an accepted document comes back as a JSON
// object; and between identical frames the output is a fixed point.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frames/reanchor.h"
#include "json/json_reader.h"
#include "json/json_tree.h"

namespace {

struct Frames {
  double lon0, lat0, lon1, lat1;
};

constexpr Frames kFrames[] = {
    {10, 50, 10, 50},          {10, 50, 10.01, 50.005}, {-122.4, 37.7, -122.3, 37.9},
    {0, 89.9999999, 0, 0},     {0, 0, 0, 90},           {0, 90.5, 0, 0},
    {179.9, -45, -179.9, -45.1}, {1e300, 0, 0, 0},
};

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Frames f = kFrames[data[0] % (sizeof kFrames / sizeof kFrames[0])];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  const auto out = om::frames::reanchor_document_text(text, f.lon0, f.lat0, f.lon1, f.lat1);

  if (auto whole = om::json::parse(text); whole.ok()) {
    om::json::Tree tree(whole.value().root());
    const auto in_memory = om::frames::reanchor_document(tree, f.lon0, f.lat0, f.lon1, f.lat1);
    check(in_memory.ok() == out.ok());
    if (in_memory.ok()) {
      std::string written;
      tree.write_compact(tree.root(), written, om::text::FloatLayout::Canonical);
      check(written == out.value());
    } else {
      check(in_memory.error().kind() == out.error().kind());
      check(in_memory.error().message() == out.error().message());
    }
  }
  if (!out.ok()) return 0;

  auto back = om::json::parse(out.value());
  check(back.ok() && back.value().root().is_object());
  if (f.lon0 == f.lon1 && f.lat0 == f.lat1) {
    const auto again = om::frames::reanchor_document_text(out.value(), f.lon0, f.lat0, f.lon1,
                                                          f.lat1);
    check(again.ok() && again.value() == out.value());
  }
  return 0;
}
