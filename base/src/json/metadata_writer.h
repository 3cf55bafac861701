#pragma once
// The metadata dialect: the metadata JSON of binary frames and artifacts. Members sorted by key
// bytes, doubles in the canonical float layout (2.0, 1e+16; optionally integral doubles below
// 2^53 as integers), bounded in bytes and nesting depth. The first refusal ends the writing and
// no partial text is returned.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/json_document.h"

namespace om::json {

enum class MetadataErrorKind : std::uint8_t {
  MustBeObject,
  NestingLimit,
  KeyCount,
  NonFinite,
  ByteLimit,
  Allocation,
  Count,
};

class MetadataError {
 public:
  explicit MetadataError(MetadataErrorKind kind) : kind_(kind) {}
  MetadataErrorKind kind() const { return kind_; }
  std::string message() const;

 private:
  MetadataErrorKind kind_;
};

// Any value, nesting limit 32 and byte limit 4,294,967,295.
Result<std::string, MetadataError> canonical_json(Value value, bool collapse_integral);

// An object only, with the caller's limits, integral collapse off.
Result<std::string, MetadataError> canonical_metadata_text(Value value, std::uint32_t max_bytes,
                                                           std::uint16_t max_depth);

// The writer under both: the value at depth 0, each element and member value one deeper.
Result<std::string, MetadataError> write_canonical_json(Value value, bool collapse_integral,
                                                        std::uint32_t max_bytes,
                                                        std::uint32_t max_depth);

}  // namespace om::json
