/*
 * Turns a body document's text into an encoded frame in three steps, each returning on the first
 * refusal: parse the JSON, require an object root and read it as a body in the chosen mode, then
 * encode it under the limits.
 */
#include "site_artifacts/body_document.h"

#include "json/json_reader.h"
#include "site_artifacts/artifact_texts.h"
#include "site_artifacts/body_reader.h"

namespace om::artifacts {

Result<BodyFrame, std::string> encode_body_document(std::string_view text,
                                                    const ArtifactLimits& limits,
                                                    bool preserve_body_shape) {
  auto document = json::parse(text);
  if (!document) return fail(document.error().message());
  const json::Value root = document.value().root();
  if (!root.is_object()) return fail(artifact_text(ArtifactTextKind::BodyNotObject));
  auto body = read_artifact_body(root, preserve_body_shape);
  if (!body) return fail(std::move(body).error());
  return encode_body_frame(body.value(), limits, preserve_body_shape);
}

}  // namespace om::artifacts
