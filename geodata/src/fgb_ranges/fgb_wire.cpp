/*
 * Implements the signature check, the reusable 8-aligned scratch and the FlatBuffers verification
 * of header and feature tables. Both verifications share one set of limits and require alignment,
 * which is why each table is first copied into the scratch. A passing table's pointer points into
 * that scratch and is only good until its next prepare.
 */
#include "fgb_ranges/fgb_wire.h"

#include <cstring>

namespace om::fgb {

bool magic_matches(std::span<const std::uint8_t> first8) {
  // Byte 3 is the major version and is accepted below 4; byte 7 is not checked.
  return first8.size() >= kMagicSize && first8[0] == 'f' && first8[1] == 'g' &&
         first8[2] == 'b' && first8[3] < 4 && first8[4] == 'f' && first8[5] == 'g' &&
         first8[6] == 'b';
}

std::uint8_t* AlignedScratch::prepare(std::size_t size) {
  // Always one word more than size/8, so size 16 takes 3 words; the u64 vector gives the 8-byte
  // alignment.
  const std::size_t words = size / 8 + 1;
  if (words_.size() < words) words_.resize(words);
  size_ = size;
  return reinterpret_cast<std::uint8_t*>(words_.data());
}

namespace {

flatbuffers::Verifier::Options verifier_options() {
  flatbuffers::Verifier::Options options;
  options.max_depth = 64;
  options.max_tables = 1000000;
  // Misaligned scalars fail verification instead of being read.
  options.check_alignment = true;
  return options;
}

}  // namespace

Result<const wire::Header*, FgbDecodeError> verify_header(std::span<const std::uint8_t> from8,
                                                          AlignedScratch& scratch) {
  // The caller has bounded the length to kMaxHeaderLen, far below the verifier's limit.
  std::uint8_t* p = scratch.prepare(from8.size());
  std::memcpy(p, from8.data(), from8.size());
  flatbuffers::Verifier verifier(p, from8.size(), verifier_options());
  if (!verifier.VerifySizePrefixedBuffer<wire::Header>(nullptr)) {
    return fail(FgbDecodeError(FgbErrorKind::HeaderInvalid));
  }
  return flatbuffers::GetSizePrefixedRoot<wire::Header>(p);
}

Result<const wire::Feature*, FgbDecodeError> verify_feature(const AlignedScratch& scratch) {
  flatbuffers::Verifier verifier(scratch.data(), scratch.size(), verifier_options());
  if (!verifier.VerifySizePrefixedBuffer<wire::Feature>(nullptr)) {
    return fail(FgbDecodeError(FgbErrorKind::FeatureInvalid));
  }
  return flatbuffers::GetSizePrefixedRoot<wire::Feature>(scratch.data());
}

}  // namespace om::fgb
