#include "polygon/memory_reserve.h"

#include <atomic>
#include <new>

namespace om::polygon {

struct ReserveHandler {
  static void handle();
};

namespace {

// Plain values: constant-initialised, nothing to destroy when a thread ends.
thread_local MemoryReserve* innermost = nullptr;
// Set while the handler calls the one installed before it: a handler installed over this one
// that calls its own predecessor would otherwise call back here without end.
thread_local bool chaining = false;

std::atomic<std::new_handler> previous{nullptr};
// Counts the installs over another handler: a reserve that finds it moved knows the handler was
// replaced during its life even when a later reserve has installed ours again since.
std::atomic<unsigned long> installs{0};

void install() {
  const std::new_handler ours = &ReserveHandler::handle;
  if (std::get_new_handler() == ours) return;
  installs.fetch_add(1, std::memory_order_acq_rel);
  const std::new_handler before = std::set_new_handler(ours);
  if (before != ours) previous.store(before, std::memory_order_release);
}

}  // namespace

void ReserveHandler::handle() {
  MemoryReserve* const reserve = innermost;
  if (reserve && reserve->block_) {
    ::operator delete(reserve->block_);
    reserve->block_ = nullptr;
    reserve->ran_short_ = true;
    return;  // operator new tries again in the reserve's room
  }
  auto give_up = [reserve] {
    if (reserve && reserve->hook_) reserve->hook_(reserve->context_);
  };
  const std::new_handler before = chaining ? nullptr : previous.load(std::memory_order_acquire);
  if (!before) {
    give_up();
    throw std::bad_alloc();
  }
  chaining = true;
  try {
    before();
  } catch (...) {
    chaining = false;
    give_up();
    throw;
  }
  chaining = false;
}

MemoryReserve::MemoryReserve(std::size_t bytes)
    : block_(::operator new(bytes)), outer_(innermost) {
  // The first install runs once: two threads racing to make the process's first reserves would
  // each count an install, and one would take the other's for a replacement.
  static const bool installed_once = (install(), true);
  (void)installed_once;
  install();
  installs_ = installs.load(std::memory_order_acquire);
  innermost = this;
}

bool MemoryReserve::ran_short() const {
  return ran_short_ || std::get_new_handler() != &ReserveHandler::handle ||
         installs.load(std::memory_order_acquire) != installs_;
}

MemoryReserve::~MemoryReserve() {
  innermost = outer_;
  if (block_) ::operator delete(block_);
}

}  // namespace om::polygon
