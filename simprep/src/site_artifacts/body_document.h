#pragma once
// A host's body document to its frame: read as one JSON value (an object), read as a body in the
// chosen mode, encoded under the limits. The packing is the caller's: the default road packs
// with the kernel's DEFLATE, the shape-preserving one may take the host's.

#include <string>
#include <string_view>

#include "core/result.h"
#include "site_artifacts/body_frame.h"

namespace om::artifacts {

// Refusals: the JSON reader's message with its line and column, "body must be a JSON object",
// then the reader's and the encoder's.
Result<BodyFrame, std::string> encode_body_document(std::string_view text,
                                                    const ArtifactLimits& limits,
                                                    bool preserve_body_shape);

}  // namespace om::artifacts
