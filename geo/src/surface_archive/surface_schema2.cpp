/*
 * Encodes a `SurfaceResultColumns` record as a schema 2 surfaces frame. `root_json` is parsed into
 * a tree. The per-surface tables are filled, refusing what schema 2 cannot carry, and `aggregates`
 * and `warnings` are cut out of the tree into their own tables. The cell sections and table
 * sections are then listed in role order. The counts plus the remaining tree (as `attributes`)
 * become canonical metadata. The frame is written with the value column placed directly into it,
 * then verified by reading its own sections the way the frame route does. The value-view, bitmap
 * and building helpers are also used on their own, outside this encoder.
 */
#include "surface_archive/surface_schema2.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "area_surface/area_surface_batch.h"
#include "binary_frame/frame_error.h"
#include "binary_frame/frame_writer.h"
#include "binary_result/result_error.h"
#include "binary_result/surface.h"
#include "binary_result/surface_v2.h"
#include "json/compact_writer.h"
#include "json/json_limits.h"
#include "json/json_reader.h"
#include "json/metadata_writer.h"
#include "surface_archive/surface_frame_route.h"
#include "surface_archive/surface_messages.h"

namespace om::surface_archive {

using binary_frame::FrameSection;
using binary_frame::SectionDtype;
using json::Kind;
using json::Tree;

namespace {

// `append` and the section builders copy values in native byte order, so the frame's little-endian
// layout holds only on a little-endian host.
static_assert(std::endian::native == std::endian::little, "sections are written little-endian");

// The error carries only the filled-in text; the index arguments stay 0.
SurfaceResultError refuse(SurfaceMessage kind, std::string_view id = {}, std::string_view member = {}) {
  return SurfaceResultError::message_of(surface_message(kind, id, member));
}

SurfaceResultError shape_bound() {
  return SurfaceResultError::binary_invalid(ResultError::shape_bound().message());
}

template <class T>
void append(std::vector<std::uint8_t>& out, T v) {
  // Grows the buffer by the value's size and copies its bytes there, so `out` needs no alignment.
  const std::size_t at = out.size();
  out.resize(at + sizeof v);
  std::memcpy(out.data() + at, &v, sizeof v);
}

// Appends a text to a u32-ended table, refusing a table beyond 2^32 - 1 bytes before the append.
Status<SurfaceResultError> append_text(std::vector<std::uint8_t>& bytes,
                                       std::vector<std::uint8_t>& ends, std::string_view text) {
  // The bound is written as a subtraction so the check itself cannot overflow. Every earlier
  // append passed the same check, so `bytes.size()` never exceeds the bound. The ends table stores
  // only end offsets: texts "ab" then "c" give bytes "abc" and ends 2, 3.
  if (text.size() > result::kMaxTableBytes - bytes.size()) return fail(shape_bound());
  bytes.insert(bytes.end(), text.begin(), text.end());
  append(ends, static_cast<std::uint32_t>(bytes.size()));
  return Ok{};
}

// Bit i of a ceil(n / 8)-byte bitmap set where keep(i).
template <class Keep>
std::vector<std::uint8_t> bitmap_of(std::size_t n, const Keep& keep) {
  // For n = 10 this makes 2 bytes. Cells 0 to 7 fill byte 0, and cells 8 and 9 go into bits 0 and
  // 1 of byte 1, leaving its upper bits zero.
  std::vector<std::uint8_t> bits((n + 7) / 8, 0);
  // A byte at a time: millions of cells go through here on every blob write.
  const std::size_t whole = n / 8;
  for (std::size_t b = 0; b < whole; ++b) {
    unsigned byte = 0;
    for (unsigned k = 0; k < 8; ++k) byte |= (keep(8 * b + k) ? 1u : 0u) << k;
    bits[b] = static_cast<std::uint8_t>(byte);
  }
  // This tail handles the last n mod 8 cells one bit at a time.
  for (std::size_t i = 8 * whole; i < n; ++i) {
    if (keep(i)) bits[i >> 3] = static_cast<std::uint8_t>(bits[i >> 3] | (1u << (i & 7)));
  }
  return bits;
}

// Bit i set where cell i is a number (not NaN). Eight cells make a byte: with SSE2 an ordered
// compare and a move-mask give the byte's bits at once, which keeps a blob of millions of cells
// from spending its time here.
template <class T>
std::vector<std::uint8_t> number_bitmap(std::span<const T> values) {
  const std::size_t n = values.size();
  std::vector<std::uint8_t> bits((n + 7) / 8, 0);
  std::size_t b = 0;
#if defined(__SSE2__)
  // Runs only over full groups of eight. Comparing a lane with itself as ordered gives all ones
  // unless it is NaN, and the move-mask gathers one bit per lane, lane 0 (the lowest address)
  // first. Floats take two 4-lane masks with the second shifted by 4. Doubles take four 2-lane
  // masks, each shifted by 2k.
  for (; 8 * b + 8 <= n; ++b) {
    const T* p = values.data() + 8 * b;
    int mask = 0;
    if constexpr (std::is_same_v<T, float>) {
      mask = _mm_movemask_ps(_mm_cmpord_ps(_mm_loadu_ps(p), _mm_loadu_ps(p))) |
             (_mm_movemask_ps(_mm_cmpord_ps(_mm_loadu_ps(p + 4), _mm_loadu_ps(p + 4))) << 4);
    } else {
      for (int k = 0; k < 4; ++k) {
        const __m128d x = _mm_loadu_pd(p + 2 * k);
        mask |= _mm_movemask_pd(_mm_cmpord_pd(x, x)) << (2 * k);
      }
    }
    bits[b] = static_cast<std::uint8_t>(mask);
  }
#endif
  // Handles the remaining cells; without SSE2, `b` is 0 and this loop does all of them. `v == v`
  // is false only for NaN.
  for (std::size_t i = 8 * b; i < n; ++i) {
    if (values[i] == values[i]) bits[i >> 3] = static_cast<std::uint8_t>(bits[i >> 3] | (1u << (i & 7)));
  }
  return bits;
}

// A float column with every NaN cell written as +0.0, into `out` (as many bytes as the column).
// With SSE2 an ordered compare gives an all-ones lane for a number and zero for a NaN, and the
// and of the two keeps the number's bits or writes +0.0.
template <class T, class Bits>
void write_float_zeroing_nan(std::span<const T> values, std::uint8_t* out) {
  const std::size_t n = values.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  if constexpr (std::is_same_v<T, float>) {
    for (; i + 4 <= n; i += 4) {
      const __m128 x = _mm_loadu_ps(values.data() + i);
      // The and with the ordered mask clears every bit of a NaN lane, giving +0.0. Numbers keep
      // their exact bits, so -0.0 and infinities pass through unchanged.
      _mm_storeu_ps(reinterpret_cast<float*>(out + 4 * i), _mm_and_ps(x, _mm_cmpord_ps(x, x)));
    }
  } else {
    for (; i + 2 <= n; i += 2) {
      const __m128d x = _mm_loadu_pd(values.data() + i);
      _mm_storeu_pd(reinterpret_cast<double*>(out + 8 * i), _mm_and_pd(x, _mm_cmpord_pd(x, x)));
    }
  }
#endif
  for (; i < n; ++i) {
    const T v = values[i];
    // Applies the same rule one value at a time, writing the bit pattern through memcpy so `out`
    // need not be aligned.
    const Bits bits = v == v ? std::bit_cast<Bits>(v) : Bits{0};
    std::memcpy(out + sizeof(T) * i, &bits, sizeof bits);
  }
}

bool i16_bit(const I16ValuesView& v, std::size_t i) {
  // Reads bit i of the validity bitmap, least significant bit first. A cell past the bitmap's end
  // counts as not valid.
  return i / 8 < v.valid.size() && ((v.valid[i / 8] >> (i & 7)) & 1u);
}

// The cell columns (roles 1 to 7) the section descriptors borrow.
struct CellSections {
  // The dtype of the value column, section 1.
  SectionDtype value_dtype = SectionDtype::F64;
  std::vector<std::uint8_t> validity;
  // Cell areas widened to F64 bytes, with their present-bit bitmap.
  std::vector<std::uint8_t> cell_area, cell_area_bits;
  // Triangle offsets as U64, triangle numbers as F64, and a per-cell bitmap of list (not null)
  // cells.
  std::vector<std::uint8_t> triangle_offsets, triangle_values, triangle_bits;
  bool with_cell_area = false;
  bool with_triangles = false;
};

FrameSection section(std::uint16_t role, SectionDtype dtype, const std::vector<std::uint8_t>& bytes) {
  // The element count is the byte length divided by the dtype's width, for example 24 F64 bytes
  // giving 3.
  return {role, dtype, bytes.size() / binary_frame::dtype_width(dtype), bytes};
}

bool any_state(const std::vector<std::uint8_t>& states, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    // Only a list counts; null and absent states do not enable the section.
    if (states[i] == kMemberList) return true;
  }
  return false;
}

// Steps 3: the surface tables, in id order.
Status<SurfaceResultError> push_surfaces(const SurfaceResultColumns& c, result::SurfaceTableBuffers& t) {
  // The reservations match the per-surface bytes: two size fields, 9 doubles of placement (72
  // bytes) and 4 doubles of row (32 bytes).
  const std::size_t n = c.ids.size();
  t.id_bytes.reserve(40 * n);
  t.id_ends.reserve(4 * (n + 1));
  t.sizes.reserve(8 * n);
  t.flags.reserve(n);
  t.placements.reserve(72 * n);
  t.rows.reserve(32 * n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& id = c.ids[i];
    // The refusals are tried in this order for each surface: an extra field first, then a null
    // `cell-area`, then a null `cell-tris`. The first surface that fails ends the encode.
    if (c.has_extra_fields[i] != 0) return fail(refuse(SurfaceMessage::ExtraSurfaceField, id));
    if (c.cell_area_state[i] == kMemberNull) return fail(refuse(SurfaceMessage::NullMember, id, "cell-area"));
    if (c.cell_tris_state[i] == kMemberNull) return fail(refuse(SurfaceMessage::NullMember, id, "cell-tris"));
    if (auto r = append_text(t.id_bytes, t.id_ends, id); !r) return r;
    // `nu` and `nv` are appended at their own widths, one after the other.
    append(t.sizes, c.nu[i]);
    append(t.sizes, c.nv[i]);
    // Bit 0 marks a `cell-area` list and bit 1 a `cell-tris` list. An absent member leaves its bit
    // clear.
    t.flags.push_back(static_cast<std::uint8_t>((c.cell_area_state[i] == kMemberList ? 1 : 0) |
                                                (c.cell_tris_state[i] == kMemberList ? 2 : 0)));
    // The placement is origin, then u axis, then v axis, each as its three doubles.
    for (const auto* v : {&c.origin[i], &c.u_axis[i], &c.v_axis[i]}) {
      for (double x : *v) append(t.placements, x);
    }
    for (double x : {c.grid_size[i], c.area[i], c.mean[i], c.peak[i]}) append(t.rows, x);
  }
  return Ok{};
}

// Step 4: `aggregates` taken out of the root and written as building rows.
Status<SurfaceResultError> push_aggregates(Tree& tree, result::SurfaceTableBuffers& t) {
  const Tree::Id root = tree.root();
  const std::optional<Tree::Id> found = tree.find(root, "aggregates");
  // With no `aggregates`, the table's aggregates flag is left as it was and no building rows are
  // written.
  if (!found) return Ok{};
  const Tree::Id aggregates = *found;
  // The member is unlinked before its kind is checked, so on success `aggregates` never appears
  // among the attributes written from the remaining tree.
  tree.remove_member(root, "aggregates");
  if (tree.kind(aggregates) != Kind::Object) return fail(refuse(SurfaceMessage::AggregatesNotObject));
  const std::optional<Tree::Id> buildings = tree.find(aggregates, "buildings");
  if (!buildings || tree.kind(*buildings) != Kind::Object) {
    return fail(refuse(SurfaceMessage::NoBuildings));
  }
  // Swap-remove, as the object is taken apart: with `buildings` first, the last member takes
  // its place and is the one named.
  tree.remove_member(aggregates, "buildings");
  // After `buildings` is removed, any member still present is an extra one and is named in the
  // refusal.
  if (tree.member_count(aggregates) > 0) {
    return fail(refuse(SurfaceMessage::AggregatesExtra, {}, tree.key(aggregates, 0)));
  }
  t.aggregates = true;
  const Tree::Id b = *buildings;
  // Each building must be an object whose keys are only area, mean and peak, and all three must be
  // present.
  for (std::uint32_t k = 0; k < tree.member_count(b); ++k) {
    const std::string_view id = tree.key(b, k);
    const Tree::Id building = tree.member_value(b, k);
    if (tree.kind(building) != Kind::Object) return fail(refuse(SurfaceMessage::BuildingNotObject, id));
    if (auto extra = extra_building_field(tree, building)) {
      return fail(refuse(SurfaceMessage::BuildingExtraField, id, *extra));
    }
    auto row = read_building_aggregates(tree, building, id);
    if (!row) return fail(std::move(row).error());
    const auto& [area, mean, peak] = row.value();
    // A failed push means the building table has outgrown its bound, which is reported as the
    // shape-bound error.
    if (!result::push_building_aggregate(t, id, area, mean, peak)) return fail(shape_bound());
  }
  return Ok{};
}

// Step 5: `warnings` taken out of the root and written as the warning table.
Status<SurfaceResultError> push_warnings(Tree& tree, result::SurfaceTableBuffers& t,
                                         std::uint64_t& count) {
  const Tree::Id root = tree.root();
  const std::optional<Tree::Id> found = tree.find(root, "warnings");
  // With no `warnings`, the count stays as it was and the warning table stays empty.
  if (!found) return Ok{};
  const Tree::Id warnings = *found;
  tree.remove_member(root, "warnings");
  if (tree.kind(warnings) != Kind::Array) return fail(refuse(SurfaceMessage::WarningsNotArray));
  const std::span<const Tree::Id> items = tree.elements(warnings);
  // An empty array is refused, since schema 2 can only carry warnings by their count and table.
  if (items.empty()) return fail(refuse(SurfaceMessage::WarningsEmpty));
  for (const Tree::Id w : items) {
    if (tree.kind(w) != Kind::String) return fail(refuse(SurfaceMessage::WarningsNotStrings));
    if (auto r = append_text(t.warning_bytes, t.warning_ends, tree.as_string(w)); !r) return r;
    // The count grows once for each warning actually appended.
    ++count;
  }
  return Ok{};
}

// Step 6: the cell sections.
CellSections cell_sections(const SurfaceResultColumns& c, const SurfaceValuesView& values) {
  CellSections s;
  // The value dtype and validity bitmap are always built. The cell-area and triangle sections are
  // built only when some surface holds a list.
  s.value_dtype = value_section_dtype(values);
  s.validity = validity_bitmap(values);
  const std::size_t n = c.ids.size();
  if (any_state(c.cell_area_state, n)) {
    s.with_cell_area = true;
    s.cell_area.resize(c.cell_area.size() * 8);
    double* dst = reinterpret_cast<double*>(s.cell_area.data());
    for (std::size_t i = 0; i < c.cell_area.size(); ++i) {
      const float a = c.cell_area[i];
      // A NaN area is written as 0.0, and its bit in `cell_area_bitmap` is cleared.
      dst[i] = a == a ? static_cast<double>(a) : 0.0;
    }
    s.cell_area_bits = cell_area_bitmap(c.cell_area);
  }
  // Requires both a triangle table and at least one `cell-tris` list state.
  if (c.triangles && any_state(c.cell_tris_state, n)) {
    s.with_triangles = true;
    const TriangleTable& t = *c.triangles;
    s.triangle_offsets.resize(t.offsets.size() * 8);
    std::uint64_t* dst = reinterpret_cast<std::uint64_t*>(s.triangle_offsets.data());
    // The u32 offsets are widened to u64 one by one.
    for (std::size_t i = 0; i < t.offsets.size(); ++i) dst[i] = t.offsets[i];
    s.triangle_values.resize(t.values.size() * 8);
    // The triangle numbers are copied byte for byte as doubles. The copy is skipped when there are
    // none, so an empty vector's data pointer is never used.
    if (!t.values.empty()) std::memcpy(s.triangle_values.data(), t.values.data(), s.triangle_values.size());
    s.triangle_bits = triangle_mask_bitmap(t.mask);
  }
  return s;
}

}  // namespace

SurfaceValuesView surface_values_view(const SurfaceValues& values) {
  // Maps each stored column to a borrowing view of the same dtype. The I16 view also carries the
  // validity bitmap and divisor.
  return std::visit(
      [](const auto& v) -> SurfaceValuesView {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, F16Values>) return F16ValuesView{v.values};
        else if constexpr (std::is_same_v<V, F32Values>) return F32ValuesView{v.values};
        else if constexpr (std::is_same_v<V, I16Values>) return I16ValuesView{v.values, v.valid, v.divisor};
        else return F64ValuesView{v.values};
      },
      values);
}

std::size_t values_view_count(const SurfaceValuesView& values) {
  return std::visit([](const auto& v) { return v.values.size(); }, values);
}

SectionDtype value_section_dtype(const SurfaceValuesView& values) {
  // The dtype is chosen by alternative index: 0 is F16, 1 is F32, 2 is I16, and anything else is
  // F64. This switch must follow the order of the view variant's alternatives.
  switch (values.index()) {
    case 0: return SectionDtype::F16;
    case 1: return SectionDtype::F32;
    case 2: return SectionDtype::I16;
    default: return SectionDtype::F64;
  }
}

// `out` must hold at least count × width bytes for the view's dtype. Each cell is written at its
// index times that width.
void write_value_section(const SurfaceValuesView& values, std::span<std::uint8_t> out) {
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, F16ValuesView>) {
          for (std::size_t i = 0; i < v.values.size(); ++i) {
            const std::uint16_t h = v.values[i];
            // A half-float is kept when its magnitude bits are at most 0x7C00, which is infinity.
            // So 0x7C00 and 0xFC00 are kept, while a NaN such as 0x7E00 is written as 0.
            const std::uint16_t kept = (h & 0x7FFFu) < 0x7C01u ? h : std::uint16_t{0};
            std::memcpy(out.data() + 2 * i, &kept, 2);
          }
        } else if constexpr (std::is_same_v<V, F32ValuesView>) {
          write_float_zeroing_nan<float, std::uint32_t>(v.values, out.data());
        } else if constexpr (std::is_same_v<V, F64ValuesView>) {
          write_float_zeroing_nan<double, std::uint64_t>(v.values, out.data());
        } else {
          for (std::size_t i = 0; i < v.values.size(); ++i) {
            // A cell whose validity bit is clear is written as 0 whatever its stored value.
            const std::int16_t kept = i16_bit(v, i) ? v.values[i] : std::int16_t{0};
            std::memcpy(out.data() + 2 * i, &kept, 2);
          }
        }
      },
      values);
}

ValueSection value_section_bytes(const SurfaceValuesView& values) {
  const SectionDtype dtype = value_section_dtype(values);
  // The buffer is sized to count × width bytes before `write_value_section` fills it.
  std::vector<std::uint8_t> out(values_view_count(values) * binary_frame::dtype_width(dtype));
  write_value_section(values, out);
  return {dtype, std::move(out)};
}

ValueSection value_section_bytes(const SurfaceValues& values) {
  return value_section_bytes(surface_values_view(values));
}

std::vector<std::uint8_t> validity_bitmap(const SurfaceValues& values) {
  return validity_bitmap(surface_values_view(values));
}

std::vector<std::uint8_t> validity_bitmap(const SurfaceValuesView& values) {
  // The dtype is chosen once, not per cell; each rule is `surface_value_is_valid`'s.
  return std::visit(
      [](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        const std::size_t n = v.values.size();
        if constexpr (std::is_same_v<V, F16ValuesView>) {
          // The half-float rule `<= 0x7C00` is the same test as `< 0x7C01` in
          // `write_value_section`, so the bitmap and the written values agree.
          return bitmap_of(n, [&](std::size_t i) { return (v.values[i] & 0x7FFFu) <= 0x7C00u; });
        } else if constexpr (std::is_same_v<V, I16ValuesView>) {
          return bitmap_of(n, [&](std::size_t i) { return i16_bit(v, i); });
        } else {
          // F32 and F64 views use the NaN-testing `number_bitmap`.
          return number_bitmap(std::span(v.values));
        }
      },
      values);
}

std::vector<std::uint8_t> cell_area_bitmap(std::span<const float> cell_area) {
  // The bit is set where the area is a number, that is, not NaN.
  return bitmap_of(cell_area.size(), [&](std::size_t i) { return cell_area[i] == cell_area[i]; });
}

std::vector<std::uint8_t> triangle_mask_bitmap(std::span<const std::uint8_t> mask) {
  // The bit is set for a list cell (mask 1) and clear for a null or empty cell (mask 0).
  return bitmap_of(mask.size(), [&](std::size_t i) { return mask[i] != 0; });
}

std::optional<std::string_view> extra_building_field(const Tree& tree, Tree::Id building) {
  // Returns the first key in member order that is not area, mean or peak.
  for (std::uint32_t k = 0; k < tree.member_count(building); ++k) {
    const std::string_view name = tree.key(building, k);
    if (name != "area" && name != "mean" && name != "peak") return name;
  }
  return std::nullopt;
}

Result<std::array<double, 3>, SurfaceResultError> read_building_aggregates(const Tree& tree,
                                                                           Tree::Id building,
                                                                           std::string_view id) {
  static constexpr std::string_view kNames[] = {"area", "mean", "peak"};
  std::array<double, 3> out{};
  // The names are checked in the order area, mean, peak. Each must be present; null becomes a
  // quiet NaN, a number is converted to double, and any other kind is refused.
  for (std::size_t j = 0; j < 3; ++j) {
    const std::optional<Tree::Id> v = tree.find(building, kNames[j]);
    if (!v) return fail(refuse(SurfaceMessage::BuildingMissing, id, kNames[j]));
    if (tree.kind(*v) == Kind::Null) {
      out[j] = std::numeric_limits<double>::quiet_NaN();
    } else if (tree.is_number(*v)) {
      out[j] = tree.to_f64(*v);
    } else {
      return fail(refuse(SurfaceMessage::BuildingNotNumber, id, kNames[j]));
    }
  }
  return out;
}

std::string write_surface_metadata(const Schema2Counts& counts, const Tree& attributes) {
  // The keys are written in a fixed order. `valueDivisor` appears only when a divisor was given.
  std::string out;
  json::CompactStream w(out, text::FloatLayout::Canonical);
  w.begin_object();
  w.key("schemaVersion");
  w.u64(2);
  w.key("surfaceCount");
  w.u64(counts.surfaces);
  w.key("aggregates");
  w.boolean(counts.aggregates);
  w.key("buildingCount");
  w.u64(counts.buildings);
  w.key("warningCount");
  w.u64(counts.warnings);
  if (counts.value_divisor) {
    w.key("valueDivisor");
    w.u64(*counts.value_divisor);
  }
  w.key("attributes");
  std::string attributes_text;
  // By this point the tree has lost `aggregates` and `warnings`, so `attributes` is the rest of
  // the root. It is written with canonical floats and embedded as raw JSON text.
  attributes.write_compact(attributes.root(), attributes_text, text::FloatLayout::Canonical);
  w.json_text(attributes_text);
  w.end_object();
  return out;
}

Status<SurfaceResultError> encode_surface_schema2(const SurfaceResultColumns& c, binary_frame::FrameOutput& out) {
  // Uses the record's own value column as the view.
  return encode_surface_schema2(c, surface_values_view(c.values), out);
}

Status<SurfaceResultError> encode_surface_schema2(const SurfaceResultColumns& c, const SurfaceValuesView& values,
                                                  binary_frame::FrameOutput& out) {
  // 1. The root object.
  auto root = area_surface::parse_metadata_object(c.root_json);
  // A root text that does not parse as a metadata object is refused as invalid JSON.
  if (!root) return fail(SurfaceResultError::invalid_json(root.error().message()));
  Tree tree(root.value().value());

  // 2 to 5. The surface table, the building rows and the warnings.
  result::SurfaceTableBuffers table;
  // The surfaces are checked before the tree is touched. The aggregates and warnings steps then
  // cut their members out of the tree, so the first refusal in this order wins.
  if (auto r = push_surfaces(c, table); !r) return fail(std::move(r).error());
  if (auto r = push_aggregates(tree, table); !r) return fail(std::move(r).error());
  Schema2Counts counts;
  if (auto r = push_warnings(tree, table, counts.warnings); !r) return fail(std::move(r).error());
  counts.surfaces = c.ids.size();
  counts.aggregates = table.aggregates;
  counts.buildings = table.building_count;
  // Only an I16 value column carries a divisor into the metadata.
  if (const auto* i16 = std::get_if<I16ValuesView>(&values)) counts.value_divisor = i16->divisor;

  // 6. The cell sections, then the table's, in role order.
  const CellSections cells = cell_sections(c, values);
  std::vector<FrameSection> sections;
  sections.reserve(kSchema2Sections);
  // The value column is the one section of the cell count's size in bytes: it is written once,
  // straight into its place in the frame.
  sections.push_back({1, cells.value_dtype, values_view_count(values), {}});
  // The validity bitmap is always section 2. Cell area uses roles 3 and 4, triangles use roles 5
  // to 7, and the table's sections follow.
  sections.push_back({2, SectionDtype::U8, cells.validity.size(), cells.validity});
  if (cells.with_cell_area) {
    sections.push_back(section(3, SectionDtype::F64, cells.cell_area));
    sections.push_back({4, SectionDtype::U8, cells.cell_area_bits.size(), cells.cell_area_bits});
  }
  if (cells.with_triangles) {
    sections.push_back(section(5, SectionDtype::U64, cells.triangle_offsets));
    sections.push_back(section(6, SectionDtype::F64, cells.triangle_values));
    sections.push_back({7, SectionDtype::U8, cells.triangle_bits.size(), cells.triangle_bits});
  }
  for (const FrameSection& s : result::surface_v2_sections(table)) sections.push_back(s);

  // 8. The metadata, canonical.
  const std::string compact = write_surface_metadata(counts, tree);
  // The compact text is parsed again with one level more than the default depth, room for
  // `attributes` nested under the metadata object.
  auto doc = json::parse(compact, {.max_depth = json::kDefaultMaxDepth + 1});
  if (!doc) return fail(SurfaceResultError::invalid_json(doc.error().message()));
  // A metadata text that cannot be put in canonical form is reported as the frame's not-strict
  // metadata error.
  auto metadata = json::canonical_metadata_text(doc.value().root(), UINT32_MAX, kSchema2WriterDepth);
  if (!metadata) {
    return fail(SurfaceResultError::binary_invalid(
        FrameError::metadata_not_strict(metadata.error().message()).message()));
  }

  // 9 and 10. The write, then the self-check on the frame's own sections, as the frame route
  // reads: the decoder, then the route's row checks. A check refuses before any frame error, so a
  // frame that cannot be laid out (or had) is refused only after the checks pass on the sections
  // alone.
  const result::SurfaceLimits limits{
      {UINT64_MAX, UINT64_MAX, UINT32_MAX, kSchema2Sections, kSchema2MetadataDepth}, UINT64_MAX,
      UINT64_MAX};
  // The decoder checks the sections against the metadata. Then each surface's grid size, area,
  // mean and peak row is checked in id order, and the first failure is returned.
  const auto self_check = [&](std::span<const FrameSection> written) -> Status<SurfaceResultError> {
    if (auto verified = result::verify_surface_frame(metadata.value(), written, limits); !verified) {
      return fail(SurfaceResultError::binary_invalid(verified.error().message()));
    }
    for (std::size_t i = 0; i < c.ids.size(); ++i) {
      const std::array<double, 4> row{c.grid_size[i], c.area[i], c.mean[i], c.peak[i]};
      if (auto r = check_surface_row(c.ids[i], row); !r) return r;
    }
    return Ok{};
  };
  std::uint64_t total = 0;
  // Computes the frame's total size. If that succeeds, the frame is placed in `out`, and each
  // section gets a writable span inside it.
  auto laid_out = binary_frame::check_frame_limits(metadata.value(), sections, limits.frame, total);
  if (laid_out) {
    auto placed = binary_frame::write_frame_placed(static_cast<std::uint16_t>(binary_frame::FrameFamily::Surfaces),
                                                   metadata.value(), sections, total, out);
    if (placed) {
      // The value column is written straight into its span. Every section is then rebound to its
      // placed bytes, so the self-check reads what was actually written.
      write_value_section(values, placed.value()[0]);
      for (std::size_t k = 0; k < sections.size(); ++k) sections[k].bytes = placed.value()[k];
      return self_check(sections);
    }
    laid_out = fail(std::move(placed).error());
  }
  // When layout or placement failed, the value bytes are built separately so the checks can still
  // run on the sections alone. A check failure then takes the place of the frame error.
  const ValueSection value_bytes = value_section_bytes(values);
  sections[0].bytes = value_bytes.bytes;
  if (auto r = self_check(sections); !r) return r;
  return fail(SurfaceResultError::binary_invalid(laid_out.error().message()));
}

Result<RawBuffer, SurfaceResultError> encode_surface_schema2(const SurfaceResultColumns& c) {
  // The frame is written into an in-memory buffer, which is handed over on success.
  binary_frame::BufferFrameOutput out;
  if (auto r = encode_surface_schema2(c, out); !r) return fail(std::move(r).error());
  return std::move(out.buffer);
}

}  // namespace om::surface_archive
