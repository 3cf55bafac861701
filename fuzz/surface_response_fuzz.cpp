// The analysis-surfaces response reader and the identity output, over any bytes. Beyond not
// crashing: whatever is accepted yields one JSON object of exactly the three identity members, in
// order, that the module's own reader reads back; whatever is refused carries a positioned text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "json/json_reader.h"
#include "surface_response/surface_identity.h"

using om::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto identity = om::surface_response::surface_identity_json(text);
  if (!identity.ok()) {
    const std::string message = identity.error().message();
    require(message.find(" at line ") != std::string::npos);
    return 0;
  }
  auto doc = om::json::parse(identity.value());
  require(doc.ok());
  const om::json::Value root = doc.value().root();
  require(root.is_object() && root.size() == 3);
  static constexpr std::array<std::string_view, 3> kKeys = {
      om::surface_response::kSensorLayoutHashKey, om::surface_response::kGeometryHashesKey,
      om::surface_response::kSynthParamsKey};
  std::size_t i = 0;
  for (const om::json::Member m : root.members()) {
    require(m.key == kKeys[i]);
    require(m.value.is_null() || (i == 0 ? m.value.is_string() : m.value.is_object()));
    ++i;
  }
  return 0;
}
