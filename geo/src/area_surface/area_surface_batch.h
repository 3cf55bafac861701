#pragma once
// Reading one surface job of an area run: its metadata document (the service's response with the
// per-cell data taken out) and the raw little-endian buffers that carry that per-cell data.
//
//   auto checked = check_job_buffers(input);        // stage A: whole-element buffer lengths
//   if (!checked) ... checked.error().message()     // plain text, before the merger is consulted
//   auto job = read_surface_job(checked.value());   // stage B: everything else
//
// Stage A is cheap and runs while the caller may still hold locks of its own; stage B reads,
// validates and copies, and refuses with the `SurfaceMergeError` job text ("surface \"<job>\":
// …"). The job borrows the metadata text: keep it alive until the job is merged or dropped.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "errors/surface_errors.h"
#include "json/json_document.h"
#include "json/json_error.h"
#include "json/json_record.h"

namespace om::area_surface {

using ByteSpan = std::span<const std::uint8_t>;

// The job's cell triangles, in this order: job-wide f64 coordinates; u32 slot bounds into them
// (slot k is entry k up to entry k + 1); i32 slot of every cell of every surface (negative:
// masked); u32 per-surface cut of the cell indices; one presence byte per surface.
struct JobTriangleBuffers {
  ByteSpan values;
  ByteSpan offsets;
  ByteSpan cells;
  ByteSpan cell_offsets;
  ByteSpan present;
};

// One job as the host hands it over; every view is borrowed for the call.
struct JobInput {
  std::string_view entry_id;
  std::string_view metadata_json;
  ByteSpan ids;            // surface ids, UTF-8, back to back
  ByteSpan id_offsets;     // u32: n + 1 byte offsets into `ids`
  ByteSpan values;         // f64: every surface's values, back to back
  ByteSpan value_offsets;  // u32: n + 1 element offsets into `values`
  std::optional<JobTriangleBuffers> triangles;
  double sw_x = 0.0;
  double sw_y = 0.0;
};

// A stage A refusal: an offset or index buffer that does not hold whole 4-byte lanes.
struct JobBufferError {
  enum class Kind : std::uint8_t { PartialU32, PartialI32, Count };
  Kind kind;
  std::string_view buffer;  // the buffer's name in the text
  std::string message() const;
};

// Proof that stage A passed; only check_job_buffers makes one.
class CheckedJobInput {
 public:
  const JobInput& input() const { return input_; }

 private:
  friend Result<CheckedJobInput, JobBufferError> check_job_buffers(const JobInput& input);
  explicit CheckedJobInput(const JobInput& input) : input_(input) {}
  JobInput input_;
};

// Stage A: every offset and index buffer holds whole 4-byte lanes.
Result<CheckedJobInput, JobBufferError> check_job_buffers(const JobInput& input);

// One surface's cell triangles, already in the layout the merged run hands out: the coordinates
// of every drawn cell, cell after cell; cells + 1 offsets from 0 (a masked cell, or a drawn cell
// whose slot is empty, repeats the previous offset); one byte per cell, 1 drawn and 0 masked.
struct CellTriangles {
  std::vector<double> values;
  std::vector<std::uint32_t> offsets;
  std::vector<std::uint8_t> drawn;
};

struct JobSurface {
  std::string id;
  json::Value metadata;  // an object inside the job's document
  std::vector<double> values;
  std::optional<CellTriangles> cell_triangles;  // absent: no triangle buffers, or presence 0
};

struct SurfaceJob {
  std::string entry_id;
  json::OwnedValue document;  // the metadata root; `metadata` and `aggregates` point into it
  std::vector<JobSurface> surfaces;
  std::vector<json::Member> aggregates;  // group key -> value, in document order
  std::optional<double> min_legend;
  std::optional<double> max_legend;
  std::uint64_t sensor_count = 0;
  std::optional<std::uint32_t> surfgrid_version;
  double sw_x = 0.0;
  double sw_y = 0.0;
};

// Every cell naming a slot receives its own copy, so a small job could demand far more memory
// than it carries; a job whose copies add up past this many values is refused before anything is
// copied. It also keeps every surface's triangle offsets within u32.
inline constexpr std::uint64_t kMaxCopiedTriangleValues = 268435456;  // 2 GiB of f64
static_assert(kMaxCopiedTriangleValues <= 0xFFFFFFFFu);

// Stage B: the job, or the job text of the first fault in the documented order.
Result<SurfaceJob, SurfaceMergeError> read_surface_job(const CheckedJobInput& checked);

// JSON text that must hold one object: document order, a repeated key in its first place with
// the value read last, numbers in the kind of their literal (u64, i64, f64), at most 127 levels.
// Anything else is the reader's own error (a non-object root: "invalid type: …, expected a map").
Result<json::OwnedValue, json::JsonError> parse_metadata_object(std::string_view text);

}  // namespace om::area_surface
