/*
 * Rebuilds one capture's layout by running the shared stretch synthesis over a single capture,
 * through a provider that serves that capture for every index and a sink that keeps the one
 * answer. The legacy path pins the current surfgrid version and shapes the legacy synthesis,
 * together with its terrain copy, into the output. The buffer path checks the asked version first
 * and passes the buffers through with the run's terrain flag.
 */
#include "capture/surfaces_from_capture.h"

#include <utility>
#include <variant>

#include "capture/capture_error.h"
#include "capture/synthesize_capture.h"
#include "surfgrid/terrain_entry.h"

namespace om::capture {
namespace {

struct OneCapture final : CaptureBytesProvider {
  std::string_view capture;
  // Serves the same bytes for any index, including the second request made only to word an
  // unreadable ground.
  std::string_view bytes(std::size_t) const override { return capture; }
};

struct KeepAnswer final : CaptureSink {
  std::optional<CaptureAnswer> answer;
  // Returning false never stops the run, and over a single capture the run ends after this one
  // delivery anyway.
  bool deliver(std::size_t, CaptureAnswer a) override {
    answer = std::move(a);
    return false;
  }
};

CaptureAnswer synthesize_one(std::string_view capture, const CaptureSynthArgs& args, bool legacy) {
  OneCapture provider;
  provider.capture = capture;
  KeepAnswer sink;
  // The range 0 to 1 delivers exactly one answer, so `sink.answer` is always set when it is read.
  synthesize_capture(provider, 0, 1, args, legacy, sink);
  return std::move(*sink.answer);
}

}  // namespace

Result<CaptureOutput, std::string> surfaces_from_capture(std::string_view capture, CaptureSynthArgs args,
                                                         bool return_buffers,
                                                         std::optional<std::uint64_t> surfgrid_version) {
  if (!return_buffers) {
    // The legacy shape exists only for the current version: any other explicit version is refused
    // before synthesis.
    if (surfgrid_version && *surfgrid_version != surfgrid::SURFGRID_VERSION) {
      return fail(capture_text(CaptureError::Kind::VersionNeedsBuffers));
    }
    args.surfgrid_version = surfgrid::SURFGRID_VERSION;
    CaptureAnswer answer = synthesize_one(capture, args, true);
    if (auto* refused = std::get_if<CaptureRefused>(&answer)) return fail(std::move(refused->text));
    CaptureLegacy& legacy = std::get<CaptureLegacy>(answer);
    std::optional<surfgrid::TerrainEntry> terrain;
    if (legacy.terrain) terrain = surfgrid::TerrainEntry{legacy.terrain->coordinates, legacy.terrain->indices};
    const bool has_terrain = terrain.has_value();
    auto out = synthesis::surfgrid_output(std::move(legacy.synthesis), legacy.params, terrain, has_terrain, false);
    if (!out) return fail(out.error().message());
    return CaptureOutput{std::move(out).value(), has_terrain};
  }
  // An absent version means the current one; check_surfgrid_version refuses an unsupported one and
  // otherwise gives the version that the run uses.
  auto version = surfgrid::check_surfgrid_version(surfgrid_version.value_or(surfgrid::SURFGRID_VERSION));
  if (!version) return fail(version.error().message());
  args.surfgrid_version = version.value();
  CaptureAnswer answer = synthesize_one(capture, args, false);
  if (auto* refused = std::get_if<CaptureRefused>(&answer)) return fail(std::move(refused->text));
  CaptureBuffers& b = std::get<CaptureBuffers>(answer);
  return CaptureOutput{synthesis::SurfgridOutput{std::move(b.buffers)}, b.has_terrain};
}

}  // namespace om::capture
