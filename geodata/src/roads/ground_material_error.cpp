/*
 * Builds GroundMaterialInputError values, one factory per kind. Each factory stores numbers in a_
 * and b_ and texts in text_ and key_. message() substitutes these into the kind's row as
 * placeholders {0} to {3}.
 */
#include "roads/ground_material_error.h"

#include <utility>

#include "core/message.h"
#include "text/number_text.h"

namespace om::roads {

GroundMaterialInputError GroundMaterialInputError::origin_not_finite(double lon, double lat) {
  GroundMaterialInputError e(GroundMaterialInputErrorKind::OriginNotFinite);
  e.a_ = lon;
  e.b_ = lat;
  return e;
}

GroundMaterialInputError GroundMaterialInputError::bbox_not_finite(const std::array<double, 4>& bbox) {
  GroundMaterialInputError e(GroundMaterialInputErrorKind::BboxNotFinite);
  // The text is "[" followed by the four numbers separated by ", " and then "]". Each number uses
  // the compact layout, and the result is stored as text_ for {2}.
  std::string text(1, '[');
  for (std::size_t i = 0; i < bbox.size(); ++i) {
    if (i) text.append(", ");
    text::append_double(text, bbox[i], text::FloatLayout::CompactFromTenThousandth);
  }
  text.push_back(']');
  e.text_ = std::move(text);
  return e;
}

GroundMaterialInputError GroundMaterialInputError::not_feature_collection(std::string_view name) {
  GroundMaterialInputError e(GroundMaterialInputErrorKind::NotFeatureCollection);
  e.text_ = name;
  return e;
}

GroundMaterialInputError GroundMaterialInputError::road_property_not_string(std::string id,
                                                                            std::string_view key) {
  GroundMaterialInputError e(GroundMaterialInputErrorKind::RoadPropertyNotString);
  e.text_ = std::move(id);
  e.key_ = key;
  return e;
}

std::string GroundMaterialInputError::message() const {
  // All four slots are always passed, and each row uses only its own placeholders, so unused slots
  // keep their defaults.
  return format_message(row_text<kGroundMaterialInputErrorRows>(kind_),
                        {a_, b_, std::string_view(text_), std::string_view(key_)});
}

}  // namespace om::roads
