#pragma once
// The one check of the harnesses: a broken promise aborts, and libFuzzer saves the input.

#include <cstdlib>

namespace om::fuzz {

inline void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace om::fuzz
