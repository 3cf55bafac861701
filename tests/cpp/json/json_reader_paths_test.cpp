// The reader's fast paths (short numbers, wide string scans at every width the processor offers)
// against the byte-at-a-time reference paths: every document, value, position and message must
// come out the same, whichever path read it.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "json/config_writer.h"
#include "core/parallel.h"
#include "json/json_reader.h"
#include "json/json_record.h"
#include "json/json_scanner.h"
#include "json/structural_index.h"
#include "support/repository_files.h"

namespace om::json {
namespace {

using detail::ReaderPaths;
using detail::WideScan;

// A way of reading: the scan paths, and the stretch a long array of objects is cut into to be
// read on the workers (0: read on one thread, as documents this short always are otherwise).
struct Way {
  ReaderPaths paths;
  std::size_t stretch = 0;
};

class PathsScope {
 public:
  explicit PathsScope(ReaderPaths p) : before_(detail::set_reader_paths(p)) {}
  ~PathsScope() { detail::set_reader_paths(before_); }
  PathsScope(const PathsScope&) = delete;
  PathsScope& operator=(const PathsScope&) = delete;

 private:
  ReaderPaths before_;
};

class WayScope {
 public:
  explicit WayScope(Way w) : paths_(w.paths), stretch_before_(detail::set_side_by_side_chunk(w.stretch)) {}
  ~WayScope() { detail::set_side_by_side_chunk(stretch_before_); }
  WayScope(const WayScope&) = delete;
  WayScope& operator=(const WayScope&) = delete;

 private:
  PathsScope paths_;
  std::size_t stretch_before_;
};

// Everything a caller can observe of a reading: the message with its position, or every value
// in document order with its kind, bits, source offset and raw text, and the config text.
std::string observe(std::string_view text) {
  auto doc = parse(text);
  if (!doc.ok()) return "error: " + doc.error().message();
  std::string out;
  std::vector<Value> pending{doc.value().root()};
  while (!pending.empty()) {
    const Value v = pending.back();
    pending.pop_back();
    out += std::to_string(static_cast<int>(v.kind())) + "@" + std::to_string(v.source_offset());
    out.append("[").append(v.raw()).append("]");
    switch (v.kind()) {
      case Kind::U64: out += std::to_string(v.as_u64()); break;
      case Kind::I64: out += std::to_string(v.as_i64()); break;
      case Kind::F64: out += std::to_string(std::bit_cast<std::uint64_t>(v.as_f64())); break;
      case Kind::String: out.append("\"").append(v.as_string()).append("\""); break;
      case Kind::Array:
        out += "#" + std::to_string(v.size());
        for (const Value e : v.elements()) pending.push_back(e);
        break;
      case Kind::Object:
        out += "#" + std::to_string(v.size());
        for (const Member m : v.members()) {
          out.append("{").append(m.key).append("}");
          pending.push_back(m.value);
        }
        break;
      default: break;
    }
    out += "\n";
  }
  FloatMemo memo;
  write_canonical_config(doc.value().root(), out, memo);
  return out;
}

// Every combination of paths this processor runs, the reference first.
std::vector<ReaderPaths> all_paths() {
  std::vector<ReaderPaths> out{{false, WideScan::Portable}, {true, WideScan::Portable}};
  if (detail::best_wide_scan() >= WideScan::Sse2) out.push_back({true, WideScan::Sse2});
  if (detail::best_wide_scan() >= WideScan::Avx2) out.push_back({true, WideScan::Avx2});
  return out;
}

// The same, and then the side-by-side reading cut at every boundary, every few bytes and every
// 64 bytes, sized at every width.
std::vector<Way> all_ways() {
  std::vector<Way> out;
  for (const ReaderPaths p : all_paths()) out.push_back({p, 0});
  out.push_back({{true, detail::best_wide_scan()}, 1});
  out.push_back({{true, WideScan::Portable}, 7});
  out.push_back({{true, WideScan::Sse2}, 64});
  return out;
}

// Empty when every path observes what the reference observes; otherwise the first difference.
std::string differences(std::string_view text) {
  const auto paths = all_ways();
  std::string reference;
  {
    WayScope scope(paths[0]);
    reference = observe(text);
  }
  for (std::size_t i = 1; i < paths.size(); ++i) {
    WayScope scope(paths[i]);
    const std::string got = observe(text);
    if (got != reference) {
      return "path " + std::to_string(i) + " differs on \"" + std::string(text.substr(0, 200)) +
             "\"\nreference: " + reference.substr(0, 400) + "\ngot:       " + got.substr(0, 400);
    }
  }
  return {};
}

// Number shapes around every boundary of the short-number path: digit counts of 0 to 9 before
// and after the point, exponents, signs, leading zeros, and cuts.
std::string random_number(std::mt19937_64& rng) {
  static const char* const kOdd[] = {"-0", "0", "-0.0", "0.0", "01", "-01", "1.", "-", "1e",
                                     "1e5", "1E-3", "1.5e+2", "-.5", "00.5", "1.0e", "9007199254740993",
                                     "18446744073709551616", "-9223372036854775808", "1e400", "2.5E-324"};
  if (rng() % 8 == 0) return kOdd[rng() % std::size(kOdd)];
  std::string s;
  if (rng() % 2) s += '-';
  const int whole = static_cast<int>(rng() % 10);
  for (int k = 0; k < whole; ++k) s += static_cast<char>('0' + (k == 0 && whole > 1 ? 1 + rng() % 9 : rng() % 10));
  if (whole == 0) s += '0';
  if (rng() % 3) {
    s += '.';
    const int fraction = 1 + static_cast<int>(rng() % 9);
    for (int k = 0; k < fraction; ++k) s += static_cast<char>('0' + rng() % 10);
  }
  if (rng() % 10 == 0) s += "e" + std::to_string(static_cast<int>(rng() % 40) - 20);
  return s;
}

std::string random_string(std::mt19937_64& rng) {
  static const char* const kFragments[] = {"a", "plain text ", "\\n", "\\\"", "\\u00e9", "\\ud83d\\ude00",
                                        "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "0123456789abcdef",
                                        "\\/", "x"};
  std::string s = "\"";
  const int n = static_cast<int>(rng() % 12);
  for (int k = 0; k < n; ++k) s += kFragments[rng() % std::size(kFragments)];
  // Long runs cross every wide-word boundary.
  if (rng() % 4 == 0) s += std::string(rng() % 80, static_cast<char>('a' + rng() % 26));
  return s + "\"";
}

// A random document of arrays, objects, numbers, strings and literals, with varied whitespace.
std::string random_document(std::mt19937_64& rng, int budget) {
  std::string out;
  std::vector<char> open;
  const char* const kSpace[] = {"", "", "", " ", "\n", "\t", "\r\n  "};
  auto space = [&] { out += kSpace[rng() % std::size(kSpace)]; };
  auto scalar = [&] {
    switch (rng() % 6) {
      case 0: case 1: case 2: out += random_number(rng); break;
      case 3: out += random_string(rng); break;
      case 4: out += rng() % 2 ? "true" : "false"; break;
      default: out += "null"; break;
    }
  };
  bool first = true;
  for (int n = 0; n < budget || !open.empty(); ++n) {
    const bool in_object = !open.empty() && open.back() == '}';
    if (n >= budget || (!open.empty() && !first && rng() % 5 == 0)) {
      space();
      out += open.back();
      open.pop_back();
      first = false;
      if (open.empty()) break;
      continue;
    }
    if (!open.empty() && !first) out += ',';
    space();
    if (in_object) {
      out += random_string(rng);
      space();
      out += ':';
      space();
    }
    first = false;
    if (open.size() < 6 && rng() % 4 == 0) {
      const bool object = rng() % 2;
      out += object ? '{' : '[';
      open.push_back(object ? '}' : ']');
      first = true;
    } else if (open.empty()) {
      out += '[';
      open.push_back(']');
      first = true;
    } else {
      scalar();
    }
  }
  return out;
}

TEST(JsonReaderPaths, KnownCasesReadAlikeOnEveryPath) {
  const std::string cases[] = {
      "", " ", "[]", "{}", "0", "-0", "-0.0", "1.5", "-123.456789", "1234567", "12345678",
      "1234567.1234567", "1234567.12345678", "0.1234567", "[1,2,3]", "[1 ,2 , 3 ]",
      "[-1,-2.5,3e2,4E-2,5.0e+1]", "[01]", "[1.]", "[1.e3]", "[-]", "[--1]", "[1ex]", "[1e+]",
      "[1e400]", "[-1e400]", std::string(400, '9'), "18446744073709551615", "18446744073709551616",
      "-9223372036854775808", "-9223372036854775809", "9007199254740993", "0.30000000000000004",
      "2.2250738585072011e-308", "[1.7976931348623157e308]", "5e-324", "[0.000001,1e-7]",
      // Literals the config text copies, and the near misses it must format instead.
      "[0.000005,-0.000005,0.000050,0.00001,0.0000051,-0.5,-0,0,10.100000,10.1,0.1000001]",
      "[1234567.000001,-1234567.999999,9999999.9999995,1.10,-7,-0.0000009]",
      "{\"a\":1,\"a\":2}", "{\"a\" 1}", "[1 2]", "[1,]", "{\"a\":1,}", "\"a\\u00e9\\ud83d\\ude00\"",
      "\"\\ud800\"", "\"\\udc00\"", "\"\\ud800\\u0041\"", "\"\xff\"", "\"\xc0\xaf\"", "\"\xed\xa0\x80\"",
      "\"a\x01\"", "\"tab\there\"", "nul", "tru", "falsey", "[true,false,null]", "\xef\xbb\xbf{}",
      "[1]]", "1 2", "{\"k\":[{\"x\":-0.5},{\"y\":\"z\"}]}",
      "\"" + std::string(100, 'a') + "\\n" + std::string(100, 'b') + "\"",
      "\"" + std::string(64, 'a') + "\xe2\x82\xac" + std::string(40, 'c') + "\"",
      "\"" + std::string(70, 'a'),
  };
  for (const std::string& c : cases) EXPECT_EQ(differences(c), "");
  // The same cases with numbers cut at the end of the text, where fewer than 16 bytes remain,
  // and padded after, where the short path reads them.
  for (const std::string& c : cases) {
    EXPECT_EQ(differences(c + std::string(20, ' ')), "");
    EXPECT_EQ(differences("[" + c + "," + std::string(20, '1') + "]"), "");
  }
}

TEST(JsonReaderPaths, RandomNumbersReadAlikeOnEveryPath) {
  std::mt19937_64 rng(65);
  for (int trial = 0; trial < 4000; ++trial) {
    const std::string n = random_number(rng);
    const std::string padded = "[" + n + ", " + n + "]                ";
    ASSERT_EQ(differences(padded), "") << "trial " << trial;
    ASSERT_EQ(differences(n), "") << "trial " << trial;
  }
}

// Random documents read alike, and so do their faulty forms: every byte replaced by bytes that
// break the grammar, the strings or the UTF-8, and the text cut at every offset.
TEST(JsonReaderPaths, RandomDocumentsWithFaultsAtEveryOffsetReadAlike) {
  std::mt19937_64 rng(6502);
  const char kFaults[] = {'x', ',', ']', '}', '"', '\\', '\n', '\x01', '\xff', '\xc3', '.', 'e', '-', '0', ' '};
  for (int trial = 0; trial < 30; ++trial) {
    const std::string doc = random_document(rng, 12 + trial);
    ASSERT_EQ(differences(doc), "") << "trial " << trial;
    for (std::size_t at = 0; at < doc.size(); ++at) {
      ASSERT_EQ(differences(std::string_view(doc).substr(0, at)), "") << "trial " << trial;
      for (const char f : kFaults) {
        std::string bad = doc;
        bad[at] = f;
        ASSERT_EQ(differences(bad), "") << "trial " << trial << " offset " << at;
      }
    }
  }
}

// Arrays of objects, the shape read side by side: objects holding arrays of objects, repeated
// keys, escaped and decoded strings, strings that hold "}, {" themselves, whitespace of every
// kind between the elements.
std::string objects_document(std::mt19937_64& rng, int elements, int depth) {
  static const char* const kGaps[] = {",", ", ", " ,\n", ",\t"};
  static const char* const kTricky[] = {"\"}, {\"", "\"a\\\"}, {\"", "\"\\u007d, {\""};
  std::string out = "[";
  for (int e = 0; e < elements; ++e) {
    if (e != 0) {
      out += "}";
      out += kGaps[rng() % std::size(kGaps)];
      out += "{";
    } else {
      out += "{";
    }
    out += "\"id\": " + std::to_string(e) + ", \"s\": ";
    out += rng() % 3 == 0 ? kTricky[rng() % std::size(kTricky)] : random_string(rng);
    if (rng() % 4 == 0) out += ", \"id\": " + random_number(rng);  // a repeated key
    out += ", \"v\": [" + random_number(rng) + ", " + random_number(rng) + "]";
    if (depth > 0 && rng() % 3 == 0) {
      out += ", \"inner\": " + objects_document(rng, 1 + static_cast<int>(rng() % 4), depth - 1);
    }
  }
  if (elements != 0) out += "}";
  return out + "]";
}

// The side-by-side reading sizes each stretch's region before reading it: the count must be
// exact for every valid text, at every width.
TEST(JsonReaderPaths, NodeCountsForeseenAtEveryWidth) {
  std::mt19937_64 rng(64);
  for (int trial = 0; trial < 300; ++trial) {
    const std::string doc = trial % 2 ? random_document(rng, 5 + trial % 60) : objects_document(rng, 1 + trial % 9, 2);
    auto r = parse(doc);
    if (!r.ok()) continue;
    for (const WideScan w : {WideScan::Portable, WideScan::Sse2, WideScan::Avx2}) {
      if (w > detail::best_wide_scan()) continue;
      ASSERT_EQ(detail::count_value_nodes(doc, w), r.value().node_count()) << doc;
    }
  }
}

// Long arrays of objects read side by side at 1 and 8 threads, whole, cut short, with faults
// planted and under a low depth limit: the same values, messages and positions as read byte by
// byte.
TEST(JsonReaderPaths, ArraysOfObjectsReadSideBySideAlike) {
  std::mt19937_64 rng(65);
  const char kFaults[] = {'x', ',', ']', '}', '"', '\\', '\x01', '\xff', '{', ' '};
  for (const std::size_t threads : {std::size_t{1}, std::size_t{8}}) {
    ThreadLimit limit(threads);
    for (int trial = 0; trial < 8; ++trial) {
      const std::string doc = "{\"a\": " + objects_document(rng, 5 + trial * 3, 2) + ", \"z\": []}";
      ASSERT_EQ(differences(doc), "") << "trial " << trial;
      ASSERT_EQ(differences(objects_document(rng, 20, 1)), "") << "trial " << trial;
      if (threads != 1) continue;
      // Cut short and broken: one thread, where no worker needs waking for each reading.
      for (std::size_t at = 0; at < doc.size(); at += 2 + trial % 3) {
        ASSERT_EQ(differences(std::string_view(doc).substr(0, at)), "") << "trial " << trial;
        std::string bad = doc;
        bad[at] = kFaults[at % std::size(kFaults)];
        ASSERT_EQ(differences(bad), "") << "trial " << trial << " offset " << at;
      }
    }
  }
  // Depth limits met inside an element read side by side.
  const std::string nested = "[{\"a\": [[1]]}, {\"a\": [[[[2]]]]}, {\"a\": 3}, {\"a\": [4]}]";
  for (const std::uint32_t depth : {1u, 2u, 3u, 4u, 5u, 6u}) {
    std::string reference;
    for (const Way w : all_ways()) {
      WayScope scope(w);
      auto r = parse(nested, {.max_depth = depth});
      const std::string got = r.ok() ? std::to_string(r.value().node_count()) : r.error().message();
      if (reference.empty()) reference = got;
      EXPECT_EQ(got, reference) << "depth " << depth;
    }
  }
}

// Large documents read side by side inside the pool's own tasks, as areas read their documents
// on workers: every reading as the byte reader's, none waiting on another.
TEST(JsonReaderPaths, SideBySideReadingsInsideTasks) {
  std::string doc = "{\"features\": [";
  for (int i = 0; i < 30000; ++i) {
    if (i != 0) doc += ", ";
    doc += "{\"id\": " + std::to_string(i) + ", \"name\": \"caf\\u00e9 " + std::to_string(i % 7) +
           "\", \"id\": -" + std::to_string(i) + ".5, \"at\": [" + std::to_string(i % 360) + ".25, 1e-3]}";
  }
  doc += "]}";
  ASSERT_GT(doc.size(), std::size_t{2} << 20);
  std::string reference;
  {
    PathsScope scope({false, WideScan::Portable});
    reference = observe(doc);
  }
  ASSERT_EQ(reference.rfind("error", 0), std::string::npos);
  std::vector<std::string> got(8);
  parallel_for(ExecutionPolicy::Parallel, got.size(), [&](std::size_t i) { got[i] = observe(doc); });
  for (const std::string& g : got) ASSERT_EQ(g, reference);
}

// A long tail after an array of objects: the search for the next cut must not read the tail
// again for every element near the array's end.
TEST(JsonReaderPaths, ArrayOfObjectsBeforeALongTail) {
  std::string doc = "{\"a\": [";
  for (int i = 0; i < 60000; ++i) doc += i == 0 ? "{\"k\":1}" : ",{\"k\":1}";
  doc += "], \"b\": [0";
  for (int i = 0; i < 2000000; ++i) doc += ",0";
  doc += "]}";
  auto r = parse(doc);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().node_count(), 3u + 60000u * 3u + 2u + 2000001u);
}

// The typed-record reader and the skip scan share the number and string scans.
TEST(JsonReaderPaths, TypedRecordsReadAlikeOnEveryPath) {
  std::mt19937_64 rng(7);
  for (int trial = 0; trial < 500; ++trial) {
    const std::string text = "{\"a\": " + random_number(rng) + ", \"b\": [" + random_number(rng) +
                             ", " + random_number(rng) + "], \"s\": " + random_string(rng) +
                             "}                ";
    std::string reference;
    for (const ReaderPaths p : all_paths()) {
      PathsScope scope(p);
      auto r = read_typed<Map<OwnedValue>>(text);
      std::string got;
      if (!r.ok()) {
        got = r.error().message();
      } else {
        for (const auto& [key, value] : r.value().entries) {
          FloatMemo memo;
          got += key + "=";
          write_canonical_config(value.value(), got, memo);
          got += ";";
        }
      }
      if (reference.empty()) reference = got;
      ASSERT_EQ(got, reference) << text;
    }
  }
}

// Every real file of the repository, JSON or not: the JSON ones are read whole, the others are
// refused at the same place with the same message.
TEST(JsonReaderPaths, RealDataFilesReadAlikeOnEveryPath) {
  const std::filesystem::path root = test_files::data_folder();
  int json_files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.file_size() > (std::uintmax_t{32} << 20)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    json_files += parse(text).ok();
    EXPECT_EQ(differences(text), "") << entry.path();
  }
  EXPECT_GE(json_files, 1);
}

TEST(JsonReaderPaths, PortablePathCanBeForcedAndIsTheOneTaken) {
  PathsScope scope({true, WideScan::Portable});
  EXPECT_EQ(detail::wide_scan(), WideScan::Portable);
  EXPECT_TRUE(detail::fast_paths_enabled());
  {
    // A scan wider than the processor offers falls back to the widest it runs.
    PathsScope wide({true, WideScan::Avx2});
    EXPECT_EQ(detail::wide_scan(), detail::best_wide_scan());
  }
  EXPECT_EQ(detail::wide_scan(), WideScan::Portable);
}

}  // namespace
}  // namespace om::json
