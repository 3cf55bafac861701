/*
 * Judges a service's accept-response body against the geometry groups the caller expected, and
 * renders the verdict as compact JSON. verify_geometry_ack turns the expected names into a mask,
 * looks for the camel and kebab acknowledgement members, parses each through parse_geometry_ack,
 * then compares the resolved flag and group mask, returning at the first fault. A verdict holds
 * only its outcome and arguments; status() and reason() take their words from one table row per
 * outcome, and write_ack_verdict serializes both.
 */
#include "geometry_reuse/ack_verdict.h"

#include <optional>

#include "core/error_table.h"
#include "core/message.h"
#include "json/string_escape.h"

namespace om::geometry_reuse {
namespace {

using K = AckOutcome;
using S = AckStatus;

// One row per outcome, holding its status class and message template; error_row<kRows> finds a row
// by outcome, so each verdict's status and wording live only here.
struct AckRow {
  K kind;
  S status;
  std::string_view text;  // {0}: the name; {1}, {2}: the missing and the extra list
};

constexpr AckRow kRows[] = {
    {K::ExpectedEmpty, S::Malformed, "expected groups must name a non-empty geometry reference"},
    {K::ExpectedUnknown, S::Malformed,
     "expected group is not in the geometry-group registry: {0}"},
    {K::BodyNotObject, S::Malformed, "accept response body is not an object"},
    {K::NoAcknowledgement, S::NotAcknowledged,
     "no geometry-ref acknowledgement in the accept response"},
    {K::AckNotObject, S::Malformed, "geometry-ref acknowledgement is not an object"},
    {K::ResolvedNotBoolean, S::Malformed, "acknowledgement resolved must be a boolean"},
    {K::GroupsNotArray, S::Malformed, "acknowledgement groups must be an array"},
    {K::GroupsNotStrings, S::Malformed, "acknowledgement groups must contain only strings"},
    {K::AckGroupUnknown, S::Malformed,
     "acknowledgement group is not in the geometry-group registry: {0}"},
    {K::FormsConflict, S::Malformed, "geometryRef and geometry-ref acknowledgements conflict"},
    {K::ResolvedFalse, S::NotAcknowledged, "acknowledgement resolved=false"},
    {K::GroupsDiffer, S::NotAcknowledged, "acknowledged groups differ: missing={1} extra={2}"},
    {K::Acknowledged, S::Acknowledged, ""},
};

// Indexed by the AckStatus value, so these words must stay in the enum's order: Acknowledged,
// NotAcknowledged, Malformed.
constexpr std::string_view kStatusWords[] = {"acknowledged", "not-acknowledged", "malformed"};

// Either spelling of the acknowledgement member is accepted; when both appear they must agree.
constexpr std::string_view kCamelMember = "geometryRef";
constexpr std::string_view kKebabMember = "geometry-ref";
constexpr std::string_view kResolved = "resolved";
constexpr std::string_view kGroups = "groups";

AckVerdict verdict(K kind, std::string_view name = {}) {
  AckVerdict v;
  v.outcome = kind;
  v.name.assign(name);
  return v;
}

ParsedAck fault(K kind, std::string_view name = {}) {
  ParsedAck p;
  p.fault = verdict(kind, name);
  return p;
}

}  // namespace

AckStatus AckVerdict::status() const { return error_row<kRows>(outcome).status; }

std::string AckVerdict::reason() const {
  const std::string_view text = error_row<kRows>(outcome).text;
  // Only GroupsDiffer needs the two list arguments; the other rows use at most {0}, and
  // Acknowledged's empty text yields an empty reason.
  if (outcome != K::GroupsDiffer) return format_message(text, {std::string_view(name)});
  const std::string missing_text = group_list_text(missing);
  const std::string extra_text = group_list_text(extra);
  return format_message(text, {std::string_view(name), std::string_view(missing_text),
                               std::string_view(extra_text)});
}

ParsedAck parse_geometry_ack(json::Value v) {
  if (!v.is_object()) return fault(K::AckNotObject);
  const std::optional<json::Value> resolved = v.find(kResolved);
  if (!resolved || !resolved->is_bool()) return fault(K::ResolvedNotBoolean);
  const std::optional<json::Value> groups = v.find(kGroups);
  if (!groups || !groups->is_array()) return fault(K::GroupsNotArray);
  ParsedAck out;
  out.ack.resolved = resolved->as_bool();
  // Groups are OR-ed into a mask, so order and duplicates do not matter: ["a","a"] parses like
  // ["a"]. The first non-string or unknown element in array order decides the fault.
  for (const json::Value e : groups->elements()) {
    if (!e.is_string()) return fault(K::GroupsNotStrings);
    const GeometryGroup* g = find_geometry_group(e.as_string());
    if (!g) return fault(K::AckGroupUnknown, e.as_string());
    out.ack.groups = static_cast<GroupMask>(out.ack.groups | group_bit(geometry_group_index(*g)));
  }
  out.ok = true;
  return out;
}

AckVerdict verify_geometry_ack(json::Value body, std::span<const std::string> expected_groups) {
  // Expected names are checked before the body is examined, so a bad expectation is reported even
  // when the body is also malformed.
  if (expected_groups.empty()) return verdict(K::ExpectedEmpty);
  GroupMask expected = 0;
  for (const std::string& name : expected_groups) {
    const GeometryGroup* g = find_geometry_group(name);
    if (!g) return verdict(K::ExpectedUnknown, name);
    expected = static_cast<GroupMask>(expected | group_bit(geometry_group_index(*g)));
  }
  if (!body.is_object()) return verdict(K::BodyNotObject);
  const std::optional<json::Value> camel = body.find(kCamelMember);
  const std::optional<json::Value> kebab = body.find(kKebabMember);
  if (!camel && !kebab) return verdict(K::NoAcknowledgement);
  GeometryAck ack;
  // The camel form is parsed first, so its fault outranks the kebab form's. The two conflict only
  // when their parsed flag or mask differ, not when their JSON text differs.
  if (camel) {
    ParsedAck p = parse_geometry_ack(*camel);
    if (!p.ok) return std::move(p.fault);
    ack = p.ack;
  }
  if (kebab) {
    ParsedAck p = parse_geometry_ack(*kebab);
    if (!p.ok) return std::move(p.fault);
    if (camel && !(p.ack == ack)) return verdict(K::FormsConflict);
    ack = p.ack;
  }
  // Example: expected ["context-geometry"] against acknowledged ["vegetation-instances"] gives
  // missing=["context-geometry"] extra=["vegetation-instances"]. resolved=false is reported before
  // any group comparison.
  if (!ack.resolved) return verdict(K::ResolvedFalse);
  if (ack.groups == expected) return verdict(K::Acknowledged);
  AckVerdict v = verdict(K::GroupsDiffer);
  v.missing = static_cast<GroupMask>(expected & ~ack.groups);
  v.extra = static_cast<GroupMask>(ack.groups & ~expected);
  return v;
}

std::string write_ack_verdict(const AckVerdict& verdict) {
  std::string out = "{\"status\":";
  json::append_json_string(out, kStatusWords[static_cast<std::size_t>(verdict.status())]);
  // Only Acknowledged omits the reason, e.g.
  // {"status":"not-acknowledged","reason":"acknowledgement resolved=false"}.
  if (verdict.outcome != K::Acknowledged) {
    out += ",\"reason\":";
    json::append_json_string(out, verdict.reason());
  }
  out += '}';
  return out;
}

}  // namespace om::geometry_reuse
