/*
 * Holds the refusal and error texts of the facade layout area as string_view constants, grouped by
 * the stage that raises them. These stages are request reading, terrain seating, the rebuild, the
 * fields handle, and the export writer and reader. A constant without placeholders is used as the
 * whole message. A template's numbered placeholders are filled by position, so changing the order
 * of the arguments at a call site swaps the values shown.
 */
#pragma once
// Every text of the facade layout area: the request reader, the rebuild and the export writer and
// reader. Templates are filled through format_message ("{0}", "{1}", ...).

#include <string_view>

namespace om::facade_layout::texts {

// The request reader.
inline constexpr std::string_view kRequestJson = "facade layout request: {0}";
// Raised after a successful parse when the root is not an object.
inline constexpr std::string_view kRequestNotObject = "facade layout request: must be a JSON object";
inline constexpr std::string_view kBuildings = "facade layout request: 'buildings' must be an object";
inline constexpr std::string_view kGround = "facade layout request: 'ground' must be an object or null";
// Raised when terrainAlignment is present and neither null nor a string.
inline constexpr std::string_view kTerrainAlignment =
    "facade layout request: 'terrainAlignment' must be a string or null";
// {0} is the member name; the request reader uses it for mode and meshCleaning.
inline constexpr std::string_view kMustBeString = "facade layout request: '{0}' must be a string";
// The request reader fills {0} with gridSize, which is required.
inline constexpr std::string_view kMustBeNumber = "facade layout request: '{0}' must be a number";
// The request reader fills {0} with emitCellTris when the value is neither null nor a boolean.
inline constexpr std::string_view kMustBeBoolean = "facade layout request: '{0}' must be a boolean";
// {0} is the value read as an unsigned 64-bit integer.
inline constexpr std::string_view kVersionTooLarge = "facade layout request: 'surfgridVersion' {0} exceeds 2**32-1";
// {0} is the offending value written as compact JSON text.
inline constexpr std::string_view kVersionKind =
    "facade layout request: 'surfgridVersion' must be a non-negative integer, got {0}";
// A present but null jobs member also gets this text.
inline constexpr std::string_view kJobsArray = "facade layout request: 'jobs' must be an array";
inline constexpr std::string_view kJobObject = "facade layout request: each job must be an object";
inline constexpr std::string_view kJobId = "facade layout request: each job needs a 'jobId' string";
inline constexpr std::string_view kActiveIdsStrings = "facade layout request: 'activeIds' must be strings";
inline constexpr std::string_view kActiveIdsArray = "facade layout request: 'activeIds' must be an array";
// {0} is the member name and {1} the zero-based element index.
inline constexpr std::string_view kOriginElement = "facade layout request: '{0}[{1}]' must be a number";
// Used when the array does not hold exactly two elements.
inline constexpr std::string_view kOriginPair = "facade layout request: '{0}' must be [lon, lat]";
// Used when the value is present, not null and not an array.
inline constexpr std::string_view kOriginPairOrNull = "facade layout request: '{0}' must be [lon, lat] or null";

// Seating.
inline constexpr std::string_view kGeometry = "geometry {0}: {1}";

// The rebuild.
inline constexpr std::string_view kNoJobs = "synthesize_facade_layout: at least one job is required";
// {0} is the building and {1}, {2} are the two jobs that claim it.
inline constexpr std::string_view kClaimedTwice =
    "synthesize_facade_layout: building {0} is claimed by both job {1} and job {2} -- jobs' active_ids must "
    "not overlap";
// kNoTileOrigin and kNoSiteOrigin are the two halves of the rule that the two origins come
// together or not at all.
inline constexpr std::string_view kNoTileOrigin =
    "synthesize_facade_layout: job {0} has no tile_origin but the request gives site_origin -- both are "
    "required together for a tiled rebuild, or neither for the untiled case";
inline constexpr std::string_view kNoSiteOrigin =
    "synthesize_facade_layout: job {0} gives a tile_origin but the request has no site_origin -- both are "
    "required together for a tiled rebuild, or neither for the untiled case";
inline constexpr std::string_view kJob = "job {0}: {1}";
// {0} is the repeated frame key and {1} the job where it appears.
inline constexpr std::string_view kDuplicateFrameKey =
    "synthesize_facade_layout: duplicate frame key {0} (job {1}) -- attachValues/attach_values join by frame "
    "key and require it unique across the whole layout";

// The handle's fields: a job's column dict that is not a dict.
inline constexpr std::string_view kFieldsNotDict = "expected dict";

// The export writer and reader.
inline constexpr std::string_view kBound =
    "facade layout export: a frame's quantization bound ({0}) is not a usable positive number (grid_size={1}, "
    "offset={2})";
// {0} is a vertex's distance from its cell centre and {1} the bound.
inline constexpr std::string_view kVertex =
    "facade layout export: a cell vertex is {0} m from its cell centre, past the +-{1} m this frame's grid "
    "size can store";
inline constexpr std::string_view kOutlineCount =
    "facade layout export: frame {0} outline has {1} values, not whole triangles";
inline constexpr std::string_view kOutlineCoordinate =
    "facade layout export: frame {0} outline coordinate {1} is outside the frame (extent {2} cells)";
// {0} is the payload size and {1} the limit, both in bytes.
inline constexpr std::string_view kPayloadLimit =
    "facade layout export: {0} bytes exceeds the {1}-byte decode limit (om_geo::bin_encoding::MAX_INFLATED_BYTES) "
    "this format's own reader enforces";
inline constexpr std::string_view kZeroDimension =
    "facade layout export: frame {0} has a zero dimension (nu={1}, nv={2})";
inline constexpr std::string_view kBadMagic = "facade layout export: bad magic";
inline constexpr std::string_view kVersion2 = "facade layout export: layout v2 has no outline; re-run the analysis";
inline constexpr std::string_view kUnsupportedVersion =
    "facade layout export: unsupported format version {0} (expected {1})";
inline constexpr std::string_view kDeclaredSize = "facade layout export: declared size {0} exceeds the decode limit";
inline constexpr std::string_view kInflate = "facade layout export: inflate failed ({0})";
inline constexpr std::string_view kTruncated = "facade layout export: truncated";
inline constexpr std::string_view kInvalidUtf8 = "facade layout export: invalid utf-8";
// {0} is a declared count and {1} the bytes left to read.
inline constexpr std::string_view kCountFit = "facade layout export: count {0} cannot fit in the remaining {1} bytes";
// {0} is an amount, {1} what is being allocated, and {2} the budget left.
inline constexpr std::string_view kBudget =
    "facade layout export: decode budget exceeded allocating {0} {1} ({2} left across the whole file)";
// This text begins with a space, so it reads as a suffix to another message.
inline constexpr std::string_view kBudgetFrame = " (frame {0})";
// {0} is the frame, {1} its declared cell count and {2} the presence bytes found.
inline constexpr std::string_view kBitmapShort =
    "facade layout export: frame {0} declares {1} cells but only {2} presence bytes";
inline constexpr std::string_view kMorePresent =
    "facade layout export: more present cells than the declared sensor_count {0}";
inline constexpr std::string_view kFewerPresent =
    "facade layout export: declared sensor_count {0} does not match the {1} present cells found";
// The writer's own guards for a layout the rebuild cannot make.
inline constexpr std::string_view kCellSensor =
    "facade layout export: frame {0} cell {1} names sensor {2} but the job has {3} sensors";
inline constexpr std::string_view kCellCount = "facade layout export: frame {0} holds {1} cells, not nu x nv = {2}";
// {0} is the job; the next four arguments are the three column lengths and the sensor count.
inline constexpr std::string_view kColumns =
    "facade layout export: job {0} has {1} point values, {2} normal values and {3} cell areas for {4} sensors";
inline constexpr std::string_view kTrisOffsets =
    "facade layout export: sensor {0} has cell triangle offsets {1}..{2} outside the {3} values";

}  // namespace om::facade_layout::texts
