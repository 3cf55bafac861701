#include "json/structural_index.h"

#include <array>
#include <bit>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace om::json::detail {
namespace {

// One 64-byte block classified, one bit per byte (bit i for byte i). Bytes past the end of the
// text read as spaces.
struct BlockBits {
  std::uint64_t quote;
  std::uint64_t backslash;
  std::uint64_t opening;     // { [
  std::uint64_t structural;  // { } [ ] , :
  std::uint64_t space;       // ' ', '\t', '\n', '\r'
};

enum ByteClass : std::uint8_t {
  kOther = 0,
  kQuote = 1,
  kBackslash = 2,
  kStructural = 4,
  kSpace = 8,
  kOpening = 16,
};

constexpr std::array<std::uint8_t, 256> kClasses = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    std::uint8_t k = kOther;
    switch (c) {
      case '"': k = kQuote; break;
      case '\\': k = kBackslash; break;
      case '{': case '[': k = kStructural | kOpening; break;
      case '}': case ']': case ',': case ':': k = kStructural; break;
      case ' ': case '\t': case '\n': case '\r': k = kSpace; break;
      default: break;
    }
    t[static_cast<std::size_t>(c)] = k;
  }
  return t;
}();

// Each bit the running parity of the bits up to and including it: 1 from an opening quote up to
// its closing quote.
std::uint64_t prefix_xor(std::uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// The reference classifier; the wide ones find the same bits.
void classify_block_portable(const unsigned char* p, std::size_t n, BlockBits& out) {
  BlockBits b{};
  for (std::size_t k = 0; k < 64; ++k) {
    const std::uint8_t c = k < n ? kClasses[p[k]] : std::uint8_t{kSpace};
    const std::uint64_t bit = std::uint64_t{1} << k;
    if (c & kQuote) b.quote |= bit;
    if (c & kBackslash) b.backslash |= bit;
    if (c & kOpening) b.opening |= bit;
    if (c & kStructural) b.structural |= bit;
    if (c & kSpace) b.space |= bit;
  }
  out = b;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define OM_JSON_WIDE_INDEX 1

std::uint64_t mask16(__m128i m, int k) {
  return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m)) & 0xFFFFu) << (16 * k);
}

void classify_sse2(const unsigned char* p, BlockBits& out) {
  BlockBits b{};
  for (int k = 0; k < 4; ++k) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    b.quote |= mask16(_mm_cmpeq_epi8(w, _mm_set1_epi8('"')), k);
    b.backslash |= mask16(_mm_cmpeq_epi8(w, _mm_set1_epi8('\\')), k);
    const __m128i opening = _mm_or_si128(_mm_cmpeq_epi8(w, _mm_set1_epi8('[')), _mm_cmpeq_epi8(w, _mm_set1_epi8('{')));
    const __m128i closing = _mm_or_si128(_mm_cmpeq_epi8(w, _mm_set1_epi8(']')), _mm_cmpeq_epi8(w, _mm_set1_epi8('}')));
    const __m128i separator = _mm_or_si128(_mm_cmpeq_epi8(w, _mm_set1_epi8(',')), _mm_cmpeq_epi8(w, _mm_set1_epi8(':')));
    b.opening |= mask16(opening, k);
    b.structural |= mask16(_mm_or_si128(opening, _mm_or_si128(closing, separator)), k);
    b.space |= mask16(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(w, _mm_set1_epi8('\t'))),
                                   _mm_or_si128(_mm_cmpeq_epi8(w, _mm_set1_epi8('\n')),
                                                _mm_cmpeq_epi8(w, _mm_set1_epi8('\r')))),
                      k);
  }
  out = b;
}

[[gnu::target("avx2")]] inline std::uint64_t mask32(__m256i m, int k) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(m))) << (32 * k);
}

[[gnu::target("avx2")]] inline void classify_avx2(const unsigned char* p, BlockBits& out) {
  BlockBits b{};
  for (int k = 0; k < 2; ++k) {
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
    b.quote |= mask32(_mm256_cmpeq_epi8(w, _mm256_set1_epi8('"')), k);
    b.backslash |= mask32(_mm256_cmpeq_epi8(w, _mm256_set1_epi8('\\')), k);
    const __m256i opening =
        _mm256_or_si256(_mm256_cmpeq_epi8(w, _mm256_set1_epi8('[')), _mm256_cmpeq_epi8(w, _mm256_set1_epi8('{')));
    const __m256i closing =
        _mm256_or_si256(_mm256_cmpeq_epi8(w, _mm256_set1_epi8(']')), _mm256_cmpeq_epi8(w, _mm256_set1_epi8('}')));
    const __m256i separator =
        _mm256_or_si256(_mm256_cmpeq_epi8(w, _mm256_set1_epi8(',')), _mm256_cmpeq_epi8(w, _mm256_set1_epi8(':')));
    b.opening |= mask32(opening, k);
    b.structural |= mask32(_mm256_or_si256(opening, _mm256_or_si256(closing, separator)), k);
    b.space |= mask32(_mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(w, _mm256_set1_epi8(' ')), _mm256_cmpeq_epi8(w, _mm256_set1_epi8('\t'))),
        _mm256_or_si256(_mm256_cmpeq_epi8(w, _mm256_set1_epi8('\n')),
                        _mm256_cmpeq_epi8(w, _mm256_set1_epi8('\r')))), k);
  }
  out = b;
}
#endif

// What passes from one block to the next, each a mask of one bit or all bits.
struct Carry {
  std::uint64_t in_string = 0;    // all bits when the block begins inside a string
  std::uint64_t escape_next = 0;  // bit 0 when the block's first byte is escaped
  std::uint64_t other_last = 0;   // bit 0 when the byte before the block is a scalar's
};

struct Counts {
  std::uint64_t nodes = 0;   // containers and scalars
  std::uint64_t quotes = 0;  // two a string
};

// One classified block's contribution.
[[gnu::always_inline]] inline void count_block(const BlockBits& b, Carry& carry, Counts& counts) {
  // A backslash that is not itself escaped escapes the byte after it. Backslashes are rare in
  // the documents this reads, so they are walked one by one.
  std::uint64_t escaped = carry.escape_next;
  carry.escape_next = 0;
  for (std::uint64_t bs = b.backslash; bs != 0; bs &= bs - 1) {
    const std::uint64_t bit = bs & (~bs + 1);
    if (escaped & bit) continue;
    if (bit >> 63) {
      carry.escape_next = 1;
    } else {
      escaped |= bit << 1;
    }
  }
  const std::uint64_t quotes = b.quote & ~escaped;
  // From an opening quote up to, not including, its closing quote.
  const std::uint64_t inside = prefix_xor(quotes) ^ carry.in_string;
  carry.in_string = static_cast<std::uint64_t>(static_cast<std::int64_t>(inside) >> 63);
  const std::uint64_t outside = ~inside & ~quotes;
  const std::uint64_t other = outside & ~(b.structural | b.space);
  const std::uint64_t starts = other & ~((other << 1) | carry.other_last);
  carry.other_last = other >> 63;
  counts.nodes += static_cast<std::uint64_t>(std::popcount(b.opening & outside) + std::popcount(starts));
  counts.quotes += static_cast<std::uint64_t>(std::popcount(quotes));
}

template <class Classify>
[[gnu::always_inline]] inline std::uint64_t count_with(std::string_view text, Classify classify) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  Carry carry;
  Counts counts;
  std::size_t at = 0;
  for (; n - at >= 64; at += 64) {
    BlockBits b;
    classify(p + at, b);
    count_block(b, carry, counts);
  }
  if (at < n) {
    BlockBits b;
    classify_block_portable(p + at, n - at, b);
    count_block(b, carry, counts);
  }
  return counts.nodes + counts.quotes / 2;
}

#if defined(OM_JSON_WIDE_INDEX)
[[gnu::target("avx2,popcnt")]] std::uint64_t count_avx2(std::string_view text) {
  return count_with(text, [](const unsigned char* p, BlockBits& b) { classify_avx2(p, b); });
}
#endif

}  // namespace

std::uint64_t count_value_nodes(std::string_view text, WideScan width) {
#if defined(OM_JSON_WIDE_INDEX)
  switch (width) {
    case WideScan::Avx2: return count_avx2(text);
    case WideScan::Sse2:
      return count_with(text, [](const unsigned char* p, BlockBits& b) { classify_sse2(p, b); });
    case WideScan::Portable: break;
  }
#else
  (void)width;
#endif
  return count_with(text, [](const unsigned char* p, BlockBits& b) { classify_block_portable(p, 64, b); });
}

}  // namespace om::json::detail
