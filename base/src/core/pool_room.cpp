#include "core/pool_room.h"

#include <tbb/global_control.h>
#include <tbb/info.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string_view>

namespace om {
namespace {

// What one new worker maps besides its stack: a heap arena reservation (the C library reserves
// 64 MiB of address space for each new thread's arena on 64-bit, up to its arena limit, which we
// cannot read, so every new worker is counted with one), and its thread-local data and the
// pool's records for it (measured: about 2.6 MiB).
constexpr std::uint64_t kWorkerArenaBytes = std::uint64_t{64} << 20;
constexpr std::uint64_t kWorkerOwnBytes = std::uint64_t{4} << 20;

std::atomic<std::size_t> running_workers{0};

// Per thread that runs a door's task: its exception record made ready, and, on a worker, counted
// as running the first time; uncounted again when the thread ends (the pool may end its workers
// and start others later).
struct WorkerMark {
  bool ready = false;
  bool counted = false;
  ~WorkerMark() {
    if (counted) running_workers.fetch_sub(1, std::memory_order_relaxed);
  }
};
thread_local WorkerMark worker_mark;

std::uint64_t page_bytes() {
  static const std::uint64_t bytes = [] {
    const long p = sysconf(_SC_PAGESIZE);
    return p > 0 ? static_cast<std::uint64_t>(p) : std::uint64_t{4096};
  }();
  return bytes;
}

// The process's address-space size, as the limit counts it (the first field of statm, in pages),
// read into a buffer on the stack: the room may be too small for an allocation. UINT64_MAX when
// it cannot be read.
std::uint64_t address_space_bytes() {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return UINT64_MAX;
  char text[64];
  ssize_t got;
  do {
    got = ::read(fd, text, sizeof text);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  std::uint64_t pages = 0;
  ssize_t i = 0;
  for (; i < got && text[i] >= '0' && text[i] <= '9' && i < 19; ++i) {
    pages = pages * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  if (i == 0) return UINT64_MAX;
  return pages > UINT64_MAX / page_bytes() ? UINT64_MAX : pages * page_bytes();
}

// Threads a call may use: the caller, the workers already running (their memory is mapped and
// counted in the room), and as many new ones as fit in a quarter of the room. The rest is for the
// call's own work: a worker only makes a call quicker, and one that took the room the call needed
// would turn an answer into a MemoryError (a synthesis of 400 boxes needs 100-160 MiB on one
// thread). A worker's own allocations come from its arena, which the reservation counts.
std::size_t threads_that_fit(std::size_t pool, std::size_t running, std::uint64_t room,
                             std::uint64_t per_worker) {
  const std::uint64_t fit = room / 4 / per_worker;
  const std::uint64_t threads = 1 + static_cast<std::uint64_t>(running) + fit;
  return threads < pool ? static_cast<std::size_t>(threads) : pool;
}

// The threads the machine offers the pool (the caller included).
std::size_t machine_threads() {
  static const std::size_t machine =
      static_cast<std::size_t>(std::max(tbb::info::default_concurrency(), 1));
  return machine;
}

// A thread limit above the machine's threads (tests oversubscribe this way) lets the pool start
// more workers than the machine has; the largest one alive counts.
std::atomic<std::size_t> raised_limits{0};
std::atomic<std::size_t> largest_raised_limit{0};

// The threads the pool may grow to (the caller included).
std::size_t pool_threads() {
  const std::size_t machine = machine_threads();
  if (raised_limits.load(std::memory_order_relaxed) == 0) return machine;
  return std::max(machine, largest_raised_limit.load(std::memory_order_relaxed));
}

// Whether every worker the pool may use is running: then it starts none, whatever the room.
bool pool_is_whole(std::size_t running) { return running + 1 >= pool_threads(); }

// The cap the room allows under a limit of `limit` bytes (0: the whole pool).
std::size_t threads_the_room_holds(std::uint64_t limit) {
  const std::size_t pool = pool_threads();
  const std::size_t running = running_workers.load(std::memory_order_relaxed);
  if (pool_is_whole(running)) return 0;
  const std::uint64_t size = address_space_bytes();
  const std::uint64_t room = size < limit ? limit - size : 0;
  const std::uint64_t stack =
      tbb::global_control::active_value(tbb::global_control::thread_stack_size);
  // The stack is rounded up to whole pages and has a guard page below it.
  const std::uint64_t per_worker = (stack + 2 * page_bytes() - 1) / page_bytes() * page_bytes() +
                                   kWorkerArenaBytes + kWorkerOwnBytes;
  const std::size_t threads = threads_that_fit(pool, running, room, per_worker);
  return threads < pool ? threads : 0;
}

// The pool's cap while the room under the limit is short: one for the process, replaced under
// the mutex by whichever call finds the room changed (the last one measured wins), and never
// destroyed at exit.
std::mutex cap_mutex;
tbb::global_control* cap_control = nullptr;
std::atomic<std::size_t> cap_in_force{0};

}  // namespace

std::size_t room_thread_cap() {
  if (cap_in_force.load(std::memory_order_relaxed) == 0 &&
      pool_is_whole(running_workers.load(std::memory_order_relaxed))) {
    return 0;
  }
  rlimit limit{};
  const bool limited = getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
  if (!limited && cap_in_force.load(std::memory_order_relaxed) == 0) return 0;
  const std::size_t threads = limited ? threads_the_room_holds(limit.rlim_cur) : 0;
  if (threads == cap_in_force.load(std::memory_order_relaxed)) return threads;
  std::lock_guard<std::mutex> lock(cap_mutex);
  if (threads != cap_in_force.load(std::memory_order_relaxed)) {
    // The new cap is set before the old one is removed: the pool's limit goes from the old value
    // straight to the new one, never above both.
    tbb::global_control* next =
        threads == 0 ? nullptr
                     : new tbb::global_control(tbb::global_control::max_allowed_parallelism, threads);
    delete cap_control;
    cap_control = next;
    cap_in_force.store(threads, std::memory_order_relaxed);
  }
  return threads;
}

void note_thread_limit(std::size_t threads, bool alive) {
  if (threads <= machine_threads()) return;
  if (alive) {
    std::size_t seen = largest_raised_limit.load(std::memory_order_relaxed);
    while (seen < threads && !largest_raised_limit.compare_exchange_weak(seen, threads)) {
    }
    raised_limits.fetch_add(1, std::memory_order_relaxed);
  } else if (raised_limits.fetch_sub(1, std::memory_order_relaxed) == 1) {
    largest_raised_limit.store(0, std::memory_order_relaxed);
  }
}

void note_task_thread(std::thread::id caller) {
  WorkerMark& mark = worker_mark;
  if (mark.counted) return;
  if (!mark.ready) {
    // The C++ runtime is opened with the module, so its per-thread exception record is allocated
    // on a thread's first throw; a first throw of std::bad_alloc, when memory has run out, finds
    // none to allocate and the C library ends the process ("cannot allocate memory for
    // thread-local data"). Reading it allocates it now, when the worker has just started in
    // room measured for it. (The read is declared pure: its value is kept so that it is made.)
    mark.ready = std::uncaught_exceptions() >= 0;
  }
  if (std::this_thread::get_id() == caller) return;
  mark.counted = true;
  running_workers.fetch_add(1, std::memory_order_relaxed);
}

bool thread_start_failed(const std::runtime_error& e) {
  return std::string_view(e.what()).starts_with("pthread_create has failed");
}

}  // namespace om
