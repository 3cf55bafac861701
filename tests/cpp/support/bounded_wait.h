#pragma once
// Waits that end. A fault that leaves a thread stuck (a claim never granted, a gate that waits)
// fails its test kStuckAfter (30 s) after the wait for that thread began, not at ctest's timeout.
// Not sooner: what such a wait waits for normally happens at once, but a loaded machine (a
// sanitized build beside the rest of the suite) can take seconds to get there, and a shorter
// bound would fail healthy runs. A stuck thread cannot be freed from outside and still uses the
// test's objects, so the test process then ends at once, naming what did not finish (ctest runs
// every test in a process of its own). Its later waits never run, so a test whose waits for what
// must happen go through end_stuck or finish_within fails one bound after the fault, not one per
// wait. A check that something must not happen is the short one: it waits a fraction of a
// second, and only a fault ends it early.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

namespace om::test_waits {

// The bound of a wait that returns as soon as what it waits for happens: generous, since it
// costs nothing unless something is stuck, and a loaded machine may be slow to get there.
inline constexpr std::chrono::milliseconds kStuckAfter{30000};

[[noreturn]] inline void end_stuck(const std::string& what, std::chrono::milliseconds within = kStuckAfter) {
  std::fprintf(stderr, "FAILED: %s did not finish within %lld ms; ending the test process\n", what.c_str(),
               static_cast<long long>(within.count()));
  std::fflush(stderr);
  std::_Exit(1);
}

// The value of `f` once it is ready, at most kStuckAfter from now (or `within`); ends the test
// process as failed if it is not ready by then.
template <class T>
T finish_within(std::future<T>& f, const std::string& what, std::chrono::milliseconds within = kStuckAfter) {
  if (f.wait_for(within) != std::future_status::ready) end_stuck(what, within);
  return f.get();
}

// Whether `f` is ready within `within`, for a wait that a fault would make return early.
template <class T>
bool ready_within(const std::future<T>& f, std::chrono::milliseconds within) {
  return f.wait_for(within) == std::future_status::ready;
}

}  // namespace om::test_waits
