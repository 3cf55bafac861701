// The gbXML reader and the model writer over arbitrary bytes: the verdict is one of the three
// refusals or a model whose JSON the strict JSON reader accepts; the same text as UTF-16 (both
// byte orders, behind their marks) reads to the same bytes; lowered limits only ever turn a
// read into a refusal, never change what a read gives.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analytical/gbxml/constructions.h"
#include "analytical/gbxml/mod.h"
#include "analytical/gbxml/model_json.h"
#include "fuzz_check.h"
#include "json/json_reader.h"
#include "text/utf8.h"
#include "text/utf8_valid.h"

namespace {

using om::fuzz::require;

// Re-encodes UTF-8 as UTF-16 behind a byte order mark, with code points from 0x10000 up split into
// a surrogate pair. For example, U+1F600 less 0x10000 is 0xF600, giving 0xD800 + 0x3D = 0xD83D,
// then 0xDC00 + 0x200 = 0xDE00. It is called only on text that passed utf8_valid, so each decoded
// sequence is a real code point.
std::vector<std::uint8_t> utf16_of(std::string_view utf8, bool big_endian) {
  std::vector<std::uint8_t> out = big_endian ? std::vector<std::uint8_t>{0xFE, 0xFF}
                                             : std::vector<std::uint8_t>{0xFF, 0xFE};
  // Writes one 16-bit unit, high byte first for big-endian and low byte first otherwise.
  auto put = [&](char32_t u) {
    const auto hi = static_cast<std::uint8_t>(u >> 8), lo = static_cast<std::uint8_t>(u & 0xFF);
    out.push_back(big_endian ? hi : lo);
    out.push_back(big_endian ? lo : hi);
  };
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto* end = p + utf8.size();
  while (p < end) {
    const om::text::Utf8Sequence s = om::text::decode_utf8(p, end);
    if (s.code_point >= 0x10000) {
      put(0xD800 + ((s.code_point - 0x10000) >> 10));
      put(0xDC00 + ((s.code_point - 0x10000) & 0x3FF));
    } else {
      put(s.code_point);
    }
    p += s.length;
  }
  return out;
}

// Every message must match exactly, except the not-well-formed one, which is a fixed prefix
// followed by the reader's own detail.
bool is_refusal_text(const std::string& m) {
  return m == "gbXML is not UTF-8 or UTF-16 text" ||
         m.starts_with("gbXML is not well-formed XML: ") ||
         m == "not a gbXML document: the root element is not gbXML" ||
         m == "not a gbXML document: no Campus element";
}

// The surface stage of a document, ready for the zone checks.
struct Staged {
  om::gbxml::SurfaceStage surfaces;
  std::size_t zones = 0;
};

// Runs the reader's stages up to the surfaces by hand: an unparsable tree or a missing Campus
// gives nullopt, and the warnings are dropped.
std::optional<Staged> staged(std::span<const std::uint8_t> input) {
  auto tree = om::gbxml::parse_gbxml_tree(input);
  if (!tree) return std::nullopt;
  const auto campus = om::gbxml::find_campus(tree.value());
  if (!campus) return std::nullopt;
  om::gbxml::WarningCollector warnings;
  om::gbxml::ReadContext ctx{tree.value(), warnings, {}};
  const om::gbxml::DocumentZones zones = om::gbxml::read_document_zones(ctx, campus.value());
  const om::gbxml::Thermal thermal = om::gbxml::read_constructions(ctx);
  Staged out;
  om::gbxml::read_surfaces(ctx, zones, thermal, out.surfaces);
  out.zones = zones.spaces.size();
  return out;
}

void scans_agree(std::span<const std::uint8_t> input) {
  using om::gbxml::PairScan;
  // Each scan mode gets its own staged surfaces, so neither orientation pass sees the other's
  // work.
  std::optional<Staged> every = staged(input);
  std::optional<Staged> boxed = staged(input);
  if (!every || !boxed) return;
  om::gbxml::WarningCollector we, wb;
  require(om::gbxml::orient_zone_normals(every->surfaces, every->zones, we, PairScan::Every) ==
          om::gbxml::orient_zone_normals(boxed->surfaces, boxed->zones, wb, PairScan::Boxed));
  const auto lists = om::gbxml::zone_surface_lists(every->surfaces, every->zones);
  for (std::uint32_t z = 0; z < every->zones; ++z) {
    const auto a = om::gbxml::ground_perimeter(every->surfaces, lists.of(z), PairScan::Every);
    const auto b = om::gbxml::ground_perimeter(every->surfaces, lists.of(z), PairScan::Boxed);
    require(a.has_value() == b.has_value());
    // Compared as bits, so NaN, -0.0 and last-bit differences all count as disagreement.
    if (a) require(std::bit_cast<std::uint64_t>(*a) == std::bit_cast<std::uint64_t>(*b));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  const auto got = om::gbxml::analytical_from_gbxml(input);
  if (!got) {
    require(is_refusal_text(got.error().message()));
  } else {
    require(om::json::parse(got.value()).ok());
    scans_agree(input);
  }

  // Small limits make many reads refuse; any read that still succeeds must match the read done
  // under the default limits.
  om::gbxml::XmlLimits low;
  low.max_nodes = 64;
  low.max_attributes = 16;
  low.max_namespaces = 2;
  low.max_depth = 8;
  low.max_text_bytes = 32;
  const auto lowered = om::gbxml::read_gbxml(input, low);
  if (lowered) {
    // A success under the low limits requires the default read to have succeeded too, with
    // byte-identical model JSON.
    require(got.ok() && om::gbxml::write_model_json(lowered.value()) == got.value());
  }

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Inputs that start with a UTF-16 mark or a UTF-8 mark are skipped, since an added mark would
  // change how they read.
  const bool plain_utf8 = om::text::utf8_valid(text) &&
                          !(size >= 2 && ((data[0] == 0xFE && data[1] == 0xFF) ||
                                          (data[0] == 0xFF && data[1] == 0xFE))) &&
                          !(size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF);
  if (plain_utf8) {
    for (bool big_endian : {false, true}) {
      const auto again = om::gbxml::analytical_from_gbxml(utf16_of(text, big_endian));
      // The UTF-16 read must succeed exactly when the UTF-8 read does: with the same JSON on
      // success, or the same refusal message otherwise.
      require(again.ok() == got.ok());
      if (got) require(again.value() == got.value());
      if (!got) require(again.error().message() == got.error().message());
    }
  }
  return 0;
}
