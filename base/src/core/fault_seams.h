#pragma once
// Test seams that make a kernel step meet the internal fault it guards against: a zlib stream
// that will not start, a digest step that fails, a bound that does not hold, a deflate that does
// not finish. Real inputs cannot reach these faults, so only a seam shows that each one reaches
// the host as the panic exception and never as MemoryError. All off outside tests; asking costs
// one relaxed load.

#include <atomic>

namespace om {

enum class FaultSeam : unsigned {
  ZlibStart = 1u << 0,
  DigestStep = 1u << 1,
  TileGridBound = 1u << 2,
  DeflateFinish = 1u << 3,
};

// The seams that are on, as a set of `FaultSeam` bits (set by the test hooks module).
inline std::atomic<unsigned> internal_faults_for_tests{0};

inline bool fault_seam_on(FaultSeam seam) {
  return (internal_faults_for_tests.load(std::memory_order_relaxed) & static_cast<unsigned>(seam)) != 0;
}

}  // namespace om
