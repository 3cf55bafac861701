#pragma once
// An owned byte buffer whose growth does not zero the new bytes: large outputs (archives,
// decoded blobs) are written once, so zeroing them first would be a wasted pass over memory.

#include <cstdint>
#include <memory>
#include <vector>

namespace om {

template <class T>
struct UninitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  using std::allocator<T>::allocator;
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;  // default-initialisation: no zeroing
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using ByteBuffer = std::vector<std::uint8_t, UninitAllocator<std::uint8_t>>;

}  // namespace om
