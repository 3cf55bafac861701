/*
 * Declares four plain error structs, each a Kind tag plus a few public fields whose meaning
 * depends on the kind. The static factories set exactly the fields that each kind's template
 * reads, and message() renders the text from per-kind templates. The trailing Count enumerator has
 * no factory and no template row.
 */
#pragma once
// Refusals of surface synthesis, surface result reading, surface merging and exact sensor
// batching. Errors of other areas that these embed (a result archive or frame refusal) are
// carried as their finished text.

#include <cstdint>
#include <string>

namespace om {

struct SurfgridError {
  enum class Kind : std::uint8_t { Message, MeshFailed, WorkBudget, Count };
  Kind kind;
  std::string text;   // Message: the text; MeshFailed: the mesh id
  std::string error;  // MeshFailed: the inner error text
  // Read only for WorkBudget: the region's grid cell count and the limit it exceeded.
  std::uint64_t cells = 0, budget = 0;

  static SurfgridError message_of(std::string text);
  static SurfgridError mesh_failed(std::string mesh_id, std::string error);
  static SurfgridError work_budget(std::uint64_t cells, std::uint64_t budget);
  std::string message() const;
};

struct SurfaceResultError {
  enum class Kind : std::uint8_t {
    ArchiveFailed, NotUtf8Json, InvalidJson, RetiredField, Message, BinaryInvalid, Count
  };
  Kind kind;
  // Holds the whole text for ArchiveFailed, Message and BinaryInvalid, the parse reason for
  // InvalidJson and the field name for RetiredField; it is empty for NotUtf8Json.
  std::string text;

  static SurfaceResultError archive_failed(std::string archive_error_text);
  static SurfaceResultError not_utf8_json();
  static SurfaceResultError invalid_json(std::string reason);
  static SurfaceResultError retired_field(std::string field);
  static SurfaceResultError message_of(std::string text);
  static SurfaceResultError binary_invalid(std::string frame_error_text);
  std::string message() const;
};

struct SurfaceMergeError {
  enum class Kind : std::uint8_t {
    NoResults, ShapeMismatch, DuplicateSurface, DuplicateBuilding, NonNumericCoordinate,
    SurfaceFailed, MixedSurfgridVersions, Count
  };
  Kind kind;
  // Per kind, s1 is the entry, the surface or building id, or the first entry. s2 is the entry,
  // group, inner error or second entry. s3 is used only for the entry of DuplicateBuilding.
  std::string s1, s2, s3;
  // The two surfgrid versions that MixedSurfgridVersions compares; zero for every other kind.
  std::uint32_t v1 = 0, v2 = 0;

  static SurfaceMergeError no_results();
  static SurfaceMergeError shape_mismatch(std::string entry);
  static SurfaceMergeError duplicate_surface(std::string surface_id, std::string entry);
  static SurfaceMergeError duplicate_building(std::string building_id, std::string group,
                                              std::string entry);
  static SurfaceMergeError non_numeric_coordinate();
  static SurfaceMergeError surface_failed(std::string surface_id, std::string error);
  static SurfaceMergeError mixed_surfgrid_versions(std::string first, std::uint32_t v1,
                                                   std::string second, std::uint32_t v2);
  std::string message() const;
};

struct ExactBatchError {
  enum class Kind : std::uint8_t { Message, AboveTarget, AboveWorkBudget, NoSensors, Count };
  Kind kind;
  std::string text;  // Message: the text; otherwise the building id
  // For AboveTarget these are the sensor count and target, for AboveWorkBudget the cell count and
  // budget, and zero for the other kinds.
  std::uint64_t a = 0, b = 0;

  static ExactBatchError message_of(std::string text);
  static ExactBatchError above_target(std::string building_id, std::uint64_t sensors,
                                      std::uint64_t target);
  static ExactBatchError above_work_budget(std::string building_id, std::uint64_t cells,
                                           std::uint64_t budget);
  static ExactBatchError no_sensors(std::string building_id);
  std::string message() const;
};

}  // namespace om
