/*
 * Picks the widest string scan at run time and lets tests swap the process-wide reader settings,
 * each setter returning what it replaced.
 */
#include "json/scan_paths.h"

namespace om::json::detail {

WideScan best_wide_scan() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  // May run among the static initialisers, before the processor model is otherwise read.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return WideScan::Avx2;
  return WideScan::Sse2;
#else
  return WideScan::Portable;
#endif
}

std::size_t set_side_by_side_chunk(std::size_t bytes) {
  return g_side_by_side_chunk.exchange(bytes, std::memory_order_relaxed);
}

ReaderPaths set_reader_paths(ReaderPaths paths) {
  const ReaderPaths before{fast_paths_enabled(), wide_scan()};
  const WideScan best = best_wide_scan();
  g_fast_paths.store(paths.fast, std::memory_order_relaxed);
  // A scan wider than the processor runs is lowered: asking for Avx2 on a machine that only has
  // Sse2 stores Sse2.
  g_wide_scan.store(paths.scan > best ? best : paths.scan, std::memory_order_relaxed);
  return before;
}

}  // namespace om::json::detail
