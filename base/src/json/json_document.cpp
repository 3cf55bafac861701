/*
 * Implements the parts of the document model that are not inline: the string arena, the lookup of
 * a repeated key's last value, and the Value accessors that need the source text. A decoded string
 * is stored with its 4-byte source offset just before its bytes, and source_offset reads that
 * offset back. An unescaped string's offset comes from its pointer into the source instead. raw()
 * rescans the source from that offset to find where the value ends.
 */
#include "json/json_document.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#include "json/json_scanner.h"

namespace om::json {
namespace detail {

const char* StringArena::store(std::string_view bytes, std::uint32_t source_offset) {
  // The 4 prefix bytes count toward the need: storing "abc" from offset 10 takes 7 bytes, keeps 10
  // in the first four, and returns a pointer to 'a'.
  const std::size_t need = bytes.size() + sizeof source_offset;
  if (capacity_ - used_ < need) {
    // From 4 KiB, doubling up to 64 KiB: a document (or a stretch of one read by a worker) with
    // few escaped strings keeps little. Written before read: not cleared first.
    const std::size_t grown = std::clamp<std::size_t>(2 * capacity_, std::size_t{1} << 12, std::size_t{1} << 16);
    // The first chunk is clamp(0, 4096, 65536) = 4096 bytes; a string longer than the grown size
    // gets a chunk exactly its own size.
    const std::size_t size = std::max(need, grown);
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    // Any room left in the previous chunk is given up. Strings already handed out stay put,
    // because moving unique_ptrs in the vector never moves the arrays they own.
    used_ = 0;
    capacity_ = size;
  }
  char* p = chunks_.back().get() + used_;
  std::memcpy(p, &source_offset, sizeof source_offset);
  if (!bytes.empty()) std::memcpy(p + sizeof source_offset, bytes.data(), bytes.size());
  used_ += need;
  return p + sizeof source_offset;
}

void StringArena::absorb(StringArena&& other) {
  if (other.chunks_.empty()) return;
  for (auto& c : other.chunks_) chunks_.push_back(std::move(c));
  // The last chunk taken is the one with room.
  used_ = other.used_;
  capacity_ = other.capacity_;
  other.chunks_.clear();
  other.used_ = other.capacity_ = 0;
}

}  // namespace detail

using detail::Node;
using detail::NodeKind;

std::uint32_t Document::redirect(std::uint32_t key_index) const {
  // redirects_ must be sorted by key index for this binary search. The key must have an entry.
  const auto it = std::lower_bound(
      redirects_.begin(), redirects_.end(), key_index,
      [](const std::pair<std::uint32_t, std::uint32_t>& r, std::uint32_t k) { return r.first < k; });
  assert(it != redirects_.end() && it->first == key_index);
  return it->second;
}

bool Value::is_number() const {
  const Kind k = kind();
  return k == Kind::U64 || k == Kind::I64 || k == Kind::F64;
}

double Value::to_f64() const {
  switch (kind()) {
    // A U64 above 2^53 rounds to the nearest double.
    case Kind::U64: return static_cast<double>(as_u64());
    case Kind::I64: return static_cast<double>(as_i64());
    case Kind::F64: return as_f64();
    default: assert(false); return 0;
  }
}

std::optional<Value> Value::find(std::string_view key) const {
  // members() skips shadowed keys, so a repeated key matches once and yields the value read last.
  for (const Member m : members()) {
    if (m.key == key) return m.value;
  }
  return std::nullopt;
}

std::uint32_t Value::source_offset() const {
  const Node& n = node();
  // Nodes other than strings keep their source offset in aux.
  if (n.kind != NodeKind::String) return n.aux;
  const char* p = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(n.payload));
  if (n.flags & detail::kFlagDecoded) {
    std::uint32_t at;
    std::memcpy(&at, p - sizeof at, sizeof at);
    return at;
  }
  // An unescaped string points just past its opening quote: for "ab" at offset 5 the bytes start
  // at 6, and the result is 5.
  return static_cast<std::uint32_t>(p - doc_->source_.data() - 1);
}

std::string_view Value::raw() const {
  const std::string_view src = doc_->source_;
  if (src.empty()) return {};
  const std::uint32_t at = source_offset();
  detail::Scanner s(src);
  s.cur += at;
  // The value was read from this text, so the scan cannot fail.
  [[maybe_unused]] const bool ok = s.skip_value();
  assert(ok);
  return src.substr(at, s.offset() - at);
}

bool truthy(Value v) {
  switch (v.kind()) {
    case Kind::Null:
    case Kind::False: return false;
    case Kind::True: return true;
    case Kind::U64:
    case Kind::I64:
    // -0.0 compares equal to 0.0, so it is false too.
    case Kind::F64: return v.to_f64() != 0.0;
    case Kind::String: return !v.as_string().empty();
    case Kind::Array:
    case Kind::Object: return v.size() != 0;
  }
  return false;
}

}  // namespace om::json
