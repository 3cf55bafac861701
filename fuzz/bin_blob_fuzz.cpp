// The `*_bin` blob decoder on arbitrary texts (both encodings) and on arbitrary compressed bytes:
// never more output than the limit, and for a zlib stream the same verdict and bytes as zlib's
// one-shot inflater whenever the stream fits the limit.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base64/base64.h"
#include "bin_encoding/bin_blob.h"

namespace {

// zlib's own verdict on a complete stream: the inflated bytes, or nothing when the stream is
// invalid, truncated or larger than `limit`. Bytes after the stream's end are ignored, as the
// blob decoder ignores them.
bool zlib_reference(const std::uint8_t* data, std::size_t size, std::size_t limit,
                    std::vector<std::uint8_t>& out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) std::abort();
  out.assign(limit + 1, 0);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  return rc == Z_STREAM_END && out.size() <= limit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte picks the mode and the limit (1 byte ... 1 MiB), the rest is the input.
  const unsigned mode = data[0] % 3;
  const std::uint64_t limit = std::uint64_t{1} << (data[0] / 3 % 21);
  const std::uint8_t* input = data + 1;
  const std::size_t n = size - 1;

  if (mode < 2) {
    const std::string_view text(reinterpret_cast<const char*>(input), n);
    const auto encoding = mode == 0 ? om::wire::BinEncoding::Raw : om::wire::BinEncoding::Deflate;
    auto r = om::wire::decode_bin_blob(text, encoding, limit);
    if (r.ok() && r.value().size() > limit) std::abort();
    if (!r.ok() && r.error().message().empty()) std::abort();
    return 0;
  }

  // The input as compressed bytes, carried in base64 as the wire does.
  const std::string text = om::base64::encode({input, n});
  auto r = om::wire::decode_bin_blob(text, om::wire::BinEncoding::Deflate, limit);
  std::vector<std::uint8_t> expected;
  const bool fits = zlib_reference(input, n, static_cast<std::size_t>(limit), expected);
  if (r.ok() != fits) std::abort();
  if (fits && std::vector<std::uint8_t>(r.value().data(), r.value().data() + r.value().size()) != expected) {
    std::abort();
  }
  return 0;
}
