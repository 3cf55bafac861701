/*
 * Per-section rules for surfaces frames, plus the one-pass reader of a schema-1 surface's
 * attributes. Value checks test dtype and count before the bitmap and the per-cell scan. The
 * cell-area and triangle checks walk the spans, relying on bounds checked beforehand either by the
 * decoder or by themselves. The attribute reader notes reserved names, reads the three placement
 * members into states that check_surface_attributes turns into refusals, and records the object's
 * raw text.
 */
#include "binary_result/surface_checks.h"

#include <cmath>
#include <cstring>
#include <string>

#include "binary_result/cell_scan.h"
#include "json/json_rules.h"

namespace om::result {

using binary_frame::FrameSection;
using binary_frame::SectionDtype;

namespace {

// substr clamps to the length of s, so a shorter s compares unequal instead of throwing.
bool has_prefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

bool surface_attribute_name_reserved(std::string_view key) {
  for (std::string_view r : {"values", "nu", "nv", "cell-area", "cell-tris"}) {
    if (key == r) return true;
  }
  // Example: "values_min" is reserved, "valuesmin" is not.
  for (std::string_view p : {"values_", "cell-area_", "cell-tris_"}) {
    if (has_prefix(key, p)) return true;
  }
  return false;
}

namespace {

// Bits run least significant first: cell 10 is bit 2 of byte 1. The caller must already have
// bounded i against the bitmap.
bool bit(const std::uint8_t* bits, std::uint64_t i) { return (bits[i >> 3] >> (i & 7)) & 1; }

// memcpy reads an unaligned native-order u64; the caller must bound i by the section's byte
// length.
std::uint64_t u64_at(const FrameSection& s, std::uint64_t i) {
  std::uint64_t x;
  std::memcpy(&x, s.bytes.data() + 8 * i, 8);
  return x;
}

}  // namespace

Status<ResultError> check_surface_values(const FrameSection& values, const FrameSection& validity,
                                         std::uint64_t cell_count,
                                         std::optional<std::uint32_t> value_divisor,
                                         bool allow_narrow) {
  const SectionDtype d = values.dtype;
  const bool wide = d == SectionDtype::F32 || d == SectionDtype::F64;
  const bool narrow = d == SectionDtype::I16 || d == SectionDtype::F16;
  // Count must equal cells exactly. Narrow I16 or F16 values pass only when allowed, which the
  // decoder grants to main values but not to cell area.
  if (values.count != cell_count || !(wide || (allow_narrow && narrow))) {
    return fail(ResultError::contract_mismatch());
  }
  if (auto r = check_value_divisor(d, value_divisor); !r) return r;
  if (auto r = check_validity_bitmap(validity, cell_count); !r) return r;
  return scan_cells(values, validity.bytes.data(), cell_count);
}

std::vector<std::uint16_t> expected_surface_roles(std::uint8_t schema_version, bool any_cell_area,
                                                  bool any_cell_tris) {
  // Example: schema 2 with cell area and no triangles gives 1, 2, 3, 4, then 8 through 18, fifteen
  // roles in all.
  std::vector<std::uint16_t> roles = {1, 2};
  if (any_cell_area) roles.insert(roles.end(), {3, 4});
  if (any_cell_tris) roles.insert(roles.end(), {5, 6, 7});
  if (schema_version == 2) {
    for (std::uint16_t r = 8; r <= 18; ++r) roles.push_back(r);
  }
  return roles;
}

Status<ResultError> check_surface_attributes(const SurfaceAttributes& attributes) {
  // Reserved names are tested before placements, so a surface with both faults reports
  // ReservedShadow.
  if (attributes.reserved) return fail(ResultError::reserved_shadow());
  for (int k = 0; k < 3; ++k) {
    const std::string name(kPlacementNames[k]);
    switch (attributes.placement[k].state) {
      case PlacementMember::State::NotArray:
        return fail(ResultError::metadata_invalid(name + " must be a 3-number array"));
      case PlacementMember::State::Bad:
        return fail(ResultError::metadata_invalid(name + " must be a finite 3-number array"));
      // Absent and Good both pass, so a surface need not give any placement member.
      default: break;
    }
  }
  return Ok{};
}

Status<ResultError> check_surface_root_attributes(const AttributeObject& attributes,
                                                  bool schema2) {
  if (attributes.empty()) return Ok{};
  for (const json::Member m : attributes.value().members()) {
    if (m.key == "output" || m.key == "surfaces" || has_prefix(m.key, "output_") ||
        (schema2 && (m.key == "aggregates" || m.key == "warnings"))) {
      return fail(ResultError::reserved_shadow());
    }
  }
  return Ok{};
}

Status<ResultError> check_cell_area_absent(std::span<const SurfaceSpan> spans,
                                           const FrameSection& cell_area,
                                           const FrameSection& cell_area_validity) {
  const std::uint64_t w = binary_frame::dtype_width(cell_area.dtype);
  const std::uint8_t* bits = cell_area_validity.bytes.data();
  for (const SurfaceSpan& s : spans) {
    // A surface without cell area must be entirely missing: every validity bit clear and every
    // data byte zero. Example: an F32 span [6,10) checks bits 6 to 9 and bytes 24 to 39.
    if (s.has_cell_area || s.end == s.start) continue;
    // check_surface_values has bounded every cell against both sections.
    for (std::uint64_t i = s.start; i < s.end; ++i) {
      if (bit(bits, i)) return fail(ResultError::missing_not_zero());
    }
    const std::uint8_t* v = cell_area.bytes.data() + s.start * w;
    std::uint64_t acc = 0;
    // OR-ing the bytes tests for zero without decoding the dtype; a negative-zero float has its
    // sign bit set and so counts as nonzero.
    for (std::uint64_t k = 0; k < (s.end - s.start) * w; ++k) acc |= v[k];
    if (acc != 0) return fail(ResultError::missing_not_zero());
  }
  return Ok{};
}

Status<ResultError> check_cell_triangles(std::span<const SurfaceSpan> spans,
                                         const FrameSection& offsets, const FrameSection& values,
                                         const FrameSection& validity, std::uint64_t cell_count,
                                         std::uint64_t max_triangle_values) {
  (void)max_triangle_values;  // refused by the decoder before any per-cell pass
  // cell_count + 1 is needed below, so the one count at which it would wrap is refused first.
  if (cell_count == UINT64_MAX) return fail(ResultError::shape_bound());
  // The offsets need cell_count + 1 U64 entries, and their bytes must hold all of them before
  // u64_at reads any.
  if (offsets.dtype != SectionDtype::U64 || offsets.count != cell_count + 1 ||
      offsets.bytes.size() / 8 < cell_count + 1 ||
      (values.dtype != SectionDtype::F32 && values.dtype != SectionDtype::F64)) {
    return fail(ResultError::contract_mismatch());
  }
  if (auto r = check_validity_bitmap(validity, cell_count); !r) return r;
  if (u64_at(offsets, 0) != 0) return fail(ResultError::contract_mismatch());
  const std::uint8_t* bits = validity.bytes.data();
  const std::uint64_t n_values = values.count;
  const std::uint64_t value_width = binary_frame::dtype_width(values.dtype);
  if (values.bytes.size() / value_width < n_values) return fail(ResultError::contract_mismatch());
  for (const SurfaceSpan& s : spans) {
    for (std::uint64_t i = s.start; i < s.end; ++i) {
      const std::uint64_t a = u64_at(offsets, i), b = u64_at(offsets, i + 1);
      // A cell's range must ascend, stay inside the values and be a multiple of nine. Example:
      // offsets 0 and 18 give a range of 18, which is allowed.
      if (b < a || b > n_values || (b - a) % 9 != 0) return fail(ResultError::contract_mismatch());
      const bool valid = bit(bits, i);
      // Under a surface with triangles, a non-empty cell must be valid, while an empty one may be
      // either. Under a surface without triangles, every cell must be empty and invalid.
      if (s.has_cell_tris ? (b > a && !valid) : (b != a || valid)) {
        return fail(ResultError::missing_not_zero());
      }
    }
  }
  // The last offset must equal the value count, so no values trail past every cell.
  if (u64_at(offsets, cell_count) != n_values) return fail(ResultError::contract_mismatch());
  const std::uint8_t* v = values.bytes.data();
  for (std::uint64_t k = 0; k < n_values; ++k) {
    bool finite;
    if (values.dtype == SectionDtype::F32) {
      float x;
      std::memcpy(&x, v + 4 * k, 4);
      finite = std::isfinite(x);
    } else {
      double x;
      std::memcpy(&x, v + 8 * k, 8);
      finite = std::isfinite(x);
    }
    if (!finite) return fail(ResultError::non_finite_value());
  }
  return Ok{};
}

}  // namespace om::result

namespace om::json {

namespace {
bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

bool read_placement(RecordReader& r, result::PlacementMember& out) {
  using State = result::PlacementMember::State;
  if (r.peek() != '[') {
    out.state = State::NotArray;
    return r.skip_value();
  }
  if (!r.enter()) return false;
  bool first = true, more = false, good = true;
  std::size_t n = 0;
  for (;;) {
    if (!r.next_element(first, more)) return false;
    if (!more) break;
    const int c = r.peek();
    if (c == '-' || (c >= '0' && c <= '9')) {
      double x = 0;
      if (!Reader<double>::read(r, x)) return false;
      // Only the first three numbers are kept. Any other count, or any non-number or non-finite
      // element, ends as Bad. Example: [1, 2] and [1, 2, 3, 4] are both Bad.
      if (n < 3) out.xyz[n] = x;
      good = good && std::isfinite(x);
    } else {
      good = false;
      if (!r.skip_value()) return false;
    }
    ++n;
  }
  if (!r.end_array()) return false;
  r.leave();
  out.state = good && n == 3 ? State::Good : State::Bad;
  return true;
}
}  // namespace

bool Reader<result::SurfaceAttributes>::read(RecordReader& r, result::SurfaceAttributes& out) {
  const int c = r.peek();
  if (c < 0) return r.eof_value();
  if (c != '{') return r.invalid_type("a JSON attribute object");
  const std::string_view text = r.text();
  std::size_t start = r.offset();
  while (start < text.size() && is_ws(text[start])) ++start;
  if (!r.enter()) return false;
  bool first = true, more = false;
  std::string key;
  for (;;) {
    if (!r.next_key(first, more, key)) return false;
    if (!more) break;
    if (!r.colon()) return false;
    // Reserved names are noted without stopping the read; check_surface_attributes refuses them
    // later.
    out.reserved = out.reserved || result::surface_attribute_name_reserved(key);
    int k = 0;
    while (k < 3 && key != result::kPlacementNames[k]) ++k;
    if (k < 3) {
      if (!read_placement(r, out.placement[k])) return false;
    } else if (!r.skip_value()) {
      return false;
    }
  }
  if (!r.end_object()) return false;
  r.leave();
  // text runs from the '{' to the reader's offset after the object and borrows the metadata text.
  out.text = text.substr(start, r.offset() - start);
  return true;
}

}  // namespace om::json
