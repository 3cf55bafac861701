#pragma once
// The refusals of capture documents and of the synthesis run over them. Every refusal leaves
// these functions as its finished text: the callers pass texts of several areas on unchanged, so
// a text is what a capture's answer carries.

#include <cstdint>
#include <string>

namespace om::capture {

struct CaptureError {
  enum class Kind : std::uint8_t {
    NotAnObject,
    UnsupportedVersion,
    GeometriesNotObject,
    GroundNotObjectOrNull,
    GroundNotJson,
    GroundMember,
    GroundMissingCoordinates,
    MixedCoordinates,
    GroundMissingIndices,
    TriangleNotArray,
    TriangleArity,
    GroundIndexOutOfRange,
    UnrecognizedAlignment,
    Geometry,
    MalformedTerrain,
    VersionNeedsBuffers,
    Count,
  };
  Kind kind;
  std::string id;     // a member or geometry id, or the start of an unrecognized word (quoted)
  std::string inner;  // the wrapped refusal, or the accepted words
  std::uint64_t a = 0, b = 0;

  std::string message() const;
};

// The text of a kind that carries no fields.
std::string capture_text(CaptureError::Kind kind);
// "ground geometry {id}: {inner}" and "geometry {id}: {inner}", the id quoted.
std::string ground_member_text(std::string_view id, std::string inner);
std::string geometry_text(std::string_view id, std::string inner);

}  // namespace om::capture
