#include "hash/digest_context.h"

#include <openssl/err.h>

#include <new>
#include <stdexcept>

#include "core/fault_seams.h"

namespace om::hash {
namespace {

EVP_MD_CTX* new_context() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) throw std::bad_alloc();
  return ctx;
}

// Frees the context it was given and throws when the step that set it up failed.
EVP_MD_CTX* checked(EVP_MD_CTX* ctx, int answer) {
  const bool seam = fault_seam_on(FaultSeam::DigestStep);
  if (answer == 1 && !seam) return ctx;
  EVP_MD_CTX_free(ctx);
  if (seam) digest_step_failed();
  digest_start_failed();
}

}  // namespace

EVP_MD_CTX* started_digest(const EVP_MD* md) {
  EVP_MD_CTX* ctx = new_context();
  return checked(ctx, EVP_DigestInit_ex(ctx, md, nullptr));
}

EVP_MD_CTX* copied_digest(const EVP_MD_CTX* from) {
  EVP_MD_CTX* ctx = new_context();
  return checked(ctx, EVP_MD_CTX_copy_ex(ctx, from));
}

void digest_step_failed() { throw std::logic_error("internal error: an OpenSSL digest step failed"); }

void digest_start_failed() {
  // Starting or copying a digest allocates the provider's state for it. When an allocation fails
  // there, OpenSSL queues a malloc failure, or, when the provider's own allocation failed, only
  // an initialization error; and a thread whose error queue could not be allocated queues
  // nothing. Each of those is memory running out; any other reason is ours to call a fault.
  bool memory = false, other = false;
  for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error()) {
    const int reason = ERR_GET_REASON(e);
    if (reason == ERR_R_MALLOC_FAILURE) {
      memory = true;
    } else if (!(ERR_GET_LIB(e) == ERR_LIB_EVP && reason == EVP_R_INITIALIZATION_ERROR)) {
      other = true;
    }
  }
  if (memory || !other) throw std::bad_alloc();
  digest_step_failed();
}

}  // namespace om::hash
