#pragma once
// The worker pool under an address-space limit (RLIMIT_AS). Every thread the pool starts maps
// its stack and, on its first allocation, a heap arena of its own; when the limit leaves no room
// for them, the thread start fails inside the pool, on whichever thread asked for the worker
// (often a worker itself, where nothing can catch it), or the C library ends the process when the
// new thread finds no memory for its thread-local data.
// So before a call may grow the pool, the room left under the limit is weighed against what a new
// worker maps, and the pool is capped to the workers already running plus those that fit. Only
// the pool doors (parallel.cpp, task_scope.cpp) use this.

#include <cstddef>
#include <exception>
#include <new>
#include <stdexcept>
#include <thread>

namespace om {

// Sets the pool's cap to the threads the room under the address-space limit holds now, and
// returns it: 0 for the whole pool (no limit, or room for every worker). The cap is one
// process-wide setting that stays until a later call finds another (the pool starts workers for a
// call's demand also after the call has returned, so a cap that ended with the call would let
// them start unchecked); a call that finds the limit gone lifts it. Once every worker the pool may
// use is running (and no cap is in force) it costs two atomic loads; before that, with no limit,
// one getrlimit more.
std::size_t room_thread_cap();

// Tells the room which thread limits (ThreadLimit) are alive: one above the machine's threads lets
// the pool grow past them.
void note_thread_limit(std::size_t threads, bool alive);

// Counts the calling thread, if it is not `caller` (the thread that entered the pool door whose
// task it runs), as a running worker of the pool, once for its life.
void note_task_thread(std::thread::id caller);

// The pool reports a thread it could not start as this runtime_error; to the caller it is memory
// (address space) that could not be had.
bool thread_start_failed(const std::runtime_error& e);

// Runs `enter` (a call into the pool) after room_thread_cap() and hands it the cap; a thread the
// pool could not start reaches the caller as std::bad_alloc.
template <class Enter>
void enter_pool(Enter&& enter) {
  const std::size_t threads = room_thread_cap();
  try {
    enter(threads);
  } catch (const std::runtime_error& e) {
    if (thread_start_failed(e)) throw std::bad_alloc();
    throw;
  }
}

}  // namespace om
