/*
 * Decides, for each job of an echo group, whether a layout rebuilt from its capture matches the
 * service's result columns, and moves the matching outline and cell triangles into that job's
 * triangle state. job_triangles_task turns a capture answer into a shared layout or an error text,
 * caches a layout under the capture's content key, and hands the result to join_job_triangles for
 * each member waiting on that key. join_job_triangles checks hash, surface count, ids and cell
 * counts through check_layout_fit, flattens outlines through check_outline_triangles, and for
 * unmarked jobs gathers per-cell triangle ranges for the positions sink. A mismatch becomes a
 * fallback entry in the FitContext, while broken internal indices throw logic_error.
 */
#include "surface_join_fit/surface_join_fit.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <optional>
#include <vector>
#include <charconv>
#include <stdexcept>
#include <utility>

#include "synthesis/region_sensors.h"

namespace om::surface_join {
namespace {

// Compared with the echoed surfgrid version when the hashes differ: an equal version leaves the
// geometry as the cause, and a different one, e.g. 6, is reported as local=7 server=6.
constexpr std::uint32_t kNewestSurfgridVersion = 7;
// Cap, counted in Unicode characters by first_chars, on detail texts copied from server ids and
// error messages.
constexpr std::size_t kDetailChars = 200;

std::string hex_bits(double v) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, std::bit_cast<std::uint64_t>(v), 16).ptr;
  return std::string(digits, end);
}

// Appends one fallback for job g and leaves the job's state untouched; every caller returns right
// after recording.
void record(FitContext& ctx, std::uint64_t g, std::string_view reason, std::optional<std::string> detail) {
  ctx.fallbacks.push_back({g, std::string(reason), std::move(detail)});
}

// Bounds-checked access to group member p; an out-of-range number is treated as a programming
// error rather than bad data.
const EchoEntry& member(const FitContext& ctx, std::size_t p) {
  if (p >= ctx.members.size()) throw std::logic_error("a member number names a job of its group");
  return ctx.members[p];
}

}  // namespace

// Starts with the mode and appends eight fields, each after a '|'. For example, mode grid,
// grid_size 1.0, offset 0.0, max_sensors 4, no partial cells, min_coverage 0.0, no mesh_cleaning,
// version 7 and cell triangles gives grid|3ff0000000000000|0|4|false|0|auto|7|true. An unset
// mesh_cleaning writes auto, so it keys the same as an explicit auto.
std::string params_text(const surface_response::SurfaceSynthParams& p, bool emit_cell_tris) {
  std::string out = p.mode;
  for (const std::string& field :
       {hex_bits(p.grid_size), hex_bits(p.offset), std::to_string(p.max_sensors),
        std::string(p.partial_cells ? "true" : "false"), hex_bits(p.min_coverage),
        p.mesh_cleaning ? *p.mesh_cleaning : std::string("auto"), std::to_string(p.surfgrid_version),
        std::string(emit_cell_tris ? "true" : "false")}) {
    out += '|';
    out += field;
  }
  return out;
}

// Counts only bytes outside the 10xxxxxx continuation pattern, so the cut falls at the lead byte
// of character n+1 and never splits a sequence. With n=2, the bytes 61 C3 A9 62 are cut at byte 3,
// keeping the first two characters. n=0 gives an empty string, and a shorter text is returned
// whole.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == n) return std::string(text.substr(0, i));
    ++chars;
  }
  return std::string(text);
}

// Tests in order the echoed hash, the surface count against the frame count, then each server
// surface's id and cell count against a frame. The first failure returns with reason set and an
// empty surface_map. Success sets fitted and maps each server surface to one frame index, in
// server order.
LayoutFit check_layout_fit(const Layout& layout, std::string_view echoed_hash, std::uint32_t echoed_version,
                           const surface_archive::SurfaceResultColumns& server) {
  LayoutFit fit;
  if (echoed_hash != layout.sensor_layout_hash) {
    fit.reason = "hash_mismatch";
    fit.detail = echoed_version == kNewestSurfgridVersion
                     ? std::string("params agree — the geometry itself differs (conform? terrain?)")
                     : "surfgrid-version: local=" + std::to_string(kNewestSurfgridVersion) +
                           " server=" + std::to_string(echoed_version);
    return fit;
  }
  // A count difference is reported without detail, unlike the per-surface mismatch below, which
  // names the id.
  if (server.surface_count() != layout.frames.size()) {
    fit.reason = "frame_mismatch";
    return fit;
  }
  // The frames by key, a key met twice mapping to the later frame. A sorted list rather than a hash
  // table: the table's growth leaves it unsound when memory runs out (its destruction then ends
  // the process), and this one is met under a caller's address-space limit.
  std::vector<std::pair<std::string_view, std::uint64_t>> by_key;
  by_key.reserve(layout.frames.size());
  for (std::size_t f = 0; f < layout.frames.size(); ++f) by_key.emplace_back(layout.frames[f].key, f);
  // stable_sort keeps equal keys in frame order, so the lookup below, stepping back from
  // upper_bound, lands on the last of them, the later frame.
  std::stable_sort(by_key.begin(), by_key.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  const auto frame_of = [&](std::string_view id) -> std::optional<std::uint64_t> {
    const auto after = std::upper_bound(by_key.begin(), by_key.end(), id,
                                        [](std::string_view v, const auto& e) { return v < e.first; });
    // The entry just before upper_bound's result is the only candidate and must equal id exactly.
    // With sorted keys a, b, b from frames 0, 1, 2, looking up b lands on frame 2.
    if (after == by_key.begin() || std::prev(after)->first != id) return std::nullopt;
    return std::prev(after)->second;
  };
  fit.surface_map.reserve(server.surface_count());
  for (std::size_t k = 0; k < server.surface_count(); ++k) {
    const std::string& id = server.ids[k];
    const std::optional<std::uint64_t> found = frame_of(id);
    // value_offsets needs an entry past each surface reached, one more than the surface count; a
    // shorter list is a programming error.
    if (k + 1 >= server.value_offsets.size()) throw std::logic_error("a server surface has its cell offsets");
    // Surface k's cell count is the difference of adjacent offsets, taken in 64 bits. Offsets 0,
    // 4, 10 give 4 then 6 cells, and each must equal the matched frame's cell count.
    const std::uint64_t cells = std::uint64_t{server.value_offsets[k + 1]} - server.value_offsets[k];
    if (!found || cells != layout.frames[*found].cells.size()) {
      // The partial map is cleared, so a failed fit never carries frame indices.
      fit.surface_map.clear();
      fit.reason = "frame_mismatch";
      fit.detail = first_chars(id, kDetailChars);
      return fit;
    }
    fit.surface_map.push_back(*found);
  }
  fit.fitted = true;
  return fit;
}

// Concatenates the mapped frames' outlines in server-surface order and counts one triangle per 6
// floats, so an 18-float outline counts 3. The first outline whose size is not a multiple of 6
// ends the whole call with an error text. Frame indices are not bounds-checked, so surface_map
// must come from check_layout_fit on this layout.
std::variant<OutlineTriangles, std::string> check_outline_triangles(const Layout& layout,
                                                                    std::span<const std::uint64_t> surface_map) {
  OutlineTriangles out;
  out.counts.reserve(surface_map.size());
  for (std::uint64_t f : surface_map) {
    const std::vector<float>& outline = layout.frames[f].outline;
    if (outline.size() % 6 != 0) return std::string("outline is not whole triangles");
    out.counts.push_back(static_cast<std::uint32_t>(outline.size() / 6));
    out.values.insert(out.values.end(), outline.begin(), outline.end());
  }
  return out;
}

// Each of a synthesis error, missing cell triangles, a misfit, a bad outline or out-of-range
// offsets records one fallback and returns before states[g] is written. A marked job only has its
// outline replaced in its existing state. An unmarked job gets a fresh state holding outlines and,
// when cell triangles are emitted, per-cell counts, drawn flags and positions sent to the sink.
void join_job_triangles(FitContext& ctx, std::size_t p, const std::variant<SharedLayout, std::string>& result) {
  const EchoEntry& m = member(ctx, p);
  const std::uint64_t g = m.job;
  if (g >= ctx.jobs.size() || g >= ctx.marks.size() || g >= ctx.states.size()) {
    throw std::logic_error("a group member names a job of the join");
  }
  if (const auto* error = std::get_if<std::string>(&result)) {
    record(ctx, g, "synth_error", first_chars(*error, kDetailChars));
    return;
  }
  const Layout& layout = *std::get<SharedLayout>(result);
  const bool marked = ctx.marks[g] != 0;
  // Marked jobs already took their server triangles, so cell triangles are built only for unmarked
  // jobs, and only when the context asks for them.
  const bool cells = !marked && ctx.emit_cell_tris;
  if (cells && (!layout.cell_tris || !layout.cell_tris_offsets)) {
    record(ctx, g, "no_cell_triangles", "This layout has no cell triangles. Build it with emit_cell_tris=True.");
    return;
  }
  const surface_archive::SurfaceResultColumns& server = ctx.jobs[g].columns;
  LayoutFit fit = check_layout_fit(layout, m.hash, ctx.params.surfgrid_version, server);
  if (!fit.fitted) {
    record(ctx, g, fit.reason, std::move(fit.detail));
    return;
  }
  auto outline = check_outline_triangles(layout, fit.surface_map);
  if (auto* detail = std::get_if<std::string>(&outline)) {
    record(ctx, g, "synth_error", std::move(*detail));
    return;
  }
  OutlineTriangles& o = std::get<OutlineTriangles>(outline);
  if (marked) {
    std::optional<JobTriangleState>& state = ctx.states[g];
    // A marked job's state must already exist; only its outline fields are replaced, and
    // everything else the stream stored is kept.
    if (!state) throw std::logic_error("a server job is fitted");
    state->outline_counts = std::move(o.counts);
    state->outline = std::move(o.values);
    return;
  }
  JobTriangleState state;
  state.outline_counts = std::move(o.counts);
  state.outline = std::move(o.values);
  if (!cells) {
    ctx.states[g] = std::move(state);
    return;
  }
  const std::vector<float>& tris = *layout.cell_tris;
  const std::vector<std::uint32_t>& offsets = *layout.cell_tris_offsets;
  const std::size_t cell_count = server.cell_count();
  state.cell_triangles.reserve(cell_count);
  state.drawn.reserve(cell_count);
  // Ranges that follow one another are handed over as one borrowed range of the layout.
  struct Range {
    std::uint32_t lo, hi;
  };
  std::vector<Range> ranges;
  bool contiguous = true;
  std::uint64_t total = 0;
  for (std::uint64_t f : fit.surface_map) {
    for (std::uint32_t s : layout.frames[f].cells) {
      // A cell without a sensor gets zero triangles and drawn 0 and adds no range, keeping the
      // per-cell vectors aligned with the server's cells.
      if (s == synthesis::kNoSensor) {
        state.cell_triangles.push_back(0);
        state.drawn.push_back(0);
        continue;
      }
      const std::uint64_t next = std::uint64_t{s} + 1;
      // Sensor s owns floats offsets[s] to offsets[s+1]. The check needs s+1 inside offsets, a
      // non-decreasing pair and an end inside tris; otherwise the job falls back and the sink
      // receives nothing.
      if (next >= offsets.size() || offsets[s] > offsets[next] || offsets[next] > tris.size()) {
        record(ctx, g, "synth_error", "cell triangle offsets out of range");
        return;
      }
      const std::uint32_t lo = offsets[s], hi = offsets[next];
      // Contiguity holds while each range starts where the previous one ended: [0,9) then [9,27)
      // stay contiguous, while [0,9) then [18,27) do not.
      if (!ranges.empty() && ranges.back().hi != lo) contiguous = false;
      ranges.push_back({lo, hi});
      total += hi - lo;
      // One triangle per 9 floats, so a 27-float range counts 3.
      state.cell_triangles.push_back((hi - lo) / 9);
      state.drawn.push_back(1);
    }
  }
  // Contiguous ranges go to the sink as one subspan of the layout's floats, without copying;
  // otherwise they are copied in cell order into a local buffer first. With no ranges, the sink
  // gets an empty span.
  if (contiguous) {
    const std::span<const float> all(tris);
    ctx.sink.positions(g, ranges.empty() ? std::span<const float>()
                                         : all.subspan(ranges.front().lo, ranges.back().hi - ranges.front().lo));
  } else {
    std::vector<float> positions;
    positions.reserve(total);
    for (const Range& r : ranges) positions.insert(positions.end(), tris.begin() + r.lo, tris.begin() + r.hi);
    ctx.sink.positions(g, positions);
  }
  // The state is stored only after positions were sent, so an offsets fallback above leaves
  // states[g] unset.
  ctx.states[g] = std::move(state);
}

// Maps representative i to its member p and job g, then turns the answer into a layout or a
// refusal text. Without a content key, only member p is fitted. With a key, a layout, but never a
// refusal, is cached under the key and params text, and every member listed under that key in
// sharing is fitted.
void job_triangles_task(GroupEnvironment& env, std::size_t i, capture::CaptureAnswer answer) {
  if (i >= env.representatives.size()) throw std::logic_error("an answer names a representative of its group");
  const std::size_t p = env.representatives[i];
  if (p >= env.members.size()) throw std::logic_error("a member number names a job of its group");
  const std::uint64_t g = env.members[p].job;
  std::variant<SharedLayout, std::string> result;
  if (auto* refused = std::get_if<capture::CaptureRefused>(&answer)) {
    result = std::move(refused->text);
  } else if (auto* buffers = std::get_if<capture::CaptureBuffers>(&answer)) {
    result = SharedLayout(std::make_shared<const Layout>(std::move(buffers->buffers)));
  } else {
    throw std::logic_error("internal error: entered unreachable code: a buffers call asks for buffers");
  }
  const std::optional<capture::ContentKey> key = env.source.capture_key(g);
  if (!key) {
    join_job_triangles(env.fit, p, result);
    return;
  }
  if (const auto* layout = std::get_if<SharedLayout>(&result)) {
    env.source.cache_synthesis(*key, env.params_text, *layout);
  }
  const auto shared = env.sharing.find(*key);
  // A key with no sharing entry fits no member at all, not even p.
  if (shared == env.sharing.end()) return;
  // The list is moved out and erased before the loop, so the members under each key are fitted at
  // most once.
  const std::vector<std::size_t> sharing = std::move(shared->second);
  env.sharing.erase(shared);
  for (std::size_t q : sharing) join_job_triangles(env.fit, q, result);
}

}  // namespace om::surface_join
