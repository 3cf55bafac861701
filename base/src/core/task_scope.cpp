#include "core/task_scope.h"

#include <cxxabi.h>

#include <exception>
#include <thread>

#include "core/worker_pool.h"

namespace om {
namespace {

class ScopeWork final : public TaskScope, public pool::Work {
 public:
  explicit ScopeWork(std::size_t helpers) : Work(helpers) {}

  void spawn(std::function<void()> task) override {
    // Without helpers, or from a task, the task runs at once: then only the body's own thread
    // adds pending tasks, so a body waiting on its channel with none pending waits only for
    // tasks that run.
    if (alone() || std::this_thread::get_id() != owner_) return run(task);
    auto lock = pool::hold();
    pending_.push_back(std::move(task));
    pool::offer(*this, lock);
  }

  bool has_parts() const override { return !pending_.empty(); }
  void help() noexcept override {
    while (run_one_pending()) {
    }
  }

  bool run_one_pending() {
    std::function<void()> task;
    {
      auto lock = pool::hold();
      if (pending_.empty()) return false;
      task = std::move(pending_.front());
      pending_.pop_front();
    }
    run(task);
    return true;
  }

  // Runs what no worker took, then waits for the tasks that workers run.
  void finish() {
    while (run_one_pending()) {
    }
    pool::withdraw(*this);
  }

  std::exception_ptr fault() const { return fault_; }

 private:
  bool alone() const { return max_helpers() == 0; }

  void run(const std::function<void()>& task) {
    try {
      task();
    } catch (abi::__forced_unwind&) {
      throw;  // the host is ending this thread: it must unwind on
    } catch (...) {
      std::lock_guard<std::mutex> lock(fault_mutex_);
      if (!fault_) fault_ = std::current_exception();
    }
  }

  std::thread::id owner_ = std::this_thread::get_id();
  std::deque<std::function<void()>> pending_;  // under the pool's lock
  std::mutex fault_mutex_;
  std::exception_ptr fault_;
};

// The innermost scope whose body runs on this thread.
thread_local ScopeWork* t_scope = nullptr;

}  // namespace

bool run_a_pending_scope_task() { return t_scope != nullptr && t_scope->run_one_pending(); }

void run_scoped(const std::function<void(TaskScope&)>& body) {
  const std::size_t limit = pool::thread_limit();
  ScopeWork scope(limit < 2 ? 0 : pool::workers_for(limit - 1));
  std::exception_ptr body_fault;
  {
    struct Finish {
      ScopeWork& scope;
      ScopeWork* outer;
      ~Finish() {
        t_scope = outer;
        scope.finish();
      }
    } finish{scope, t_scope};
    t_scope = &scope;
    pool::Running running(scope);
    try {
      body(scope);
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      body_fault = std::current_exception();
    }
  }
  if (body_fault) std::rethrow_exception(body_fault);
  if (const std::exception_ptr fault = scope.fault()) std::rethrow_exception(fault);
}

}  // namespace om
