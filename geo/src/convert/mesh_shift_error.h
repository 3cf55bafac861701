#pragma once
// Refusals of the mesh shifts: translating a JSON mesh list and dropping packed meshes to grade.

#include <cstdint>
#include <string>

#include "errors/wire_error.h"

namespace om {

enum class MeshShiftErrorKind : std::uint8_t { NotJson, Mesh, NotWholeF64, Wire, Count };

class MeshShiftError {
 public:
  // The JSON reader's own message, shown as it stands.
  static MeshShiftError not_json(std::string reader_message) {
    return {MeshShiftErrorKind::NotJson, 0, std::move(reader_message)};
  }
  // A refusal of the mesh at `index` of the list.
  static MeshShiftError mesh(std::uint64_t index, std::string message) {
    return {MeshShiftErrorKind::Mesh, index, std::move(message)};
  }
  static MeshShiftError not_whole_f64(std::uint64_t byte_length) {
    return {MeshShiftErrorKind::NotWholeF64, byte_length};
  }
  static MeshShiftError wire(const WireError& e) {
    return {MeshShiftErrorKind::Wire, 0, e.message()};
  }

  MeshShiftErrorKind kind() const { return kind_; }
  std::string message() const;

 private:
  MeshShiftError(MeshShiftErrorKind kind, std::uint64_t n, std::string text = {})
      : kind_(kind), n_(n), text_(std::move(text)) {}
  MeshShiftErrorKind kind_;
  std::uint64_t n_;
  std::string text_;
};

// The fixed texts of a mesh refusal of translate_meshes.
inline constexpr const char* kCoordinatesNotArray = "coordinates is not an array";
inline constexpr const char* kNonNumericCoordinate = "non-numeric coordinate";
inline constexpr const char* kCoordinatesNotTriples = "coordinates length not divisible by 3";

}  // namespace om
