#pragma once
// The analytical model as compact JSON: one buffer, keys in the model's fixed order, absent
// optionals left out (never null), floats in the canonical layout (text/json_float.h), strings
// by the canonical string rule (json/string_escape.h).

#include <string>

#include "analytical/gbxml/model.h"

namespace om::gbxml {

std::string write_model_json(const AnalyticalModel& model);

}  // namespace om::gbxml
