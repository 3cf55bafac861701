#include "errors/surface_errors.h"

#include "core/message.h"

namespace om {

SurfgridError SurfgridError::message_of(std::string text) {
  return {Kind::Message, std::move(text), {}};
}
SurfgridError SurfgridError::mesh_failed(std::string mesh_id, std::string error) {
  return {Kind::MeshFailed, std::move(mesh_id), std::move(error)};
}
SurfgridError SurfgridError::work_budget(std::uint64_t cells, std::uint64_t budget) {
  return {Kind::WorkBudget, {}, {}, cells, budget};
}
std::string SurfgridError::message() const {
  switch (kind) {
    case Kind::Message: return text;
    case Kind::MeshFailed: return format_message("mesh {0}: {1}", {std::string_view(text), std::string_view(error)});
    case Kind::WorkBudget:
      return format_message("surfgrid region grid cells {0} exceed work budget {1}", {cells, budget});
  }
  return text;
}

SurfaceResultError SurfaceResultError::archive_failed(std::string t) { return {Kind::ArchiveFailed, std::move(t)}; }
SurfaceResultError SurfaceResultError::not_utf8_json() { return {Kind::NotUtf8Json, {}}; }
SurfaceResultError SurfaceResultError::invalid_json(std::string t) { return {Kind::InvalidJson, std::move(t)}; }
SurfaceResultError SurfaceResultError::retired_field(std::string t) { return {Kind::RetiredField, std::move(t)}; }
SurfaceResultError SurfaceResultError::message_of(std::string t) { return {Kind::Message, std::move(t)}; }
SurfaceResultError SurfaceResultError::binary_invalid(std::string t) { return {Kind::BinaryInvalid, std::move(t)}; }
std::string SurfaceResultError::message() const {
  switch (kind) {
    case Kind::ArchiveFailed:
    case Kind::Message: return text;
    case Kind::NotUtf8Json: return "result archive is not valid UTF-8 JSON";
    case Kind::InvalidJson: return "invalid JSON surface result: " + text;
    case Kind::RetiredField:
      return "malformed JSON result document: retired mixed-result field `" + text +
             "` is not accepted";
    case Kind::BinaryInvalid: return "binary surface result is invalid: " + text;
  }
  return text;
}

SurfaceMergeError SurfaceMergeError::no_results() { return {Kind::NoResults, {}, {}, {}}; }
SurfaceMergeError SurfaceMergeError::shape_mismatch(std::string e) { return {Kind::ShapeMismatch, std::move(e), {}, {}}; }
SurfaceMergeError SurfaceMergeError::duplicate_surface(std::string id, std::string e) {
  return {Kind::DuplicateSurface, std::move(id), std::move(e), {}};
}
SurfaceMergeError SurfaceMergeError::duplicate_building(std::string id, std::string g, std::string e) {
  return {Kind::DuplicateBuilding, std::move(id), std::move(g), std::move(e)};
}
SurfaceMergeError SurfaceMergeError::non_numeric_coordinate() { return {Kind::NonNumericCoordinate, {}, {}, {}}; }
SurfaceMergeError SurfaceMergeError::surface_failed(std::string id, std::string error) {
  return {Kind::SurfaceFailed, std::move(id), std::move(error), {}};
}
SurfaceMergeError SurfaceMergeError::mixed_surfgrid_versions(std::string first, std::uint32_t a,
                                                             std::string second, std::uint32_t b) {
  return {Kind::MixedSurfgridVersions, std::move(first), std::move(second), {}, a, b};
}
std::string SurfaceMergeError::message() const {
  switch (kind) {
    case Kind::NoResults: return "No surface results to merge";
    case Kind::ShapeMismatch:
      return format_message("Response shape mismatch for entry {0}: expected a surface-shaped response",
                            {Quoted{s1}});
    case Kind::DuplicateSurface:
      return format_message("duplicate surface id {0} while merging entry {1}", {Quoted{s1}, Quoted{s2}});
    case Kind::DuplicateBuilding:
      return format_message("duplicate building id {0} in aggregates group {1} while merging entry {2}",
                            {Quoted{s1}, Quoted{s2}, Quoted{s3}});
    case Kind::NonNumericCoordinate: return "surface response contains a non-numeric coordinate";
    case Kind::SurfaceFailed:
      return format_message("surface {0}: {1}", {Quoted{s1}, std::string_view(s2)});
    case Kind::MixedSurfgridVersions:
      return format_message(
          "mixed surface-grid versions: entry {0} was synthesized with surfgrid-version {1}, "
          "entry {2} with {3}. The jobs of one result follow different sensor rules (see "
          "docs/surface-grid-versions.md); run the area again instead of merging a retry across "
          "the server upgrade",
          {Quoted{s1}, std::uint64_t{v1}, Quoted{s2}, std::uint64_t{v2}});
  }
  return s1;
}

ExactBatchError ExactBatchError::message_of(std::string t) { return {Kind::Message, std::move(t)}; }
ExactBatchError ExactBatchError::above_target(std::string id, std::uint64_t s, std::uint64_t t) {
  return {Kind::AboveTarget, std::move(id), s, t};
}
ExactBatchError ExactBatchError::above_work_budget(std::string id, std::uint64_t c, std::uint64_t b) {
  return {Kind::AboveWorkBudget, std::move(id), c, b};
}
ExactBatchError ExactBatchError::no_sensors(std::string id) { return {Kind::NoSensors, std::move(id)}; }
std::string ExactBatchError::message() const {
  switch (kind) {
    case Kind::Message: return text;
    case Kind::AboveTarget:
      return format_message("building {0} retains {1} surface sensors, above the exact per-job target of {2}",
                            {Quoted{text}, a, b});
    case Kind::AboveWorkBudget:
      return format_message("building {0} has {1} surfgrid region grid cells, above the exact-count work budget of {2}",
                            {Quoted{text}, a, b});
    case Kind::NoSensors:
      return format_message("building {0} has no retained surface sensors at the requested mode and grid size",
                            {Quoted{text}});
  }
  return text;
}

}  // namespace om
