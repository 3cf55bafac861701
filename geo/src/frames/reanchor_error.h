#pragma once
// The refusal of frame and re-anchoring operations. Kernel callers show it by message() alone;
// the host function that re-anchors documents puts variant_name() and ": " in front, so a host
// can branch on the variant without matching the text. The variant order is part of the type.

#include <cstdint>
#include <string>
#include <string_view>

namespace om {

enum class ReanchorErrorKind : std::uint8_t {
  InvalidOrigin,
  PolarOrigin,
  NotADocument,
  UnknownEntry,
  BadMesh,
  BadFeature,
  NotJson,
  NotSerializable,
  Count,
};

class ReanchorError {
 public:
  static ReanchorError invalid_origin(double lon, double lat);
  static ReanchorError polar_origin(double lat);
  static ReanchorError not_a_document();
  // `got` is one of the fixed phrases naming what the entry is ("a number", "an array", ...).
  static ReanchorError unknown_entry(std::string key, std::string_view got);
  static ReanchorError bad_mesh(std::string key, std::string message);
  static ReanchorError bad_feature(std::string key, std::string message);
  // `message` is the JSON reader's own text, with its line and column.
  static ReanchorError not_json(std::string message);
  static ReanchorError not_serializable(std::string message);

  ReanchorErrorKind kind() const { return kind_; }
  std::string_view variant_name() const;
  std::string message() const;

 private:
  ReanchorError(ReanchorErrorKind kind, double a = 0, double b = 0, std::string s1 = {},
                std::string s2 = {})
      : kind_(kind), a_(a), b_(b), s1_(std::move(s1)), s2_(std::move(s2)) {}

  ReanchorErrorKind kind_;
  double a_;
  double b_;
  std::string s1_;
  std::string s2_;
};

}  // namespace om
