// The readers of the parts of a request. Byte 0 picks the road:
//   0: object entries: the members read, written back, read again to the same members;
//   1: the plan reader: a plan read is written, read back equal, and written to the same bytes;
//   2: a part and a request (split at the first 0x00 byte): the part read, the body written,
//      and the body is one JSON object whose members are the request's but for floors,
//      sensor-range and buildings;
//   3: daylight_parts with a small raw grid bound: a plan that reads back, its parts' sensors
//      adding up to its total, its keys part0, part1, ... in order.
// Every refusal is a non-empty text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "interior_parts/merge.h"
#include "interior_parts/plan.h"
#include "interior_parts/storeys.h"

using om::fuzz::require;
namespace interior = om::interior;

namespace {

void entries_road(std::string_view text) {
  auto entries = interior::read_object_entries(text, "x");
  if (!entries) {
    require(entries.error().message.rfind("x is not a JSON object: ", 0) == 0);
    return;
  }
  std::string written;
  interior::write_object(written, entries.value());
  auto again = interior::read_object_entries(written, "x");
  require(again.ok() && again.value().size() == entries.value().size());
  for (std::size_t i = 0; i < again.value().size(); ++i) {
    require(again.value()[i].key == entries.value()[i].key);
    require(again.value()[i].value == entries.value()[i].value);
  }
}

void plan_road(std::string_view text) {
  auto plan = interior::read_parts_plan(text);
  if (!plan) {
    require(plan.error().find(" at line ") != std::string::npos || !plan.error().empty());
    return;
  }
  const std::string once = interior::write_parts_plan(plan.value());
  auto again = interior::read_parts_plan(once);
  require(again.ok() && again.value() == plan.value());
  require(interior::write_parts_plan(again.value()) == once);
}

void body_road(std::string_view text) {
  const std::size_t cut = text.find('\0');
  if (cut == std::string_view::npos) return;
  auto part = interior::read_part(text.substr(0, cut));
  if (!part) {
    require(!part.error().empty());
    return;
  }
  const std::string_view request = text.substr(cut + 1);
  auto body = interior::daylight_part_body(request, part.value());
  if (!body) {
    require(!body.error().message.empty());
    return;
  }
  const std::string written = body.value().str();
  require(written.size() == body.value().size());
  auto members = interior::read_object_entries(written, "body");
  auto original = interior::read_object_entries(request, "request");
  require(members.ok() && original.ok());
  std::size_t kept = 0;
  for (const interior::ObjectEntry& e : original.value()) {
    kept += e.key != "floors" && e.key != "sensor-range" && e.key != "buildings";
  }
  std::size_t same = 0;
  for (const interior::ObjectEntry& e : members.value()) {
    same += e.key != "floors" && e.key != "sensor-range" && e.key != "buildings";
  }
  require(kept == same);
}

void planning_road(std::string_view text, std::uint64_t target) {
  interior::SensorGridOptions bounds;
  bounds.max_raw_points = 20000;
  bounds.policy = om::ExecutionPolicy::Sequential;
  auto plan_text = interior::daylight_parts(text, target, bounds);
  if (!plan_text) {
    require(!plan_text.error().message.empty());
    return;
  }
  auto plan = interior::read_parts_plan(plan_text.value());
  require(plan.ok());
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < plan.value().parts.size(); ++i) {
    const interior::Part& part = plan.value().parts[i];
    require(part.key == interior::part_key(i));
    sum += part.sensors.value;
    if (part.range) {
      require(part.range->items[1].value - part.range->items[0].value == part.sensors.value);
      require(part.sensors.value <= target);
    }
  }
  require(!plan.value().parts.empty());
  require(sum == plan.value().total_sensors.value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0: entries_road(text); break;
    case 1: plan_road(text); break;
    case 2: body_road(text); break;
    default: planning_road(text, 1 + data[0] / 4 * 16); break;
  }
  return 0;
}
