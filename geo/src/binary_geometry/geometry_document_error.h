#pragma once
// The refusal of the geometry document readers and checks: a frame refusal shown bare (`Frame`),
// or a message behind "invalid geometry document: " (`Invalid`).

#include <optional>
#include <string>

#include "binary_frame/frame_error.h"

namespace om {

class GeometryDocumentError {
 public:
  enum class Kind : std::uint8_t { Frame, Invalid };

  static GeometryDocumentError frame(FrameError e) {
    return GeometryDocumentError(Kind::Frame, std::move(e), {});
  }
  static GeometryDocumentError invalid(std::string message) {
    return GeometryDocumentError(Kind::Invalid, std::nullopt, std::move(message));
  }

  Kind kind() const { return kind_; }
  // The Invalid message, without the prefix.
  const std::string& detail() const { return message_; }
  std::string message() const {
    return kind_ == Kind::Frame ? frame_->message() : "invalid geometry document: " + message_;
  }

 private:
  GeometryDocumentError(Kind kind, std::optional<FrameError> frame, std::string message)
      : kind_(kind), frame_(std::move(frame)), message_(std::move(message)) {}

  Kind kind_;
  std::optional<FrameError> frame_;
  std::string message_;
};

}  // namespace om
