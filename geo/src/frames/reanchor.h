#pragma once
// Re-anchoring: every metre coordinate of a geometry document moves exactly from one local frame
// into another with the frame affine. A document half of which is still in the old frame is the
// failure this exists to prevent, so every entry must have a recognised shape (a mesh, a feature
// collection in metres, or null), and `bbox` members, which would describe the old frame, are
// removed. Documents in degrees must not be passed: nothing can tell them from metres.

#include <string>
#include <string_view>

#include "core/result.h"
#include "frames/reanchor_error.h"
#include "frames/local_frame.h"
#include "json/json_tree.h"

namespace om::frames {

// Rewrites the entry `value` of `tree` (named `key` in its document) in place. A refusal leaves
// the entry partly rewritten: callers discard the tree.
Status<ReanchorError> reanchor_entry(std::string_view key, json::Tree& tree, json::Tree::Id value,
                                     const FrameAffine& affine);

// Rewrites every entry of `tree`'s root object from the frame at (lon0, lat0) into the frame at
// (lon1, lat1), stopping at the first refusal. On success the root is still an object with the
// same members.
Status<ReanchorError> reanchor_document(json::Tree& tree, double lon0, double lat0, double lon1,
                                        double lat1);

// The same over JSON text, returning the compact text of the re-anchored document. Refusals
// follow one precedence whatever order the work is done in: NotJson for text that is not JSON,
// the origins, NotADocument, then the first failing member. Members are held as slices of
// `text` and parsed, rewritten and written one at a time, so at most one member's tree exists.
Result<std::string, ReanchorError> reanchor_document_text(std::string_view text, double lon0,
                                                          double lat0, double lon1, double lat1);

// A refusal as the host function shows it, "{variant}: {text}", so a host can branch on the
// variant name without matching the text. Kernel callers show the text alone.
struct NamedReanchorError {
  ReanchorError error;
  std::string message() const;
};

// reanchor_document_text for the host function.
Result<std::string, NamedReanchorError> frame_reanchor(std::string_view text, double lon0,
                                                       double lat0, double lon1, double lat1);

}  // namespace om::frames
