#pragma once
// Refusals of the schedule hash and of the group hash beside it: "{code}: {detail}", the values
// inserted as plain text. The variant order is part of the type.

#include <cstdint>
#include <string>
#include <string_view>

namespace om {

enum class ConfigHashV2ErrorKind : std::uint8_t {
  UnknownModel,
  InvalidJson,
  NotAnObject,
  UnknownKey,
  GroupInControl,
  NotAGroup,
  GroupHashNotString,
  BadGroup,
  Count,
};

struct ConfigHashV2Error {
  ConfigHashV2ErrorKind kind;
  std::string first;   // model, argument name, key or group name (see each constructor)
  std::string second;  // key, reader message or reason

  static ConfigHashV2Error unknown_model(std::string_view model);
  // `reader_message` is the JSON reader's text with its position suffix, if any.
  static ConfigHashV2Error invalid_json(std::string_view argument, std::string reader_message);
  static ConfigHashV2Error not_an_object(std::string_view argument);
  static ConfigHashV2Error unknown_key(std::string_view model, std::string_view key);
  static ConfigHashV2Error group_in_control(std::string_view model, std::string_view key);
  static ConfigHashV2Error not_a_group(std::string_view model, std::string_view key);
  static ConfigHashV2Error group_hash_not_string(std::string_view key);
  static ConfigHashV2Error bad_group(std::string_view name, std::string reason);

  std::string message() const;
};

}  // namespace om
