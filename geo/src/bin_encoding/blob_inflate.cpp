// The DEFLATE form of a `*_bin` blob: base64 decoded in fixed chunks and fed to zlib's streaming
// inflater, so memory is bounded by the output limit whatever the text length or the
// compression ratio.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>

#include "base64/base64.h"
#include "bin_encoding/bin_blob.h"
#include "core/message.h"

namespace om::wire {
namespace {

constexpr std::string_view kDictionaryText = "zlib stream requires an unsupported preset dictionary";
constexpr std::string_view kNoProgressText = "stream decoder made no input or output progress";
constexpr std::string_view kNoProgressAtEndText = "stream decoder made no progress at end of input";
constexpr std::string_view kLimitTemplate = "decoded output exceeds the configured {0}-byte limit";
constexpr std::string_view kScratchText = "fixed compressed scratch was too small for a base64 chunk";

static_assert(base64::encoded_length(kCompressedScratchBytes) == kBase64ChunkChars);

std::string_view zlib_code_name(int rc) {
  switch (rc) {
    case Z_ERRNO: return "ErrNo";
    case Z_STREAM_ERROR: return "Stream";
    case Z_DATA_ERROR: return "Data";
    case Z_MEM_ERROR: return "Mem";
    case Z_BUF_ERROR: return "Buf";
    case Z_VERSION_ERROR: return "Version";
    default: return "Param";
  }
}

WireError inflate_error(std::string_view reason) {
  return WireError::inflate_failed(std::string(reason));
}

// zlib reports "no progress possible" as Z_BUF_ERROR; it means the stream wants more input (or,
// at the end, that it is truncated), so it is a state of the stream, not a fault in the data.
bool is_error(int rc) { return rc < 0 && rc != Z_BUF_ERROR; }

class Inflater {
 public:
  explicit Inflater(std::uint64_t limit) : limit_(limit) { init_rc_ = inflateInit(&z_); }
  ~Inflater() {
    if (init_rc_ == Z_OK) inflateEnd(&z_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  int init_rc() const { return init_rc_; }
  bool ended() const { return ended_; }
  RawBuffer take() { return std::move(out_); }

  // Feeds one chunk of compressed bytes, without the finishing flush.
  Status<WireError> feed(const std::uint8_t* data, std::size_t n) {
    z_.next_in = const_cast<Bytef*>(data);
    z_.avail_in = static_cast<uInt>(n);
    for (;;) {
      const uInt in_before = z_.avail_in;
      const std::size_t window = window_size();
      const int rc = step(window, Z_NO_FLUSH);
      const std::size_t produced = window - z_.avail_out;
      if (auto s = append(produced); !s) return s;
      const bool all_consumed = z_.avail_in == 0;
      if (is_error(rc)) {
        if (produced == 0 && all_consumed) return Ok{};
        return fail(inflate_error(zlib_code_name(rc)));
      }
      if (rc == Z_STREAM_END) {
        ended_ = true;
        return Ok{};
      }
      if (rc == Z_NEED_DICT) return fail(inflate_error(kDictionaryText));
      if (produced < window && all_consumed) return Ok{};
      if (z_.avail_in == in_before && produced == 0) return fail(inflate_error(kNoProgressText));
    }
  }

  // Drains the inflater at the end of the input: the stream must end without more input.
  Status<WireError> finish() {
    z_.next_in = nullptr;
    z_.avail_in = 0;
    for (;;) {
      const std::size_t window = window_size();
      const int rc = step(window, Z_FINISH);
      const std::size_t produced = window - z_.avail_out;
      if (auto s = append(produced); !s) return s;
      if (rc == Z_STREAM_END) {
        ended_ = true;
        return Ok{};
      }
      if (is_error(rc)) return fail(inflate_error(zlib_code_name(rc)));
      if (rc == Z_NEED_DICT) return fail(inflate_error(kDictionaryText));
      if (produced == 0) return fail(inflate_error(kNoProgressAtEndText));
    }
  }

 private:
  // One byte past the limit is still offered, so that output beyond it is noticed.
  std::size_t window_size() const {
    const std::uint64_t room = limit_ - out_.size();
    return room == 0 ? 1 : static_cast<std::size_t>(std::min<std::uint64_t>(kInflateWindowBytes, room));
  }

  int step(std::size_t window, int flush) {
    z_.next_out = window_.data();
    z_.avail_out = static_cast<uInt>(window);
    return inflate(&z_, flush);
  }

  Status<WireError> append(std::size_t n) {
    if (n > limit_ - out_.size()) {
      return fail(WireError::inflate_failed(format_message(kLimitTemplate, {limit_})));
    }
    const std::size_t needed = out_.size() + n;
    if (needed > out_.capacity()) {
      const std::size_t doubled = out_.capacity() == 0 ? kInitialOutputCapacity : 2 * out_.capacity();
      const auto grown = static_cast<std::size_t>(
          std::min<std::uint64_t>(std::max(doubled, needed), limit_));
      if (!out_.try_reserve(grown)) throw std::bad_alloc();
    }
    out_.append_unchecked(window_.data(), n);
    return Ok{};
  }

  z_stream z_{};
  int init_rc_ = Z_OK;
  bool ended_ = false;
  std::uint64_t limit_;
  RawBuffer out_;
  std::array<std::uint8_t, kInflateWindowBytes> window_{};
};

}  // namespace

Result<RawBuffer, WireError> inflate_bin_blob(std::string_view text, std::uint64_t limit) {
  if (text.size() % 4 != 0) {
    return fail(WireError::invalid_base64(
        base64::DecodeError{base64::DecodeErrorKind::InvalidLength, 0, text.size()}.message()));
  }
  auto padding = base64::padding_count(text);
  if (!padding) return fail(WireError::invalid_base64(padding.error().message()));
  // A "=" inside the text would end a chunk's base64 early; refusing it here, at its absolute
  // position, makes chunk-by-chunk decoding equal to decoding the whole text.
  const std::size_t body = text.size() - padding.value();
  if (const void* eq = std::memchr(text.data(), '=', body)) {
    const auto p = static_cast<std::uint64_t>(static_cast<const char*>(eq) - text.data());
    return fail(WireError::invalid_base64(
        base64::DecodeError{base64::DecodeErrorKind::InvalidSymbol, '=', p}.message()));
  }

  Inflater inflater(limit);
  if (inflater.init_rc() != Z_OK) return fail(inflate_error(zlib_code_name(inflater.init_rc())));
  std::array<std::uint8_t, kCompressedScratchBytes> scratch;
  for (std::size_t start = 0; start < text.size(); start += kBase64ChunkChars) {
    const std::string_view chunk = text.substr(start, kBase64ChunkChars);
    auto size = base64::decoded_size(chunk);
    if (!size) return fail(WireError::invalid_base64(size.error().message()));
    if (size.value() > scratch.size()) return fail(inflate_error(kScratchText));
    auto decoded = base64::decode_into(chunk, scratch.data());
    if (!decoded) return fail(WireError::invalid_base64(decoded.error().message()));
    // After the stream's end the rest of the text is still validated, but its bytes are ignored.
    if (inflater.ended()) continue;
    if (auto fed = inflater.feed(scratch.data(), size.value()); !fed) return fail(std::move(fed).error());
  }
  if (!inflater.ended()) {
    if (auto finished = inflater.finish(); !finished) return fail(std::move(finished).error());
  }
  return inflater.take();
}

}  // namespace om::wire
