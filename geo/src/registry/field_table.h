/*
 * Holds the constant rows the field registry reads: field definitions, the runs that gather them,
 * each model's list of runs, and the keys each model ignores. A definition is a constexpr
 * FieldMeta copied by value into every run that names it, so editing one changes every model using
 * that run. Separate definitions may share a wire key with a different hash class or default:
 * latitude, physics, sensor-points, fast, wind-speed, wind-direction. A model's fields are its
 * runs walked in order, and a lookup returns the first key that matches, so a second field with
 * the same key in one model would never be found.
 */
#pragma once
// The field registry's constant table: one row per distinct field definition, gathered into the
// runs that make up each model's request type. Only the registry sources include it; everything
// else reads it through field_registry.h.

#include <array>
#include <span>
#include <string_view>

#include "registry/field_registry.h"
#include "surfgrid/surfgrid_params.h"

namespace om::registry::table {

using enum HashClass;
using enum JsonType;
using Keys = std::string_view;

// ---- Allowed values ----

// The words synthesis itself reads come from its own tables.
inline constexpr const auto& kAnalysisSurfaces = surfgrid::kSurfaceModes.words();
// Like kAnalysisSurfaces above, these allowed words come from a surfgrid table. A word added there
// appears in the field's enum_values without an edit here.
inline constexpr const auto& kMeshCleaning = surfgrid::kMeshCleanings.words();
// FieldMeta keeps only a span over each word array, so these arrays live at namespace scope for as
// long as any field points at them.
inline constexpr Keys kTerrainAlignment[] = {"as-is", "auto-align", "assume-aligned"};
inline constexpr Keys kAccuracy[] = {"standard", "precision"};
// The index model still accepts v1 and detail; kPhysicsIndexDeprecated marks both of them as
// deprecated.
inline constexpr Keys kPhysicsIndex[] = {"v1", "detail", "advanced", "advanced-moist"};
// The statistics model leaves detail out of its allowed words, and kPhysicsStatisticsRejected
// holds the text the host shows for it.
inline constexpr Keys kPhysicsStatistics[] = {"v1", "advanced", "advanced-moist"};
inline constexpr Keys kAnnualMode[] = {"exact", "clustered"};
inline constexpr Keys kLeafState[] = {"auto", "on", "off"};
// A single allowed word, so utci-output is either absent or asks for the histogram.
inline constexpr Keys kUtciOutput[] = {"histogram"};
inline constexpr Keys kSubtype[] = {"thermal-comfort", "heat-stress", "cold-stress"};
inline constexpr Keys kSolarModel[] = {"legacy-flat", "irradiance"};
// Wind comfort criteria, read only by pedestrian-wind-comfort through kCriteriaField.
inline constexpr Keys kCriteria[] = {"lawson-lddc",      "lawson-1970",     "lawson-2001", "davenport",
                                     "nen-8100-comfort", "nen-8100-safety", "vdi-3787"};

// One text shared by every deprecated physics value on both thermal models, so v1 and detail get
// the same advice.
inline constexpr std::string_view kPhysicsDeprecated =
    "Deprecated. Leave physics unset or use advanced or advanced-moist.";
// Both deprecated index values point at the same shared text.
inline constexpr ValueNote kPhysicsIndexDeprecated[] = {{"v1", kPhysicsDeprecated},
                                                        {"detail", kPhysicsDeprecated}};
// detail is named here although it is not among the statistics model's allowed words, so the host
// can explain the refusal.
inline constexpr ValueNote kPhysicsStatisticsRejected[] = {
    {"detail", "The server answers 422 for physics detail on this model."}};
// On the statistics model only v1 is deprecated; detail is rejected instead.
inline constexpr ValueNote kPhysicsStatisticsDeprecated[] = {{"v1", kPhysicsDeprecated}};

// ---- Field definitions ----

inline constexpr FieldMeta kAnalysisType{
    .key = "analysis-type", .type = string, .doc = "Name of the analysis model the request runs."};
// Excluded: the schedule hash drops geometries whatever they contain, so requests that differ only
// in these meshes hash the same.
inline constexpr FieldMeta kGeometries{
    .key = "geometries", .hash_class = exclude, .type = object,
    .doc = "Building meshes by id in tile-local metres; the buildings fingerprint covers them."};
// A group field. Its content enters the hash only as a group hash passed in group_hashes_json;
// sending vegetation in control_json is refused as group-in-control.
inline constexpr FieldMeta kVegetation{
    .key = "vegetation", .hash_class = group, .type = object,
    .doc = "Vegetation as meshes or tree points."};
// Excluded, unlike vegetation. Trees sent as compact instances leave the schedule hash unchanged.
inline constexpr FieldMeta kVegetationInstances{
    .key = "vegetation-instances", .hash_class = exclude, .type = object,
    .doc = "Trees as compact instances of a few shared meshes."};
// On the surface models sensor-points is a group. kSensorPointsValue gives the same wire key a
// value class for daylight-factor. Each model's runs pick one of the two.
inline constexpr FieldMeta kSensorPointsGroup{
    .key = "sensor-points", .hash_class = group, .type = array, .item_type = array,
    .doc = "Sensor positions, one [x, y, z] per sensor, in tile-local metres."};
// Normals are hashed as their own group, separately from the sensor-points group.
inline constexpr FieldMeta kSensorNormals{
    .key = "sensor-normals", .hash_class = group, .type = array, .item_type = array,
    .doc = "Sensor normals, one unit [x, y, z] per sensor point."};
// No server_default, so an absent analysis-surfaces has no fixed default to hash as.
inline constexpr FieldMeta kAnalysisSurfacesField{
    .key = "analysis-surfaces", .type = string, .enum_values = kAnalysisSurfaces,
    .doc = "Which building surfaces carry sensors: facades, roofs or all."};
// server_default is compact JSON text. An absent or null surface-grid-size hashes as the number
// 2.0.
inline constexpr FieldMeta kSurfaceGridSize{
    .key = "surface-grid-size", .server_default = "2.0", .type = number, .minimum = "0.25",
    .doc = "Spacing of surface sensors in metres."};
inline constexpr FieldMeta kSurfaceOffset{
    .key = "surface-offset", .server_default = "0.1", .type = number, .minimum = "0.0",
    .doc = "Distance in metres between a sensor and its surface."};
// String defaults keep their JSON quotes: the text is "auto" with the quotes, because
// server_default holds JSON, not a bare word.
inline constexpr FieldMeta kMeshCleaningField{
    .key = "mesh-cleaning", .server_default = "\"auto\"", .type = string,
    .enum_values = kMeshCleaning, .doc = "Whether building meshes are cleaned before sensors are laid out."};
// An integer field still writes its bounds with a fraction, 5.0 and 7.0, as every range bound must
// be written. The default 5 is plain JSON and has no fraction.
inline constexpr FieldMeta kSurfgridVersion{
    .key = "surfgrid-version", .server_default = "5", .type = integer, .minimum = "5.0",
    .maximum = "7.0", .doc = "Version of the surface sensor layout."};
// has_server_default() is false here, so nothing is substituted when emit-cell-tris is absent.
inline constexpr FieldMeta kEmitCellTris{
    .key = "emit-cell-tris", .type = boolean,
    .doc = "Return the clipped triangles of each sensor cell; off whenever partial-cells is false."};
// A boolean default is written as the JSON literal true, without quotes.
inline constexpr FieldMeta kPartialCells{
    .key = "partial-cells", .server_default = "true", .type = boolean,
    .doc = "Keep sensor cells that a surface covers only in part."};
// Both bounds are inclusive fractions of a cell, from 0.0 to 1.0; the default 0.05 lies inside
// them.
inline constexpr FieldMeta kMinCoverage{
    .key = "min-coverage", .server_default = "0.05", .type = number, .minimum = "0.0",
    .maximum = "1.0", .doc = "Smallest covered fraction of a cell that still gets a sensor."};
// Terrain enters the hash only as a group hash, like the other geometry groups.
inline constexpr FieldMeta kGroundGeometry{
    .key = "ground-geometry", .hash_class = group, .type = object,
    .doc = "Terrain meshes under the area in tile-local metres."};
// String default "auto-align", with quotes; it must be one of kTerrainAlignment's words.
inline constexpr FieldMeta kTerrainAlignmentField{
    .key = "terrain-alignment", .server_default = "\"auto-align\"", .type = string,
    .enum_values = kTerrainAlignment, .doc = "How buildings and sensors are seated on the terrain."};
// A group field shared by the surface, thermal and interior runs.
inline constexpr FieldMeta kContextGeometry{
    .key = "context-geometry", .hash_class = group, .type = object,
    .doc = "Surrounding meshes that shade the area but carry no sensors."};
// The excluded latitude, reached through kSiteUnused by sky-view-factors and the two wind models.
// kLatitude below carries the same key as a hashed value.
inline constexpr FieldMeta kLatitudeUnused{
    .key = "latitude", .hash_class = exclude, .type = number, .minimum = "-90.0", .maximum = "90.0",
    .doc = "Latitude of the area origin in degrees; this model does not use it."};
// The excluded twin of kLongitude, used with kLatitudeUnused in kSiteUnused.
inline constexpr FieldMeta kLongitudeUnused{
    .key = "longitude", .hash_class = exclude, .type = number, .minimum = "-180.0",
    .maximum = "180.0", .doc = "Longitude of the area origin in degrees; this model does not use it."};
// Hashed with its value and without a server default, on sun hours, radiation, the thermal models
// and energy-balance.
inline constexpr FieldMeta kLatitude{
    .key = "latitude", .type = number, .minimum = "-90.0", .maximum = "90.0",
    .doc = "Latitude of the area origin in degrees, north positive."};
inline constexpr FieldMeta kLongitude{
    .key = "longitude", .type = number, .minimum = "-180.0", .maximum = "180.0",
    .doc = "Longitude of the area origin in degrees, east positive."};
// One definition shared by the sun hours, radiation and thermal runs.
inline constexpr FieldMeta kTimePeriod{
    .key = "time-period", .type = object, .doc = "Start and end of the analysed period."};
inline constexpr FieldMeta kAccuracyField{
    .key = "accuracy", .server_default = "\"standard\"", .type = string, .enum_values = kAccuracy,
    .doc = "Sampling of the sun path: standard or precision."};
// Integer default 7, written bare.
inline constexpr FieldMeta kRepresentativeDays{
    .key = "representative-days", .server_default = "7", .type = integer,
    .doc = "Number of representative days sampled over the period."};
// Excluded on the sun hours models. kFast gives the same key a hashed value with default true on
// the thermal models.
inline constexpr FieldMeta kFastUnused{
    .key = "fast", .hash_class = exclude, .type = boolean,
    .doc = "Accepted from hosts that send it; this model does not read it."};
// The .group tag weather marks an hourly series. It is not the group hash class: the hash class
// stays value, so the series is hashed as part of the request.
inline constexpr FieldMeta kDirectNormalRadiation{
    .key = "direct-normal-radiation", .group = "weather", .type = array, .item_type = number,
    .doc = "Hourly direct normal radiation in W/m2."};
inline constexpr FieldMeta kDiffuseHorizontalRadiation{
    .key = "diffuse-horizontal-radiation", .group = "weather", .type = array, .item_type = number,
    .doc = "Hourly diffuse horizontal radiation in W/m2."};
// A group field listed only in kThermalHead. Every other model names ground-materials among its
// inert keys.
inline constexpr FieldMeta kGroundMaterials{
    .key = "ground-materials", .hash_class = group, .type = object,
    .doc = "Ground-material layers that set the albedo and emissivity of the ground."};
// Another weather series; like the others it keeps the value hash class.
inline constexpr FieldMeta kHorizontalInfrared{
    .key = "horizontal-infrared-radiation-intensity", .group = "weather", .type = array,
    .item_type = number, .doc = "Hourly infrared radiation from the sky on a horizontal plane in W/m2."};
inline constexpr FieldMeta kDryBulbTemperature{
    .key = "dry-bulb-temperature", .group = "weather", .type = array, .item_type = number,
    .doc = "Hourly dry-bulb air temperature in degrees Celsius."};
// Hourly series tagged weather, hashed by value.
inline constexpr FieldMeta kRelativeHumidity{
    .key = "relative-humidity", .group = "weather", .type = array, .item_type = number,
    .doc = "Hourly relative humidity in percent."};
// The hourly wind-speed series. kWindSpeedReference gives the same key a single number on the
// wind-speed model.
inline constexpr FieldMeta kWindSpeedSeries{
    .key = "wind-speed", .group = "weather", .type = array, .item_type = number,
    .doc = "Hourly wind speed at 10 m in m/s."};
// Used by the thermal head, energy-balance and no surface model.
inline constexpr FieldMeta kGlobalHorizontalRadiation{
    .key = "global-horizontal-radiation", .group = "weather", .type = array, .item_type = number,
    .doc = "Hourly global horizontal radiation in W/m2."};
// Index physics: v1 and detail stay allowed but deprecated; unset, it hashes as "advanced-moist".
inline constexpr FieldMeta kPhysicsIndexField{
    .key = "physics", .server_default = "\"advanced-moist\"", .type = string,
    .enum_values = kPhysicsIndex, .deprecated_values = kPhysicsIndexDeprecated,
    .doc = "Surface energy model of the comfort simulation."};
// Statistics physics has the same key and default as the index one, but its allowed words exclude
// detail and its notes reject it.
inline constexpr FieldMeta kPhysicsStatisticsField{
    .key = "physics", .server_default = "\"advanced-moist\"", .type = string,
    .enum_values = kPhysicsStatistics, .rejected_values = kPhysicsStatisticsRejected,
    .deprecated_values = kPhysicsStatisticsDeprecated,
    .doc = "Surface energy model of the comfort simulation; detail is refused on this model."};
// String default "exact"; only the two kAnnualMode words are allowed.
inline constexpr FieldMeta kAnnualModeField{
    .key = "annual-mode", .server_default = "\"exact\"", .type = string, .enum_values = kAnnualMode,
    .doc = "Simulate every hour of a year, or clusters of similar hours."};
// Minimum 2.0, written with a fraction although the field is an integer; the default 1000 hashes
// when the field is absent.
inline constexpr FieldMeta kAnnualClusters{
    .key = "annual-clusters", .server_default = "1000", .type = integer, .minimum = "2.0",
    .doc = "Number of hour clusters in clustered annual mode."};
// No server default, so an absent value has no fixed default to hash as.
inline constexpr FieldMeta kCanopyTransmissivity{
    .key = "canopy-transmissivity", .type = number, .minimum = "0.0", .maximum = "1.0",
    .doc = "Fraction of shortwave radiation that passes through tree canopies."};
inline constexpr FieldMeta kLeafStateField{
    .key = "leaf-state", .type = string, .enum_values = kLeafState,
    .doc = "Whether trees carry leaves: on, off, or auto by season."};
inline constexpr FieldMeta kGroundAlbedo{
    .key = "ground-albedo", .type = number, .minimum = "0.0", .maximum = "1.0",
    .doc = "Shortwave albedo of ground without a material layer."};
// Range 0.0 to 50.0 kelvin, with no server default.
inline constexpr FieldMeta kGroundDtMax{
    .key = "ground-dt-max", .type = number, .minimum = "0.0", .maximum = "50.0",
    .doc = "Cap on how far the ground surface warms above the air, in kelvin."};
// wall-albedo has no default, while wall-absorptivity below defaults to 0.75.
inline constexpr FieldMeta kWallAlbedo{
    .key = "wall-albedo", .type = number, .minimum = "0.0", .maximum = "1.0",
    .doc = "Shortwave albedo of building walls."};
inline constexpr FieldMeta kWallAbsorptivity{
    .key = "wall-absorptivity", .server_default = "0.75", .type = number, .minimum = "0.0",
    .maximum = "1.0", .doc = "Shortwave absorptivity of building walls."};
// One definition reached two ways: through kUtciOutputRun on the index model and inside
// kStatistics on the statistics model.
inline constexpr FieldMeta kUtciOutputField{
    .key = "utci-output", .type = string, .enum_values = kUtciOutput,
    .doc = "Extra UTCI output: histogram adds the hours spent in each stress class."};
// Sits in kThermalInternal but keeps internal false. The internal flag belongs to each field, not
// to the run it is gathered in.
inline constexpr FieldMeta kFast{
    .key = "fast", .server_default = "true", .type = boolean,
    .doc = "Use the faster radiation scheme."};
// internal only marks an internal server setting in the document; it leaves the hash class at
// value.
inline constexpr FieldMeta kWallAfterglow{
    .key = "wall-afterglow", .type = string, .internal = true,
    .doc = "Heat that walls give off after sunset."};
inline constexpr FieldMeta kWallMaterial{
    .key = "wall-material", .type = string, .internal = true,
    .doc = "Thermal mass class of building walls."};
// Internal, with default 0.9 inside the range 0.0 to 1.0.
inline constexpr FieldMeta kWallEmissivity{
    .key = "wall-emissivity", .server_default = "0.9", .type = number, .internal = true,
    .minimum = "0.0", .maximum = "1.0", .doc = "Longwave emissivity of building walls."};
// Upper bound 2.0, so the scale may exceed one; default 0.6.
inline constexpr FieldMeta kWallLcoolScale{
    .key = "wall-lcool-scale", .server_default = "0.6", .type = number, .internal = true,
    .minimum = "0.0", .maximum = "2.0", .doc = "Scale of the longwave cooling of walls at night."};
inline constexpr FieldMeta kSoilMoistureInit{
    .key = "soil-moisture-init", .type = number, .internal = true,
    .doc = "Soil moisture fraction at the start of the period."};
// An hourly array, but without the weather tag, unlike the series in kThermalHead.
inline constexpr FieldMeta kSoilMoistureSurface{
    .key = "soil-moisture-surface", .type = array, .item_type = number, .internal = true,
    .doc = "Hourly soil moisture of the surface layer."};
inline constexpr FieldMeta kSoilMoistureDeep{
    .key = "soil-moisture-deep", .type = array, .item_type = number, .internal = true,
    .doc = "Hourly soil moisture of the deep layer."};
inline constexpr FieldMeta kPrecipitation{
    .key = "precipitation", .type = array, .item_type = number, .internal = true,
    .doc = "Hourly precipitation in mm."};
// Default 0.6 inside the range 0.0 to 1.0.
inline constexpr FieldMeta kMoistureKWet{
    .key = "moisture-k-wet", .server_default = "0.6", .type = number, .internal = true,
    .minimum = "0.0", .maximum = "1.0", .doc = "Wetting coefficient of the soil moisture model."};
// Range 0.0 to 10.0 kelvin, default 4.0.
inline constexpr FieldMeta kMoistureDtaMax{
    .key = "moisture-dta-max", .server_default = "4.0", .type = number, .internal = true,
    .minimum = "0.0", .maximum = "10.0", .doc = "Cap on the evaporative cooling of moist ground, in kelvin."};
inline constexpr FieldMeta kNocturnalCool{
    .key = "nocturnal-cool", .type = string, .internal = true,
    .doc = "Night-time cooling scheme of surfaces."};
// An internal object with no server default.
inline constexpr FieldMeta kWeatherHistory{
    .key = "weather-history", .type = object, .internal = true,
    .doc = "Weather of the days before the period, to warm the model up."};
// Per-cell wind speeds; hashed by value like the other internal fields.
inline constexpr FieldMeta kWindSpeedGrid{
    .key = "wind-speed-grid", .type = array, .item_type = number, .internal = true,
    .doc = "Wind speed per ground cell in m/s, in place of the hourly series."};
// Listed only in kStatistics. The index model names subtype among its inert keys.
inline constexpr FieldMeta kSubtypeField{
    .key = "subtype", .type = string, .enum_values = kSubtype,
    .doc = "Which comfort statistic to compute."};
// A free string: no enum_values restrict it.
inline constexpr FieldMeta kComfortStatsMethod{
    .key = "comfort-stats-method", .type = string,
    .doc = "How the comfort statistic is aggregated over the period."};
// The interior geometry groups (barriers, openings, spatialVolumes, sensor-surfaces) enter only as
// group hashes.
inline constexpr FieldMeta kBarriers{
    .key = "barriers", .hash_class = group, .type = object,
    .doc = "Walls, roofs and floors of the analytical building model."};
// A group field on both daylight-factor and energy-balance.
inline constexpr FieldMeta kOpenings{
    .key = "openings", .hash_class = group, .type = object,
    .doc = "Windows and doors of the analytical building model."};
// A value field, not a group: the buildings object is hashed with its content.
inline constexpr FieldMeta kBuildings{
    .key = "buildings", .type = object, .doc = "Buildings of the interior model with their attributes."};
// A camelCase wire key. Keys are compared byte for byte, so requests must spell it exactly so.
inline constexpr FieldMeta kSpatialVolumes{
    .key = "spatialVolumes", .hash_class = group, .type = object,
    .doc = "Rooms of the analytical building model."};
// The value twin of kSensorPointsGroup: on daylight-factor, explicit points are hashed with their
// content.
inline constexpr FieldMeta kSensorPointsValue{
    .key = "sensor-points", .type = array, .item_type = array,
    .doc = "Explicit interior sensor positions, one [x, y, z] each."};
// Surfaces for the interior sensor layout, entering as a group hash.
inline constexpr FieldMeta kSensorSurfaces{
    .key = "sensor-surfaces", .hash_class = group, .type = object,
    .doc = "Surfaces on which interior sensors are laid out."};
// A value field, so requests covering different sensor ranges hash differently.
inline constexpr FieldMeta kSensorRange{
    .key = "sensor-range", .type = object, .doc = "The range of sensors this request covers."};
// item_type any, so the document sets no type for the floor entries.
inline constexpr FieldMeta kFloors{
    .key = "floors", .type = array, .item_type = any, .doc = "Floors of the building to analyse."};
inline constexpr FieldMeta kFloorUuid{
    .key = "floor-uuid", .type = string, .doc = "Id of the one floor to analyse."};
inline constexpr FieldMeta kFloorIndex{
    .key = "floor-index", .type = integer, .doc = "Index of the one floor to analyse."};
// exclusive_minimum 0.0 rules out zero spacing but accepts any positive one; it is the only
// exclusive bound in the table.
inline constexpr FieldMeta kGridSize{
    .key = "grid-size", .server_default = "0.5", .type = number, .exclusive_minimum = "0.0",
    .doc = "Spacing of interior sensors in metres."};
inline constexpr FieldMeta kAnalysisHeight{
    .key = "analysis-height", .server_default = "0.8", .type = number,
    .doc = "Height of the sensor plane above the floor in metres."};
// The default is a whole compact JSON object, written as a raw string so its quotes stay in the
// text.
inline constexpr FieldMeta kRoomReflectances{
    .key = "room_reflectances", .server_default = R"({"floor":0.2,"walls":0.5,"ceiling":0.7})",
    .type = object, .doc = "Visible reflectance of floor, walls and ceiling."};
// Excluded and snake_case; the key is matched as written.
inline constexpr FieldMeta kExteriorGroundReflectance{
    .key = "exterior_ground_reflectance", .hash_class = exclude, .type = number,
    .doc = "Reflectance of the ground outside; the server does not read it."};
// Type any, because it may be one number or one per room; the default 2.0 is the single-number
// form.
inline constexpr FieldMeta kWindowArea{
    .key = "window_area", .server_default = "2.0", .type = any,
    .doc = "Window area in square metres, one number or one per room."};
// Boolean default true.
inline constexpr FieldMeta kUseObb{
    .key = "use_obb", .server_default = "true", .type = boolean,
    .doc = "Lay sensors out on each room's oriented bounding box."};
inline constexpr FieldMeta kGlobalTransform{
    .key = "global_transform", .type = object,
    .doc = "Transform from model coordinates to the area frame."};
// Number default 0.63, with no range columns.
inline constexpr FieldMeta kGlazingTransmittance{
    .key = "glazing-transmittance", .server_default = "0.63", .type = number,
    .doc = "Visible transmittance of the glazing."};
// No server default, so absence is not replaced by a default.
inline constexpr FieldMeta kNeighbourShells{
    .key = "neighbour-shells", .type = boolean,
    .doc = "Include the shells of neighbouring buildings as obstructions."};
// A plain string id, with no allowed words.
inline constexpr FieldMeta kTarget{
    .key = "target", .type = string, .doc = "Id of the building or room the request targets."};
// A value object, hashed with its content.
inline constexpr FieldMeta kAnalyticalModel{
    .key = "analyticalModel", .type = object,
    .doc = "The analytical building model, as read from gbXML."};
// Object, no default; energy-balance only.
inline constexpr FieldMeta kEnergySettings{
    .key = "energy-settings", .type = object,
    .doc = "Loads, setpoints and constructions of the energy model."};
// Type any: a preset name or schedules.
inline constexpr FieldMeta kOperation{
    .key = "operation", .type = any, .doc = "How the building is operated: a preset name or schedules."};
// String default "legacy-flat", one of kSolarModel's two words.
inline constexpr FieldMeta kSolarModelField{
    .key = "solar-model", .server_default = "\"legacy-flat\"", .type = string,
    .enum_values = kSolarModel, .doc = "Solar gain model: legacy-flat or irradiance."};
// Left without a server default, because the server derives the year when it is unset.
inline constexpr FieldMeta kYear{
    .key = "year", .type = integer,
    .doc = "Calendar year of the hourly series; unset, the server derives it from the current year."};
// A single reference speed on the wind-speed model. On the thermal and pedestrian models the same
// key is the hourly kWindSpeedSeries.
inline constexpr FieldMeta kWindSpeedReference{
    .key = "wind-speed", .type = number, .doc = "Reference wind speed in m/s."};
// A single number here. kWindDirectionSeries gives the same key an hourly array.
inline constexpr FieldMeta kWindDirectionReference{
    .key = "wind-direction", .type = number,
    .doc = "Wind direction in degrees clockwise from north."};
// No server default; only kCriteria's words are allowed.
inline constexpr FieldMeta kCriteriaField{
    .key = "criteria", .type = string, .enum_values = kCriteria,
    .doc = "Comfort criteria that classify the wind speeds."};
// The hourly direction series, tagged weather and used only by pedestrian-wind-comfort.
inline constexpr FieldMeta kWindDirectionSeries{
    .key = "wind-direction", .group = "weather", .type = array, .item_type = number,
    .doc = "Hourly wind direction in degrees clockwise from north."};
// An object of statistics by direction; no default.
inline constexpr FieldMeta kWindData{
    .key = "wind-data", .type = object,
    .doc = "Wind statistics by direction, in place of hourly series."};

// ---- Runs of fields ----

// The surface models (sky-view factors, sun hours, daylight availability, radiation).
inline constexpr FieldMeta kSurfaceHead[] = {
    kAnalysisType,   kGeometries,        kVegetation,       kVegetationInstances,
    kSensorPointsGroup, kSensorNormals,  kAnalysisSurfacesField, kSurfaceGridSize,
    kSurfaceOffset,  kMeshCleaningField, kSurfgridVersion,  kEmitCellTris,
    kPartialCells,   kMinCoverage,       kGroundGeometry,   kTerrainAlignmentField,
    kContextGeometry};
// Appended to sky-view-factors and both wind models, so they accept latitude and longitude without
// hashing them.
inline constexpr FieldMeta kSiteUnused[] = {kLatitudeUnused, kLongitudeUnused};
// Hashed site fields, appended after kSurfaceHead on sun hours and radiation.
inline constexpr FieldMeta kSite[] = {kLatitude, kLongitude};
// Carries kFastUnused, so fast is accepted on the sun hours models but dropped from the hash.
inline constexpr FieldMeta kSunHours[] = {kTimePeriod, kAccuracyField, kRepresentativeDays, kFastUnused};
// Only two weather series; the surface radiation model takes no temperature or humidity.
inline constexpr FieldMeta kRadiation[] = {kTimePeriod, kDirectNormalRadiation,
                                           kDiffuseHorizontalRadiation};

// The thermal models.
inline constexpr FieldMeta kThermalHead[] = {
    kAnalysisType,        kGeometries,           kVegetation,
    kVegetationInstances, kGroundMaterials,      kGroundGeometry,
    kTerrainAlignmentField, kContextGeometry,    kLatitude,
    kLongitude,           kTimePeriod,           kDirectNormalRadiation,
    kDiffuseHorizontalRadiation, kHorizontalInfrared, kDryBulbTemperature,
    kRelativeHumidity,    kWindSpeedSeries,      kGlobalHorizontalRadiation};
// Physics sits in a run of its own, so the two thermal models can differ in it alone while sharing
// the runs around it.
inline constexpr FieldMeta kPhysicsIndexRun[] = {kPhysicsIndexField};
// The statistics counterpart, placed between the same head and surfaces runs.
inline constexpr FieldMeta kPhysicsStatisticsRun[] = {kPhysicsStatisticsField};
// Shared unchanged by both thermal models.
inline constexpr FieldMeta kThermalSurfaces[] = {
    kAnnualModeField, kAnnualClusters, kCanopyTransmissivity, kLeafStateField,
    kGroundAlbedo,    kGroundDtMax,    kWallAlbedo,           kWallAbsorptivity};
// Used only by the index model; statistics reaches utci-output through kStatistics, so neither
// model lists it twice.
inline constexpr FieldMeta kUtciOutputRun[] = {kUtciOutputField};
// Fourteen fields, mostly flagged internal; kFast is the exception.
inline constexpr FieldMeta kThermalInternal[] = {
    kFast,             kWallAfterglow,    kWallMaterial,      kWallEmissivity,
    kWallLcoolScale,   kSoilMoistureInit, kSoilMoistureSurface, kSoilMoistureDeep,
    kPrecipitation,    kMoistureKWet,     kMoistureDtaMax,    kNocturnalCool,
    kWeatherHistory,   kWindSpeedGrid};
// Fields of the statistics model only.
inline constexpr FieldMeta kStatistics[] = {kSubtypeField, kComfortStatsMethod, kUtciOutputField};

// The interior models.
inline constexpr FieldMeta kDaylightFactor[] = {
    kAnalysisType,   kBarriers,         kOpenings,         kBuildings,
    kSpatialVolumes, kContextGeometry,  kGroundGeometry,   kVegetation,
    kSensorPointsValue, kSensorSurfaces, kSensorRange,     kFloors,
    kFloorUuid,      kFloorIndex,       kGridSize,         kAnalysisHeight,
    kRoomReflectances, kExteriorGroundReflectance, kWindowArea, kUseObb,
    kGlobalTransform, kGlazingTransmittance, kNeighbourShells, kTarget,
    kAnalyticalModel};
// Nineteen fields: interior groups plus four weather series and the hashed site.
inline constexpr FieldMeta kEnergyBalance[] = {
    kAnalysisType,        kSpatialVolumes,  kBarriers,          kOpenings,
    kBuildings,           kAnalyticalModel, kContextGeometry,   kGroundGeometry,
    kDryBulbTemperature,  kGlobalHorizontalRadiation, kDirectNormalRadiation,
    kDiffuseHorizontalRadiation, kLatitude, kLongitude,         kEnergySettings,
    kOperation,           kSolarModelField, kYear,              kGlobalTransform};

// The wind models.
inline constexpr FieldMeta kWindSpeed[] = {kAnalysisType, kWindSpeedReference,
                                           kWindDirectionReference, kGeometries};
// Here wind-speed and wind-direction are hourly series; the wind-speed model uses single reference
// numbers for the same keys.
inline constexpr FieldMeta kPedestrianWindComfort[] = {
    kAnalysisType, kCriteriaField, kWindSpeedSeries, kWindDirectionSeries, kWindData, kGeometries};

using Run = std::span<const FieldMeta>;
// Each Run is a span over one array; a model's field order is these runs concatenated.
inline constexpr Run kSkyViewFactorsRuns[] = {kSurfaceHead, kSiteUnused};
// One list of runs shared by direct-sun-hours and daylight-availability, so an edit here changes
// both.
inline constexpr Run kSunHoursRuns[] = {kSurfaceHead, kSite, kSunHours};
inline constexpr Run kSolarRadiationRuns[] = {kSurfaceHead, kSite, kRadiation};
// 18 + 1 + 8 + 1 + 14 gives 42 fields.
inline constexpr Run kThermalIndexRuns[] = {kThermalHead, kPhysicsIndexRun, kThermalSurfaces,
                                            kUtciOutputRun, kThermalInternal};
// 18 + 1 + 8 + 14 + 3 gives 44 fields, the largest model and the bound ModelSpec::field's comment
// gives.
inline constexpr Run kThermalStatisticsRuns[] = {kThermalHead, kPhysicsStatisticsRun,
                                                 kThermalSurfaces, kThermalInternal, kStatistics};
// A single run of 25 fields.
inline constexpr Run kDaylightFactorRuns[] = {kDaylightFactor};
// A single run of 19 fields.
inline constexpr Run kEnergyBalanceRuns[] = {kEnergyBalance};
// Four fields plus the two excluded site fields.
inline constexpr Run kWindSpeedRuns[] = {kWindSpeed, kSiteUnused};
// Six fields plus the excluded site fields.
inline constexpr Run kPedestrianWindComfortRuns[] = {kPedestrianWindComfort, kSiteUnused};

// ---- Models, in document order ----

inline constexpr ModelSpec kModels[] = {
    {"sky-view-factors", "SvfRequestFields", kSkyViewFactorsRuns},
    {"direct-sun-hours", "SolarHoursRequestFields", kSunHoursRuns},
    {"daylight-availability", "SolarHoursRequestFields", kSunHoursRuns},
    {"solar-radiation", "SolarRadiationRequestFields", kSolarRadiationRuns},
    {"thermal-comfort-index", "TciRequestFields", kThermalIndexRuns},
    {"thermal-comfort-statistics", "TcsRequestFields", kThermalStatisticsRuns},
    {"daylight-factor", "DaylightFactorRequestFields", kDaylightFactorRuns},
    {"energy-balance", "EnergyBalanceRequestFields", kEnergyBalanceRuns},
    {"wind-speed", "WindSpeedRequestFields", kWindSpeedRuns},
    {"pedestrian-wind-comfort", "PwcRequestFields", kPedestrianWindComfortRuns},
};

// ---- Inert keys: carried by a host class, ignored by the server on that model ----

struct InertKeys {
  // Matched against ModelSpec names byte for byte.
  std::string_view model;
  // A span over a namespace-scope array of keys; empty when the model ignores nothing.
  std::span<const std::string_view> keys;
};
// Shared by the four surface models, none of whose runs include ground-materials.
inline constexpr Keys kGroundMaterialsOnly[] = {"ground-materials"};
// Only the index model lists subtype as inert; the statistics model hashes it.
inline constexpr Keys kSubtypeOnly[] = {"subtype"};
// daylight-factor carries neither geometries nor ground-materials in its run.
inline constexpr Keys kInteriorDaylightInert[] = {"geometries", "ground-materials"};
// energy-balance carries none of these three keys.
inline constexpr Keys kEnergyBalanceInert[] = {"geometries", "ground-materials", "vegetation"};
// Shared by both wind models.
inline constexpr Keys kWindInert[] = {"ground-materials", "vegetation"};

// inert_keys finds a row by model name, so row order does not matter. A model with no row gets the
// same empty span as the explicit {} here. Each key listed is absent from that model's runs, so it
// is dropped rather than refused as unknown.
inline constexpr InertKeys kInert[] = {
    {"sky-view-factors", kGroundMaterialsOnly},
    {"direct-sun-hours", kGroundMaterialsOnly},
    {"daylight-availability", kGroundMaterialsOnly},
    {"solar-radiation", kGroundMaterialsOnly},
    {"thermal-comfort-index", kSubtypeOnly},
    {"thermal-comfort-statistics", {}},
    {"daylight-factor", kInteriorDaylightInert},
    {"energy-balance", kEnergyBalanceInert},
    {"wind-speed", kWindInert},
    {"pedestrian-wind-comfort", kWindInert},
};

}  // namespace om::registry::table
