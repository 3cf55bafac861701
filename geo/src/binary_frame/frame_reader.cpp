/*
 * Validates an OMBF frame against its one canonical layout, then hands out section views from the
 * checked table. parse_frame reads the header, applies the caller's limits, checks the zero
 * padding after the metadata, walks the table with check_section_table and parses the metadata
 * strictly last. The accessors below then read records without checks of their own. They rely on
 * parse_frame having proven every offset and length to lie inside the bytes.
 */
#include "binary_frame/frame_reader.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "binary_frame/strict_metadata.h"

namespace om::binary_frame {
namespace {

// Reads through memcpy, so an unaligned position is fine. The value is taken in host byte order.
template <class T>
T load(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

bool all_zero(const std::uint8_t* p, std::size_t n) {
  return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
}

// The largest end of a section the layout can pad to a multiple of 8 without wrapping.
constexpr std::uint64_t kMaxSectionEnd = UINT64_MAX - 7;

}  // namespace

Status<FrameError> check_section_table(std::span<const std::uint8_t> bytes,
                                       std::uint32_t section_count, std::uint64_t p0,
                                       std::uint64_t max_elements_per_section) {
  const std::uint64_t size = bytes.size();
  std::uint16_t prev = 0;
  std::uint64_t pos = p0;
  // pos is where the next section must start: p0 for the first, then the previous end rounded up
  // to 8. Example: with p0 = 96, a U32 section of 3 elements has length 12 and ends at 108. Bytes
  // 108..111 must be zero, and the next section must start at 112.
  for (std::uint32_t i = 0; i < section_count; ++i) {
    // The caller has checked that the table lies inside the frame.
    const std::uint8_t* r = bytes.data() + kHeaderBytes + kRecordBytes * std::size_t{i};
    const auto role = load<std::uint16_t>(r);
    const std::uint8_t dtype = r[2];
    const std::uint64_t count = load<std::uint64_t>(r + 8);
    const std::uint64_t offset = load<std::uint64_t>(r + 16);
    const std::uint64_t length = load<std::uint64_t>(r + 24);
    // prev starts at 0, so role 0 is refused and each later role must be larger than the one
    // before.
    if (role <= prev) return fail(FrameError::roles_not_ascending());
    const std::uint64_t width = dtype_width(dtype);
    if (width == 0) return fail(FrameError::unknown_dtype(dtype));
    // Byte 3 and bytes 4..7 of a record are reserved and must be zero.
    if (r[3] != 0 || load<std::uint32_t>(r + 4) != 0) return fail(FrameError::nonzero_reserved());
    if (count > max_elements_per_section) {
      return fail(FrameError::limit_exceeded(FrameLimit::SectionElements));
    }
    std::uint64_t expected = 0;
    // A count within the element limit can still overflow when multiplied by the width, so the
    // product is checked.
    if (__builtin_mul_overflow(count, width, &expected)) return fail(FrameError::overflow());
    if (length != expected) return fail(FrameError::byte_length_mismatch());
    if (offset != pos) return fail(FrameError::non_canonical_layout());
    std::uint64_t end = 0;
    // Capping the end at UINT64_MAX - 7 keeps align8 from wrapping in the next step.
    if (__builtin_add_overflow(offset, length, &end) || end > kMaxSectionEnd) {
      return fail(FrameError::overflow());
    }
    const std::uint64_t padded = align8(end);
    // The padding after a section must lie inside the frame as well.
    if (padded > size) return fail(FrameError::non_canonical_layout());
    if (!all_zero(bytes.data() + end, static_cast<std::size_t>(padded - end))) {
      return fail(FrameError::non_canonical_layout());
    }
    prev = role;
    pos = padded;
  }
  // The frame must end exactly after the last section's padding. With no sections this requires p0
  // to equal the size.
  if (pos != size) return fail(FrameError::non_canonical_layout());
  return Ok{};
}

Result<OmbfFrame, FrameError> parse_frame(std::span<const std::uint8_t> bytes,
                                          const FrameLimits& limits) {
  const std::uint64_t size = bytes.size();
  // Shorter than a header, so no field can be read.
  if (size < kHeaderBytes) return fail(FrameError::truncated());
  const std::uint8_t* h = bytes.data();
  if (std::memcmp(h, kMagic.data(), kMagic.size()) != 0) return fail(FrameError::not_a_frame());
  const auto version = load<std::uint16_t>(h + 8);
  if (version != kVersion) return fail(FrameError::unsupported_version(version));
  const auto family = load<std::uint16_t>(h + 10);
  if (family < 1 || family > kMaxFamily) return fail(FrameError::unknown_family(family));
  if (load<std::uint32_t>(h + 12) != 0) return fail(FrameError::nonzero_reserved());
  const auto m = load<std::uint32_t>(h + 16);
  const auto n = load<std::uint32_t>(h + 20);
  // The declared total is compared before any limit, so a frame with a wrong total is reported as
  // a mismatch even when it is also oversized.
  if (load<std::uint64_t>(h + 24) != size) return fail(FrameError::total_length_mismatch());
  if (size > limits.max_total_bytes) return fail(FrameError::limit_exceeded(FrameLimit::TotalBytes));
  if (m > limits.max_metadata_bytes) {
    return fail(FrameError::limit_exceeded(FrameLimit::MetadataBytes));
  }
  if (n > limits.max_sections) return fail(FrameError::limit_exceeded(FrameLimit::SectionCount));
  // 32 + 32·n + m stays far below 2^64 for 32-bit n and m.
  const std::uint64_t metadata_at = kHeaderBytes + kRecordBytes * std::uint64_t{n};
  const std::uint64_t metadata_end = metadata_at + m;
  const std::uint64_t p0 = align8(metadata_end);
  // The aligned end of the metadata is where the first section starts, and it must fit in the
  // frame.
  if (p0 > size) return fail(FrameError::non_canonical_layout());
  if (!all_zero(h + metadata_end, static_cast<std::size_t>(p0 - metadata_end))) {
    return fail(FrameError::non_canonical_layout());
  }
  if (auto table = check_section_table(bytes, n, p0, limits.max_elements_per_section); !table) {
    return fail(std::move(table).error());
  }
  // The metadata is read only after the layout checks, so its m bytes are known to lie inside the
  // frame.
  const std::string_view metadata(reinterpret_cast<const char*>(h + metadata_at), m);
  if (auto strict = parse_strict_metadata(metadata, limits.max_metadata_depth); !strict) {
    return fail(std::move(strict).error());
  }
  return OmbfFrame{bytes, static_cast<FrameFamily>(family), metadata, n};
}

// Nothing is checked here: i must be below section_count, and the frame must be one parse_frame
// accepted, whose offsets and lengths fit the bytes.
FrameSection frame_section(const OmbfFrame& frame, std::uint32_t i) {
  const std::uint8_t* r = frame.bytes.data() + kHeaderBytes + kRecordBytes * std::size_t{i};
  const auto offset = static_cast<std::size_t>(load<std::uint64_t>(r + 16));
  const auto length = static_cast<std::size_t>(load<std::uint64_t>(r + 24));
  return FrameSection{load<std::uint16_t>(r), static_cast<SectionDtype>(r[2]),
                      load<std::uint64_t>(r + 8), frame.bytes.subspan(offset, length)};
}

std::optional<FrameSection> FrameSectionIterator::next_frame_section() {
  if (next_ >= frame_->section_count) return std::nullopt;
  return frame_section(*frame_, next_++);
}

std::vector<FrameSection> collect_frame_sections(const OmbfFrame& frame) {
  std::vector<FrameSection> out;
  // Reserves at least four slots even for smaller frames.
  out.reserve(std::max<std::size_t>(4, frame.section_count));
  FrameSectionIterator it(frame);
  while (auto s = it.next_frame_section()) out.push_back(*s);
  return out;
}

std::optional<std::pair<FrameSection, FrameSection>> grid_frame_sections(const OmbfFrame& frame) {
  // Any count other than two gives none; the roles and dtypes of the two sections are not looked
  // at.
  if (frame.section_count != 2) return std::nullopt;
  return std::pair{frame_section(frame, 0), frame_section(frame, 1)};
}

}  // namespace om::binary_frame
