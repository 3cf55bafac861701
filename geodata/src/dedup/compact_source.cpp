#include "dedup/compact_source.h"

#include <new>
#include <type_traits>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstring>

#include "json/compact_writer.h"

namespace om::dedup {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool same_text(const char* a, std::string_view b) { return std::memcmp(a, b.data(), b.size()) == 0; }

// The compact writer's text of `value` in `layout`: the canonical layout of a finite value is
// written into `room`, any other goes through the writer's own call into `scratch`.
std::string_view writer_double(double value, text::FloatLayout layout,
                               char (&room)[text::kCanonicalDoubleRoom], std::string& scratch) {
  if (layout == text::FloatLayout::Canonical && std::isfinite(value)) {
    const char* end = text::write_canonical_double(room, value);
    return std::string_view(room, static_cast<std::size_t>(end - room));
  }
  scratch.clear();
  json::append_compact_double(scratch, value, layout);
  return scratch;
}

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
      // The writer's text needs no token end of its own: every value is followed by a bracket
      // or comma that is matched next, and neither can continue a number.
      case json::Kind::F64: return word(writer_double(v.as_f64(), layout_, number_, scratch_));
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
  char number_[text::kCanonicalDoubleRoom];
};

// Deeper values are left to the writer; a tree feature nests three levels.
constexpr std::size_t kMaxDepth = 16;

}  // namespace

std::size_t writer_number_text(std::string_view text, double value, text::FloatLayout layout,
                               std::string& scratch) {
  // The number token: the reader took it, so it is sign, digits, fraction and exponent.
  std::size_t n = 0;
  auto digits = [&] {
    while (n < text.size() && is_digit(text[n])) ++n;
  };
  if (n < text.size() && text[n] == '-') ++n;
  digits();
  if (n < text.size() && text[n] == '.') {
    ++n;
    digits();
  }
  if (n < text.size() && (text[n] == 'e' || text[n] == 'E')) {
    ++n;
    if (n < text.size() && (text[n] == '+' || text[n] == '-')) ++n;
    digits();
  }
  char room[text::kCanonicalDoubleRoom];
  return writer_double(value, layout, room, scratch) == text.substr(0, n) ? n : 0;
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
  // Frames are made as they open (a stack of default-made iterators would cost its zeroing on
  // every call).
  static_assert(std::is_trivially_destructible_v<Frame>);
  alignas(Frame) unsigned char storage[kMaxDepth * sizeof(Frame)];
  Frame* const stack = reinterpret_cast<Frame*>(storage);
  std::size_t depth = 0;
  // A value starts where the text stands: a repeated key's value (read later in the text) and
  // white space before a value both fail here (a string, by where its bytes are).
  auto open = [&](json::Value v) {
    if (v.is_string()) return m.string(v.as_string());
    if (v.source_offset() != m.pos()) return false;
    if (v.is_array() || v.is_object()) {
      if (depth == kMaxDepth) return false;
      const bool object = v.is_object();
      if (!m.byte(object ? '{' : '[')) return false;
      if (object) {
        const auto r = v.members();
        new (stack + depth) Frame{true, true, {}, {}, r.begin(), r.end()};
      } else {
        const auto r = v.elements();
        new (stack + depth) Frame{false, true, r.begin(), r.end(), {}, {}};
      }
      ++depth;
      return true;
    }
    return m.scalar(v);
  };
  if (!open(value)) return std::nullopt;
  while (depth > 0) {
    Frame& f = *std::launder(stack + depth - 1);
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
