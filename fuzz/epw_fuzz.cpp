// The EPW reader under small limits, and both identities over the same bytes read as JSON. The
// first byte picks the row limit (1 to 64) and whether the byte limit is the input's size or one
// less. A document the reader returns must be JSON whose recomputed identity is the one it
// stores, with no more rows than the limit; every refusal must carry a text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "json/json_reader.h"
#include "weather/epw.h"
#include "weather/run_identity.h"
#include "weather/weather_identity.h"

using om::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t knobs = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  om::weather::EpwLimits limits;
  limits.max_rows = 1 + (knobs & 63u);
  limits.max_bytes = text.size() + ((knobs & 64u) ? 0 : 1);
  if (limits.max_bytes == 0) limits.max_bytes = 1;

  auto document = om::weather::parse_epw(text, limits);
  if (document) {
    require(text.size() <= limits.max_bytes);
    auto parsed = om::json::parse(document.value());
    require(parsed.ok());
    const om::json::Value root = parsed.value().root();
    const auto rows = root.find("period")->find("rows")->as_u64();
    require(rows >= 1 && rows <= limits.max_rows);
    auto identity = om::weather::weather_identity_of(root);
    require(identity.ok());
    require(identity.value() == root.find("identity")->find("value")->as_string());
  } else {
    require(!document.error().message().empty());
  }

  auto doc_identity = om::weather::weather_identity(text);
  require(doc_identity ? doc_identity.value().size() == 71 : !doc_identity.error().message().empty());
  auto run_identity = om::weather::weather_run_identity(text);
  require(run_identity ? run_identity.value().size() == 71 : !run_identity.error().message().empty());
  return 0;
}
