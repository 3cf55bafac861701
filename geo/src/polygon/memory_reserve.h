#pragma once
// Room held back for a library that cannot meet a failed allocation halfway through its work.
// While a `MemoryReserve` is alive on a thread, the first allocation of that thread that fails
// frees the reserve instead, operator new tries again in its room, and the reserve records that
// memory ran short: its owner lets the library finish, then throws std::bad_alloc itself. A later
// failure on that thread (the reserve spent) goes on as it would without one.
//
// It works through one process-wide new_handler, installed by the first reserve and again by a
// reserve that finds it replaced; a reserve that saw it replaced during its life says it ran
// short, as it cannot tell. libstdc++'s operator new calls the handler after every failed
// malloc and retries when it returns, so the handler sees the C allocator's failures as well. On
// a thread without a live reserve, or with its reserve spent, the handler calls the one installed
// before it, or throws std::bad_alloc as the default does. Reserves nest: the innermost one of the
// thread answers. No thread-local with a destructor is involved (pool workers may hold none).

#include <cstddef>

namespace om::polygon {

class MemoryReserve {
 public:
  // Takes `bytes` before anything is registered: its std::bad_alloc is a plain failure of a call
  // that has not started.
  explicit MemoryReserve(std::size_t bytes);
  ~MemoryReserve();
  MemoryReserve(const MemoryReserve&) = delete;
  MemoryReserve& operator=(const MemoryReserve&) = delete;

  // Whether this thread may have run short while this reserve was the innermost: one of its
  // allocations failed, or the process's new_handler was replaced since the reserve was made, so
  // that a failure would have gone past the reserve unseen (the library then took it for a fault
  // of its input). Not seen: a replacement put back before this call by the code that made it, and
  // what a failure in the meantime did inside the library (in Clipper's intersection step, nodes
  // freed twice) before the run ended.
  bool ran_short() const;

  // `hook(context)` runs on this thread just before a failed allocation is thrown while this
  // reserve is the innermost and spent: the last moment to make the library's state safe to
  // unwind. It must not throw or allocate.
  void before_throwing(void (*hook)(void*) noexcept, void* context) {
    hook_ = hook;
    context_ = context;
  }

 private:
  friend struct ReserveHandler;

  void* block_;
  MemoryReserve* outer_;
  unsigned long installs_;  // times the handler had been installed over another, when made
  bool ran_short_ = false;
  void (*hook_)(void*) noexcept = nullptr;
  void* context_ = nullptr;
};

}  // namespace om::polygon
