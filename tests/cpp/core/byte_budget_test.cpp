#include "core/byte_budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/parallel.h"
#include "support/bounded_wait.h"

namespace om {
namespace {

using namespace std::chrono_literals;

// A share on a thread of its own that claims what the test asks, one claim at a time, and lives
// until released. A claim that is never granted ends the test process at the first wait for it,
// one bound (kStuckAfter) after that wait began: a test that went on would add a full bound for
// every later wait on the same stuck thread.
class Holder {
 public:
  explicit Holder(ByteBudget& b) : done_(std::async(std::launch::async, [this, &b] { run(b); })) {}
  ~Holder() { release(); }

  void claim(std::size_t total) {
    {
      std::lock_guard lock(mutex_);
      asked_.push_back(total);
    }
    cv_.notify_all();
  }
  // Returns once the claims up to `total` are granted, as soon as they are; the bound is the
  // generous one, since a loaded machine may be slow to get there.
  void wait_granted(std::size_t total) const {
    if (!reaches(total, test_waits::kStuckAfter)) {
      test_waits::end_stuck("a holder's claim of " + std::to_string(total) + " bytes");
    }
  }
  // Whether the claims up to `total` are still waiting after `within`, a short while: only a
  // fault that grants them makes this false, however slow the machine.
  bool still_waits(std::size_t total, std::chrono::milliseconds within) const { return !reaches(total, within); }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    cv_.notify_all();
    if (done_.valid()) test_waits::finish_within(done_, "a holder's claim");
  }

 private:
  void run(ByteBudget& b) {
    ByteBudget::Share share(b);
    std::size_t next = 0;
    for (;;) {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return next < asked_.size() || released_; });
      if (next == asked_.size()) return;
      const std::size_t total = asked_[next++];
      lock.unlock();
      share.claim(total);
      granted_ = total;
    }
  }

  bool reaches(std::size_t total, std::chrono::milliseconds within) const {
    const auto end = std::chrono::steady_clock::now() + within;
    while (granted_.load() < total) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::size_t> asked_;
  bool released_ = false;
  std::atomic<std::size_t> granted_{0};
  std::future<void> done_;  // last: the thread starts once every member above exists
};

TEST(ByteBudget, ClaimsThatFitGoSideBySideAndOneAloneMayPassTheBudget) {
  ByteBudget budget(100);
  {
    Holder a(budget), b(budget);
    a.claim(40);
    b.claim(60);
    a.wait_granted(40);
    b.wait_granted(60);
    EXPECT_EQ(budget.used(), 100u);
    a.release();
    b.release();
  }
  EXPECT_EQ(budget.used(), 0u);
  {
    Holder alone(budget);
    for (std::size_t t : {std::size_t{30}, std::size_t{500}, std::size_t{900}}) alone.claim(t);
    alone.wait_granted(900);
    alone.release();
  }
  EXPECT_EQ(budget.used(), 0u);
  EXPECT_EQ(budget.peak(), 900u);
}

TEST(ByteBudget, AClaimPastTheBudgetWaitsUntilTheHolderEnds) {
  ByteBudget budget(100);
  Holder a(budget), b(budget);
  a.claim(70);
  a.wait_granted(70);
  b.claim(50);
  EXPECT_TRUE(b.still_waits(50, 100ms));
  a.release();
  b.wait_granted(50);
  b.release();
  EXPECT_EQ(budget.peak(), 70u);
}

TEST(ByteBudget, TwoHalfDoneHoldersWaitingOnEachOtherLetTheOldestGoOn) {
  ByteBudget budget(100);
  Holder old(budget), young(budget), fresh(budget);
  old.claim(60);
  old.wait_granted(60);
  young.claim(30);
  young.wait_granted(30);
  // Both now need more than is free: the oldest waits while the younger runs, then goes on
  // past the budget once the younger waits too; the younger waits for it to end.
  old.claim(90);
  EXPECT_TRUE(old.still_waits(90, 100ms));
  young.claim(80);
  old.wait_granted(90);
  EXPECT_TRUE(young.still_waits(80, 100ms));
  // A newcomer that would fit in what is left still lets the waiting holder go first.
  fresh.claim(1);
  EXPECT_TRUE(fresh.still_waits(1, 50ms));
  old.release();
  young.wait_granted(80);
  fresh.wait_granted(1);
  young.release();
  fresh.release();
  EXPECT_EQ(budget.peak(), 120u);  // the budget and the oldest holder's own excess, never more
  EXPECT_EQ(budget.used(), 0u);
}

// On a thread of its own, since a fault would leave it waiting on a share below it on its stack.
TEST(ByteBudget, AShareStackedOnAHoldingShareOfItsThreadNeverWaits) {
  ByteBudget budget(100), other(10);
  Holder other_holder(other);
  other_holder.claim(8);
  other_holder.wait_granted(8);
  std::atomic<std::uint64_t> used_with_upper{0};
  std::atomic<bool> elsewhere_asked{false};
  auto stacked = std::async(std::launch::async, [&] {
    ByteBudget::Share lower(budget);
    lower.claim(90);
    {
      ByteBudget::Share upper(budget);
      upper.claim(50);  // waiting here would wait on `lower`, which cannot go on before this ends
      used_with_upper = budget.used();
    }
    // Stacked on a share of another budget, a claim that does not fit waits as any other does:
    // `lower` holds nothing of `other`.
    ByteBudget::Share elsewhere(other);
    elsewhere_asked = true;
    elsewhere.claim(5);
    return other.used();
  });
  const auto end = std::chrono::steady_clock::now() + test_waits::kStuckAfter;
  while (!elsewhere_asked) {
    if (std::chrono::steady_clock::now() > end) test_waits::end_stuck("a claim stacked on its thread's share");
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(used_with_upper.load(), 140u);
  EXPECT_FALSE(test_waits::ready_within(stacked, 100ms)) << "a claim past another budget did not wait";
  other_holder.release();
  EXPECT_EQ(test_waits::finish_within(stacked, "the stacked thread"), 5u);
  EXPECT_EQ(budget.used(), 0u);
  EXPECT_EQ(budget.peak(), 140u);
}

// A claim near the largest size neither wraps the count nor is granted beside another holder.
TEST(ByteBudget, AClaimNearTheLargestSizeDoesNotWrap) {
  ByteBudget budget(100);
  Holder a(budget), b(budget);
  a.claim(10);
  a.wait_granted(10);
  const std::size_t huge = std::numeric_limits<std::size_t>::max() - 5;
  b.claim(huge);
  EXPECT_TRUE(b.still_waits(huge, 100ms));
  EXPECT_EQ(budget.used(), 10u);
  a.release();
  b.wait_granted(huge);  // alone, it may hold what it asks
  EXPECT_EQ(budget.used(), huge);
  b.release();
  EXPECT_EQ(budget.used(), 0u);
  EXPECT_EQ(budget.peak(), huge);
}

// Tasks on the pool that double their claims, as an inflated buffer does: every task ends, the
// budget is whole afterwards, and the peak stays under the budget plus the largest need.
TEST(ByteBudget, DoublingTasksOnThePoolAllEndUnderTheBound) {
  constexpr std::uint64_t kLimit = 1000;
  for (int round = 0; round < 20; ++round) {
    ByteBudget budget(kLimit);
    std::atomic<int> ended{0};
    std::size_t largest = 0;
    std::vector<std::size_t> need(32);
    for (std::size_t i = 0; i < need.size(); ++i) {
      need[i] = 16 + (i * 97 + static_cast<std::size_t>(round) * 31) % 700;
      largest = std::max(largest, need[i]);
    }
    auto work = std::async(std::launch::async, [&] {
      parallel_for(ExecutionPolicy::Parallel, need.size(), [&](std::size_t i) {
        run_isolated([&] {
          ByteBudget::Share share(budget);
          for (std::size_t c = 8; c < need[i]; c *= 2) {
            share.claim(c);
            std::this_thread::yield();
          }
          share.claim(need[i]);
          ++ended;
        });
      });
    });
    test_waits::finish_within(work, "round " + std::to_string(round) + " of the doubling tasks");
    EXPECT_EQ(ended.load(), 32);
    EXPECT_EQ(budget.used(), 0u);
    EXPECT_LE(budget.peak(), kLimit + largest);
  }
}

}  // namespace
}  // namespace om
