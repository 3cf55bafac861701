#pragma once
// OpenSSL digest contexts for the kernel's hashes. No context to be had is a failed allocation
// (std::bad_alloc), and so is a start or copy of the digest that failed for memory (those steps
// allocate the provider's state). Any other failed step on a context we hold (starting the digest,
// copying its state, feeding or finishing it) is an internal fault (std::logic_error): no retry
// cures it.

#include <openssl/evp.h>

namespace om::hash {

// A new context with `md` started on it.
EVP_MD_CTX* started_digest(const EVP_MD* md);
// A new context carrying on from the state of `from`.
EVP_MD_CTX* copied_digest(const EVP_MD_CTX* from);
[[noreturn]] void digest_step_failed();
// Throws for a start or copy that failed: std::bad_alloc when OpenSSL's queued errors (taken off
// the queue here) say memory ran out, else the internal fault.
[[noreturn]] void digest_start_failed();
// Throws the internal fault unless a digest step answered OpenSSL's 1.
inline void check_digest_step(int answer) {
  if (answer != 1) [[unlikely]] digest_step_failed();
}

}  // namespace om::hash
