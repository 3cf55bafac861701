#pragma once
// A record whose members, all in one JSON object, are shared out among several records (its
// groups). Object form only.
//
//   struct Entry { Grid grid; Aggregates aggregates; };      // Grid, Aggregates: declared records
//   template <> struct om::json::Record<Entry> {
//     static constexpr std::string_view name = "Entry";      // "expected struct Entry"
//     static constexpr auto groups =
//         std::tuple{json::group(&Entry::grid), json::group(&Entry::aggregates)};
//   };
//
// Every member of the object is read first as a generic value, so its depth counts against the
// limit and a syntax error anywhere in the object is met before any type error. Then each group
// in turn takes the members whose keys it declares, in document order: a member of the wrong type
// or a key repeated in the object is refused at the first one met, then the group's first missing
// required member. Members that no group declares are ignored. The groups' refusals are placed
// after the object's closing brace, and are worded as conversions of generic values (an array
// that is too long is "invalid length 4, expected 3 elements in sequence").

#include <bitset>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/json_from_value.h"
#include "json/json_record.h"

namespace om::json {

template <class T, class G>
struct Group {
  G T::*member;
};
template <class T, class G>
constexpr Group<T, G> group(G T::*member) {
  return {member};
}

// One member of the object, kept until a group takes it.
struct BufferedMember {
  std::string key;
  OwnedValue value;
  bool taken = false;
};

// Group G takes its members out of `members` (see above).
template <class G>
bool take_group(std::vector<BufferedMember>& members, G& out, std::string& error) {
  using F = detail::RecordFields<G>;
  std::bitset<F::N> seen;
  for (BufferedMember& m : members) {
    if (m.taken) continue;
    const std::size_t i = F::index_of(m.key);
    if (i == F::N) continue;
    m.taken = true;
    if (seen[i]) {
      error = duplicate_field_text(m.key);
      return false;
    }
    seen[i] = true;
    if (!FromValue<G>::convert_field(m.value.value(), out, i, error)) return false;
  }
  if (const std::size_t i = F::first_missing(seen); i < F::N) {
    error = missing_field_text(F::names[i]);
    return false;
  }
  return true;
}

template <class T>
concept IsGroupedRecord = requires { Record<T>::groups; };

template <IsGroupedRecord T>
struct Reader<T> {
  using R = Record<T>;

  template <std::size_t... I>
  static bool take_all(std::vector<BufferedMember>& members, T& out, std::string& error,
                       std::index_sequence<I...>) {
    return (take_group(members, out.*(std::get<I>(R::groups).member), error) && ...);
  }

  static bool read(RecordReader& r, T& out) {
    const int c = r.peek();
    if (c < 0) return r.eof_value();
    if (c != '{') return r.invalid_type("struct " + std::string(R::name));
    if (!r.enter()) return false;
    std::vector<BufferedMember> members;
    bool first = true, more = false;
    std::string key;
    for (;;) {
      if (!r.next_key(first, more, key)) return false;
      if (!more) break;
      if (!r.colon()) return false;
      BufferedMember& m = members.emplace_back();
      m.key = key;
      if (!r.read_generic(m.value)) return false;
    }
    if (!r.end_object()) return false;
    std::string error;
    constexpr std::size_t kGroups = std::tuple_size_v<std::decay_t<decltype(R::groups)>>;
    if (!take_all(members, out, error, std::make_index_sequence<kGroups>{})) {
      return r.fail_here(std::move(error));
    }
    r.leave();
    return true;
  }
};

}  // namespace om::json
