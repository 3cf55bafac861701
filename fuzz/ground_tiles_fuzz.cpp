// The fused ground composition against its two-step form on arbitrary text. The first byte picks
// the cleaning arguments; the rest splits at NUL bytes into roads_by_tile, the map data and the
// rectangle list. Both forms must accept or refuse alike, with the same bytes or the same
// message, except where the two-step array nests one level past the reader's depth limit (it is
// one level deeper than a rectangle's document, by design).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "ground/ground_fused.h"
#include "ground/ground_tiles.h"
#include "ground_clean/ground_clean.h"

namespace {

std::string_view next_piece(std::string_view& rest, std::string_view fallback) {
  if (rest.data() == nullptr) return fallback;
  const std::size_t cut = rest.find('\0');
  const std::string_view piece = rest.substr(0, cut);
  rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  return piece;
}

bool names_the_operation(const std::string& message) {
  return message.rfind("`tiles` is empty: ", 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t pick = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string_view roads = next_piece(rest, "{}");
  const std::string_view map_data = next_piece(rest, "{}");
  const std::string_view tiles = next_piece(rest, R"([{"id":"t","bbox":[7.4,43.72,7.41,43.73]}])");

  constexpr std::array<double, 4> kDistances = {0.0, 60.0, 600.0, 6000.0};
  constexpr std::array<std::optional<std::string_view>, 4> kDefaults = {
      std::nullopt, std::string_view("water"), std::string_view("building"), std::string_view("")};
  const om::ground::CleanOptions options = om::ground::clean_options(
      43.7205 + (pick & 1) * 0.002, 7.4025, kDistances[(pick >> 1) & 3], kDefaults[(pick >> 3) & 3],
      (pick & 0x20) ? std::optional<double>(0.0) : std::nullopt);

  auto fused = om::ground::ground_tiles_entry(roads, map_data, 7.40, 43.72, tiles, options);
  auto array = om::ground::ground_materials_compose_tiles(roads, map_data, 7.40, 43.72, tiles);
  if (!array.ok()) {
    om::fuzz::require(!fused.ok());
    if (!names_the_operation(array.error())) om::fuzz::require(fused.error() == array.error());
    return 0;
  }
  auto two_step = om::ground::merge_and_clean_text(array.value(), options);
  if (!two_step.ok() && two_step.error().message().find("recursion limit exceeded") != std::string::npos) {
    return 0;
  }
  om::fuzz::require(fused.ok() == two_step.ok());
  if (fused.ok()) {
    om::fuzz::require(fused.value() == two_step.value());
  } else {
    om::fuzz::require(fused.error() == two_step.error().message());
  }
  return 0;
}
