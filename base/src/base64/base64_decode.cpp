#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <vector>

#include "base64/base64.h"
#include "base64/base64_simd.h"
#include "core/error_table.h"
#include "core/message.h"
#include "core/parallel.h"

namespace om::base64 {
namespace {

using K = DecodeErrorKind;

// Every template is filled from {byte, offset}.
constexpr ErrorRow<K> kRows[] = {
    {K::InvalidSymbol, "Invalid symbol {0}, offset {1}."},
    {K::InvalidLength, "Invalid input length: {1}"},
    {K::InvalidLastSymbol, "Invalid last symbol {0}, offset {1}."},
    {K::InvalidPadding, "Invalid padding"},
};

using detail::symbol_value;

// One table per position in a quad: each holds the symbol's six bits already shifted to where
// they land in the three output bytes (little-endian word), so a quad decodes to the OR of four
// lookups. Bytes outside the alphabet set bit 24 and above, which no valid quad reaches.
constexpr std::uint32_t kBad = 0x01FFFFFF;
struct Tables {
  std::array<std::uint32_t, 256> d0{}, d1{}, d2{}, d3{};
  std::array<std::int8_t, 256> value{};
};
constexpr Tables make_tables() {
  Tables t;
  for (unsigned c = 0; c < 256; ++c) {
    const int v = symbol_value(c);
    t.value[c] = static_cast<std::int8_t>(v);
    if (v < 0) {
      t.d0[c] = t.d1[c] = t.d2[c] = t.d3[c] = kBad;
      continue;
    }
    const auto u = static_cast<std::uint32_t>(v);
    t.d0[c] = u << 2;
    t.d1[c] = (u >> 4) | ((u & 0x0F) << 12);
    t.d2[c] = ((u >> 2) << 8) | ((u & 0x03) << 22);
    t.d3[c] = u << 16;
  }
  return t;
}
constexpr Tables kTables = make_tables();

inline std::uint32_t quad(const std::uint8_t* s) {
  return kTables.d0[s[0]] | kTables.d1[s[1]] | kTables.d2[s[2]] | kTables.d3[s[3]];
}

// The first byte outside the alphabet at or after `from`; the fast loop only knows that one of
// its block's bytes was bad.
DecodeError first_invalid(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    if (kTables.value[c] < 0) return {DecodeErrorKind::InvalidSymbol, c, i};
  }
  // Unreachable: callers only ask when a block held a bad byte.
  return {DecodeErrorKind::InvalidSymbol, 0, text.size()};
}

constexpr std::size_t kNoBadQuad = static_cast<std::size_t>(-1);

// Decodes `quads` full quads (none of them the text's last) from `s` into `out`. Returns the
// offset from `s` of a group that held a bad byte, or kNoBadQuad. Inside the range a 4-byte
// store is safe while another quad of the range follows (it overwrites the spare byte); the
// range's last quad stores exactly three bytes, so ranges decoded side by side never write into
// each other.
std::size_t decode_quads_portable(const std::uint8_t* s, std::uint8_t* out, std::size_t quads) {
  std::size_t q = 0;
  for (; q + 4 < quads; q += 4) {
    const std::uint8_t* p = s + 4 * q;
    const std::uint32_t a = quad(p), b = quad(p + 4), c = quad(p + 8), d = quad(p + 12);
    if (((a | b | c | d) & 0xFF000000u) != 0) return 4 * q;
    std::uint8_t* o = out + 3 * q;
    std::memcpy(o, &a, 4);
    std::memcpy(o + 3, &b, 4);
    std::memcpy(o + 6, &c, 4);
    std::memcpy(o + 9, &d, 4);
  }
  for (; q + 1 < quads; ++q) {
    const std::uint32_t a = quad(s + 4 * q);
    if ((a & 0xFF000000u) != 0) return 4 * q;
    std::memcpy(out + 3 * q, &a, 4);
  }
  if (q < quads) {
    const std::uint32_t a = quad(s + 4 * q);
    if ((a & 0xFF000000u) != 0) return 4 * q;
    std::memcpy(out + 3 * q, &a, 3);
  }
  return kNoBadQuad;
}

DecodePath resolve(DecodePath path) {
  if (path == DecodePath::Auto || !decode_path_supported(path)) return widest_decode_path();
  return path;
}

// The vector loop takes the blocks up to the first bad one, the word-at-a-time loop the rest
// (and finds the bad quad, if any): both write only inside the range, so slices stay apart.
std::size_t decode_quads(const std::uint8_t* s, std::uint8_t* out, std::size_t quads,
                         DecodePath path) {
  std::size_t done = 0;
  if (path == DecodePath::Avx2) {
    done = detail::decode_blocks_avx2(s, out, quads);
  } else if (path == DecodePath::Sse41) {
    done = detail::decode_blocks_sse41(s, out, quads);
  }
  const std::size_t bad = decode_quads_portable(s + 4 * done, out + 3 * done, quads - done);
  return bad == kNoBadQuad ? kNoBadQuad : 4 * done + bad;
}

// The text's last quad (q): one to three bytes, and the trailing bits of its final symbol must
// be zero.
Status<DecodeError> decode_last_quad(const std::uint8_t* s, std::size_t q, std::size_t padding,
                                     std::uint8_t* o) {
  const std::uint8_t* p = s + 4 * q;
  const std::size_t symbols = 4 - padding;
  int v[4] = {0, 0, 0, 0};
  for (std::size_t k = 0; k < symbols; ++k) {
    v[k] = kTables.value[p[k]];
    if (v[k] < 0) return fail(DecodeError{DecodeErrorKind::InvalidSymbol, p[k], 4 * q + k});
  }
  const auto u = [&](int k) { return static_cast<unsigned>(v[k]); };
  const std::size_t last = symbols - 1;
  if ((symbols == 2 && (u(1) & 0x0F) != 0) || (symbols == 3 && (u(2) & 0x03) != 0)) {
    return fail(DecodeError{DecodeErrorKind::InvalidLastSymbol, p[last], 4 * q + last});
  }
  o[0] = static_cast<std::uint8_t>((u(0) << 2) | (u(1) >> 4));
  if (symbols >= 3) o[1] = static_cast<std::uint8_t>(((u(1) & 0x0F) << 4) | (u(2) >> 2));
  if (symbols == 4) o[2] = static_cast<std::uint8_t>(((u(2) & 0x03) << 6) | u(3));
  return Ok{};
}

// Large texts decode in slices on the worker pool; the first bad byte is still the one reported,
// because a slice with a bad byte is only reached when every slice before it had none.
constexpr std::size_t kSliceQuads = std::size_t{1} << 18;  // 1 MiB of text

}  // namespace

bool decode_path_supported(DecodePath path) {
  switch (path) {
    case DecodePath::Auto:
    case DecodePath::Portable:
      return true;
    case DecodePath::Sse41:
      return detail::cpu_runs_sse41();
    case DecodePath::Avx2:
      return detail::cpu_runs_avx2();
  }
  return false;
}

DecodePath widest_decode_path() {
  static const DecodePath widest = detail::cpu_runs_avx2()    ? DecodePath::Avx2
                                   : detail::cpu_runs_sse41() ? DecodePath::Sse41
                                                              : DecodePath::Portable;
  return widest;
}

std::string DecodeError::message() const {
  return format_message(row_text<kRows>(kind), {std::uint64_t{byte}, offset});
}

Result<std::size_t, DecodeError> padding_count(std::string_view text) {
  std::size_t run = 0;
  while (run < text.size() && text[text.size() - 1 - run] == '=') {
    if (++run > 2) return fail(DecodeError{DecodeErrorKind::InvalidPadding});
  }
  return run;
}

Result<std::size_t, DecodeError> decoded_size(std::string_view text) {
  if (text.size() % 4 != 0) {
    return fail(DecodeError{DecodeErrorKind::InvalidLength, 0, text.size()});
  }
  auto padding = padding_count(text);
  if (!padding) return fail(padding.error());
  return text.size() / 4 * 3 - padding.value();
}

Status<DecodeError> decode_into(std::string_view text, std::uint8_t* out, DecodePath path) {
  auto size = decoded_size(text);
  if (!size) return fail(size.error());
  if (text.empty()) return Ok{};
  path = resolve(path);
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t padding = text.size() / 4 * 3 - size.value();
  const std::size_t full = text.size() / 4 - 1;
  const std::size_t slices = (full + kSliceQuads - 1) / kSliceQuads;
  std::vector<std::size_t> bad(std::max<std::size_t>(slices, 1), kNoBadQuad);
  parallel_for(slices > 1 ? ExecutionPolicy::Parallel : ExecutionPolicy::Sequential, slices,
               [&](std::size_t k) {
                 const std::size_t q0 = k * kSliceQuads;
                 const std::size_t q1 = std::min(full, q0 + kSliceQuads);
                 const std::size_t b = decode_quads(s + 4 * q0, out + 3 * q0, q1 - q0, path);
                 if (b != kNoBadQuad) bad[k] = 4 * q0 + b;
               });
  for (const std::size_t b : bad) {
    if (b != kNoBadQuad) return fail(first_invalid(text, b));
  }
  return decode_last_quad(s, full, padding, out + 3 * full);
}

Status<DecodeError> decode_piece(std::string_view text, std::size_t begin, std::size_t end,
                                 std::uint8_t* out, DecodePath path) {
  assert(begin % 4 == 0 && end % 4 == 0 && end <= text.size());
  if (begin >= end) return Ok{};
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const bool ends_text = end == text.size();
  const std::size_t quads = (end - begin) / 4 - (ends_text ? 1 : 0);
  if (const std::size_t b = decode_quads(s + begin, out, quads, resolve(path)); b != kNoBadQuad) {
    return fail(first_invalid(text, begin + b));
  }
  if (!ends_text) return Ok{};
  std::size_t padding = 0;
  while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
  return decode_last_quad(s, end / 4 - 1, padding, out + 3 * quads);
}

}  // namespace om::base64
