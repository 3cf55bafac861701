#pragma once
// Whether every step of a stateful object is all or nothing under failed allocations: for each
// step k and each allocation n of it, a fresh object takes the steps before k, then step k with its
// nth allocation failing. When the step throws std::bad_alloc, the object must read as it did
// before the step, and the step is tried again with room; then the rest of the steps run. Every
// step's answer and the object's final reading must equal those of a run without a failure.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/parallel.h"
#include "support/failing_allocations.h"

namespace om::test_alloc {

template <class Object>
struct StatefulSteps {
  std::function<std::unique_ptr<Object>()> make;
  // Each step appends its answer to a text with room for 64 KiB, so that writing the answer of a
  // step that has changed the object allocates nothing more. A step reports a failed allocation
  // by throwing std::bad_alloc.
  std::vector<std::function<void(Object&, std::string& answer)>> steps;
  // Everything the object holds, as text.
  std::function<std::string(const Object&)> reading;
};

template <class Object>
std::string answer_of(const std::function<void(Object&, std::string&)>& step, Object& object) {
  std::string answer;
  answer.reserve(std::size_t{1} << 16);
  step(object, answer);
  return answer + '\n';
}

// Returns how many runs met a failed allocation (a step that allocates nothing has none).
template <class Object>
std::size_t expect_steps_all_or_nothing(const StatefulSteps<Object>& s) {
  const ThreadLimit one(1);  // every allocation of a step on the counted thread
  std::string expected;
  {
    auto object = s.make();
    for (const auto& step : s.steps) expected += answer_of(step, *object);
    expected += s.reading(*object);
  }
  std::size_t failed_runs = 0;
  for (std::size_t k = 0; k < s.steps.size(); ++k) {
    // Only step k runs armed (for_each_failed_allocation would arm the steps before it too).
    bool fired = true;
    std::size_t n = 1;
    for (; fired; ++n) {
      auto object = s.make();
      std::string answers;
      for (std::size_t i = 0; i < k; ++i) answers += answer_of(s.steps[i], *object);
      const std::string before = s.reading(*object);
      std::string answer;
      answer.reserve(std::size_t{1} << 16);
      bool failed = false;
      {
        FailNth arm(n);
        try {
          s.steps[k](*object, answer);
        } catch (const std::bad_alloc&) {
          failed = true;
        }
        fired = arm.fired();
      }
      if (failed) {
        EXPECT_EQ(s.reading(*object), before) << "step " << k << ", allocation " << n;
        if (::testing::Test::HasFailure()) return failed_runs;
        answers += answer_of(s.steps[k], *object);
      } else {
        answers += answer + '\n';
      }
      for (std::size_t i = k + 1; i < s.steps.size(); ++i) answers += answer_of(s.steps[i], *object);
      answers += s.reading(*object);
      EXPECT_EQ(answers, expected) << "step " << k << ", allocation " << n;
      if (::testing::Test::HasFailure()) return failed_runs;
    }
    failed_runs += n - 2;
  }
  return failed_runs;
}

}  // namespace om::test_alloc
