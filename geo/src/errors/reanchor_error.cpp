/*
 * Maps each ReanchorErrorKind to a display name and a message template through one table indexed
 * by the kind's numeric value. Factories fill only the numbers or strings that their kind's
 * template needs. A compile-time check keeps the table aligned with the enum, so variant_name()
 * and message() can index it directly without a search. message() then picks, per kind, which
 * stored fields fill the template's placeholders.
 */
#include "errors/reanchor_error.h"

#include <array>

#include "core/message.h"

namespace om {
namespace {

struct Row {
  ReanchorErrorKind kind;
  std::string_view name;
  std::string_view text;
};

// The table is sized by the kind count. A missing row leaves the trailing rows value-initialized
// to the first kind, which rows_follow_enum rejects, and an extra row fails to compile.
constexpr std::array<Row, kReanchorErrorKindCount> kRows = {{
    {ReanchorErrorKind::InvalidOrigin, "InvalidOrigin",
     "frame origin must be a finite lon/lat pair with |lat| <= 90, got ({0}, {1})"},
    {ReanchorErrorKind::PolarOrigin, "PolarOrigin",
     "frame origin latitude {0} is polar: the east-west scale vanishes there"},
    {ReanchorErrorKind::NotADocument, "NotADocument",
     "document must be a JSON object of meshes or of material layers"},
    {ReanchorErrorKind::UnknownEntry, "UnknownEntry",
     "{0}: expected a mesh with a flat `coordinates` array or a FeatureCollection, got {1}"},
    {ReanchorErrorKind::BadMesh, "BadMesh", "{0}: {1}"},
    {ReanchorErrorKind::BadFeature, "BadFeature", "{0}: {1}"},
    {ReanchorErrorKind::NotJson, "NotJson", "document is not valid JSON: {0}"},
    {ReanchorErrorKind::NotSerializable, "NotSerializable",
     "the re-anchored document could not be serialized: {0}"},
}};

constexpr bool rows_follow_enum() {
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    if (static_cast<std::size_t>(kRows[i].kind) != i) return false;
  }
  return true;
}
static_assert(rows_follow_enum(), "one row per variant, in variant order");

// Indexes directly by enum value, which is valid because of the static_assert above.
const Row& row(ReanchorErrorKind kind) { return kRows[static_cast<std::size_t>(kind)]; }

}  // namespace

ReanchorError ReanchorError::invalid_origin(double lon, double lat) {
  return {ReanchorErrorKind::InvalidOrigin, lon, lat};
}
ReanchorError ReanchorError::polar_origin(double lat) {
  return {ReanchorErrorKind::PolarOrigin, lat};
}
ReanchorError ReanchorError::not_a_document() { return {ReanchorErrorKind::NotADocument}; }
// got is copied into an owned string, so the error does not depend on the caller's buffer.
ReanchorError ReanchorError::unknown_entry(std::string key, std::string_view got) {
  return {ReanchorErrorKind::UnknownEntry, 0, 0, std::move(key), std::string(got)};
}
ReanchorError ReanchorError::bad_mesh(std::string key, std::string message) {
  return {ReanchorErrorKind::BadMesh, 0, 0, std::move(key), std::move(message)};
}
ReanchorError ReanchorError::bad_feature(std::string key, std::string message) {
  return {ReanchorErrorKind::BadFeature, 0, 0, std::move(key), std::move(message)};
}
ReanchorError ReanchorError::not_json(std::string message) {
  return {ReanchorErrorKind::NotJson, 0, 0, std::move(message)};
}
ReanchorError ReanchorError::not_serializable(std::string message) {
  return {ReanchorErrorKind::NotSerializable, 0, 0, std::move(message)};
}

std::string_view ReanchorError::variant_name() const { return row(kind_).name; }

std::string ReanchorError::message() const {
  const std::string_view t = row(kind_).text;
  // For example, invalid_origin(200, 10) fills {0} and {1} of the InvalidOrigin text with 200 and
  // 10.
  switch (kind_) {
    case ReanchorErrorKind::InvalidOrigin:
      return format_message(t, {a_, b_});
    case ReanchorErrorKind::PolarOrigin:
      return format_message(t, {a_});
    case ReanchorErrorKind::NotADocument:
      return std::string(t);
    case ReanchorErrorKind::UnknownEntry:
    case ReanchorErrorKind::BadMesh:
    case ReanchorErrorKind::BadFeature:
      return format_message(t, {std::string_view(s1_), std::string_view(s2_)});
    case ReanchorErrorKind::NotJson:
    case ReanchorErrorKind::NotSerializable:
      return format_message(t, {std::string_view(s1_)});
  }
  // Reached for a kind the switch does not list, and returns the template unfilled.
  return std::string(t);
}

}  // namespace om
