/*
 * Turns the raw texts of a surface's nine header members into a checked SurfaceHeader, stopping at
 * the first member that breaks a rule and returning its message. read_number_text reads one number
 * from a text, either as a decimal literal through std::from_chars or as one JSON value through
 * the scanner. read_header_vector, read_header_u32 and read_header_number build on it and add the
 * rules for length, integers and finiteness. surface_header_json calls them in enum order, so the
 * member order decides which message is reported. literal_value and literal_order turn a literal
 * outside the double range into ±inf or ±0 instead of an error, while skip_raw_value and
 * skip_object_member walk JSON without converting numbers.
 */
#include "surface_archive/surface_header.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "json/json_grammar.h"
#include "json/json_limits.h"
#include "surface_archive/surface_messages.h"
#include "text/white_space.h"

namespace om::surface_archive {

using json::JsonErrorCode;
using json::detail::Number;
using json::detail::ScannedString;
using json::detail::Scanner;

namespace {

// Depth, strings and grammar as the reader checks them; numbers are only checked.
struct RawSink {
  static constexpr bool kStrict = true;
  // Numbers are scanned but not turned into doubles, so a literal such as 1e400 passes here;
  // read_number_value later maps it to inf through literal_value.
  static constexpr bool kConvertNumbers = false;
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

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ASCII-only folding: bytes outside A–Z, UTF-8 bytes included, pass through unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when text matches word ignoring ASCII case; word must already be lower case, since only
// text is folded, e.g. "InFinity" matches "infinity".
bool equals_folded(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (lower(text[i]) != word[i]) return false;
  }
  return true;
}

// The decimal order of magnitude of a literal's first significant digit; only its sign matters
// (a literal beyond the range is either far above 1 or far below it).
std::int64_t literal_order(std::string_view lit) {
  // Traced: "123.4" gives 2 from the two digits after the leading 1; "0.005" has no significant
  // integer digit, so the two fraction zeros give -3; "1e400" adds 400 to 0.
  std::size_t i = 0;
  if (i < lit.size() && (lit[i] == '-' || lit[i] == '+')) ++i;
  std::int64_t order = 0;
  bool found = false;
  std::int64_t int_digits = 0;
  while (i < lit.size() && is_digit(lit[i])) {
    // Only digits after the first significant one raise the order; leading zeros are passed over.
    if (found) ++int_digits;
    else if (lit[i] != '0') found = true;
    ++i;
  }
  if (found) order = int_digits;
  if (i < lit.size() && lit[i] == '.') {
    ++i;
    std::int64_t zeros = 0;
    while (i < lit.size() && is_digit(lit[i])) {
      if (!found) {
        if (lit[i] == '0') ++zeros;
        else {
          found = true;
          order = -(zeros + 1);
        }
      }
      ++i;
    }
  }
  if (i < lit.size() && (lit[i] == 'e' || lit[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < lit.size() && (lit[i] == '+' || lit[i] == '-')) negative = lit[i++] == '-';
    std::int64_t e = 0;
    while (i < lit.size() && is_digit(lit[i])) {
      // Saturates: once e reaches 10^9 further digits are ignored, so e stays below 10^10 and the
      // sum cannot overflow while its sign stays right.
      if (e < 1000000000) e = e * 10 + (lit[i] - '0');
      ++i;
    }
    order += negative ? -e : e;
  }
  return order;
}

// None, NaN and ±inf all give the NotFinite message, so a missing member and a non-numeric one
// read the same.
Result<double, std::string> finite_or(std::optional<double> v, std::string_view id,
                                      std::string_view member) {
  if (!v || !std::isfinite(*v)) return fail(surface_message(SurfaceMessage::NotFinite, id, member));
  return *v;
}

// Relies on HeaderMember values being indexes into kHeaderNames; every call here passes one of the
// nine members, never Count.
std::string_view name_of(HeaderMember m) { return kHeaderNames[static_cast<std::size_t>(m)]; }

}  // namespace

// Drives the JSON grammar over exactly one value with a sink that keeps nothing; scratch is handed
// through to the grammar for scanning strings.
bool skip_raw_value(Scanner& s, std::string& scratch) {
  RawSink sink;
  return json::detail::read_one_value(s, sink, scratch);
}

double literal_value(std::string_view lit) {
  double d = 0;
  // chars_format::general accepts both fixed and scientific forms, which covers every JSON number
  // literal.
  const auto r = std::from_chars(lit.data(), lit.data() + lit.size(), d, std::chars_format::general);
  // Out of range only the direction matters: a positive order means a huge literal, so ±inf,
  // otherwise a tiny one, so ±0; e.g. "-1e-999" gives -0.0 and "2e999" gives inf.
  if (r.ec == std::errc::result_out_of_range) {
    const bool negative = !lit.empty() && lit[0] == '-';
    const double magnitude = literal_order(lit) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
  }
  return d;
}

bool read_number_value(Scanner& s, std::optional<double>& out) {
  const int c = s.peek_nonws();
  if (c < 0) return s.fail_peek(JsonErrorCode::EofWhileParsingValue);
  if (c == '-' || (c >= '0' && c <= '9')) {
    const std::size_t start = s.offset();
    Number n{};
    if (!s.scan_number(n, false)) return false;
    // The exact source slice of the literal is converted, not the scanner's own value, so an
    // out-of-range literal becomes ±inf or ±0 instead of failing.
    out = literal_value(s.text().substr(start, s.offset() - start));
    return true;
  }
  // A string, array, object, true, false or null is consumed whole so the scanner stays in step,
  // and reports no number.
  out.reset();
  std::string scratch;
  return skip_raw_value(s, scratch);
}

// Called repeatedly with first true on the first call; each call consumes either the closing brace
// (more false) or one whole member. For example, on {"a":1,} the second call sees ',' then '}' and
// fails with TrailingComma.
bool skip_object_member(Scanner& s, bool& first, bool& more, std::string& scratch) {
  int c = s.peek_nonws();
  if (!first) {
    if (c == ',') {
      ++s.cur;
      c = s.peek_nonws();
      if (c == '}') return s.fail_peek(JsonErrorCode::TrailingComma);
    } else if (c == '}') {
      ++s.cur;
      more = false;
      return true;
    } else if (c < 0) {
      return s.fail_peek(JsonErrorCode::EofWhileParsingObject);
    } else {
      return s.fail_peek(JsonErrorCode::ExpectedObjectCommaOrEnd);
    }
  } else if (c == '}') {
    ++s.cur;
    first = false;
    more = false;
    return true;
  }
  first = false;
  if (c < 0) return s.fail_peek(JsonErrorCode::EofWhileParsingObject);
  if (c != '"') return s.fail_peek(JsonErrorCode::KeyMustBeAString);
  ++s.cur;
  ScannedString key{};
  // The key is scanned only to check its grammar; its bytes are not kept.
  if (!s.scan_string(key, scratch, true)) return false;
  c = s.peek_nonws();
  if (c != ':') {
    return s.fail_peek(c < 0 ? JsonErrorCode::EofWhileParsingObject : JsonErrorCode::ExpectedColon);
  }
  ++s.cur;
  more = true;
  return skip_raw_value(s, scratch);
}

std::optional<double> read_number_text(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text[0] == '-' || is_digit(text[0])) {
    // The word branch below applies only after a minus sign: "-INF" gives -inf, "-nan" gives NaN
    // without a sign, and "-" alone fails in from_chars and gives none.
    const std::string_view body = text[0] == '-' ? text.substr(1) : text;
    const double sign = text[0] == '-' ? -1.0 : 1.0;
    if (!body.empty() && !is_digit(body[0])) {
      // After the sign only the words; from_chars would also take "nan(…)" and ".5".
      if (equals_folded(body, "inf") || equals_folded(body, "infinity")) {
        return sign * std::numeric_limits<double>::infinity();
      }
      if (equals_folded(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
      return std::nullopt;
    }
    double d = 0;
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, d, std::chars_format::general);
    // The whole text must be the literal, so "12abc" or "12 " gives none; from_chars still takes
    // forms JSON refuses, such as the leading zeros of "007".
    if (r.ptr != end) return std::nullopt;
    // literal_value recovers ±inf or ±0 from the same text.
    if (r.ec == std::errc::result_out_of_range) return literal_value(text);
    if (r.ec != std::errc{}) return std::nullopt;
    return d;
  }
  // Any other start, leading whitespace, a quote or '[' included, goes through the JSON grammar: "
  // 7 " reads 7, "\"7\"" and "true" give none, and bytes after the value give none.
  Scanner s(text);
  // The same starting depth budget the surface reader gives its scanner.
  s.remaining_depth = json::kDefaultMaxDepth + 1;
  std::optional<double> v;
  if (!read_number_value(s, v) || s.peek_nonws() >= 0) return std::nullopt;
  return v;
}

Result<std::array<double, 3>, std::string> read_header_vector(std::string_view id,
                                                              std::string_view member,
                                                              std::optional<std::string_view> text) {
  const auto not_vector = [&] { return fail(surface_message(SurfaceMessage::NotVector, id, member)); };
  if (!text) return not_vector();
  const std::string_view t = *text;
  std::optional<double> xyz[3];
  std::size_t count = 0;
  // The short form is a bracketed list holding no strings, arrays or objects; it is split on
  // commas by hand so each piece follows read_number_text's rules, e.g. "[1, 2, 3]" gives "1", "
  // 2", " 3", trimmed before reading.
  const bool short_form = t.size() >= 2 && t.front() == '[' && t.back() == ']' &&
                          t.substr(1, t.size() - 2).find_first_of("\"[{") == std::string_view::npos;
  if (short_form) {
    std::string_view inner = t.substr(1, t.size() - 2);
    // Only whitespace between the brackets is an empty list, which can never have three
    // components.
    if (text::trim_white_space(inner).empty()) return not_vector();
    for (;;) {
      const std::size_t comma = inner.find(',');
      const std::string_view piece = inner.substr(0, comma);
      // Every piece is counted, even past three, so "[1,2,3,4]" fails on the count; an empty
      // piece, as in "[1,,3]", reads as none and fails later as component 1.
      if (count < 3) xyz[count] = read_number_text(text::trim_white_space(piece));
      ++count;
      if (comma == std::string_view::npos) break;
      inner.remove_prefix(comma + 1);
    }
  } else {
    // Any other text, such as one holding a nested array or a string, is read as a JSON array
    // whose non-number elements are skipped and left as none.
    Scanner s(t);
    s.remaining_depth = json::kDefaultMaxDepth + 1;
    if (s.peek_nonws() != '[') return not_vector();
    // The opening bracket takes one unit of the budget before its elements, which may nest
    // further.
    --s.remaining_depth;
    ++s.cur;
    int c = s.peek_nonws();
    if (c == ']') {
      ++s.cur;
    } else {
      for (;;) {
        std::optional<double> v;
        if (!read_number_value(s, v)) return not_vector();
        if (count < 3) xyz[count] = v;
        ++count;
        c = s.peek_nonws();
        if (c == ',') {
          ++s.cur;
          // A comma directly before ']' makes the text not a vector, rather than counting as a
          // missing element.
          if (s.peek_nonws() == ']') return not_vector();
          continue;
        }
        if (c != ']') return not_vector();
        ++s.cur;
        break;
      }
    }
    // Bytes after the closing bracket mean the text is not a single array.
    if (s.peek_nonws() >= 0) return not_vector();
  }
  // Both forms reach here with the full element count, so a length error wins over any component
  // error.
  if (count != 3) return not_vector();
  std::array<double, 3> out{};
  for (std::size_t k = 0; k < 3; ++k) {
    // The message names the index k of the first component that is missing or not finite, such as
    // a string or inf.
    if (!xyz[k] || !std::isfinite(*xyz[k])) {
      return fail(surface_message(SurfaceMessage::VectorComponent, id, member, k));
    }
    out[k] = *xyz[k];
  }
  return out;
}

Result<std::uint32_t, std::string> read_header_u32(std::string_view id, std::string_view member,
                                                   std::optional<std::string_view> text) {
  auto v = finite_or(text ? read_number_text(*text) : std::nullopt, id, member);
  if (!v) return fail(std::move(v).error());
  const double x = v.value();
  // Must be integral and within 0..2^32-1: 3.0 passes, while 3.5, -1 and 4294967296 fail; -0.0
  // passes as 0.
  if (x != std::floor(x) || x < 0 || x > 4294967295.0) {
    return fail(surface_message(SurfaceMessage::NotU32, id, member));
  }
  return static_cast<std::uint32_t>(x);
}

Result<double, std::string> read_header_number(std::string_view id, std::string_view member,
                                               std::optional<std::string_view> text) {
  return finite_or(text ? read_number_text(*text) : std::nullopt, id, member);
}

Result<SurfaceHeader, std::string> surface_header_json(std::string_view id, const HeaderTexts& texts) {
  // An absent member is an empty optional and fails in the reader for its kind.
  const auto at = [&](HeaderMember m) { return texts[static_cast<std::size_t>(m)]; };
  SurfaceHeader h;
  // Relies on Origin, UAxis and VAxis being the first three enum values, in the order of this
  // array.
  std::array<double, 3>* vectors[] = {&h.origin, &h.u_axis, &h.v_axis};
  for (std::size_t k = 0; k < 3; ++k) {
    const auto m = static_cast<HeaderMember>(k);
    auto v = read_header_vector(id, name_of(m), at(m));
    if (!v) return fail(std::move(v).error());
    *vectors[k] = v.value();
  }
  auto grid = read_header_number(id, name_of(HeaderMember::GridSize), at(HeaderMember::GridSize));
  if (!grid) return fail(std::move(grid).error());
  // Written as !(x > 0) so zero and negatives fail; NaN never gets here, since read_header_number
  // refuses it.
  if (!(grid.value() > 0)) {
    return fail(surface_message(SurfaceMessage::NotPositive, id, name_of(HeaderMember::GridSize)));
  }
  h.grid_size = grid.value();
  auto nu = read_header_u32(id, name_of(HeaderMember::Nu), at(HeaderMember::Nu));
  if (!nu) return fail(std::move(nu).error());
  auto nv = read_header_u32(id, name_of(HeaderMember::Nv), at(HeaderMember::Nv));
  if (!nv) return fail(std::move(nv).error());
  h.nu = nu.value();
  h.nv = nv.value();
  // Both factors are below 2^32, so the 64-bit product cannot overflow.
  h.cell_count = std::uint64_t{h.nu} * h.nv;
  // The count must stay below 2^53 to be exact as a double, e.g. nu = nv = 2^27 gives 2^54 and
  // fails.
  if (h.cell_count >= (std::uint64_t{1} << 53)) {
    return fail(surface_message(SurfaceMessage::CellCount, id));
  }
  double* numbers[] = {&h.area, &h.mean, &h.peak};
  for (std::size_t k = 0; k < 3; ++k) {
    // Relies on Area, Mean and Peak being consecutive in the enum, in the order of numbers[].
    const auto m = static_cast<HeaderMember>(static_cast<std::size_t>(HeaderMember::Area) + k);
    auto v = read_header_number(id, name_of(m), at(m));
    if (!v) return fail(std::move(v).error());
    *numbers[k] = v.value();
  }
  return h;
}

}  // namespace om::surface_archive
