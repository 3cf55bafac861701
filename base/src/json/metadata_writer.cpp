/*
 * Writes a value as canonical metadata JSON: the shared sorted walk drives a dialect, which checks
 * depth and member counts and formats scalars, and every byte passes through a bounded writer that
 * enforces the byte limit and grows its buffer. A hook that refuses records its kind in the
 * writer's error slot and returns false, which stops the walk. The entry point then turns that
 * slot into the error result, so no partial text is returned. The public calls differ only in the
 * limits, collapse flag and object check they pass in.
 */
#include "json/metadata_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <optional>

#include "core/error_table.h"
#include "json/sorted_writer.h"
#include "json/string_escape.h"
#include "text/number_text.h"

namespace om::json {
namespace {

using K = MetadataErrorKind;

// Message for each error kind; Count has no row.
constexpr ErrorRow<K> kRows[] = {
    {K::MustBeObject, "metadata must be an object"},
    {K::NestingLimit, "metadata nesting limit exceeded"},
    {K::KeyCount, "metadata key count exceeds byte limit"},
    {K::NonFinite, "nonfinite metadata float"},
    {K::ByteLimit, "metadata byte limit exceeded"},
    {K::Allocation, "metadata allocation failed"},
};

// Every append goes through here: the byte limit, and growth to the larger of twice the
// capacity and the size needed (at least 8 bytes).
class BoundedWriter {
 public:
  explicit BoundedWriter(std::uint32_t max_bytes) : max_bytes_(max_bytes) {}

  bool append(std::string_view bytes) {
    if (!room_for(bytes.size())) return false;
    out_.append(bytes);
    return true;
  }
  bool append_string(std::string_view text) {
    if (!room_for(json_string_length(text))) return false;
    append_json_string(out_, text);
    return true;
  }

  std::string take() { return std::move(out_); }
  std::optional<MetadataErrorKind> error;

 private:
  // The limit is checked before capacity. With capacity 8, size 6 and n 5, it reserves max(16, 11,
  // 8) = 16; an empty buffer's first append reserves 8. A failed reserve becomes Allocation rather
  // than an exception.
  bool room_for(std::size_t n) {
    if (out_.size() + n > max_bytes_) {
      error = MetadataErrorKind::ByteLimit;
      return false;
    }
    if (out_.size() + n > out_.capacity()) {
      const std::size_t want = std::max({out_.capacity() * 2, out_.size() + n, std::size_t{8}});
      try {
        out_.reserve(want);
      } catch (const std::bad_alloc&) {
        error = MetadataErrorKind::Allocation;
        return false;
      }
    }
    return true;
  }

  std::uint64_t max_bytes_;
  std::string out_;
};

class MetadataDialect {
 public:
  MetadataDialect(BoundedWriter& w, bool collapse, std::uint32_t max_bytes, std::uint32_t max_depth)
      : w_(w), collapse_(collapse), max_bytes_(max_bytes), max_depth_(max_depth) {}

  bool enter(std::uint32_t depth) {
    // Depth 0 always passes; with a limit of 32, depths 1 to 31 pass and 32 is refused.
    if (depth != 0 && depth >= max_depth_) return refuse(MetadataErrorKind::NestingLimit);
    return true;
  }
  bool object_size(std::uint32_t members) {
    // Refused before the members are copied and sorted: a limit of 100 bytes allows 25 members and
    // refuses 26.
    if (members > max_bytes_ / 4) return refuse(MetadataErrorKind::KeyCount);
    return true;
  }
  bool key_less(std::string_view a, std::string_view b) const { return a < b; }
  bool put(char c) { return w_.append(std::string_view(&c, 1)); }
  bool key(std::string_view k) { return w_.append_string(k); }
  bool scalar(Value v) {
    switch (v.kind()) {
      case Kind::Null: return w_.append("null");
      case Kind::False: return w_.append("false");
      case Kind::True: return w_.append("true");
      case Kind::U64: return integer(v.as_u64());
      case Kind::I64: return integer(v.as_i64());
      case Kind::F64: return number(v.as_f64());
      case Kind::String: return w_.append_string(v.as_string());
      // Containers are opened by the walk and never reach here.
      case Kind::Array:
      case Kind::Object: break;
    }
    return true;
  }

 private:
  bool refuse(MetadataErrorKind kind) {
    w_.error = kind;
    return false;
  }
  template <class Int>
  bool integer(Int n) {
    std::string t;
    if constexpr (std::is_signed_v<Int>) text::append_i64(t, n);
    else text::append_u64(t, n);
    return w_.append(t);
  }
  bool number(double x) {
    // Collapse is tested first; NaN and the infinities fail the magnitude test and fall through to
    // the refusal. 2.0 writes 2, -0.0 writes 0, and 2^53 keeps the float layout.
    if (collapse_ && std::fabs(x) < 9007199254740992.0 && std::trunc(x) == x) {
      return integer(static_cast<std::int64_t>(x));
    }
    if (!std::isfinite(x)) return refuse(MetadataErrorKind::NonFinite);
    std::string t;
    text::append_double(t, x, text::FloatLayout::Canonical);
    return w_.append(t);
  }

  BoundedWriter& w_;
  bool collapse_;
  std::uint32_t max_bytes_;
  std::uint32_t max_depth_;
};

}  // namespace

std::string MetadataError::message() const {
  return std::string(row_text<kRows>(kind_));
}

Result<std::string, MetadataError> write_canonical_json(Value value, bool collapse_integral,
                                                        std::uint32_t max_bytes,
                                                        std::uint32_t max_depth) {
  BoundedWriter w(max_bytes);
  MetadataDialect d(w, collapse_integral, max_bytes, max_depth);
  // Each hook returns false only after setting the writer's error, so the slot holds a kind here.
  if (!detail::write_sorted(value, d)) return fail(MetadataError(*w.error));
  return w.take();
}

Result<std::string, MetadataError> canonical_json(Value value, bool collapse_integral) {
  return write_canonical_json(value, collapse_integral, 0xFFFFFFFFu, 32);
}

Result<std::string, MetadataError> canonical_metadata_text(Value value, std::uint32_t max_bytes,
                                                           std::uint16_t max_depth) {
  // Non-objects are refused before any writing, whatever the limits.
  if (!value.is_object()) return fail(MetadataError(MetadataErrorKind::MustBeObject));
  return write_canonical_json(value, false, max_bytes, max_depth);
}

}  // namespace om::json
