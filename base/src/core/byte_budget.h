#pragma once
// A fixed number of bytes shared by tasks that run side by side, each of which learns how much it
// needs only as it goes (an inflated buffer that doubles). A task holds a `Share` and claims more
// before it allocates; a claim that does not fit waits while other shares hold the budget.
//
//   ByteBudget budget(kBytes);
//   parallel_for(..., [&](std::size_t i) { run_isolated([&] { ByteBudget::Share s(budget); work(i, s); }); });
//
// A claim is granted when it fits (a share that holds nothing yet also lets waiting holders go
// first), or when nothing else is held, or, past the budget, to the oldest share while every
// other share that holds bytes is itself waiting (otherwise two half-done tasks could wait on
// each other for ever). Of the shares that run side by side only the oldest goes past the
// budget, so what they hold stays under the budget plus one share's own need. A task waits only
// on shares that hold bytes, and a share holds bytes only while its task is running on some
// thread: keep each task isolated (`run_isolated`) so that a thread waiting inside it takes no
// other task of the same budget. Should one be stacked on the thread anyway, on a share of the
// same budget that holds bytes, its claims never wait: it goes past the budget too, by its own
// need, since the share below it cannot go on before it ends.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace om {

// Asked before an output takes more room: `total` is the most it may hold from now on (it never
// shrinks). Returns once that much may be held.
class ByteClaim {
 public:
  virtual void claim(std::size_t total) = 0;

 protected:
  ~ByteClaim() = default;
};

class ByteBudget {
 public:
  explicit ByteBudget(std::uint64_t limit) : limit_(limit) {}
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  // One task's part of the budget, handed back when it ends. Made and dropped on one thread.
  class Share final : public ByteClaim {
   public:
    explicit Share(ByteBudget& budget);
    ~Share();
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

    void claim(std::size_t total) override;
    std::size_t held() const { return held_; }

   private:
    friend class ByteBudget;
    ByteBudget& budget_;
    std::size_t held_ = 0;
    // The holders in the order they first held bytes (the oldest first).
    Share* older_ = nullptr;
    Share* younger_ = nullptr;
    // The share made before this one on the same thread, still alive below it on the stack.
    Share* below_on_thread_ = nullptr;
  };

  // What the shares hold now, and the most they ever held at once.
  std::uint64_t used() const;
  std::uint64_t peak() const;

 private:
  bool may_grant(const Share& s, std::uint64_t more) const;
  void unlink(Share& s);

  const std::uint64_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t used_ = 0;
  std::uint64_t peak_ = 0;
  std::size_t holders_ = 0;
  std::size_t waiting_holders_ = 0;
  Share* oldest_ = nullptr;
  Share* youngest_ = nullptr;
};

}  // namespace om
