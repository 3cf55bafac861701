#pragma once
// Which paths the reader takes. The fast paths (short numbers, wide string scans) stand in for
// the byte-at-a-time reference paths and must agree with them byte for byte; the wide scans use
// the widest instruction set the processor offers, chosen once at run time. Tests switch both
// to compare every path against the reference.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace om::json::detail {

enum class WideScan : std::uint8_t { Portable, Sse2, Avx2 };

// The widest scan this processor runs.
WideScan best_wide_scan();

struct ReaderPaths {
  bool fast = true;
  WideScan scan = WideScan::Portable;
};

inline std::atomic<bool> g_fast_paths{true};
inline std::atomic<WideScan> g_wide_scan{best_wide_scan()};

inline bool fast_paths_enabled() { return g_fast_paths.load(std::memory_order_relaxed); }
inline WideScan wide_scan() { return g_wide_scan.load(std::memory_order_relaxed); }

// The stretch, in bytes, a long array of objects is cut into to be read on the worker pool; 0
// lets the reader choose from the document's size and the workers. Tests force a size, which
// then applies to every document read, however short.
inline std::atomic<std::size_t> g_side_by_side_chunk{0};
// For tests: sets the stretch and returns the one before. Process-wide.
std::size_t set_side_by_side_chunk(std::size_t bytes);

// For tests: takes `paths` (a scan wider than the processor offers becomes the best it offers)
// and returns the paths taken before. Process-wide; not for use while other threads read.
ReaderPaths set_reader_paths(ReaderPaths paths);

}  // namespace om::json::detail
