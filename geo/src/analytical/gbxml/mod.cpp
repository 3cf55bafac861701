/*
 * Turns gbXML bytes into the analytical model. read_gbxml first decodes and parses the input, then
 * finds the campus. It then runs the reading stages over one ReadContext, whose WarningCollector
 * gathers every warning in call order. Zones are addressed by index into zones.spaces from surface
 * reading through to assembly. assemble_model then maps those indices to zone ids, expands
 * openings per host side and rotates every point and normal by the north angle.
 */
#include "analytical/gbxml/mod.h"

#include <cmath>

#include "analytical/gbxml/constructions.h"
#include "analytical/gbxml/model_json.h"
#include "analytical/gbxml/openings.h"
#include "analytical/gbxml/reader_context.h"
#include "analytical/gbxml/text_decode.h"
#include "analytical/gbxml/zones.h"

namespace om::gbxml {

Result<XmlTree, GbxmlError> parse_gbxml_tree(std::span<const std::uint8_t> input,
                                            const XmlLimits& limits) {
  const std::optional<DecodedText> text = decode_gbxml_text(input);
  // Bytes that do not decode as text fail here, before any XML parsing is tried.
  if (!text) return fail(GbxmlError::not_text());
  auto tree = parse_xml(text->text(), limits);
  if (!tree) return fail(GbxmlError::not_well_formed(std::move(tree).error().text));
  return std::move(tree).value();
}

Result<AnalyticalModel, GbxmlError> read_gbxml(std::span<const std::uint8_t> input,
                                               const XmlLimits& limits) {
  auto parsed = parse_gbxml_tree(input, limits);
  if (!parsed) return fail(std::move(parsed).error());
  const XmlTree& tree = parsed.value();
  const auto campus = find_campus(tree);
  // Without a campus the read is refused; no partial model is returned.
  if (!campus) return fail(campus.error());

  WarningCollector warnings;
  // The settings start default-constructed; their dimensions and north angle are copied into the
  // model after the stages have run.
  ReadContext ctx{tree, warnings, {}};
  DocumentZones zones = read_document_zones(ctx, campus.value());
  Thermal thermal = read_constructions(ctx);

  SurfaceStage surfaces;
  read_surfaces(ctx, zones, thermal, surfaces);
  std::vector<OpeningRecord> openings = read_openings(ctx, surfaces, thermal);

  const std::size_t zone_count = zones.spaces.size();
  orient_zone_normals(surfaces, zone_count, warnings);
  const std::vector<SpaceBoundaryRecord> boundaries = read_space_boundaries(ctx, zones);
  const std::vector<std::optional<double>> boundary_areas =
      boundary_floor_areas(surfaces, boundaries, zone_count);
  // figures, boundary_areas and zones.spaces share the same zone index.
  const std::vector<ZoneFigures> figures = check_zones(zones, surfaces, boundary_areas, warnings);

  AnalyticalModel model;
  model.dimensions = ctx.settings.dimensions;
  model.north_applied = ctx.settings.north_angle;
  model.zones.reserve(zone_count);
  for (std::size_t z = 0; z < zone_count; ++z) {
    // The zone is moved out of zones.spaces; zones is not read again after this loop.
    AnalyticalZone zone = std::move(zones.spaces[z].zone);
    zone.floor_area = figures[z].floor_area;
    zone.volume = figures[z].volume;
    zone.ground_perimeter = figures[z].ground_perimeter;
    model.zones.push_back(std::move(zone));
  }
  // Needs model.zones already filled, because surface and opening zone indices are turned into ids
  // through it.
  assemble_model(model, surfaces, std::move(openings));
  model.constructions = std::move(thermal.constructions);
  // Warnings are copied last, so they include those counted by every stage above.
  model.warnings = warnings.lines();
  return model;
}

std::vector<bool> mark_has_exterior(const SurfaceStage& surfaces, std::size_t zone_count) {
  std::vector<bool> outdoors(zone_count, false);
  for (const SurfaceRecord& r : surfaces.records) {
    // r.zone must be below zone_count, which holds because zone_count is the size of the zone list
    // the records index.
    if (r.boundary == Boundary::Outdoors) outdoors[r.zone] = true;
  }
  return outdoors;
}

void apply_north_rotation(Point3& p, const NorthTurn& turn) {
  const double x = p.x;
  const double y = p.y;
  // At 90°, cos_a = 0 and sin_a = 1, so (1,0) becomes (0,-1): a clockwise turn seen from above,
  // with z untouched.
  p.x = x * turn.cos_a + y * turn.sin_a;
  p.y = y * turn.cos_a - x * turn.sin_a;
}

NorthTurn north_turn(double degrees) {
  const double a = degrees * analytical::kDegreesToRadians;
  return {std::cos(a), std::sin(a)};
}

void assemble_model(AnalyticalModel& model, const SurfaceStage& surfaces,
                    std::vector<OpeningRecord> openings) {
  // An absent north angle gives the identity turn (cos 1, sin 0), which is still applied to every
  // point.
  const NorthTurn turn = north_turn(model.north_applied.value_or(0.0));
  const std::vector<bool> outdoors = mark_has_exterior(surfaces, model.zones.size());
  // Expanded before the surface loop; expand_openings reads zone ids from model.zones, which are
  // complete by now.
  std::vector<AnalyticalOpening> expanded = expand_openings(std::move(openings), surfaces, model.zones);

  model.surfaces.reserve(surfaces.records.size());
  for (const SurfaceRecord& r : surfaces.records) {
    AnalyticalSurface s;
    s.id = r.id;
    s.ref = r.ref;
    s.zone = model.zones[r.zone].id;
    s.kind = r.kind;
    s.area = r.area;
    Point3 normal = r.normal;
    apply_north_rotation(normal, turn);
    s.normal = normal;
    s.boundary = r.boundary;
    if (r.adjacent_zone) s.adjacent_zone = model.zones[*r.adjacent_zone].id;
    s.pair = r.pair;
    // hasExterior is set only for a surface facing an unconditioned neighbour; for every other
    // surface it stays absent and is left out of the JSON.
    if (r.boundary == Boundary::Unconditioned && r.adjacent_zone) {
      s.has_exterior = static_cast<bool>(outdoors[*r.adjacent_zone]);
    }
    s.construction = r.construction;
    const std::span<const Point3> points = surfaces.polygon(r.polygon);
    // Copies the points out of the stage's shared buffer, so the stage is left unchanged.
    Polygon polygon(points.begin(), points.end());
    for (Point3& p : polygon) apply_north_rotation(p, turn);
    s.polygon = std::move(polygon);
    model.surfaces.push_back(std::move(s));
  }
  for (AnalyticalOpening& o : expanded) {
    // expand_openings always sets normal and polygon, so both optionals hold values here.
    apply_north_rotation(*o.normal, turn);
    for (Point3& p : *o.polygon) apply_north_rotation(p, turn);
  }
  model.openings = std::move(expanded);
  // Shades are copied from the stage and then rotated in the model's copy.
  model.shades = surfaces.shades;
  for (Polygon& shade : model.shades) {
    for (Point3& p : shade) apply_north_rotation(p, turn);
  }
}

Result<std::string, GbxmlError> analytical_from_gbxml(std::span<const std::uint8_t> input) {
  // Uses the default XML limits.
  auto model = read_gbxml(input);
  if (!model) return fail(std::move(model).error());
  return write_model_json(model.value());
}

}  // namespace om::gbxml
