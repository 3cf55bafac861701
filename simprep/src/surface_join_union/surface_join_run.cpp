/*
 * Drives a surface join from raw inputs. run_surface_join checks lengths, decodes every archive
 * under a shared byte budget, turns each into a JoinJob, and joins them with store-backed
 * captures, keeping positions per job and the id and key pairs it consumed. join_columns_blob
 * joins one pre-built columns blob with no captures and drops a placeholder aggregate. The
 * remaining helpers format join outputs for the host and release the consumed captures in the
 * store.
 */
#include "surface_join_union/surface_join_run.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <variant>

#include "capture_store/capture_source.h"
#include "core/byte_budget.h"
#include "core/parallel.h"
#include "json/json_reader.h"
#include "result_archive/result_archive.h"
#include "surface_archive/surface_result.h"
#include "surface_join_union/surface_join_union.h"

namespace om::surface_join {

// When set, every decode throws bad_alloc before inflating anything; relaxed order is enough
// because only the flag's value is read.
std::atomic<bool> join_decode_allocation_fails_for_tests{false};

namespace {

using surface_archive::SurfaceRead;
using surface_archive::SurfaceResultColumns;

using Decoded = Result<SurfaceRead, SurfaceResultError>;

// The inflated buffer is claimed from the budget as it grows and handed back once read.
Decoded decode_one(std::span<const std::uint8_t> archive, const surface_archive::SurfaceReadLimits& limits,
                   ByteBudget& budget, std::uint64_t& held) {
  // The share claims inflated bytes against the shared budget. held takes the share's total, or
  // the archive size when the share claimed nothing.
  ByteBudget::Share share(budget);
  if (join_decode_allocation_fails_for_tests.load(std::memory_order_relaxed)) throw std::bad_alloc();
  auto content = inflate_result_archive(archive, {}, StoredEntry::Borrow, &share);
  held = share.held() != 0 ? share.held() : archive.size();
  if (!content) return fail(SurfaceResultError::archive_failed(content.error().message()));
  return surface_archive::read_surface_result(content.value().span(), limits);
}

class StorePositions final : public PositionsSink {
 public:
  explicit StorePositions(std::vector<std::vector<float>>& lists) : lists_(lists) {}
  // Copies each job's positions into its own list and replaces any earlier ones, because the span
  // may view the layout's floats.
  void positions(std::uint64_t g, std::span<const float> values) override {
    if (g >= lists_.size()) throw std::logic_error("a positions index names a job of the join");
    lists_[g].assign(values.begin(), values.end());
  }

 private:
  std::vector<std::vector<float>>& lists_;
};

}  // namespace

// Lengths has a fixed text, NotSurface wraps the entry id stored in text, and every other kind
// returns text as it is.
std::string SurfaceJoinRunError::message() const {
  switch (kind) {
    case Kind::Lengths:
      return "archives, entry_ids, anchors and job_ids must name the same jobs";
    case Kind::NotSurface:
      return "surface entry " + text + " returned a non-surface result";
    default:
      return text;
  }
}

Result<SurfaceJoinRun, SurfaceJoinRunError> run_surface_join(const SurfaceJoinInputs& in) {
  const std::size_t n = in.archives.size();
  // anchors holds two numbers per job, at 2i and 2i+1, so n jobs need 2n. job_ids is optional, but
  // when given it needs n entries.
  if (in.entry_ids.size() != n || in.anchors.size() != 2 * n || (in.job_ids && in.job_ids->size() != n)) {
    return fail(SurfaceJoinRunError{SurfaceJoinRunError::Kind::Lengths, {}});
  }
  std::vector<std::optional<Decoded>> decoded(n);
  std::vector<std::uint64_t> held(n, 0);
  ByteBudget budget(in.decode_budget);
  // Each decode isolated: a thread waiting inside one (for its reader's own parallel loops)
  // never takes up another archive, which could then wait for budget the first one holds.
  parallel_for(n >= 2 ? ExecutionPolicy::Parallel : ExecutionPolicy::Sequential, n, [&](std::size_t i) {
    run_isolated([&] { decoded[i] = decode_one(in.archives[i], in.limits, budget, held[i]); });
  });
  std::vector<JoinJob> jobs;
  jobs.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Results are checked in argument order only after all decodes finish, so the failure reported
    // is the first by index.
    Decoded& d = *decoded[i];
    if (!d) return fail(SurfaceJoinRunError{SurfaceJoinRunError::Kind::Read, d.error().message()});
    auto* columns = std::get_if<SurfaceResultColumns>(&d.value());
    if (!columns) return fail(SurfaceJoinRunError{SurfaceJoinRunError::Kind::NotSurface, in.entry_ids[i]});
    jobs.push_back(JoinJob{in.entry_ids[i], std::move(*columns), in.anchors[2 * i], in.anchors[2 * i + 1]});
    // Each decoded slot is released as soon as its columns move into the job.
    decoded[i].reset();
  }
  SurfaceJoinRun run;
  // decoded_bytes sums each archive's holding, while decode_peak is the budget's high mark across
  // concurrent decodes.
  for (const std::uint64_t h : held) run.decoded_bytes += h;
  run.decode_peak = budget.peak();
  run.positions.resize(n);
  std::vector<std::optional<std::string>> ids(n);
  // Job ids are kept only when a store is given as well; otherwise every id stays empty.
  if (in.job_ids && in.store) ids.assign(in.job_ids->begin(), in.job_ids->end());
  {
    capture::StoreCaptures source(ids, in.store);
    for (std::size_t i = 0; i < n; ++i) {
      // Records, in argument order, each job that has both an id and a capture key;
      // release_joined_jobs later releases exactly these pairs.
      if (const auto key = source.capture_key(i); key && ids[i]) run.consumed.emplace_back(*ids[i], *key);
    }
    StorePositions sink(run.positions);
    auto joined = join_surface_results(std::move(jobs), source, sink, in.emit_cell_tris);
    if (!joined) return fail(SurfaceJoinRunError{SurfaceJoinRunError::Kind::Merge, joined.error().message()});
    run.join = std::move(joined.value());
  }
  return run;
}

namespace {

// The capture source of a columns blob: no job has a capture.
class NoCaptures final : public capture::CaptureSource {
 public:
  bool has_capture(std::uint64_t) const override { return false; }
  std::string_view capture_bytes(std::uint64_t) const override { return {}; }
  std::optional<std::vector<std::optional<std::string_view>>> capture_list() const override { return std::nullopt; }
  std::optional<capture::ContentKey> capture_key(std::uint64_t) const override { return std::nullopt; }
  capture::SharedLayout cached_synthesis(const capture::ContentKey&, std::string_view) const override { return {}; }
  void cache_synthesis(const capture::ContentKey&, std::string, capture::SharedLayout) override {}
  void release(std::uint64_t) override {}
};

// Returns the string under layout-key in the root JSON object. Bad JSON, a non-object root, a
// missing key or a non-string value each give none.
std::optional<std::string> layout_key_of(std::string_view root_json) {
  auto doc = json::parse(root_json);
  if (!doc) return std::nullopt;
  const json::Value root = doc.value().root();
  if (!root.is_object()) return std::nullopt;
  const std::optional<json::Value> key = root.find("layout-key");
  if (!key || !key->is_string()) return std::nullopt;
  return std::string(key->as_string());
}

}  // namespace

Result<ColumnsBlobRead, std::string> join_columns_blob(std::span<const std::uint8_t> data,
                                                       bool values_in_place) {
  ColumnsBlobRead out;
  // One job joins alone: its value column is the join's as it is, so it can stay in the frame
  // until the host writes it, and cell areas of a frame without them are never read.
  auto read = surface_archive::read_surface_result(data, surface_archive::SurfaceReadLimits{},
                                                   values_in_place ? &out.values_in_frame : nullptr);
  if (!read) return fail(read.error().message());
  auto* columns = std::get_if<SurfaceResultColumns>(&read.value());
  if (!columns) return fail(std::string("the blob holds no surface result"));
  out.layout_key = layout_key_of(columns->root_json);
  std::vector<JoinJob> jobs;
  // A single job with zero anchors and a fixed entry id. With no captures, a discarding sink and
  // cell triangles off, no positions are produced.
  jobs.push_back(JoinJob{"columns", std::move(*columns), 0.0, 0.0});
  NoCaptures none;
  DiscardPositions sink;
  auto joined = join_surface_results(std::move(jobs), none, sink, false);
  if (!joined) return fail(joined.error().message());
  out.join = std::move(joined.value());
  std::string aggregates;
  out.join.aggregates.write(aggregates);
  // Every group empty (or none at all): the blob's placeholder group, not the run's.
  bool only_empty = true;
  if (auto doc = json::parse(aggregates); doc && doc.value().root().is_object()) {
    for (json::Member m : doc.value().root().members()) {
      only_empty = only_empty && m.value.is_object() && m.value.size() == 0;
    }
  }
  if (only_empty) out.join.aggregates = area_surface::AggregateAccumulator{};
  return out;
}

// Returns reasons sorted and deduplicated, without already_present: b, a, b, already_present gives
// a, b.
std::vector<std::string> fallback_reasons(const std::vector<JoinFallback>& fallbacks) {
  std::vector<std::string> out;
  for (const JoinFallback& f : fallbacks) {
    if (f.reason != "already_present") out.push_back(f.reason);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Builds an object keyed by surface number, with each members_json pasted in as given. Surfaces 3
// and 5 with [1] and [] give {"3":[1],"5":[]}, and no extras give {}.
std::string extras_json(const std::vector<SurfaceExtra>& extras) {
  std::string out = "{";
  for (const SurfaceExtra& e : extras) {
    // Every member except the first gets a leading comma; the first is detected by out still
    // holding only the opening brace.
    if (out.size() > 1) out += ',';
    out += '"' + std::to_string(e.surface) + "\":";
    out += e.members_json;
  }
  out += '}';
  return out;
}

void release_joined_jobs(capture::CaptureStoreState& store,
                         const std::vector<std::pair<std::string, capture::ContentKey>>& consumed) {
  for (const auto& [id, key] : consumed) store.release(id, key);
}

}  // namespace om::surface_join
