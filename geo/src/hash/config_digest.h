#pragma once
// The configuration hash: how a run is computed, the second term of the result-cache key.
// The canonical text (config dialect, a fresh float memo) is hashed as "om-geo/config/v1", its u64
// little-endian byte length, and the text. A large document's text is written in pieces on the
// worker pool and hashed piece after piece; the bytes hashed are the same.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/json_document.h"
#include "json/json_error.h"

namespace om::hash {

// Documents from this size are read and written side by side: below it the workers' fixed costs
// (their start in a fresh process, their heaps) weigh more than the time they save.
inline constexpr std::size_t kSideBySideConfigBytes = std::size_t{32} << 20;

// The hex digest of a parsed configuration value. Cannot fail.
std::string config_digest(json::Value configuration);

// Why a configuration text has no hash.
class ConfigHashError {
 public:
  enum class Kind : std::uint8_t { NotJson, NotObject, Count };
  static ConfigHashError not_json(json::JsonError e);
  static ConfigHashError not_object(json::Kind found);

  Kind kind() const { return kind_; }
  std::string message() const;

 private:
  ConfigHashError(Kind kind, json::JsonError e, json::Kind found)
      : kind_(kind), json_(std::move(e)), found_(found) {}
  Kind kind_;
  json::JsonError json_;
  json::Kind found_;
};

// Parses one JSON value, refuses anything but an object, and returns config_digest of it.
Result<std::string, ConfigHashError> config_hash(std::string_view config_json);

}  // namespace om::hash
