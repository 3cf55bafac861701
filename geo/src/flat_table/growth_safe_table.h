#pragma once
// The kernel's hash tables: abseil's flat tables, grown only in ways a failed allocation cannot
// break. Every map and set of the kernel is one of these (scripts/check_flat_tables.py).
//
// Why: abseil (20220623 and 20240722 alike) records a table's new capacity before it allocates
// the larger slots, so a growth or a `reserve` whose allocation throws leaves a table that frees
// what it does not own or probes forever when next used or destroyed. It also marks a slot full
// before it builds the element there, so an element whose construction throws (a key copied into
// a `std::string`) leaves a full slot holding nothing. Under an address-space limit any
// allocation can fail, and the process would die.
//
// How, through abseil's public interface:
// - A table that took `reserve(n)` takes n elements without a rehash (abseil's promise), so these
//   tables count insertions from there and, before one whose key is not there already and which
//   could exceed that room, build a larger table, move the elements over with `emplace` and swap.
//   An insertion takes at most one place of the room and an erase gives none back, so the count
//   never trusts room that is not there.
// - The larger table is made by abseil's bucket-count constructor, which allocates its slots as
//   its one step: if that throws there is no table to destroy, the old one is kept whole and the
//   call ends in `std::bad_alloc`. It is made with the buckets abseil's 7/8 load needs for the
//   room wanted, so the `reserve` that follows finds the room there and allocates nothing, and
//   moving the elements in allocates nothing either (moves of keys and values must not throw;
//   checked below).
// - `reserve`, copies and range inserts go the same way (abseil's own copy constructor reserves
//   on a built object, the same hazard); `clear`, `erase`, moves and swaps allocate nothing.
// - An element whose construction may throw is built outside the table first and moved in, after
//   a lookup, so a key already there costs no copy.
// What rests on abseil's behaviour rather than its promises, and is checked by the tables' tests
// on each release: the 7/8 load (a table built for a bucket count has the room computed here),
// that a `clear` which keeps the slots leaves the room of a new table, and that no insertion
// within the room allocates. The last one fails in a sanitized build of 20240722, which rehashes
// at random to find stale iterators unless `NDEBUG_SANITIZER` is set (the build sets it; checked
// below). Iteration order is abseil's (it depends on where the slots lie): nothing written may
// depend on it.

#include <absl/base/config.h>

// The releases the tables' tests have passed on (Debian 12's and 13's libabsl-dev); CMakeLists.txt
// stops the build on another before any source is compiled.
#if !defined(ABSL_LTS_RELEASE_VERSION) || ABSL_LTS_RELEASE_VERSION < 20220623 || \
    ABSL_LTS_RELEASE_VERSION > 20240722
#error "these tables are tested on abseil 20220623 to 20240722, not on this one"
#endif
#if (defined(ABSL_HAVE_ADDRESS_SANITIZER) || defined(ABSL_HAVE_HWADDRESS_SANITIZER) || \
     defined(ABSL_HAVE_MEMORY_SANITIZER)) &&                                           \
    !defined(NDEBUG_SANITIZER)
#error "a sanitized build must define NDEBUG_SANITIZER, or abseil rehashes within the room given"
#endif

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

namespace om::flat_table {
namespace detail {

// Whether abseil keeps a map's element as a mutable `pair<K, V>` beside the `pair<const K, V>` it
// shows, so that the key may be moved out of a table about to be dropped: the two pairs must lay
// out alike (abseil's own condition for doing so).
template <class K, class V>
inline constexpr bool kKeyMovable = [] {
  using Pair = std::pair<K, V>;
  using ConstPair = std::pair<const K, V>;
  if constexpr (std::is_standard_layout_v<K> && std::is_standard_layout_v<Pair> &&
                std::is_standard_layout_v<ConstPair>) {
    return sizeof(Pair) == sizeof(ConstPair) && alignof(Pair) == alignof(ConstPair) &&
           offsetof(Pair, first) == 0 && offsetof(ConstPair, first) == 0 &&
           offsetof(Pair, second) == offsetof(ConstPair, second);
  } else {
    return false;
  }
}();

// abseil's capacities are 2^k - 1 slots, filled to 7/8 (all of a table of fewer than 8 slots,
// but 6 of 7 where a group is 8 wide, which is the figure taken here for every width).
constexpr std::size_t room_of(std::size_t capacity) noexcept {
  return capacity == 7 ? 6 : capacity - capacity / 8;
}
// The bucket count whose capacity has room for `n` elements (abseil's own choice for n).
constexpr std::size_t buckets_for(std::size_t n) noexcept {
  return n == 0 ? 0 : n == 7 ? 8 : n + (n - 1) / 7;
}

// The shared part of `Map` and `Set`: the abseil table and the insertions it can still take.
template <class Table>
class Grower {
 public:
  using key_type = typename Table::key_type;
  using value_type = typename Table::value_type;
  using size_type = std::size_t;
  using hasher = typename Table::hasher;
  using key_equal = typename Table::key_equal;
  using iterator = typename Table::iterator;
  using const_iterator = typename Table::const_iterator;
  template <class K>
  using key_arg = typename Table::template key_arg<K>;

  Grower() noexcept = default;
  Grower(Grower&& that) noexcept : table_(std::move(that.table_)), room_(that.room_), left_(that.left_) {
    that.room_ = 0;
    that.left_ = 0;
  }
  Grower& operator=(Grower&& that) noexcept {
    Grower moved(std::move(that));
    swap(moved);
    return *this;
  }
  ~Grower() = default;

  iterator begin() noexcept { return table_.begin(); }
  iterator end() noexcept { return table_.end(); }
  const_iterator begin() const noexcept { return table_.begin(); }
  const_iterator end() const noexcept { return table_.end(); }
  const_iterator cbegin() const noexcept { return table_.begin(); }
  const_iterator cend() const noexcept { return table_.end(); }

  bool empty() const noexcept { return table_.empty(); }
  size_type size() const noexcept { return table_.size(); }
  size_type capacity() const noexcept { return table_.capacity(); }

  // Lookups take what abseil's take: the key, or any type its hash and equality accept.
  template <class K = key_type>
  iterator find(const key_arg<K>& key) {
    return table_.find(key);
  }
  template <class K = key_type>
  const_iterator find(const key_arg<K>& key) const {
    return table_.find(key);
  }
  template <class K = key_type>
  bool contains(const key_arg<K>& key) const {
    return table_.contains(key);
  }
  template <class K = key_type>
  size_type count(const key_arg<K>& key) const {
    return table_.count(key);
  }

  template <class K = key_type>
  size_type erase(const key_arg<K>& key) {
    return table_.erase(key);
  }
  void erase(const_iterator it) { table_.erase(it); }
  void erase(iterator it) { table_.erase(it); }

  // Large tables hand their slots back, small ones keep them emptied, with their whole room
  // (abseil's rule); nothing allocates.
  void clear() noexcept {
    const size_type capacity = table_.capacity();
    table_.clear();
    if (table_.capacity() == capacity) {
      left_ = room_;
    } else {
      room_ = 0;
      left_ = 0;
    }
  }

  // Room for `n` elements without growing; throws std::bad_alloc with the table as it was.
  void reserve(size_type n) {
    if (n > size() + left_) rebuild_for(n);
  }

  void swap(Grower& that) noexcept {
    table_.swap(that.table_);
    std::swap(room_, that.room_);
    std::swap(left_, that.left_);
  }

 protected:
  Grower(const Grower& that) : Grower(built_for(that.size())) {
    for (const auto& element : that.table_) table_.insert(that.copy_of(element));
    left_ -= size();
  }
  Grower& operator=(const Grower& that) {
    if (this != &that) {
      Grower copy(that);
      swap(copy);
    }
    return *this;
  }

  // One insertion of `key` by `insert(table_)`, which abseil can make without resizing and which
  // does not throw: the room is made first, and the insertion counted if it placed an element. A
  // key already there is looked for before the room is made: an insertion that changes nothing
  // must not grow the table, an allocation that may fail.
  template <class KArg, class Insert>
  std::pair<iterator, bool> insert_counted(const KArg& key, Insert&& insert) {
    if (left_ == 0) {
      if (auto it = table_.find(key); it != table_.end()) return {it, false};
      grow();
    }
    auto placed = insert(table_);
    left_ -= placed.second ? 1 : 0;
    return placed;
  }

  // Room for the elements of [first, last) at once where they can be counted beforehand.
  template <class It>
  void reserve_for(It first, It last) {
    if constexpr (std::forward_iterator<It>) reserve(size() + static_cast<size_type>(std::distance(first, last)));
  }

  // An element as the table would copy it, built before the table is touched.
  static decltype(auto) copy_of(const value_type& element) {
    if constexpr (requires { typename Table::mapped_type; }) {
      using Pair = std::pair<key_type, typename Table::mapped_type>;
      if constexpr (std::is_nothrow_copy_constructible_v<value_type>) {
        return (element);
      } else {
        return Pair(element.first, element.second);
      }
    } else {
      if constexpr (std::is_nothrow_copy_constructible_v<value_type>) {
        return (element);
      } else {
        return key_type(element);
      }
    }
  }

  Table table_;

 private:
  // An empty table with room for `n` elements; its construction is its one allocation.
  static Grower built_for(size_type n) {
    // More than abseil can hold, or than memory could: abseil ends the process on a bucket count
    // past its largest capacity, and the count below must not overflow.
    constexpr size_type most = std::numeric_limits<std::ptrdiff_t>::max() / 4 / (sizeof(value_type) + 1);
    if (n > most || n > Table().max_size()) throw std::bad_alloc();
    Grower made;
    Table table(buckets_for(n));
    const size_type capacity = table.capacity();
    // The room is the capacity's, which holds n by the load rule; `reserve` makes it abseil's
    // promise, and finds it there (checked by the tables' tests).
    made.room_ = std::max(n, room_of(capacity));
    table.reserve(made.room_);
    made.table_.swap(table);
    made.left_ = made.room_;
    return made;
  }

  // The room abseil's own growth would give: twice as much when the live elements fill most of
  // it, the same again when erasures hold the rest, and at least one more than there is.
  void grow() {
    const size_type live = size();
    rebuild_for(std::max(live * 8 <= room_ * 7 ? room_ : room_ * 2, live + 1));
  }

  // Moves every element into a new table with room for `n` and takes it; if building that table
  // throws, this one is untouched. Moving in allocates nothing and cannot throw (the room is
  // there); keys abseil keeps mutable are moved out, which leaves this table holding moved-from
  // elements: it is only destroyed after this.
  void rebuild_for(size_type n) {
    Grower bigger = built_for(n);
    for (auto& element : table_) {
      if constexpr (requires { typename Table::mapped_type; }) {
        using K = key_type;
        using V = typename Table::mapped_type;
        if constexpr (kKeyMovable<K, V>) {
          bigger.table_.emplace(std::piecewise_construct,
                                std::forward_as_tuple(std::move(const_cast<K&>(element.first))),
                                std::forward_as_tuple(std::move(element.second)));
        } else {
          bigger.table_.emplace(std::piecewise_construct, std::forward_as_tuple(element.first),
                                std::forward_as_tuple(std::move(element.second)));
        }
      } else {
        bigger.table_.emplace(std::move(const_cast<key_type&>(element)));
      }
    }
    bigger.left_ -= bigger.size();
    swap(bigger);
  }

  size_type room_ = 0;  // elements the table was built for: it takes them without a resize
  size_type left_ = 0;  // insertions it can still take before it may resize

};

}  // namespace detail

// An abseil flat hash map (the same arguments) whose growth may fail: the insertion then throws
// std::bad_alloc and the map keeps its elements and stays usable.
template <class K, class V, class... Rest>
class Map : public detail::Grower<absl::flat_hash_map<K, V, Rest...>> {
  using Table = absl::flat_hash_map<K, V, Rest...>;
  using Base = detail::Grower<Table>;
  static_assert(std::is_nothrow_move_constructible_v<K> && std::is_nothrow_move_constructible_v<V>,
                "moving an element into a larger table must not throw");
  static_assert(detail::kKeyMovable<K, V> || std::is_nothrow_copy_constructible_v<K>,
                "a key abseil keeps const is copied when an element moves, so that copy must not throw");

 public:
  using mapped_type = V;
  using init_type = std::pair<K, V>;
  using typename Base::const_iterator;
  using typename Base::iterator;

  Map() noexcept = default;
  Map(std::initializer_list<init_type> list) { insert(list.begin(), list.end()); }
  Map(const Map&) = default;
  Map(Map&&) noexcept = default;
  Map& operator=(const Map&) = default;
  Map& operator=(Map&&) noexcept = default;

  template <class KArg, class... Args>
  std::pair<iterator, bool> try_emplace(KArg&& key, Args&&... args) {
    if constexpr (std::is_nothrow_constructible_v<K, KArg&&> &&
                  std::is_nothrow_constructible_v<V, Args&&...>) {
      return this->insert_counted(
          key, [&](Table& t) { return t.try_emplace(std::forward<KArg>(key), std::forward<Args>(args)...); });
    } else {
      if (auto it = this->table_.find(key); it != this->table_.end()) return {it, false};
      init_type element(std::piecewise_construct, std::forward_as_tuple(std::forward<KArg>(key)),
                        std::forward_as_tuple(std::forward<Args>(args)...));
      return this->insert_counted(element.first, [&](Table& t) { return t.insert(std::move(element)); });
    }
  }

  template <class KArg, class VArg>
  std::pair<iterator, bool> emplace(KArg&& key, VArg&& value) {
    return try_emplace(std::forward<KArg>(key), std::forward<VArg>(value));
  }
  template <class P>
    requires std::same_as<std::remove_cvref_t<P>, typename Base::value_type>
  std::pair<iterator, bool> insert(P&& element) {
    return try_emplace(element.first, std::forward<P>(element).second);
  }
  std::pair<iterator, bool> insert(const init_type& element) { return try_emplace(element.first, element.second); }
  std::pair<iterator, bool> insert(init_type&& element) {
    return try_emplace(std::move(element.first), std::move(element.second));
  }
  template <class It>
  Map(It first, It last) {
    insert(first, last);
  }

  template <class It>
  void insert(It first, It last) {
    this->reserve_for(first, last);
    for (; first != last; ++first) insert(*first);
  }

  template <class KArg, class VArg>
  std::pair<iterator, bool> insert_or_assign(KArg&& key, VArg&& value) {
    auto placed = try_emplace(std::forward<KArg>(key), std::forward<VArg>(value));
    if (!placed.second) placed.first->second = std::forward<VArg>(value);
    return placed;
  }

  template <class KArg>
  V& operator[](KArg&& key) {
    return try_emplace(std::forward<KArg>(key)).first->second;
  }

  template <class KArg = K>
  V& at(const typename Base::template key_arg<KArg>& key) {
    return this->table_.at(key);
  }
  template <class KArg = K>
  const V& at(const typename Base::template key_arg<KArg>& key) const {
    return this->table_.at(key);
  }
};

// An abseil flat hash set (the same arguments) whose growth may fail, as `Map`.
template <class K, class... Rest>
class Set : public detail::Grower<absl::flat_hash_set<K, Rest...>> {
  using Table = absl::flat_hash_set<K, Rest...>;
  using Base = detail::Grower<Table>;
  static_assert(std::is_nothrow_move_constructible_v<K>,
                "moving an element into a larger table must not throw");

 public:
  using typename Base::const_iterator;
  using typename Base::iterator;

  Set() noexcept = default;
  Set(std::initializer_list<K> list) { insert(list.begin(), list.end()); }
  Set(const Set&) = default;
  Set(Set&&) noexcept = default;
  Set& operator=(const Set&) = default;
  Set& operator=(Set&&) noexcept = default;

  template <class It>
  Set(It first, It last) {
    insert(first, last);
  }

  std::pair<iterator, bool> insert(const K& key) { return emplace(key); }
  std::pair<iterator, bool> insert(K&& key) { return emplace(std::move(key)); }
  template <class It>
  void insert(It first, It last) {
    this->reserve_for(first, last);
    for (; first != last; ++first) emplace(*first);
  }

  // More than one argument: the key is built from them first.
  template <class... Args>
    requires(sizeof...(Args) > 1)
  std::pair<iterator, bool> emplace(Args&&... args) {
    return emplace(K(std::forward<Args>(args)...));
  }

  // One argument: the key, or a value it is looked up by and built from.
  template <class KArg>
  std::pair<iterator, bool> emplace(KArg&& key) {
    if constexpr (std::is_nothrow_constructible_v<K, KArg&&>) {
      return this->insert_counted(key, [&](Table& t) { return t.emplace(std::forward<KArg>(key)); });
    } else {
      if (auto it = this->table_.find(key); it != this->table_.end()) return {it, false};
      K element(std::forward<KArg>(key));
      return this->insert_counted(element, [&](Table& t) { return t.insert(std::move(element)); });
    }
  }
};

}  // namespace om::flat_table
