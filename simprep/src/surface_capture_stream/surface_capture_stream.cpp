/*
 * Streams stored capture results into the surface join. stream_job_captures first sorts each job
 * into one of three cases. A stored triangle table is taken when emit_cell_tris asks for it. A
 * capture without a usable hash or echoed parameters becomes a fallback. The remaining jobs are
 * grouped by equal echoed parameters. Within a group, jobs with equal capture keys share one
 * representative, and cached layouts are applied directly. synthesize_group runs capture synthesis
 * over the representatives, either serially or through schedule_captures, which bounds memory by
 * estimated answer sizes and applies answers in order. Finally the per-job triangle, outline and
 * surface offsets are laid out.
 */
#include "surface_capture_stream/surface_capture_stream.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "capture/synthesize_capture.h"
#include "core/parallel.h"
#include "core/task_scope.h"
#include "flat_table/growth_safe_table.h"
#include "surface_join_fit/surface_join_fit.h"

namespace om::surface_join {
namespace {

using capture::CaptureAnswer;
using surface_response::SurfaceSynthParams;

// 2^32: a running total that reaches it no longer fits the u32 offsets.
constexpr std::uint64_t kU32Limit = 4294967296u;

bool known_mode(std::string_view mode) { return mode == "all" || mode == "roofs" || mode == "facades"; }

std::string_view cleaning_of(const SurfaceSynthParams& p) {
  // An absent cleaning compares and synthesizes as "auto", so the two share a group.
  return p.mesh_cleaning ? std::string_view(*p.mesh_cleaning) : std::string_view("auto");
}

// The echoed emit-cell-tris plays no part: the join's own flag keys the synthesis.
bool same_echo(const SurfaceSynthParams& a, const SurfaceSynthParams& b) {
  // Plain == on doubles: a NaN parameter never matches, so each such job starts a new group.
  return a.mode == b.mode && a.grid_size == b.grid_size && a.offset == b.offset && a.max_sensors == b.max_sensors &&
         a.partial_cells == b.partial_cells && a.min_coverage == b.min_coverage && cleaning_of(a) == cleaning_of(b) &&
         a.surfgrid_version == b.surfgrid_version;
}

// Takes the caller's emit_cell_tris, never the echoed one.
capture::CaptureSynthArgs synth_args(const SurfaceSynthParams& p, bool emit_cell_tris) {
  capture::CaptureSynthArgs args;
  args.mode = p.mode;
  args.mesh_cleaning = std::string(cleaning_of(p));
  args.grid_size = p.grid_size;
  args.offset = p.offset;
  args.max_sensors = p.max_sensors;
  args.min_coverage = p.min_coverage;
  args.surfgrid_version = p.surfgrid_version;
  args.partial_cells = p.partial_cells;
  args.emit_cell_tris = emit_cell_tris;
  return args;
}

SurfaceMergeError too_many_triangles() {
  return SurfaceMergeError::surface_failed("<merge>", "the merged result exceeds 2^32 triangles");
}

[[noreturn]] void unreachable_legacy() {
  throw std::logic_error("internal error: entered unreachable code: a buffers call asks for buffers");
}

class CaptureViewList final : public capture::CaptureBytesProvider {
 public:
  explicit CaptureViewList(std::span<const std::string_view> views) : views_(views) {}
  std::string_view bytes(std::size_t i) const override {
    // A view index past the list throws a logic_error instead of reading out of range.
    if (i >= views_.size()) throw std::logic_error("a capture index names a view of the list");
    return views_[i];
  }

 private:
  std::span<const std::string_view> views_;
};

class JobCaptureList final : public capture::CaptureBytesProvider {
 public:
  JobCaptureList(JobOrderSource& source, std::vector<EchoEntry> entries)
      : source_(source), entries_(std::move(entries)) {}
  std::string_view bytes(std::size_t i) const override {
    if (i >= entries_.size()) throw std::logic_error("a capture index names a job of the list");
    // The bytes come from the source on each call, through the entry's job number.
    return source_.capture_bytes(entries_[i].job);
  }
  std::size_t job_capture_count() const { return entries_.size(); }

 private:
  JobOrderSource& source_;
  std::vector<EchoEntry> entries_;
};

// Refused and Buffers answers go to the step, whose word (true: stop) it returns.
class ForwardCaptureResult final : public capture::CaptureSink {
 public:
  // Holds only a reference, so the step must outlive this sink.
  explicit ForwardCaptureResult(const std::function<bool(std::size_t, CaptureAnswer)>& step) : step_(step) {}
  bool deliver(std::size_t i, CaptureAnswer answer) override {
    if (std::holds_alternative<capture::CaptureLegacy>(answer)) unreachable_legacy();
    return step_(i, std::move(answer));
  }

 private:
  const std::function<bool(std::size_t, CaptureAnswer)>& step_;
};

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  // Example: saturating_mul(2, 2^63) gives UINT64_MAX instead of wrapping to 0.
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// Synthesizes a group's representatives and applies each answer in representative order.
void synthesize_group(GroupEnvironment& env, const capture::CaptureSynthArgs& args,
                      const std::optional<std::vector<std::optional<std::string_view>>>& gathered) {
  // `i` passed to job_triangles_task is the position among representatives, not a job number.
  const std::size_t r = env.representatives.size();
  const std::function<bool(std::size_t, CaptureAnswer)> step = [&](std::size_t i, CaptureAnswer answer) {
    job_triangles_task(env, i, std::move(answer));
    return false;
  };
  ForwardCaptureResult forward(step);
  // Without gathered bytes, every representative is read from the source in a single serial
  // synthesis call.
  if (!gathered) {
    std::vector<EchoEntry> entries;
    entries.reserve(r);
    for (std::size_t p : env.representatives) entries.push_back(env.members[p]);
    JobCaptureList list(env.source, std::move(entries));
    capture::synthesize_capture(list, 0, list.job_capture_count(), args, false, forward);
    return;
  }
  std::vector<std::string_view> views(r);
  for (std::size_t i = 0; i < r; ++i) {
    const std::uint64_t g = env.members[env.representatives[i]].job;
    // A job missing from the gathered list, or gathered as empty, is synthesized from an empty
    // view.
    if (g < gathered->size() && (*gathered)[g]) views[i] = *(*gathered)[g];
  }
  const std::uint64_t threads = worker_count();
  // With fewer than 2 workers or a single representative, scheduling would add nothing, so one
  // call covers all.
  if (threads < 2 || r == 1) {
    CaptureViewList list(views);
    capture::synthesize_capture(list, 0, r, args, false, forward);
    return;
  }
  // Each scheduled range builds its own list and sink over the shared views; `deliver` is the
  // scheduler's sender.
  const CaptureRun run = [&args, &views](std::size_t start, std::size_t end,
                                         const std::function<bool(std::size_t, CaptureAnswer)>& deliver) {
    CaptureViewList list(views);
    ForwardCaptureResult sink(deliver);
    capture::synthesize_capture(list, start, end, args, false, sink);
  };
  schedule_captures(views, threads, run, [&](std::size_t i, CaptureAnswer answer) {
    if (std::holds_alternative<capture::CaptureLegacy>(answer)) unreachable_legacy();
    job_triangles_task(env, i, std::move(answer));
  });
}

}  // namespace

std::uint64_t capture_answer_size(const CaptureAnswer& answer) {
  // Answers other than Buffers count as 0 bytes.
  const auto* b = std::get_if<capture::CaptureBuffers>(&answer);
  if (!b) return 0;
  const synthesis::SynthesisBuffers& l = b->buffers;
  std::uint64_t eights = l.points.size() + l.normals.size();
  for (const synthesis::SurfaceFrame& f : l.frames) eights += f.cells.size();
  std::uint64_t fours = 0;
  if (l.cell_area) fours += l.cell_area->size();
  if (l.cell_tris) fours += l.cell_tris->size();
  if (l.cell_tris_offsets) fours += l.cell_tris_offsets->size();
  // 100 points, 100 normals, one frame of 50 cells and 50 cell areas give 8·250 + 4·50 = 2200.
  return 8 * eights + 4 * fours;
}

void schedule_captures(std::span<const std::string_view> views, std::uint64_t threads, const CaptureRun& run,
                       const std::function<void(std::size_t, CaptureAnswer)>& apply) {
  const std::size_t r = views.size();
  const auto size = [&](std::size_t c) { return static_cast<std::uint64_t>(views[c].size()); };
  struct Chunk {
    std::size_t start, end;
  };
  std::vector<Chunk> chunks;
  for (std::size_t l = 0; l < r;) {
    std::size_t e = l + 1;
    // Two neighbouring views form one chunk when their combined size fits kPairedCaptureBytes.
    // Otherwise a view runs alone; the pairing is greedy from the left.
    if (l + 1 < r && size(l) + size(l + 1) <= kPairedCaptureBytes) e = l + 2;
    chunks.push_back({l, e});
    l = e;
  }
  if (threads == 0) threads = 1;
  // The budget is absent when threads × kBudgetPerThread would overflow, and then only the task
  // count limits spawning.
  const std::optional<std::uint64_t> budget =
      threads > UINT64_MAX / kBudgetPerThread ? std::nullopt : std::optional<std::uint64_t>(threads * kBudgetPerThread);
  // Estimated answer bytes per capture byte. It starts at kInitialLayoutFactor and only grows.
  std::uint64_t factor = kInitialLayoutFactor;
  // Each representative's estimate is recorded at spawn and released when its answer arrives.
  std::vector<std::uint64_t> est(r, 0);
  // Until the first Buffers answer, one task runs at a time over one view, so the factor is
  // calibrated before wider spawning.
  bool warm = false;
  std::uint64_t in_flight = 0, in_flight_bytes = 0;
  std::size_t next = 0, next_chunk = 0;
  // Answers that arrive ahead of `next` wait here, so `apply` sees representatives strictly in
  // order.
  std::map<std::size_t, std::pair<CaptureAnswer, std::uint64_t>> parked;

  struct Message {
    enum class Kind { Answer, Done, Fault } kind = Kind::Done;
    std::size_t index = 0;
    CaptureAnswer answer;
    std::exception_ptr fault;
  };
  Channel<Message> channel;
  // Shared so spawned tasks keep the flag alive. Their deliver returns it, telling synthesis to
  // stop once a fault is seen.
  const auto stop = std::make_shared<std::atomic<bool>>(false);

  run_scoped([&](TaskScope& scope) {
    while (next < r) {
      // 1 task while cold, 2 × threads once warm.
      const std::uint64_t max_in_flight = warm ? saturating_mul(2, threads) : 1;
      while (next_chunk < chunks.size() && in_flight < max_in_flight) {
        Chunk& chunk = chunks[next_chunk];
        // A cold pass takes only the chunk's first view and advances chunk.start, so the rest of
        // the chunk is taken later.
        const std::size_t part_end = warm ? chunk.end : chunk.start + 1;
        std::uint64_t total = in_flight_bytes;
        for (std::size_t c = chunk.start; c < part_end; ++c) total = saturating_add(total, saturating_mul(factor, size(c)));
        // The budget applies only while bytes are in flight, so one oversize chunk still runs
        // rather than stalling the loop.
        if (in_flight_bytes != 0 && budget && total > *budget) break;
        const std::size_t start = chunk.start;
        if (part_end == chunk.end) {
          ++next_chunk;
        } else {
          chunk.start = start + 1;
        }
        for (std::size_t c = start; c < part_end; ++c) est[c] = saturating_mul(factor, size(c));
        // Each task sends its Answer messages, then one Done. An exception sends a Fault instead
        // of the Done.
        scope.spawn([&channel, &run, stop, start, part_end] {
          try {
            run(start, part_end, [&channel, &stop](std::size_t i, CaptureAnswer answer) {
              channel.send(Message{Message::Kind::Answer, i, std::move(answer), nullptr});
              return stop->load();
            });
            channel.send(Message{});
          } catch (...) {
            channel.send(Message{Message::Kind::Fault, 0, {}, std::current_exception()});
          }
        });
        ++in_flight;
        in_flight_bytes = total;
      }
      Message m = channel.receive();
      if (m.kind == Message::Kind::Done) {
        // Done frees a task slot only; bytes are released per answer.
        --in_flight;
      } else if (m.kind == Message::Kind::Fault) {
        // The flag is set before rethrowing, so tasks still running are told to stop.
        stop->store(true);
        std::rethrow_exception(m.fault);
      } else {
        if (m.index >= r) throw std::logic_error("an answer names a representative of its group");
        const std::uint64_t answer_size = capture_answer_size(m.answer);
        if (std::holds_alternative<capture::CaptureBuffers>(m.answer)) {
          // A 1000-byte view with a 6000-byte answer raises the factor to at least 6. An empty
          // view divides by 1.
          factor = std::max(factor, answer_size / std::max<std::uint64_t>(size(m.index), 1));
          warm = true;
        }
        in_flight_bytes = saturating_add(in_flight_bytes, answer_size);
        // Replaces the estimate with the real size: estimate 4000 and answer 6000 raise in-flight
        // bytes by 2000 while parked.
        in_flight_bytes -= std::min(in_flight_bytes, est[m.index]);
        parked.emplace(m.index, std::make_pair(std::move(m.answer), answer_size));
      }
      // Applies every parked answer that continues the sequence from `next`, releasing each one's
      // size after it is applied.
      for (auto it = parked.find(next); it != parked.end(); it = parked.find(next)) {
        auto [answer, answer_size] = std::move(it->second);
        parked.erase(it);
        apply(next, std::move(answer));
        in_flight_bytes -= std::min(in_flight_bytes, answer_size);
        ++next;
      }
    }
  });
}

Result<CaptureStreamOutput, SurfaceMergeError> stream_job_captures(std::span<const JoinJob> jobs,
                                                                   std::span<const JobRoot> roots,
                                                                   JobOrderSource& source, PositionsSink& sink,
                                                                   std::vector<JoinFallback>& fallbacks,
                                                                   bool emit_cell_tris) {
  const std::size_t n = jobs.size();
  // `roots` must pair one to one with `jobs`.
  if (roots.size() != n) throw std::logic_error("every job of the stream has its root");
  // 1 marks a job whose triangles came from its stored table. Its later no_hash, no_echo and
  // not_clipped fallbacks are then skipped.
  std::vector<std::uint8_t> marks(n, 0);
  std::vector<std::optional<JobTriangleState>> states(n);
  std::vector<EchoGroup> groups;
  // Stays false when no job has a table used or a capture. The output is then returned with no
  // offsets at all, not even the leading 0.
  bool synthesis_phase = false;

  for (std::size_t g = 0; g < n; ++g) {
    const bool has = source.has_capture(g);
    const surface_archive::SurfaceResultColumns& columns = jobs[g].columns;
    if (emit_cell_tris && columns.triangles) {
      const surface_archive::TriangleTable& t = *columns.triangles;
      JobTriangleState state;
      const std::size_t m = t.mask.size();
      if (t.offsets.size() < m + 1) throw std::logic_error("a triangle table has an offset per cell");
      state.cell_triangles.reserve(m);
      // Nine values per triangle (three corners of three coordinates): offsets [0,18,27] give
      // cells of 2 and 1 triangles.
      for (std::size_t k = 0; k < m; ++k) state.cell_triangles.push_back((t.offsets[k + 1] - t.offsets[k]) / 9);
      state.drawn = t.mask;
      state.outline_counts.assign(columns.surface_count(), 0);
      // A job with both a table and a capture is noted as already_present, yet it still goes on to
      // the echo checks and grouping.
      if (has) fallbacks.push_back({g, "already_present", std::nullopt});
      std::vector<float> narrowed(t.values.size());
      std::transform(t.values.begin(), t.values.end(), narrowed.begin(),
                     [](double v) { return static_cast<float>(v); });
      sink.positions(g, narrowed);
      states[g] = std::move(state);
      marks[g] = 1;
      synthesis_phase = true;
      if (!has) continue;
    } else {
      if (!has) continue;
      synthesis_phase = true;
    }
    const json::Value root = roots[g].value();
    const char* reason = nullptr;
    std::optional<SurfaceSynthParams> echo;
    const std::optional<json::Value> hash = root.find("sensor-layout-hash");
    // A missing, non-string or empty hash gives no_hash.
    if (!hash || !hash->is_string() || hash->as_string().empty()) {
      reason = "no_hash";
    } else {
      const std::optional<json::Value> params = root.find("synth-params");
      if (params) echo = surface_response::synth_params_from_value(*params);
      // Absent or unreadable parameters, or an unknown mode, give no_echo.
      if (!echo || !known_mode(echo->mode)) reason = "no_echo";
    }
    if (reason) {
      if (marks[g] == 0) fallbacks.push_back({g, reason, std::nullopt});
      continue;
    }
    // When cell triangles are asked for, a job without its own table needs partial_cells in its
    // echo.
    if (emit_cell_tris && marks[g] == 0 && !echo->partial_cells) {
      fallbacks.push_back({g, "not_clipped", std::nullopt});
      continue;
    }
    EchoEntry entry{g, std::string(hash->as_string())};
    // A linear search: a job joins the first group whose echo matches, and groups keep their
    // first-seen order.
    const auto group = std::find_if(groups.begin(), groups.end(),
                                    [&](const EchoGroup& e) { return same_echo(e.params, *echo); });
    if (group != groups.end()) {
      group->jobs.push_back(std::move(entry));
    } else {
      groups.push_back(EchoGroup{std::move(*echo), {}});
      groups.back().jobs.push_back(std::move(entry));
    }
  }

  CaptureStreamOutput out;
  if (!synthesis_phase) return out;

  // Gathered once and shared by all groups.
  const auto gathered = source.gather_in_job_order();
  for (const EchoGroup& group : groups) {
    const std::string text = params_text(group.params, emit_cell_tris);
    FitContext fit{group.jobs, group.params, jobs, marks, states, emit_cell_tris, sink, fallbacks};
    capture::ContentMap<std::vector<std::size_t>> sharing;
    GroupEnvironment env{{}, group.jobs, source, text, sharing, fit};
    for (std::size_t p = 0; p < group.jobs.size(); ++p) {
      // A job without a content key is its own representative, never shared and never looked up in
      // the cache.
      const std::optional<capture::ContentKey> key = source.capture_key(group.jobs[p].job);
      if (!key) {
        env.representatives.push_back(p);
        continue;
      }
      // A layout cached for this key and parameter text is applied with no synthesis.
      if (capture::SharedLayout cached = source.cached_synthesis(*key, text)) {
        join_job_triangles(fit, p, std::variant<SharedLayout, std::string>(std::move(cached)));
        continue;
      }
      // The first job with a key becomes the representative; sharing lists every position that
      // reuses its answer.
      auto [slot, fresh] = sharing.try_emplace(*key);
      if (fresh) env.representatives.push_back(p);
      slot->second.push_back(p);
    }
    if (!env.representatives.empty()) synthesize_group(env, synth_args(group.params, emit_cell_tris), gathered);
  }

  // Stable, so the fallbacks of one job keep the order they were added in.
  std::stable_sort(fallbacks.begin(), fallbacks.end(),
                   [](const JoinFallback& a, const JoinFallback& b) { return a.job < b.job; });

  std::uint64_t cells_total = 0;
  for (const JoinJob& job : jobs) cells_total += job.columns.cell_count();
  CellTriangleTable table;
  if (emit_cell_tris) {
    // One triangle end per cell plus a leading 0, surface and triangle ends per job plus a leading
    // 0, and two anchors per job.
    table.triangles.reserve(cells_total + 1);
    table.drawn.reserve(cells_total);
    table.group_surfaces.reserve(n + 1);
    table.group_triangles.reserve(n + 1);
    table.group_engaged.reserve(n);
    table.anchors.reserve(2 * n);
    table.triangles.push_back(0);
    table.group_surfaces.push_back(0);
    table.group_triangles.push_back(0);
  }
  out.outline_offsets.push_back(0);
  // Running totals of triangles (t), outline entries (o) and surfaces (s).
  std::uint64_t t = 0, o = 0, s = 0;
  // Returns false once the total reaches 2^32: 2^32 - 1 still fits.
  const auto bump = [](std::uint64_t& total, std::uint64_t add) {
    total += add;
    return total < kU32Limit;
  };
  for (std::size_t g = 0; g < n; ++g) {
    const JoinJob& job = jobs[g];
    const std::size_t cells = job.columns.cell_count();
    const std::size_t surfaces = job.columns.surface_count();
    if (const std::optional<JobTriangleState>& state = states[g]) {
      // Each cell's entry is the running triangle end after that cell.
      for (std::uint32_t c : state->cell_triangles) {
        if (!bump(t, c)) return fail(too_many_triangles());
        if (emit_cell_tris) table.triangles.push_back(static_cast<std::uint32_t>(t));
      }
      if (emit_cell_tris) table.drawn.insert(table.drawn.end(), state->drawn.begin(), state->drawn.end());
      for (std::uint32_t c : state->outline_counts) {
        if (!bump(o, c)) return fail(too_many_triangles());
        out.outline_offsets.push_back(static_cast<std::uint32_t>(o));
      }
      out.outline.insert(out.outline.end(), state->outline.begin(), state->outline.end());
      if (emit_cell_tris) table.group_engaged.push_back(1);
    } else {
      if (emit_cell_tris) {
        // A job without state repeats the current end for every cell, so each of its cells spans
        // zero triangles and none is drawn.
        table.triangles.insert(table.triangles.end(), cells, static_cast<std::uint32_t>(t));
        table.drawn.insert(table.drawn.end(), cells, 0);
      }
      // Its surfaces get empty outline ranges at the current outline end.
      out.outline_offsets.insert(out.outline_offsets.end(), surfaces, static_cast<std::uint32_t>(o));
      if (emit_cell_tris) table.group_engaged.push_back(0);
    }
    // The surface total is capped as well and fails with the same triangle text.
    if (!bump(s, surfaces)) return fail(too_many_triangles());
    if (emit_cell_tris) {
      table.group_surfaces.push_back(static_cast<std::uint32_t>(s));
      table.group_triangles.push_back(static_cast<std::uint32_t>(t));
      table.anchors.push_back(job.anchor_x);
      table.anchors.push_back(job.anchor_y);
    }
  }
  if (emit_cell_tris) out.table = std::move(table);
  return out;
}

}  // namespace om::surface_join
