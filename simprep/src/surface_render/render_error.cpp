/*
 * Turns error kinds into message text, looking each kind up in a row table and filling its
 * template through format_message. SurfaceRenderError fills {0} with its text and {1}, {2} with a
 * and b, so "frame {1}: {0}" puts the frame index before the fault text. Fault and refusal rows
 * take a, b, c as {0} to {2}, and a double or a string as {3}.
 */
#include "surface_render/render_error.h"

#include "core/error_table.h"
#include "core/message.h"

namespace om::surface_render {
namespace {

// Filled from {text, a, b}.
constexpr ErrorRow<SurfaceRenderError::Kind> kRenderRows[] = {
    {SurfaceRenderError::Kind::NoOutline, "no outline: this join has no synthesized layout"},
    {SurfaceRenderError::Kind::ColumnLength, kColumnLengthText},
    {SurfaceRenderError::Kind::TooLarge, "the run is too large: a buffer size overflows"},
    {SurfaceRenderError::Kind::BadValues, "values: {0}"},
    {SurfaceRenderError::Kind::BadFrame, "frame {1}: {0}"},
};

// These texts become the {0} of a BadValues or BadFrame error; GridSize prints the double as {3}.
constexpr ErrorRow<RenderFault> kFaultRows[] = {
    {RenderFault::DivisorRange, "valueDivisor {0} is not in 1..=1000000"},
    {RenderFault::CellOffsetEnds, "cell_offsets must start at 0 and end at the cell count"},
    {RenderFault::OutlineOffsetStart, "outline_offsets must start at 0"},
    {RenderFault::NotACut, "cell_offsets or outline_offsets is not a cut"},
    {RenderFault::DimsTooLarge, "nu {0} and nv {1} must be at most {2}"},
    {RenderFault::CellCount, "holds {0} cells, expected nu*nv = {1}"},
    {RenderFault::NonFiniteAxis, "non-finite origin or axis"},
    {RenderFault::GridSize, "grid_size {3} must be finite and above 0"},
    {RenderFault::OutlineVertex, "an outline vertex is not finite or lies outside the grid"},
    {RenderFault::FrameRecordF32, "a frame record does not fit f32"},
};

// Returned as plain strings rather than SurfaceRenderError; LayoutMissingId prints the surface id
// as {3}.
constexpr ErrorRow<ColumnArgRefusal> kArgRows[] = {
    {ColumnArgRefusal::ValuesNotArray, "values must be a numpy array"},
    {ColumnArgRefusal::ValuesDtype, "values must be float16, float32, float64 or int16"},
    {ColumnArgRefusal::Int16Companions, "int16 values need value_divisor and valid"},
    {ColumnArgRefusal::DivisorArgument, "value_divisor must be an integer from 1 to 1000000"},
    {ColumnArgRefusal::FloatCompanions, "value_divisor and valid are for int16 values only"},
    {ColumnArgRefusal::IdsNotStrings, "ids must be a list of str"},
    {ColumnArgRefusal::OutlinePair, "outline and outline_offsets go together"},
    {ColumnArgRefusal::OutlineSource, "give either outline and outline_offsets, or layout and ids"},
    {ColumnArgRefusal::SliceOutside, "cells {0}:{1} are not in a column of {2} cells"},
    {ColumnArgRefusal::LayoutMissingId, "layout outline: surface {3} is not in the layout"},
    {ColumnArgRefusal::LayoutTooManyTriangles, "layout outline: more than 2^32 triangles"},
};

}  // namespace

std::string SurfaceRenderError::message() const {
  return format_message(row_text<kRenderRows>(kind), {std::string_view(text), a, b});
}

std::string render_fault(RenderFault kind, std::uint64_t a, std::uint64_t b, std::uint64_t c, double x) {
  return format_message(row_text<kFaultRows>(kind), {a, b, c, x});
}

std::string column_arg_refusal(ColumnArgRefusal kind, std::uint64_t a, std::uint64_t b,
                               std::uint64_t c, std::string_view text) {
  return format_message(row_text<kArgRows>(kind), {a, b, c, text});
}

}  // namespace om::surface_render
