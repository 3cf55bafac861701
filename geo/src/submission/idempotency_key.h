#pragma once
// The Idempotency-Key of one tile submit: SHA-256 over "om-idem-v1|", the run id, "|", the job
// key, "|" and the attempt in decimal, as 64 lowercase hex digits. Pieces are neither escaped nor
// checked, so run id "a|b" with job key "c" hashes like run id "a" with job key "b|c"; within one
// run id no two (job key, attempt) pairs meet, since the attempt holds no "|". Every byte is
// fixed: a resumed run, also one resumed across a kernel upgrade, must send the same value.

#include <cstdint>
#include <string>
#include <string_view>

#include "hash/sha256.h"

namespace om::submission {

inline constexpr std::string_view kIdempotencyTag = "om-idem-v1|";
inline constexpr std::size_t kIdempotencyKeyLength = 64;

std::string idempotency_key(std::string_view run_id, std::string_view job_key,
                            std::uint32_t attempt);

// The keys of one run id: the tag and the run id are hashed once, and each key continues from a
// copy of that state.
class RunIdempotencyKeys {
 public:
  explicit RunIdempotencyKeys(std::string_view run_id);
  // Writes the key's 64 digits at `out`.
  void write(std::string_view job_key, std::uint32_t attempt, char* out) const;

 private:
  hash::Sha256 prefix_;
};

}  // namespace om::submission
