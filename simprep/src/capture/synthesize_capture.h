#pragma once
// The one place a capture's bytes become a layout: a run of consecutive captures synthesized in
// index order, each answer handed on as soon as it is ready. A stretch of consecutive captures
// whose ground texts are byte-identical shares one prepared terrain, so the ground of a tile is
// parsed, merged, hashed and indexed once for all of its jobs.

#include <cstddef>

#include "capture/capture_synthesis.h"

namespace om::capture {

class CaptureSink {
 public:
  // Takes capture i's answer; true asks the run to stop at once.
  virtual bool deliver(std::size_t i, CaptureAnswer answer) = 0;
  // A stretch's terrain was prepared for capture i (how tests count preparations).
  virtual void terrain_prepared(std::size_t /*i*/) {}

 protected:
  ~CaptureSink() = default;
};

// Captures `start` to `end` (half-open): exactly one answer each, in index order, until the sink
// asks to stop; after a stop nothing more is read.
void synthesize_capture(const CaptureBytesProvider& provider, std::size_t start, std::size_t end,
                        const CaptureSynthArgs& args, bool legacy, CaptureSink& sink);

}  // namespace om::capture
