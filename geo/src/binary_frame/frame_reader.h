#pragma once
// The strict frame reader and the section accessors the family decoders use.
//
//   auto frame = binary_frame::parse_frame(bytes, limits);   // Result<OmbfFrame, FrameError>
//   for (auto it = binary_frame::FrameSectionIterator(f); auto s = it.next();) { s->role; s->bytes; }
//
// `parse_frame` checks the header, the limits, the canonical layout, the section table and the
// strict metadata, in that order (the first failing check decides the error). It reads 32 bytes
// per section record, the padding and the metadata text, and never a section's contents: those
// are the family contracts' business. Everything borrows the caller's bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "binary_frame/frame_error.h"
#include "binary_frame/frame_format.h"
#include "core/result.h"

namespace om::binary_frame {

Result<OmbfFrame, FrameError> parse_frame(std::span<const std::uint8_t> bytes,
                                          const FrameLimits& limits);

// The section-table step of `parse_frame`: the n records against the canonical layout that
// starts at p0 (roles ascending, known dtypes, zero reserved fields, byte lengths, offsets,
// padding, and the frame ending right after the last section).
Status<FrameError> check_section_table(std::span<const std::uint8_t> bytes,
                                       std::uint32_t section_count, std::uint64_t p0,
                                       std::uint64_t max_elements_per_section);

// Record i of a parsed frame as a view. Only for frames `parse_frame` accepted.
FrameSection frame_section(const OmbfFrame& frame, std::uint32_t i);

// The sections of a parsed frame in table order.
class FrameSectionIterator {
 public:
  explicit FrameSectionIterator(const OmbfFrame& frame) : frame_(&frame) {}
  // The next section, or none after the last.
  std::optional<FrameSection> next_frame_section();

 private:
  const OmbfFrame* frame_;
  std::uint32_t next_ = 0;
};

// All sections as views, in table order.
std::vector<FrameSection> collect_frame_sections(const OmbfFrame& frame);

// The two sections of a two-section frame (the grid families); none for any other count.
std::optional<std::pair<FrameSection, FrameSection>> grid_frame_sections(const OmbfFrame& frame);

}  // namespace om::binary_frame
