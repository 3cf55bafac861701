// Digest contexts: a step that fails on a context we hold is an internal fault, never a failed
// allocation.

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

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

}  // namespace
}  // namespace om::hash
