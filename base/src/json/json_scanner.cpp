#include "json/json_scanner.h"

#include <fast_float/fast_float.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "json/json_grammar.h"
#include "json/short_number.h"
#include "text/utf8.h"

namespace om::json::detail {
namespace {

using E = JsonErrorCode;

// Bytes a string copies as they are: printable ASCII other than the quote and the backslash.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return t;
}();

constexpr std::array<std::int8_t, 256> kHex = [] {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'A' + 10);
  return t;
}();

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// The wide scans of plain string bytes: each stops at or before the first byte that needs
// attention (a control byte, '"', '\\' or non-ASCII) and the caller's byte loop finds it, so
// every width leaves the string scan where the others do. Long strings (base64 blobs of many
// megabytes) are scanned at memory speed.
const unsigned char* skip_plain_portable(const unsigned char* p, const unsigned char* end) {
  constexpr std::uint64_t lo = 0x0101010101010101ull, hi = 0x8080808080808080ull;
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    const std::uint64_t q = w ^ (lo * '"'), b = w ^ (lo * '\\');
    const std::uint64_t special =
        ((w - lo * 0x20) & ~w) | ((q - lo) & ~q) | ((b - lo) & ~b) | w;
    if (special & hi) break;
    p += 8;
  }
  return p;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define OM_JSON_WIDE_SCANS 1
// A signed comparison with 0x20 catches control bytes and, as negatives, non-ASCII bytes.
const unsigned char* skip_plain_sse2(const unsigned char* p, const unsigned char* end) {
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (end - p >= 16) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i special = _mm_or_si128(
        _mm_cmplt_epi8(w, space), _mm_or_si128(_mm_cmpeq_epi8(w, quote), _mm_cmpeq_epi8(w, backslash)));
    const int mask = _mm_movemask_epi8(special);
    if (mask != 0) return p + std::countr_zero(static_cast<unsigned>(mask));
    p += 16;
  }
  return skip_plain_portable(p, end);
}

[[gnu::target("avx2")]] const unsigned char* skip_plain_avx2(const unsigned char* p,
                                                             const unsigned char* end) {
  const __m256i space = _mm256_set1_epi8(0x20);
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  while (end - p >= 32) {
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i special = _mm256_or_si256(
        _mm256_cmpgt_epi8(space, w),
        _mm256_or_si256(_mm256_cmpeq_epi8(w, quote), _mm256_cmpeq_epi8(w, backslash)));
    const auto mask = static_cast<unsigned>(_mm256_movemask_epi8(special));
    if (mask != 0) return p + std::countr_zero(mask);
    p += 32;
  }
  return skip_plain_sse2(p, end);
}
#endif

const unsigned char* skip_plain_words(const unsigned char* p, const unsigned char* end) {
#if defined(OM_JSON_WIDE_SCANS)
  switch (wide_scan()) {
    case WideScan::Avx2: return skip_plain_avx2(p, end);
    case WideScan::Sse2: return skip_plain_sse2(p, end);
    case WideScan::Portable: break;
  }
#endif
  return skip_plain_portable(p, end);
}

// Nothing is built; the sink only keeps the grammar's loop honest.
struct SkipSink {
  static constexpr bool kStrict = false;
  void scalar_null(std::size_t) {}
  void scalar_bool(bool, std::size_t) {}
  void scalar_number(const Number&, std::size_t) {}
  void scalar_string(const ScannedString&, std::size_t) {}
  void begin_array(std::size_t) {}
  void end_array() {}
  void begin_object(std::size_t) {}
  void key(const ScannedString&) {}
  void end_object() {}
};

// Strings read for their syntax alone.
struct SyntaxSink : SkipSink {
  static constexpr bool kText = false;
};

}  // namespace

bool Scanner::scan_ident(std::string_view rest) {
  for (const char want : rest) {
    if (cur == end) return fail_at(E::EofWhileParsingValue, end);
    if (*cur++ != static_cast<unsigned char>(want)) return fail_here(E::ExpectedIdent);
  }
  return true;
}

bool Scanner::scan_hex4(std::uint32_t& out) {
  if (end - cur < 4) {
    cur = end;
    return fail_at(E::EofWhileParsingString, end);
  }
  std::uint32_t n = 0;
  for (int k = 0; k < 4; ++k) {
    const std::int8_t v = kHex[*cur++];
    if (v < 0) return fail_here(E::InvalidEscape);
    n = (n << 4) | static_cast<std::uint32_t>(v);
  }
  out = n;
  return true;
}

// Invalid UTF-8 is reported after the closing quote, once the string's escapes and control
// characters have been checked: the scan finds the end of the string first.
bool Scanner::scan_string(ScannedString& out, std::string& scratch, bool strict, bool text) {
  const unsigned char* start = cur;
  bool bad_utf8 = false;
  for (;;) {
    cur = skip_plain_words(cur, end);
    while (cur < end && kPlain[*cur]) ++cur;
    if (cur == end) return fail_at(E::EofWhileParsingString, end);
    const unsigned char c = *cur;
    if (c == '"') {
      out.bytes = std::string_view(reinterpret_cast<const char*>(start),
                                   static_cast<std::size_t>(cur - start));
      out.decoded = false;
      ++cur;
      break;
    }
    if (c == '\\') {
      scratch.assign(reinterpret_cast<const char*>(start), static_cast<std::size_t>(cur - start));
      if (!scan_escaped_string(start, scratch, strict, bad_utf8)) return false;
      out.bytes = scratch;
      out.decoded = true;
      break;
    }
    if (c < 0x20) {
      ++cur;
      return fail_here(E::ControlCharacterWhileParsingString);
    }
    const std::uint8_t n = text::decode_utf8(cur, end).length;
    if (n == 0) {
      bad_utf8 = true;
      ++cur;
    } else {
      cur += n;
    }
  }
  if (bad_utf8 && text) return fail_here(E::InvalidUnicodeCodePoint);
  return true;
}

bool Scanner::scan_escaped_string(const unsigned char*, std::string& scratch, bool strict,
                                  bool& bad_utf8) {
  for (;;) {
    const unsigned char* run = cur;
    while (cur < end && kPlain[*cur]) ++cur;
    scratch.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(cur - run));
    if (cur == end) return fail_at(E::EofWhileParsingString, end);
    const unsigned char c = *cur;
    if (c == '"') {
      ++cur;
      return true;
    }
    if (c == '\\') {
      ++cur;
      if (cur == end) return fail_at(E::EofWhileParsingString, end);
      const unsigned char e = *cur++;
      switch (e) {
        case '"': scratch += '"'; continue;
        case '\\': scratch += '\\'; continue;
        case '/': scratch += '/'; continue;
        case 'b': scratch += '\b'; continue;
        case 'f': scratch += '\f'; continue;
        case 'n': scratch += '\n'; continue;
        case 'r': scratch += '\r'; continue;
        case 't': scratch += '\t'; continue;
        case 'u': break;
        default: return fail_here(E::InvalidEscape);
      }
      std::uint32_t n = 0;
      if (!scan_hex4(n)) return false;
      if (!strict) continue;
      if (n >= 0xDC00 && n <= 0xDFFF) return fail_here(E::LoneLeadingSurrogateInHexEscape);
      if (n >= 0xD800 && n <= 0xDBFF) {
        if (cur == end) return fail_at(E::EofWhileParsingString, end);
        if (*cur++ != '\\') return fail_here(E::UnexpectedEndOfHexEscape);
        if (cur == end) return fail_at(E::EofWhileParsingString, end);
        if (*cur++ != 'u') return fail_here(E::UnexpectedEndOfHexEscape);
        std::uint32_t low = 0;
        if (!scan_hex4(low)) return false;
        if (low < 0xDC00 || low > 0xDFFF) return fail_here(E::LoneLeadingSurrogateInHexEscape);
        n = 0x10000 + ((n - 0xD800) << 10) + (low - 0xDC00);
      }
      text::append_utf8(scratch, n);
      continue;
    }
    if (c < 0x20) {
      ++cur;
      return fail_here(E::ControlCharacterWhileParsingString);
    }
    const std::uint8_t n = text::decode_utf8(cur, end).length;
    if (n == 0) {
      bad_utf8 = true;
      scratch += static_cast<char>(c);
      ++cur;
    } else {
      scratch.append(reinterpret_cast<const char*>(cur), static_cast<std::size_t>(n));
      cur += n;
    }
  }
}

namespace {

// Accumulates the decimal digits from p into m (wrapping past 19 digits: the caller knows from
// the count whether m is exact) and returns the first byte that is not a digit. Eight bytes are
// classified at once while eight remain: a run of digits costs no branch per digit, and the
// varying lengths of numbers cost no mispredicted loop exits. Inlined into the number scan, which
// calls it twice, so its constants stay in registers across both.
[[gnu::always_inline]] inline const unsigned char* accumulate_digits(const unsigned char* p, const unsigned char* end,
                                       std::uint64_t& m) {
  static_assert(std::endian::native == std::endian::little);
  constexpr std::uint64_t zeros = 0x3030303030303030ull;
  std::uint64_t v = m;
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    // A byte below '0' borrows and one above '9' carries into the bytes after it, never into the
    // ones before: the lowest flagged byte is exactly the first that is not a digit.
    const std::uint64_t flagged = ((w + 0x4646464646464646ull) | (w - zeros)) & 0x8080808080808080ull;
    const int n = std::countr_zero(flagged) >> 3;
    if (n == 0) break;
    // The n digits moved to the top bytes read as an eight-digit number with leading zeros.
    v = v * kPow10U64[n] + eight_digits((w - zeros) << (64 - 8 * n));
    p += n;
    if (n < 8) {
      m = v;
      return p;
    }
  }
  while (p < end) {
    const unsigned d = static_cast<unsigned>(*p) - '0';
    if (d > 9) break;
    v = v * 10 + d;
    ++p;
  }
  m = v;
  return p;
}

// Whether the digits [p, p + n) (no leading zero) are at most 2^64 - 1.
bool fits_u64(const unsigned char* p, std::size_t n) {
  std::uint64_t m = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (__builtin_mul_overflow(m, 10u, &m) ||
        __builtin_add_overflow(m, static_cast<unsigned>(p[k] - '0'), &m)) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The reference path: every number, every fault and its position. The scan runs on a local
// cursor and stores `cur` once: through the member, every digit would cost a store the compiler
// cannot drop.
bool Scanner::scan_number_reference(Number& out, bool convert) {
  const unsigned char* const start = cur;
  const unsigned char* p = cur;
  const bool negative = *p == '-';
  if (negative) ++p;
  if (p == end) return fail_at(E::EofWhileParsingValue, end);
  const unsigned char* const int_start = p;
  // The significand's digits, wrapped past 19 of them; `digits` counts the significant ones.
  std::uint64_t m = 0;
  if (*p == '0') {
    ++p;
    if (p < end && is_digit(*p)) {
      cur = p;
      return fail_peek(E::InvalidNumber);
    }
  } else if (is_digit(*p)) {
    p = accumulate_digits(p, end, m);
  } else {
    cur = p + 1;
    return fail_here(E::InvalidNumber);
  }
  const std::size_t int_digits = *int_start == '0' ? 0 : static_cast<std::size_t>(p - int_start);
  bool integral = true;
  std::size_t fraction_digits = 0;
  if (p < end && *p == '.') {
    ++p;
    if (p == end) {
      cur = end;
      return fail_at(E::EofWhileParsingValue, end);
    }
    if (!is_digit(*p)) {
      cur = p;
      return fail_peek(E::InvalidNumber);
    }
    const unsigned char* const fraction = p;
    p = accumulate_digits(p, end, m);
    fraction_digits = static_cast<std::size_t>(p - fraction);
    integral = false;
  }
  std::int64_t exponent = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negative_exponent = false;
    if (p < end && (*p == '+' || *p == '-')) negative_exponent = *p++ == '-';
    if (p == end) {
      cur = end;
      return fail_at(E::EofWhileParsingValue, end);
    }
    if (!is_digit(*p)) {
      cur = p + 1;
      return fail_here(E::InvalidNumber);
    }
    while (p < end && is_digit(*p)) {
      if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
      ++p;
    }
    if (negative_exponent) exponent = -exponent;
    integral = false;
  }
  cur = p;
  if (!convert) return true;
  // Up to 19 digits cannot wrap (10^19 < 2^64); 20 may or may not fit; more never do. A value
  // that fits is exact in m even after wrapping, since the wrap is arithmetic modulo 2^64.
  const bool exact = int_digits + fraction_digits <= 19;
  if (integral && (int_digits <= 19 || (int_digits == 20 && fits_u64(int_start, 20)))) {
    if (!negative) {
      out.kind = Number::Kind::U64;
      out.u = m;
      return true;
    }
    // -0 keeps its sign as a double; a negative integer takes the signed kind while it fits.
    if (m != 0 && m <= (std::uint64_t{1} << 63)) {
      out.kind = Number::Kind::I64;
      out.i = m == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                            : -static_cast<std::int64_t>(m);
      return true;
    }
  }
  out.kind = Number::Kind::F64;
  // A mantissa below 2^53 and a power of ten up to 22 are both exact, so one division or
  // multiplication rounds correctly; everything else goes to the full algorithm.
  const std::int64_t e10 = exponent - static_cast<std::int64_t>(fraction_digits);
  if (exact && m <= (std::uint64_t{1} << 53) && e10 >= -22 && e10 <= 22) {
    double v = static_cast<double>(m);
    v = e10 < 0 ? v / kExactPow10[-e10] : v * kExactPow10[e10];
    out.f = negative ? -v : v;
    return true;
  }
  double v = 0;
  const auto r = fast_float::from_chars(reinterpret_cast<const char*>(start),
                                        reinterpret_cast<const char*>(p), v);
  if (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) {
    return fail_here(E::InvalidNumber);
  }
  if (!std::isfinite(v)) return fail_here(E::NumberOutOfRange);
  out.f = v;
  return true;
}

bool Scanner::skip_value() {
  SkipSink sink;
  std::string scratch;
  return read_one_value(*this, sink, scratch);
}

bool Scanner::skip_syntax() {
  SyntaxSink sink;
  std::string scratch;
  return read_one_value(*this, sink, scratch);
}

}  // namespace om::json::detail
