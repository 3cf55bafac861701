// The reuse plan over any bytes: the first 8 bytes are `now` (any double, NaN and the
// infinities included), the rest is cut at NUL bytes into the current hashes, the reuse state
// and, when a second NUL comes, the group sizes. Beyond not crashing: a refusal has a text; a
// plan is one compact object of its three members in order, never both a reference and an
// upload, its inline names and upload names registry groups of the submission, ascending and
// unique, and the same inputs plan the same text again.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "binary_geometry/geometry_groups.h"
#include "fuzz_check.h"
#include "geometry_reuse/reuse_plan_json.h"
#include "json/json_reader.h"
#include "json/json_record.h"

using om::fuzz::require;
namespace gr = om::geometry_reuse;
namespace json = om::json;

namespace {

// Names of an array value: registry groups of the submission, ascending, unique.
void check_names(json::Value names, const json::Map<std::string>& current, bool keys) {
  std::string_view previous;
  bool first = true;
  auto check = [&](std::string_view name) {
    require(om::find_geometry_group(name) != nullptr);
    bool held = false;
    for (const auto& [n, h] : current.entries) held = held || n == name;
    require(held);
    require(first || previous < name);
    previous = name;
    first = false;
  };
  if (keys) {
    for (const json::Member m : names.members()) check(m.key);
  } else {
    for (const json::Value v : names.elements()) check(v.as_string());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  double now = 5.0;
  if (size >= 8) {
    std::memcpy(&now, data, 8);
    data += 8;
    size -= 8;
  }
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::size_t cut1 = all.find('\0');
  const std::string_view current = all.substr(0, cut1);
  std::string_view state = "{}";
  std::optional<std::string_view> sizes;
  if (cut1 != std::string_view::npos) {
    state = all.substr(cut1 + 1);
    const std::size_t cut2 = state.find('\0');
    if (cut2 != std::string_view::npos) {
      sizes = state.substr(cut2 + 1);
      state = state.substr(0, cut2);
    }
  }

  auto planned = gr::plan_geometry_reuse_json(current, state, now, sizes);
  if (!planned.ok()) {
    require(!planned.error().message().empty());
    return 0;
  }
  const std::string& text = planned.value();
  auto again = gr::plan_geometry_reuse_json(current, state, now, sizes);
  require(again.ok() && again.value() == text);

  auto doc = json::parse(text);
  require(doc.ok());
  const json::Value root = doc.value().root();
  require(root.is_object() && root.size() == 3);
  auto it = root.members().begin();
  const json::Member reference = *it++;
  const json::Member inline_groups = *it++;
  const json::Member upload = *it;
  require(reference.key == "reference" && inline_groups.key == "inline_groups" &&
          upload.key == "upload");
  require(reference.value.is_null() || reference.value.is_string());
  require(upload.value.is_null() || upload.value.is_object());
  require(reference.value.is_null() || upload.value.is_null());

  auto hashes = json::read_typed<json::Map<std::string>>(current);
  require(hashes.ok());
  require(inline_groups.value.is_array());
  check_names(inline_groups.value, hashes.value(), false);
  if (upload.value.is_object()) {
    require(upload.value.size() == 1);
    const json::Member groups = *upload.value.members().begin();
    require(groups.key == "groups" && groups.value.is_object() && groups.value.size() > 0);
    check_names(groups.value, hashes.value(), true);
  }
  return 0;
}
