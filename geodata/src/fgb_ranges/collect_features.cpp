/*
 * Reads one size-prefixed feature per call into the reader's scratch, verifies it and has the
 * converter append its JSON, returning its envelope, or nothing once fewer than 4 bytes remain.
 */
#include "fgb_ranges/collect_features.h"

#include <cstring>

namespace om::fgb {

Result<std::optional<Envelope>, FgbDecodeError> FeatureReader::next(std::string& out) {
  std::uint8_t prefix[4];
  if (stream_.read(prefix, 4) < 4) return std::optional<Envelope>{};
  const std::uint64_t size = read_u32_le(prefix);
  // The 32-bit size is held in 64 bits, so adding the prefix cannot wrap.
  if (size + 4 >= kMaxTableSize) return fail(FgbDecodeError(FgbErrorKind::FeatureTooLarge, size));
  // A cut feature fails before the scratch is touched.
  if (stream_.remaining() < size) return fail(FgbDecodeError(FgbErrorKind::FillBuffer));
  const std::size_t total = static_cast<std::size_t>(size) + 4;
  std::uint8_t* p = scratch_.prepare(total);
  std::memcpy(p, prefix, 4);
  stream_.read(p + 4, static_cast<std::size_t>(size));
  auto feature = verify_feature(scratch_);
  if (!feature.ok()) return fail(std::move(feature).error());
  auto envelope = converter_.write(*feature.value(), total, out,
                                   only_meeting_ ? &*only_meeting_ : nullptr);
  if (!envelope.ok()) return fail(std::move(envelope).error());
  return std::optional<Envelope>(envelope.value());
}

}  // namespace om::fgb
