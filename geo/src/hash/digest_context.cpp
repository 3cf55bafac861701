#include "hash/digest_context.h"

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
  if (answer != 1 || fault_seam_on(FaultSeam::DigestStep)) {
    EVP_MD_CTX_free(ctx);
    digest_step_failed();
  }
  return ctx;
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

}  // namespace om::hash
