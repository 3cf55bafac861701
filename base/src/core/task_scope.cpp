#include "core/task_scope.h"

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <exception>

namespace om {
namespace {

class GroupScope final : public TaskScope {
 public:
  void spawn(std::function<void()> task) override {
    group_.run([this, task = std::move(task)] {
      try {
        task();
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!fault_) fault_ = std::current_exception();
      }
    });
  }
  void wait() { group_.wait(); }
  std::exception_ptr fault() const { return fault_; }

 private:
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
  std::exception_ptr body_fault;
  std::exception_ptr task_fault;
  tbb::this_task_arena::isolate([&] {
    GroupScope scope;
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
}

}  // namespace om
