#pragma once
// The kernel's hash tables: abseil's flat tables, grown only in ways a failed allocation cannot
// break. Every map and set of the kernel is one of these (scripts/check_flat_tables.py).
//
// Why: the abseil the project links (20220623) records a table's new capacity before it allocates
// the larger slots, so a growth whose allocation throws leaves a table that frees what it does
// not own or probes forever when next used or destroyed. It also marks a slot full before it
// builds the element there, so an element whose construction throws (a key copied into a
// `std::string`) leaves a full slot holding nothing. Under an address-space limit any allocation
// can fail, and the process would die.
//
// How, from abseil's own code (raw_hash_set.h):
// - abseil grows or rehashes only in an insertion that finds `growth_left() == 0`; an insertion
//   lowers `growth_left()` by at most one, an erase never lowers it, and a fresh table built for
//   a capacity starts at `CapacityToGrowth(capacity) - size`. So a table that took fewer than
//   that many insertions since it was built never resizes. These tables count their insertions
//   and, before one that could reach that bound and whose key is not there already, build a
//   larger abseil table by construction, move the elements over (no allocation: the new slots are
//   all there) and swap. A constructor that throws leaves nothing behind (the slots are its one
//   allocation), so the old table is kept whole and the call ends in `std::bad_alloc`.
// - `reserve`, copies and range inserts go the same way (abseil's own copy constructor reserves
//   on a built object, the same hazard); `clear`, `erase`, moves and swaps allocate nothing.
// - An element whose construction may throw is built outside the table first and moved in
//   (moves of keys and values must not throw; checked below), after a lookup, so a key already
//   there costs no copy. (abseil keeps the step that would give a reserved slot back private.)
// Elements reach the larger table in the order abseil's own growth would place them. Iteration
// order is still abseil's (it depends on where the slots lie): nothing written may depend on it.

#include <absl/base/config.h>

// What follows reaches into abseil's internals (`prepare_insert`, `emplace_at`,
// `CapacityToGrowth`, the growth rule) as 20220623 has them: later releases rename some and
// change what others do, and some of those still compile.
#if !defined(ABSL_LTS_RELEASE_VERSION) || ABSL_LTS_RELEASE_VERSION != 20220623
#error "these tables are written for abseil 20220623 (Debian 12's libabsl-dev), not this one"
#endif

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>

namespace om::flat_table {
namespace detail {

namespace ai = absl::container_internal;

// An abseil table with the steps of its own growth in reach: a slot taken by hash alone, with no
// key compared (`prepare_insert`), and the element built there (`emplace_at`).
template <class Abseil>
struct Open : Abseil {
  using Abseil::Abseil;
  using Abseil::emplace_at;
  using Abseil::prepare_insert;
};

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
  Grower(Grower&& that) noexcept
      : table_(std::move(that.table_)), room_(that.room_), inserted_(that.inserted_) {
    that.room_ = 0;
    that.inserted_ = 0;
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

  // Large tables hand their slots back, small ones keep them (abseil's rule); nothing allocates.
  void clear() noexcept {
    table_.clear();
    restart_count();
  }

  // Room for `n` elements without growing; throws std::bad_alloc with the table as it was.
  void reserve(size_type n) {
    if (n > size() + room_left()) rebuild_for(n);
  }

  void swap(Grower& that) noexcept {
    table_.swap(that.table_);
    std::swap(room_, that.room_);
    std::swap(inserted_, that.inserted_);
  }

 protected:
  Grower(const Grower& that) : table_(built_for(that.size())) {
    for (const auto& element : that.table_) table_.insert(that.copy_of(element));
    restart_count();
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
    if (inserted_ >= room_) {
      if (auto it = table_.find(key); it != table_.end()) return {it, false};
      rebuild_for(size() + 1);
    }
    auto placed = insert(table_);
    inserted_ += placed.second ? 1 : 0;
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
  size_type room_left() const noexcept { return room_ - inserted_; }

  // The capacity abseil gives `n` elements; more than abseil can hold is memory not to be had.
  static size_type capacity_for(size_type n) {
    if (n > Table().max_size()) throw std::bad_alloc();
    return ai::NormalizeCapacity(ai::GrowthToLowerboundCapacity(n));
  }
  // A fresh abseil table with room for `n` elements, or none for zero.
  static Table built_for(size_type n) { return n == 0 ? Table() : Table(capacity_for(n)); }

  void restart_count() noexcept {
    const size_type capacity = table_.capacity();
    room_ = capacity == 0 ? 0 : ai::CapacityToGrowth(capacity) - table_.size();
    inserted_ = 0;
  }

  // abseil's own choice when its room runs out (double, or the same capacity when erased slots
  // hold the room), and at least the capacity `need` elements take. The new table is the one
  // allocation: if it throws, this table is untouched.
  void rebuild_for(size_type need) {
    const size_type capacity = table_.capacity();
    size_type wanted = 1;
    if (capacity != 0) {
      const bool same = capacity > ai::Group::kWidth && size() * 32 <= capacity * 25;
      wanted = same ? capacity : capacity * 2 + 1;
    }
    Table bigger(std::max(wanted, capacity_for(need)));
    move_into(bigger);
    table_.swap(bigger);
    restart_count();
  }

  // Moves every element into `to`, which has room for them all, the way abseil's own growth does
  // (a slot by hash alone, no key compared): nothing allocates or throws. Keys abseil can move
  // (checked in Map) leave this table holding moved-from elements: it is only destroyed after this.
  void move_into(Table& to) noexcept {
    const hasher hash = to.hash_function();
    for (auto& element : table_) {
      if constexpr (requires { typename Table::mapped_type; }) {
        using V = typename Table::mapped_type;
        const std::size_t slot = to.prepare_insert(hash(element.first));
        if constexpr (ai::memory_internal::IsLayoutCompatible<key_type, V>::value) {
          to.emplace_at(slot, std::piecewise_construct,
                        std::forward_as_tuple(std::move(const_cast<key_type&>(element.first))),
                        std::forward_as_tuple(std::move(element.second)));
        } else {
          to.emplace_at(slot, std::move(element));
        }
      } else {
        const std::size_t slot = to.prepare_insert(hash(element));
        to.emplace_at(slot, std::move(const_cast<key_type&>(element)));
      }
    }
  }

  size_type room_ = 0;      // insertions the table took, since it was built, before it may resize
  size_type inserted_ = 0;  // insertions since then
};

}  // namespace detail

// An abseil flat hash map (the same arguments) whose growth may fail: the insertion then throws
// std::bad_alloc and the map keeps its elements and stays usable.
template <class K, class V, class... Rest>
class Map : public detail::Grower<detail::Open<absl::flat_hash_map<K, V, Rest...>>> {
  using Table = detail::Open<absl::flat_hash_map<K, V, Rest...>>;
  using Base = detail::Grower<Table>;
  static_assert(std::is_nothrow_move_constructible_v<K> && std::is_nothrow_move_constructible_v<V>,
                "moving an element into a larger table must not throw");
  static_assert(absl::container_internal::memory_internal::IsLayoutCompatible<K, V>::value ||
                    std::is_nothrow_copy_constructible_v<K>,
                "abseil copies the key when it moves an element, so that copy must not throw");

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
class Set : public detail::Grower<detail::Open<absl::flat_hash_set<K, Rest...>>> {
  using Table = detail::Open<absl::flat_hash_set<K, Rest...>>;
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
