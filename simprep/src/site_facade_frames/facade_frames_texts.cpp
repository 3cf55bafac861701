/*
 * Fills the refusal texts of facade frames and scenes from one table keyed by FramesText.
 * frames_text picks the kind's template and fills it from three arguments. `{0}` is the text,
 * `{1}` the number and `{2}` the second text.
 */
#include "site_facade_frames/facade_frames_texts.h"

#include "core/error_table.h"
#include "core/message.h"

namespace om::facade_frames {
namespace {

// Every template is filled from {text, number, second}.
constexpr ErrorRow<FramesText> kRows[] = {
    {FramesText::TileOutside, "facade tile {1} is outside the site"},
    {FramesText::TileIndexRefusal, "tile {1}: {0}"},
    {FramesText::LimitsAllOrNone, "facade_frames() needs all four artifact limits, or none"},
    {FramesText::UnexpectedKeyword, "facade_frames() got an unexpected keyword argument {0}"},
    {FramesText::TerrainAlignmentType, "facade_frames() terrain_alignment must be str or None"},
    {FramesText::ArtifactNeedsLimits, "facade_frames(artifact=True) needs the four artifact limits"},
    {FramesText::RepeatedId, "facade tile {0}: a building id repeats in the tile"},
    {FramesText::NoTarget, "facade tile {0}: a facade job has no target in the tile: {2}"},
    {FramesText::SharedTargets, "facade tile {0}: two facade jobs share some targets: {2}"},
};

}  // namespace

// For example, TileIndexRefusal with text "cap too high" and number 7 gives "tile 7: cap too
// high". The defaults let callers pass only the arguments the template uses.
std::string frames_text(FramesText kind, std::string_view text, std::uint64_t number,
                        std::string_view second) {
  return format_message(row_text<kRows>(kind), {text, number, second});
}

}  // namespace om::facade_frames
