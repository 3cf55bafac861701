/*
 * Defines XmlName, the interned identifier for each element and attribute name the reader looks
 * up, and kXmlNames, one row per name with its text and whether an element's text is kept. The
 * static_assert holds the table in enum order, which lets xml_name_text and xml_text_read index it
 * directly by value. intern_xml_name maps a local name to its XmlName when the tree is built, so
 * stages then compare XmlName values such as XmlName::Surface instead of strings.
 */
#pragma once
// The element and attribute names the gbXML reader looks up, interned when the tree is built:
// a name outside this table can never be asked for, so the tree keeps it as `Other` and stores
// none of its attributes. Matching is on the local name, exact and case-sensitive.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace om::gbxml {

// Elements and attributes share one enum, so an attribute such as surfaceType is one value
// whichever element carries it; read_surfaces asks for it on both Surface and AdjacentSpaceId.
enum class XmlName : std::uint16_t {
  // Other is 0, so a value-initialised XmlName is Other; its row has empty text and keeps no text.
  Other,
  // Elements.
  gbXML, Campus, Location, CADModelAzimuth, Building, Space, Area, Volume, Name, CADObjectId,
  Layer, Material, Construction, LayerId, MaterialId, UValue, RValue, Thickness, Conductivity,
  WindowType, SolarHeatGainCoeff, Transmittance, Surface, AdjacentSpaceId, Opening,
  PlanarGeometry, RectangularGeometry, PolyLoop, CartesianPoint, Coordinate, Width, Height,
  Azimuth, Tilt, SpaceBoundary,
  // Attributes.
  id, unit, lengthUnit, areaUnit, volumeUnit, SurfaceReferenceLocation, conditionType, ifcGUID,
  layerIdRef, materialIdRef, solarIncidentAngle, type, surfaceType, spaceIdRef, constructionIdRef,
  windowTypeIdRef, exposedToSun, openingType, coordinatesAbsolute, isSecondLevelBoundary,
  surfaceIdRef,
  // Count equals the number of names, 57, and has no row.
  Count
};

struct XmlNameRow {
  XmlName name;
  std::string_view text;
  // Whether the reader ever reads the element's text: only these keep it in the tree.
  bool text_read;
};

// UValue and RValue differ from their texts, U-value and R-value, because an identifier cannot
// hold a hyphen; the text column is what gets matched. Sixteen element rows keep their text.
inline constexpr XmlNameRow kXmlNames[] = {
    {XmlName::Other, "", false},
    {XmlName::gbXML, "gbXML", false},
    {XmlName::Campus, "Campus", false},
    {XmlName::Location, "Location", false},
    {XmlName::CADModelAzimuth, "CADModelAzimuth", true},
    {XmlName::Building, "Building", false},
    {XmlName::Space, "Space", false},
    {XmlName::Area, "Area", true},
    {XmlName::Volume, "Volume", true},
    {XmlName::Name, "Name", true},
    {XmlName::CADObjectId, "CADObjectId", true},
    {XmlName::Layer, "Layer", false},
    {XmlName::Material, "Material", false},
    {XmlName::Construction, "Construction", false},
    {XmlName::LayerId, "LayerId", false},
    {XmlName::MaterialId, "MaterialId", false},
    {XmlName::UValue, "U-value", true},
    {XmlName::RValue, "R-value", true},
    {XmlName::Thickness, "Thickness", true},
    {XmlName::Conductivity, "Conductivity", true},
    {XmlName::WindowType, "WindowType", false},
    {XmlName::SolarHeatGainCoeff, "SolarHeatGainCoeff", true},
    {XmlName::Transmittance, "Transmittance", true},
    {XmlName::Surface, "Surface", false},
    {XmlName::AdjacentSpaceId, "AdjacentSpaceId", false},
    {XmlName::Opening, "Opening", false},
    {XmlName::PlanarGeometry, "PlanarGeometry", false},
    {XmlName::RectangularGeometry, "RectangularGeometry", false},
    {XmlName::PolyLoop, "PolyLoop", false},
    {XmlName::CartesianPoint, "CartesianPoint", false},
    {XmlName::Coordinate, "Coordinate", true},
    {XmlName::Width, "Width", true},
    {XmlName::Height, "Height", true},
    {XmlName::Azimuth, "Azimuth", true},
    {XmlName::Tilt, "Tilt", true},
    {XmlName::SpaceBoundary, "SpaceBoundary", false},
    {XmlName::id, "id", false},
    {XmlName::unit, "unit", false},
    {XmlName::lengthUnit, "lengthUnit", false},
    {XmlName::areaUnit, "areaUnit", false},
    {XmlName::volumeUnit, "volumeUnit", false},
    {XmlName::SurfaceReferenceLocation, "SurfaceReferenceLocation", false},
    {XmlName::conditionType, "conditionType", false},
    {XmlName::ifcGUID, "ifcGUID", false},
    {XmlName::layerIdRef, "layerIdRef", false},
    {XmlName::materialIdRef, "materialIdRef", false},
    {XmlName::solarIncidentAngle, "solarIncidentAngle", false},
    {XmlName::type, "type", false},
    {XmlName::surfaceType, "surfaceType", false},
    {XmlName::spaceIdRef, "spaceIdRef", false},
    {XmlName::constructionIdRef, "constructionIdRef", false},
    {XmlName::windowTypeIdRef, "windowTypeIdRef", false},
    {XmlName::exposedToSun, "exposedToSun", false},
    {XmlName::openingType, "openingType", false},
    {XmlName::coordinatesAbsolute, "coordinatesAbsolute", false},
    {XmlName::isSecondLevelBoundary, "isSecondLevelBoundary", false},
    {XmlName::surfaceIdRef, "surfaceIdRef", false},
};

// Checked at compile time: the row count equals Count, and row i names the enumerator whose value
// is i.
constexpr bool xml_names_follow_enum() {
  if (std::size(kXmlNames) != static_cast<std::size_t>(XmlName::Count)) return false;
  for (std::size_t i = 0; i < std::size(kXmlNames); ++i) {
    if (static_cast<std::size_t>(kXmlNames[i].name) != i) return false;
  }
  return true;
}
static_assert(xml_names_follow_enum(), "one name row per XmlName, in enum order");

// Indexes without a search; this is valid for any value below Count, which the static_assert ties
// to the table's size.
constexpr std::string_view xml_name_text(XmlName n) {
  return kXmlNames[static_cast<std::size_t>(n)].text;
}
constexpr bool xml_text_read(XmlName n) { return kXmlNames[static_cast<std::size_t>(n)].text_read; }

// The interned name of a local name; Other when the reader never asks for it.
XmlName intern_xml_name(std::string_view local);

}  // namespace om::gbxml
