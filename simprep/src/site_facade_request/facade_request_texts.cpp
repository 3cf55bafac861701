/*
 * Gives each `RequestText` kind one message template, and fills a template from the caller's text
 * and number. `{0}` takes the text, such as a key name or saved key, and `{1}` takes the number,
 * such as a tile index or policy version.
 */
#include "site_facade_request/facade_request_texts.h"

#include "core/error_table.h"
#include "core/message.h"

namespace om::facade_request {
namespace {

// Every template is filled from {text, number}.
constexpr ErrorRow<RequestText> kRows[] = {
    {RequestText::NotObject, "facade batch request must be an object"},
    {RequestText::PolicyVersion, "facade batch policy_version must be an unsigned integer"},
    {RequestText::SavedNotArray, "saved facade batches must be an array"},
    {RequestText::SavedNotObject, "saved facade batch must be an object"},
    {RequestText::SavedIdsNotArray, "saved facade batch active_ids must be an array"},
    {RequestText::SavedIdsNotStrings, "saved facade batch active_ids must contain strings"},
    {RequestText::NotUnsigned, "facade batch {0} must be an unsigned integer"},
    {RequestText::NotString, "facade batch {0} must be a string"},
    {RequestText::NotNumber, "facade batch {0} must be a number"},
    {RequestText::NotBoolean, "facade batch {0} must be a boolean"},
    {RequestText::TileOutside, "facade tile {1} is outside the site"},
    {RequestText::SavedKey, "invalid saved exact batch key {0}"},
    {RequestText::PerJobNotNumber, "facade batch max_sensors_per_job must be a number"},
    {RequestText::PerJobLegacy, "facade batch max_sensors_per_job applies to exact policy 2 only"},
    {RequestText::MaxSensorsTooLarge, "facade batch max_sensors is too large"},
    {RequestText::MeshCleaningNotString, "facade batch mesh_cleaning must be a string"},
    {RequestText::UnknownPolicy, "unknown facade batching policy {1}"},
};

}  // namespace

// For example, TileOutside with number 12 gives "facade tile 12 is outside the site", and
// NotString with text "mode" gives "facade batch mode must be a string".
std::string request_text(RequestText kind, std::string_view text, std::uint64_t number) {
  return format_message(row_text<kRows>(kind), {text, number});
}

}  // namespace om::facade_request
