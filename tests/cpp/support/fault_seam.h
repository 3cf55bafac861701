#pragma once
// A kernel fault seam turned on for one scope.

#include "core/fault_seams.h"

namespace om::testing {

class FaultSeamOn {
 public:
  explicit FaultSeamOn(FaultSeam seam) : bit_(static_cast<unsigned>(seam)) {
    internal_faults_for_tests.fetch_or(bit_, std::memory_order_relaxed);
  }
  ~FaultSeamOn() { internal_faults_for_tests.fetch_and(~bit_, std::memory_order_relaxed); }
  FaultSeamOn(const FaultSeamOn&) = delete;
  FaultSeamOn& operator=(const FaultSeamOn&) = delete;

 private:
  unsigned bit_;
};

}  // namespace om::testing
