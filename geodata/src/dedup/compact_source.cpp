#include "dedup/compact_source.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "json/compact_writer.h"

namespace om::dedup {
namespace {

using U128 = unsigned __int128;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr std::array<U128, 23> kPowersOfTen = [] {
  std::array<U128, 23> p{};
  p[0] = 1;
  for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
  return p;
}();

U128 distance(U128 a, U128 b) { return a > b ? a - b : b - a; }

// The shortest round-trip digits of |value| (what std::to_chars gives: the fewest digits that
// read back to it, the closest of those), when they are the digits of the plain decimal
// int_part.frac_part; false when they are not, or when the arithmetic here cannot settle it.
//
// With |value| = m·2^e (m of 53 bits) and the decimal s·10^q (s without trailing zeros):
//  - s·10^q reads back to the value when it lies strictly inside the rounding interval,
//    |s·10^q − m·2^e| < 2^(e−1) (the interval's ends, where ties decide, are left alone);
//  - no shorter decimal reads back when the two neighbours with one digit less, t·10^(q+1) and
//    (t+1)·10^(q+1) with t = s div 10, lie strictly outside it (the interval is convex);
//  - no other decimal of as many digits is as close when |s·10^q − m·2^e| < 10^q ÷ 2.
// Scaled by 2^(1−e)·10^(−q) every side is an integer below 2^128 while e lies in [−70, 0] and
// −q in [1, 22] (plain texts from about 3.8e-6 to 2^53 with at most 17 digits).
bool shortest_digits_of(std::string_view int_part, std::string_view frac_part, double value,
                        text::ShortestDigits& out) {
  // The digits from the first non-zero one, the point after the integral ones; a last digit 0
  // (an integral value's ".0" among them) goes the long way.
  if (int_part.empty() || frac_part.empty() || frac_part.back() == '0') return false;
  int point;
  if (int_part[0] != '0') {
    if (int_part.size() + frac_part.size() > 17) return false;
    std::memcpy(out.digits, int_part.data(), int_part.size());
    std::memcpy(out.digits + int_part.size(), frac_part.data(), frac_part.size());
    out.count = static_cast<int>(int_part.size() + frac_part.size());
    point = static_cast<int>(int_part.size());
  } else {
    if (int_part.size() != 1) return false;
    std::size_t zeros = 0;
    while (frac_part[zeros] == '0') ++zeros;  // the last digit is not 0
    const std::string_view digits = frac_part.substr(zeros);
    if (digits.size() > 17) return false;
    std::memcpy(out.digits, digits.data(), digits.size());
    out.count = static_cast<int>(digits.size());
    point = -static_cast<int>(zeros);
  }
  std::uint64_t s = 0;
  for (int i = 0; i < out.count; ++i) s = s * 10 + static_cast<std::uint64_t>(out.digits[i] - '0');
  out.point = point;
  const int q = point - out.count;
  if (q > -1 || q < -22) return false;

  const auto bits = std::bit_cast<std::uint64_t>(value);
  const auto biased = static_cast<int>((bits >> 52) & 0x7ff);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  // Subnormals and zero, and powers of two, whose rounding interval is lopsided, go the long way.
  if (biased == 0 || fraction == 0) return false;
  const std::uint64_t m = fraction | (std::uint64_t{1} << 52);
  const int e = biased - 1075;
  if (e < -70 || e > 0) return false;

  const int shift = 1 - e;
  const U128 y = static_cast<U128>(2 * m) * kPowersOfTen[static_cast<std::size_t>(-q)];
  const U128 half_ulp = kPowersOfTen[static_cast<std::size_t>(-q)];
  const U128 half_step = static_cast<U128>(1) << (-e);
  const U128 here = distance(static_cast<U128>(s) << shift, y);
  if (!(here < half_ulp) || !(here < half_step)) return false;
  if (out.count >= 2) {
    const std::uint64_t t = s / 10;
    if (!(distance(static_cast<U128>(t * 10) << shift, y) > half_ulp)) return false;
    if (!(distance(static_cast<U128>((t + 1) * 10) << shift, y) > half_ulp)) return false;
  }
  return true;
}

bool same_text(const char* a, std::string_view b) { return std::memcmp(a, b.data(), b.size()) == 0; }

// Matches a value's writing against the source text, byte after byte.
class SourceMatch {
 public:
  SourceMatch(std::string_view source, std::size_t at, text::FloatLayout layout,
              std::string& scratch)
      : src_(source.data()),
        p_(source.data() + at),
        end_(source.data() + source.size()),
        layout_(layout),
        scratch_(scratch) {}

  std::size_t pos() const { return static_cast<std::size_t>(p_ - src_); }

  bool byte(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  bool word(std::string_view w) {
    if (static_cast<std::size_t>(end_ - p_) < w.size() || !same_text(p_, w)) return false;
    p_ += w.size();
    return true;
  }

  // A string the reader kept in place is the source's bytes between the quotes, and those bytes
  // hold no quote, backslash or control byte (the reader refuses raw control bytes, and a
  // backslash would have made it decode the string elsewhere): the writer copies them as they
  // are. A decoded string lives outside the source, so its address tells it apart.
  bool string(std::string_view s) {
    if (!byte('"') || s.data() != p_) return false;
    p_ += s.size();
    return byte('"');
  }

  bool scalar(json::Value v) {
    switch (v.kind()) {
      case json::Kind::Null: return word("null");
      case json::Kind::False: return word("false");
      case json::Kind::True: return word("true");
      case json::Kind::String: return string(v.as_string());
      case json::Kind::U64: return integer(v.as_u64());
      case json::Kind::I64: return integer(v.as_i64());
      case json::Kind::F64: {
        const std::size_t n = writer_number_text(
            std::string_view(p_, static_cast<std::size_t>(end_ - p_)), v.as_f64(), layout_,
            scratch_);
        p_ += n;
        return n != 0;
      }
      case json::Kind::Array:
      case json::Kind::Object: break;
    }
    return false;
  }

 private:
  template <class T>
  bool integer(T v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return word(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
  }

  const char* src_;
  const char* p_;
  const char* end_;
  text::FloatLayout layout_;
  std::string& scratch_;
};

// Deeper values are left to the writer; a tree feature nests three levels.
constexpr std::size_t kMaxDepth = 16;

}  // namespace

std::size_t writer_number_text(std::string_view text, double value, text::FloatLayout layout,
                               std::string& scratch) {
  const char* p = text.data();
  const char* const end = p + text.size();
  if (p < end && *p == '-') ++p;
  const char* const int_begin = p;
  while (p < end && is_digit(*p)) ++p;
  const std::string_view int_part(int_begin, static_cast<std::size_t>(p - int_begin));
  std::string_view frac_part;
  if (p < end && *p == '.') {
    const char* const frac_begin = ++p;
    while (p < end && is_digit(*p)) ++p;
    frac_part = std::string_view(frac_begin, static_cast<std::size_t>(p - frac_begin));
  }
  bool exponent = false;
  if (p < end && (*p == 'e' || *p == 'E')) {
    exponent = true;
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    while (p < end && is_digit(*p)) ++p;
  }
  const std::string_view token(text.data(), static_cast<std::size_t>(p - text.data()));

  scratch.clear();
  text::ShortestDigits digits;
  if (layout == text::FloatLayout::Canonical && !exponent && !int_part.empty() &&
      !frac_part.empty() && shortest_digits_of(int_part, frac_part, value, digits)) {
    // The append_compact_double of a finite value: the layout of its sign and shortest digits.
    text::canonical_float_layout(std::signbit(value), digits, scratch);
  } else {
    json::append_compact_double(scratch, value, layout);
  }
  return scratch == token ? token.size() : 0;
}

std::optional<std::string_view> compact_source(json::Value value, text::FloatLayout layout,
                                               std::string& scratch) {
  if (!value.is_object()) return std::nullopt;
  const std::string_view src = value.document()->source();
  const std::size_t begin = value.source_offset();
  SourceMatch m(src, begin, layout, scratch);

  // The writer's own walk (compact_writer.cpp), each write replaced by a match against the text.
  struct Frame {
    bool object;
    bool first;
    json::Value::ElementIterator element;
    json::Value::ElementIterator element_end;
    json::Value::MemberIterator member;
    json::Value::MemberIterator member_end;
  };
  std::array<Frame, kMaxDepth> stack;
  std::size_t depth = 0;
  // A value starts where the text stands: a repeated key's value (read later in the text) and
  // white space before a value both fail here.
  auto open = [&](json::Value v) {
    if (v.source_offset() != m.pos()) return false;
    if (v.is_array() || v.is_object()) {
      if (depth == kMaxDepth) return false;
      const bool object = v.is_object();
      if (!m.byte(object ? '{' : '[')) return false;
      Frame& f = stack[depth++];
      f.object = object;
      f.first = true;
      if (object) {
        const auto r = v.members();
        f.member = r.begin();
        f.member_end = r.end();
      } else {
        const auto r = v.elements();
        f.element = r.begin();
        f.element_end = r.end();
      }
      return true;
    }
    return m.scalar(v);
  };
  if (!open(value)) return std::nullopt;
  while (depth > 0) {
    Frame& f = stack[depth - 1];
    if (f.object ? f.member == f.member_end : f.element == f.element_end) {
      if (!m.byte(f.object ? '}' : ']')) return std::nullopt;
      --depth;
      continue;
    }
    if (!f.first && !m.byte(',')) return std::nullopt;
    f.first = false;
    json::Value next;
    if (f.object) {
      const json::Member member = *f.member;
      ++f.member;
      if (!m.string(member.key) || !m.byte(':')) return std::nullopt;
      next = member.value;
    } else {
      next = *f.element;
      ++f.element;
    }
    if (!open(next)) return std::nullopt;
  }
  return src.substr(begin, m.pos() - begin);
}

}  // namespace om::dedup
