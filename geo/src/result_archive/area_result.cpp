#include "result_archive/area_result.h"

#include <cstring>
#include <new>
#include <string_view>

#include "binary_frame/frame_format.h"
#include "result_archive/result_archive.h"
#include "text/utf8_valid.h"

namespace om {
namespace {

ArchiveContent own(std::span<const std::uint8_t> bytes, OutputTarget target) {
  ArchiveContent out;
  out.size = bytes.size();
  if (target.data != nullptr && target.size == bytes.size()) {
    std::memcpy(target.data, bytes.data(), bytes.size());
    out.in_target = true;
    out.view = target.data;
    return out;
  }
  if (!out.bytes.try_reserve(bytes.size())) throw std::bad_alloc();
  out.bytes.append_unchecked(bytes.data(), bytes.size());
  return out;
}

}  // namespace

Result<AreaResultDocument, ResultArchiveError> decode_area_result_archive(
    std::span<const std::uint8_t> archive, OutputTarget target) {
  // A stored JSON grid is read where it lies in the archive; only a frame is copied out.
  auto inflated = inflate_result_archive(archive, target, StoredEntry::Borrow);
  if (!inflated) return fail(std::move(inflated).error());
  ArchiveContent content = std::move(inflated).value();
  const std::span<const std::uint8_t> bytes = content.span();
  if (bytes.size() >= binary_frame::kMagic.size() &&
      std::memcmp(bytes.data(), binary_frame::kMagic.data(), binary_frame::kMagic.size()) == 0) {
    if (content.borrowed) content = own(bytes, target);
    return AreaResultDocument(OmbfDocument{std::move(content)});
  }
  // An empty buffer may have no storage at all; the readers get a real (empty) text.
  const std::string_view text = bytes.empty()
      ? std::string_view("")
      : std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!text::utf8_valid(text)) return fail(ResultArchiveError::not_utf8_json());
  auto grid = read_area_json_grid(text);
  if (!grid) return fail(ResultArchiveError::json_grid(grid.error()));
  return AreaResultDocument(std::move(grid).value());
}

void drop_area_tile(AreaTile& tile) { tile = EmptyTile{}; }

}  // namespace om
