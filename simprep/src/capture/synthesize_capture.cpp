/*
 * Walks the captures in index order, reading each one and delivering one answer for it. A capture
 * with a ground object starts a stretch, and the consecutive captures after it that fit share its
 * one prepared terrain. The first capture that does not fit is kept already read in `pending`, so
 * it is not parsed twice and it heads the next round of the outer loop.
 */
#include "capture/synthesize_capture.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace om::capture {
namespace {

using Read = Result<FacadeCapture, std::string>;

// Whether a capture seats by its own rule, a refused word counting as not seating (its run
// reports the word).
bool seats(const FacadeCapture& capture) {
  auto s = capture_seats(capture);
  return s && s.value();
}

}  // namespace

void synthesize_capture(const CaptureBytesProvider& provider, std::size_t start, std::size_t end,
                        const CaptureSynthArgs& args, bool legacy, CaptureSink& sink) {
  std::optional<Read> pending;
  std::size_t i = start;
  while (i < end) {
    Read read = pending ? std::move(*pending) : read_facade_capture(provider.bytes(i));
    pending.reset();
    if (!read) {
      if (sink.deliver(i, CaptureRefused{std::move(read).error()})) return;
      ++i;
      continue;
    }
    if (!read.value().ground_geometry) {
      if (sink.deliver(i, run_capture_synthesis(read.value(), provider, i, nullptr, args, legacy))) return;
      ++i;
      continue;
    }

    // A stretch: its terrain prepared once, for this capture and every following one that fits.
    const std::string ground = *read.value().ground_geometry;
    // The seating terrain is prepared only when the head itself has an alignment member and seats.
    const bool seating_prepared = read.value().terrain_alignment && seats(read.value());
    const std::unique_ptr<const CaptureTerrain> terrain = prepare_capture_terrain(ground, seating_prepared);
    sink.terrain_prepared(i);
    if (sink.deliver(i, run_capture_synthesis(read.value(), provider, i, terrain.get(), args, legacy))) return;
    ++i;
    while (i < end) {
      Read next = read_facade_capture(provider.bytes(i));
      // A follower fits when it reads, has a ground text that is byte-identical, and needs nothing
      // the record lacks. A follower that would seat therefore ends a stretch prepared without
      // seating, while a follower that does not seat may join a seating stretch.
      const bool fits = next && next.value().ground_geometry && *next.value().ground_geometry == ground &&
                        (seating_prepared || !(next.value().terrain_alignment && seats(next.value())));
      if (!fits) {
        // An unreadable or unfitting capture goes to the outer loop, which refuses it or starts a
        // new stretch from it without reading its bytes again.
        pending.emplace(std::move(next));
        break;
      }
      if (sink.deliver(i, run_capture_synthesis(next.value(), provider, i, terrain.get(), args, legacy))) return;
      ++i;
    }
  }
}

}  // namespace om::capture
