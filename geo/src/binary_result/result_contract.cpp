/*
 * Implements the checks that every result frame decoder shares. Two small records read only
 * `schemaVersion` or only `root` from the metadata, for callers that need one member before the
 * full family record. The numeric values check verifies role, dtype and count first, then the
 * divisor, then the bitmap, and only then scans the cells. The surfaces accessor copies section
 * views up to a fixed count.
 */
#include "binary_result/result_contract.h"


#include "binary_frame/frame_reader.h"
#include "binary_result/cell_scan.h"
#include "text/number_text.h"

namespace om::result {
namespace {

// Declares only `schemaVersion`, so reading it picks up that member alone.
struct VersionOnly {
  std::uint8_t schema_version;
};
// Declares only `root`. Defaulted lets an absent `root` yield an empty map.
struct RootOnly {
  json::Defaulted<ResultAttributes> root;
};

}  // namespace
}  // namespace om::result

template <>
struct om::json::Record<om::result::VersionOnly> : om::json::RecordDefaults {
  static constexpr std::string_view name = "ResultVersion";
  // The metadata must be a JSON object, not some other record form.
  static constexpr RecordForms forms = RecordForms::ObjectOnly;
  static constexpr auto fields =
      std::tuple{json::field("schemaVersion", &om::result::VersionOnly::schema_version)};
};
template <>
struct om::json::Record<om::result::RootOnly> : om::json::RecordDefaults {
  static constexpr std::string_view name = "ResultAttributes";
  static constexpr RecordForms forms = RecordForms::ObjectOnly;
  static constexpr auto fields = std::tuple{json::field("root", &om::result::RootOnly::root)};
};

namespace om::result {

using binary_frame::FrameSection;
using binary_frame::SectionDtype;

Result<std::uint8_t, ResultError> read_schema_version(std::string_view metadata) {
  auto r = json::read_typed<VersionOnly>(metadata);
  // Reader failures are reported as metadata_invalid, with the reader's message kept.
  if (!r) return fail(ResultError::metadata_invalid(r.error().message()));
  return r.value().schema_version;
}

void write_schema_version(std::string& out, std::uint8_t version, bool first_member) {
  if (!first_member) out += ',';
  out += "\"schemaVersion\":";
  text::append_u64(out, version);
}

Result<ResultAttributes, ResultError> read_result_attributes(std::string_view metadata) {
  auto r = json::read_typed<RootOnly>(metadata);
  if (!r) return fail(ResultError::metadata_invalid(r.error().message()));
  return std::move(r.value().root.value);
}

Status<ResultError> check_reserved_result_fields(const ResultAttributes& attributes) {
  // Compares every attribute key with each of the 20 reserved names. The first match ends the
  // check.
  for (const auto& [key, value] : attributes.entries) {
    for (std::string_view reserved : kReservedResultFields) {
      if (reserved.size() == key.size() && reserved == key) return fail(ResultError::reserved_shadow());
    }
  }
  return Ok{};
}

Status<ResultError> check_numeric_values_section(const FrameSection& values,
                                                 const FrameSection& validity,
                                                 std::uint64_t cells,
                                                 std::optional<std::uint32_t> value_divisor) {
  const SectionDtype d = values.dtype;
  const bool known = d == SectionDtype::F32 || d == SectionDtype::F64 || d == SectionDtype::I16 ||
                     d == SectionDtype::F16;
  // Role, dtype and one value per cell are checked before the divisor and the bitmap.
  if (values.role != 1 || !known || values.count != cells) {
    return fail(ResultError::contract_mismatch());
  }
  if (auto r = check_value_divisor(d, value_divisor); !r) return r;
  // Refuses counts within 7 of the uint64 maximum, where rounding the cell count up to whole
  // bitmap bytes would wrap.
  if (cells > UINT64_MAX - 7) return fail(ResultError::shape_bound());
  if (validity.role != 2) return fail(ResultError::validity_bitmap());
  if (auto r = check_validity_bitmap(validity, cells); !r) return r;
  // The cell scan runs last, after every size has been confirmed.
  return scan_cells(values, validity.bytes.data(), cells);
}

Result<std::vector<FrameSection>, ResultError> surface_frame_sections(
    const binary_frame::OmbfFrame& frame) {
  if (frame.family != binary_frame::FrameFamily::Surfaces) return fail(ResultError::family_mismatch());
  std::vector<FrameSection> out;
  binary_frame::FrameSectionIterator it(frame);
  while (auto s = it.next_frame_section()) {
    // A 19th section is refused. Up to 18 are collected.
    if (out.size() == kMaxSurfaceSections) return fail(ResultError::contract_mismatch());
    out.push_back(*s);
  }
  return out;
}

}  // namespace om::result
