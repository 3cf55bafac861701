/*
 * Turns a refused result archive into its message: each kind picks its template from one table,
 * and that template is filled from the error's own text as {0} and the archive cap as {1}.
 */
#include "result_archive/result_archive_error.h"

#include "core/error_table.h"
#include "core/message.h"
#include "result_archive/result_archive.h"

namespace om {
namespace {

using K = ResultArchiveErrorKind;

// Every template is filled from {text, the expansion limit}.
constexpr ErrorRow<K> kRows[] = {
    {K::NotAnArchive, "result content is not a ZIP or GZIP archive"},
    {K::ZipMalformed, "result ZIP archive is malformed: {0}"},
    {K::GzipMalformed, "result GZIP archive is malformed: {0}"},
    {K::TooLarge, "result archive expands past the {1}-byte limit"},
    {K::NotUtf8Json, "result archive is not valid UTF-8 JSON"},
    {K::InvalidJsonGrid, "{0}"},
    {K::TooManyLabels, "{0}"},
};

}  // namespace

std::string ResultArchiveError::message() const {
  // The cap is passed on every call, so a TooLarge message always quotes RESULT_ARCHIVE_MAX_BYTES.
  return format_message(row_text<kRows>(kind),
                        {std::string_view(text), std::uint64_t{RESULT_ARCHIVE_MAX_BYTES}});
}

}  // namespace om
