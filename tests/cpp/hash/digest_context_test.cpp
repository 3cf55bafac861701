// Digest contexts: a step that fails on a context we hold is an internal fault, but a start or
// copy that failed for memory is a failed allocation.

#include <gtest/gtest.h>
#include <openssl/err.h>

#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "hash/digest_context.h"
#include "hash/sha256.h"
#include "support/fault_seam.h"

namespace om::hash {
namespace {

TEST(DigestContext, AFailedStepIsAnInternalFault) {
  EXPECT_NO_THROW(check_digest_step(1));
  for (const int answer : {0, -1}) {
    try {
      check_digest_step(answer);
      ADD_FAILURE() << "a failed step passed";
    } catch (const std::bad_alloc&) {
      ADD_FAILURE() << "an internal fault read as a failed allocation";
    } catch (const std::logic_error& e) {
      EXPECT_EQ(std::string(e.what()), "internal error: an OpenSSL digest step failed");
    }
  }
}

TEST(DigestContext, AStartOrCopyThatFailsThrowsTheInternalFault) {
  Sha256 first;
  first.update(std::string_view("abc"));
  {
    testing::FaultSeamOn seam(FaultSeam::DigestStep);
    EXPECT_THROW(Sha256{}, std::logic_error);
    EXPECT_THROW(Sha256{first}, std::logic_error);
  }
  // The context held before is untouched and hashes on.
  Sha256 copy(first);
  EXPECT_EQ(hex_digest(copy.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// What OpenSSL queues when starting a digest meets memory running out (seen with its allocator
// failing at each allocation in turn): a malloc failure among others when its own state could not
// be had, only an initialization error when the provider's context could not, nothing at all when
// the thread's error queue could not be.
TEST(DigestContext, AStartThatFailedForMemoryIsAFailedAllocation) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> queued;  // library, reason
    bool memory;
  };
  const std::vector<Case> cases = {
      {"nothing queued", {}, true},
      {"a malloc failure", {{ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE}}, true},
      {"the provider's context",
       {{ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR}}, true},
      {"a fetch that found no memory",
       {{ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE}, {ERR_LIB_EVP, EVP_R_UNSUPPORTED_ALGORITHM},
        {ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR}},
       true},
      {"an algorithm not there", {{ERR_LIB_EVP, EVP_R_UNSUPPORTED_ALGORITHM}}, false},
      {"an initialization error of another library", {{ERR_LIB_CRYPTO, EVP_R_INITIALIZATION_ERROR}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ERR_clear_error();
    for (const auto& [library, reason] : c.queued) ERR_raise(library, reason);
    try {
      digest_start_failed();
    } catch (const std::bad_alloc&) {
      EXPECT_TRUE(c.memory) << "an internal fault read as a failed allocation";
    } catch (const std::logic_error& e) {
      EXPECT_FALSE(c.memory) << "memory running out read as an internal fault";
      EXPECT_EQ(std::string(e.what()), "internal error: an OpenSSL digest step failed");
    }
    EXPECT_EQ(ERR_peek_error(), 0u) << "the errors stay queued for the next step";
  }
}

}  // namespace
}  // namespace om::hash
