#pragma once
// Streaming SHA-256 for the content hashes: preimages are fed field by field as they are
// produced and never assembled in memory.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace om::hash {

using Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  // A copy carries on from the same state: a common prefix is hashed once and each copy hashes
  // its own suffix.
  Sha256(const Sha256& from);
  Sha256& operator=(const Sha256&) = delete;

  Sha256& update(std::span<const std::uint8_t> bytes);
  Sha256& update(std::string_view bytes);
  Sha256& update_u8(std::uint8_t v);
  Sha256& update_u32_le(std::uint32_t v);
  Sha256& update_u64_le(std::uint64_t v);
  Sha256& update_f64_le(double v);
  // A variable-length field: its byte length as u64 little-endian, then the bytes.
  Sha256& update_field(std::string_view bytes);
  Sha256& update_field(std::span<const std::uint8_t> bytes);

  Digest finish();

 private:
  void* ctx_;
};

// 64 lowercase hexadecimal characters, high nibble first.
std::string hex_digest(const Digest& d);
// The same 64 characters written at `out`.
void write_hex_digest(const Digest& d, char* out);

// True for exactly 64 bytes of "0"-"9" and "a"-"f": the only hash text the kernel accepts.
bool is_hash_text(std::string_view text);

}  // namespace om::hash
