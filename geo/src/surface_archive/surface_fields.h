#pragma once
// The per-surface fields text of decoded columns, "[[id, fields], ...]": the surface object
// without `values` and `cell-tris`. Borrowed when the columns carry it (a JSON result, a schema 1
// frame); otherwise written from the columns in the canonical layout.

#include <string>
#include <string_view>
#include <variant>

#include "surface_archive/surface_columns.h"

namespace om::surface_archive {

// The text: a view into `columns.fields_json`, or the text written here.
struct FieldsText {
  std::variant<std::string_view, std::string> text;
  std::string_view view() const {
    if (const auto* v = std::get_if<std::string_view>(&text)) return *v;
    return std::get<std::string>(text);
  }
};

FieldsText surface_fields_json(const SurfaceResultColumns& columns);

}  // namespace om::surface_archive
