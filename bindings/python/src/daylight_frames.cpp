// Wrappers of the daylight-points frame: its description, and the conversions between the frame
// and the worker's JSON result. The frame work runs with the lock released, always under the
// fixed daylight limits, never limits from the caller.

#include <string>

#include "binary_result/daylight/encode.h"
#include "binary_result/daylight/json_in.h"
#include "binary_result/daylight/json_out.h"
#include "binary_result/daylight/summary.h"
#include "binary_result/daylight/view.h"
#include "boundary/boundary_texts.h"
#include "boundary/function.h"
#include "boundary/results.h"
#include "functions.h"

namespace om::py {

OM_FUNCTION_DOC(decode_daylight_result, "(frame)",
                "Validate a daylight-points frame and describe it as a dict.\n\n"
                "The 'sections' offsets, counts and dtypes locate each per-sensor column inside "
                "`frame`, so the columns are read from the caller's bytes without a copy. Raises "
                "ValueError for an invalid frame.") {
  const Bytes frame = args.get<Bytes>("frame");
  auto text = without_gil([&]() -> Result<std::string, ResultError> {
    auto view = result::daylight_view_from_frame(frame.span(), result::DAYLIGHT_FRAME_LIMITS);
    if (!view) return fail(std::move(view).error());
    return result::describe_daylight_frame(view.value());
  });
  const std::string description = unwrap(std::move(text));
  // The host's own reader turns the text into the dict: key order, integers and floats kept.
  Ref json = check(PyImport_ImportModule(kJsonModule));
  Ref loads = check(PyObject_GetAttrString(json.get(), kJsonLoads));
  Ref str = to_str(description);
  return check(PyObject_CallFunctionObjArgs(loads.get(), str.get(), nullptr));
}

OM_FUNCTION_DOC(daylight_frame_from_json, "(result)",
                "Return the daylight-points frame of a worker JSON result given as bytes or "
                "str.\n\nRaises ValueError when the result has no exact frame.") {
  const Document result = args.get<Document>("result");
  auto frame = without_gil([&] {
    return result::daylight_frame_from_worker_json(result.text, result::DAYLIGHT_FRAME_LIMITS);
  });
  const RawBuffer bytes = unwrap(std::move(frame));
  return to_bytes(bytes.span());
}

OM_FUNCTION_DOC(daylight_json_from_frame, "(frame)",
                "Return the worker's JSON bytes of a daylight-points frame, byte for byte.\n\n"
                "Raises ValueError for an invalid frame.") {
  const Bytes frame = args.get<Bytes>("frame");
  auto text = without_gil([&]() -> Result<std::string, ResultError> {
    auto view = result::daylight_view_from_frame(frame.span(), result::DAYLIGHT_FRAME_LIMITS);
    if (!view) return fail(std::move(view).error());
    return result::daylight_json_from_view(view.value());
  });
  const std::string out = unwrap(std::move(text));
  return to_bytes({reinterpret_cast<const std::uint8_t*>(out.data()), out.size()});
}

}  // namespace om::py
