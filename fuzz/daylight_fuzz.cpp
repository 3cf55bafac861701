// The daylight-points frame in both directions. The first byte picks the input's reading: a frame
// (checked by the view and by the result decoder, which must agree), or a worker JSON result.
//
// Oracles: every frame the view accepts is also accepted by the result decoder and written as
// JSON; whenever a written JSON text reads back into a frame, that frame is a fixed point (it is
// accepted by the view and writes the same JSON bytes again); every frame the reader produces
// passes the view.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "binary_result/daylight/encode.h"
#include "binary_result/daylight/json_in.h"
#include "binary_result/daylight/json_out.h"
#include "binary_result/daylight/summary.h"
#include "binary_result/daylight/view.h"
#include "binary_result/result_decode.h"
#include "fuzz_check.h"
#include "json/json_reader.h"

namespace {

using namespace om;

const binary_frame::FrameLimits kLimits{1 << 22, 1 << 18, 1 << 16, 26, 8};

// A frame the view accepted: its JSON, if that reads back, is a fixed point.
void fixed_point(const result::DaylightView& view) {
  fuzz::require(json::parse(result::describe_daylight_frame(view)).ok());
  const std::string text = result::daylight_json_from_view(view);
  auto again = result::daylight_frame_from_worker_json(text, kLimits);
  if (!again) return;
  auto view2 = result::daylight_view_from_frame(again.value().span(), kLimits);
  fuzz::require(view2.ok());
  fuzz::require(result::daylight_json_from_view(view2.value()) == text);
  auto third = result::daylight_frame_from_worker_json(text, kLimits);
  fuzz::require(third.ok());
  const auto a = again.value().span(), b = third.value().span();
  fuzz::require(std::equal(a.begin(), a.end(), b.begin(), b.end()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  if (data[0] & 1) {
    auto view = result::daylight_view_from_frame(rest, kLimits);
    const result::ResultLimits limits{kLimits, UINT64_MAX, 0};
    const bool decoded = result::decode_result_frame(rest, limits).ok();
    if (!view) return 0;
    fuzz::require(decoded);
    fixed_point(view.value());
  } else {
    const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
    auto frame = result::daylight_frame_from_worker_json(text, kLimits);
    if (!frame) return 0;
    auto view = result::daylight_view_from_frame(frame.value().span(), kLimits);
    fuzz::require(view.ok());
    fixed_point(view.value());
  }
  return 0;
}
