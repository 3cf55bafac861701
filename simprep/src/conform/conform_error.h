#pragma once
// The refusals of scene conforming and of its read-only check, in the order they are judged:
// the two option ranges, the solids document, the terrain, the mode and the edge rule.

#include <cstdint>
#include <string>

namespace om::conform {

enum class ConformErrorKind : std::uint8_t {
  SkirtDepth,
  Epsilon,
  Solids,     // the JSON reader's message and position, as it stands
  SolidMesh,  // one solid's mesh refused by the wire mesh reader
  Terrain,
  Word,       // a mode or edge rule outside its word table (the table's own refusal)
  Count,
};

class ConformError {
 public:
  static ConformError skirt_depth(double value) { return {ConformErrorKind::SkirtDepth, value}; }
  static ConformError epsilon(double value) { return {ConformErrorKind::Epsilon, value}; }
  static ConformError solids(std::string reader_message) {
    return {ConformErrorKind::Solids, 0.0, {}, std::move(reader_message)};
  }
  static ConformError solid_mesh(std::string id, std::string reason) {
    return {ConformErrorKind::SolidMesh, 0.0, std::move(id), std::move(reason)};
  }
  static ConformError terrain() { return {ConformErrorKind::Terrain, 0.0}; }
  static ConformError word(std::string refusal) {
    return {ConformErrorKind::Word, 0.0, {}, std::move(refusal)};
  }

  ConformErrorKind kind() const { return kind_; }
  std::string message() const;

 private:
  ConformError(ConformErrorKind kind, double value, std::string id = {}, std::string text = {})
      : kind_(kind), value_(value), id_(std::move(id)), text_(std::move(text)) {}
  ConformErrorKind kind_;
  double value_;
  std::string id_;
  std::string text_;
};

// The refusal of a repeated solid identifier, positioned by the reader.
inline constexpr const char* kDuplicateSolidId = "duplicate solid id '{0}'";
// What the solids document must be, in the reader's type refusal.
inline constexpr const char* kSolidsExpected = "a solids object {uuid: {...}}";

}  // namespace om::conform
