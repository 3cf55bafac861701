// The site's group reading and layer pass on arbitrary text, over a fixed hand-built assignment:
// the first byte picks the document slot the text goes to (or a terrain handle read from it).
// Whatever is accepted must keep JSON the reader takes back, and the built site must answer every
// tile: its layers in each selection, a body whose slots read as JSON, an identity whose hashes
// are the body's; facade jobs over it answer with bodies, captures the join reads and scenes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "json/json_reader.h"
#include "site/site_arena.h"
#include "site/site_groups.h"
#include "site/site_terrain.h"
#include "site/tile_identity.h"
#include "site/tile_layers.h"
#include "capture/capture_document.h"
#include "site_facade_frames/facade_frames.h"
#include "site_facade_frames/facade_scenes.h"

namespace {

using om::site::PackedGroup;

// Builds a packed group whose offsets start at 0 and gain one entry per entity, so entity i owns
// coordinates[offsets[i], offsets[i+1]). For the buildings below, nine values for "a", none for
// "b" and three for the second "a" give offsets {0, 9, 9, 12}.
PackedGroup packed(std::initializer_list<std::pair<const char*, std::initializer_list<double>>> entities) {
  PackedGroup g;
  g.offsets.push_back(0);
  for (const auto& [id, coordinates] : entities) {
    g.ids.emplace_back(id);
    g.coordinates.insert(g.coordinates.end(), coordinates.begin(), coordinates.end());
    g.offsets.push_back(g.coordinates.size());
  }
  return g;
}

// The buildings hold a repeated id "a" and an empty "b" on purpose. Member and core lists hold
// indices into buildings: tile 0 has buildings 0 and 2 with 0 as core, and tile 1 has building 2
// as core. Building 1 belongs to no tile. Context entity 0 is shared by both tiles and is also
// undecidable.
om::site::SiteAssignment assignment() {
  om::site::SiteAssignment a;
  a.buildings = packed({{"a", {10, 10, 0, 20, 10, 0, 10, 20, 5}}, {"b", {}}, {"a", {600, 10, 0}}});
  a.context_geometry = packed({{"c", {1, 2, 3, 4}}});
  a.tiles = {{"t0", -128, -128, 640, 640, 1.0, 0, 0, 512, 512}, {"t1", 384, -128, 1152, 640, 1.0, -512, 0, 512, 512}};
  a.members = {{0, 2}, {2}};
  a.core = {{0}, {2}};
  a.shrink_band = a.demoted = {{}, {}};
  a.context = {{0}, {0}};
  a.undecidable = {0};
  // Each box spans its tile's members: tile 0 covers x 10 to 600 and y 10 to 20 over buildings 0
  // and 2. Tile 1 holds only building 2, the single point (600, 10), so its box has zero extent.
  a.solids_bbox = {om::site::PlanBounds{10, 10, 600, 20}, om::site::PlanBounds{600, 10, 600, 10}};
  return a;
}

// These documents fill every slot the fuzz text does not replace, and their keys match the
// building and context ids of the assignment.
constexpr std::string_view kGeometries = R"({"a":{"indices":[0,1,2]},"b":{}})";
constexpr std::string_view kContext = R"({"c":{"coordinates":[1,2,3,4]}})";
constexpr std::string_view kPolygon = R"({"type":"Polygon","coordinates":[[[0,0],[0.05,0],[0.05,0.05],[0,0]]]})";

// Every kept document entry and every slim mesh member must read back as JSON, and mesh indices
// must come in groups of three. Vegetation and ground-material texts, when present, need exactly
// one entry per tile. Unset layers are skipped.
void check_state(const om::site::SiteState& s) {
  for (const auto* kept : {&s.geometries_document, &s.context_document}) {
    if (!*kept) continue;
    for (const auto& e : (*kept)->entries()) om::fuzz::require(om::json::parse(e.json_text).ok());
  }
  for (const auto* slims : {&s.layers.geometries_slim, &s.layers.context_slim}) {
    if (!*slims) continue;
    for (const auto& mesh : **slims) {
      for (const auto& m : mesh.members) om::fuzz::require(om::json::parse(m.js_text).ok());
      if (mesh.indices) om::fuzz::require(mesh.indices->size() % 3 == 0);
    }
  }
  for (const auto* texts : {&s.layers.vegetation_texts, &s.layers.ground_material_texts}) {
    if (!*texts) continue;
    om::fuzz::require((*texts)->size() == s.tiles.size());
    for (const auto& tile : **texts) {
      for (const auto& e : tile.entries) {
        om::fuzz::require(om::json::parse(e.js_text).ok());
        om::fuzz::require(om::json::parse(e.json_text).ok());
      }
    }
  }
}

// Every tile must answer all three layer selections. The arena over all tiles has five slots per
// tile, with one more offset than slots. Offsets never decrease and end at the byte count, and
// each non-empty slot must parse.
void check_answers(const om::site::SiteState& s) {
  using om::fuzz::require;
  const std::size_t n = s.tiles.size();
  for (std::size_t t = 0; t < n; ++t) {
    for (auto selection : {om::site::LayerSelection::All,
                           om::site::LayerSelection::GeometriesAndTerrain,
                           om::site::LayerSelection::TerrainOnly}) {
      auto layers = om::site::site_tile_layers(s, t, selection);
      require(layers.ok());
      for (auto* group : {&layers.value().vegetation, &layers.value().ground_materials}) {
        if (group->texts == nullptr) continue;
        require(om::site::group_value_sorted(*group).ok());
        require(om::site::group_value_in_order(*group).ok());
      }
    }
  }
  auto arena = om::site::site_arena(s, 0, n, nullptr, om::ExecutionPolicy::Sequential);
  require(arena.ok());
  const om::site::SiteArena& a = arena.value();
  require(a.offsets.size() == 5 * n + 1 && a.hashes.size() == 5 * n);
  require(a.offsets.back() == a.bytes.size());
  for (std::size_t k = 0; k + 1 < a.offsets.size(); ++k) {
    require(a.offsets[k] <= a.offsets[k + 1]);
    const std::string_view slot(reinterpret_cast<const char*>(a.bytes.data()) + a.offsets[k],
                                a.offsets[k + 1] - a.offsets[k]);
    require(slot.empty() || om::json::parse(slot).ok());
  }
  auto identity = om::site::site_identity(s, 0, n, om::ExecutionPolicy::Sequential);
  require(identity.ok());
  // The identity keeps two hashes per tile, and they must equal the first two of that tile's five
  // arena hashes. For tile 1 that means identity hashes[2] and [3] against arena hashes[5] and
  // [6].
  for (std::size_t t = 0; t < n; ++t) {
    require(identity.value().hashes[2 * t] == a.hashes[5 * t]);
    require(identity.value().hashes[2 * t + 1] == a.hashes[5 * t + 1]);
  }
}

// Facade jobs over the same site: every member active gives the plain body, every capture is a
// document the join's reader takes, and scenes answer every job once.
void check_facade(const om::site::SiteState& s) {
  using om::fuzz::require;
  namespace ff = om::facade_frames;
  // Each tile gets three jobs: its real members, no members, and the ids "a" and "c", where "c" is
  // a context id and not a building. The loop also runs t == n, one past the last tile, and those
  // jobs must not return parts.
  const std::size_t n = s.tiles.size();
  std::vector<ff::FacadeJob> jobs;
  for (std::size_t t = 0; t <= n; ++t) {
    std::vector<std::string> members;
    if (t < n) {
      for (std::uint64_t m : s.assignment.members[t]) members.push_back(s.assignment.buildings.ids[m]);
    }
    jobs.push_back({t, members});
    jobs.push_back({t, {}});
    jobs.push_back({t, {"a", "c"}});
  }
  ff::FacadeFrameRequest request;
  request.body = request.identity = true;
  request.capture = ff::CaptureAsked{std::optional<std::string>("as-is")};
  request.artifact = om::artifacts::ArtifactLimits{1u << 24, 1u << 20, 1u << 20, 1u << 16};
  const auto answers = ff::run_facade_frames(s, request, jobs, om::ExecutionPolicy::Sequential);
  require(answers.size() == jobs.size());
  // There is one answer per job, in job order, so an index divisible by three is a real-members
  // job. Its body must equal the plain arena of that single tile.
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    const auto* parts = std::get_if<ff::JobParts>(&answers[k]);
    if (jobs[k].tile == n) require(parts == nullptr);
    if (parts == nullptr) continue;
    require(parts->body && parts->identity && parts->capture && parts->artifact);
    // A stored member nested to the group reader's depth limit sits one level deeper in the
    // capture, which the capture reader allows: every capture the site writes must read back.
    require(om::capture::read_facade_capture(*parts->capture).ok());
    if (k % 3 == 0) {
      auto plain = om::site::site_arena(s, jobs[k].tile, jobs[k].tile + 1, nullptr, om::ExecutionPolicy::Sequential);
      require(plain.ok() && plain.value().bytes == parts->body->bytes);
    }
  }
  // Scenes must come back with one entry for each job, the out-of-range jobs included.
  const auto scenes = ff::run_facade_scenes(s, jobs, *request.artifact, om::ExecutionPolicy::Sequential);
  require(scenes.jobs.size() == jobs.size());
}

}  // namespace

// An empty input has no selector byte. The two tiles' grid positions match the two tiles of the
// hand-built assignment.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::vector<om::tiling::Tile> tiles = {{0, 0, "t0"}, {0, 1, "t1"}};
  const om::tiling::TilingConfig config{512.0, 0, 768.0, 512.0, 0, 1.0};
  om::site::SiteDocumentTexts docs{kGeometries, kContext, std::nullopt, std::nullopt, std::nullopt};
  std::string_view polygon = kPolygon;
  std::shared_ptr<om::site::SiteTerrainData> terrain;
  // Selectors 0 to 4 replace one document slot with the text. Selector 5 replaces the polygon and
  // adds a vegetation point so that the polygon has something to act on. The remaining case reads
  // the text as a terrain handle, and unreadable terrain ends the run.
  switch (data[0] % 7) {
    case 0: docs.geometries = text; break;
    case 1: docs.context_geometry = text; break;
    case 2: docs.ground_geometry = text; break;
    case 3: docs.vegetation = text; break;
    case 4: docs.ground_materials = text; break;
    case 5: polygon = text; docs.vegetation = R"({"v":{"geometry":{"type":"Point","coordinates":[0.001,0.001]}}})"; break;
    default: {
      auto read = om::site::read_site_terrain(text);
      if (!read.ok()) return 0;
      terrain = std::move(read).value();
      break;
    }
  }
  auto state = om::site::read_site_groups(assignment(), tiles, config, docs, polygon, 5.0, terrain);
  // A refused site ends the run quietly, and only an accepted site is checked for its kept JSON,
  // its tile answers and its facade jobs.
  if (!state.ok()) return 0;
  check_state(state.value());
  check_answers(state.value());
  check_facade(state.value());
  return 0;
}
