// The vector loops classify 16 or 32 symbols at once by their two nibbles, translate them with
// one offset per class, and pack four six-bit values into three bytes with two multiply-adds
// and a byte shuffle. All three tables are derived from symbol_value below and checked against
// it over every byte at compile time, so the loops accept exactly the alphabet the scalar
// decoder does.

#include "base64/base64_simd.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define OM_HAVE_BASE64_VECTOR 1
#endif

namespace om::base64::detail {
namespace {

// A byte is outside the alphabet exactly when the bits its low nibble selects meet the bit its
// high nibble selects: each high nibble 2..7 has a bit of its own, set for a low nibble wherever
// that pair is not a symbol, and every other high nibble (no symbol at all) shares bit 6, which
// every low nibble carries.
constexpr std::uint8_t high_nibble_bit(unsigned h) {
  return h >= 2 && h <= 7 ? static_cast<std::uint8_t>(1u << (h - 2)) : std::uint8_t{0x40};
}

// The translation offset is chosen by the high nibble, except that "/" (0x2F) shares its high
// nibble with "+" and is moved down to class 1.
constexpr unsigned roll_class(unsigned c) { return (c >> 4) - (c == '/' ? 1u : 0u); }

struct VectorTables {
  alignas(16) std::array<std::uint8_t, 16> by_low{};
  alignas(16) std::array<std::uint8_t, 16> by_high{};
  alignas(16) std::array<std::uint8_t, 16> roll{};
};

constexpr VectorTables make_vector_tables() {
  VectorTables t;
  for (unsigned h = 0; h < 16; ++h) t.by_high[h] = high_nibble_bit(h);
  for (unsigned c = 0; c < 256; ++c) {
    const int v = symbol_value(c);
    if (v < 0) {
      t.by_low[c & 15] = static_cast<std::uint8_t>(t.by_low[c & 15] | high_nibble_bit(c >> 4));
    } else {
      t.roll[roll_class(c)] = static_cast<std::uint8_t>(static_cast<unsigned>(v) - c);
    }
  }
  return t;
}
constexpr VectorTables kVector = make_vector_tables();

constexpr bool tables_match_alphabet() {
  for (unsigned c = 0; c < 256; ++c) {
    const int v = symbol_value(c);
    const bool flagged = (kVector.by_low[c & 15] & kVector.by_high[c >> 4]) != 0;
    if (flagged != (v < 0)) return false;
    if (v >= 0 && static_cast<std::uint8_t>(c + kVector.roll[roll_class(c)]) != v) return false;
  }
  return true;
}
static_assert(tables_match_alphabet());

}  // namespace

#ifdef OM_HAVE_BASE64_VECTOR

bool cpu_runs_sse41() {
  static const bool runs = __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3");
  return runs;
}

bool cpu_runs_avx2() {
  static const bool runs = __builtin_cpu_supports("avx2");
  return runs;
}

namespace {

// Four values a, b, c, d (a first in memory) in each 32-bit lane become the 24-bit word
// a<<18 | b<<12 | c<<6 | d: pairs first (a·64 + b), then pairs of pairs (·4096 + ...).
constexpr int kPairMultipliers = 0x01400140;
constexpr int kQuadMultipliers = 0x00011000;

__attribute__((target("sse4.1"))) inline __m128i load_table(const std::array<std::uint8_t, 16>& t) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(t.data()));
}

}  // namespace

__attribute__((target("sse4.1"))) std::size_t decode_blocks_sse41(const std::uint8_t* text,
                                                                   std::uint8_t* out,
                                                                   std::size_t quads) {
  const __m128i by_low = load_table(kVector.by_low);
  const __m128i by_high = load_table(kVector.by_high);
  const __m128i roll = load_table(kVector.roll);
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i slash = _mm_set1_epi8('/');
  const __m128i pairs = _mm_set1_epi32(kPairMultipliers);
  const __m128i quads_of_pairs = _mm_set1_epi32(kQuadMultipliers);
  // Each lane's word is little-endian; its three bytes go out high byte first.
  const __m128i pack = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  std::size_t q = 0;
  for (; q + 4 <= quads; q += 4) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 4 * q));
    const __m128i high = _mm_and_si128(_mm_srli_epi32(in, 4), nibble);
    const __m128i low = _mm_and_si128(in, nibble);
    const __m128i bad = _mm_and_si128(_mm_shuffle_epi8(by_low, low), _mm_shuffle_epi8(by_high, high));
    if (!_mm_testz_si128(bad, bad)) break;
    const __m128i cls = _mm_add_epi8(high, _mm_cmpeq_epi8(in, slash));
    const __m128i values = _mm_add_epi8(in, _mm_shuffle_epi8(roll, cls));
    const __m128i words = _mm_madd_epi16(_mm_maddubs_epi16(values, pairs), quads_of_pairs);
    const __m128i bytes = _mm_shuffle_epi8(words, pack);
    std::uint8_t* o = out + 3 * q;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), bytes);
    const int last4 = _mm_extract_epi32(bytes, 2);
    std::memcpy(o + 8, &last4, 4);
  }
  return q;
}

namespace {

struct Avx2Constants {
  __m256i by_low, by_high, roll, nibble, slash, pairs, quads_of_pairs, pack, lanes;
};

__attribute__((target("avx2"))) inline __m256i both_lanes(const std::array<std::uint8_t, 16>& t) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.data())));
}

__attribute__((target("avx2"))) inline Avx2Constants avx2_constants() {
  return {both_lanes(kVector.by_low),
          both_lanes(kVector.by_high),
          both_lanes(kVector.roll),
          _mm256_set1_epi8(0x0F),
          _mm256_set1_epi8('/'),
          _mm256_set1_epi32(kPairMultipliers),
          _mm256_set1_epi32(kQuadMultipliers),
          _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                           2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1),
          // The two lanes' 12 bytes side by side.
          _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7)};
}

// Nonzero where a byte is outside the alphabet.
__attribute__((target("avx2"))) inline __m256i classify(const Avx2Constants& k, __m256i in,
                                                        __m256i& high) {
  high = _mm256_and_si256(_mm256_srli_epi32(in, 4), k.nibble);
  const __m256i low = _mm256_and_si256(in, k.nibble);
  return _mm256_and_si256(_mm256_shuffle_epi8(k.by_low, low), _mm256_shuffle_epi8(k.by_high, high));
}

// 32 symbols already classified as valid to 24 bytes at `o`.
__attribute__((target("avx2"))) inline void decode32(const Avx2Constants& k, __m256i in,
                                                     __m256i high, std::uint8_t* o) {
  const __m256i cls = _mm256_add_epi8(high, _mm256_cmpeq_epi8(in, k.slash));
  const __m256i values = _mm256_add_epi8(in, _mm256_shuffle_epi8(k.roll, cls));
  const __m256i words = _mm256_madd_epi16(_mm256_maddubs_epi16(values, k.pairs), k.quads_of_pairs);
  const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, k.pack), k.lanes);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(bytes));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16), _mm256_extracti128_si256(bytes, 1));
}

}  // namespace

__attribute__((target("avx2"))) std::size_t decode_blocks_avx2(const std::uint8_t* text,
                                                                std::uint8_t* out,
                                                                std::size_t quads) {
  const Avx2Constants k = avx2_constants();
  std::size_t q = 0;
  // Two blocks per step share one test; a failing pair is left to the loops below.
  for (; q + 16 <= quads; q += 16) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + 4 * q));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + 4 * q + 32));
    __m256i ha, hb;
    const __m256i bad = _mm256_or_si256(classify(k, a, ha), classify(k, b, hb));
    if (!_mm256_testz_si256(bad, bad)) break;
    decode32(k, a, ha, out + 3 * q);
    decode32(k, b, hb, out + 3 * q + 24);
  }
  for (; q + 8 <= quads; q += 8) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + 4 * q));
    __m256i ha;
    const __m256i bad = classify(k, a, ha);
    if (!_mm256_testz_si256(bad, bad)) break;
    decode32(k, a, ha, out + 3 * q);
  }
  return q;
}

#else

bool cpu_runs_sse41() { return false; }
bool cpu_runs_avx2() { return false; }
std::size_t decode_blocks_sse41(const std::uint8_t*, std::uint8_t*, std::size_t) { return 0; }
std::size_t decode_blocks_avx2(const std::uint8_t*, std::uint8_t*, std::size_t) { return 0; }

#endif

}  // namespace om::base64::detail
