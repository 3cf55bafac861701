/*
 * Builds Idempotency-Key digests by feeding the tag, the run id, the job key and the attempt into
 * SHA-256 in one fixed order. The one-off function and the per-run class share the same two
 * feeding steps, so they give equal digests for equal pieces.
 */
#include "submission/idempotency_key.h"

#include <charconv>

namespace om::submission {
namespace {

void feed_run(hash::Sha256& h, std::string_view run_id) {
  h.update(kIdempotencyTag).update(run_id).update("|");
}

void feed_key(hash::Sha256& h, std::string_view job_key, std::uint32_t attempt) {
  // Ten chars hold any uint32 in decimal, since the largest is 4294967295.
  char digits[10];
  const char* end = std::to_chars(digits, digits + sizeof digits, attempt).ptr;
  h.update(job_key).update("|").update(
      std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

}  // namespace

RunIdempotencyKeys::RunIdempotencyKeys(std::string_view run_id) { feed_run(prefix_, run_id); }

void RunIdempotencyKeys::write(std::string_view job_key, std::uint32_t attempt, char* out) const {
  // Hashing goes on in a copy, so prefix_ stays at the run prefix and write can be called again
  // and again.
  hash::Sha256 h(prefix_);
  feed_key(h, job_key, attempt);
  hash::write_hex_digest(h.finish(), out);
}

std::string idempotency_key(std::string_view run_id, std::string_view job_key,
                            std::uint32_t attempt) {
  hash::Sha256 h;
  feed_run(h, run_id);
  feed_key(h, job_key, attempt);
  return hash::hex_digest(h.finish());
}

}  // namespace om::submission
