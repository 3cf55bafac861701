#pragma once
// The walk every canonical dialect shares: values in order, object members sorted by the
// dialect's key order, no whitespace; iterative over an explicit stack. A dialect supplies:
//
//   bool enter(std::uint32_t depth);          // before anything of a value at that depth
//   bool object_size(std::uint32_t members);  // before an object's members are sorted
//   bool key_less(std::string_view, std::string_view) const;
//   bool put(char c);  bool key(std::string_view);  bool scalar(Value);
//
// Each hook returns false to stop the walk (the dialect keeps its own refusal).

#include <algorithm>
#include <cstdint>
#include <vector>

#include "json/json_document.h"

namespace om::json::detail {

// Members in the dialect's key order. Objects are mostly small: an insertion sort there costs no
// call per comparison and no setup. Keys are unique, so every sort gives the same order.
template <class Dialect>
void sort_members(Member* first, Member* last, const Dialect& d) {
  constexpr std::ptrdiff_t kInsertionSortMembers = 20;
  auto less = [&](const Member& a, const Member& b) { return d.key_less(a.key, b.key); };
  // An empty object's range may be two null pointers: nothing to sort, and no `first + 1`.
  if (last - first < 2) return;
  if (last - first > kInsertionSortMembers) {
    std::sort(first, last, less);
    return;
  }
  for (Member* i = first + 1; i < last; ++i) {
    const Member m = *i;
    Member* j = i;
    for (; j > first && less(m, j[-1]); --j) *j = j[-1];
    *j = m;
  }
}

template <class Dialect>
bool write_sorted(Value root, Dialect& d) {
  struct Frame {
    bool object;
    bool first;
    std::uint32_t depth;
    Value::ElementIterator it, end;  // arrays
    std::size_t base, next, stop;    // objects: their slice of `members`
  };
  std::vector<Frame> stack;
  std::vector<Member> members;

  auto open = [&](Value v, std::uint32_t depth) -> bool {
    if (!d.enter(depth)) return false;
    if (v.is_array()) {
      if (!d.put('[')) return false;
      const auto r = v.elements();
      stack.push_back(Frame{false, true, depth, r.begin(), r.end(), 0, 0, 0});
      return true;
    }
    if (v.is_object()) {
      if (!d.object_size(v.size())) return false;
      const std::size_t base = members.size();
      for (const Member m : v.members()) members.push_back(m);
      sort_members(members.data() + base, members.data() + members.size(), d);
      if (!d.put('{')) return false;
      stack.push_back(Frame{true, true, depth, {}, {}, base, base, members.size()});
      return true;
    }
    return d.scalar(v);
  };

  if (!open(root, 0)) return false;
  while (!stack.empty()) {
    Frame& f = stack.back();
    const std::uint32_t depth = f.depth + 1;
    if (!f.object) {
      // The array's scalars in one run, with the position in locals (the dialect's byte stores
      // could alias the frame); a container element opens its frame and the run resumes later.
      Value::ElementIterator it = f.it;
      const Value::ElementIterator end = f.end;
      bool first = f.first;
      bool descended = false;
      while (it != end) {
        if (!first && !d.put(',')) return false;
        first = false;
        const Value v = *it;
        ++it;
        if (v.is_array() || v.is_object()) {
          f.it = it;
          f.first = false;
          if (!open(v, depth)) return false;  // `f` may move with the stack
          descended = true;
          break;
        }
        if (!d.enter(depth) || !d.scalar(v)) return false;
      }
      if (descended) continue;
      stack.pop_back();
      if (!d.put(']')) return false;
    } else {
      if (f.next == f.stop) {
        members.resize(f.base);
        stack.pop_back();
        if (!d.put('}')) return false;
        continue;
      }
      if (!f.first && !d.put(',')) return false;
      f.first = false;
      const Member m = members[f.next++];
      if (!d.key(m.key) || !d.put(':')) return false;
      if (!open(m.value, depth)) return false;
    }
  }
  return true;
}

}  // namespace om::json::detail
