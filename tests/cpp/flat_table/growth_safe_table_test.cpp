#include "flat_table/growth_safe_table.h"

#include <absl/strings/string_view.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/failing_allocations.h"

namespace om::flat_table {
namespace {

using test_alloc::FailNth;
using test_alloc::for_each_failed_allocation;

// Keys long enough that a std::string copy allocates, so element construction can fail too.
std::string key_text(std::size_t i) { return "surface-" + std::to_string(i) + "-with-a-long-enough-name"; }

// The table against an ordered oracle, element by element.
template <class Table, class Oracle>
void expect_same(const Table& table, const Oracle& oracle) {
  ASSERT_EQ(table.size(), oracle.size());
  for (const auto& element : oracle) {
    if constexpr (requires { element.second; }) {
      auto it = table.find(element.first);
      ASSERT_NE(it, table.end()) << testing::PrintToString(element.first);
      EXPECT_EQ(it->second, element.second);
    } else {
      EXPECT_TRUE(table.contains(element)) << testing::PrintToString(element);
    }
  }
  std::size_t walked = 0;
  for (const auto& element : table) {
    (void)element;
    ++walked;
  }
  EXPECT_EQ(walked, oracle.size());
}

// Applies `step(table, i)` for i < count with the nth allocation failing, for every n: the table
// holds exactly what the steps before the failing one put there (an ordered oracle, filled by the
// same steps without failures, says what), takes the remaining steps afterwards, and is destroyed
// (a broken table dies there, or under the sanitizers).
template <class Table, class Oracle, class Step>
void grow_with_each_failure(std::size_t count, Step step) {
  const std::size_t failures = for_each_failed_allocation([&](std::size_t n) {
    Table table;
    std::size_t i = 0;
    try {
      for (; i < count; ++i) step(table, i);
    } catch (const std::bad_alloc&) {
    }
    test_alloc::NotCounted bookkeeping;
    Oracle oracle;
    for (std::size_t j = 0; j < i; ++j) step(oracle, j);
    ASSERT_NO_FATAL_FAILURE(expect_same(table, oracle)) << "failing allocation " << n;
    for (; i < count; ++i) {
      step(table, i);
      step(oracle, i);
    }
    ASSERT_NO_FATAL_FAILURE(expect_same(table, oracle)) << "failing allocation " << n;
  });
  // A table at most doubles its slots at a time, so 300 elements from one slot (a table of one
  // slot may hold it in place) take at least 8 growths that allocate.
  EXPECT_GE(failures, 8u);
}

const std::vector<std::string>& texts() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> v;
    for (std::size_t i = 0; i < 1000; ++i) v.push_back(key_text(i));
    return v;
  }();
  return all;
}

TEST(GrowthSafeTable, EveryFailedAllocationLeavesEachKindWholeAndUsable) {
  texts();
  // Keys that allocate, built inside the insertion from a view; some repeated.
  grow_with_each_failure<Set<std::string>, std::set<std::string>>(
      300, [](auto& t, std::size_t i) { t.emplace(absl::string_view(texts()[i % 250])); });
  // Trivial keys.
  grow_with_each_failure<Set<std::uint64_t>, std::set<std::uint64_t>>(
      300, [](auto& t, std::size_t i) { t.insert(i * 7919); });
  // Keys and values that allocate, by operator[] and insert_or_assign.
  grow_with_each_failure<Map<std::string, std::string>, std::map<std::string, std::string>>(
      300, [](auto& t, std::size_t i) {
        std::string value = key_text(i);
        if (i % 2) {
          // The project's tables look up by a view and build the key only when it is new.
          if constexpr (requires { t[absl::string_view()]; }) {
            t[absl::string_view(texts()[i % 200])] = std::move(value);
          } else {
            t[texts()[i % 200]] = std::move(value);
          }
        } else {
          t.insert_or_assign(texts()[i % 200], std::move(value));
        }
      });
  // Borrowed keys by try_emplace, and a pair key with a vector value.
  grow_with_each_failure<Map<std::string_view, std::size_t>, std::map<std::string_view, std::size_t>>(
      300, [](auto& t, std::size_t i) { t.try_emplace(std::string_view(texts()[i]), i); });
  using Cell = std::pair<std::uint64_t, std::uint64_t>;
  grow_with_each_failure<Map<Cell, std::vector<std::uint32_t>>, std::map<Cell, std::vector<std::uint32_t>>>(
      300, [](auto& t, std::size_t i) {
        std::vector<std::uint32_t> cell(3, static_cast<std::uint32_t>(i));
        t.try_emplace(Cell{i % 170, i / 170}, std::move(cell));
      });
}

TEST(GrowthSafeTable, ErasedSlotsAndClearStillNeverLetAbseilResize) {
  // Insertions and erasures mixed, so tombstones hold some of the room, then clear (large tables
  // hand their slots back) and fill again.
  texts();
  grow_with_each_failure<Set<std::string>, std::set<std::string>>(600, [](auto& t, std::size_t i) {
    if (i == 400) {
      t.clear();
      return;
    }
    t.insert(texts()[i]);
    if (i % 3 == 0) t.erase(texts()[i / 2]);
  });
}

TEST(GrowthSafeTable, ReserveCopyAndAssignmentKeepTheTablesAsTheyWere) {
  Map<std::string, std::string> source;
  for (std::size_t i = 0; i < 100; ++i) source[key_text(i)] = key_text(i + 1);
  const std::map<std::string, std::string> oracle(source.begin(), source.end());

  std::size_t failures = for_each_failed_allocation([&](std::size_t n) {
    std::optional<Map<std::string, std::string>> target_place;
    std::optional<std::map<std::string, std::string>> target_oracle;
    {
      test_alloc::NotCounted setup;
      target_place.emplace(Map<std::string, std::string>{{"kept", "as it was"}});
      target_oracle.emplace(std::map<std::string, std::string>{{"kept", "as it was"}});
    }
    Map<std::string, std::string>& target = *target_place;
    bool copied = false;
    try {
      Map<std::string, std::string> copy(source);
      target = copy;
      target.reserve(1000);
      copied = true;
    } catch (const std::bad_alloc&) {
    }
    test_alloc::NotCounted bookkeeping;
    expect_same(source, oracle);
    if (copied) {
      expect_same(target, oracle);
      EXPECT_GE(target.capacity(), 1000u);
    } else {
      // Either the assignment never happened or it did and the reserve failed.
      EXPECT_TRUE(target.size() == 1 || target.size() == oracle.size()) << "failing allocation " << n;
      if (target.size() == 1) expect_same(target, *target_oracle);
      else expect_same(target, oracle);
    }
    target.insert({"after", "the failure"});
    EXPECT_EQ(target.at("after"), "the failure");
  });
  EXPECT_GT(failures, 200u);
}

// What the tables take from abseil's behaviour, on whichever release they are built with: a table
// built for a bucket count has the room the 7/8 load gives it, so the `reserve` that anchors
// abseil's promise allocates nothing; and no insertion within that room allocates (a sanitized
// build of a newer abseil rehashes at random unless told not to).
template <class Table, class Key>
void expect_the_room_abseil_gives(Key key) {
  for (std::size_t n = 0; n < 70000; n = n < 300 ? n + 1 : n * 5 / 4) {
    SCOPED_TRACE(n);
    Table table(detail::buckets_for(n));
    const std::size_t capacity = table.capacity();
    const std::size_t room = detail::room_of(capacity);
    ASSERT_GE(room, n);
    {
      test_alloc::FailFrom no_memory(1);
      table.reserve(room);
      for (std::size_t i = 0; i < room; ++i) table.emplace(key(i));
    }
    ASSERT_EQ(table.capacity(), capacity);
    ASSERT_EQ(table.size(), room);
  }
}

TEST(GrowthSafeTable, AbseilGivesTheRoomTheTablesCountOn) {
  expect_the_room_abseil_gives<absl::flat_hash_set<std::uint64_t>>([](std::size_t i) { return i * 7919; });
  expect_the_room_abseil_gives<absl::flat_hash_map<std::uint32_t, std::uint32_t>>(
      [](std::size_t i) { return std::pair<std::uint32_t, std::uint32_t>(static_cast<std::uint32_t>(i), 1u); });
  expect_the_room_abseil_gives<absl::flat_hash_map<std::uint64_t, std::string>>(
      [](std::size_t i) { return std::pair<std::uint64_t, std::string>(i, std::string()); });
}

TEST(GrowthSafeTable, GrowsAsAbseilWouldAndTakesItsRoomWithoutAllocating) {
  // Twice the room at a time: few growths, and never more slots than twice what abseil gives the
  // same count.
  Set<std::uint64_t> table;
  std::size_t growths = 0;
  for (std::uint64_t i = 0; i < 5000; ++i) {
    const std::size_t before = table.capacity();
    table.insert(i);
    growths += table.capacity() != before ? 1 : 0;
  }
  absl::flat_hash_set<std::uint64_t> reserved;
  reserved.reserve(5000);
  EXPECT_LE(growths, 14u);
  EXPECT_LE(table.capacity(), 2 * reserved.capacity() + 1);

  // Insertions and erasures at a steady size: erased slots are reused at the same capacity, not
  // grown into.
  const std::size_t steady = table.capacity();
  for (std::uint64_t i = 5000; i < 200000; ++i) {
    table.erase(i - 5000);
    table.insert(i);
  }
  EXPECT_EQ(table.size(), 5000u);
  EXPECT_EQ(table.capacity(), steady);

  // A reserved table takes what it was given with every allocation failing; so does one cleared
  // that kept its slots.
  Set<std::uint64_t> small;
  small.reserve(100);
  for (int round = 0; round < 2; ++round) {
    test_alloc::FailFrom no_memory(1);
    for (std::uint64_t i = 0; i < 100; ++i) ASSERT_TRUE(small.insert(i).second) << round << " " << i;
    small.clear();
  }

  // A count no memory could hold is memory not to be had (abseil itself would end the process),
  // and the table stays as it was.
  small.insert(7);
  for (const std::size_t n : {std::numeric_limits<std::size_t>::max(), std::size_t{1} << 60}) {
    EXPECT_THROW(small.reserve(n), std::bad_alloc) << n;
    EXPECT_EQ(small.size(), 1u);
    EXPECT_TRUE(small.contains(7));
  }
}

// A table whose room is used up: keys 0 to n - 1 put in by `add(table, i)`, for the smallest n
// from 20 whose next new key makes the table grow.
template <class Table, class Add>
Table filled_to_its_room(Add add) {
  for (std::size_t n = 20;; ++n) {
    Table table, next;
    for (std::size_t i = 0; i < n; ++i) add(table, i);
    for (std::size_t i = 0; i <= n; ++i) add(next, i);
    if (next.capacity() != table.capacity()) return table;
  }
}

// A key already in a table whose room is used up is found, with nothing allocated: the insertion
// changes nothing, so it neither grows the table nor throws when memory has run out. Every way in,
// for keys built without throwing (ints, and strings moved in) and keys whose copy may throw
// (strings by reference, looked up before they are copied).
TEST(GrowthSafeTable, AKeyAlreadyThereIsFoundBeforeAnyGrowth) {
  using IntMap = Map<int, int>;
  using TextMap = Map<std::string, int>;
  const auto full_ints = [] {
    return filled_to_its_room<IntMap>([](auto& t, std::size_t i) { t[static_cast<int>(i)] = static_cast<int>(i); });
  };
  const auto full_texts = [] {
    return filled_to_its_room<TextMap>([](auto& t, std::size_t i) { t[key_text(i)] = static_cast<int>(i); });
  };
  const auto full_int_set = [] {
    return filled_to_its_room<Set<int>>([](auto& t, std::size_t i) { t.insert(static_cast<int>(i)); });
  };
  const auto full_text_set = [] {
    return filled_to_its_room<Set<std::string>>([](auto& t, std::size_t i) { t.insert(key_text(i)); });
  };
  const std::string key = key_text(7);
  const TextMap::value_type element(key, 0);

  // Calls `insert(table, spare)` on a full table with every allocation failing; `spare` is a copy
  // of key 7 to move in. The call says whether it found key 7 as it was.
  const auto expect_found = [&](auto full, auto insert, const char* what) {
    SCOPED_TRACE(what);
    auto table = full();
    const std::size_t capacity = table.capacity();
    const std::size_t size = table.size();
    std::string spare = key;
    bool found = false, threw = false;
    {
      test_alloc::FailFrom no_memory(1);
      try {
        found = insert(table, spare);
      } catch (const std::bad_alloc&) {
        threw = true;
      }
    }
    EXPECT_FALSE(threw) << "std::bad_alloc";
    EXPECT_TRUE(found);
    EXPECT_EQ(table.capacity(), capacity);
    EXPECT_EQ(table.size(), size);
  };
  const auto found_int = [](IntMap& t, auto placed) {
    return !placed.second && placed.first->first == 7 && t.at(7) == 7;
  };
  const auto found_text = [&](TextMap& t, auto placed) {
    return !placed.second && placed.first->first == key && t.at(key) == 7;
  };
  const auto found_in_set = [](auto placed, const auto& k) { return !placed.second && *placed.first == k; };

  expect_found(full_ints, [&](IntMap& t, std::string&) { return found_int(t, t.insert({7, 0})); }, "int insert");
  expect_found(full_ints, [&](IntMap& t, std::string&) { return found_int(t, t.emplace(7, 0)); }, "int emplace");
  expect_found(full_ints, [&](IntMap& t, std::string&) { return found_int(t, t.try_emplace(7, 0)); }, "int try_emplace");
  expect_found(full_ints, [&](IntMap& t, std::string&) { return t[7] == 7; },
               "int operator[]");
  expect_found(full_texts, [&](TextMap& t, std::string&) { return found_text(t, t.insert(element)); },
               "string insert by reference");
  expect_found(full_texts, [&](TextMap& t, std::string&) { return found_text(t, t.try_emplace(key, 0)); },
               "string try_emplace by reference");
  expect_found(full_texts, [&](TextMap& t, std::string&) { return t[key] == 7; }, "string operator[] by reference");
  expect_found(full_texts, [&](TextMap& t, std::string& s) { return found_text(t, t.emplace(std::move(s), 0)); },
               "string emplace moved");
  expect_found(full_texts, [&](TextMap& t, std::string& s) { return found_text(t, t.try_emplace(std::move(s), 0)); },
               "string try_emplace moved");
  expect_found(full_texts, [&](TextMap& t, std::string& s) { return t[std::move(s)] == 7; }, "string operator[] moved");
  expect_found(full_int_set, [&](Set<int>& t, std::string&) { return found_in_set(t.insert(7), 7); }, "int set insert");
  expect_found(full_int_set, [&](Set<int>& t, std::string&) { return found_in_set(t.emplace(7), 7); }, "int set emplace");
  expect_found(full_text_set, [&](Set<std::string>& t, std::string&) { return found_in_set(t.insert(key), key); },
               "string set insert by reference");
  expect_found(full_text_set,
               [&](Set<std::string>& t, std::string& s) { return found_in_set(t.insert(std::move(s)), key); },
               "string set insert moved");
  expect_found(full_text_set,
               [&](Set<std::string>& t, std::string& s) { return found_in_set(t.emplace(std::move(s)), key); },
               "string set emplace moved");
}

// What the tables are for: a raw abseil table whose growth fails is broken (today's abseil
// records the new capacity first), and using or destroying it ends the process.
TEST(GrowthSafeTableDeathTest, RawAbseilTableIsBrokenByAFailedGrowth) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto* table = new absl::flat_hash_set<std::string>();
        for (std::size_t i = 0; i < 7; ++i) table->insert(key_text(i));
        {
          FailNth arm(1);
          try {
            table->reserve(100);
          } catch (const std::bad_alloc&) {
          }
        }
        for (std::size_t i = 7; i < 200; ++i) table->insert(key_text(i));
        delete table;
      },
      "");
}

}  // namespace
}  // namespace om::flat_table
