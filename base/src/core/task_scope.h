#pragma once
// Scoped tasks on the worker pool and the channel they answer over. A scope runs its body on the
// calling thread, lets it spawn tasks from there, and ends only when every spawned task has
// finished, whatever the body did; a fault of the body or of a task (the first one) is raised
// again after that. Idle workers take the scope's pending tasks; the calling thread runs those no
// worker took, both when the body waits on its channel with no message there and when the body
// ends, so a scope finishes on the calling thread alone whatever the pool's workers do. A task
// spawned on another thread than the body's runs at once there. The channel is unbounded, many
// senders, one receiver.
//
//   run_scoped([&](TaskScope& scope) { scope.spawn([&] { ch.send(work()); }); use(ch.receive()); });

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>

namespace om {

class TaskScope {
 public:
  virtual void spawn(std::function<void()> task) = 0;

 protected:
  ~TaskScope() = default;
};

void run_scoped(const std::function<void(TaskScope&)>& body);

// Runs one pending task of the scope whose body runs on this thread, if it has one; whether it did.
bool run_a_pending_scope_task();

template <class T>
class Channel {
 public:
  // Never fails: a message that cannot be queued (no memory for its place) is lost, and the
  // receiver then gets the failure instead of waiting for ever on what will not come.
  void send(T message) noexcept {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      try {
        queue_.push_back(std::move(message));
      } catch (...) {
        if (!lost_) lost_ = std::current_exception();
      }
    }
    ready_.notify_one();
  }
  // The next message. While none is there, the scope's tasks that no worker took run here; once
  // none is pending, every task that may still send runs on some thread, and this waits for it.
  // Raises the failure of a send that was lost, once the messages sent before it are taken.
  T receive() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (queue_.empty()) {
      if (lost_) std::rethrow_exception(lost_);
      lock.unlock();
      const bool ran = run_a_pending_scope_task();
      lock.lock();
      if (!ran) ready_.wait(lock, [&] { return !queue_.empty() || lost_; });
    }
    T message = std::move(queue_.front());
    queue_.pop_front();
    return message;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> queue_;
  std::exception_ptr lost_;
};

}  // namespace om
