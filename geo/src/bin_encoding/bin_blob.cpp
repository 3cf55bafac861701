/*
 * Chooses the decoding path for a `*_bin` blob. RAW text is sized, checked against the limit and
 * decoded into one exact buffer here; DEFLATE goes to inflate_bin_blob.
 */
#include "bin_encoding/bin_blob.h"

#include <new>

#include "base64/base64.h"

namespace om::wire {
namespace {

Result<RawBuffer, WireError> decode_raw(std::string_view text, std::uint64_t limit) {
  auto size = base64::decoded_size(text);
  if (!size) return fail(WireError::invalid_base64(size.error().message()));
  // The decoded size follows from the text length alone, so an oversized blob is refused before
  // any buffer is reserved. A size equal to the limit passes.
  if (size.value() > limit) return fail(WireError::decoded_too_large(size.value(), limit));
  RawBuffer out;
  // A failed reservation is raised as std::bad_alloc, not returned as a WireError.
  if (!out.try_reserve(size.value())) throw std::bad_alloc();
  auto decoded = base64::decode_into(text, out.data());
  if (!decoded) return fail(WireError::invalid_base64(decoded.error().message()));
  out.set_size(size.value());
  return out;
}

}  // namespace

Result<RawBuffer, WireError> decode_bin_blob(std::string_view text, BinEncoding encoding,
                                              std::uint64_t limit) {
  switch (encoding) {
    case BinEncoding::Raw:
      return decode_raw(text, limit);
    case BinEncoding::Deflate:
      return inflate_bin_blob(text, limit);
  }
  // Only a value outside the two enumerators reaches this line, and it is decoded as RAW.
  return decode_raw(text, limit);
}

}  // namespace om::wire
