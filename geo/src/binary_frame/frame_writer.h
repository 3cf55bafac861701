#pragma once
// The frame writer: the canonical layout from a family, the metadata bytes and the sections.
//
//   auto total = binary_frame::canonical_frame_length(metadata.size(), sections);
//   auto bytes = binary_frame::write_frame(family, metadata, sections, total.value());
//
// `write_frame` checks roles and byte lengths but neither limits nor the metadata: its callers
// (`encode_surface_frame`, the geometry table writer) do that first. The total a caller passes
// must be the canonical one; any other total is refused before anything is allocated, so a
// miscounted total can never make the writer run past its buffer.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "binary_frame/frame_error.h"
#include "binary_frame/frame_format.h"
#include "core/raw_buffer.h"
#include "core/result.h"

namespace om::binary_frame {

// align8(32 + 32·n + m) + Σ align8(byte length); Overflow when it does not fit 64 bits.
Result<std::uint64_t, FrameError> canonical_frame_length(std::uint64_t metadata_bytes,
                                                         std::span<const FrameSection> sections);

// The frame bytes, exactly `total_length` of them.
Result<RawBuffer, FrameError> write_frame(std::uint16_t family, std::string_view metadata,
                                          std::span<const FrameSection> sections,
                                          std::uint64_t total_length);

// The writer-side limit checks, in order: metadata bytes, then per section the section count,
// its elements, its byte size and the running total; then the strict metadata. `total` is the
// frame's length when all pass.
Status<FrameError> check_frame_limits(std::string_view metadata,
                                      std::span<const FrameSection> sections,
                                      const FrameLimits& limits, std::uint64_t& total);

// As `write_frame`, but only each section's role, dtype and count are read: the sections are
// left zero-filled, for writers that fill them in place at their canonical offsets.
Result<RawBuffer, FrameError> write_frame_zeroed(std::uint16_t family, std::string_view metadata,
                                                 std::span<const FrameSection> sections,
                                                 std::uint64_t total_length);

// Where `write_frame_placed` writes a frame: `place(n)` gives n writable bytes that the output
// keeps, or fewer (none) when they cannot be had.
class FrameOutput {
 public:
  virtual std::span<std::uint8_t> place(std::size_t bytes) = 0;

 protected:
  ~FrameOutput() = default;
};

// A frame in a buffer of its own; nothing placed when the buffer cannot grow that far.
class BufferFrameOutput final : public FrameOutput {
 public:
  std::span<std::uint8_t> place(std::size_t bytes) override {
    if (!buffer.try_reserve(bytes)) return {};
    buffer.set_size(bytes);
    return {buffer.data(), bytes};
  }
  RawBuffer buffer;
};

// As `write_frame`, into the bytes `out` places, so a frame the host keeps is written once, in
// its final place: a section whose bytes are empty while its count is not is left unwritten for
// the caller to fill. The result is every section's bytes within the frame, in order.
Result<std::vector<std::span<std::uint8_t>>, FrameError> write_frame_placed(
    std::uint16_t family, std::string_view metadata, std::span<const FrameSection> sections,
    std::uint64_t total_length, FrameOutput& out);

// A surfaces frame (family 4): the limits and the strict metadata check, then `write_frame`.
Result<RawBuffer, FrameError> encode_surface_frame(std::string_view metadata,
                                                   std::span<const FrameSection> sections,
                                                   const FrameLimits& limits);

}  // namespace om::binary_frame
