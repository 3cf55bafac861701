#include "binary_result/result_contract.h"

#include <algorithm>
#include <cstring>

#include "binary_frame/frame_reader.h"
#include "text/number_text.h"

namespace om::result {
namespace {

struct VersionOnly {
  std::uint8_t schema_version;
};
struct RootOnly {
  json::Defaulted<ResultAttributes> root;
};

}  // namespace
}  // namespace om::result

template <>
struct om::json::Record<om::result::VersionOnly> : om::json::RecordDefaults {
  static constexpr std::string_view name = "ResultVersion";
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

using frame::FrameSection;
using frame::SectionDtype;

Result<std::uint8_t, ResultError> read_schema_version(std::string_view metadata) {
  auto r = json::read_typed<VersionOnly>(metadata);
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
  if (values.role != 1 || !known || values.count != cells) {
    return fail(ResultError::contract_mismatch());
  }
  if (d == SectionDtype::I16) {
    if (!value_divisor || *value_divisor < 1 || *value_divisor > kMaxValueDivisor) {
      return fail(ResultError::metadata_invalid("i16 values require valueDivisor in 1..=1000000"));
    }
  } else if (value_divisor) {
    return fail(ResultError::metadata_invalid("valueDivisor is only valid for i16 values"));
  }
  if (cells > UINT64_MAX - 7) return fail(ResultError::shape_bound());
  const std::uint64_t bitmap_bytes = (cells + 7) / 8;
  if (validity.role != 2 || validity.dtype != SectionDtype::U8 || validity.count != bitmap_bytes ||
      validity.bytes.size() != bitmap_bytes) {
    return fail(ResultError::validity_bitmap());
  }
  const std::uint8_t* bits = validity.bytes.data();
  if (cells % 8 != 0 && (bits[bitmap_bytes - 1] >> (cells % 8)) != 0) {
    return fail(ResultError::validity_bitmap());
  }
  if (cells == 0) return Ok{};
  const std::uint64_t w = frame::dtype_width(d);
  std::uint64_t span = 0;
  if (__builtin_mul_overflow(cells, w, &span)) return fail(ResultError::shape_bound());
  if (span > values.bytes.size()) return fail(ResultError::contract_mismatch());
  const std::uint8_t* v = values.bytes.data();
  for (std::uint64_t i = 0; i < cells; ++i) {
    const std::uint8_t* slot = v + i * w;
    const bool present = (bits[i >> 3] >> (i & 7)) & 1;
    if (!present) {
      if (!std::all_of(slot, slot + w, [](std::uint8_t b) { return b == 0; })) {
        return fail(ResultError::missing_not_zero());
      }
      continue;
    }
    bool finite = true;
    switch (d) {
      case SectionDtype::F32: {
        std::uint32_t x;
        std::memcpy(&x, slot, 4);
        finite = (x & 0x7FFFFFFFu) <= 0x7F7FFFFFu;
        break;
      }
      case SectionDtype::F64: {
        std::uint64_t x;
        std::memcpy(&x, slot, 8);
        finite = (x & 0x7FFFFFFFFFFFFFFFull) <= 0x7FEFFFFFFFFFFFFFull;
        break;
      }
      case SectionDtype::F16: {
        std::uint16_t x;
        std::memcpy(&x, slot, 2);
        finite = (x & 0x7C00u) != 0x7C00u;
        break;
      }
      default: break;
    }
    if (!finite) return fail(ResultError::non_finite_value());
  }
  return Ok{};
}

Result<std::vector<FrameSection>, ResultError> surface_frame_sections(
    const frame::OmbfFrame& frame) {
  if (frame.family != frame::FrameFamily::Surfaces) return fail(ResultError::family_mismatch());
  std::vector<FrameSection> out;
  frame::FrameSectionIterator it(frame);
  while (auto s = it.next_frame_section()) {
    if (out.size() == kMaxSurfaceSections) return fail(ResultError::contract_mismatch());
    out.push_back(*s);
  }
  return out;
}

}  // namespace om::result
