#include "result_archive/area_result.h"

#include <cstring>
#include <string_view>

#include "result_archive/result_archive.h"
#include "text/utf8_valid.h"

namespace om {

Result<AreaResultDocument, ResultArchiveError> decode_area_result_archive(
    std::span<const std::uint8_t> archive) {
  auto inflated = inflate_result_archive(archive);
  if (!inflated) return fail(std::move(inflated).error());
  RawBuffer content = std::move(inflated).value();
  if (content.size() >= sizeof(kOmbfMagic) &&
      std::memcmp(content.data(), kOmbfMagic, sizeof(kOmbfMagic)) == 0) {
    return AreaResultDocument(OmbfDocument{std::move(content)});
  }
  // An empty buffer may have no storage at all; the readers get a real (empty) text.
  const std::string_view text = content.empty()
      ? std::string_view("")
      : std::string_view(reinterpret_cast<const char*>(content.data()), content.size());
  if (!text::utf8_valid(text)) return fail(ResultArchiveError::not_utf8_json());
  auto grid = read_area_json_grid(text);
  if (!grid) return fail(std::move(grid).error());
  return AreaResultDocument(std::move(grid).value());
}

void drop_area_tile(AreaTile& tile) { tile = EmptyTile{}; }

}  // namespace om
