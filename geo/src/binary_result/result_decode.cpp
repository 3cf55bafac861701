/*
 * Acts as the host's single entry point for decoding any result frame. decode_result_frame bounds
 * the byte size, parses the container, then runs the contract check for the frame's family. Most
 * family checks give only pass or fail. The one exception is schema-2 surfaces, whose decoded
 * table is rewritten as schema-1 metadata in `rebuilt`. The metadata must then pass a UTF-8 check,
 * and the frame's sections are copied as views in table order. The result borrows `bytes`.
 * Refusals come back as plain strings, and shown turns any family mismatch into one generic text.
 */
#include "binary_result/result_decode.h"

#include <array>
#include <cstring>
#include <optional>

#include "binary_frame/frame_reader.h"
#include "binary_result/daylight/view.h"
#include "binary_result/cell_scan.h"
#include "binary_result/numeric_arrays.h"
#include "binary_result/result_contract.h"
#include "binary_result/result_metadata.h"
#include "binary_result/surface.h"
#include "json/compact_writer.h"
#include "json/json_reader.h"
#include "json/metadata_writer.h"
#include "text/utf8_check.h"

namespace om::result {

// The vector family's metadata record. Unknown members are refused.
struct VectorMetadata {
  std::uint8_t schema_version = 0;
  std::uint64_t length = 0;
  ResultRoot root = ResultRoot::Object;
  std::optional<std::uint32_t> value_divisor;
  json::Defaulted<AttributeObject> attributes;
};

}  // namespace om::result

template <>
struct om::json::Record<om::result::VectorMetadata> : om::json::RecordDefaults {
  using T = om::result::VectorMetadata;
  static constexpr std::string_view name = "VectorMetadata";
  static constexpr UnknownFields unknown = UnknownFields::Refuse;
  static constexpr auto fields = std::tuple{
      json::field("schemaVersion", &T::schema_version), json::field("length", &T::length),
      json::field("root", &T::root), json::field("valueDivisor", &T::value_divisor),
      json::field("attributes", &T::attributes)};
};

namespace om::result {
namespace {

using binary_frame::FrameFamily;
using binary_frame::FrameLimits;
using binary_frame::FrameSectionIterator;
using binary_frame::OmbfFrame;
using binary_frame::grid_frame_sections;

constexpr std::string_view kUnsupported = "binary document is not a supported result family";

std::string shown(const ResultError& e) {
  // A family mismatch is always reported with the generic unsupported-family text rather than its
  // own message.
  if (e.kind() == ResultErrorKind::FamilyMismatch) return std::string(kUnsupported);
  return e.message();
}

Status<ResultError> check_vector(const OmbfFrame& frame, std::uint64_t max_cells) {
  // A vector frame must consist of the values and validity pair.
  const auto pair = grid_frame_sections(frame);
  if (!pair) return fail(ResultError::contract_mismatch());
  auto read = result::read_metadata_record<result::VectorMetadata>(frame.metadata);
  if (!read) return fail(std::move(read).error());
  const result::VectorMetadata& m = read.value();
  if (m.schema_version != 1 || m.root != result::ResultRoot::Object) {
    return fail(ResultError::metadata_invalid("vector requires schemaVersion 1 and object root"));
  }
  if (auto r = result::check_reserved_result_fields(m.attributes.value); !r) return r;
  // The length is bounded before the values section is scanned.
  if (m.length > max_cells) return fail(ResultError::shape_bound());
  return result::check_numeric_values_section(pair->first, pair->second, m.length,
                                              m.value_divisor);
}

// The schema-2 surface table written in the schema-1 shape, so the host reads one layout.
std::string rebuilt_surface_metadata(const result::SurfaceFrameView& view) {
  const auto& t = std::get<result::SurfaceTable>(view.metadata);
  std::string out;
  json::CompactStream w(out, text::FloatLayout::Canonical);
  w.begin_object();
  w.key("schemaVersion");
  w.u64(view.schema_version);
  w.key("frames");
  w.begin_array();
  static constexpr std::array<std::string_view, 4> kRow = {"grid-size", "area", "mean", "peak"};
  for (std::size_t i = 0; i < t.surface_ids.size(); ++i) {
    std::uint32_t size[2];
    // Each surface's size is two u32 values at byte offset 8 * i, written out as `shape`.
    std::memcpy(size, t.sizes.bytes.data() + 8 * i, 8);
    // Bit 0 of the flag byte gives hasCellArea and bit 1 gives hasCellTris.
    const std::uint8_t flag = t.flags.bytes[i];
    w.begin_object();
    w.key("id");
    w.string(t.surface_ids[i]);
    w.key("shape");
    w.begin_array();
    w.u64(size[0]);
    w.u64(size[1]);
    w.end_array();
    w.key("start");
    w.u64(t.cell_offsets[i]);
    w.key("hasCellArea");
    w.boolean((flag & 1) != 0);
    w.key("hasCellTris");
    w.boolean((flag & 2) != 0);
    w.key("attributes");
    w.begin_object();
    const std::array<double, 9> p = result::surface_placement_at(t.placements, i);
    // The nine placement doubles are written as three rows of three, each under
    // kPlacementNames[k].
    for (std::size_t k = 0; k < 3; ++k) {
      w.key(result::kPlacementNames[k]);
      w.begin_array();
      for (std::size_t j = 0; j < 3; ++j) w.f64(p[3 * k + j]);
      w.end_array();
    }
    const std::array<double, 4> row = result::surface_row_at(t.rows, i);
    for (std::size_t k = 0; k < 4; ++k) {
      w.key(kRow[k]);
      w.f64(row[k]);
    }
    w.end_object();
    w.end_object();
  }
  w.end_array();
  if (view.value_divisor) {
    w.key("valueDivisor");
    w.u64(*view.value_divisor);
  }
  w.end_object();
  // The root object comes from the table's own writer, spliced in as the last member.
  out.pop_back();
  out += ",\"attributes\":";
  out += result::surface_aggregates_json(t);
  out += '}';
  return out;
}

}  // namespace

Status<std::string> check_result_size(std::uint64_t size, std::uint64_t max_total_bytes) {
  // Only a size above the limit is refused. A size equal to it passes.
  if (size > max_total_bytes) return fail(std::string("frame byte limit exceeded"));
  return Ok{};
}

Result<DecodedResult, std::string> decode_result_frame(std::span<const std::uint8_t> bytes,
                                                       const ResultLimits& limits) {
  if (auto r = check_result_size(bytes.size(), limits.frame.max_total_bytes); !r) {
    return fail(std::move(r).error());
  }
  auto parsed = binary_frame::parse_frame(bytes, limits.frame);
  if (!parsed) return fail(parsed.error().message());
  const OmbfFrame& frame = parsed.value();
  DecodedResult out;
  // The stored text is a view into the parsed frame's metadata.
  out.stored = frame.metadata;
  switch (frame.family) {
    case FrameFamily::NumericGrid: {
      auto r = result::decode_numeric_grid(frame, limits.max_cells);
      if (!r) return fail(shown(r.error()));
      out.family = "numeric-grid";
      break;
    }
    case FrameFamily::CategoricalGrid: {
      const auto pair = grid_frame_sections(frame);
      if (!pair) return fail(shown(ResultError::contract_mismatch()));
      auto r = result::decode_categorical_grid(frame.metadata, pair->first, pair->second,
                                               limits.max_cells);
      if (!r) return fail(shown(r.error()));
      out.family = "categorical-grid";
      break;
    }
    case FrameFamily::Surfaces: {
      // Surfaces metadata is checked for UTF-8 before the schema version decides between
      // validating schema 1 and decoding with a rebuild.
      if (const auto fault = text::utf8_fault(frame.metadata)) {
        return fail(ResultError::metadata_invalid(text::utf8_fault_text(*fault)).message());
      }
      auto version = result::read_schema_version(frame.metadata);
      if (!version) return fail(shown(version.error()));
      if (version.value() == 1) {
        auto r = result::validate_surfaces_family(frame, limits.max_cells,
                                                  limits.max_triangle_values);
        if (!r) return fail(shown(r.error()));
      } else {
        auto r = result::decode_surfaces_family(frame, limits.max_cells,
                                                limits.max_triangle_values);
        if (!r) return fail(shown(r.error()));
        out.rebuilt = rebuilt_surface_metadata(r.value());
        out.has_rebuilt = true;
      }
      out.family = "surfaces";
      break;
    }
    case FrameFamily::Vector: {
      auto r = check_vector(frame, limits.max_cells);
      if (!r) return fail(shown(r.error()));
      out.family = "vector";
      break;
    }
    case FrameFamily::DaylightPoints: {
      auto metadata = result::read_daylight_metadata(frame.metadata);
      if (!metadata) {
        return fail(result::daylight_frame_refusal(metadata.error().message()).message());
      }
      // The sensor count is bounded before the daylight view is built. The view gets the frame
      // limits with max_sections set to the daylight section count.
      if (metadata.value().sensor_count > limits.max_cells) {
        return fail(shown(ResultError::shape_bound()));
      }
      FrameLimits daylight = limits.frame;
      daylight.max_sections = static_cast<std::uint32_t>(result::kDaylightSections);
      auto r = result::daylight_view_from_frame(bytes, daylight);
      if (!r) return fail(shown(r.error()));
      out.family = "daylight-points";
      break;
    }
    // Any other family is refused with the generic text.
    default: return fail(std::string(kUnsupported));
  }
  if (!out.has_rebuilt) {
    // Every family without rebuilt metadata must carry stored metadata that is valid UTF-8.
    if (const auto fault = text::utf8_fault(frame.metadata)) {
      return fail(text::utf8_fault_text(*fault));
    }
  }
  out.sections.reserve(frame.section_count);
  // Sections are collected only after every check has passed.
  for (FrameSectionIterator it(frame); auto s = it.next_frame_section();) {
    out.sections.push_back(*s);
  }
  return out;
}

std::string_view dtype_name(binary_frame::SectionDtype dtype) {
  static constexpr std::array<std::string_view, 10> kNames = {
      "", "u8", "u32", "i32", "f32", "f64", "u64", "i16", "f16", "u16"};
  const auto code = static_cast<std::uint8_t>(dtype);
  // Codes beyond the table give an empty view, and so does code 0.
  return code < kNames.size() ? kNames[code] : std::string_view{};
}

Result<std::string, std::string> canonical_metadata_json(std::string_view text,
                                                         std::uint32_t max_bytes,
                                                         std::uint16_t max_depth) {
  auto doc = json::parse(text);
  if (!doc) return fail(doc.error().message());
  auto written = json::canonical_metadata_text(doc.value().root(), max_bytes, max_depth);
  // Parse failures pass on the parser's message. Failures from the canonical writer are wrapped as
  // metadata_not_strict.
  if (!written) return fail(FrameError::metadata_not_strict(written.error().message()).message());
  return std::move(written).value();
}

}  // namespace om::result
