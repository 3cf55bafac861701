/*
 * Reads an offline layout-rebuild request from JSON text, and rewrites a job's member documents in
 * one of two ways: moved from the site frame into a tile frame, or draped onto the terrain. Each
 * rewrite streams compact canonical JSON into a string and then reparses it through rewritten, so
 * the returned members are views into a document that the result itself owns. The request reader
 * stops at the first badly typed member, in the order of its steps. Four members (offset,
 * maxSensors, partialCells, minCoverage) fall back to defaults instead of refusing.
 */
#include "facade_layout/facade_layout_jobs.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "core/message.h"
#include "facade_layout/facade_layout_texts.h"
#include "frames/local_frame.h"
#include "frames/reanchor.h"
#include "json/compact_writer.h"
#include "json/json_reader.h"
#include "json/json_tree.h"
#include "terrain/drape.h"
#include "wire/wire_mesh.h"

namespace om::facade_layout {
namespace {

std::string text_of(std::string_view tmpl, std::initializer_list<MessageArg> args) {
  return format_message(tmpl, args);
}

// Absent or null gives none; a string is taken; anything else refuses with `refusal`.
Result<std::optional<std::string>, std::string> optional_string(json::Value root, std::string_view name,
                                                                std::string refusal) {
  const std::optional<json::Value> v = root.find(name);
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return fail(std::move(refusal));
  return std::optional<std::string>(std::string(v->as_string()));
}

// A non-array value gets the "or null" text and an array of the wrong length gets the pair text. A
// non-number element is named by its zero-based index, so tileOrigin [1, "x"] is refused as
// 'tileOrigin[1]'.
Result<std::optional<LonLat>, std::string> origin_pair(json::Value root, std::string_view name) {
  const std::optional<json::Value> v = root.find(name);
  if (!v || v->is_null()) return std::optional<LonLat>{};
  if (!v->is_array()) return fail(text_of(texts::kOriginPairOrNull, {name}));
  if (v->size() != 2) return fail(text_of(texts::kOriginPair, {name}));
  LonLat pair{};
  std::uint64_t i = 0;
  for (const json::Value e : v->elements()) {
    if (!e.is_number()) return fail(text_of(texts::kOriginElement, {name, i}));
    // The size check above guarantees exactly two elements, so i stays within the pair.
    pair[i++] = e.to_f64();
  }
  return std::optional<LonLat>(pair);
}

// jobId is required. A missing or null activeIds leaves the job with no list, while an empty array
// gives an empty list.
Result<LayoutJobSpec, std::string> read_job(json::Value job) {
  if (!job.is_object()) return fail(std::string(texts::kJobObject));
  LayoutJobSpec spec;
  const std::optional<json::Value> id = job.find("jobId");
  if (!id || !id->is_string()) return fail(std::string(texts::kJobId));
  spec.job_id = std::string(id->as_string());
  if (const std::optional<json::Value> ids = job.find("activeIds"); ids && !ids->is_null()) {
    if (!ids->is_array()) return fail(std::string(texts::kActiveIdsArray));
    std::vector<std::string> list;
    list.reserve(ids->size());
    for (const json::Value e : ids->elements()) {
      if (!e.is_string()) return fail(std::string(texts::kActiveIdsStrings));
      list.emplace_back(e.as_string());
    }
    spec.active_ids = std::move(list);
  }
  auto tile = origin_pair(job, "tileOrigin");
  if (!tile) return fail(std::move(tile).error());
  spec.tile_origin = tile.value();
  return spec;
}

// The members of a document's root object, in document order.
std::vector<json::Member> members_of(json::Value object) {
  std::vector<json::Member> out;
  out.reserve(object.size());
  for (const json::Member m : object.members()) out.push_back(m);
  return out;
}

// The members are taken from out.document after it is stored in the record, so they view the
// document that this record keeps.
Result<RewrittenDocument, std::string> rewritten(std::string text) {
  auto doc = json::OwnedDocument::parse(std::move(text));
  if (!doc) return fail(doc.error().message());
  RewrittenDocument out{std::move(doc).value(), {}};
  out.members = members_of(out.document.root());
  return out;
}

}  // namespace

Result<FacadeLayoutRequest, std::string> read_facade_layout_request(std::string_view text) {
  auto parsed = json::OwnedDocument::parse(std::string(text));
  // The parser's own message is wrapped in the request prefix.
  if (!parsed) return fail(text_of(texts::kRequestJson, {std::string_view(parsed.error().message())}));
  FacadeLayoutRequest r{std::move(parsed).value()};
  const json::Value root = r.document.root();
  if (!root.is_object()) return fail(std::string(texts::kRequestNotObject));

  const std::optional<json::Value> buildings = root.find("buildings");
  // A missing buildings member and a non-object one are refused with the same text.
  if (!buildings || !buildings->is_object()) return fail(std::string(texts::kBuildings));
  r.buildings = members_of(*buildings);

  // A null ground counts as absent.
  if (const std::optional<json::Value> ground = root.find("ground"); ground && !ground->is_null()) {
    if (!ground->is_object()) return fail(std::string(texts::kGround));
    r.ground = *ground;
  }
  {
    auto a = optional_string(root, "terrainAlignment", std::string(texts::kTerrainAlignment));
    if (!a) return fail(std::move(a).error());
    r.terrain_alignment = std::move(a).value();
  }
  {
    auto mode = optional_string(root, "mode", text_of(texts::kMustBeString, {std::string_view("mode")}));
    if (!mode) return fail(std::move(mode).error());
    // An absent or null mode gives "facades".
    r.mode = mode.value().value_or("facades");
  }
  {
    const std::optional<json::Value> g = root.find("gridSize");
    // gridSize is only checked to be a number. Its sign and finiteness are not checked here.
    if (!g || !g->is_number()) return fail(text_of(texts::kMustBeNumber, {std::string_view("gridSize")}));
    r.grid_size = g->to_f64();
  }
  // The four members read without refusal: an unfitting value gives the default.
  const std::optional<json::Value> offset = root.find("offset");
  r.offset = offset && offset->is_number() ? offset->to_f64() : 0.0;
  const std::optional<json::Value> max_sensors = root.find("maxSensors");
  // Any value that is not of the U64 kind, including a non-number, silently gives 262144.
  r.max_sensors = max_sensors && max_sensors->kind() == json::Kind::U64 ? max_sensors->as_u64() : kDefaultMaxSensors;
  const std::optional<json::Value> partial = root.find("partialCells");
  r.partial_cells = partial && partial->is_bool() ? partial->as_bool() : true;
  const std::optional<json::Value> coverage = root.find("minCoverage");
  r.min_coverage = coverage && coverage->is_number() ? coverage->to_f64() : kDefaultMinCoverage;
  {
    auto cleaning =
        optional_string(root, "meshCleaning", text_of(texts::kMustBeString, {std::string_view("meshCleaning")}));
    if (!cleaning) return fail(std::move(cleaning).error());
    r.mesh_cleaning = cleaning.value().value_or("auto");
  }
  // An absent or null emitCellTris keeps the default of false.
  if (const std::optional<json::Value> tris = root.find("emitCellTris"); tris && !tris->is_null()) {
    if (!tris->is_bool()) return fail(text_of(texts::kMustBeBoolean, {std::string_view("emitCellTris")}));
    r.emit_cell_tris = tris->as_bool();
  }
  r.surfgrid_version = kDefaultSurfgridVersion;
  if (const std::optional<json::Value> v = root.find("surfgridVersion"); v && !v->is_null()) {
    // The offending value is echoed in the refusal as its compact JSON text.
    if (v->kind() != json::Kind::U64) {
      const std::string written = json::compact_text(*v);
      return fail(text_of(texts::kVersionKind, {std::string_view(written)}));
    }
    // The value must fit 32 bits: 4294967295 is accepted, and 4294967296 is refused.
    if (v->as_u64() > 0xFFFFFFFFu) return fail(text_of(texts::kVersionTooLarge, {v->as_u64()}));
    r.surfgrid_version = static_cast<std::uint32_t>(v->as_u64());
  }
  {
    auto site = origin_pair(root, "siteOrigin");
    if (!site) return fail(std::move(site).error());
    r.site_origin = site.value();
  }
  const std::optional<json::Value> jobs = root.find("jobs");
  // A missing jobs member gives one job, "job-0", with no active ids and no tile origin. An
  // explicit null is not an array, so it is refused.
  if (!jobs) {
    r.jobs.push_back(LayoutJobSpec{std::string(kDefaultJobId), std::nullopt, std::nullopt});
  } else {
    if (!jobs->is_array()) return fail(std::string(texts::kJobsArray));
    r.jobs.reserve(jobs->size());
    // Jobs keep their array order, and the first invalid job refuses the whole request.
    for (const json::Value job : jobs->elements()) {
      auto spec = read_job(job);
      if (!spec) return fail(std::move(spec).error());
      r.jobs.push_back(std::move(spec).value());
    }
  }
  return r;
}

Result<std::optional<RewrittenDocument>, std::string> reanchor_layout_job(std::span<const json::Member> members,
                                                                         const std::optional<LonLat>& site_origin,
                                                                         const std::optional<LonLat>& tile_origin) {
  // Without both origins there is nothing to move, so the members stay as they came.
  if (!site_origin || !tile_origin) return std::optional<RewrittenDocument>{};
  const LonLat& s = *site_origin;
  const LonLat& t = *tile_origin;
  // A NaN on either side counts as a difference.
  if (s[0] == t[0] && s[1] == t[1]) return std::optional<RewrittenDocument>{};
  // A failure to build the site-to-tile affine ends the rewrite with that failure's message.
  auto affine = frames::frame_affine(s[0], s[1], t[0], t[1]);
  if (!affine) return fail(affine.error().message());
  std::string out;
  json::CompactStream w(out, text::FloatLayout::Canonical);
  w.begin_object();
  std::string member;
  for (const json::Member& m : members) {
    // Each member value is copied into a tree, moved in place, and written compactly into the
    // reused member buffer. It is then added under its original key, which keeps the input order.
    json::Tree tree(m.value);
    if (auto moved = frames::reanchor_entry(m.key, tree, tree.root(), affine.value()); !moved) {
      return fail(moved.error().message());
    }
    member.clear();
    tree.write_compact(tree.root(), member, text::FloatLayout::Canonical);
    w.key(m.key);
    w.json_text(member);
  }
  w.end_object();
  // Reparsing the assembled object gives the returned members a document of their own.
  auto doc = rewritten(std::move(out));
  if (!doc) return fail(std::move(doc).error());
  return std::optional<RewrittenDocument>(std::move(doc).value());
}

Result<std::optional<RewrittenDocument>, std::string> seat_geometries_on_terrain(
    std::span<const json::Member> geometries, const terrain::TerrainSampler* terrain, bool seat) {
  if (!seat || terrain == nullptr) return std::optional<RewrittenDocument>{};
  // Indices are sorted rather than the members themselves, so the input span is left untouched.
  // stable_sort keeps repeated keys in input order.
  std::vector<std::size_t> order(geometries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // UTF-8 byte order: char_traits<char> compares as unsigned char, a prefix first.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return geometries[a].key < geometries[b].key; });
  // Each mesh is flattened into flat vertex and triangle arrays, three values per position and
  // three indices per triangle. A mesh that cannot be read refuses with its key.
  std::vector<terrain::DrapeSolid> solids(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    const json::Member& m = geometries[order[k]];
    auto mesh = wire::read_mesh_json(m.value);
    if (!mesh) return fail(text_of(texts::kGeometry, {m.key, std::string_view(mesh.error())}));
    terrain::DrapeSolid& solid = solids[k];
    solid.vertices.reserve(3 * mesh.value().positions.size());
    for (const auto& p : mesh.value().positions) solid.vertices.insert(solid.vertices.end(), p.begin(), p.end());
    solid.triangles.reserve(3 * mesh.value().triangles.size());
    for (const auto& t : mesh.value().triangles) solid.triangles.insert(solid.triangles.end(), t.begin(), t.end());
  }
  // draped.solids is read below by the same index k, so the output follows the sorted key order.
  const terrain::DrapeResult draped = terrain::drape_solids(solids, {}, *terrain, terrain::DEFAULT_DRAPE_OPTIONS);
  // Clearing destroys the input solids and their buffers before the output text is built.
  solids.clear();
  std::string out;
  json::CompactStream w(out, text::FloatLayout::Canonical);
  w.begin_object();
  // Each output member holds only coordinates and indices. Any other members of the input geometry
  // are not carried over.
  for (std::size_t k = 0; k < order.size(); ++k) {
    const terrain::DrapeSolid& solid = draped.solids[k];
    w.key(geometries[order[k]].key);
    w.begin_object();
    w.key("coordinates");
    w.begin_array();
    for (const double v : solid.vertices) w.f64(v);  // null when not finite
    w.end_array();
    w.key("indices");
    w.begin_array();
    for (const std::uint32_t i : solid.triangles) w.u64(i);
    w.end_array();
    w.end_object();
  }
  w.end_object();
  auto doc = rewritten(std::move(out));
  if (!doc) return fail(std::move(doc).error());
  return std::optional<RewrittenDocument>(std::move(doc).value());
}

}  // namespace om::facade_layout
