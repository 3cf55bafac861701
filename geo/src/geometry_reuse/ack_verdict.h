#pragma once
// The verdict on the service's acknowledgement of a geometry reference: acknowledged, not
// acknowledged, or malformed, with the reason. The input is judged, never refused: only a body
// that is not JSON at all fails, and that happens before (json::parse), not here.
//
//   auto doc = json::parse(body);                 // the reader's refusal raises as it stands
//   std::string verdict = write_ack_verdict(verify_geometry_ack(doc.value().root(), expected));

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "geometry_reuse/group_set.h"
#include "json/json_document.h"

namespace om::geometry_reuse {

enum class AckStatus : std::uint8_t { Acknowledged, NotAcknowledged, Malformed };

// Every outcome, in the order the checks run.
enum class AckOutcome : std::uint8_t {
  ExpectedEmpty,
  ExpectedUnknown,
  BodyNotObject,
  NoAcknowledgement,
  AckNotObject,
  ResolvedNotBoolean,
  GroupsNotArray,
  GroupsNotStrings,
  AckGroupUnknown,
  FormsConflict,
  ResolvedFalse,
  GroupsDiffer,
  Acknowledged,
  Count,
};

struct GeometryAck {
  bool resolved = false;
  GroupMask groups = 0;
  friend bool operator==(const GeometryAck&, const GeometryAck&) = default;
};

struct AckVerdict {
  AckOutcome outcome = AckOutcome::Acknowledged;
  std::string name;         // ExpectedUnknown, AckGroupUnknown: the name as given
  GroupMask missing = 0;    // GroupsDiffer
  GroupMask extra = 0;      // GroupsDiffer

  AckStatus status() const;
  // The reason text; empty for Acknowledged.
  std::string reason() const;
};

// One acknowledgement value: the ack, or the verdict (always Malformed) of its first fault.
struct ParsedAck {
  bool ok = false;
  GeometryAck ack;
  AckVerdict fault;
};
ParsedAck parse_geometry_ack(json::Value v);

AckVerdict verify_geometry_ack(json::Value body, std::span<const std::string> expected_groups);

// {"status":"…"} or {"status":"…","reason":"…"}, compact.
std::string write_ack_verdict(const AckVerdict& verdict);

}  // namespace om::geometry_reuse
