/*
 * Decodes a surfaces frame into per-surface cell spans and checks its sections against them.
 * decode_surface_frame reads the schema version and builds the spans from the schema-1 frame list
 * or the schema-2 table. From whether any surface has cell area or triangles it derives the
 * expected role list, then runs the value, cell-area and triangle checks in that order.
 * decode_surfaces_family attaches sections by role to the result, validate_surfaces_family keeps
 * only pass or refusal, and verify_surface_frame adds write-side size limits and a strict parse
 * first.
 */
#include "binary_result/surface.h"

#include "binary_frame/strict_metadata.h"
#include "binary_result/result_contract.h"

namespace om::result {

using binary_frame::FrameSection;
using binary_frame::SectionDtype;

namespace {

// Schema 1 lists surfaces in cell order, each one starting where the previous one ended. Example:
// shapes 2x3 then 4x1 give spans [0,6) and [6,10); a second start of 5 or 7 is refused.
Status<ResultError> read_schema1(std::string_view text, std::uint64_t max_cells,
                                 DecodedSurfaces& out) {
  auto read = read_metadata_record<SurfaceMetadata>(text);
  if (!read) return fail(std::move(read).error());
  SurfaceMetadata m = std::move(read).value();
  if (auto r = check_surface_root_attributes(m.attributes.value, false); !r) return r;
  TextSet ids;
  ids.reserve(m.frames.size());
  out.spans.reserve(m.frames.size());
  std::uint64_t cursor = 0;
  for (const SurfaceFrameMetadata& f : m.frames) {
    if (f.id.empty() || surface_id_seen(ids, f.id) || f.start != cursor) {
      return fail(ResultError::metadata_invalid(
          "surface frames must have unique IDs and contiguous starts"));
    }
    if (auto r = check_surface_attributes(f.attributes.value); !r) return r;
    std::uint64_t cells = 0, end = 0;
    // The cell product and the end are both overflow-checked, so a huge shape becomes ShapeBound
    // instead of a wrapped small end that could pass max_cells.
    if (__builtin_mul_overflow(f.shape[0], f.shape[1], &cells) ||
        __builtin_add_overflow(f.start, cells, &end) || end > max_cells) {
      return fail(ResultError::shape_bound());
    }
    out.spans.push_back({f.start, end, f.has_cell_area, f.has_cell_tris});
    cursor = end;
  }
  out.value_divisor = m.value_divisor;
  out.metadata = std::move(m);
  return Ok{};
}

// read_surface_table has already limited flags to 0..3 and built n + 1 cell_offsets. Span i is
// therefore [offsets[i], offsets[i+1]), where bit 0 marks cell area and bit 1 marks cell
// triangles.
Status<ResultError> read_schema2(std::string_view text, std::span<const FrameSection> sections,
                                 std::uint64_t max_cells, DecodedSurfaces& out) {
  auto table = read_surface_table(text, sections, max_cells);
  if (!table) return fail(std::move(table).error());
  SurfaceTable& t = table.value();
  const std::size_t n = t.surface_ids.size();
  out.spans.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t flag = t.flags.bytes[i];
    out.spans.push_back({t.cell_offsets[i], t.cell_offsets[i + 1], (flag & 1) != 0,
                         (flag & 2) != 0});
  }
  out.value_divisor = t.value_divisor;
  out.metadata = std::move(t);
  return Ok{};
}

}  // namespace

Result<DecodedSurfaces, ResultError> decode_surface_frame(std::string_view metadata_text,
                                                          std::span<const FrameSection> sections,
                                                          std::uint64_t max_cells,
                                                          std::uint64_t max_triangle_values) {
  auto version = read_schema_version(metadata_text);
  if (!version) return fail(std::move(version).error());
  DecodedSurfaces out;
  out.schema_version = version.value();
  if (out.schema_version == 1) {
    if (auto r = read_schema1(metadata_text, max_cells, out); !r) return fail(r.error());
  } else if (out.schema_version == 2) {
    if (auto r = read_schema2(metadata_text, sections, max_cells, out); !r) return fail(r.error());
  } else {
    return fail(ResultError::metadata_invalid("schemaVersion must be 1 or 2"));
  }
  // In both schemas the spans are contiguous from cell 0, so the last end is the total cell count;
  // with no surfaces the count is zero.
  out.cell_count = out.spans.empty() ? 0 : out.spans.back().end;
  bool any_area = false, any_tris = false;
  for (const SurfaceSpan& s : out.spans) {
    any_area = any_area || s.has_cell_area;
    any_tris = any_tris || s.has_cell_tris;
  }
  const std::vector<std::uint16_t> roles =
      expected_surface_roles(out.schema_version, any_area, any_tris);
  // Sections must match the expected roles exactly, in both count and order; after this, each
  // index has a known role. Example: schema 1 with cell area only expects 1, 2, 3, 4.
  if (roles.size() != sections.size()) return fail(ResultError::contract_mismatch());
  for (std::size_t i = 0; i < roles.size(); ++i) {
    if (sections[i].role != roles[i]) return fail(ResultError::contract_mismatch());
  }
  // Cell-area sections sit at indices 2 and 3. Triangle sections start at 4 when area is present,
  // otherwise at 2, so tris_at + 1 is role 6, the triangle values.
  const std::size_t area_at = 2, tris_at = any_area ? 4 : 2;
  if (any_tris && sections[tris_at + 1].count > max_triangle_values) {
    return fail(ResultError::shape_bound());
  }
  // Main values may be narrow and take the divisor; cell area gets no divisor and must be F32 or
  // F64.
  if (auto r = check_surface_values(sections[0], sections[1], out.cell_count, out.value_divisor,
                                    true);
      !r) {
    return fail(r.error());
  }
  if (any_area) {
    if (auto r = check_surface_values(sections[area_at], sections[area_at + 1], out.cell_count,
                                      std::nullopt, false);
        !r) {
      return fail(r.error());
    }
    if (auto r = check_cell_area_absent(out.spans, sections[area_at], sections[area_at + 1]); !r) {
      return fail(r.error());
    }
  }
  if (any_tris) {
    if (auto r = check_cell_triangles(out.spans, sections[tris_at], sections[tris_at + 1],
                                      sections[tris_at + 2], out.cell_count, max_triangle_values);
        !r) {
      return fail(r.error());
    }
  }
  return out;
}

Result<SurfaceFrameView, ResultError> decode_surfaces_family(const binary_frame::OmbfFrame& frame,
                                                             std::uint64_t max_cells,
                                                             std::uint64_t max_triangle_values) {
  auto sections = surface_frame_sections(frame);
  if (!sections) return fail(std::move(sections).error());
  const std::vector<FrameSection>& s = sections.value();
  auto decoded = decode_surface_frame(frame.metadata, s, max_cells, max_triangle_values);
  if (!decoded) return fail(std::move(decoded).error());
  // Indices 0 and 1 were shown to be roles 1 and 2 by the role check inside decode_surface_frame.
  // The optional fields are filled in the loop, and roles 8 to 18 stay out of the view.
  SurfaceFrameView view{std::move(decoded).value(), s[0], s[1], {}, {}, {}, {}, {}};
  for (const FrameSection& x : s) {
    switch (x.role) {
      case 3: view.cell_area = x; break;
      case 4: view.cell_area_validity = x; break;
      case 5: view.triangle_offsets = x; break;
      case 6: view.triangle_values = x; break;
      case 7: view.triangle_validity = x; break;
      default: break;
    }
  }
  return view;
}

Status<ResultError> validate_surfaces_family(const binary_frame::OmbfFrame& frame,
                                             std::uint64_t max_cells,
                                             std::uint64_t max_triangle_values) {
  auto sections = surface_frame_sections(frame);
  if (!sections) return fail(std::move(sections).error());
  auto decoded = decode_surface_frame(frame.metadata, sections.value(), max_cells,
                                      max_triangle_values);
  if (!decoded) return fail(std::move(decoded).error());
  return Ok{};
}

Result<DecodedSurfaces, ResultError> verify_surface_frame(std::string_view metadata_text,
                                                          std::span<const FrameSection> sections,
                                                          const SurfaceLimits& limits) {
  // Size bounds come before any parsing, so an oversized frame is refused without reading its
  // metadata.
  if (sections.size() > kMaxSurfaceSections ||
      metadata_text.size() > limits.frame.max_metadata_bytes ||
      sections.size() > limits.frame.max_sections) {
    return fail(ResultError::shape_bound());
  }
  for (const FrameSection& s : sections) {
    std::uint64_t bytes = 0;
    // Byte length must equal count times dtype width exactly, and the product is overflow-checked.
    // Example: 10 F64 values need exactly 80 bytes.
    if (s.count > limits.frame.max_elements_per_section ||
        __builtin_mul_overflow(s.count, binary_frame::dtype_width(s.dtype), &bytes) ||
        bytes != s.bytes.size()) {
      return fail(ResultError::shape_bound());
    }
  }
  if (auto r = binary_frame::parse_strict_metadata(metadata_text, limits.frame.max_metadata_depth); !r) {
    // Wrapped as Frame so message() returns the frame's own text.
    return fail(ResultError::frame(std::move(r).error()));
  }
  return decode_surface_frame(metadata_text, sections, limits.max_cells,
                              limits.max_triangle_values);
}

}  // namespace om::result
