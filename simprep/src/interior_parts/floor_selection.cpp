// Selectors of a request turned into floors: a storey index through the model's storeys
// (computed once, at the first index selector), a uuid through the barrier map directly. Every
// selector gets an entry; a refusal stays inside its entry until the floor is evaluated.

#include <limits>

#include "flat_table/growth_safe_table.h"
#include "interior_parts/interior_texts.h"
#include "interior_parts/storeys.h"
#include "json/compact_writer.h"
#include "text/number_text.h"

namespace om::interior {

namespace {

// Turns one JSON selector into a floor selector, setting `refusal` for null, arrays, objects and
// numbers that are not integers within the signed 64-bit range. Booleans become indexes 0 and 1.
FloorSelector selector_of(json::Value v, std::optional<FieldError>& refusal) {
  FloorSelector s;
  switch (v.kind()) {
    case json::Kind::Null:
      s.kind = FloorSelector::Kind::None;
      refusal = request_error(interior_text(InteriorText::NullSelector));
      return s;
    case json::Kind::False:
    case json::Kind::True:
      s.kind = FloorSelector::Kind::Index;
      s.index = v.as_bool() ? 1 : 0;
      return s;
    case json::Kind::U64:
      // 2^63 and above cannot be a signed index and falls to the non-integer refusal below.
      if (v.as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        s.kind = FloorSelector::Kind::Index;
        s.index = static_cast<std::int64_t>(v.as_u64());
        return s;
      }
      break;
    case json::Kind::I64:
      s.kind = FloorSelector::Kind::Index;
      s.index = v.as_i64();
      return s;
    case json::Kind::F64:
      break;
    case json::Kind::String:
      s.kind = FloorSelector::Kind::Uuid;
      s.uuid = std::string(v.as_string());
      return s;
    case json::Kind::Array:
    case json::Kind::Object:
      s.kind = FloorSelector::Kind::Invalid;
      refusal = request_error(
          interior_text(InteriorText::UnsupportedSelector, json::compact_text(v)));
      return s;
  }
  // Reached from doubles and from unsigned values too large for a signed index.
  s.kind = FloorSelector::Kind::Invalid;
  refusal =
      request_error(interior_text(InteriorText::NonIntegerFloorIndex, json::compact_text(v)));
  return s;
}

}  // namespace

// The floor's key text: an index in decimal, for example "-1", or the uuid as given.
std::string floor_key(const FloorSelector& selector) {
  switch (selector.kind) {
    case FloorSelector::Kind::Index: {
      std::string out;
      text::append_i64(out, selector.index);
      return out;
    }
    case FloorSelector::Kind::Uuid: return selector.uuid;
    case FloorSelector::Kind::None: return "None";
    case FloorSelector::Kind::Invalid: return "<invalid>";
  }
  return {};
}

FieldError wrap_floor_error(const FloorEntry& floor, FieldError error) {
  // Only floor and geometry refusals get the floor label; request and merge refusals pass through
  // unchanged.
  if (error.field != FieldWord::Geometry && error.field != FieldWord::Floor) return error;
  std::string shown = floor_key(floor.selector);
  // A uuid is shown in single quotes, so "ab12" reads as 'ab12', while an index is shown bare.
  if (floor.selector.kind == FloorSelector::Kind::Uuid) shown = "'" + shown + "'";
  error.message = interior_text(InteriorText::Labelled,
                                interior_text(InteriorText::FloorLabel, shown), error.message);
  return error;
}

std::vector<FloorEntry> select_floors(const BarrierMap& barriers,
                                      std::span<const json::Value> selectors,
                                      const SensorGridOptions& options) {
  // Keys are views into `barriers`, and the ids found below view them, so `barriers` must outlive
  // this call.
  flat_table::Map<std::string_view, json::Value> by_id;
  by_id.reserve(barriers.size());
  for (const auto& [id, value] : barriers) by_id.emplace(id, value);
  // Not yet computed, computed, or refused: found at the first index selector, then kept.
  std::optional<Result<std::vector<Storey>, FieldError>> storeys;

  std::vector<FloorEntry> entries;
  entries.reserve(selectors.size());
  for (const json::Value v : selectors) {
    std::optional<FieldError> refusal;
    FloorEntry entry{selector_of(v, refusal), v, std::vector<FloorMesh>()};
    std::vector<std::string_view> ids;
    if (!refusal && entry.selector.kind == FloorSelector::Kind::Index) {
      // The storeys are read once; a refusal is kept too, so every later index selector gets the
      // same error.
      if (!storeys) storeys.emplace(read_model_floors(barriers));
      if (!storeys->ok()) {
        refusal = storeys->error();
      } else {
        const std::vector<Storey>& all = storeys->value();
        const auto n = static_cast<std::int64_t>(all.size());
        const std::int64_t i = entry.selector.index;
        // With 3 storeys the valid indexes are 0 to 2; index 3 is refused, reporting 3, 3 and 2.
        if (i < 0 || i >= n) {
          refusal = FieldError{
              interior_text_n(InteriorText::FloorIndexOutOfRange, {}, i, n, n - 1),
              FieldWord::Floor};
        } else {
          // A storey may list several barriers, and each becomes one mesh below.
          ids = all[static_cast<std::size_t>(i)];
        }
      }
    } else if (!refusal && entry.selector.kind == FloorSelector::Kind::Uuid) {
      const std::string& u = entry.selector.uuid;
      const auto found = by_id.find(std::string_view(u));
      if (found == by_id.end()) {
        refusal = FieldError{interior_text(InteriorText::UuidNotFound, u), FieldWord::Floor};
      } else if (!is_floor_barrier(found->second)) {
        // A barrier that is not an object, or has no string category, is reported as category
        // "None".
        std::string_view category = "None";
        if (found->second.is_object()) {
          const std::optional<json::Value> c = found->second.find("category");
          if (c && c->is_string()) category = c->as_string();
        }
        refusal =
            FieldError{interior_text(InteriorText::NotAFloor, u, category), FieldWord::Floor};
      } else {
        ids.push_back(found->first);
      }
    }
    if (!refusal) {
      std::vector<FloorMesh> meshes;
      for (const std::string_view id : ids) {
        auto mesh = read_model_mesh(by_id.at(id), options.global_transform);
        if (!mesh) {
          refusal = std::move(mesh).error();
          break;
        }
        // A barrier that reads as no mesh is skipped without refusing the floor.
        if (mesh.value()) meshes.push_back(std::move(*mesh.value()));
      }
      if (!refusal) entry.geometry = std::move(meshes);
    }
    // The entry holds either meshes or its refusal; the refusal surfaces only when the floor is
    // evaluated.
    if (refusal) entry.geometry = std::move(*refusal);
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace om::interior
