#pragma once
// Whether a layout rebuilt from a job's capture is the layout the service computed the job on,
// and if so what the job takes from it: every surface's outline and, on request, its cells'
// triangles. A job that does not fit is reported as a fallback, never refused. Everything here
// runs on the join's thread, one synthesis answer at a time in a fixed order.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "capture/capture_synthesis.h"
#include "capture_store/capture_store.h"
#include "flat_table/growth_safe_table.h"
#include "surface_join/surface_join.h"
#include "surface_join_order/surface_join_order.h"
#include "surface_response/surface_response_records.h"

namespace om::surface_join {

// A member of an echo group: the job's canonical position and the layout hash it echoed.
struct EchoEntry {
  std::uint64_t job = 0;
  std::string hash;
};

// Jobs whose echoed synthesis parameters are equal; `params` are the first job's.
struct EchoGroup {
  surface_response::SurfaceSynthParams params;
  std::vector<EchoEntry> jobs;
};

// The key of the store's synthesis cache for one group: nine fields joined by "|", the floats
// as the hex digits of their bit patterns.
std::string params_text(const surface_response::SurfaceSynthParams& params, bool emit_cell_tris);

// What the fit of one group reads and writes.
struct FitContext {
  const std::vector<EchoEntry>& members;
  const surface_response::SurfaceSynthParams& params;
  std::span<const JoinJob> jobs;
  std::span<const std::uint8_t> marks;  // 1: the stream took the job's server triangles
  std::vector<std::optional<JobTriangleState>>& states;
  bool emit_cell_tris;
  PositionsSink& sink;
  std::vector<JoinFallback>& fallbacks;
};

using SharedLayout = capture::SharedLayout;
using Layout = synthesis::SynthesisBuffers;

struct LayoutFit {
  bool fitted = false;
  std::vector<std::uint64_t> surface_map;  // fitted: the frame of each server surface
  std::string reason;                      // not fitted
  std::optional<std::string> detail;
};

struct OutlineTriangles {
  std::vector<std::uint32_t> counts;  // per server surface
  std::vector<float> values;
};

// The first `n` Unicode characters of a UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n);

LayoutFit check_layout_fit(const Layout& layout, std::string_view echoed_hash, std::uint32_t echoed_version,
                           const surface_archive::SurfaceResultColumns& server);

// The outline of the mapped frames, or the synth_error detail.
std::variant<OutlineTriangles, std::string> check_outline_triangles(const Layout& layout,
                                                                    std::span<const std::uint64_t> surface_map);

// Fits member p to a layout, or records the synthesis error text.
void join_job_triangles(FitContext& ctx, std::size_t p, const std::variant<SharedLayout, std::string>& result);

// One group's state while its answers are applied.
struct GroupEnvironment {
  std::vector<std::size_t> representatives;  // member numbers
  const std::vector<EchoEntry>& members;
  JobOrderSource& source;
  const std::string& params_text;
  capture::ContentMap<std::vector<std::size_t>>& sharing;
  FitContext& fit;
};

// Applies representative i's answer: a layout is cached under its content key and fitted to
// every member that shares the capture, a refusal recorded for the same members.
void job_triangles_task(GroupEnvironment& env, std::size_t i, capture::CaptureAnswer answer);

}  // namespace om::surface_join
