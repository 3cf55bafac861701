/*
 * Builds ReanchorError values and renders them from one table of variant names and message
 * templates. Each factory stores the kind plus the doubles and strings its template uses.
 * variant_name and message look the kind up in kRows through error_row and row_text, and message
 * fills placeholders {0} to {3} from a, b, s1 and s2 in that order.
 */
#include "frames/reanchor_error.h"

#include "core/error_table.h"
#include "core/message.h"

namespace om {
namespace {

using K = ReanchorErrorKind;

// An ErrorRow with the variant's name. Every template is filled from {a, b, s1, s2}.
struct Row {
  K kind;
  std::string_view name;
  std::string_view text;
};

// {0} and {1} are the doubles, {2} and {3} the strings. For example, UnknownEntry with key "roads"
// and phrase "a string" reads "roads: expected ... got a string".
constexpr Row kRows[] = {
    {K::InvalidOrigin, "InvalidOrigin",
     "frame origin must be a finite lon/lat pair with |lat| <= 90, got ({0}, {1})"},
    {K::PolarOrigin, "PolarOrigin",
     "frame origin latitude {0} is polar: the east-west scale vanishes there"},
    {K::NotADocument, "NotADocument", "document must be a JSON object of meshes or of material layers"},
    {K::UnknownEntry, "UnknownEntry",
     "{2}: expected a mesh with a flat `coordinates` array or a FeatureCollection, got {3}"},
    {K::BadMesh, "BadMesh", "{2}: {3}"},
    {K::BadFeature, "BadFeature", "{2}: {3}"},
    {K::NotJson, "NotJson", "document is not valid JSON: {2}"},
    {K::NotSerializable, "NotSerializable", "the re-anchored document could not be serialized: {2}"},
};

}  // namespace

ReanchorError ReanchorError::invalid_origin(double lon, double lat) {
  return {ReanchorErrorKind::InvalidOrigin, lon, lat};
}
ReanchorError ReanchorError::polar_origin(double lat) {
  // Only `a` carries a value, matching the single {0} in the PolarOrigin template.
  return {ReanchorErrorKind::PolarOrigin, lat};
}
// NotADocument carries no payload; its template has no placeholders.
ReanchorError ReanchorError::not_a_document() { return {ReanchorErrorKind::NotADocument}; }
ReanchorError ReanchorError::unknown_entry(std::string key, std::string_view got) {
  // The unused doubles are set to 0; the key goes to s1 ({2}) and the phrase to s2 ({3}).
  return {ReanchorErrorKind::UnknownEntry, 0, 0, std::move(key), std::string(got)};
}
ReanchorError ReanchorError::bad_mesh(std::string key, std::string message) {
  return {ReanchorErrorKind::BadMesh, 0, 0, std::move(key), std::move(message)};
}
ReanchorError ReanchorError::bad_feature(std::string key, std::string message) {
  return {ReanchorErrorKind::BadFeature, 0, 0, std::move(key), std::move(message)};
}
ReanchorError ReanchorError::not_json(std::string message) {
  // The message goes to s1, which is the {2} of the NotJson template.
  return {ReanchorErrorKind::NotJson, 0, 0, std::move(message)};
}
ReanchorError ReanchorError::not_serializable(std::string message) {
  return {ReanchorErrorKind::NotSerializable, 0, 0, std::move(message)};
}

// The name comes from the same table row as the message, so the two always agree on the kind.
std::string_view ReanchorError::variant_name() const { return error_row<kRows>(kind_).name; }

std::string ReanchorError::message() const {
  return format_message(row_text<kRows>(kind_),
                        {a_, b_, std::string_view(s1_), std::string_view(s2_)});
}

}  // namespace om
