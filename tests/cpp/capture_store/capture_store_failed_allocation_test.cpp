// A remember that meets a failed allocation leaves the store as it was: no job re-pointed or
// forgotten, no entry without its bytes.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "capture_store/capture_store.h"
#include "support/all_or_nothing.h"

namespace om::capture {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

const char* const kJobs[] = {"job-one-with-a-long-id", "job-two-with-a-long-id", "job-three-with-a-long-id"};

std::string reading(const CaptureStoreState& store) {
  std::string out = "jobs " + std::to_string(store.job_count()) + " held " +
                    std::to_string(store.held_bytes());
  for (const char* job : kJobs) {
    const auto taken = store.take(job);
    out += std::string("\n") + job + ": ";
    if (!taken) continue;
    out += content_key_text(taken->key) + " x" + std::to_string(store.entry_job_count(taken->key)) +
           " " + std::string(taken->content->view().substr(0, 8));
  }
  return out;
}

TEST(CaptureStoreFailedAllocation, ARememberThatFailsLeavesTheStoreAndItsRetryAnswersRight) {
  // New job and content, a new job on known content, jobs re-pointed to new and to known content
  // (the old entry dropped with its last job), and a large capture copied while it is hashed.
  static const std::string large(std::size_t{1} << 20, 'L');
  const std::pair<const char*, std::string> remembered[] = {
      {kJobs[0], "xxxx"}, {kJobs[1], "xxxx"}, {kJobs[0], "yyyyyy"}, {kJobs[1], "yyyyyy"},
      {kJobs[2], large},  {kJobs[0], large},  {kJobs[2], "xxxx"},
  };
  test_alloc::StatefulSteps<CaptureStoreState> steps;
  steps.make = [] { return std::make_unique<CaptureStoreState>(); };
  for (const auto& [job, data] : remembered) {
    steps.steps.push_back([job, &data](CaptureStoreState& store, std::string& answer) {
      const ContentKey key = store.remember(job, bytes_of(data));
      answer.append(reinterpret_cast<const char*>(key.data()), key.size());
    });
  }
  steps.reading = reading;
  EXPECT_GT(test_alloc::expect_steps_all_or_nothing(steps), 0u);
}

}  // namespace
}  // namespace om::capture
