#pragma once
// Decoding of `*_bin` wire fields: base64 text of little-endian lanes, sent as is (RAW) or as a
// zlib stream (DEFLATE, when the sibling `*_bin_encoding` says "deflate"). Both forms are decoded
// under one hard limit on the decoded size, and neither a long text nor a small compressed bomb
// can make the decoder allocate past it.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/raw_buffer.h"
#include "core/result.h"
#include "errors/wire_error.h"

namespace om::wire {

enum class BinEncoding : std::uint8_t { Raw, Deflate };

// The most bytes one blob may decode to (512 MiB); exactly this many are accepted.
inline constexpr std::uint64_t kDecodedByteLimit = 536870912;

// Working sizes of the DEFLATE path: base64 is decoded chunk by chunk into a fixed scratch (a
// full chunk decodes to exactly the scratch size), inflated through a bounded output window, and
// appended to an output buffer that starts small and doubles, never beyond the limit.
inline constexpr std::size_t kBase64ChunkChars = 4096;
inline constexpr std::size_t kCompressedScratchBytes = 3072;
inline constexpr std::size_t kInflateWindowBytes = 8192;
inline constexpr std::size_t kInitialOutputCapacity = 8192;

// Decodes one blob. RAW refuses an oversized text from its length, before decoding; DEFLATE
// refuses as soon as the inflated output passes the limit. `limit` exists for tests; every
// caller of the wire uses the default.
Result<RawBuffer, WireError> decode_bin_blob(std::string_view text, BinEncoding encoding,
                                              std::uint64_t limit = kDecodedByteLimit);

// The DEFLATE path alone (decode_bin_blob dispatches to it).
Result<RawBuffer, WireError> inflate_bin_blob(std::string_view text, std::uint64_t limit);

}  // namespace om::wire
