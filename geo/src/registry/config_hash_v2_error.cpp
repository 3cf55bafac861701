/*
 * Builds each ConfigHashV2Error from its named factory and turns it into text. A factory sets the
 * kind and stores its one or two values in first and second. Where the row text has no {1}, second
 * is left empty. message() then fills the kind's row from kRows with those two strings.
 */
#include "registry/config_hash_v2_error.h"

#include "core/error_table.h"
#include "core/message.h"

namespace om {
namespace {

using K = ConfigHashV2ErrorKind;

// {0} is `first`, {1} is `second`.
constexpr ErrorRow<K> kRows[] = {
    {K::UnknownModel, "unknown-model: unknown analysis model {0}"},
    {K::InvalidJson, "invalid-json: {0} is not valid JSON: {1}"},
    {K::NotAnObject, "not-an-object: {0} must be a JSON object"},
    {K::UnknownKey, "unknown-key: {1} is not a request field of {0} in the field registry"},
    {K::GroupInControl,
     "group-in-control: {1} of {0} is a geometry group: pass its hash in group_hashes, not its "
     "content in control"},
    {K::NotAGroup, "not-a-group: {1} of {0} is not a geometry group, it has no group hash"},
    {K::GroupHashNotString, "group-hash-not-string: group hash of {0} must be a string"},
    {K::BadGroup, "bad-group: {0}: {1}"},
};

}  // namespace

ConfigHashV2Error ConfigHashV2Error::unknown_model(std::string_view model) {
  return {K::UnknownModel, std::string(model), {}};
}
// argument names which input failed to parse, so the message can point at it. The reader's text,
// with its position suffix, goes into {1} as given.
ConfigHashV2Error ConfigHashV2Error::invalid_json(std::string_view argument,
                                                  std::string reader_message) {
  return {K::InvalidJson, std::string(argument), std::move(reader_message)};
}
ConfigHashV2Error ConfigHashV2Error::not_an_object(std::string_view argument) {
  return {K::NotAnObject, std::string(argument), {}};
}
ConfigHashV2Error ConfigHashV2Error::unknown_key(std::string_view model, std::string_view key) {
  return {K::UnknownKey, std::string(model), std::string(key)};
}
ConfigHashV2Error ConfigHashV2Error::group_in_control(std::string_view model,
                                                      std::string_view key) {
  return {K::GroupInControl, std::string(model), std::string(key)};
}
ConfigHashV2Error ConfigHashV2Error::not_a_group(std::string_view model, std::string_view key) {
  return {K::NotAGroup, std::string(model), std::string(key)};
}
ConfigHashV2Error ConfigHashV2Error::group_hash_not_string(std::string_view key) {
  return {K::GroupHashNotString, std::string(key), {}};
}
ConfigHashV2Error ConfigHashV2Error::bad_group(std::string_view name, std::string reason) {
  return {K::BadGroup, std::string(name), std::move(reason)};
}

// Picks the row for kind, then puts first in place of {0} and second in place of {1}. For example,
// unknown_key("wind-speed", "fast") renders as "unknown-key: fast is not a request field of
// wind-speed in the field registry".
std::string ConfigHashV2Error::message() const {
  return format_message(row_text<kRows>(kind),
                        {std::string_view(first), std::string_view(second)});
}

}  // namespace om
