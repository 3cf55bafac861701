#include "analytical/gbxml/mod.h"

#include "analytical/gbxml/constructions.h"
#include "analytical/gbxml/model_json.h"
#include "analytical/gbxml/reader_context.h"
#include "analytical/gbxml/text_decode.h"
#include "analytical/gbxml/zones.h"

namespace om::gbxml {

Result<XmlTree, GbxmlError> parse_gbxml_tree(std::span<const std::uint8_t> input,
                                            const XmlLimits& limits) {
  const std::optional<DecodedText> text = decode_gbxml_text(input);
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
  if (!campus) return fail(campus.error());

  WarningCollector warnings;
  ReadContext ctx{tree, warnings, {}};
  DocumentZones zones = read_document_zones(ctx, campus.value());
  Thermal thermal = read_constructions(ctx);

  AnalyticalModel model;
  model.dimensions = ctx.settings.dimensions;
  model.north_applied = ctx.settings.north_angle;
  model.zones.reserve(zones.spaces.size());
  for (SpaceRecord& space : zones.spaces) {
    // A zone without surfaces keeps its stated values (the zone checks' answer for it).
    space.zone.floor_area = space.stated_area;
    space.zone.volume = space.stated_volume;
    model.zones.push_back(std::move(space.zone));
  }
  model.constructions = std::move(thermal.constructions);
  model.warnings = warnings.lines();
  return model;
}

Result<std::string, GbxmlError> analytical_from_gbxml(std::span<const std::uint8_t> input) {
  auto model = read_gbxml(input);
  if (!model) return fail(std::move(model).error());
  return write_model_json(model.value());
}

}  // namespace om::gbxml
