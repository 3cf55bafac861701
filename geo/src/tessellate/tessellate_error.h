#pragma once
// The refusal of the polygon-layer conversion: both cases name the layer. The variant order is
// part of the type.

#include <cstdint>
#include <string>
#include <string_view>

namespace om::tessellate {

enum class TessellateErrorKind : std::uint8_t { Layer, Triangulation, Count };

class TessellateError {
 public:
  static TessellateError layer(std::string_view layer_id, std::string_view message) {
    return {TessellateErrorKind::Layer, std::string(layer_id), std::string(message)};
  }
  // `message` is the triangulator's own refusal text.
  static TessellateError triangulation(std::string_view layer_id, std::string_view message) {
    return {TessellateErrorKind::Triangulation, std::string(layer_id), std::string(message)};
  }

  TessellateErrorKind kind() const { return kind_; }
  std::string message() const;

 private:
  TessellateError(TessellateErrorKind kind, std::string layer_id, std::string message)
      : kind_(kind), layer_id_(std::move(layer_id)), message_(std::move(message)) {}

  TessellateErrorKind kind_;
  std::string layer_id_;
  std::string message_;
};

}  // namespace om::tessellate
