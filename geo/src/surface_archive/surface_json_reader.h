#pragma once
// The JSON route of the surface reader: one pass over the text on the JSON reader's own grammar
// and scanner (no tree, no second grammar). Each surface is recorded as a `SurfaceEntry`: raw
// slices of its header members, spans of its numbers in buffers shared by the whole document,
// and the states of its optional members. Semantic faults are held until the text has ended, so
// a syntax error anywhere wins; then the entries are checked in surface order and laid out into
// columns (surface_layout.h).
//
// A number is converted only where the route reads one (inside `values`, `cell-area` and
// `cell-tris` lists, or a number standing for the document, for `surfaces` or for one surface);
// every other value is copied as its source text, so `"note":1e400` is kept as written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "errors/surface_errors.h"
#include "json/json_scanner.h"
#include "surface_archive/surface_columns.h"
#include "surface_archive/surface_header.h"

namespace om::surface_archive {

enum class ListState : std::uint8_t { Absent, Null, WrongType, Array, BadElement };
enum class TriangleListState : std::uint8_t { Absent, Null, WrongType, Array, IncompleteCell, BadNumber };

// One cell's numbers in the shared triangle-number buffer; mask 1 for a list, 0 for null.
struct TriangleCell {
  std::uint32_t start = 0, end = 0;
  std::uint8_t mask = 0;
};

// `values` or `cell-area` of one surface.
struct NumberList {
  ListState state = ListState::Absent;
  std::uint64_t bad_index = 0;
  std::size_t start = 0, end = 0;  // in the shared buffer
  bool present() const { return state == ListState::Array || state == ListState::BadElement; }
};

// `cell-tris` of one surface.
struct TriangleList {
  TriangleListState state = TriangleListState::Absent;
  std::uint64_t bad_cell = 0, bad_element = 0;
  std::size_t start = 0, end = 0;  // in the shared TriangleCell buffer
  bool present() const {
    return state == TriangleListState::Array || state == TriangleListState::IncompleteCell ||
           state == TriangleListState::BadNumber;
  }
};

// The retired surface fields in bit order.
inline constexpr std::string_view kRetiredSurfaceFields[] = {
    "values_bin",          "values_bin_dtype",      "values_bin_encoding",
    "cell-tris_bin",       "cell-tris_bin_dtype",   "cell-tris_offsets_bin",
    "cell-tris_bin_encoding", "cell-tris_offsets_bin_encoding"};
// The retired root fields.
inline constexpr std::string_view kRetiredRootFields[] = {
    "output_bin",  "output_bin_dtype",  "output_bin_shape",  "output_bin_encoding",
    "values_bin",  "values_bin_dtype",  "values_bin_shape",  "values_bin_encoding"};

struct SurfaceEntry {
  std::string id;
  NumberList values, cell_area;
  TriangleList cell_tris;
  HeaderTexts header;  // raw texts borrowed from the document
  bool is_object = false;
  bool has_extra_fields = false;
  std::uint8_t retired = 0;  // bit i: kRetiredSurfaceFields[i] seen
  std::size_t fields_start = 0, fields_end = 0;  // in the shared fields text
};

// Shared by every surface of one document, so reading allocates per document.
struct SurfaceReadBuffers {
  std::vector<double> values, cell_areas, triangle_numbers;
  std::vector<TriangleCell> cells;
  std::string fields;
};

enum class SurfaceMemberKind : std::uint8_t { Values, CellArea, CellTris, Header, Other };
struct SurfaceMember {
  SurfaceMemberKind kind;
  HeaderMember header = HeaderMember::Count;  // for Header
};
SurfaceMember classify_surface_member(std::string_view name);

// The JSON route on a text already known to be UTF-8.
Result<SurfaceRead, SurfaceResultError> read_surface_json(std::string_view text);

// Checks one recorded surface: its header, or the first violation's message.
Result<SurfaceHeader, std::string> check_surface_entry(const SurfaceEntry& entry,
                                                       const SurfaceReadBuffers& buffers);

// A built JSON text buffer as text; made of the document's own text and escaped names, so it is
// UTF-8 and cannot fail.
std::string take_json_text(std::string&& buffer);

}  // namespace om::surface_archive
