/*
 * Collects one schema-2 geometry document column by column and writes it out as a checked frame.
 * Opening a group appends its name, and every entry pushed afterwards is tagged with the index of
 * the last name as an 8-bit code. Each entry also extends cumulative end columns that start at 0
 * and appends to text columns of bytes plus end offsets. write_geometry_metadata_v2 summarises the
 * table as counts and group names, and encode lays the columns and the caller's buffers out as 25
 * sections. encode then reads them back through decode_geometry_v2 and validate_geometry_v1,
 * applies the size limits, and only then writes the frame.
 */
#include "binary_geometry/geometry_table.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "binary_frame/frame_writer.h"
#include "binary_geometry/geometry_v1.h"
#include "json/json_reader.h"
#include "json/metadata_writer.h"
#include "json/string_escape.h"
#include "text/number_text.h"

namespace om {
namespace {

// Columns are handed to the frame writer as they lie in memory.
static_assert(std::endian::native == std::endian::little);

using binary_frame::FrameSection;
using binary_frame::SectionDtype;

// Group codes are stored as u8 and equal the index of the open group, so at most 256 groups fit:
// the 256th group gets code 255, and any entry pushed while more groups are open is refused.
constexpr std::size_t kMaxGroups = 256;

GeometryDocumentError invalid(std::string message) {
  return GeometryDocumentError::invalid(std::move(message));
}

// A canonical writer's refusal, shown as the frame layer's strict-metadata error.
GeometryDocumentError not_strict(const json::MetadataError& e) {
  return GeometryDocumentError::frame(FrameError::metadata_not_strict(e.message()));
}

// The section views the vector's own storage, so the vector must outlive the section and must not
// grow while the section is in use; the count is in elements, not bytes.
template <class T>
FrameSection section_of(std::uint16_t role, SectionDtype dtype, const std::vector<T>& values) {
  return {role, dtype, values.size(),
          {reinterpret_cast<const std::uint8_t*>(values.data()), values.size() * sizeof(T)}};
}

// Text is u8, so the element count is the byte length.
FrameSection text_section(std::uint16_t role, const std::string& bytes) {
  return {role, SectionDtype::U8, bytes.size(),
          {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}};
}

// A caller's buffer: a trailing partial element counts as one, so the read-back sees the bytes
// disagree with the count instead of dropping them.
FrameSection caller_section(std::uint16_t role, SectionDtype dtype,
                            std::span<const std::uint8_t> bytes) {
  // Rounding up turns, for example, 10 bytes of f32 into 3 elements, which claim 12 bytes; the
  // byte length then disagrees with the count and the read-back refuses it. An empty buffer gives
  // 0 elements.
  const std::uint64_t width = binary_frame::dtype_width(dtype);
  return {role, dtype, (bytes.size() + width - 1) / width, bytes};
}

}  // namespace

// Both lookups are linear. On refusal `target` is unchanged; on success the name is the last
// element, which is what the push methods treat as the open group.
GeometryTable::Status GeometryTable::open_group(std::vector<std::string>& target,
                                                std::span<const std::string_view> allowed,
                                                std::string_view name) {
  const bool known = std::find(allowed.begin(), allowed.end(), name) != allowed.end();
  if (!known || std::find(target.begin(), target.end(), name) != target.end()) {
    return fail(invalid("unknown or duplicate geometry group " + std::string(name)));
  }
  target.emplace_back(name);
  return Ok{};
}

GeometryTable::Status GeometryTable::push_text(TextColumn& column, std::string_view bytes) {
  // Written as a subtraction so the test itself cannot wrap: it keeps the column's total byte
  // length within u32, which every stored end offset needs.
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max() - column.bytes.size()) {
    return fail(invalid("text column overflow"));
  }
  column.bytes.append(bytes);
  // The end offset after this entry; an empty text pushes an end equal to the previous one, so it
  // still counts as an entry.
  column.ends.push_back(static_cast<std::uint32_t>(column.bytes.size()));
  return Ok{};
}

GeometryTable::Status GeometryTable::push_mesh_columns(std::string_view id,
                                                       std::uint64_t coordinate_values,
                                                       std::uint64_t index_values) {
  // An empty name list means no group was opened yet, so the entry has no group to belong to.
  if (mesh_group_names_.empty() || mesh_group_names_.size() > kMaxGroups) {
    return fail(invalid("an entry needs an open geometry group"));
  }
  // After opening "geometries" and then a second group, for example, every later mesh gets code 1.
  mesh_group_codes_.push_back(static_cast<std::uint8_t>(mesh_group_names_.size() - 1));
  std::uint64_t c = 0, i = 0;
  // The end columns start with 0, so back() always exists. With ends [0, 12] and a mesh of 9
  // coordinate values, the new end is 21.
  if (__builtin_add_overflow(coordinate_ends_.back(), coordinate_values, &c) ||
      __builtin_add_overflow(index_ends_.back(), index_values, &i)) {
    return fail(invalid("mesh offset overflow"));
  }
  coordinate_ends_.push_back(c);
  index_ends_.push_back(i);
  return push_text(mesh_ids_, id);
}

GeometryTable::Status GeometryTable::push_mesh_text(std::string_view id,
                                                    std::uint64_t coordinate_values,
                                                    std::uint64_t index_values,
                                                    std::string_view attributes_text) {
  // The columns come first and the attribute text second, so both text columns gain exactly one
  // entry per accepted mesh.
  if (auto s = push_mesh_columns(id, coordinate_values, index_values); !s) return s;
  return push_text(mesh_attributes_, attributes_text);
}

GeometryTable::Status GeometryTable::push_mesh(std::string_view id,
                                               std::uint64_t coordinate_values,
                                               std::uint64_t index_values,
                                               std::optional<json::Value> attributes) {
  if (auto s = push_mesh_columns(id, coordinate_values, index_values); !s) return s;
  // A missing value and an empty object both store empty text, the same as push_mesh_text with "".
  // Any other value goes through the canonical writer.
  if (!attributes || (attributes->is_object() && attributes->size() == 0)) {
    return push_text(mesh_attributes_, {});
  }
  auto text = json::canonical_json(*attributes, whole_floats_as_integers_);
  if (!text) return fail(not_strict(text.error()));
  return push_text(mesh_attributes_, text.value());
}

GeometryTable::Status GeometryTable::push_source_entry(std::string_view key, json::Value feature) {
  // The same open-group rule as meshes, applied to the source group list.
  if (source_group_names_.empty() || source_group_names_.size() > kMaxGroups) {
    return fail(invalid("an entry needs an open geometry group"));
  }
  source_group_codes_.push_back(static_cast<std::uint8_t>(source_group_names_.size() - 1));
  if (auto s = push_text(source_keys_, key); !s) return s;
  // Parts of the feature are moved into source_columns_; the returned text is what is left of it.
  const std::string rest = read_source_columns(feature, whole_floats_as_integers_, source_columns_);
  // The rest is compact JSON from a parsed value, so it reads back; the canonical writer then
  // sorts it and applies its own bounds.
  auto doc = json::parse(rest, {.max_depth = 1 << 20});
  // A failed re-parse is reported as a nesting-limit refusal of the strict metadata.
  if (!doc) return fail(not_strict(json::MetadataError(json::MetadataErrorKind::NestingLimit)));
  auto text = json::canonical_json(doc.value().root(), whole_floats_as_integers_);
  if (!text) return fail(not_strict(text.error()));
  return push_text(source_features_, text.value());
}

GeometryTable::Status GeometryTable::push_instance_group(std::string_view template_name,
                                                         std::span<const json::Value> ids) {
  // The registry version must be set before any instance group is pushed.
  if (!registry_version_) return fail(invalid("instance groups need a registry version"));
  if (auto s = push_text(template_names_, template_name); !s) return s;
  for (const json::Value id : ids) {
    // Each id becomes one text entry. Any value that is not a string stores empty text.
    if (auto s = push_text(instance_ids_, id.is_string() ? id.as_string() : std::string_view{}); !s) {
      return s;
    }
  }
  // instance_ends_ counts instances, not values. Groups of 3 and then 2 ids give [0, 3, 5].
  instance_ends_.push_back(instance_ends_.back() + ids.size());
  return Ok{};
}

GeometryTable::Status GeometryTable::push_sensors(std::span<const double> points,
                                                  std::optional<std::span<const double>> normals) {
  // If quantising fails, sensors_ keeps its previous value.
  auto columns = quantise_sensors(points, normals);
  if (!columns) return fail(std::move(columns).error());
  sensors_ = std::move(columns).value();
  return Ok{};
}

Result<std::string, GeometryDocumentError> write_geometry_metadata_v2(const GeometryTable& t) {
  // Written compact, then through the canonical writer, which orders the members and bounds the
  // text.
  std::string text = "{";
  // Writes "key":[...], with a trailing comma, like every member below.
  auto names = [&](std::string_view key, const std::vector<std::string>& list) {
    text += '"';
    text += key;
    text += "\":[";
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i) text += ',';
      json::append_json_string(text, list[i]);
    }
    text += "],";
  };
  // The instances member appears only once a registry version is set. templateCount is the number
  // of instance groups pushed, and instanceCount is the number of ids across them.
  if (t.registry_version_) {
    text += "\"instances\":{\"registryVersion\":";
    json::append_json_string(text, *t.registry_version_);
    text += ",\"templateCount\":";
    text::append_u64(text, t.template_names_.size());
    text += ",\"instanceCount\":";
    text::append_u64(text, t.instance_ids_.size());
    text += "},";
  }
  text += "\"meshCount\":";
  // One group code was pushed per mesh, so this is the mesh count.
  text::append_u64(text, t.mesh_group_codes_.size());
  text += ',';
  names("meshGroups", t.mesh_group_names_);
  text += "\"schemaVersion\":2,";
  if (t.sensors_) {
    text += "\"sensors\":";
    // The sensor header text is spliced in as written, and the parse below has to accept it.
    text += write_sensor_header(t.sensors_->header);
    text += ',';
  }
  text += "\"sourceEntryCount\":";
  text::append_u64(text, t.source_group_codes_.size());
  text += ',';
  names("sourceGroups", t.source_group_names_);
  // sourceGroups is always written last and always ends in a comma, so replacing that comma closes
  // the object.
  text.back() = '}';
  auto doc = json::parse(text);
  if (!doc) return fail(invalid("geometry metadata could not be written"));
  // The canonical writer re-orders the members and refuses text deeper than kGeometryTextDepth or
  // longer than kV2MetadataBytes.
  auto canonical = json::canonical_metadata_text(doc.value().root(), kV2MetadataBytes,
                                                 kGeometryTextDepth);
  if (!canonical) return fail(not_strict(canonical.error()));
  return std::move(canonical).value();
}

Result<RawBuffer, GeometryDocumentError> GeometryTable::encode(
    std::span<const std::uint8_t> coordinates, std::span<const std::uint8_t> indices,
    std::span<const std::uint8_t> instance_tuples, std::uint64_t max_total_bytes) && {
  auto metadata = write_geometry_metadata_v2(*this);
  if (!metadata) return fail(std::move(metadata).error());
  const std::string& meta = metadata.value();

  const std::vector<std::uint8_t>& flags = source_columns_.integral;
  // The flags are packed one bit each, lowest bit first. Ten flags need 2 bytes, and flag 9 lands
  // in bit 1 of byte 1.
  std::vector<std::uint8_t> bitmap((flags.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < flags.size(); ++i) {
    bitmap[i / 8] = static_cast<std::uint8_t>(bitmap[i / 8] | (flags[i] << (i % 8)));
  }
  // With no sensors, roles 24 and 25 still exist as empty sections. The static keeps the
  // referenced empty vector alive while the sections view it.
  static const std::vector<std::uint16_t> kNoCodes;
  const std::vector<std::uint16_t>& points = sensors_ ? sensors_->points : kNoCodes;
  const std::vector<std::uint16_t>& normals = sensors_ ? sensors_->normals : kNoCodes;

  // Section k holds role k+1. The first three are the caller's buffers and the rest view this
  // table's members, which must stay unchanged until the frame is written.
  const std::array<FrameSection, 25> sections = {
      caller_section(1, SectionDtype::F32, coordinates),
      caller_section(2, SectionDtype::U32, indices),
      caller_section(3, SectionDtype::F32, instance_tuples),
      section_of(4, SectionDtype::U8, mesh_group_codes_),
      section_of(5, SectionDtype::U64, coordinate_ends_),
      section_of(6, SectionDtype::U64, index_ends_),
      text_section(7, mesh_ids_.bytes),
      section_of(8, SectionDtype::U32, mesh_ids_.ends),
      text_section(9, mesh_attributes_.bytes),
      section_of(10, SectionDtype::U32, mesh_attributes_.ends),
      text_section(11, instance_ids_.bytes),
      section_of(12, SectionDtype::U32, instance_ids_.ends),
      text_section(13, template_names_.bytes),
      section_of(14, SectionDtype::U32, template_names_.ends),
      section_of(15, SectionDtype::U64, instance_ends_),
      section_of(16, SectionDtype::U8, source_group_codes_),
      text_section(17, source_keys_.bytes),
      section_of(18, SectionDtype::U32, source_keys_.ends),
      text_section(19, source_features_.bytes),
      section_of(20, SectionDtype::U32, source_features_.ends),
      section_of(21, SectionDtype::U32, source_columns_.structure),
      section_of(22, SectionDtype::F64, source_columns_.coordinates),
      section_of(23, SectionDtype::U8, bitmap),
      section_of(24, SectionDtype::U16, points),
      section_of(25, SectionDtype::U16, normals),
  };

  // The read-back: what the readers would refuse is never returned.
  auto document = decode_geometry_v2(meta, sections);
  if (!document) return fail(std::move(document).error());
  // Mesh and instance counts are left unbounded here; only the frame-level limits taken from
  // max_total_bytes, the metadata cap, the 25 sections and the text depth apply.
  const binary_frame::FrameLimits limits{max_total_bytes, max_total_bytes, kV2MetadataBytes,
                                  static_cast<std::uint32_t>(sections.size()),
                                  kGeometryTextDepth};
  const GeometryLimits geometry_limits{limits, std::numeric_limits<std::uint64_t>::max(),
                                       std::numeric_limits<std::uint64_t>::max()};
  std::optional<FrameSection> instances;
  // sections[2] always exists, even when empty, but validate_instances refuses an instance section
  // without instance metadata, so it is passed only when the decoded document declares instances.
  if (document.value().has_instances) instances = sections[2];
  if (auto check = validate_geometry_v1(document.value().metadata, sections[0], sections[1],
                                        instances, geometry_limits);
      !check) {
    return fail(std::move(check).error());
  }

  // The limits are checked in the order metadata, section element counts, then total length, so a
  // refusal names the first limit that was hit.
  if (meta.size() > kV2MetadataBytes) {
    return fail(GeometryDocumentError::frame(FrameError::limit_exceeded(FrameLimit::MetadataBytes)));
  }
  for (const FrameSection& s : sections) {
    if (s.count > max_total_bytes) {
      return fail(
          GeometryDocumentError::frame(FrameError::limit_exceeded(FrameLimit::SectionElements)));
    }
  }
  // The length computation can itself fail, and its error is passed through as a frame error.
  auto total = binary_frame::canonical_frame_length(meta.size(), sections);
  if (!total) return fail(GeometryDocumentError::frame(std::move(total).error()));
  if (total.value() > max_total_bytes) {
    return fail(GeometryDocumentError::frame(FrameError::limit_exceeded(FrameLimit::TotalBytes)));
  }
  auto bytes = binary_frame::write_frame(static_cast<std::uint16_t>(binary_frame::FrameFamily::Geometry), meta,
                                  sections, total.value());
  if (!bytes) return fail(GeometryDocumentError::frame(std::move(bytes).error()));
  return std::move(bytes).value();
}

}  // namespace om
