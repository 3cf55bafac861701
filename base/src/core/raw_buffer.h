#pragma once
// An owned, growable byte buffer whose allocation failures are values, not exceptions, and whose
// growth can move a large block without copying it.
//
// It sits on the C allocator on purpose: realloc of a large block remaps pages instead of copying
// them, so a buffer grown by doubling up to a size limit never holds the old and the new block at
// once. The block is aligned for any scalar type, so its bytes can be viewed as numeric lanes.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace om {

// Wire lanes are little-endian and are read in place.
static_assert(std::endian::native == std::endian::little, "the kernel assumes a little-endian host");

class RawBuffer {
 public:
  RawBuffer() = default;
  ~RawBuffer();
  RawBuffer(RawBuffer&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)),
        size_(std::exchange(o.size_, 0)),
        capacity_(std::exchange(o.capacity_, 0)) {}
  RawBuffer& operator=(RawBuffer&& o) noexcept;
  RawBuffer(const RawBuffer&) = delete;
  RawBuffer& operator=(const RawBuffer&) = delete;

  // Grows the capacity to at least `capacity` bytes; false (and nothing changed) when the memory
  // is not available.
  [[nodiscard]] bool try_reserve(std::size_t capacity);
  // Sets the size within the capacity; new bytes are left as they are.
  void set_size(std::size_t size);
  // Appends bytes within the capacity.
  void append_unchecked(const std::uint8_t* data, std::size_t n);

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::span<const std::uint8_t> span() const { return {data_, size_}; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The bytes of a buffer read as consecutive little-endian lanes of T, in place. The buffer's size
// must be a multiple of sizeof(T).
template <class T>
class LaneBuffer {
 public:
  LaneBuffer() = default;
  explicit LaneBuffer(RawBuffer bytes) : bytes_(std::move(bytes)) {}

  std::size_t size() const { return bytes_.size() / sizeof(T); }
  bool empty() const { return size() == 0; }
  const T* data() const { return reinterpret_cast<const T*>(bytes_.data()); }
  std::span<const T> span() const { return {data(), size()}; }
  T operator[](std::size_t i) const { return data()[i]; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size(); }
  const RawBuffer& bytes() const { return bytes_; }

 private:
  RawBuffer bytes_;
};

}  // namespace om
