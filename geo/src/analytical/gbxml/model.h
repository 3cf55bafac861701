/*
 * Declares the in-memory analytical model the gbXML reader fills and model_json writes: five
 * record types, their enums, and a word table for each enum that gives its JSON spelling. Zones,
 * surfaces and openings refer to each other by string id, not by index. Each optional member that
 * is absent is left out of the JSON.
 */
#pragma once
// The analytical building model (version 1): zones, surfaces, openings, constructions and
// shades in SI units with +Y true north, and the counted warning lines. The gbXML reader fills
// it; model_json.h writes it. Optional members are left out of the JSON when absent.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analytical/geom.h"
#include "core/word_table.h"

namespace om::gbxml {

using analytical::Point3;
using analytical::Polygon;

enum class ModelSource : std::uint8_t { Gbxml, User };
enum class DimensionConvention : std::uint8_t { Internal, Centreline, External };
enum class SurfaceKind : std::uint8_t { Wall, Roof, Floor };
enum class Boundary : std::uint8_t { Outdoors, Ground, Adiabatic, Surface, Unconditioned };
enum class OpeningKind : std::uint8_t { Window, Door };
enum class GlazingBasis : std::uint8_t { WholeWindow, CentreOfGlass };

// model_json writes enums only through these tables, so changing a word here changes the output
// text.
inline constexpr auto kModelSources = make_word_table<ModelSource>(
    "unknown model source {1}", {{ModelSource::Gbxml, "gbxml"}, {ModelSource::User, "user"}});
inline constexpr auto kDimensionConventions = make_word_table<DimensionConvention>(
    "unknown dimensions convention {1}", {{DimensionConvention::Internal, "internal"},
                                          {DimensionConvention::Centreline, "centreline"},
                                          {DimensionConvention::External, "external"}});
inline constexpr auto kSurfaceKinds = make_word_table<SurfaceKind>(
    "unknown surface kind {1}",
    {{SurfaceKind::Wall, "wall"}, {SurfaceKind::Roof, "roof"}, {SurfaceKind::Floor, "floor"}});
inline constexpr auto kBoundaries = make_word_table<Boundary>(
    "unknown boundary {1}", {{Boundary::Outdoors, "outdoors"},
                             {Boundary::Ground, "ground"},
                             {Boundary::Adiabatic, "adiabatic"},
                             {Boundary::Surface, "surface"},
                             {Boundary::Unconditioned, "unconditioned"}});
inline constexpr auto kOpeningKinds = make_word_table<OpeningKind>(
    "unknown opening kind {1}", {{OpeningKind::Window, "window"}, {OpeningKind::Door, "door"}});
inline constexpr auto kGlazingBases = make_word_table<GlazingBasis>(
    "unknown glazing basis {1}",
    {{GlazingBasis::WholeWindow, "whole-window"}, {GlazingBasis::CentreOfGlass, "centre-of-glass"}});

// Only id is always written. floor_area, volume and ground_perimeter come from the zone checks and
// may be absent.
struct AnalyticalZone {
  std::string id;
  std::optional<std::string> ref;
  std::optional<std::string> name;
  std::optional<double> floor_area;  // m²
  std::optional<double> volume;      // m³
  std::optional<bool> conditioned;
  std::optional<double> ground_perimeter;  // m
};

struct AnalyticalSurface {
  std::string id;
  std::optional<std::string> ref;
  std::string zone;
  SurfaceKind kind = SurfaceKind::Wall;
  // The gbXML reader always fills area, normal and polygon, but they stay optional in the model.
  std::optional<double> area;
  std::optional<Point3> normal;
  Boundary boundary = Boundary::Outdoors;
  std::optional<std::string> adjacent_zone;
  std::optional<std::string> pair;
  // Set by the reader only when boundary is Unconditioned and an adjacent zone is known.
  std::optional<bool> has_exterior;
  std::optional<std::string> construction;
  std::optional<Polygon> polygon;
};

// One opening per side of its host surface; a side after the first gets the id suffix "#2".
struct AnalyticalOpening {
  std::string id;
  std::optional<std::string> ref;
  std::string zone;
  std::optional<std::string> surface;
  OpeningKind kind = OpeningKind::Window;
  std::optional<double> area;
  std::optional<Point3> normal;
  Boundary boundary = Boundary::Outdoors;
  std::optional<std::string> adjacent_zone;
  std::optional<double> u;     // W/m²K
  std::optional<double> shgc;  // fraction
  std::optional<double> vt;    // fraction
  // WholeWindow when the opening carries its own U or SHGC, CentreOfGlass when they came from its
  // window type.
  std::optional<GlazingBasis> glazing_basis;
  std::optional<double> frame_fraction;
  std::optional<std::string> construction;
  std::optional<Polygon> polygon;
};

struct AnalyticalConstruction {
  std::string id;
  std::optional<double> u;  // W/m²K
  std::optional<double> r;  // m²K/W
};

struct AnalyticalModel {
  // Written first in the JSON as an integer.
  std::uint32_t version = 1;
  ModelSource source = ModelSource::Gbxml;
  std::optional<DimensionConvention> dimensions;
  // Absent means no north turn was read; the reader then rotates by 0°.
  std::optional<double> north_applied;  // degrees
  std::vector<AnalyticalZone> zones;
  std::vector<AnalyticalSurface> surfaces;
  std::vector<AnalyticalOpening> openings;
  std::vector<AnalyticalConstruction> constructions;
  // Shading surfaces are bare polygons with no id or zone.
  std::vector<Polygon> shades;
  // Lines in the order the reading stages counted them.
  std::vector<std::string> warnings;
};

}  // namespace om::gbxml
