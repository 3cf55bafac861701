#pragma once
// The refusals of the columns blob: its own (extra surface fields, a column shorter than the
// surfaces or cells need, a cell-area state byte above 2) and the schema 2 writer's, passed on
// as their text.

#include <cstdint>
#include <string>
#include <string_view>

namespace om::surface_columns_blob {

struct ColumnsBlobError {
  enum class Kind : std::uint8_t { ExtraFields, ColumnLength, CellAreaState, Encoder, Count };
  Kind kind;
  std::string text;            // ColumnLength: the column; Encoder: the writer's message
  std::uint64_t a = 0, b = 0;  // ColumnLength: entries, expected; CellAreaState: the byte

  static ColumnsBlobError extra_fields() { return {Kind::ExtraFields, {}}; }
  static ColumnsBlobError column_length(std::string_view column, std::uint64_t entries,
                                        std::uint64_t expected) {
    return {Kind::ColumnLength, std::string(column), entries, expected};
  }
  static ColumnsBlobError cell_area_state(std::uint8_t state) { return {Kind::CellAreaState, {}, state}; }
  static ColumnsBlobError encoder(std::string message) { return {Kind::Encoder, std::move(message)}; }
  std::string message() const;
};

}  // namespace om::surface_columns_blob
