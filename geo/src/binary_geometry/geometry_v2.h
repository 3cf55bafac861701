#pragma once
// Schema 2 of the geometry document: the layout the kernel writes. One frame of family 1 with
// exactly 25 typed sections in a fixed role order (`V2_SECTION_ROLES`), every variable-length
// item held as columns (texts as bytes plus 32-bit end offsets, values plus 64-bit end offsets),
// source features with their coordinates in columns, and sensors quantised to 16 bits.
//
// `decode_geometry_v2` reads it into the one document model every schema shares (schemaVersion
// 2), so the full check and the view treat both schemas alike. It checks the layout of the
// columns; binding the mesh and instance sections to their spans is the full check's work
// (`validate_geometry_v1`), which callers run on the result: role 3 is the instance section when
// `has_instances`, else there is none.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "binary_frame/frame_format.h"
#include "binary_geometry/geometry_document_error.h"
#include "binary_geometry/geometry_metadata.h"
#include "binary_geometry/sensor_columns.h"
#include "core/result.h"
#include "json/json_record.h"

namespace om {

struct SectionRole {
  std::uint16_t role;
  binary_frame::SectionDtype dtype;
};

inline constexpr std::array<SectionRole, 25> V2_SECTION_ROLES = {{
    {1, binary_frame::SectionDtype::F32},  // mesh coordinates
    {2, binary_frame::SectionDtype::U32},  // mesh indices
    {3, binary_frame::SectionDtype::F32},  // instance tuples, 4 per instance
    {4, binary_frame::SectionDtype::U8},   // mesh group code per mesh
    {5, binary_frame::SectionDtype::U64},  // coordinate end offsets
    {6, binary_frame::SectionDtype::U64},  // index end offsets
    {7, binary_frame::SectionDtype::U8},   // mesh id texts
    {8, binary_frame::SectionDtype::U32},
    {9, binary_frame::SectionDtype::U8},   // mesh attribute texts
    {10, binary_frame::SectionDtype::U32},
    {11, binary_frame::SectionDtype::U8},  // instance id texts
    {12, binary_frame::SectionDtype::U32},
    {13, binary_frame::SectionDtype::U8},  // template name texts
    {14, binary_frame::SectionDtype::U32},
    {15, binary_frame::SectionDtype::U64},  // instance end offsets per template
    {16, binary_frame::SectionDtype::U8},   // source group code per entry
    {17, binary_frame::SectionDtype::U8},   // source key texts
    {18, binary_frame::SectionDtype::U32},
    {19, binary_frame::SectionDtype::U8},  // source feature texts
    {20, binary_frame::SectionDtype::U32},
    {21, binary_frame::SectionDtype::U32},  // source structure column
    {22, binary_frame::SectionDtype::F64},  // source coordinate column
    {23, binary_frame::SectionDtype::U8},   // integral bitmap of the coordinate column
    {24, binary_frame::SectionDtype::U16},  // sensor point codes
    {25, binary_frame::SectionDtype::U16},  // sensor normal codes
}};

inline constexpr std::array<std::string_view, 8> V2_MESH_GROUPS = kKnownMeshGroups;
inline constexpr std::array<std::string_view, 2> V2_SOURCE_GROUPS = {"vegetation",
                                                                     "ground-materials"};

inline constexpr std::uint32_t kV2MetadataBytes = 16384;
inline constexpr std::uint16_t kGeometryTextDepth = 32;

struct InstanceSummary {
  std::string registry_version;
  std::uint64_t template_count;
  std::uint64_t instance_count;
};

struct GeometryMetadataV2 {
  std::uint16_t schema_version;
  std::vector<std::string> mesh_groups;
  std::uint64_t mesh_count;
  std::optional<InstanceSummary> instances;
  std::vector<std::string> source_groups;
  std::uint64_t source_entry_count;
  std::optional<SensorHeader> sensors;
};

// Texts back to back and their end offsets (a leading 0, then one per text).
struct TextColumn {
  std::string bytes;
  std::vector<std::uint32_t> ends{0};

  std::size_t size() const { return ends.size() - 1; }
};

// The reader's result. The model's generic values borrow texts this document owns.
struct GeometryDocument {
  GeometryMetadata metadata;
  std::optional<DecodedSensors> sensors;
  bool has_instances = false;
  std::vector<std::unique_ptr<std::string>> owned_texts;
};

Result<GeometryDocument, GeometryDocumentError> decode_geometry_v2(
    std::string_view metadata, std::span<const binary_frame::FrameSection> sections);

// The steps of the reader, each on its own section views.

// Names unique and in `allowed`; `expected` codes, never decreasing, each below the name count.
Status<GeometryDocumentError> check_group_codes(const binary_frame::FrameSection& codes,
                                                std::uint64_t expected,
                                                std::span<const std::string> names,
                                                std::span<const std::string_view> allowed);

// n + 1 offsets (32- or 64-bit) starting at 0, never decreasing, ending at `total`; widened.
Result<std::vector<std::uint64_t>, GeometryDocumentError> read_offsets(
    const binary_frame::FrameSection& offsets, std::uint64_t items, std::uint64_t total);

// `items` UTF-8 texts borrowed from `bytes`.
Result<std::vector<std::string_view>, GeometryDocumentError> read_text_column(
    const binary_frame::FrameSection& bytes, const binary_frame::FrameSection& offsets, std::uint64_t items);

// A text under the strict metadata check (depth 32), read as a JSON object into `out`.
Status<GeometryDocumentError> parse_geometry_text(std::string_view text, json::OwnedValue& out);

// The source entries into `sources` and `sourceOrder` of `into`, texts owned by `owned`.
Status<GeometryDocumentError> read_source_columns_v2(
    const GeometryMetadataV2& metadata, std::span<const binary_frame::FrameSection> sections,
    GeometryMetadata& into, std::vector<std::unique_ptr<std::string>>& owned);

}  // namespace om

template <>
struct om::json::Record<om::InstanceSummary> : om::json::RecordDefaults {
  static constexpr std::string_view name = "InstanceSummary";
  static constexpr RecordForms forms = RecordForms::ObjectOnly;
  static constexpr UnknownFields unknown = UnknownFields::Refuse;
  static constexpr auto fields =
      std::tuple{json::field("registryVersion", &InstanceSummary::registry_version),
                 json::field("templateCount", &InstanceSummary::template_count),
                 json::field("instanceCount", &InstanceSummary::instance_count)};
};

template <>
struct om::json::Record<om::GeometryMetadataV2> : om::json::RecordDefaults {
  static constexpr std::string_view name = "GeometryMetadataV2";
  static constexpr RecordForms forms = RecordForms::ObjectOnly;
  static constexpr UnknownFields unknown = UnknownFields::Refuse;
  static constexpr auto fields =
      std::tuple{json::field("schemaVersion", &GeometryMetadataV2::schema_version),
                 json::field("meshGroups", &GeometryMetadataV2::mesh_groups),
                 json::field("meshCount", &GeometryMetadataV2::mesh_count),
                 json::field("instances", &GeometryMetadataV2::instances),
                 json::field("sourceGroups", &GeometryMetadataV2::source_groups),
                 json::field("sourceEntryCount", &GeometryMetadataV2::source_entry_count),
                 json::field("sensors", &GeometryMetadataV2::sensors)};
};
