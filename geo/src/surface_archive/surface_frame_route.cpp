/*
 * Reads an OMBF frame of the surfaces family into the column record. parse_frame checks the bytes
 * against the caller's limits, and decode_surfaces_family yields a view of typed sections. The
 * value column is then copied, or handed back as it lies to an in-place caller, and the cell areas
 * are copied too. The per-surface header columns come from the schema 2 table or the schema 1 JSON
 * metadata. The triangle table is built last because it reads value_offsets and cell_tris_state,
 * which the schema step fills. Column copies run in 65536-cell blocks on the pool, and a clear
 * validity bit puts the dtype's NaN in its cell.
 */
#include "surface_archive/surface_frame_route.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "binary_frame/frame_reader.h"
#include "binary_result/result_error.h"
#include "binary_result/surface.h"
#include "core/half_float.h"
#include "core/huge_pages.h"
#include "core/parallel.h"
#include "json/compact_writer.h"
#include "json/json_reader.h"
#include "json/string_escape.h"
#include "surface_archive/surface_header.h"
#include "surface_archive/surface_messages.h"
#include "text/white_space.h"

// The member's text is the span from where the value starts to where skip_value stops; at end of
// input the reader's eof_value decides the result.
bool om::json::Reader<om::surface_archive::RawJson>::read(RecordReader& r,
                                                          om::surface_archive::RawJson& out) {
  if (r.peek() < 0) return r.eof_value();
  const std::size_t start = r.offset();
  if (!r.skip_value()) return false;
  out.text = r.text().substr(start, r.offset() - start);
  return true;
}

namespace om::surface_archive {

using binary_frame::FrameSection;
using binary_frame::SectionDtype;

namespace {

// The decoder's limits around the caller's: 64 sections, metadata depth 32.
constexpr std::uint32_t kFrameSections = 64;
constexpr std::uint16_t kFrameMetadataDepth = 32;

// memcpy reads a value at any alignment from section bytes, in host byte order.
template <class T>
T load(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

// The bitmap is least-significant-bit first: cell 10 is bit 10 & 7 = 2 of byte 10 >> 3 = 1.
bool bit(std::span<const std::uint8_t> bits, std::uint64_t i) {
  return (bits[static_cast<std::size_t>(i >> 3)] >> (i & 7)) & 1u;
}

// The hardware check runs once, on the first call, and is cached in the function-local static.
float widen_half(std::uint16_t h) {
  static const bool hardware = half_float_hardware();
  return hardware ? f16_to_f32(h) : f16_to_f32_soft(h);
}

constexpr std::size_t kBlockCells = std::size_t{1} << 16;  // a multiple of 8: whole bitmap bytes

// Runs body(first, end) over blocks of kBlockCells cells, on the pool when there are several.
template <class Body>
void in_blocks(std::uint64_t cells, const Body& body) {
  // Each block gets a half-open range [first, end); only the last one may be shorter than
  // kBlockCells.
  const std::size_t n = static_cast<std::size_t>(cells);
  const std::size_t blocks = (n + kBlockCells - 1) / kBlockCells;
  parallel_for(blocks > 1 ? ExecutionPolicy::Parallel : ExecutionPolicy::Sequential, blocks,
               [&](std::size_t b) { body(b * kBlockCells, std::min(n, (b + 1) * kBlockCells)); });
}

// Copies the value section into `out` (cells x sizeof(T) bytes, any alignment) and writes
// `missing` into every cell whose validity bit is clear.
template <class T>
void masked_copy_into(const FrameSection& s, std::span<const std::uint8_t> bits, std::uint64_t cells,
                      T missing, std::uint8_t* out) {
  const auto put_missing = [&](std::size_t i) { std::memcpy(out + i * sizeof(T), &missing, sizeof(T)); };
  in_blocks(cells, [&](std::size_t first, std::size_t end) {
    // The whole block is copied first; cells with a clear bit are then overwritten with `missing`.
    std::memcpy(out + first * sizeof(T), s.bytes.data() + first * sizeof(T), (end - first) * sizeof(T));
    // first is a multiple of 8, so the block's bitmap starts on a byte boundary, and an all-ones
    // byte clears eight valid cells in one test.
    for (std::size_t b = first / 8; b < end / 8; ++b) {
      const std::uint8_t byte = bits[b];
      if (byte == 0xFF) continue;
      for (std::size_t k = 0; k < 8; ++k) {
        if (!((byte >> k) & 1u)) put_missing(8 * b + k);
      }
    }
    // Only the last block can end inside a byte: with end = 100003, cells 100000 to 100002 are
    // checked one bit each.
    for (std::size_t i = end / 8 * 8; i < end; ++i) {
      if (!bit(bits, i)) put_missing(i);
    }
  });
}

template <class T>
std::vector<T> masked_copy(const FrameSection& s, std::span<const std::uint8_t> bits,
                           std::uint64_t cells, T missing) {
  // Reserving before resize hands advise_huge_pages the column's final buffer before resize writes
  // its elements.
  std::vector<T> out;
  out.reserve(static_cast<std::size_t>(cells));
  advise_huge_pages(out.data(), static_cast<std::size_t>(cells) * sizeof(T));
  out.resize(static_cast<std::size_t>(cells));
  // resize zero-fills every cell, and masked_copy_into then overwrites all of them.
  masked_copy_into<T>(s, bits, cells, missing, reinterpret_cast<std::uint8_t*>(out.data()));
  return out;
}

// One NaN per cell, used when the frame has no cell-area section and the caller did not ask for
// in-place values.
std::vector<float> missing_areas(std::uint64_t cells) {
  return filled_on_huge_pages(static_cast<std::size_t>(cells), std::bit_cast<float>(0x7FC00000u));
}

// f16, f32 and f64 columns are copied with NaN in invalid cells; i16, an integer type with no NaN,
// is kept raw together with its bitmap and divisor.
SurfaceValues value_column(const result::SurfaceFrameView& view) {
  const FrameSection& s = view.values;
  const std::span<const std::uint8_t> bits = view.validity.bytes;
  const std::uint64_t cells = view.cell_count;
  switch (s.dtype) {
    case SectionDtype::F16:
      return F16Values{masked_copy<std::uint16_t>(s, bits, cells, 0x7E00)};
    case SectionDtype::F32:
      return F32Values{masked_copy<float>(s, bits, cells, std::bit_cast<float>(0x7FC00000u))};
    case SectionDtype::I16: {
      I16Values v;
      v.values.resize(static_cast<std::size_t>(cells));
      // The copy is skipped for zero cells, where the section's data pointer may be null.
      if (cells != 0) std::memcpy(v.values.data(), s.bytes.data(), v.values.size() * 2);
      // Only ceil(cells / 8) bitmap bytes are kept: 13 cells keep 2 bytes.
      v.valid.assign(bits.begin(), bits.begin() + static_cast<std::ptrdiff_t>((cells + 7) / 8));
      v.divisor = view.value_divisor.value_or(1);
      return v;
    }
    // Every dtype other than f16, f32 and i16 takes the f64 path.
    default:
      return F64Values{masked_copy<double>(s, bits, cells, std::bit_cast<double>(kMissingF64Bits))};
  }
}

// The value column left in the frame: an empty column of its dtype in the record.
SurfaceValues empty_of_dtype(const FrameValueColumn& c) {
  // The empty i16 column keeps the divisor, so the record still carries it for the values left in
  // the frame.
  switch (c.values.dtype) {
    case SectionDtype::F16: return F16Values{};
    case SectionDtype::F32: return F32Values{};
    case SectionDtype::I16: return I16Values{{}, {}, c.divisor};
    default: return F64Values{};
  }
}

SurfaceResultError binary_invalid(const ResultError& e) {
  return SurfaceResultError::binary_invalid(e.message());
}

void append_decimal(std::string& out, std::uint64_t v) { out.append(std::to_string(v)); }

// Nu and Nv are skipped because they come from the frame's shape, so an attributes member named nu
// or nv counts as an extra field.
bool is_header_attribute(std::string_view key) {
  for (std::size_t k = 0; k < kHeaderMembers; ++k) {
    const auto m = static_cast<HeaderMember>(k);
    if (m == HeaderMember::Nu || m == HeaderMember::Nv) continue;
    if (key == kHeaderNames[k]) return true;
  }
  return false;
}

// placement holds origin, u-axis and v-axis as three triples in that order; only the origin goes
// through positive_zero, so a -0.0 origin component becomes +0.0.
void push_header(SurfaceResultColumns& out, std::string id, const std::array<double, 9>& placement,
                 double grid_size, double area, double mean, double peak, std::uint32_t nu,
                 std::uint32_t nv) {
  out.ids.push_back(std::move(id));
  out.origin.push_back({positive_zero(placement[0]), positive_zero(placement[1]),
                        positive_zero(placement[2])});
  out.u_axis.push_back({placement[3], placement[4], placement[5]});
  out.v_axis.push_back({placement[6], placement[7], placement[8]});
  out.grid_size.push_back(grid_size);
  out.area.push_back(area);
  out.mean.push_back(mean);
  out.peak.push_back(peak);
  out.nu.push_back(nu);
  out.nv.push_back(nv);
}

}  // namespace

// The check order decides which message wins: grid-size finite, then grid-size positive, then
// area, mean and peak finite. !(row[0] > 0) rejects 0, -0.0 and negatives.
Status<SurfaceResultError> check_surface_row(std::string_view id, const std::array<double, 4>& row) {
  if (!std::isfinite(row[0])) {
    return fail(SurfaceResultError::message_of(surface_message(SurfaceMessage::NotFinite, id, "grid-size")));
  }
  if (!(row[0] > 0)) {
    return fail(SurfaceResultError::message_of(surface_message(SurfaceMessage::NotPositive, id, "grid-size")));
  }
  static constexpr std::string_view kRowNames[] = {"area", "mean", "peak"};
  for (std::size_t j = 0; j < 3; ++j) {
    if (!std::isfinite(row[j + 1])) {
      return fail(SurfaceResultError::message_of(
          surface_message(SurfaceMessage::NotFinite, id, kRowNames[j])));
    }
  }
  return Ok{};
}

namespace {

Status<SurfaceResultError> read_schema2(const result::SurfaceFrameView& view,
                                        const result::SurfaceTable& t, SurfaceResultColumns& out) {
  // The root text is built from the table's aggregates, not read from a stored text.
  out.root_json = result::surface_aggregates_json(t);
  const std::size_t n = t.surface_ids.size();
  // Each per-surface column grows by exactly one entry per surface in the loop below.
  for (auto* v : {&out.grid_size, &out.area, &out.mean, &out.peak}) v->reserve(n);
  for (auto* v : {&out.origin, &out.u_axis, &out.v_axis}) v->reserve(n);
  for (auto* v : {&out.nu, &out.nv}) v->reserve(n);
  for (auto* v : {&out.has_extra_fields, &out.cell_area_state, &out.cell_tris_state}) v->reserve(n);
  out.value_offsets.reserve(n + 1);
  out.ids.reserve(n);
  const bool area_section = view.cell_area.has_value();
  const bool tris_section = view.triangle_values.has_value();
  for (std::size_t k = 0; k < n; ++k) {
    const std::string& id = t.surface_ids[k];
    const std::array<double, 4> row = result::surface_row_at(t.rows, k);
    if (auto checked = check_surface_row(id, row); !checked) return fail(std::move(checked).error());
    // cell_offsets[k + 1] ends surface k's cells; with the default leading 0, value_offsets
    // reaches n + 1 entries.
    out.value_offsets.push_back(static_cast<std::uint32_t>(t.cell_offsets[k + 1]));
    // sizes holds 8 bytes per surface, nu as a u32 and then nv as a u32.
    const std::uint8_t* dims = t.sizes.bytes.data() + 8 * k;
    push_header(out, id, result::surface_placement_at(t.placements, k), row[0], row[1], row[2],
                row[3], load<std::uint32_t>(dims), load<std::uint32_t>(dims + 4));
    // Flag bit 0 marks a cell-area list and bit 1 a cell-tris list; each counts only when the
    // frame also has the matching section.
    const std::uint8_t flags = t.flags.bytes[k];
    // Schema 2 surfaces carry no extra attributes, so each gets 0.
    out.has_extra_fields.push_back(0);
    out.cell_area_state.push_back(area_section && (flags & 1) ? kMemberList : kMemberAbsent);
    out.cell_tris_state.push_back(tris_section && (flags & 2) ? kMemberList : kMemberAbsent);
  }
  return Ok{};
}

// The metadata is read twice: m is the typed decode, while raw keeps each attributes member's
// exact text. Surfaces run to the shorter of the two frame lists.
Status<SurfaceResultError> read_schema1(const result::SurfaceFrameView& view,
                                        const result::SurfaceMetadata& m,
                                        std::string_view metadata, SurfaceResultColumns& out) {
  auto raw_read = json::read_typed<RawMetadata>(metadata);
  if (!raw_read) return fail(SurfaceResultError::invalid_json(raw_read.error().message()));
  const RawMetadata& raw = raw_read.value();
  // Without root attributes the root text is the empty object.
  out.root_json = raw.attributes ? std::string(raw.attributes->text) : std::string("{}");
  const std::size_t n = std::min(m.frames.size(), raw.frames.size());
  out.value_offsets.reserve(n + 1);
  const bool area_section = view.cell_area.has_value();
  const bool tris_section = view.triangle_values.has_value();
  std::string fields = "[";
  // One text per header member, reused across surfaces; texts holds views into it that stay valid
  // until the next surface overwrites them.
  std::vector<std::string> compact(kHeaderMembers);
  for (std::size_t k = 0; k < n; ++k) {
    const result::SurfaceFrameMetadata& f = m.frames[k];
    const std::optional<RawJson>& attributes = raw.frames[k].attributes;
    HeaderTexts texts{};
    bool extra = false;
    // The parsed document must outlive the loops below, because root and its members view it.
    std::optional<json::Document> doc;
    if (attributes) {
      auto parsed = json::parse(attributes->text);
      if (!parsed) return fail(SurfaceResultError::invalid_json(parsed.error().message()));
      doc.emplace(std::move(parsed).value());
      const json::Value root = doc->root();
      if (root.is_object()) {
        // Any member that is not a header attribute marks the surface as having extra fields.
        for (const json::Member member : root.members()) {
          if (!is_header_attribute(member.key)) extra = true;
        }
        for (std::size_t h = 0; h < kHeaderMembers; ++h) {
          const auto hm = static_cast<HeaderMember>(h);
          if (hm == HeaderMember::Nu || hm == HeaderMember::Nv) continue;
          // Each header member found is rewritten as compact canonical text; members not found
          // stay empty in texts for surface_header_json to judge.
          if (const auto v = root.find(kHeaderNames[h])) {
            compact[h] = json::compact_text(*v, text::FloatLayout::Canonical);
            texts[h] = compact[h];
          }
        }
      }
    }
    // nu and nv always come from the frame's shape and never from the attributes.
    const std::string nu_text = std::to_string(f.shape[0]), nv_text = std::to_string(f.shape[1]);
    texts[static_cast<std::size_t>(HeaderMember::Nu)] = nu_text;
    texts[static_cast<std::size_t>(HeaderMember::Nv)] = nv_text;
    // surface_header_json checks and parses the texts, and its error becomes the message.
    auto header = surface_header_json(f.id, texts);
    if (!header) return fail(SurfaceResultError::message_of(std::move(header).error()));
    const SurfaceHeader& h = header.value();
    const std::uint8_t area_state = area_section && f.has_cell_area ? kMemberList : kMemberAbsent;

    if (k > 0) fields.push_back(',');
    fields.push_back('[');
    json::append_json_string(fields, f.id);
    fields.append(",{");
    std::string_view inner;
    if (attributes) {
      const std::string_view trimmed = text::trim_white_space(attributes->text);
      // The object's own braces are stripped so its members are spliced in byte for byte: {"a":1}
      // contributes "a":1. Any other attributes text contributes nothing.
      if (trimmed.size() >= 2 && trimmed.front() == '{' && trimmed.back() == '}') {
        inner = trimmed.substr(1, trimmed.size() - 2);
      }
    }
    fields.append(inner);
    // A comma follows only non-blank inner text, so {} or { } gives an object that starts with nu.
    if (!text::trim_white_space(inner).empty()) fields.push_back(',');
    fields.append("\"nu\":");
    append_decimal(fields, h.nu);
    fields.append(",\"nv\":");
    append_decimal(fields, h.nv);
    if (area_state == kMemberList) fields.append(",\"cell-area\":0");
    fields.append("}]");

    // Offsets add up each header's cell_count: surfaces of 6 and 4 cells give 0, 6, 10.
    out.value_offsets.push_back(static_cast<std::uint32_t>(out.value_offsets.back() + h.cell_count));
    std::array<double, 9> placement{};
    for (std::size_t j = 0; j < 3; ++j) {
      placement[j] = h.origin[j];
      placement[3 + j] = h.u_axis[j];
      placement[6 + j] = h.v_axis[j];
    }
    push_header(out, f.id, placement, h.grid_size, h.area, h.mean, h.peak, h.nu, h.nv);
    out.has_extra_fields.push_back(extra ? 1 : 0);
    out.cell_area_state.push_back(area_state);
    out.cell_tris_state.push_back(f.has_cell_tris && tris_section ? kMemberList : kMemberAbsent);
  }
  fields.push_back(']');
  // Stored as the text surface_fields_json later borrows.
  out.fields_json = std::move(fields);
  return Ok{};
}

// Builds one table over every cell. A cell gets numbers only when its surface lists cell-tris and
// its mask bit is set; every other cell gets an empty range and mask 0.
Status<SurfaceResultError> read_triangles(const result::SurfaceFrameView& view,
                                          SurfaceResultColumns& out) {
  // Unless all three sections are present, triangles stays unset.
  if (!view.triangle_offsets || !view.triangle_values || !view.triangle_validity) return Ok{};
  const FrameSection& offsets = *view.triangle_offsets;
  const FrameSection& values = *view.triangle_values;
  const std::span<const std::uint8_t> mask_bits = view.triangle_validity->bytes;
  // A values section longer than a u32 offset can index is refused.
  if (values.count > kMaxColumnLength) return fail(binary_invalid(ResultError::shape_bound()));
  const std::uint64_t cells = out.cell_count();
  TriangleTable t;
  t.values.reserve(static_cast<std::size_t>(values.count));
  t.offsets.reserve(static_cast<std::size_t>(cells) + 1);
  t.mask.reserve(static_cast<std::size_t>(cells));
  t.offsets.push_back(0);
  for (std::size_t s = 0; s < out.surface_count(); ++s) {
    const bool listed = out.cell_tris_state[s] == kMemberList;
    for (std::uint64_t c = out.value_offsets[s]; c < out.value_offsets[s + 1]; ++c) {
      if (listed && bit(mask_bits, c)) {
        // Cell c's numbers are values[a, b), taken from the frame's u64 offsets at c and c + 1.
        const std::uint64_t a = load<std::uint64_t>(offsets.bytes.data() + 8 * c);
        const std::uint64_t b = load<std::uint64_t>(offsets.bytes.data() + 8 * (c + 1));
        if (a > kMaxColumnLength || b > kMaxColumnLength) {
          return fail(SurfaceResultError::message_of(
              surface_message(SurfaceMessage::TriangleOffsetRange, {})));
        }
        for (std::uint64_t i = a; i < b; ++i) t.values.push_back(section_value_f64(values, i));
        t.mask.push_back(1);
      } else {
        t.mask.push_back(0);
      }
      // One offset is pushed for every cell, listed or not, so offsets ends with cells + 1
      // entries.
      t.offsets.push_back(static_cast<std::uint32_t>(t.values.size()));
    }
  }
  out.triangles = std::move(t);
  return Ok{};
}

}  // namespace

// Each element is read with memcpy at its own width, so the section needs no alignment.
double section_value_f64(const FrameSection& s, std::uint64_t i) {
  const std::uint8_t* p = s.bytes.data();
  const auto at = static_cast<std::size_t>(i);
  switch (s.dtype) {
    case SectionDtype::F32: return static_cast<double>(load<float>(p + 4 * at));
    case SectionDtype::F64: return load<double>(p + 8 * at);
    case SectionDtype::I16: return static_cast<double>(load<std::int16_t>(p + 2 * at));
    case SectionDtype::F16: return static_cast<double>(widen_half(load<std::uint16_t>(p + 2 * at)));
    default: return std::numeric_limits<double>::quiet_NaN();
  }
}

std::vector<float> section_f32_column(const FrameSection& s, std::span<const std::uint8_t> bitmap,
                                      std::uint64_t cells) {
  const float missing = std::bit_cast<float>(0x7FC00000u);
  if (s.dtype == SectionDtype::F32) return masked_copy<float>(s, bitmap, cells, missing);
  // Non-f32 sections are converted one cell at a time, on this thread.
  std::vector<float> out(static_cast<std::size_t>(cells));
  for (std::uint64_t i = 0; i < cells; ++i) {
    out[static_cast<std::size_t>(i)] =
        bit(bitmap, i) ? static_cast<float>(section_value_f64(s, i)) : missing;
  }
  return out;
}

// i16 cells are copied raw with no NaN written, and the bitmap is left for the caller.
void write_frame_values(const FrameValueColumn& c, std::span<std::uint8_t> out) {
  const FrameSection& s = c.values;
  switch (s.dtype) {
    case SectionDtype::F16:
      return masked_copy_into<std::uint16_t>(s, c.validity, c.cells, 0x7E00, out.data());
    case SectionDtype::F32:
      return masked_copy_into<float>(s, c.validity, c.cells, std::bit_cast<float>(0x7FC00000u), out.data());
    case SectionDtype::I16:
      if (c.cells != 0) std::memcpy(out.data(), s.bytes.data(), static_cast<std::size_t>(c.cells) * 2);
      return;
    default:
      return masked_copy_into<double>(s, c.validity, c.cells, std::bit_cast<double>(kMissingF64Bits), out.data());
  }
}

WireDtype frame_values_dtype(const FrameValueColumn& c) {
  switch (c.values.dtype) {
    case SectionDtype::F16: return WireDtype::F16;
    case SectionDtype::F32: return WireDtype::F32;
    case SectionDtype::I16: return WireDtype::I16;
    default: return WireDtype::F64;
  }
}

// Without an in_place slot, the value column is copied into the record.
Result<SurfaceRead, SurfaceResultError> read_surface_frame(std::span<const std::uint8_t> bytes,
                                                           const SurfaceReadLimits& limits) {
  return read_surface_frame(bytes, limits, nullptr);
}

Result<SurfaceRead, SurfaceResultError> read_surface_frame(std::span<const std::uint8_t> bytes,
                                                           const SurfaceReadLimits& limits,
                                                           std::optional<FrameValueColumn>* in_place) {
  // The caller's total byte limit fills both of the first two FrameLimits fields; the section
  // count and depth are fixed here.
  const binary_frame::FrameLimits frame_limits{limits.max_total_bytes, limits.max_total_bytes,
                                               limits.max_metadata_bytes, kFrameSections,
                                               kFrameMetadataDepth};
  auto frame = binary_frame::parse_frame(bytes, frame_limits);
  if (!frame) return fail(SurfaceResultError::binary_invalid(frame.error().message()));
  // A valid frame of another family is NotSurface, not an error.
  if (frame.value().family != binary_frame::FrameFamily::Surfaces) return SurfaceRead{NotSurface{}};
  auto decoded = result::decode_surfaces_family(frame.value(), limits.max_cells,
                                                limits.max_triangle_values);
  if (!decoded) return fail(binary_invalid(decoded.error()));
  const result::SurfaceFrameView& view = decoded.value();
  // More cells than a u32 can hold are refused before any column is built, because every offset is
  // a u32.
  if (view.cell_count > kMaxColumnLength) return fail(binary_invalid(ResultError::shape_bound()));

  SurfaceResultColumns out;
  if (in_place) {
    // The handed-back column views the section and bitmap inside `bytes`, so it is valid only
    // while `bytes` is.
    in_place->emplace(FrameValueColumn{view.values, view.validity.bytes, view.cell_count,
                                       view.value_divisor.value_or(1)});
    out.values = empty_of_dtype(**in_place);
  } else {
    out.values = value_column(view);
  }
  // Areas are copied only when both the section and its bitmap exist; without them an in-place
  // caller gets an empty cell_area instead of a NaN per cell.
  if (view.cell_area && view.cell_area_validity) {
    out.cell_area = section_f32_column(*view.cell_area, view.cell_area_validity->bytes, view.cell_count);
  } else if (!in_place) {
    out.cell_area = missing_areas(view.cell_count);
  }
  // Schema 2 reads the typed table. Any other version is read as schema 1, and read_schema1 parses
  // the frame's raw metadata text a second time.
  Status<SurfaceResultError> shaped =
      view.schema_version == 2
          ? read_schema2(view, std::get<result::SurfaceTable>(view.metadata), out)
          : read_schema1(view, std::get<result::SurfaceMetadata>(view.metadata),
                         frame.value().metadata, out);
  if (!shaped) return fail(std::move(shaped).error());
  // Triangles come after the schema step, which fills the value_offsets and cell_tris_state they
  // read.
  if (auto r = read_triangles(view, out); !r) return fail(std::move(r).error());
  return SurfaceRead{std::move(out)};
}

}  // namespace om::surface_archive
