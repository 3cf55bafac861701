/*
 * Lowercases UTF-8 text. Input that is all ASCII takes a plain byte loop. Other input is decoded
 * into code points, and each one is replaced by its spelling from a table sorted by code point.
 * Capital sigma takes its final or non-final form depending on its neighbours. Bytes that do not
 * decode are copied unchanged and keep their places.
 */
#include "text/lower_case.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "text/lower_case_table.h"
#include "text/utf8.h"

namespace om::text {
namespace {

namespace d = lower_case_detail;

// `flips` is a sorted list of boundaries at which membership toggles, and the count of boundaries
// at or below cp is odd inside the set. With {0x41, 0x5B}, 0x41 counts 1 and is in; 0x5B counts 2
// and is out.
bool in_flips(const char32_t* flips, std::size_t count, char32_t cp) {
  const char32_t* end = flips + count;
  return ((std::upper_bound(flips, end, cp) - flips) & 1) != 0;
}

bool case_ignorable(char32_t cp) { return in_flips(d::kCaseIgnorableFlips, d::kCaseIgnorableFlipCount, cp); }
bool cased(char32_t cp) { return in_flips(d::kCasedFlips, d::kCasedFlipCount, cp); }

// This binary search needs kLowerMappings sorted ascending by code_point. It returns null when cp
// has no entry.
const d::LowerMapping* mapping_of(char32_t cp) {
  const d::LowerMapping* end = d::kLowerMappings + d::kLowerMappingCount;
  const d::LowerMapping* it = std::lower_bound(
      d::kLowerMappings, end, cp, [](const d::LowerMapping& m, char32_t c) { return m.code_point < c; });
  return it != end && it->code_point == cp ? it : nullptr;
}

constexpr char32_t kCapitalSigma = 0x3A3;

// Python's rule: final when a cased character precedes (case-ignorable ones skipped) and no cased
// character follows (the same skip).
bool final_sigma(const std::vector<char32_t>& cps, std::size_t i) {
  std::size_t j = i;
  bool before = false;
  while (j > 0) {
    --j;
    if (!case_ignorable(cps[j])) {
      before = cased(cps[j]);
      break;
    }
  }
  // Without a cased character before it, sigma is never final. Running off the end after it counts
  // as no cased character following.
  if (!before) return false;
  for (std::size_t k = i + 1; k < cps.size(); ++k) {
    if (!case_ignorable(cps[k])) return !cased(cps[k]);
  }
  return true;
}

}  // namespace

std::string lower_case(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto* end = p + utf8.size();
  // ASCII needs no table and no neighbours.
  bool ascii = true;
  for (const auto* q = p; q < end; ++q) ascii = ascii && *q < 0x80;
  if (ascii) {
    for (const auto* q = p; q < end; ++q) {
      out += static_cast<char>(*q >= 'A' && *q <= 'Z' ? *q + 32 : *q);
    }
    return out;
  }
  // Each marker in cps uses up the next byte of raw in order, which is why next_raw moves forward
  // one at a time. No decoded code point can equal the marker, because decoding stops at U+10FFFF.
  std::vector<char32_t> cps;  // U+FFFFFFFF marks a byte copied as it stands
  std::vector<unsigned char> raw;
  while (p < end) {
    const Utf8Sequence s = decode_utf8(p, end);
    // A byte that does not decode moves p forward by one only, so the next byte gets its own
    // chance to start a sequence.
    if (s.length == 0) {
      cps.push_back(0xFFFFFFFFu);
      raw.push_back(*p);
      ++p;
      continue;
    }
    cps.push_back(s.code_point);
    p += s.length;
  }
  std::size_t next_raw = 0;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t cp = cps[i];
    if (cp == 0xFFFFFFFFu) {
      out += static_cast<char>(raw[next_raw++]);
    } else if (cp == kCapitalSigma) {
      // U+03C2 is the final form and U+03C3 is the ordinary small sigma.
      append_utf8(out, final_sigma(cps, i) ? char32_t{0x3C2} : char32_t{0x3C3});
    } else if (const d::LowerMapping* m = mapping_of(cp)) {
      out.append(m->utf8, m->length);
    } else {
      // Decoding is strict, so an unmapped code point encodes back to the same bytes it came from.
      append_utf8(out, cp);
    }
  }
  return out;
}

}  // namespace om::text
