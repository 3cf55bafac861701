#pragma once
// The texts of facade frames and scenes (refusals and the rules of the call) and the keys of the
// host's answers, one table, so that neither the kernel nor the wrapper spells any of them.

#include <cstdint>
#include <string>
#include <string_view>

namespace om::facade_frames {

enum class FramesText : std::uint8_t {
  TileOutside,          // {1}: the tile index
  TileIndexRefusal,     // {1}: the tile index, {0}: the refusal
  LimitsAllOrNone,
  UnexpectedKeyword,    // {0}: the keyword as written
  TerrainAlignmentType,
  ArtifactNeedsLimits,
  RepeatedId,           // {0}: the tile identifier
  NoTarget,             // {0}: the tile identifier, {2}: the job's ids written as a list
  SharedTargets,        // {0}: the tile identifier, {2}: the job's ids written as a list
  Count,
};

std::string frames_text(FramesText kind, std::string_view text = {}, std::uint64_t number = 0,
                        std::string_view second = {});

// The host's answer dicts, keys in these names.
namespace frames_keys {
inline constexpr std::string_view kError = "error";
inline constexpr std::string_view kBody = "body";
inline constexpr std::string_view kIdentity = "identity";
inline constexpr std::string_view kCapture = "capture";
inline constexpr std::string_view kArtifact = "artifact";
inline constexpr std::string_view kTargetIds = "target_ids";
inline constexpr std::string_view kTargets = "targets";
inline constexpr std::string_view kScene = "scene";
inline constexpr std::string_view kStart = "start";
inline constexpr std::string_view kCount = "count";
inline constexpr std::string_view kTile = "tile";
// The one keyword `facade_frames` takes through its options.
inline constexpr std::string_view kTerrainAlignment = "terrain_alignment";
}  // namespace frames_keys

}  // namespace om::facade_frames
