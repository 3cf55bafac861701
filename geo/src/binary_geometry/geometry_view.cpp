/*
 * Renders a geometry frame as the JSON view text. `geometry_document_json` parses the frame under
 * `kGeometryViewLimits` and picks the schema by section count: 25 for schema 2, two or three for
 * schema 1. It decodes the metadata and runs `validate_geometry_v1` on the result. Only a document
 * that passes reaches `write_geometry_view`, which writes keys in a fixed order.
 */
#include "binary_geometry/geometry_view.h"

#include "binary_frame/frame_reader.h"
#include "binary_geometry/geometry_v1.h"
#include "binary_geometry/geometry_v2.h"
#include "json/compact_writer.h"

namespace om {
namespace {

void write_coordinate_triples(json::CompactStream& w, const std::vector<double>& values) {
  w.begin_array();
  // Writes each whole x, y, z triple as its own array; one or two trailing values are not written.
  for (std::size_t i = 0; i + 2 < values.size(); i += 3) {
    w.begin_array();
    w.f64(values[i]);
    w.f64(values[i + 1]);
    w.f64(values[i + 2]);
    w.end_array();
  }
  w.end_array();
}

}  // namespace

std::string write_geometry_view(const GeometryMetadata& m, const ViewSensors* sensors) {
  std::string out;
  json::CompactStream w(out, text::FloatLayout::Canonical);
  w.begin_object();
  w.key("metadata");
  w.begin_object();
  w.key("schemaVersion");
  w.u64(m.schema_version);
  w.key("groups");
  w.begin_array();
  for (const MeshGroup& g : m.groups) {
    w.begin_object();
    w.key("name");
    w.string(g.name);
    w.key("meshes");
    w.begin_array();
    for (const MeshSpan& mesh : g.meshes) {
      w.begin_object();
      w.key("id");
      w.string(mesh.id);
      w.key("coordinateStart");
      w.u64(mesh.coordinate_start);
      w.key("coordinateCount");
      w.u64(mesh.coordinate_count);
      w.key("indexStart");
      w.u64(mesh.index_start);
      w.key("indexCount");
      w.u64(mesh.index_count);
      // Members without content are left out rather than written as null: attributes here, and
      // likewise instances, sources and an empty sourceOrder below.
      if (mesh.has_attributes()) {
        w.key("attributes");
        w.value(mesh.attributes.value.value());
      }
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
  if (m.instances) {
    w.key("instances");
    w.begin_object();
    w.key("registryVersion");
    w.string(m.instances->registry_version);
    w.key("groups");
    w.begin_array();
    for (const InstanceGroup& g : m.instances->groups) {
      w.begin_object();
      w.key("template");
      w.string(g.template_name);
      w.key("ids");
      w.begin_array();
      for (const std::string& id : g.ids) w.string(id);
      w.end_array();
      w.key("start");
      w.u64(g.start);
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  if (m.has_sources()) {
    w.key("sources");
    w.value(m.sources.value.value());
  }
  if (!m.source_order.value.entries.empty()) {
    w.key("sourceOrder");
    w.begin_object();
    // Written in `entries` order, which the schema-2 reader sorts by group name.
    for (const auto& [name, keys] : m.source_order.value.entries) {
      w.key(name);
      w.begin_array();
      for (const std::string& k : keys) w.string(k);
      w.end_array();
    }
    w.end_object();
  }
  w.end_object();
  w.key("sensors");
  // The `sensors` key is written on every call: null without sensors, and with only points
  // `normals` inside is null.
  if (!sensors) {
    w.null();
  } else {
    w.begin_object();
    w.key("points");
    write_coordinate_triples(w, sensors->points);
    w.key("normals");
    if (sensors->normals) write_coordinate_triples(w, *sensors->normals);
    else w.null();
    w.end_object();
  }
  w.end_object();
  return out;
}

Result<std::string, GeometryDocumentError> geometry_document_json(
    std::span<const std::uint8_t> bytes) {
  auto parsed = binary_frame::parse_frame(bytes, kGeometryViewLimits);
  if (!parsed) return fail(GeometryDocumentError::frame(std::move(parsed).error()));
  const binary_frame::OmbfFrame& f = parsed.value();
  if (f.family != binary_frame::FrameFamily::Geometry) {
    return fail(GeometryDocumentError::invalid("expected the geometry family"));
  }
  const std::vector<binary_frame::FrameSection> sections = binary_frame::collect_frame_sections(f);
  // Mesh and instance counts are unbounded here; only the per-section element bound of the view
  // limits is applied.
  const GeometryLimits limits{kGeometryViewLimits, UINT64_MAX, UINT64_MAX};
  // A count of 25 selects schema 2 before any metadata is read; the decoded model then passes the
  // same schema-1 check, with role 3 passed only when the document has an instance registry.
  if (sections.size() == V2_SECTION_ROLES.size()) {
    auto document = decode_geometry_v2(f.metadata, sections);
    if (!document) return fail(std::move(document).error());
    const GeometryDocument& d = document.value();
    std::optional<binary_frame::FrameSection> instances;
    if (d.has_instances) instances = sections[2];
    if (auto check = validate_geometry_v1(d.metadata, sections[0], sections[1], instances, limits);
        !check) {
      return fail(std::move(check).error());
    }
    return write_geometry_view(d.metadata, d.sensors ? &*d.sensors : nullptr);
  }
  // Schema 1 has coordinates and indices plus an optional third instance section; any other count
  // is refused.
  if (sections.size() != 2 && sections.size() != 3) {
    return fail(GeometryDocumentError::invalid("unknown geometry section"));
  }
  auto metadata = decode_geometry_v1(f.metadata, kGeometryViewLimits.max_metadata_bytes,
                                     kGeometryViewLimits.max_metadata_depth);
  if (!metadata) return fail(std::move(metadata).error());
  std::optional<binary_frame::FrameSection> instances;
  if (sections.size() == 3) instances = sections[2];
  if (auto check = validate_geometry_v1(metadata.value(), sections[0], sections[1], instances, limits);
      !check) {
    return fail(std::move(check).error());
  }
  // Schema 1 carries no sensors, so the view writes null for them.
  return write_geometry_view(metadata.value(), nullptr);
}

}  // namespace om
