#pragma once
// Scoped tasks on the worker pool and the channel they answer over. A scope runs its body on the
// calling thread, lets it spawn tasks from there, and ends only when every spawned task has
// finished, whatever the body did; a fault of the body or of a task (the first one) is raised
// again after that. When the pool is capped to the calling thread alone (a thread limit, or no room
// for a worker under an address-space limit), each task runs on the caller as it is spawned. The
// channel is unbounded, many senders, one receiver.
//
//   run_scoped([&](TaskScope& scope) { scope.spawn([&] { ch.send(work()); }); use(ch.receive()); });

#include <condition_variable>
#include <deque>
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

template <class T>
class Channel {
 public:
  void send(T message) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(message));
    }
    ready_.notify_one();
  }
  // Waits, without limit, for the next message.
  T receive() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty(); });
    T message = std::move(queue_.front());
    queue_.pop_front();
    return message;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> queue_;
};

}  // namespace om
