#pragma once
// The compact export of a held facade layout (FLX2): the byte sink of the writer, the bounded
// cursor and decode budget of the reader, and the two whole-file entries. A file is "FLX2", the
// format version 3, the payload length (u32) and the payload as one zlib stream.

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/raw_buffer.h"
#include "core/result.h"
#include "synthesis/facade_layout.h"

namespace om::facade_layout {

inline constexpr std::uint8_t kExportMagic[4] = {'F', 'L', 'X', '2'};
inline constexpr std::uint8_t kExportVersion = 3;
inline constexpr std::uint8_t kExportVersionWithoutOutline = 2;
inline constexpr std::uint64_t kExportMaxPayload = 536870912;  // 2^29
inline constexpr std::uint64_t kExportBudgetCap = 64000000;
inline constexpr std::size_t kExportHeaderBytes = 9;

// Minimum sizes that bound a count before anything is allocated.
inline constexpr std::uint64_t kMinJobBytes = 36;
inline constexpr std::uint64_t kMinTextBytes = 4;
inline constexpr std::uint64_t kMinCellBytes = 7;
inline constexpr std::uint64_t kMinFrameBytes = 124;
inline constexpr std::uint64_t kMinBitmapBytes = 1;
inline constexpr std::uint64_t kMinOutlineTriangleBytes = 12;
inline constexpr std::uint64_t kMinVertexBytes = 6;

// Little-endian appends.
class ByteSink {
 public:
  std::vector<std::uint8_t> bytes;

  void u8(std::uint8_t v) { bytes.push_back(v); }
  void u16(std::uint16_t v) { put(v); }
  void i16(std::int16_t v) { put(static_cast<std::uint16_t>(v)); }
  void u32(std::uint32_t v) { put(v); }
  void u64(std::uint64_t v) { put(v); }
  void f32(float v) { put(std::bit_cast<std::uint32_t>(v)); }
  void f64(double v) { put(std::bit_cast<std::uint64_t>(v)); }
  void text(std::string_view t);  // u32 length, then the bytes
  void raw(std::span<const std::uint8_t> b) { bytes.insert(bytes.end(), b.begin(), b.end()); }

 private:
  template <class U>
  void put(U v) {
    std::uint8_t b[sizeof(U)];
    for (std::size_t i = 0; i < sizeof(U); ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    bytes.insert(bytes.end(), b, b + sizeof(U));
  }
};

// Reads of the inflated payload: each checks that the bytes it needs are there.
class PayloadCursor {
 public:
  explicit PayloadCursor(std::span<const std::uint8_t> payload) : p_(payload) {}

  std::uint64_t remaining() const { return p_.size() - pos_; }
  Result<std::uint8_t, std::string> u8();
  Result<std::uint16_t, std::string> u16();
  Result<std::int16_t, std::string> i16();
  Result<std::uint32_t, std::string> u32();
  Result<std::uint64_t, std::string> u64();
  Result<float, std::string> f32();
  Result<double, std::string> f64();
  Result<std::string, std::string> text();
  // A u32 count n, refused when n > ⌊bytes left after it ÷ min_bytes⌋.
  Result<std::uint32_t, std::string> count(std::uint64_t min_bytes);
  Result<std::span<const std::uint8_t>, std::string> take(std::uint64_t n);
  // The next n bytes without consuming them, or null when fewer are left.
  const std::uint8_t* peek(std::size_t n) const { return remaining() < n ? nullptr : p_.data() + pos_; }
  // The next n bytes, consumed, or null (nothing consumed) when fewer are left.
  const std::uint8_t* fixed(std::size_t n) {
    if (remaining() < n) return nullptr;
    const std::uint8_t* at = p_.data() + pos_;
    pos_ += n;
    return at;
  }

 private:
  template <class U>
  Result<U, std::string> get();
  std::span<const std::uint8_t> p_;
  std::size_t pos_ = 0;
};

// Items the whole file may still allocate.
struct DecodeBudget {
  std::uint64_t left = 0;
  // `suffix` follows the message (the frame of a "cells" charge).
  Status<std::string> charge(std::uint64_t n, std::string_view label, std::string_view suffix = {});
};

// The whole writer: payload, compression, header. Refusals are the host's ValueError texts.
Result<std::vector<std::uint8_t>, std::string> encode_facade_layout(const synthesis::FacadeLayout& layout);

// The whole reader: outside bytes, bounded by their own length and the decode budget.
Result<synthesis::FacadeLayout, std::string> decode_facade_layout(std::span<const std::uint8_t> input);

// The zlib stream of `payload` at level 1 (appended to `out`).
void compress_payload(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out);
// At most `limit` bytes from one zlib stream, grown as the stream delivers them.
Result<RawBuffer, std::string> inflate_payload(std::span<const std::uint8_t> stream, std::uint64_t limit);

}  // namespace om::facade_layout
