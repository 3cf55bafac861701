#pragma once
// A checked daylight view described for the host as compact JSON text: header values, the place
// (offset, count, dtype) of each per-sensor column inside the frame bytes, and the groups, rooms,
// buildings, warnings and chunk as small values. No per-sensor value is read, so the work follows
// the number of groups and rooms; the host reads the columns out of its own bytes.

#include <string>

#include "binary_result/daylight/view.h"

namespace om::result {

// Keys in a fixed order; floats in the canonical layout, null where NaN or infinite.
std::string describe_daylight_frame(const DaylightView& view);

}  // namespace om::result
