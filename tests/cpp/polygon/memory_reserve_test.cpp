#include <gtest/gtest.h>

#include <new>

#include "polygon/memory_reserve.h"
#include "support/failing_allocations.h"

namespace om::polygon {
namespace {

// A handler installed before the reserve's: counts its calls and throws, as a handler with
// nothing to free does.
int earlier_calls = 0;
void earlier_handler() {
  ++earlier_calls;
  throw std::bad_alloc();
}

int hook_calls = 0;
void count_hook(void*) noexcept { ++hook_calls; }

// One allocation through operator new (called, not a new-expression, which may be elided), its
// first try failing: whether it was had.
bool allocation_with_one_failure() {
  test_alloc::FailNth arm(1);
  try {
    ::operator delete(::operator new(16));
  } catch (const std::bad_alloc&) {
    return false;
  }
  EXPECT_TRUE(arm.fired());
  return true;
}

// Leaves the reserve's handler installed over none, as the first reserve of the binary does.
struct RestoreHandlers {
  ~RestoreHandlers() {
    std::set_new_handler(nullptr);
    MemoryReserve reinstall(1);
  }
};

TEST(MemoryReserve, FirstFailureTakesTheReserveLaterOnesGoToTheEarlierHandler) {
  const RestoreHandlers restore;
  std::set_new_handler(&earlier_handler);
  earlier_calls = hook_calls = 0;
  {
    MemoryReserve outer(1024);
    outer.before_throwing(&count_hook, nullptr);
    {
      MemoryReserve inner(1024);
      EXPECT_TRUE(allocation_with_one_failure());  // the inner reserve's room
      EXPECT_TRUE(inner.ran_short());
      EXPECT_EQ(earlier_calls, 0);
      EXPECT_FALSE(allocation_with_one_failure());  // spent: the earlier handler throws
      EXPECT_EQ(earlier_calls, 1);
      EXPECT_EQ(hook_calls, 0);  // the outer reserve's hook is not the innermost's
    }
    EXPECT_FALSE(outer.ran_short());
    EXPECT_TRUE(allocation_with_one_failure());
    EXPECT_TRUE(outer.ran_short());
    EXPECT_FALSE(allocation_with_one_failure());
    EXPECT_EQ(earlier_calls, 2);
    EXPECT_EQ(hook_calls, 1);
  }
  EXPECT_FALSE(allocation_with_one_failure());  // no reserve: as before
  EXPECT_EQ(earlier_calls, 3);
}

// A handler installed over the reserve's that calls its own predecessor: the chain ends in
// std::bad_alloc instead of calling round without end.
std::new_handler replaced = nullptr;
void handler_calling_its_predecessor() { replaced(); }

TEST(MemoryReserve, HandlerReplacedOverItIsChainedOnce) {
  const RestoreHandlers restore;
  std::set_new_handler(nullptr);
  { MemoryReserve install(1); }
  replaced = std::set_new_handler(&handler_calling_its_predecessor);
  {
    MemoryReserve reserve(1024);  // installs itself again, over the replacement
    EXPECT_TRUE(allocation_with_one_failure());
    EXPECT_FALSE(allocation_with_one_failure());
  }
  EXPECT_FALSE(allocation_with_one_failure());
}

}  // namespace
}  // namespace om::polygon
