#pragma once
// The ordered document model. A `Document` is a compact arena of 16-byte nodes in document
// order (a container is followed by its whole subtree), over the source text it was read from.
// `Value` is a cheap handle (document, index) for reading it:
//
//   auto doc = json::parse(text);                  // Result<Document, JsonError>
//   json::Value root = doc.value().root();
//   for (json::Member m : root.members()) { m.key; m.value.kind(); m.value.raw(); }
//   if (auto v = root.find("a")) v->to_f64();
//
// Objects keep document order; a key that appears again keeps its first position and takes the
// value read last. Strings without escapes and every raw span point into the source text, so
// the source must outlive the document and its values.

#include <bit>
#include <cassert>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace om::json {

// Number kinds follow the literal: a non-negative integer that fits is U64, a negative integer
// that fits is I64, every other number (a fraction, an exponent, out of integer range, and -0)
// is F64. A document never holds a non-finite double.
enum class Kind : std::uint8_t { Null, False, True, U64, I64, F64, String, Array, Object };

namespace detail {

enum class NodeKind : std::uint8_t { Null, False, True, U64, I64, F64, String, Array, Object, Key };

inline constexpr std::uint8_t kFlagDecoded = 1;     // string bytes live in the document's arena
inline constexpr std::uint8_t kFlagShadowed = 2;    // key repeated later in its object: skipped
inline constexpr std::uint8_t kFlagRedirected = 4;  // key whose value is the one read last

// payload: number bits; string bytes (pointer); container end index (low 32 bits) and member
// or element count (high 32 bits). aux: string length; otherwise the value's source offset.
// literal: for a number whose source text is already its config-dialect text, that text's
// length (at least 16 source bytes readable from its start); otherwise 0.
struct Node {
  std::uint64_t payload;
  std::uint32_t aux;
  NodeKind kind;
  std::uint8_t flags;
  std::uint16_t literal;
};
static_assert(sizeof(Node) == 16);

// Leaves new elements unwritten: the arena grows by a resize that its writers fill, never by a
// pass of zeros first.
template <class T>
struct UnfilledAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnfilledAllocator<U>;
  };
  UnfilledAllocator() = default;
  template <class U>
  UnfilledAllocator(const UnfilledAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using NodeArena = std::vector<Node, UnfilledAllocator<Node>>;

// Decoded strings, in chunks that never move: string views into them stay valid.
class StringArena {
 public:
  // Copies `bytes` after a 4-byte prefix holding `source_offset`; returns the copy.
  const char* store(std::string_view bytes, std::uint32_t source_offset);
  // Takes over the strings of `other`, which stay where they are.
  void absorb(StringArena&& other);

 private:
  std::vector<std::unique_ptr<char[]>> chunks_;
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
};

template <class Nodes>
class BasicBuilder;
class Scanner;
class SideBySide;

}  // namespace detail

class Document;
namespace detail {
bool read_value_into(Scanner& s, Document& doc, std::size_t reserve_nodes);
bool read_document_into(Scanner& s, Document& doc, std::size_t reserve_nodes, bool side_by_side);
}

class Document;
class Value;

class Value {
 public:
  Value() = default;
  Value(const Document* doc, std::uint32_t index) : doc_(doc), index_(index) {}

  Kind kind() const { return static_cast<Kind>(node().kind); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::True || kind() == Kind::False; }
  bool is_number() const;
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  bool as_bool() const { return kind() == Kind::True; }
  std::uint64_t as_u64() const { return node().payload; }                        // Kind::U64
  std::int64_t as_i64() const { return static_cast<std::int64_t>(node().payload); }  // Kind::I64
  double as_f64() const { return std::bit_cast<double>(node().payload); }         // Kind::F64
  double to_f64() const;         // any number, converted to the nearest double
  std::string_view as_string() const;

  // Elements of an array, members of an object.
  std::uint32_t size() const;
  // Nodes of the value's subtree, itself and its keys included: what it costs to walk.
  inline std::uint32_t subtree_nodes() const;

  class ElementIterator;
  class MemberIterator;
  // Iterate with `for (Value v : value.elements())` / `for (Member m : value.members())`.
  class ElementRange;
  class MemberRange;
  ElementRange elements() const;
  MemberRange members() const;

  // The member's value (the one read last when the key repeats), or nothing.
  std::optional<Value> find(std::string_view key) const;

  // The exact source text of the value, byte for byte (empty for a value that has no source).
  std::string_view raw() const;
  // Byte offset of the value's first character in the source text.
  std::uint32_t source_offset() const;
  // A number's source text when the reader proved it is its config-dialect text, with at least
  // 16 bytes readable from its start; empty otherwise.
  inline std::string_view config_literal() const;

  const Document* document() const { return doc_; }
  std::uint32_t index() const { return index_; }

 private:
  inline const detail::Node& node() const;
  const Document* doc_ = nullptr;
  std::uint32_t index_ = 0;
};

struct Member {
  std::string_view key;
  Value value;
};

class Document {
 public:
  Document() = default;
  Document(Document&&) noexcept = default;
  Document& operator=(Document&&) noexcept = default;

  Value root() const { return Value(this, 0); }
  std::string_view source() const { return source_; }
  // Nodes in the arena (values and keys): what the document costs, 16 bytes each.
  std::size_t node_count() const { return nodes_.size(); }

 private:
  friend class Value;
  template <class Nodes>
  friend class detail::BasicBuilder;
  friend bool detail::read_value_into(detail::Scanner&, Document&, std::size_t);
  friend class detail::SideBySide;
  friend bool detail::read_document_into(detail::Scanner&, Document&, std::size_t, bool);
  friend class Value::ElementRange;
  friend class Value::MemberRange;
  friend class Value::ElementIterator;
  friend class Value::MemberIterator;

  const detail::Node& node(std::uint32_t i) const { return nodes_[i]; }
  // One past the subtree of node i.
  std::uint32_t end_of(std::uint32_t i) const {
    const detail::Node& n = nodes_[i];
    if (n.kind == detail::NodeKind::Array || n.kind == detail::NodeKind::Object) {
      return static_cast<std::uint32_t>(n.payload);
    }
    return i + 1;
  }
  std::uint32_t redirect(std::uint32_t key_index) const;
  std::string_view string_of(const detail::Node& n) const {
    return std::string_view(reinterpret_cast<const char*>(static_cast<std::uintptr_t>(n.payload)),
                            n.aux);
  }

  std::string_view source_;
  detail::NodeArena nodes_;
  detail::StringArena strings_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> redirects_;  // key index -> value index
};

inline const detail::Node& Value::node() const { return doc_->node(index_); }

// The accessors the writers call once per value live here, where they inline.
inline std::string_view Value::as_string() const {
  assert(kind() == Kind::String);
  return doc_->string_of(node());
}

inline std::string_view Value::config_literal() const {
  const detail::Node& n = node();
  return std::string_view(doc_->source_.data() + n.aux, n.literal);
}

inline std::uint32_t Value::subtree_nodes() const { return doc_->end_of(index_) - index_; }

inline std::uint32_t Value::size() const {
  assert(is_array() || is_object());
  return static_cast<std::uint32_t>(node().payload >> 32);
}

class Value::ElementIterator {
 public:
  using value_type = Value;
  using difference_type = std::ptrdiff_t;
  ElementIterator() = default;
  ElementIterator(const Document* d, std::uint32_t i) : doc_(d), i_(i) {}
  Value operator*() const { return Value(doc_, i_); }
  ElementIterator& operator++() {
    i_ = doc_->end_of(i_);
    return *this;
  }
  ElementIterator operator++(int) {
    ElementIterator t = *this;
    ++*this;
    return t;
  }
  bool operator==(const ElementIterator& o) const { return i_ == o.i_; }

 private:
  const Document* doc_ = nullptr;
  std::uint32_t i_ = 0;
};

class Value::MemberIterator {
 public:
  using value_type = Member;
  using difference_type = std::ptrdiff_t;
  MemberIterator() = default;
  MemberIterator(const Document* d, std::uint32_t i, std::uint32_t end) : doc_(d), i_(i), end_(end) {
    skip_shadowed();
  }
  Member operator*() const {
    const detail::Node& k = doc_->node(i_);
    const std::uint32_t v = (k.flags & detail::kFlagRedirected) ? doc_->redirect(i_) : i_ + 1;
    return Member{doc_->string_of(k), Value(doc_, v)};
  }
  MemberIterator& operator++() {
    i_ = doc_->end_of(i_ + 1);
    skip_shadowed();
    return *this;
  }
  MemberIterator operator++(int) {
    MemberIterator t = *this;
    ++*this;
    return t;
  }
  bool operator==(const MemberIterator& o) const { return i_ == o.i_; }

 private:
  void skip_shadowed() {
    while (i_ < end_ && (doc_->node(i_).flags & detail::kFlagShadowed)) i_ = doc_->end_of(i_ + 1);
  }
  const Document* doc_ = nullptr;
  std::uint32_t i_ = 0;
  std::uint32_t end_ = 0;
};

class Value::ElementRange {
 public:
  ElementRange(const Document* d, std::uint32_t first, std::uint32_t end)
      : doc_(d), first_(first), end_(end) {}
  ElementIterator begin() const { return {doc_, first_}; }
  ElementIterator end() const { return {doc_, end_}; }

 private:
  const Document* doc_;
  std::uint32_t first_, end_;
};

class Value::MemberRange {
 public:
  MemberRange(const Document* d, std::uint32_t first, std::uint32_t end)
      : doc_(d), first_(first), end_(end) {}
  MemberIterator begin() const { return {doc_, first_, end_}; }
  MemberIterator end() const { return {doc_, end_, end_}; }

 private:
  const Document* doc_;
  std::uint32_t first_, end_;
};

inline Value::ElementRange Value::elements() const {
  assert(is_array());
  return ElementRange(doc_, index_ + 1, doc_->end_of(index_));
}

inline Value::MemberRange Value::members() const {
  assert(is_object());
  return MemberRange(doc_, index_ + 1, doc_->end_of(index_));
}

// A value's truth as the host reads it: null, false, a zero number, an empty string, array or
// object are false; everything else is true.
bool truthy(Value v);

}  // namespace om::json
