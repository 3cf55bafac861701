#include "core/byte_budget.h"

#include <algorithm>

namespace om {
namespace {

// The innermost share alive on this thread; each share keeps the one below it.
thread_local ByteBudget::Share* t_innermost = nullptr;

}  // namespace

ByteBudget::Share::Share(ByteBudget& budget) : budget_(budget), below_on_thread_(t_innermost) {
  t_innermost = this;
}

ByteBudget::Share::~Share() {
  t_innermost = below_on_thread_;
  if (held_ == 0) return;
  {
    std::lock_guard lock(budget_.mutex_);
    budget_.used_ -= held_;
    budget_.unlink(*this);
  }
  budget_.changed_.notify_all();
}

void ByteBudget::unlink(Share& s) {
  (s.older_ ? s.older_->younger_ : oldest_) = s.younger_;
  (s.younger_ ? s.younger_->older_ : youngest_) = s.older_;
  s.older_ = s.younger_ = nullptr;
  --holders_;
}

bool ByteBudget::may_grant(const Share& s, std::uint64_t more) const {
  if (holders_ == 0 || (holders_ == 1 && s.held_ != 0)) return true;
  // A share stacked on a thread whose lower share holds bytes here: that one cannot go on
  // before this one ends, so waiting could only wait on itself.
  for (const Share* below = s.below_on_thread_; below; below = below->below_on_thread_) {
    if (&below->budget_ == this && below->held_ != 0) return true;
  }
  // Compared without the sum, which a claim near the largest size would wrap; what is held may
  // be past the budget already (the oldest holder's, or a stacked share's).
  const bool fits = used_ <= limit_ && more <= limit_ - used_;
  if (s.held_ == 0) {
    // A task that holds nothing yet lets the half-done ones grow first.
    return waiting_holders_ == 0 && fits;
  }
  if (fits) return true;
  // Past the budget: the oldest holder, once every other holder waits too.
  return &s == oldest_ && waiting_holders_ + 1 == holders_;
}

void ByteBudget::Share::claim(std::size_t total) {
  if (total <= held_) return;
  const std::uint64_t more = total - held_;
  ByteBudget& b = budget_;
  std::unique_lock lock(b.mutex_);
  bool told = false;
  while (!b.may_grant(*this, more)) {
    if (held_ == 0) {
      b.changed_.wait(lock);
      continue;
    }
    // Checked only while not counted as waiting, so the count others see never includes a
    // holder that is looking; the first wait of a claim may be the one the oldest waits for.
    ++b.waiting_holders_;
    if (!told) b.changed_.notify_all();
    told = true;
    b.changed_.wait(lock);
    --b.waiting_holders_;
  }
  if (held_ == 0) {
    older_ = b.youngest_;
    (b.youngest_ ? b.youngest_->younger_ : b.oldest_) = this;
    b.youngest_ = this;
    ++b.holders_;
  }
  b.used_ += more;
  b.peak_ = std::max(b.peak_, b.used_);
  held_ = total;
  // One holder fewer waits: a newcomer may be waiting for exactly that.
  if (told) b.changed_.notify_all();
}

std::uint64_t ByteBudget::used() const {
  std::lock_guard lock(mutex_);
  return used_;
}

std::uint64_t ByteBudget::peak() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

}  // namespace om
