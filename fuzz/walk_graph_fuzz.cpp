// The walk graph over one input split in two documents at its first zero byte (segments, then
// connectors); the byte before the split picks the speed. The output must be JSON whose counts
// agree with its own nodes and edges; every refusal must carry a text.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "json/json_reader.h"
#include "walk/walk_graph.h"

using om::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = all.find('\0');
  if (cut == std::string_view::npos) return 0;
  const std::string_view segments = all.substr(0, cut);
  const std::string_view connectors = all.substr(cut + 1);
  const double speed = cut > 0 && (static_cast<unsigned char>(all[cut - 1]) & 1) ? 0.0 : 4.8;

  auto out = om::walk::walk_graph_build(segments, connectors, 2.35, 48.85, speed);
  if (!out.ok()) {
    require(!out.error().empty());
    return 0;
  }
  auto doc = om::json::parse(out.value());
  require(doc.ok());
  const om::json::Value root = doc.value().root();
  const auto md = root.find("metadata");
  require(md.has_value());
  require(md->find("edges")->as_u64() == root.find("edges")->size());
  require(md->find("nodes")->as_u64() == root.find("nodes")->size());
  require(md->find("distinct_pairs")->as_u64() <= md->find("edges")->as_u64());
  require(md->find("nodes")->as_u64() <= md->find("reachable_connectors")->as_u64());
  return 0;
}
