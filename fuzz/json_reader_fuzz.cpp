// The JSON reader on arbitrary bytes: parse, then walk everything a caller can reach (raw spans,
// strings, members) and write all three dialects; also the typed-record reader. A document the
// reader accepts must read back to the same canonical text (doubles beyond 2^31 aside: below).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "json/config_writer.h"
#include "json/js_writer.h"
#include "json/json_reader.h"
#include "json/json_record.h"
#include "json/json_scanner.h"
#include "json/metadata_writer.h"

namespace {

struct Probe {
  double x;
  std::optional<std::vector<std::uint32_t>> v;
  std::optional<om::json::Map<om::json::OwnedValue>> m;
};

// Whether the value holds a double of magnitude 2^31 or more. Below, a second config pass gives
// back the same text: the first pass rounds x to r = n / 10^6 with |n| < 2^51, and r * 10^6 is
// then within n * 2^-52 < 0.5 of n. Beyond, that product can round to n + 1 and the text drifts
// by one in the sixth decimal (4407372161.6 gives ...161.600001, which gives ...161.600002), as
// the rounding rule itself says.
bool has_double_beyond_2_31(om::json::Value root) {
  using namespace om::json;
  std::vector<Value> pending{root};
  while (!pending.empty()) {
    const Value v = pending.back();
    pending.pop_back();
    if (v.kind() == Kind::F64 && !(std::fabs(v.as_f64()) < 2147483648.0)) return true;
    if (v.is_array()) {
      for (const Value e : v.elements()) pending.push_back(e);
    } else if (v.is_object()) {
      for (const Member m : v.members()) pending.push_back(m.value);
    }
  }
  return false;
}

// What a caller sees of one reading: the message with its position, or the config text and the
// root's raw span.
std::string observed(std::string_view text) {
  auto doc = om::json::parse(text);
  if (!doc.ok()) return doc.error().message();
  std::string out(doc.value().root().raw());
  om::json::FloatMemo memo;
  om::json::write_canonical_config(doc.value().root(), out, memo);
  return out;
}

// The fast paths read every input as the byte-at-a-time reference does.
void require_paths_agree(std::string_view text) {
  using om::json::detail::ReaderPaths;
  const ReaderPaths fast = om::json::detail::set_reader_paths({false, om::json::detail::WideScan::Portable});
  const std::string reference = observed(text);
  om::json::detail::set_reader_paths({true, om::json::detail::WideScan::Portable});
  const std::string portable = observed(text);
  om::json::detail::set_reader_paths(fast);
  // Arrays of objects read side by side, cut every few bytes.
  const std::size_t stretch_before = om::json::detail::set_side_by_side_chunk(1 + text.size() % 13);
  const std::string side_by_side = observed(text);
  om::json::detail::set_side_by_side_chunk(stretch_before);
  om::fuzz::require(observed(text) == reference && portable == reference && side_by_side == reference);
}

}  // namespace

template <>
struct om::json::Record<Probe> : om::json::RecordDefaults {
  static constexpr std::string_view name = "Probe";
  static constexpr auto fields = std::tuple{field("x", &Probe::x), field("v", &Probe::v),
                                            field("m", &Probe::m)};
};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace om::json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  require_paths_agree(text);
  auto doc = parse(text);
  if (doc.ok()) {
    const Value root = doc.value().root();
    om::fuzz::require(root.raw().size() <= text.size());
    std::string config, js;
    FloatMemo memo;
    write_canonical_config(root, config, memo);
    // Written in pieces, split at every container and run, the text is the same.
    std::string joined;
    for (const std::string& piece : write_canonical_config_pieces(root, 1 + size % 4)) joined += piece;
    om::fuzz::require(joined == config);
    write_js_json(root, js);
    (void)canonical_json(root, true);
    (void)canonical_metadata_text(root, 4096, 8);
    if (root.is_object()) {
      for (const Member m : root.members()) (void)m.value.raw();
    }
    // The canonical text is itself a document, with the same canonical text while its doubles
    // stay below 2^31.
    auto again = parse(config, {.max_depth = 1000});
    om::fuzz::require(again.ok());
    std::string config2;
    FloatMemo memo2;
    write_canonical_config(again.value().root(), config2, memo2);
    om::fuzz::require(config2 == config || has_double_beyond_2_31(root));
  } else {
    (void)doc.error().message();
  }
  auto probe = read_typed<Probe>(text);
  if (!probe.ok()) (void)probe.error().message();
  return 0;
}
