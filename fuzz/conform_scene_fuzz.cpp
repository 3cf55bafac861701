// Scene conforming on arbitrary solids text over a fixed terrain: the solids reader, the drape
// and the alignment check. Both refuse or both answer (they read the same inputs the same way),
// and every answer is JSON the reader takes back. The first byte picks the mode and edge rule.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "conform/conform_drape.h"
#include "fuzz_check.h"
#include "json/json_reader.h"

namespace {

const std::vector<double> kTerrain = {-64, -64, 1, 64, -64, 2, 64, 64, 3, -64, 64, 4};
const std::vector<std::uint32_t> kTriangles = {0, 1, 2, 0, 2, 3};
const std::vector<std::array<double, 3>> kPoints = {{{0, 0, 0}}, {{100, 0, 5}}, {{1, 2, 2.5}}};
constexpr std::string_view kModes[] = {"auto", "force", "passthrough"};
constexpr std::string_view kRules[] = {"clamp", "skip"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  om::conform::SceneArgs args{text, kPoints, kTerrain, kTriangles};
  const auto seated = om::conform::conform_scene(args, kModes[data[0] % 3], kRules[(data[0] >> 2) % 2]);
  const auto check = om::conform::validate_scene_alignment(args);
  om::fuzz::require(seated.ok() == check.ok());
  if (!seated.ok()) return 0;
  om::fuzz::require(om::json::parse(seated.value()).ok());
  om::fuzz::require(om::json::parse(check.value()).ok());
  return 0;
}
