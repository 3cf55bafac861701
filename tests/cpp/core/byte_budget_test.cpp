#include "core/byte_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/parallel.h"

namespace om {
namespace {

using namespace std::chrono_literals;

// A share on a thread of its own that claims what the test asks, one claim at a time, and lives
// until released.
class Holder {
 public:
  explicit Holder(ByteBudget& b) : thread_([this, &b] { run(b); }) {}
  ~Holder() { release(); }

  void claim(std::size_t total) {
    {
      std::lock_guard lock(mutex_);
      asked_.push_back(total);
    }
    cv_.notify_all();
  }
  bool reaches(std::size_t total, std::chrono::milliseconds within = 2000ms) const {
    const auto end = std::chrono::steady_clock::now() + within;
    while (granted_.load() < total) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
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

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::size_t> asked_;
  bool released_ = false;
  std::atomic<std::size_t> granted_{0};
  std::thread thread_;
};

TEST(ByteBudget, ClaimsThatFitGoSideBySideAndOneAloneMayPassTheBudget) {
  ByteBudget budget(100);
  {
    Holder a(budget), b(budget);
    a.claim(40);
    b.claim(60);
    EXPECT_TRUE(a.reaches(40) && b.reaches(60));
    EXPECT_EQ(budget.used(), 100u);
    a.release();
    b.release();
  }
  EXPECT_EQ(budget.used(), 0u);
  {
    Holder alone(budget);
    for (std::size_t t : {std::size_t{30}, std::size_t{500}, std::size_t{900}}) alone.claim(t);
    EXPECT_TRUE(alone.reaches(900));
    alone.release();
  }
  EXPECT_EQ(budget.used(), 0u);
  EXPECT_EQ(budget.peak(), 900u);
}

TEST(ByteBudget, AClaimPastTheBudgetWaitsUntilTheHolderEnds) {
  ByteBudget budget(100);
  Holder a(budget), b(budget);
  a.claim(70);
  ASSERT_TRUE(a.reaches(70));
  b.claim(50);
  EXPECT_FALSE(b.reaches(50, 100ms));
  a.release();
  EXPECT_TRUE(b.reaches(50));
  b.release();
  EXPECT_EQ(budget.peak(), 70u);
}

TEST(ByteBudget, TwoHalfDoneHoldersWaitingOnEachOtherLetTheOldestGoOn) {
  ByteBudget budget(100);
  Holder old(budget), young(budget), fresh(budget);
  old.claim(60);
  ASSERT_TRUE(old.reaches(60));
  young.claim(30);
  ASSERT_TRUE(young.reaches(30));
  // Both now need more than is free: the oldest waits while the younger runs, then goes on
  // past the budget once the younger waits too; the younger waits for it to end.
  old.claim(90);
  EXPECT_FALSE(old.reaches(90, 100ms));
  young.claim(80);
  EXPECT_TRUE(old.reaches(90));
  EXPECT_FALSE(young.reaches(80, 100ms));
  // A newcomer that would fit in what is left still lets the waiting holder go first.
  fresh.claim(1);
  EXPECT_FALSE(fresh.reaches(1, 50ms));
  old.release();
  EXPECT_TRUE(young.reaches(80));
  EXPECT_TRUE(fresh.reaches(1));
  young.release();
  fresh.release();
  EXPECT_EQ(budget.peak(), 120u);  // the budget and the oldest holder's own excess, never more
  EXPECT_EQ(budget.used(), 0u);
}

TEST(ByteBudget, AShareStackedOnAHoldingShareOfItsThreadNeverWaits) {
  ByteBudget budget(100);
  ByteBudget::Share lower(budget);
  lower.claim(90);
  {
    ByteBudget::Share upper(budget);
    upper.claim(50);  // waiting here would wait on `lower`, which cannot go on before this ends
    EXPECT_EQ(budget.used(), 140u);
  }
  ByteBudget other(10);
  {
    ByteBudget::Share elsewhere(other);
    elsewhere.claim(5);
    EXPECT_EQ(other.used(), 5u);
  }
  EXPECT_EQ(budget.used(), 90u);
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
    ASSERT_EQ(work.wait_for(20s), std::future_status::ready) << "round " << round;
    EXPECT_EQ(ended.load(), 32);
    EXPECT_EQ(budget.used(), 0u);
    EXPECT_LE(budget.peak(), kLimit + largest);
  }
}

}  // namespace
}  // namespace om
