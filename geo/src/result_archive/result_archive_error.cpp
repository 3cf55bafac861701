#include "result_archive/result_archive_error.h"

#include <array>

#include "core/message.h"
#include "result_archive/result_archive.h"

namespace om {
namespace {

constexpr std::array<std::string_view, kResultArchiveErrorKindCount> kTexts = {
    "result content is not a ZIP or GZIP archive",
    "result ZIP archive is malformed: {0}",
    "result GZIP archive is malformed: {0}",
    "result archive expands past the {0}-byte limit",
    "result archive is not valid UTF-8 JSON",
    "invalid JSON grid document: {0}",
    "a tile carries {0} distinct category labels, more than the 255 a per-tile u8 ordinal can "
    "index (the same bound the strict-OMBF wire's dictionary already has)",
};
static_assert(static_cast<std::size_t>(ResultArchiveErrorKind::TooManyLabels) + 1 ==
              kResultArchiveErrorKindCount);

}  // namespace

std::string ResultArchiveError::message() const {
  const std::string_view tmpl = kTexts[static_cast<std::size_t>(kind)];
  switch (kind) {
    case ResultArchiveErrorKind::ZipMalformed:
    case ResultArchiveErrorKind::GzipMalformed:
    case ResultArchiveErrorKind::InvalidJsonGrid:
      return format_message(tmpl, {std::string_view(text)});
    case ResultArchiveErrorKind::TooLarge:
      return format_message(tmpl, {std::uint64_t{RESULT_ARCHIVE_MAX_BYTES}});
    case ResultArchiveErrorKind::TooManyLabels:
      return format_message(tmpl, {count});
    default:
      return std::string(tmpl);
  }
}

}  // namespace om
