/*
 * The Sha256 methods wrap one OpenSSL digest context started in the constructor and freed in the
 * destructor. Every update funnels into one of the two byte overloads, and finish writes the
 * 32-byte digest. The helpers at the end render digests as lowercase hex and recognise that form.
 */
#include "hash/sha256.h"

#include <openssl/evp.h>

#include <bit>

#include "hash/digest_context.h"

namespace om::hash {

// Throws std::bad_alloc or std::logic_error if the context cannot be made or started.
Sha256::Sha256() : ctx_(started_digest(EVP_sha256())) {}

Sha256::Sha256(const Sha256& from) : ctx_(copied_digest(static_cast<const EVP_MD_CTX*>(from.ctx_))) {}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

Sha256& Sha256::update(std::span<const std::uint8_t> bytes) {
  // Empty input skips the OpenSSL call; hashing nothing leaves the state unchanged.
  if (!bytes.empty()) check_digest_step(EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size()));
  return *this;
}

Sha256& Sha256::update(std::string_view bytes) {
  if (!bytes.empty()) check_digest_step(EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size()));
  return *this;
}

Sha256& Sha256::update_u8(std::uint8_t v) { return update(std::span<const std::uint8_t>(&v, 1)); }

Sha256& Sha256::update_u32_le(std::uint32_t v) {
  std::uint8_t b[4];
  // Shifts give little-endian bytes on any host, e.g. 0x01020304 becomes 04 03 02 01.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return update(b);
}

Sha256& Sha256::update_u64_le(std::uint64_t v) {
  std::uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return update(b);
}

// bit_cast keeps every bit, so -0.0 and +0.0 hash differently unless the caller folds them.
Sha256& Sha256::update_f64_le(double v) { return update_u64_le(std::bit_cast<std::uint64_t>(v)); }

Sha256& Sha256::update_field(std::string_view bytes) {
  update_u64_le(bytes.size());
  return update(bytes);
}

Sha256& Sha256::update_field(std::span<const std::uint8_t> bytes) {
  update_u64_le(bytes.size());
  return update(bytes);
}

Digest Sha256::finish() {
  Digest d{};
  unsigned int n = 0;
  // The length OpenSSL reports is not read; Digest is sized for SHA-256's 32 bytes.
  check_digest_step(EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), d.data(), &n));
  return d;
}

// Writes exactly 64 characters with no terminator, so `out` needs room for 64.
void write_hex_digest(const Digest& d, char* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < d.size(); ++i) {
    out[2 * i] = kHex[d[i] >> 4];
    out[2 * i + 1] = kHex[d[i] & 0xF];
  }
}

std::string hex_digest(const Digest& d) {
  std::string out(64, '0');
  write_hex_digest(d, out.data());
  return out;
}

bool is_hash_text(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    // Uppercase hex is refused.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace om::hash
