#pragma once
// The refusals of the render buffers and of the host's surface column arguments: the build's own
// (`SurfaceRenderError`, one variant per kind, its text from `render_error_message`), the inner
// texts of its `BadValues` and `BadFrame` variants, and the texts of the column readers and
// value slices, each one table.

#include <cstdint>
#include <string>
#include <string_view>

namespace om::surface_render {

// A column of the host's surface columns shorter or longer than the others make it: the render
// buffers and the columns blob refuse with it.
inline constexpr std::string_view kColumnLengthText = "column `{0}` has {1} entries, expected {2}";

struct SurfaceRenderError {
  enum class Kind : std::uint8_t { NoOutline, ColumnLength, TooLarge, BadValues, BadFrame, Count };
  Kind kind;
  std::string text;           // ColumnLength: the column; BadValues, BadFrame: the message
  std::uint64_t a = 0, b = 0;  // ColumnLength: actual, expected; BadFrame: the surface index

  static SurfaceRenderError no_outline() { return {Kind::NoOutline, {}}; }
  static SurfaceRenderError column_length(std::string_view column, std::uint64_t actual,
                                          std::uint64_t expected) {
    return {Kind::ColumnLength, std::string(column), actual, expected};
  }
  static SurfaceRenderError too_large() { return {Kind::TooLarge, {}}; }
  static SurfaceRenderError bad_values(std::string message) { return {Kind::BadValues, std::move(message)}; }
  static SurfaceRenderError bad_frame(std::uint64_t surface, std::string message) {
    return {Kind::BadFrame, std::move(message), surface};
  }
  std::string message() const;
};

inline std::string render_error_message(const SurfaceRenderError& e) { return e.message(); }

// The inner texts of BadValues and BadFrame, filled from {a, b, c, x}: three integers and a
// double (positional shortest, "NaN", "inf", "-inf").
enum class RenderFault : std::uint8_t {
  DivisorRange,
  CellOffsetEnds,
  OutlineOffsetStart,
  NotACut,
  DimsTooLarge,
  CellCount,
  NonFiniteAxis,
  GridSize,
  OutlineVertex,
  FrameRecordF32,
  Count
};
std::string render_fault(RenderFault kind, std::uint64_t a = 0, std::uint64_t b = 0,
                         std::uint64_t c = 0, double x = 0);

// The argument names the value column's readers show.
inline constexpr std::string_view kValuesArgument = "values";
inline constexpr std::string_view kValidArgument = "valid";

// The refusals of reading the host's columns (all ValueError), filled from {a, b, c, text}.
enum class ColumnArgRefusal : std::uint8_t {
  ValuesNotArray,
  ValuesDtype,
  Int16Companions,
  DivisorArgument,
  FloatCompanions,
  IdsNotStrings,
  OutlinePair,
  OutlineSource,
  SliceOutside,
  LayoutMissingId,
  LayoutTooManyTriangles,
  Count
};
std::string column_arg_refusal(ColumnArgRefusal kind, std::uint64_t a = 0, std::uint64_t b = 0,
                               std::uint64_t c = 0, std::string_view text = {});

}  // namespace om::surface_render
