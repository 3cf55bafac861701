// Wrappers of interior daylight: the sensor counts of a daylight-factor request. The request is
// read with the lock held; reading, counting and writing run without it.

#include <string>

#include "boundary/function.h"
#include "boundary/results.h"
#include "functions.h"
#include "interior_parts/storeys.h"

namespace om::py {

OM_FUNCTION_DOC(daylight_sensor_counts, "(request)",
                "Count, floor by floor, the sensors the worker makes for a daylight-factor "
                "request given as str or bytes.\n\nReturns the counts document as compact JSON "
                "bytes, with a SHA-256 digest over each floor's points. Raises ValueError with "
                "the worker's text for a request or floor it would refuse.") {
  const Document request = args.get<Document>("request");
  auto document = without_gil([&]() -> Result<std::string, std::string> {
    auto counted = interior::daylight_sensor_counts(request.text);
    if (!counted) return fail(std::move(counted).error().message);
    return std::move(counted).value();
  });
  const std::string out = unwrap(std::move(document));
  return to_bytes({reinterpret_cast<const std::uint8_t*>(out.data()), out.size()});
}

}  // namespace om::py
