/*
 * Builds a complete one-entry ZIP archive in a buffer of exactly the needed size. Every limit is
 * checked before any byte is written. Fields are laid down in order, little-endian, by a cursor
 * that advances: the local header at offset 0 with the name and stored bytes, then the central
 * directory record, then the end record.
 */
#include "archive/single_entry_zip.h"

#include <cstring>
#include <limits>

#include "archive/deflate.h"
#include "core/message.h"

namespace om::archive {
namespace {

constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint16_t kVersion = 20;
constexpr std::uint16_t kDosDate = 0x0021;  // 1980-01-01

// Writer does no bounds checks; the caller allocates exactly as many bytes as are written.
struct Writer {
  std::uint8_t* p;
  void u16(std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p += 2;
  }
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    p += 4;
  }
  void raw(const void* src, std::size_t n) {
    if (n) std::memcpy(p, src, n);
    p += n;
  }
};

ZipError too_large(std::string_view what, std::uint64_t value) {
  return {format_message(
      "ZIP entry cannot be written without ZIP64: its {0} is {1} bytes, above the 32-bit limit "
      "of 4294967295",
      {what, value})};
}

}  // namespace

std::optional<ZipError> single_entry_zip_refusal(std::uint64_t data_size) {
  if (data_size > kMax32) return too_large("uncompressed size", data_size);
  return std::nullopt;
}

// This overload refuses an oversized entry before computing the CRC; the other overload checks the
// sizes again.
Result<ByteBuffer, ZipError> write_single_entry_zip(std::string_view name,
                                                    std::span<const std::uint8_t> data,
                                                    ZipMethod method,
                                                    std::span<const std::uint8_t> stored) {
  // Refuse before reading: an entry that needs ZIP64 is not checksummed for nothing.
  if (auto refusal = single_entry_zip_refusal(data.size())) return fail(std::move(*refusal));
  return write_single_entry_zip(name, crc32(data), data.size(), method, stored);
}

Result<ByteBuffer, ZipError> write_single_entry_zip(std::string_view name,
                                                    std::uint32_t crc, std::uint64_t data_size,
                                                    ZipMethod method,
                                                    std::span<const std::uint8_t> stored) {
  const std::uint64_t k = name.size(), p = stored.size(), u = data_size;
  if (k > std::numeric_limits<std::uint16_t>::max())
    return fail(ZipError{format_message("ZIP entry name of {0} bytes is longer than 65535", {k})});
  if (u > kMax32) return fail(too_large("uncompressed size", u));
  if (p > kMax32) return fail(too_large("compressed size", p));
  // The local header is 30 bytes, so the directory starts after it, the name and the stored bytes.
  // Example: a name of 5 bytes and 10 stored bytes gives 45.
  const std::uint64_t directory_offset = 30 + k + p;
  if (directory_offset > kMax32) return fail(too_large("central directory offset", directory_offset));

  const auto k16 = static_cast<std::uint16_t>(k);
  const auto p32 = static_cast<std::uint32_t>(p), u32 = static_cast<std::uint32_t>(u);
  const auto m = static_cast<std::uint16_t>(method);

  // The 30-byte local header, 46-byte directory record and 22-byte end record make 98 bytes; the
  // name is written twice.
  ByteBuffer out(98 + 2 * k + p);
  Writer w{out.data()};
  w.u32(0x04034B50);
  w.u16(kVersion);
  // The general-purpose flags are 0: no data descriptor and no encryption.
  w.u16(0);
  w.u16(m);
  // The time field is 0, so together with the fixed date the output never depends on the clock.
  w.u16(0);
  w.u16(kDosDate);
  w.u32(crc);
  w.u32(p32);
  w.u32(u32);
  w.u16(k16);
  w.u16(0);
  w.raw(name.data(), k);
  w.raw(stored.data(), p);

  w.u32(0x02014B50);
  w.u16(kVersion);
  w.u16(kVersion);
  w.u16(0);
  w.u16(m);
  w.u16(0);
  w.u16(kDosDate);
  w.u32(crc);
  w.u32(p32);
  w.u32(u32);
  w.u16(k16);
  w.u16(0);  // extra
  w.u16(0);  // comment
  w.u16(0);  // disk
  w.u16(0);  // internal attributes
  w.u32(0);  // external attributes
  // The only local header sits at offset 0.
  w.u32(0);  // local header offset
  w.raw(name.data(), k);

  w.u32(0x06054B50);
  // Both disk numbers are 0: the archive is a single part.
  w.u16(0);
  w.u16(0);
  // One entry on this disk and one in total.
  w.u16(1);
  w.u16(1);
  // The central directory is the 46-byte record plus the name.
  w.u32(static_cast<std::uint32_t>(46 + k));
  w.u32(static_cast<std::uint32_t>(directory_offset));
  // The archive comment is empty.
  w.u16(0);
  return out;
}

}  // namespace om::archive
