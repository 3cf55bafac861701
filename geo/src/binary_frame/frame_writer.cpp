/*
 * Writes OMBF frames in the single canonical layout the reader accepts. canonical_frame_length
 * computes the total a set of sections needs. check_layout validates roles, dtypes, byte lengths
 * and a given total before anything is allocated, and fill_layout then writes header, records,
 * metadata and padded sections in one pass. The writers differ in how section bytes arrive: copied
 * (write_frame), zero-filled (write_frame_zeroed), or put into the caller's FrameOutput with empty
 * spans left to fill (write_frame_placed). encode_surface_frame derives the total under the
 * caller's limits before writing the Surfaces family.
 */
#include "binary_frame/frame_writer.h"

#include <cstring>

#include "binary_frame/strict_metadata.h"

namespace om::binary_frame {
namespace {

constexpr std::uint64_t kMaxSectionEnd = UINT64_MAX - 7;
// Totals of 2^63 bytes or more are refused as an OutputAllocation limit.
constexpr std::uint64_t kMaxAllocation = std::uint64_t{1} << 63;

template <class T>
std::uint8_t* store(std::uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
  return p + sizeof v;
}

// Zero-fills from p up to the next multiple of 8 counted from base. For example, p at offset 13
// gets 3 zero bytes and the result is at 16.
std::uint8_t* pad8(std::uint8_t* base, std::uint8_t* p) {
  const auto at = static_cast<std::uint64_t>(p - base);
  const auto n = static_cast<std::size_t>(align8(at) - at);
  std::memset(p, 0, n);
  return p + n;
}

}  // namespace

// The head (header, table and metadata) is aligned to 8, then each section's span size is added
// and aligned. Example: one section and 10 metadata bytes give a head of 32 + 32 + 10 = 74,
// aligned to 80. A 12-byte span ends at 92, so the total is 96. It uses the spans' sizes, not
// count × width.
Result<std::uint64_t, FrameError> canonical_frame_length(std::uint64_t metadata_bytes,
                                                         std::span<const FrameSection> sections) {
  std::uint64_t table = 0, head = 0;
  if (__builtin_mul_overflow(std::uint64_t{sections.size()}, kRecordBytes, &table) ||
      __builtin_add_overflow(table, kHeaderBytes + metadata_bytes, &head) ||
      head > kMaxSectionEnd || metadata_bytes > kMaxSectionEnd) {
    return fail(FrameError::overflow());
  }
  std::uint64_t pos = align8(head);
  for (const FrameSection& s : sections) {
    std::uint64_t end = 0;
    if (__builtin_add_overflow(pos, std::uint64_t{s.bytes.size()}, &end) || end > kMaxSectionEnd) {
      return fail(FrameError::overflow());
    }
    pos = align8(end);
  }
  return pos;
}

namespace {

// What becomes of each section's bytes: copied from its span, left zero-filled, or (`Place`)
// copied when the span holds them and left unwritten when it is empty, for the caller to fill.
enum class SectionFill : std::uint8_t { Copy, Zero, Place };

// The checks of the canonical layout of `sections` against `total_length`, before anything is
// allocated.
Status<FrameError> check_layout(std::string_view metadata, std::span<const FrameSection> sections,
                                std::uint64_t total_length, SectionFill fill) {
  // The first pass checks each section on its own: ascending nonzero roles, a known dtype, and a
  // count × width that does not overflow.
  std::uint16_t prev = 0;
  std::uint64_t pos = 0;
  for (const FrameSection& s : sections) {
    if (s.role <= prev) return fail(FrameError::roles_not_ascending());
    const std::uint64_t width = dtype_width(s.dtype);
    if (width == 0) return fail(FrameError::unknown_dtype(static_cast<std::uint8_t>(s.dtype)));
    std::uint64_t length = 0;
    if (__builtin_mul_overflow(s.count, width, &length)) return fail(FrameError::overflow());
    // In Place mode an empty span means the caller fills the section later, so its length is not
    // compared.
    const bool placed = fill == SectionFill::Place && s.bytes.empty();
    // Zero mode ignores the spans entirely; only count and dtype define the section.
    if (fill != SectionFill::Zero && !placed && length != s.bytes.size()) {
      return fail(FrameError::byte_length_mismatch());
    }
    prev = s.role;
  }
  // The header stores both counts in 32 bits: a larger one would write a different frame.
  if (metadata.size() > UINT32_MAX) {
    return fail(FrameError::limit_exceeded(FrameLimit::MetadataBytes));
  }
  if (sections.size() > UINT32_MAX) {
    return fail(FrameError::limit_exceeded(FrameLimit::SectionCount));
  }
  {
    std::uint64_t head = 0;
    // The second pass rebuilds the canonical total from count × width, which the first pass proved
    // free of overflow. An unknown dtype has already been refused, so every width is nonzero.
    if (__builtin_add_overflow(kRecordBytes * std::uint64_t{sections.size()},
                               kHeaderBytes + metadata.size(), &head) ||
        head > kMaxSectionEnd) {
      return fail(FrameError::overflow());
    }
    pos = align8(head);
    for (const FrameSection& s : sections) {
      std::uint64_t end = 0;
      if (__builtin_add_overflow(pos, s.count * dtype_width(s.dtype), &end) ||
          end > kMaxSectionEnd) {
        return fail(FrameError::overflow());
      }
      pos = align8(end);
    }
  }
  // The caller's total must equal the canonical one exactly, so a frame can only be written in the
  // layout the reader accepts.
  if (pos != total_length) return fail(FrameError::total_length_mismatch());
  // Also refuses a total that does not fit size_t, which matters where size_t is narrower than 64
  // bits.
  if (total_length >= kMaxAllocation || total_length > SIZE_MAX) {
    return fail(FrameError::limit_exceeded(FrameLimit::OutputAllocation));
  }
  return Ok{};
}

// Writes the checked layout into `base` (exactly its total length); `placed`, when given, gets
// each section's bytes within the frame.
void fill_layout(std::uint8_t* const base, std::uint16_t family, std::string_view metadata,
                 std::span<const FrameSection> sections, std::uint64_t total_length, SectionFill fill,
                 std::vector<std::span<std::uint8_t>>* placed) {
  // Header layout: magic (8 bytes), version (2), family (2), reserved zero (4), metadata bytes
  // (4), section count (4) and total length (8), 32 bytes in all.
  std::uint8_t* p = base;
  std::memcpy(p, kMagic.data(), kMagic.size());
  p = store(p + kMagic.size(), kVersion);
  p = store(p, family);
  p = store(p, std::uint32_t{0});
  p = store(p, static_cast<std::uint32_t>(metadata.size()));
  p = store(p, static_cast<std::uint32_t>(sections.size()));
  p = store(p, total_length);
  // The first section starts at the aligned end of the metadata, the same p0 the reader expects.
  std::uint64_t offset =
      align8(kHeaderBytes + kRecordBytes * std::uint64_t{sections.size()} + metadata.size());
  for (const FrameSection& s : sections) {
    const std::uint64_t length = s.count * dtype_width(s.dtype);
    // Record layout: role (2), dtype (1), two reserved zero fields (1 and 4), count (8), offset
    // (8) and length (8), 32 bytes per record.
    p = store(p, s.role);
    p = store(p, static_cast<std::uint8_t>(s.dtype));
    p = store(p, std::uint8_t{0});
    p = store(p, std::uint32_t{0});
    p = store(p, s.count);
    p = store(p, offset);
    p = store(p, length);
    offset = align8(offset + length);
  }
  // Skipped for empty metadata, so an empty view's data pointer is never passed to memcpy.
  if (!metadata.empty()) std::memcpy(p, metadata.data(), metadata.size());
  p = pad8(base, p + metadata.size());
  for (const FrameSection& s : sections) {
    const auto length = static_cast<std::size_t>(s.count * dtype_width(s.dtype));
    // Every section's location is recorded, including those whose bytes were copied, in table
    // order.
    if (placed) placed->emplace_back(p, length);
    if (fill == SectionFill::Zero) {
      std::memset(p, 0, length);
    } else if (length != 0 && !(fill == SectionFill::Place && s.bytes.empty())) {
      std::memcpy(p, s.bytes.data(), length);
    }
    p = pad8(base, p + length);
  }
}

// The canonical layout of `sections` in a buffer of its own.
Result<RawBuffer, FrameError> write_layout(std::uint16_t family, std::string_view metadata,
                                           std::span<const FrameSection> sections,
                                           std::uint64_t total_length, SectionFill fill) {
  if (auto r = check_layout(metadata, sections, total_length, fill); !r) return fail(std::move(r).error());
  RawBuffer out;
  // A failed reservation is reported as an OutputAllocation limit rather than thrown.
  if (!out.try_reserve(static_cast<std::size_t>(total_length))) {
    return fail(FrameError::limit_exceeded(FrameLimit::OutputAllocation));
  }
  // The size is set before writing because fill_layout writes every byte: header, records,
  // metadata, all padding and each section.
  out.set_size(static_cast<std::size_t>(total_length));
  fill_layout(out.data(), family, metadata, sections, total_length, fill, nullptr);
  return out;
}

}  // namespace

Result<RawBuffer, FrameError> write_frame(std::uint16_t family, std::string_view metadata,
                                          std::span<const FrameSection> sections,
                                          std::uint64_t total_length) {
  return write_layout(family, metadata, sections, total_length, SectionFill::Copy);
}

// Computes the total as align8(32 + m) plus 32 + align8(length) per section. Since 32·n is a
// multiple of 8, this equals the canonical align8(32 + 32·n + m) + Σ align8(length). Each limit is
// checked as soon as its value is known.
Status<FrameError> check_frame_limits(std::string_view metadata,
                                      std::span<const FrameSection> sections,
                                      const FrameLimits& limits, std::uint64_t& total_out) {
  if (metadata.size() > limits.max_metadata_bytes) {
    return fail(FrameError::limit_exceeded(FrameLimit::MetadataBytes));
  }
  std::uint64_t total = align8(kHeaderBytes + metadata.size());
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const FrameSection& s = sections[i];
    // This refuses section number max_sections, so at most max_sections sections pass; with
    // max_sections 0, any section is refused.
    if (i == limits.max_sections) return fail(FrameError::limit_exceeded(FrameLimit::SectionCount));
    if (s.count > limits.max_elements_per_section) {
      return fail(FrameError::limit_exceeded(FrameLimit::SectionElements));
    }
    std::uint64_t length = 0, next = 0;
    if (__builtin_mul_overflow(s.count, dtype_width(s.dtype), &length) ||
        length > kMaxSectionEnd ||
        __builtin_add_overflow(total, kRecordBytes + align8(length), &next)) {
      return fail(FrameError::overflow());
    }
    total = next;
    // Checked at each step, so an oversized frame is refused before the remaining sections are
    // read.
    if (total > limits.max_total_bytes) {
      return fail(FrameError::limit_exceeded(FrameLimit::TotalBytes));
    }
  }
  // This covers the case with no sections, where the loop never runs.
  if (total > limits.max_total_bytes) return fail(FrameError::limit_exceeded(FrameLimit::TotalBytes));
  // The metadata is parsed strictly last, so any limit refusal takes precedence over a metadata
  // refusal.
  if (auto strict = parse_strict_metadata(metadata, limits.max_metadata_depth); !strict) {
    return fail(std::move(strict).error());
  }
  total_out = total;
  return Ok{};
}

Result<RawBuffer, FrameError> write_frame_zeroed(std::uint16_t family, std::string_view metadata,
                                                 std::span<const FrameSection> sections,
                                                 std::uint64_t total_length) {
  return write_layout(family, metadata, sections, total_length, SectionFill::Zero);
}

Result<std::vector<std::span<std::uint8_t>>, FrameError> write_frame_placed(
    std::uint16_t family, std::string_view metadata, std::span<const FrameSection> sections,
    std::uint64_t total_length, FrameOutput& out) {
  if (auto r = check_layout(metadata, sections, total_length, SectionFill::Place); !r) {
    return fail(std::move(r).error());
  }
  // A span shorter than the total means the output could not provide the room, so it is refused as
  // an allocation limit.
  const std::span<std::uint8_t> bytes = out.place(static_cast<std::size_t>(total_length));
  if (bytes.size() != total_length) return fail(FrameError::limit_exceeded(FrameLimit::OutputAllocation));
  std::vector<std::span<std::uint8_t>> placed;
  placed.reserve(sections.size());
  // Returns one span per section, in table order, pointing into the caller's output.
  fill_layout(bytes.data(), family, metadata, sections, total_length, SectionFill::Place, &placed);
  return placed;
}

Result<RawBuffer, FrameError> encode_surface_frame(std::string_view metadata,
                                                   std::span<const FrameSection> sections,
                                                   const FrameLimits& limits) {
  std::uint64_t total = 0;
  if (auto r = check_frame_limits(metadata, sections, limits, total); !r) {
    return fail(std::move(r).error());
  }
  // The total from check_frame_limits is the canonical length for these sections, which is what
  // write_frame's layout check demands.
  return write_frame(static_cast<std::uint16_t>(FrameFamily::Surfaces), metadata, sections, total);
}

}  // namespace om::binary_frame
