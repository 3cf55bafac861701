#include "core/task_scope.h"

#include <tbb/global_control.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <exception>
#include <thread>

#include "core/pool_room.h"

namespace om {
namespace {

// With the calling thread alone (the pool capped to one thread), a task runs as it is spawned:
// a body that waits on its tasks' messages would otherwise wait for a worker that never comes.
class GroupScope final : public TaskScope {
 public:
  explicit GroupScope(bool alone) : alone_(alone) {}
  void spawn(std::function<void()> task) override {
    if (alone_) return run(task);
    group_.run([this, caller = caller_, task = std::move(task)] {
      note_task_thread(caller);
      run(task);
    });
  }
  void wait() { group_.wait(); }
  std::exception_ptr fault() const { return fault_; }

 private:
  void run(const std::function<void()>& task) {
    try {
      task();
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!fault_) fault_ = std::current_exception();
    }
  }

  bool alone_;
  std::thread::id caller_ = std::this_thread::get_id();
  tbb::task_group group_;
  std::mutex mutex_;
  std::exception_ptr fault_;
};

// Waits for the scope's tasks however its body left.
struct WaitGuard {
  GroupScope& scope;
  ~WaitGuard() { scope.wait(); }
};

}  // namespace

void run_scoped(const std::function<void(TaskScope&)>& body) {
  // The faults are raised inside the pool door, so that a thread the pool could not start for a
  // spawn (caught with the body's faults) reaches the caller as a failed allocation too.
  enter_pool([&](std::size_t threads) {
    const bool alone =
        threads == 1 ||
        (threads == 0 &&
         tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism) == 1);
    std::exception_ptr body_fault;
    std::exception_ptr task_fault;
    tbb::this_task_arena::isolate([&] {
      GroupScope scope(alone);
      {
        WaitGuard guard{scope};
        try {
          body(scope);
        } catch (...) {
          body_fault = std::current_exception();
        }
      }
      task_fault = scope.fault();
    });
    if (body_fault) std::rethrow_exception(body_fault);
    if (task_fault) std::rethrow_exception(task_fault);
  });
}

}  // namespace om
