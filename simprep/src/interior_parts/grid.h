#pragma once
// The worker's sensor grid of one floor, point for point: a frame over the top face of the floor
// (the bounding box, or the minimum-area rectangle around the convex hull), a raw grid over it at
// the sensor height, and the floor-hit filter that keeps the raw points above a floor triangle.
// All arithmetic is binary64 in the written order (the build never contracts into FMA).
//
// The raw grid is never held: rows are made in blocks, hit-tested on the pool in chunks, and the
// kept points are handed to the sink in raw order, so a floor of 10^8 raw points costs one block.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "interior_parts/field_error.h"
#include "interior_parts/plan.h"
#include "interior_parts/storeys.h"

namespace om::interior {

// Raw grids of this many points or more have their hit tests spread over the pool.
inline constexpr std::uint64_t kParallelHitPoints = 4096;

// One candidate floor triangle with everything its hit test needs that does not depend on the
// point (computed once, in the written order).
struct HitCandidate {
  double ax, ay, az;
  double bx, by, cx, cy;  // the other corners in the plane (the index box)
  double e1x, e1y, e1z, e2x, e2y, e2z;
  double nx, ny, nz;  // unit normal
  double delta;       // (ny·0 + nx·0) − nz
  double d00, d01, d11, r;
};

// A uniform square index of the candidates in the plane. Cell lists hold candidates in ascending
// number; when the lists would pass the entry budget, the candidates covering the most cells are
// kept aside with their cell ranges and merged into each query in number order, so the answers
// are those of the full lists.
class FloorHitIndex {
 public:
  FloorHitIndex(std::vector<HitCandidate> candidates, std::uint64_t entry_budget);

  // Whether the downward ray from the point meets a candidate (first hit in candidate order).
  bool hits(double x, double y, double z) const;

  std::size_t cells_per_side() const { return n_; }
  std::size_t wide_count() const { return wide_.size(); }
  std::uint64_t full_entry_count() const { return full_entries_; }

 private:
  struct CellRange {
    std::uint16_t c0, c1, r0, r1;
  };
  std::size_t column(double x) const;
  std::size_t row(double y) const;

  std::vector<HitCandidate> candidates_;
  double gx_ = 0, gy_ = 0, cx_ = 1, cy_ = 1;
  std::size_t n_ = 1;
  std::uint64_t full_entries_ = 0;
  std::vector<std::uint32_t> offsets_;
  std::vector<std::uint32_t> entries_;
  std::vector<std::uint32_t> wide_;  // candidate numbers, ascending
  std::vector<CellRange> wide_ranges_;
};

// One candidate's test, the point given (step 6 of the grid).
bool candidate_hit(const HitCandidate& c, double x, double y, double z);

// Receives a floor's kept points in raw order, in runs.
using PointSink = std::function<void(std::span<const Point3>)>;

// Streams the floor's sensor points to `sink`, or refuses (field "request").
Status<FieldError> stream_floor_sensor_grid(const SensorGridOptions& options,
                                            std::span<const FloorMesh> meshes,
                                            const PointSink& sink);

// The floor's sensor points as one list (small floors and tests).
Result<std::vector<Point3>, FieldError> floor_sensor_grid(const SensorGridOptions& options,
                                                          std::span<const FloorMesh> meshes);

// The per-floor step of the count: the entry's error, or its grid counted.
Result<FloorCount, FieldError> evaluate_floor(const SensorGridOptions& options,
                                              const std::optional<std::string>& building,
                                              const FloorEntry& floor);

}  // namespace om::interior
