/*
 * Owns one block from the C allocator; a move hands the pointer over and leaves the source empty.
 */
#include "core/raw_buffer.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

namespace om {

RawBuffer::~RawBuffer() { std::free(data_); }

RawBuffer& RawBuffer::operator=(RawBuffer&& o) noexcept {
  if (this != &o) {
    std::free(data_);
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
    capacity_ = std::exchange(o.capacity_, 0);
  }
  return *this;
}

bool RawBuffer::try_reserve(std::size_t capacity) {
  if (capacity <= capacity_) return true;
  // realloc of a null pointer allocates afresh, and a failed realloc leaves data_ untouched, so a
  // false return keeps the buffer usable.
  void* grown = std::realloc(data_, capacity);
  if (grown == nullptr) return false;
  data_ = static_cast<std::uint8_t*>(grown);
  capacity_ = capacity;
  return true;
}

void RawBuffer::set_size(std::size_t size) {
  assert(size <= capacity_);
  size_ = size;
}

void RawBuffer::append_unchecked(const std::uint8_t* data, std::size_t n) {
  assert(n <= capacity_ - size_);
  // Skipped for zero bytes, since either pointer may then be null.
  if (n != 0) std::memcpy(data_ + size_, data, n);
  size_ += n;
}

}  // namespace om
