#pragma once
// What one mesh cleaning did, step by step. The field table is the one source of the key order
// that every host-facing form of the report follows.

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

namespace om::mesh {

struct CleanReport {
  std::uint64_t vertices_welded = 0;
  std::uint64_t degenerate_faces_removed = 0;
  std::uint64_t duplicate_faces_removed = 0;
  std::uint64_t faces_flipped = 0;
  std::uint64_t closed_components = 0;
  std::uint64_t open_components = 0;
  std::uint64_t non_manifold_edges = 0;

  friend bool operator==(const CleanReport&, const CleanReport&) = default;
};

inline constexpr std::array<std::pair<std::string_view, std::uint64_t CleanReport::*>, 7>
    kCleanReportFields = {{
        {"vertices_welded", &CleanReport::vertices_welded},
        {"degenerate_faces_removed", &CleanReport::degenerate_faces_removed},
        {"duplicate_faces_removed", &CleanReport::duplicate_faces_removed},
        {"faces_flipped", &CleanReport::faces_flipped},
        {"closed_components", &CleanReport::closed_components},
        {"open_components", &CleanReport::open_components},
        {"non_manifold_edges", &CleanReport::non_manifold_edges},
    }};

}  // namespace om::mesh
