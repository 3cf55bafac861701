/*
 * Checks the JSON writers against one another and against fixed texts. The config, JS and metadata
 * dialects and canonical_json must agree on a plain document, and each dialect's own rules for
 * number formatting, key order, string escapes and metadata limits are then pinned down.
 * Randomised runs compare two routes to the same bytes: the config writer's direct digits against
 * append_config_double, the block string copy against the appending one, and pieces written on
 * workers against the whole text. Each helper parses its text, expects success and writes the root
 * with one writer, using a fresh FloatMemo per call.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "json/compact_writer.h"
#include "json/config_writer.h"
#include "json/js_writer.h"
#include "json/json_reader.h"
#include "json/metadata_writer.h"
#include "json/string_escape.h"

namespace om::json {
namespace {

// Moves the parsed document out of the result, so it outlives the call.
Document doc_of(std::string_view text) {
  auto r = parse(text);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return std::move(r).value();
}

std::string config_text(std::string_view text) {
  const Document d = doc_of(text);
  std::string out;
  FloatMemo memo;
  write_canonical_config(d.root(), out, memo);
  return out;
}

std::string js_text(std::string_view text) {
  const Document d = doc_of(text);
  std::string out;
  write_js_json(d.root(), out);
  return out;
}

// A refusal comes back as text prefixed with "refused: ", so both outcomes compare with EXPECT_EQ.
std::string metadata(std::string_view text, std::uint32_t max_bytes, std::uint16_t max_depth) {
  const Document d = doc_of(text);
  auto r = canonical_metadata_text(d.root(), max_bytes, max_depth);
  return r.ok() ? r.value() : "refused: " + r.error().message();
}

TEST(CanonicalWriters, WholeTextIsTheSameInEveryDialect) {
  // Keys sort by bytes, so Z (0x5A) comes before é (0xC3 0xA9). 2.50 loses its trailing zero, and
  // the escaped newline stays escaped.
  const char* text = "{\"b\": [1, 2.50, \"x\\ny\"], \"a\": {\"\xC3\xA9\": null, \"Z\": true}}";
  const char* want = "{\"a\":{\"Z\":true,\"\xC3\xA9\":null},\"b\":[1,2.5,\"x\\ny\"]}";
  EXPECT_EQ(config_text(text), want);
  EXPECT_EQ(js_text(text), want);
  EXPECT_EQ(metadata(text, 1000, 32), want);
  const Document d = doc_of(text);
  EXPECT_EQ(canonical_json(d.root(), true).value(), want);
}

TEST(CanonicalWriters, EmptyContainers) {
  EXPECT_EQ(config_text("{}"), "{}");
  EXPECT_EQ(config_text("[]"), "[]");
  EXPECT_EQ(config_text(R"({"b": {}, "a": [[], {}]})"), R"({"a":[[],{}],"b":{}})");
  EXPECT_EQ(js_text("{}"), "{}");
}

TEST(CanonicalWriters, StringRule) {
  EXPECT_EQ(config_text("\"\\u001f\\u007f/\\b\\f\\t\\r\\u0000\\\"\\\\\""),
            "\"\\u001f\x7f/\\b\\f\\t\\r\\u0000\\\"\\\\\"");
}

TEST(CanonicalWriters, ConfigNumbersAndMemo) {
  // Config numbers round to six decimals and drop trailing zeros: 2.0000001 becomes 2, 0.1234565
  // becomes 0.123457 and -0.0 becomes 0. An integer that fits u64 but not a double is kept digit
  // for digit.
  EXPECT_EQ(config_text(R"({"x": [2, 2.0, 2.0000001, -0.0, 12345678901234567890, -5, 0.1234565]})"),
            R"({"x":[2,2,2,0,12345678901234567890,-5,0.123457]})");
  // The memo answers repeats with the same text, and stops growing at its cap.
  std::string many = "[";
  // 70000 distinct 11-digit values, each ending in .25, fill the memo past its cap. The last ones,
  // written after the memo stopped growing, must still come out right.
  for (int i = 0; i < 70000; ++i) many += std::to_string(10000000000 + i) + ".25,";
  many += "0.25]";
  const Document d = doc_of(many);
  std::string out;
  FloatMemo memo;
  write_canonical_config(d.root(), out, memo);
  EXPECT_EQ(memo.size(), FloatMemo::kMaxEntries);
  EXPECT_EQ(out.substr(out.size() - 35), "10000069998.25,10000069999.25,0.25]");
}

// Two ways to the same text: the writer's direct digits for doubles below 1e9 against the
// rounding rule written out (append_config_double), over values that stress the rounding (halves
// of the sixth decimal, the 1e-5 and 1e-6 boundaries, either sign, every magnitude, repeats).
TEST(CanonicalWriters, ConfigNumbersAgreeWithTheRoundingRule) {
  // Five shapes of value take turns: 53-bit integers scaled by 2^-90 to 2^9, values on halves of
  // the sixth decimal between -1000 and 1000, a few steps either side of such halves, values below
  // 1e9 with six decimals, and raw bit patterns.
  std::mt19937_64 rng(77);
  std::string doc = "[", want = "[";
  std::vector<double> earlier;
  for (int i = 0; i < 300000; ++i) {
    double x = 0;
    switch (i % 5) {
      case 0: x = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 100) - 90); break;
      case 1: x = static_cast<double>(static_cast<std::int64_t>(rng() % 2000000001) - 1000000000) / 1e6 + 5e-7; break;
      case 2: {
        // A few units in the last place around a half of the sixth decimal, small and large.
        const double half = (static_cast<double>(rng() % (rng() % 2 ? 10 : 1000000000)) + 0.5) / 1e6;
        x = half;
        // k runs from -4 to 4. A negative k takes |k| steps toward zero, a positive k takes k
        // steps toward 1e300, and k of 0 takes none.
        for (int k = static_cast<int>(rng() % 9) - 4; k != 0; k += k < 0 ? 1 : -1) {
          x = std::nextafter(x, k < 0 ? 0.0 : 1e300);
        }
        break;
      }
      case 3: x = static_cast<double>(rng() % 1000000000) + static_cast<double>(rng() % 1000000) / 1e6; break;
      default: x = std::bit_cast<double>(rng()); break;
    }
    // Raw bit patterns can be NaN or infinite, which have no JSON number text, so those draws are
    // dropped.
    if (!std::isfinite(x)) continue;
    if (rng() % 2) x = -x;
    // Repeats of earlier values beyond 1e9 come from the memo.
    if (i % 7 == 6 && !earlier.empty()) x = earlier[rng() % earlier.size()];
    // Only magnitudes of 1e9 and above are kept for repeats, because those are the values the
    // direct-digit path does not cover.
    if (std::fabs(x) >= 1e9) earlier.push_back(x);
    char text[32];
    // Scientific texts always read back as doubles, never as integers.
    const auto r = std::to_chars(text, text + sizeof text, x, std::chars_format::scientific);
    // Once doc holds more than its opening bracket, a value has been written and a comma is due.
    if (doc.size() > 1) {
      doc += ',';
      want += ',';
    }
    doc.append(text, r.ptr);
    append_config_double(want, x);
  }
  EXPECT_EQ(config_text(doc + "]"), want + "]");
}

// The block writer's string copy (eight bytes at a time) against the appending one.
TEST(CanonicalWriters, StringCopiesAgree) {
  // Each string is up to 39 bytes. Three bytes in four are letters; the rest come from quotes,
  // backslash, controls, 0x7f, the slash, a two-byte é and a lone 0xff.
  std::mt19937_64 rng(5);
  const char special[] = {'"', '\\', '\n', '\x01', '\x1f', '\x7f', '/', '\t', '\xc3', '\xa9', '\xff', ' '};
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    const std::size_t n = rng() % 40;
    for (std::size_t k = 0; k < n; ++k) {
      s += rng() % 4 ? static_cast<char>('a' + rng() % 26) : special[rng() % sizeof special];
    }
    std::string appended;
    append_json_string(appended, s);
    // json_string_bound leaves room for the worst case. write_json_string returns its end pointer,
    // and the buffer is cut back to what was written. json_string_length must predict that length
    // exactly.
    std::string written(json_string_bound(s.size()), '\0');
    written.resize(static_cast<std::size_t>(write_json_string(written.data(), s) - written.data()));
    ASSERT_EQ(written, appended);
    ASSERT_EQ(json_string_length(s), appended.size());
  }
}

// The depth cases fit a rule that refuses any value nested inside max_depth or more containers.
// With a limit of 2, the empty object under "a" sits at 1 and passes, while the 1 under "b" sits
// at 2 and is refused. An empty root holds no values and passes at 0.
TEST(CanonicalWriters, MetadataLimits) {
  EXPECT_EQ(metadata(R"({"a":{"b":1}})", 100, 2), "refused: metadata nesting limit exceeded");
  EXPECT_EQ(metadata(R"({"a":{}})", 100, 2), R"({"a":{}})");
  EXPECT_EQ(metadata("{}", 100, 0), "{}");
  EXPECT_EQ(metadata(R"({"a":1})", 100, 1), "refused: metadata nesting limit exceeded");
  // The 31-byte object over a 16-byte limit is refused for its key count, not for its written
  // length.
  EXPECT_EQ(metadata(R"({"a":1,"b":2,"c":3,"d":4,"e":5})", 16, 32),
            "refused: metadata key count exceeds byte limit");
  EXPECT_EQ(metadata("[1]", 100, 32), "refused: metadata must be an object");
  // The byte limit is inclusive: 18 bytes fit a limit of 18 and fail at 17.
  const std::string exact = R"({"k":"0123456789"})";  // 18 bytes
  EXPECT_EQ(metadata(exact, 18, 32), exact);
  EXPECT_EQ(metadata(exact, 17, 32), "refused: metadata byte limit exceeded");
  // Metadata keeps 2.0 and -0.0 as written and gives 1e16 an explicit exponent sign.
  // canonical_json with true writes 2 and 0 instead, yet keeps the .0 on 2^53.
  EXPECT_EQ(metadata(R"({"a":2.0,"b":-0.0,"c":1e16})", 100, 32), R"({"a":2.0,"b":-0.0,"c":1e+16})");
  const Document d = doc_of(R"([2.0, -0.0, 1e16, 9007199254740992.0])");
  EXPECT_EQ(canonical_json(d.root(), true).value(), "[2,0,1e+16,9007199254740992.0]");
}

TEST(CanonicalWriters, JsDialect) {
  // U+FF61 against U+1F600: UTF-16 puts the surrogate pair first, byte order the other way.
  const char* keys = "{\"\xEF\xBD\xA1\": 1, \"\xF0\x9F\x98\x80\": 2}";
  // The JS writer orders keys by UTF-16 code units, where U+1F600's high surrogate 0xD83D is below
  // 0xFF61. The config writer orders by bytes, where 0xEF is below 0xF0.
  EXPECT_EQ(js_text(keys), "{\"\xF0\x9F\x98\x80\":2,\"\xEF\xBD\xA1\":1}");
  EXPECT_EQ(config_text(keys), "{\"\xEF\xBD\xA1\":1,\"\xF0\x9F\x98\x80\":2}");
  // JS numbers pass through a double and print as JavaScript prints them. 2^53 + 1 falls to 2^53,
  // and -2^63 and 2^64 - 1 print rounded with trailing zeros. Exponents appear from 1e21 up and
  // below 1e-6, and -0 prints as 0.
  EXPECT_EQ(js_text("[9007199254740992, 9007199254740993, -9223372036854775808, "
                    "18446744073709551615, -9007199254740993, 1e21, 1e20, 0.000001, 1e-7, -0.0]"),
            "[9007199254740992,9007199254740992,-9223372036854776000,18446744073709552000,"
            "-9007199254740992,1e+21,100000000000000000000,0.000001,1e-7,0]");
  // The empty key sorts first, and a prefix sorts before its extensions.
  std::vector<std::string_view> sorted = {"b", "\xEF\xBD\xA1", "a", "\xF0\x9F\x98\x80", "ab", ""};
  sort_keys_utf16(sorted);
  EXPECT_EQ(sorted, (std::vector<std::string_view>{"", "a", "ab", "b", "\xF0\x9F\x98\x80",
                                                   "\xEF\xBD\xA1"}));
}

TEST(CanonicalWriters, DeepValuesAreWrittenWithoutRecursion) {
  // 100000 nested arrays, with the depth limit raised to admit them, come back unchanged.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto r = parse(deep, {.max_depth = 200000});
  ASSERT_TRUE(r.ok());
  std::string out;
  FloatMemo memo;
  write_canonical_config(r.value().root(), out, memo);
  EXPECT_EQ(out, deep);
}

// A random configuration: nested arrays and objects (repeated keys among them), numbers of every
// kind the dialect writes differently, strings with escapes and non-ASCII text.
std::string random_config(std::mt19937_64& rng, int budget) {
  // The scalars cover the config dialect's number cases: integers, negative zeros, the u64 and i64
  // limits, exponents and near-halves of the sixth decimal. They also include escaped and
  // non-ASCII strings.
  static const char* const kScalars[] = {"0", "-0", "-0.0", "7", "-12", "18446744073709551615",
                                         "-9223372036854775808", "1e300", "2.5e-7", "0.1234567",
                                         "1.0000005", "3.14", "-1e-6", "123456789.5", "true",
                                         "false", "null", "\"\"", "\"a\\\"b\"", "\"\\u00e9t\u00e9\"",
                                         "\"\xE2\x82\xAC\"", "\"tab\\there\""};
  // b appears twice, so an object can repeat a key.
  static const char* const kKeys[] = {"a", "b", "ab", "", "\xC3\xA9", "Z", "a\\n", "b"};
  std::uniform_int_distribution<int> pick(0, 9);
  std::string out;
  std::vector<std::pair<char, int>> open;  // kind and members written
  auto scalar = [&] { out += kScalars[rng() % std::size(kScalars)]; };
  auto separator = [&] {
    if (open.empty()) return;
    // The post-increment counts this member, so only the first member of a container goes without
    // a comma.
    if (open.back().second++ != 0) out += ", ";
    if (open.back().first == '{') {
      out += "\"";
      out += kKeys[rng() % std::size(kKeys)];
      out += "\": ";
    }
  };
  out += '{';
  open.push_back({'{', 0});
  while (!open.empty()) {
    const int r = pick(rng);
    // Closing also spends budget, and once the budget is spent every open container is closed, so
    // the text always ends balanced. Otherwise one draw in ten closes the innermost container.
    if (budget-- <= 0 || r == 0) {
      out += open.back().first == '{' ? '}' : ']';
      open.pop_back();
      continue;
    }
    separator();
    // Draws 1 and 2 open an array or an object while fewer than 12 are open; any other draw writes
    // a scalar.
    if (r <= 2 && open.size() < 12) {
      out += r == 1 ? '[' : '{';
      open.push_back({r == 1 ? '[' : '{', 0});
    } else {
      scalar();
    }
  }
  return out;
}

TEST(CanonicalWriters, ConfigPiecesJoinToTheWholeText) {
  std::mt19937_64 rng(65);
  for (int round = 0; round < 200; ++round) {
    const std::string text = random_config(rng, round * 4);
    const Document d = doc_of(text);
    std::string whole;
    FloatMemo memo;
    write_canonical_config(d.root(), whole, memo);
    // Every split size, from one node up to kConfigSplitNodes, must join to the whole text at both
    // one and eight threads.
    for (const std::uint32_t split : {1u, 2u, 3u, 5u, 17u, 100u, kConfigSplitNodes}) {
      for (const std::size_t threads : {std::size_t{1}, std::size_t{8}}) {
        ThreadLimit limit(threads);
        std::string joined;
        for (const std::string& piece : write_canonical_config_pieces(d.root(), split)) joined += piece;
        ASSERT_EQ(joined, whole) << "split " << split << ", " << threads << " threads: " << text;
      }
    }
  }
  // A scalar root and deep nesting, split at every level, without recursion.
  for (const std::string& text : {std::string("1.50"), std::string(2000, '[') + std::string(2000, ']')}) {
    auto r = parse(text, {.max_depth = 5000});
    ASSERT_TRUE(r.ok());
    std::string joined;
    // A split of 1 cuts at every node, and the scalar root comes back as 1.5.
    for (const std::string& piece : write_canonical_config_pieces(r.value().root(), 1)) joined += piece;
    EXPECT_EQ(joined, text == "1.50" ? "1.5" : text);
  }
}

TEST(CompactWriter, LayoutIsAParameterIntegersKeptDocumentOrder) {
  const Document d = doc_of(R"({"b":[2.0,1e16,9.9e-6,-0.0,5,-3],"a":{"z":0.25}})");
  // By default compact_text keeps each number's text and the document's key order. The Canonical
  // layout changes only 1e16, to 1e+16.
  EXPECT_EQ(compact_text(d.root()), R"({"b":[2.0,1e16,9.9e-6,-0.0,5,-3],"a":{"z":0.25}})");
  EXPECT_EQ(compact_text(d.root(), text::FloatLayout::Canonical),
            R"({"b":[2.0,1e+16,9.9e-6,-0.0,5,-3],"a":{"z":0.25}})");
}

TEST(CompactWriter, NonFiniteDoublesAreNull) {
  std::string out;
  // NaN and both infinities have no JSON number, so each is written as null.
  for (double v : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1.5}) {
    append_compact_double(out, v, text::FloatLayout::Canonical);
    out += ',';
  }
  EXPECT_EQ(out, "null,null,null,1.5,");
}

}  // namespace
}  // namespace om::json
