// The key is SHA-256 over the six pieces, pinned byte for byte (digests from an independent
// SHA-256 of the joined strings); the per-run form gives the same keys from a copied state.

#include <gtest/gtest.h>

#include <string>

#include "hash/sha256.h"
#include "submission/idempotency_key.h"

namespace om::submission {
namespace {

TEST(IdempotencyKey, PinnedValues) {
  // sha256("om-idem-v1|r1|t7|2"), sha256("om-idem-v1|||0"), sha256("om-idem-v1|a|b|c|4294967295")
  EXPECT_EQ(idempotency_key("r1", "t7", 2),
            "ce2eb312cf909cb6b518455c1f39a131cacfbdd877de4401c79bc1dea4108b28");
  EXPECT_EQ(idempotency_key("", "", 0), hash::hex_digest(hash::Sha256().update("om-idem-v1|||0").finish()));
  // Unescaped pieces: the run id a|b with job key c is the run id a with job key b|c.
  EXPECT_EQ(idempotency_key("a|b", "c", 4294967295u), idempotency_key("a", "b|c", 4294967295u));
  EXPECT_NE(idempotency_key("a", "b", 1), idempotency_key("a", "b", 11));
}

TEST(IdempotencyKey, OneRunStateCopiedPerKey) {
  const RunIdempotencyKeys keys("run-\xC3\xA9");
  for (std::uint32_t attempt : {0u, 1u, 2u, 10u, 4294967295u}) {
    for (const char* job : {"", "t", "tile|7", "\xC3\xA9"}) {
      std::string out(kIdempotencyKeyLength, '?');
      keys.write(job, attempt, out.data());
      EXPECT_EQ(out, idempotency_key("run-\xC3\xA9", job, attempt)) << job << " " << attempt;
    }
  }
}

TEST(Sha256Copy, ContinuesFromTheSameStateIndependently) {
  hash::Sha256 prefix;
  prefix.update("ab");
  hash::Sha256 a(prefix), b(prefix);
  a.update("c");
  b.update("d");
  // sha256("abc")
  EXPECT_EQ(hash::hex_digest(a.finish()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hash::hex_digest(b.finish()), hash::hex_digest(hash::Sha256().update("abd").finish()));
  EXPECT_EQ(hash::hex_digest(prefix.update("c").finish()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace om::submission
