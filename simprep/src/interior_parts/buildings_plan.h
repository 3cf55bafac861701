#pragma once
// Reading a daylight-factor request: the text parsed into a JSON object, members in document
// order. Beside it the buildings tier of the parts: its repeat check and packing, and the
// buildings form of a part's request body.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "interior_parts/field_error.h"
#include "interior_parts/merge.h"
#include "interior_parts/plan.h"
#include "interior_parts/storeys.h"
#include "json/json_document.h"

namespace om::interior {

// The request's document (it borrows `text`); its root is an object.
Result<json::Document, FieldError> read_daylight_request(std::string_view text);

// The reason the buildings tier stays one part: the first floor whose key its building named
// before; none when no key repeats within a building. Every floor must carry its building (the
// count tags every row of this tier); one without is an internal fault, thrown.
std::optional<std::string> buildings_repeat_reason(std::span<const FloorCount> floors);

// The floors in count order packed into parts of at most `target` sensors, a floor above the
// target alone in its part (never cut into ranges); at least one part. Keys are left empty.
std::vector<Part> pack_building_floors(std::span<const FloorCount> floors, std::uint64_t target);

// Adds one counted floor to an open part of the buildings tier: its sensors, its key
// "{building}::{key}", and its selector and key to the part's last entry when that names the
// same building, else to a new entry.
void add_building_floor(Part& open, const FloorCount& floor, const std::string& building);

// The request with each building's `floors` list replaced by the floors `building_floors` names
// for it ("[]" for the others), moved to the end of the building; everything else copied as the
// request's bytes.
Result<Splice, FieldError> buildings_part_body(
    std::string_view request_text, std::span<const BuildingFloors> building_floors);

}  // namespace om::interior
