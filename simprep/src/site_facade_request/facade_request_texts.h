#pragma once
// The refusals of the facade batch request and of the keying of its answer, one table, so that
// neither the reader nor the host wrapper spells any of them.

#include <cstdint>
#include <string>
#include <string_view>

namespace om::facade_request {

enum class RequestText : std::uint8_t {
  NotObject,
  PolicyVersion,
  SavedNotArray,
  SavedNotObject,
  SavedIdsNotArray,
  SavedIdsNotStrings,
  NotUnsigned,       // {0}: the key
  NotString,         // {0}: the key
  NotNumber,         // {0}: the key
  NotBoolean,        // {0}: the key
  TileOutside,       // {1}: the tile index
  SavedKey,          // {0}: the saved key
  PerJobNotNumber,
  PerJobLegacy,
  MaxSensorsTooLarge,
  MeshCleaningNotString,
  UnknownPolicy,     // {1}: the policy version
  Count,
};

std::string request_text(RequestText kind, std::string_view text = {}, std::uint64_t number = 0);

}  // namespace om::facade_request
