#pragma once
// The check every error message table makes at compile time: one row per enum variant, in the
// enum's order, so a variant can never pick up its neighbour's text.

#include <array>
#include <cstddef>

namespace om {

template <class Row, std::size_t N>
constexpr bool rows_follow_enum(const std::array<Row, N>& rows) {
  for (std::size_t i = 0; i < N; ++i) {
    if (static_cast<std::size_t>(rows[i].kind) != i) return false;
  }
  return true;
}

}  // namespace om
