#include "json/config_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/parallel.h"
#include "json/sorted_writer.h"
#include "json/string_escape.h"
#include "text/number_text.h"

namespace om::json {
namespace {

// Digit texts are built in 64-bit words, the first character in the lowest byte, and stored
// whole; the lengths come from counting bytes, not from branches. Number lengths and signs vary
// at random along a coordinate array, where every such branch would be a misprediction.
static_assert(std::endian::native == std::endian::little);
constexpr std::uint64_t kZeros = 0x3030303030303030ull;

// "00" to "99", each pair readable as one little-endian 16-bit word.
constexpr auto kDigitPairs = [] {
  std::array<std::uint16_t, 100> t{};
  for (int i = 0; i < 100; ++i) {
    t[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(('0' + i / 10) | (('0' + i % 10) << 8));
  }
  return t;
}();

// The eight digits of v < 10^8, with leading zeros.
std::uint64_t eight_digits(std::uint32_t v) {
  const std::uint32_t high = v / 10000, low = v % 10000;
  return std::uint64_t{kDigitPairs[high / 100]} | std::uint64_t{kDigitPairs[high % 100]} << 16 |
         std::uint64_t{kDigitPairs[low / 100]} << 32 | std::uint64_t{kDigitPairs[low % 100]} << 48;
}

// The decimal text of v without leading zeros ("0" for zero). Stores 4 bytes at p below 10^4
// (most counts, indices and coordinates in metres or degrees), 8 bytes below 10^8. Inlined into
// its callers, which write one number each: a call would cost as much as the digits.
[[gnu::always_inline]] inline char* write_unsigned(char* p, std::uint64_t v) {
  if (v < 10000) {
    const std::uint32_t w = std::uint32_t{kDigitPairs[v / 100]} | std::uint32_t{kDigitPairs[v % 100]} << 16;
    // Leading '0' bytes, keeping the last digit.
    const int lead = std::min(std::countr_zero(w ^ 0x30303030u) >> 3, 3);
    const std::uint32_t digits = w >> (8 * lead);
    std::memcpy(p, &digits, 4);
    return p + 4 - lead;
  }
  if (v >= 100000000) return std::to_chars(p, p + 20, v).ptr;
  const std::uint64_t w = eight_digits(static_cast<std::uint32_t>(v));
  const int lead = std::countr_zero(w ^ kZeros) >> 3;  // below 4: v has at least five digits
  const std::uint64_t digits = w >> (8 * lead);
  std::memcpy(p, &digits, 8);
  return p + 8 - lead;
}

char* write_signed(char* p, std::int64_t v) {
  *p = '-';
  p += v < 0;
  const std::uint64_t magnitude =
      v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  return write_unsigned(p, magnitude);
}

// Below 1e9 in magnitude the rounded value r = n / 10^6 (n = round(10^6 x), |n| < 10^15) has
// n's digits as its shortest digits: doubles there lie closer than 10^-6 apart, so no shorter
// decimal reads back as r. Such values take no digit search and need no memo. Writes the text
// at p (storing at most 19 bytes) and returns its end, or nullptr for a value beyond that range.
char* write_config_double_fast(char* p, double x) {
  const double scaled = x * 1e6;
  if (!(std::fabs(scaled) < 1e15)) return nullptr;
  // Halves away from zero; the truncation and the difference are exact below 2^53. (Adding a
  // signed half before truncating is not: 0.5 - 2^-54 plus 0.5 rounds up to 1.)
  auto n = static_cast<std::int64_t>(scaled);
  const double rest = scaled - static_cast<double>(n);
  n += static_cast<std::int64_t>(rest >= 0.5) - static_cast<std::int64_t>(rest <= -0.5);
  const std::uint64_t magnitude =
      n < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  const std::uint64_t whole = magnitude / 1000000;
  const auto fraction = static_cast<std::uint32_t>(magnitude - whole * 1000000);
  *p = '-';
  p += n < 0;
  // Integral: as an integer (-0.0 and whatever rounds to zero give n = 0, written "0").
  if (fraction == 0) return write_unsigned(p, whole);
  if (whole == 0 && fraction < 10) {
    // 1e-6 to 9e-6: the canonical layout's exponent form.
    *p++ = static_cast<char>('0' + fraction);
    std::memcpy(p, "e-6", 3);
    return p + 3;
  }
  // The canonical layout's plain form: the whole digits, the point and the six decimals
  // without their trailing zeros (the fraction is not zero, so a digit follows the point).
  p = write_unsigned(p, whole);
  *p++ = '.';
  const std::uint32_t last4 = fraction % 10000;
  // Six digit values (not characters) in the low bytes: the two zero bytes above them count as
  // trailing zeros with the zero digits, so the text's length is 8 less the top zero bytes.
  const std::uint64_t decimals = (std::uint64_t{kDigitPairs[fraction / 10000]} |
                                  std::uint64_t{kDigitPairs[last4 / 100]} << 16 |
                                  std::uint64_t{kDigitPairs[last4 % 100]} << 32) ^ (kZeros >> 16);
  const std::uint64_t text = decimals | (kZeros >> 16);
  std::memcpy(p, &text, 8);
  return p + 8 - (std::countl_zero(decimals) >> 3);
}

// The text goes through a block kept here and reaches `out` a block at a time: one bounds check
// per value instead of a capacity check per character.
class ConfigDialect {
 public:
  ConfigDialect(std::string& out, FloatMemo& memo) : out_(out), memo_(memo), p_(block_) {}

  bool enter(std::uint32_t) { return true; }
  bool object_size(std::uint32_t) { return true; }
  bool key_less(std::string_view a, std::string_view b) const { return a < b; }
  bool put(char c) {
    room(1);
    *p_++ = c;
    return true;
  }
  bool key(std::string_view k) {
    string(k);
    return true;
  }
  bool scalar(Value v) {
    room(kScalarRoom);
    switch (v.kind()) {
      case Kind::Null: p_ = copy(p_, "null"); break;
      case Kind::False: p_ = copy(p_, "false"); break;
      case Kind::True: p_ = copy(p_, "true"); break;
      case Kind::U64:
      case Kind::I64:
      case Kind::F64:
        if (const std::string_view literal = v.config_literal(); !literal.empty()) {
          // Already the dialect's text, as the reader proved: a fixed-size copy, then only the
          // literal counts.
          static_assert(kScalarRoom >= 16);
          std::memcpy(p_, literal.data(), 16);
          p_ += literal.size();
        } else if (v.kind() == Kind::U64) {
          p_ = write_unsigned(p_, v.as_u64());
        } else if (v.kind() == Kind::I64) {
          p_ = write_signed(p_, v.as_i64());
        } else {
          number(v.as_f64());
        }
        break;
      case Kind::String: string(v.as_string()); break;
      case Kind::Array:
      case Kind::Object: break;
    }
    return true;
  }

  // Hands the rest of the block to `out`; the walk has ended.
  void finish() { flush(); }

 private:
  static constexpr std::size_t kBlock = 16384;
  // Room for any scalar but a string: the longest number text is 24 bytes
  // ("-1.7976931348623157e+308").
  static constexpr std::size_t kScalarRoom = 32;

  template <std::size_t N>
  static char* copy(char* p, const char (&text)[N]) {
    std::memcpy(p, text, N - 1);
    return p + N - 1;
  }

  void flush() {
    out_.append(block_, static_cast<std::size_t>(p_ - block_));
    p_ = block_;
  }
  void room(std::size_t n) {
    if (static_cast<std::size_t>(block_ + kBlock - p_) < n) flush();
  }

  void string(std::string_view s) {
    const std::size_t bound = json_string_bound(s.size());
    if (bound > kBlock) {
      flush();
      append_json_string(out_, s);
      return;
    }
    room(bound);
    p_ = write_json_string(p_, s);
  }

  void number(double x) {
    if (char* end = write_config_double_fast(p_, x)) {
      p_ = end;
      return;
    }
    const auto bits = std::bit_cast<std::uint64_t>(x);
    if (memo_.size() != 0) {
      if (const auto hit = memo_.find(bits)) {
        // The slot's whole text field, a fixed-size copy, then only the text counts.
        static_assert(FloatMemo::kMaxText <= kScalarRoom);
        std::memcpy(p_, hit->data(), FloatMemo::kMaxText);
        p_ += hit->size();
        return;
      }
    }
    text_.clear();
    append_config_double(text_, x);
    std::memcpy(p_, text_.data(), text_.size());
    p_ += text_.size();
    memo_.store(bits, text_);
  }

  std::string& out_;
  FloatMemo& memo_;
  std::string text_;  // one double's text on the slow path, reused
  char block_[kBlock];
  char* p_;
};

}  // namespace

std::size_t FloatMemo::slot_of(std::uint64_t bits) const {
  // Fibonacci hashing: the top bits of the product mix every bit of the pattern.
  const int shift = 64 - std::countr_zero(slots_.size());
  return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> shift);
}

std::optional<std::string_view> FloatMemo::find(std::uint64_t bits) const {
  if (slots_.empty()) return std::nullopt;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = slot_of(bits);; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.length == 0) return std::nullopt;
    if (s.bits == bits) return std::string_view(s.text, s.length);
  }
}

void FloatMemo::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 1024 : 2 * old.size(), Slot{0, 0, {}});
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.length == 0) continue;
    std::size_t i = slot_of(s.bits);
    while (slots_[i].length != 0) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

void FloatMemo::store(std::uint64_t bits, std::string_view text) {
  if (size_ >= kMaxEntries || text.empty() || text.size() > kMaxText) return;
  if (2 * (size_ + 1) > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = slot_of(bits);
  for (; slots_[i].length != 0; i = (i + 1) & mask) {
    if (slots_[i].bits == bits) return;
  }
  Slot& s = slots_[i];
  s.bits = bits;
  s.length = static_cast<std::uint8_t>(text.size());
  std::memcpy(s.text, text.data(), text.size());
  ++size_;
}

void append_config_double(std::string& out, double x) {
  const double scaled = x * 1e6;
  const double r = std::isfinite(scaled) ? std::round(scaled) / 1e6 : x;
  if (std::isfinite(r) && std::trunc(r) == r) {
    // -2^63 <= r < 2^63, then 0 <= r < 2^64: both bounds are exact doubles.
    if (r >= -9223372036854775808.0 && r < 9223372036854775808.0) {
      text::append_i64(out, static_cast<std::int64_t>(r));
      return;
    }
    if (r >= 0 && r < 18446744073709551616.0) {
      text::append_u64(out, static_cast<std::uint64_t>(r));
      return;
    }
  }
  text::append_double(out, r, text::FloatLayout::Canonical);
}

std::optional<std::string> canonical_float_text(double x) {
  if (!std::isfinite(x)) return std::nullopt;
  return text::format_double(x, text::FloatLayout::Canonical);
}

void write_canonical_config(Value value, std::string& out, FloatMemo& memo) {
  ConfigDialect d(out, memo);
  detail::write_sorted(value, d);
  d.finish();
}

namespace {

// A piece of the text: literal bytes; or `count` array elements from `first` on through its
// following siblings, with commas between them; or object members, each "key":value, with
// commas between them.
struct ConfigPiece {
  std::string text;
  Value first;
  std::uint32_t count = 0;
  std::vector<Member> members;
  std::size_t estimate = 0;  // bytes the values are expected to take
};

}  // namespace

std::vector<std::string> write_canonical_config_pieces(Value value, std::uint32_t split_nodes) {
  const Document& doc = *value.document();
  // The source's bytes per node, to foresee a piece's length.
  const double bytes_per_node = doc.node_count() == 0 ? 16.0
                                                      : static_cast<double>(doc.source().size()) /
                                                            static_cast<double>(doc.node_count());
  auto estimate = [&](std::uint64_t nodes) {
    return static_cast<std::size_t>(static_cast<double>(nodes) * bytes_per_node);
  };
  auto big = [&](Value v) {
    return (v.is_array() || v.is_object()) && v.subtree_nodes() >= split_nodes;
  };

  std::vector<ConfigPiece> pieces;
  std::string literal;
  auto end_literal = [&] {
    if (literal.empty()) return;
    pieces.push_back(ConfigPiece{std::move(literal), {}, 0, {}, 0});
    literal.clear();
  };

  // The walk of write_sorted over the opened containers only, on an explicit stack: the same
  // brackets, commas, keys and member order. Between opened containers, runs of about
  // `split_nodes` nodes become pieces.
  struct Frame {
    bool object;
    bool first;
    Value::ElementIterator it, end;  // arrays
    std::size_t base, next, stop;    // objects: their slice of `members`
  };
  std::vector<Frame> stack;
  std::vector<Member> members;
  auto open = [&](Value v) {
    if (v.is_array()) {
      literal += '[';
      const auto r = v.elements();
      stack.push_back(Frame{false, true, r.begin(), r.end(), 0, 0, 0});
      return;
    }
    const std::size_t base = members.size();
    for (const Member m : v.members()) members.push_back(m);
    // Keys are unique: any sort gives the dialect's order.
    std::sort(members.begin() + static_cast<std::ptrdiff_t>(base), members.end(),
              [](const Member& a, const Member& b) { return a.key < b.key; });
    literal += '{';
    stack.push_back(Frame{true, true, {}, {}, base, base, members.size()});
  };

  if (big(value)) {
    open(value);
  } else {
    pieces.push_back(ConfigPiece{{}, value, 1, {}, doc.source().size()});
  }
  while (!stack.empty()) {
    Frame& f = stack.back();
    ConfigPiece run;
    std::uint64_t run_nodes = 0;
    auto end_run = [&] {
      if (run.count == 0 && run.members.empty()) return;
      end_literal();
      run.estimate = estimate(run_nodes);
      pieces.push_back(std::move(run));
      run = ConfigPiece{};
      run_nodes = 0;
    };
    bool descended = false;
    if (f.object) {
      while (f.next != f.stop) {
        const Member m = members[f.next++];
        if (big(m.value)) {
          end_run();
          if (!f.first) literal += ',';
          f.first = false;
          append_json_string(literal, m.key);
          literal += ':';
          open(m.value);  // `f` may move with the stack
          descended = true;
          break;
        }
        if (run.members.empty() && !f.first) literal += ',';
        f.first = false;
        run.members.push_back(m);
        run_nodes += 1 + m.value.subtree_nodes();
        if (run_nodes >= split_nodes) end_run();
      }
      if (descended) continue;
      end_run();
      members.resize(f.base);
      stack.pop_back();
      literal += '}';
      continue;
    }
    while (f.it != f.end) {
      const Value v = *f.it;
      ++f.it;
      if (big(v)) {
        end_run();
        if (!f.first) literal += ',';
        f.first = false;
        open(v);  // `f` may move with the stack
        descended = true;
        break;
      }
      if (run.count == 0) {
        if (!f.first) literal += ',';
        run.first = v;
      }
      f.first = false;
      ++run.count;
      run_nodes += v.subtree_nodes();
      if (run_nodes >= split_nodes) end_run();
    }
    if (descended) continue;
    end_run();
    stack.pop_back();
    literal += ']';
  }
  end_literal();

  std::vector<std::size_t> runs;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].count != 0 || !pieces[i].members.empty()) runs.push_back(i);
  }
  auto write_run = [&](std::size_t k) {
    ConfigPiece& piece = pieces[runs[k]];
    std::string text;
    // A close bound: the dialect drops the source's whitespace.
    text.reserve(piece.estimate + piece.estimate / 8 + 64);
    FloatMemo memo;
    if (piece.count != 0) {
      Value::ElementIterator it(&doc, piece.first.index());
      for (std::uint32_t i = 0; i < piece.count; ++i, ++it) {
        if (i != 0) text += ',';
        write_canonical_config(*it, text, memo);
      }
    } else {
      for (std::size_t i = 0; i < piece.members.size(); ++i) {
        if (i != 0) text += ',';
        append_json_string(text, piece.members[i].key);
        text += ':';
        write_canonical_config(piece.members[i].value, text, memo);
      }
      piece.members = {};
    }
    piece.text = std::move(text);
  };
  if (runs.size() < kParallelThreshold) {
    // One piece: written here, without waking the pool.
    for (std::size_t k = 0; k < runs.size(); ++k) write_run(k);
  } else {
    // Isolated: while this thread waits for the pieces it takes no task of its caller's callers.
    run_isolated([&] { parallel_for(ExecutionPolicy::Parallel, runs.size(), write_run); });
  }

  std::vector<std::string> out;
  out.reserve(pieces.size());
  for (ConfigPiece& p : pieces) out.push_back(std::move(p.text));
  return out;
}

}  // namespace om::json
