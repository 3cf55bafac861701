/*
 * Builds a flat, index-addressed copy of a parsed JSON value and serves reads, edits and compact
 * writing over it. add appends one node to nodes_ and, for a container, reserves all of its child
 * slots in slots_ at once, so the constructor's explicit stack only fills slots the container
 * already owns, a key node then a value node for each member. Readers find children through a
 * node's payload (its first slot) and aux (its count); remove_member edits those two fields in
 * place, and write_compact walks them with a stack of its own.
 */
#include "json/json_tree.h"

#include <bit>
#include <cassert>
#include <limits>

#include "json/compact_writer.h"
#include "json/string_escape.h"

namespace om::json {
namespace {

// The view's pointer is stored as integer bits and as_string turns it back, so the text must stay
// alive and in place while the tree is used.
std::uint64_t string_payload(std::string_view s) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(s.data()));
}

}  // namespace

Tree::Id Tree::add(Value v) {
  const auto id = static_cast<Id>(nodes_.size());
  const Kind k = v.kind();
  Node n{0, 0, k};
  switch (k) {
    case Kind::Null:
    case Kind::False:
    case Kind::True:
      break;
    case Kind::U64: n.payload = v.as_u64(); break;
    case Kind::I64: n.payload = static_cast<std::uint64_t>(v.as_i64()); break;
    case Kind::F64: n.payload = std::bit_cast<std::uint64_t>(v.as_f64()); break;
    case Kind::String: {
      const std::string_view s = v.as_string();
      n.payload = string_payload(s);
      n.aux = static_cast<std::uint32_t>(s.size());
      break;
    }
    case Kind::Array:
    case Kind::Object: {
      const std::uint32_t count = v.size();
      n.payload = slots_.size();
      n.aux = count;
      // Slots are reserved before any child is added: an object of 3 members takes 6, so its first
      // key lands at payload and its third value at payload + 5.
      slots_.resize(slots_.size() + (k == Kind::Object ? 2 * std::size_t{count} : count));
      break;
    }
  }
  nodes_.push_back(n);
  return id;
}

Tree::Id Tree::add_key(std::string_view key) {
  const auto id = static_cast<Id>(nodes_.size());
  nodes_.push_back(Node{string_payload(key), static_cast<std::uint32_t>(key.size()), Kind::String});
  return id;
}

Tree::Tree(Value value) {
  // Each open container remembers where its next child goes; children are copied in order.
  struct Frame {
    bool object;
    Value::ElementIterator element, element_end;
    Value::MemberIterator member, member_end;
    // Index in slots_ where the next child id goes, starting at the container's payload.
    std::size_t slot;
  };
  std::vector<Frame> stack;
  auto open = [&](Value v, Id id) {
    if (v.is_array()) {
      auto r = v.elements();
      stack.push_back({false, r.begin(), r.end(), {}, {}, nodes_[id].payload});
    } else if (v.is_object()) {
      auto r = v.members();
      stack.push_back({true, {}, {}, r.begin(), r.end(), nodes_[id].payload});
    }
  };
  open(value, add(value));
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.object ? f.member == f.member_end : f.element == f.element_end) {
      stack.pop_back();
      continue;
    }
    Value child;
    if (f.object) {
      const Member m = *f.member;
      ++f.member;
      // The key node is added and stored before the value, so member i fills slots 2i and 2i + 1,
      // the pair that key() and member_value() read.
      slots_[f.slot++] = add_key(m.key);
      child = m.value;
    } else {
      child = *f.element;
      ++f.element;
    }
    const Id id = add(child);
    slots_[f.slot++] = id;
    open(child, id);  // may reallocate the stack: `f` is not used after this
  }
}

double Tree::to_f64(Id id) const {
  const Node& n = nodes_[id];
  switch (n.kind) {
    case Kind::U64: return static_cast<double>(n.payload);
    case Kind::I64: return static_cast<double>(static_cast<std::int64_t>(n.payload));
    case Kind::F64: return std::bit_cast<double>(n.payload);
    // Strings, booleans, null and containers give NaN instead of failing.
    default: return std::numeric_limits<double>::quiet_NaN();
  }
}

std::string_view Tree::as_string(Id id) const {
  const Node& n = nodes_[id];
  assert(n.kind == Kind::String);
  return {reinterpret_cast<const char*>(static_cast<std::uintptr_t>(n.payload)), n.aux};
}

std::span<const Tree::Id> Tree::elements(Id array) const {
  const Node& n = nodes_[array];
  assert(n.kind == Kind::Array);
  return {slots_.data() + n.payload, n.aux};
}

std::string_view Tree::key(Id object, std::uint32_t i) const {
  const Node& n = nodes_[object];
  assert(n.kind == Kind::Object && i < n.aux);
  return as_string(slots_[n.payload + 2 * std::size_t{i}]);
}

Tree::Id Tree::member_value(Id object, std::uint32_t i) const {
  const Node& n = nodes_[object];
  assert(n.kind == Kind::Object && i < n.aux);
  return slots_[n.payload + 2 * std::size_t{i} + 1];
}

// A linear scan; the first matching key wins.
std::optional<Tree::Id> Tree::find(Id object, std::string_view k) const {
  const Node& n = nodes_[object];
  assert(n.kind == Kind::Object);
  for (std::uint32_t i = 0; i < n.aux; ++i) {
    if (key(object, i) == k) return member_value(object, i);
  }
  return std::nullopt;
}

// The node keeps its id, so its parent still reaches it; the former kind, payload and count are
// all replaced.
void Tree::set_f64(Id id, double v) {
  nodes_[id] = Node{std::bit_cast<std::uint64_t>(v), 0, Kind::F64};
}

bool Tree::remove_member(Id object, std::string_view k) {
  Node& n = nodes_[object];
  assert(n.kind == Kind::Object);
  for (std::uint32_t i = 0; i < n.aux; ++i) {
    if (key(object, i) != k) continue;
    const std::size_t at = n.payload + 2 * std::size_t{i};
    const std::size_t last = n.payload + 2 * std::size_t{n.aux - 1};
    // Moving the last pair into the gap keeps the live pairs contiguous in [payload, payload + 2 *
    // aux): with members a, b, c, removing a leaves c, b. The old last pair stays in slots_ past
    // aux, and its nodes stay in nodes_.
    slots_[at] = slots_[last];
    slots_[at + 1] = slots_[last + 1];
    --n.aux;
    return true;
  }
  return false;
}

void Tree::write_compact(Id id, std::string& out, text::FloatLayout layout) const {
  struct Frame {
    Id container;
    std::uint32_t next;
  };
  std::vector<Frame> stack;
  // A scalar is appended whole; a container gets only its opening bracket and a frame, and the
  // loop below then emits one child per turn.
  auto write = [&](Id v) {
    const Node& n = nodes_[v];
    switch (n.kind) {
      case Kind::Null: out += "null"; break;
      case Kind::False: out += "false"; break;
      case Kind::True: out += "true"; break;
      case Kind::U64: text::append_u64(out, n.payload); break;
      case Kind::I64: text::append_i64(out, static_cast<std::int64_t>(n.payload)); break;
      case Kind::F64: append_compact_double(out, std::bit_cast<double>(n.payload), layout); break;
      case Kind::String: append_json_string(out, as_string(v)); break;
      case Kind::Array:
        out += '[';
        stack.push_back({v, 0});
        break;
      case Kind::Object:
        out += '{';
        stack.push_back({v, 0});
        break;
    }
  };
  write(id);
  while (!stack.empty()) {
    Frame& f = stack.back();
    const Node& c = nodes_[f.container];
    // next counts the children already written; once it reaches aux the container closes with the
    // bracket that matches its kind.
    if (f.next == c.aux) {
      out += c.kind == Kind::Object ? '}' : ']';
      stack.pop_back();
      continue;
    }
    const std::uint32_t i = f.next++;
    // A comma precedes every child but the first, so an empty container writes [] or {}.
    if (i != 0) out += ',';
    if (c.kind == Kind::Object) {
      append_json_string(out, key(f.container, i));
      out += ':';
      write(member_value(f.container, i));  // may reallocate the stack
    } else {
      write(slots_[c.payload + i]);
    }
  }
}

}  // namespace om::json
