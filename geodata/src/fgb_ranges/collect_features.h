#pragma once
// Size-prefixed features read from a stream and converted one by one (both decodes): the
// 4-byte size, the feature's bytes copied with their prefix into the 8-aligned scratch,
// verified, then written as JSON by the one converter.

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "fgb_ranges/feature_json.h"
#include "fgb_ranges/fgb_error.h"
#include "fgb_ranges/fgb_wire.h"
#include "fgb_ranges/range_stream.h"

namespace om::fgb {

class FeatureReader {
 public:
  FeatureReader(RangeStream& stream, FeatureConverter& converter)
      : stream_(stream), converter_(converter) {}

  // The next feature appended to `out` with its envelope; none when fewer than 4 bytes remain.
  Result<std::optional<Envelope>, FgbDecodeError> next(std::string& out);
  // From now on, features whose envelope does not meet `box` are checked but not appended
  // (their envelope still comes back for the caller's own test).
  void only_meeting(const Box& box) { only_meeting_ = box; }

 private:
  RangeStream& stream_;
  FeatureConverter& converter_;
  AlignedScratch scratch_;
  std::optional<Box> only_meeting_;
};

// Reads features until the stream ends or, when `count` is above 0, that many were read;
// `keep(envelope)` decides whether each stays in `out` (features are joined with commas).
template <class Keep>
Status<FgbDecodeError> fgb_collect_features(FeatureReader& reader, std::uint64_t count,
                                            std::string& out, Keep&& keep) {
  bool first = true;
  for (std::uint64_t read = 0; count == 0 || read < count; ++read) {
    const std::size_t mark = out.size();
    if (!first) out += ',';
    auto next = reader.next(out);
    if (!next.ok()) return fail(std::move(next).error());
    if (!next.value()) {
      out.resize(mark);
      break;
    }
    if (keep(*next.value())) {
      first = false;
    } else {
      out.resize(mark);
    }
  }
  return Ok{};
}

}  // namespace om::fgb
