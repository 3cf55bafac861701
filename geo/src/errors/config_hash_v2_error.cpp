/*
 * Words each ConfigHashV2Error from two strings its factory stores: `first` fills {0} and `second`
 * fills {1} of its kind's template. Every template starts with its kebab-case tag. The table is
 * indexed by the kind's numeric value, so its rows must stay in the enum's order.
 */
#include "errors/config_hash_v2_error.h"

#include <array>

#include "core/message.h"

namespace om {
namespace {

// {0} is `first`, {1} is `second`.
constexpr std::array<std::string_view, kConfigHashV2ErrorKindCount> kTexts = {
    "unknown-model: unknown analysis model {0}",
    "invalid-json: {0} is not valid JSON: {1}",
    "not-an-object: {0} must be a JSON object",
    "unknown-key: {1} is not a request field of {0} in the field registry",
    "group-in-control: {1} of {0} is a geometry group: pass its hash in group_hashes, not its "
    "content in control",
    "not-a-group: {1} of {0} is not a geometry group, it has no group hash",
    "group-hash-not-string: group hash of {0} must be a string",
    "bad-group: {0}: {1}",
};

using K = ConfigHashV2ErrorKind;

}  // namespace

// Only the model name is shown; `second` stays empty.
ConfigHashV2Error ConfigHashV2Error::unknown_model(std::string_view model) {
  return {K::UnknownModel, std::string(model), {}};
}
// The argument's name and the JSON reader's own message, shown after it.
ConfigHashV2Error ConfigHashV2Error::invalid_json(std::string_view argument,
                                                  std::string reader_message) {
  return {K::InvalidJson, std::string(argument), std::move(reader_message)};
}
ConfigHashV2Error ConfigHashV2Error::not_an_object(std::string_view argument) {
  return {K::NotAnObject, std::string(argument), {}};
}
// Stored as model then key, but the template prints the key first: "unknown-key: k is not a
// request field of m ...".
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
// Here the key goes in `first`, since this template only has {0}.
ConfigHashV2Error ConfigHashV2Error::group_hash_not_string(std::string_view key) {
  return {K::GroupHashNotString, std::string(key), {}};
}
// Any reason text is shown after the group's name, as in "bad-group: name: reason".
ConfigHashV2Error ConfigHashV2Error::bad_group(std::string_view name, std::string reason) {
  return {K::BadGroup, std::string(name), std::move(reason)};
}

std::string ConfigHashV2Error::message() const {
  return format_message(kTexts[static_cast<std::size_t>(kind)],
                        {std::string_view(first), std::string_view(second)});
}

}  // namespace om
