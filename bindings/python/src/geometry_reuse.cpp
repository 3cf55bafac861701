// Wrappers of geometry reuse (module body): the acknowledgement verdict and the reuse plan.
// Both take their JSON texts as str only. The verdict parses its body with the lock held (a body
// that is not JSON raises the reader's message as it stands) and judges it without; the plan
// releases the lock once its arguments are held and does all its reading without it.

#include <optional>
#include <string>
#include <vector>

#include "boundary/function.h"
#include "boundary/results.h"
#include "functions.h"
#include "geometry_reuse/ack_verdict.h"
#include "geometry_reuse/reuse_plan_json.h"
#include "json/json_reader.h"

namespace om::py {

OM_FUNCTION_DOC(verify_geometry_ack, "(accept_body_json, expected_groups)",
                "Return the kernel's tagged acknowledgement verdict as JSON.") {
  const Text body = args.get<Text>("accept_body_json");
  const auto expected = args.get<std::vector<std::string>>("expected_groups");
  const json::Document doc = unwrap(json::parse(body.text));
  std::string verdict = without_gil([&] {
    return geometry_reuse::write_ack_verdict(
        geometry_reuse::verify_geometry_ack(doc.root(), expected));
  });
  return to_str(verdict);
}

OM_FUNCTION_DOC(plan_geometry_reuse, "(current_json, state_json, now, sizes_json=None)",
                "Return one kernel reuse plan as JSON.\n"
                "\n"
                "`sizes_json`, when given, maps each group to its canonical JSON byte length; a\n"
                "group below the kernel's inline size stays in the body\n"
                "(`plan_geometry_reuse_sized`).") {
  const Text current = args.get<Text>("current_json");
  const Text state = args.get<Text>("state_json");
  const double now = args.get<double>("now");
  const auto sizes = args.get<std::optional<Text>>("sizes_json");
  auto plan = without_gil([&] {
    return geometry_reuse::plan_geometry_reuse_json(current.text, state.text, now,
                                                    optional_text(sizes));
  });
  return to_str(unwrap(std::move(plan)));
}

}  // namespace om::py
