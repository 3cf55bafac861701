/*
 * Checks the JSON reader's parse() against fixed expectations: exact error texts with line and
 * column, the depth limit, which numeric kind a literal becomes, the order and value of repeated
 * keys, raw spans and decoded strings. The helper error_of turns each result into "ok" or its
 * error message, so every case is a single string comparison. One test changes a process-wide
 * setting through detail::set_side_by_side_chunk. It puts back the returned previous value before
 * moving on, so later tests read with the setting they started with.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "json/json_reader.h"
#include "json/scan_paths.h"

namespace om::json {
namespace {

// Turns a parse result into "ok" or the error message, so success and every refusal compare as
// plain strings. The options pass straight through, which lets the depth tests vary max_depth.
std::string error_of(std::string_view text, ParseOptions options = {}) {
  auto r = parse(text, options);
  return r.ok() ? std::string("ok") : r.error().message();
}

// One refusal case: a label printed when the check fails, the input, and the exact message
// expected.
struct Malformed {
  const char* name;
  std::string text;
  const char* message;
};

// Every text of the reader, with the position where reading stops: just after the byte that
// was refused, or the end of the text.
TEST(JsonReader, MalformedDocumentsGiveExactTextsAndPositions) {
  const Malformed cases[] = {
      {"empty", "", "EOF while parsing a value at line 1 column 0"},
      {"blank", "  \n ", "EOF while parsing a value at line 2 column 1"},
      {"open list", "[", "EOF while parsing a list at line 1 column 1"},
      {"list after element", "[1", "EOF while parsing a list at line 1 column 2"},
      {"list after comma", "[1,", "EOF while parsing a value at line 1 column 3"},
      {"open object", "{", "EOF while parsing an object at line 1 column 1"},
      {"object after key", "{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"object after colon", "{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"object after value", "{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"object after comma", "{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"open string", "\"abc", "EOF while parsing a string at line 1 column 4"},
      {"missing colon", "{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"list separator", "[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"object separator", "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"bad literal", "nul1", "expected ident at line 1 column 4"},
      {"cut literal", "tru", "EOF while parsing a value at line 1 column 3"},
      {"bad value", "[}", "expected value at line 1 column 2"},
      {"leading comma", "[,1]", "expected value at line 1 column 2"},
      {"bad escape", "\"\\x\"", "invalid escape at line 1 column 3"},
      {"bad hex digit", "\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"cut hex", "\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"leading zero", "01", "invalid number at line 1 column 2"},
      {"minus alone", "-", "EOF while parsing a value at line 1 column 1"},
      {"minus letter", "-a", "invalid number at line 1 column 2"},
      {"point alone", "1.", "EOF while parsing a value at line 1 column 2"},
      {"point letter", "[1.x]", "invalid number at line 1 column 4"},
      {"exponent letter", "1ex", "invalid number at line 1 column 3"},
      {"exponent cut", "1e+", "EOF while parsing a value at line 1 column 3"},
      {"plus sign", "+1", "expected value at line 1 column 1"},
      {"huge", "[1e400]", "number out of range at line 1 column 6"},
      {"huge negative", "-1e309", "number out of range at line 1 column 6"},
      {"huge integer", std::string(400, '9'), "number out of range at line 1 column 400"},
      {"control", "\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string "
                              "at line 1 column 3"},
      {"raw newline", "\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a "
                                  "string at line 2 column 0"},
      {"key not string", "{1:2}", "key must be a string at line 1 column 2"},
      {"key after comma", "{\"a\":1,2}", "key must be a string at line 1 column 8"},
      {"trailing comma list", "[1,]", "trailing comma at line 1 column 4"},
      {"trailing comma object", "{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"trailing characters", "[1]]", "trailing characters at line 1 column 4"},
      {"second value", "1 2", "trailing characters at line 1 column 3"},
      {"lone trailing surrogate", "\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 "
                                                 "column 7"},
      {"bad low surrogate", "\"\\uD800\\u0041\"",
       "lone leading surrogate in hex escape at line 1 column 13"},
      {"surrogate then text", "\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"surrogate then escape", "\"\\uD800\\n\"",
       "unexpected end of hex escape at line 1 column 9"},
      {"surrogate at end", "\"\\uD800", "EOF while parsing a string at line 1 column 7"},
      {"bad utf-8", "[\"a\xFF" "b\"]", "invalid unicode code point at line 1 column 6"},
      {"overlong utf-8", "\"\xC0\xAF\"", "invalid unicode code point at line 1 column 4"},
      {"surrogate utf-8", "\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"cut utf-8", "\"\xE2\x82\"", "invalid unicode code point at line 1 column 4"},
      {"byte order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"second line", "{\n  \"a\": [1,\n  2,]\n}", "trailing comma at line 3 column 5"},
  };
  for (const Malformed& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.name;
  // Inside an element of an array of objects read side by side, cut at every boundary, each
  // fault is found where the byte reader alone finds it.
  for (const Malformed& c : cases) {
    // The case's text becomes the value of "v" in the third object, after earlier objects and
    // before later nested ones. The prefix shifts every column, so the run with setting 0 supplies
    // the expected message instead of c.message.
    const std::string text = "[{}, {\"v\": 1}, {\"v\": " + c.text + "}, {}, {\"w\": [{}, {}]}]";
    // The call returns the setting in force, which is restored after the comparison so no other
    // test inherits the setting 1.
    const std::size_t before = detail::set_side_by_side_chunk(0);
    const std::string alone = error_of(text);
    detail::set_side_by_side_chunk(1);
    EXPECT_EQ(error_of(text), alone) << c.name;
    detail::set_side_by_side_chunk(before);
  }
}

TEST(JsonReader, NestingLimit) {
  // 127 nested lists read fine, but by default the 128th opening bracket is refused at column 128,
  // the column of that bracket. An explicit max_depth of N admits exactly N levels: 128 passes, 1
  // refuses the second '[' of "[[1]]", and 0 refuses any container but still reads a bare scalar.
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_EQ(error_of(ok), "ok");
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(error_of(deep), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  // Each "{\"a\":" is 5 bytes, so 127 of them fill offsets 0 to 634. The 128th '{' sits at offset
  // 635 and is refused at column 636.
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  EXPECT_EQ(error_of(objects), "recursion limit exceeded at line 1 column 636");
  EXPECT_EQ(error_of(deep, {.max_depth = 128}), "ok");
  EXPECT_EQ(error_of("[[1]]", {.max_depth = 1}), "recursion limit exceeded at line 1 column 2");
  EXPECT_EQ(error_of("[]", {.max_depth = 0}), "recursion limit exceeded at line 1 column 1");
  EXPECT_EQ(error_of("1", {.max_depth = 0}), "ok");
}

TEST(JsonReader, AMillionOpenBracketsFailWithoutDeepRecursion) {
  // Only 128 brackets are read before the default limit stops the parse, however long the rest is.
  const std::string text(1000000, '[');
  EXPECT_EQ(error_of(text), "recursion limit exceeded at line 1 column 128");
  // With no depth limit the reader still runs on its own stack and reaches the end.
  EXPECT_EQ(error_of(text, {.max_depth = UINT32_MAX}),
            "EOF while parsing a list at line 1 column 1000000");
}

TEST(JsonReader, NumberKinds) {
  // bits puts the expected value in one comparable form: the u64 itself, the i64 cast to unsigned,
  // or the double's bit pattern, so -0.0 and +0.0 differ.
  struct Row {
    const char* text;
    Kind kind;
    std::uint64_t bits;  // the u64, the i64 as bits, or the double's bits
  };
  // Integers that fit u64 become U64, and negative ones that fit i64 become I64. "-0" and anything
  // past those ranges become F64, so 2^64 and -(2^63)-1 round to the doubles 2^64 and -2^63.
  // Underflow such as 1E-400 gives +0.0 (bits 0), while overflow is refused. The long literal lies
  // just above the exact value of the double 0.1 and still rounds to it. 1.7976931348623158e308
  // rounds down to the largest finite double.
  const Row rows[] = {
      {"0", Kind::U64, 0},
      {"18446744073709551615", Kind::U64, 18446744073709551615u},
      {"-1", Kind::I64, static_cast<std::uint64_t>(-1)},
      {"-9223372036854775808", Kind::I64, std::uint64_t{1} << 63},
      {"-0", Kind::F64, std::bit_cast<std::uint64_t>(-0.0)},
      {"-0.0", Kind::F64, std::bit_cast<std::uint64_t>(-0.0)},
      {"18446744073709551616", Kind::F64, std::bit_cast<std::uint64_t>(18446744073709551616.0)},
      {"-9223372036854775809", Kind::F64, std::bit_cast<std::uint64_t>(-9223372036854775808.0)},
      {"5.0", Kind::F64, std::bit_cast<std::uint64_t>(5.0)},
      {"1e3", Kind::F64, std::bit_cast<std::uint64_t>(1000.0)},
      {"1E-400", Kind::F64, 0},
      {"2.2250738585072011e-308", Kind::F64, std::bit_cast<std::uint64_t>(2.2250738585072011e-308)},
      {"0.1000000000000000055511151231257827021181583404541015625000000000001", Kind::F64,
       std::bit_cast<std::uint64_t>(0.1)},
      {"1.7976931348623158e308", Kind::F64, std::bit_cast<std::uint64_t>(1.7976931348623157e308)},
  };
  for (const Row& r : rows) {
    auto doc = parse(r.text);
    ASSERT_TRUE(doc.ok()) << r.text << ": " << doc.error().message();
    const Value v = doc.value().root();
    EXPECT_EQ(v.kind(), r.kind) << r.text;
    const std::uint64_t bits = v.kind() == Kind::U64   ? v.as_u64()
                               : v.kind() == Kind::I64 ? static_cast<std::uint64_t>(v.as_i64())
                                                       : std::bit_cast<std::uint64_t>(v.as_f64());
    EXPECT_EQ(bits, r.bits) << r.text;
  }
  // Overflow is reported at the end of the literal: 1.7976931348623159e308 is 22 bytes long, hence
  // column 22.
  EXPECT_EQ(error_of("1e400"), "number out of range at line 1 column 5");
  EXPECT_EQ(error_of("1.7976931348623159e308"), "number out of range at line 1 column 22");
}

// Random literals of every shape against the standard library's own conversions: lengths
// around the 8-byte steps of the digit scan and the 19 and 20 digits of the integer kinds, each
// read alone (the scan meets the end of the text) and inside an array (bytes follow it).
TEST(JsonReader, RandomNumberLiteralsAgreeWithFromChars) {
  // A fixed seed makes every run read the same 200000 literals, so a failure can be reproduced
  // from the printed text.
  std::mt19937_64 rng(20240611);
  // Produces n random digits. With first_nonzero, a leading '0' becomes '7', so the whole part
  // never has the leading zero the reader refuses.
  auto digits = [&](std::size_t n, bool first_nonzero) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
      char c = static_cast<char>('0' + rng() % 10);
      if (i == 0 && first_nonzero && c == '0') c = '7';
      s += c;
    }
    return s;
  };
  for (int i = 0; i < 200000; ++i) {
    // Each literal has an optional minus and a whole part of 0 to 23 digits ("0" when there are
    // none). It may add a fraction of 1 to 20 digits and, one time in four, an exponent with an
    // explicit sign and 1 or 2 digits.
    std::string text = rng() % 2 ? "-" : "";
    const std::size_t whole = rng() % 24;
    text += whole == 0 ? "0" : digits(whole, true);
    const bool fraction = rng() % 2, exponent = rng() % 4 == 0;
    if (fraction) {
      text += '.';
      text += digits(1 + rng() % 20, false);
    }
    if (exponent) {
      text += rng() % 2 ? 'e' : 'E';
      text += rng() % 2 ? '-' : '+';
      text += digits(1 + rng() % 2, false);
    }
    const char* first = text.data();
    const char* last = first + text.size();
    std::uint64_t u = 0;
    std::int64_t n = 0;
    double x = 0;
    Kind kind = Kind::F64;
    std::uint64_t bits = 0;
    // The expected kind follows the reader's rule. An unsigned integer within u64 is U64, and a
    // signed one within i64 is I64, except "-0", which stays a double. When from_chars fails on
    // overflow, for example a 20-digit value above 2^64-1, the literal falls through to the F64
    // branch.
    if (!fraction && !exponent && text[0] != '-' && std::from_chars(first, last, u).ec == std::errc()) {
      kind = Kind::U64;
      bits = u;
    } else if (!fraction && !exponent && text != "-0" && std::from_chars(first, last, n).ec == std::errc()) {
      kind = Kind::I64;
      bits = static_cast<std::uint64_t>(n);
    } else {
      std::from_chars(first, last, x);  // correctly rounded; out-of-range texts give inf or 0
      if (!std::isfinite(x)) continue;
      bits = std::bit_cast<std::uint64_t>(x);
    }
    // Each literal is read twice: once at the end of the text, and once followed by more bytes as
    // the first element of an array.
    for (const std::string& doc : {text, "[" + text + ", 12345678]"}) {
      auto r = parse(doc);
      ASSERT_TRUE(r.ok()) << doc << ": " << r.error().message();
      const Value v = doc[0] == '[' ? *r.value().root().elements().begin() : r.value().root();
      ASSERT_EQ(v.kind(), kind) << doc;
      const std::uint64_t got = kind == Kind::U64   ? v.as_u64()
                                : kind == Kind::I64 ? static_cast<std::uint64_t>(v.as_i64())
                                                    : std::bit_cast<std::uint64_t>(v.as_f64());
      ASSERT_EQ(got, bits) << doc;
    }
  }
}

TEST(JsonReader, RepeatedKeysKeepTheFirstPlaceAndTheLastValue) {
  // "a" appears three times and "b" twice; the first "b" holds an object and the last holds a
  // string.
  auto doc = parse(R"({"a": 1, "b": {"x": [1]}, "a": 2, "c": 3, "b": "last", "a": 4})");
  ASSERT_TRUE(doc.ok());
  const Value root = doc.value().root();
  // There are 3 members. Each keeps the position of its first appearance but carries its last
  // value, so the list reads a=4, b="last", c=3.
  EXPECT_EQ(root.size(), 3u);
  std::vector<std::string> seen;
  for (const Member m : root.members()) seen.push_back(std::string(m.key) + "=" + std::string(m.value.raw()));
  EXPECT_EQ(seen, (std::vector<std::string>{"a=4", "b=\"last\"", "c=3"}));
  EXPECT_EQ(root.find("b")->as_string(), "last");
  EXPECT_FALSE(root.find("d").has_value());

  // Past the linear scan, keys are checked through the hash index.
  std::string many = "{";
  // Builds 40 distinct keys, k0 to k39, so the repeats of k3 and k39 go through the index. Those
  // repeats replace a value near the start and one at the end, while the size stays 40 and the
  // order stays k0 to k39.
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    many.append("\"k").append(n).append("\":").append(n).append(",");
  }
  many += "\"k3\":\"again\",\"k39\":null}";
  auto big = parse(many);
  ASSERT_TRUE(big.ok());
  const Value b = big.value().root();
  EXPECT_EQ(b.size(), 40u);
  EXPECT_EQ(b.find("k3")->as_string(), "again");
  EXPECT_TRUE(b.find("k39")->is_null());
  int index = 0;
  for (const Member m : b.members()) EXPECT_EQ(m.key, std::string("k").append(std::to_string(index++)));
}

TEST(JsonReader, ValuesStringsAndRawSpans) {
  // The root has one leading and two trailing spaces. Its escapes cover a two-byte character, a
  // newline, a surrogate pair and an escaped slash.
  const std::string text =
      " {\"s\": \"plain\", \"e\": \"t\\u00e9\\n\\ud83d\\ude00\\/\", \"n\": [ -1.50e1 , 2 ],"
      " \"o\": {\"k\": [true, false, null]}, \"\\u0041\": {}}  ";
  auto doc = parse(text);
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  const Value root = doc.value().root();
  // raw() is the value's exact source span without surrounding whitespace; substr(1, size - 3)
  // drops the one leading and two trailing spaces.
  EXPECT_EQ(root.raw(), text.substr(1, text.size() - 3));
  EXPECT_EQ(root.find("s")->as_string(), "plain");
  EXPECT_EQ(root.find("s")->raw(), "\"plain\"");
  EXPECT_EQ(root.find("e")->as_string(), "t\xC3\xA9\n\xF0\x9F\x98\x80/");
  EXPECT_EQ(root.find("e")->raw(), "\"t\\u00e9\\n\\ud83d\\ude00\\/\"");
  const Value n = *root.find("n");
  // Inside a container, raw() keeps the inner whitespace, but each element's own span is trimmed,
  // as the element list shows.
  EXPECT_EQ(n.raw(), "[ -1.50e1 , 2 ]");
  EXPECT_EQ(n.size(), 2u);
  std::vector<std::string> raws;
  for (const Value v : n.elements()) raws.emplace_back(v.raw());
  EXPECT_EQ(raws, (std::vector<std::string>{"-1.50e1", "2"}));
  EXPECT_EQ((*n.elements().begin()).to_f64(), -15.0);
  EXPECT_EQ(root.find("o")->raw(), "{\"k\": [true, false, null]}");
  EXPECT_EQ(root.find("o")->find("k")->size(), 3u);
  EXPECT_TRUE(root.find("A")->is_object());
  EXPECT_EQ(root.find("A")->size(), 0u);
}

// Strings are scanned a block at a time: a byte that needs attention is found wherever it
// falls in a block, in the tail after the last whole block, or at the very start.
TEST(JsonReader, EverySpecialByteIsFoundWhereverItFallsInAString) {
  // Tries every length from 1 to 70 and every position of the special byte within that length.
  for (std::size_t length = 1; length <= 70; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      std::string body(length, 'x');
      // The body cycles through A to Z, so none of its bytes needs attention.
      for (std::size_t k = 0; k < length; ++k) body[k] = static_cast<char>('A' + k % 26);
      const auto quoted = [](const std::string& b) { return "\"" + b + "\""; };
      const std::string where = "length " + std::to_string(length) + " at " + std::to_string(at);

      // A control byte is refused where it stands. Body offset at lies at text offset at + 1,
      // after the opening quote, so the column is at + 2.
      std::string control = body;
      control[at] = '\x1F';
      EXPECT_EQ(error_of(quoted(control)),
                "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                    std::to_string(at + 2))
          << where;

      // Invalid UTF-8 is reported only after the whole string is read, one past the closing quote.
      // The column is therefore length + 2 wherever the 0xFF byte sits.
      std::string bad_utf8 = body;
      bad_utf8[at] = '\xFF';
      EXPECT_EQ(error_of(quoted(bad_utf8)),
                "invalid unicode code point at line 1 column " + std::to_string(length + 2))
          << where;

      // Three texts must read back correctly: a two-byte UTF-8 character, a \n escape decoded to a
      // newline, and the plain body. The first two are each one byte longer than the body.
      std::string two_byte = body;
      two_byte.replace(at, 1, "\xC3\xA9");
      std::string escaped = body;
      escaped.replace(at, 1, "\\n");
      std::string expected_escaped = body;
      expected_escaped[at] = '\n';
      for (const auto& [text, expected] :
           {std::pair{quoted(two_byte), two_byte}, std::pair{quoted(escaped), expected_escaped},
            std::pair{quoted(body), body}}) {
        auto doc = parse(text);
        ASSERT_TRUE(doc.ok()) << where << ": " << doc.error().message();
        EXPECT_EQ(doc.value().root().as_string(), expected) << where;
      }
      // A quote ends the string where it stands; what follows is trailing.
      EXPECT_EQ(error_of(quoted(body.substr(0, at)) + body.substr(at)),
                "trailing characters at line 1 column " + std::to_string(at + 3))
          << where;
    }
  }
}

}  // namespace
}  // namespace om::json
