#include "surface_join_union/surface_join_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <new>
#include <string>
#include <vector>

#include "archive/deflate.h"
#include "archive/single_entry_zip.h"
#include "core/parallel.h"
#include "support/bounded_wait.h"
#include "support/failing_allocations.h"

namespace om::surface_join {
namespace {

std::vector<std::uint8_t> zipped(const std::string& doc) {
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size());
  auto zip = archive::write_single_entry_zip("result.json", data, archive::ZipMethod::Stored, data);
  return {zip.value().begin(), zip.value().end()};
}

std::vector<std::uint8_t> deflated(const std::string& doc) {
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size());
  const ByteBuffer stream = archive::deflate_raw_level1(data);
  auto zip = archive::write_single_entry_zip("result.json", data, archive::ZipMethod::Deflate,
                                            std::span<const std::uint8_t>(stream.data(), stream.size()));
  return {zip.value().begin(), zip.value().end()};
}

std::string surface_doc(const std::string& id, const std::string& root = "") {
  return R"({)" + root + R"("surfaces":{")" + id +
         R"(":{"origin":[0,0,0],"u-axis":[1,0,0],"v-axis":[0,0,1],"grid-size":1,"nu":2,"nv":1,)"
         R"("area":2,"mean":1,"peak":2,"values":[1,2]}}})";
}

struct JoinCall {
  std::vector<std::vector<std::uint8_t>> archives;
  std::vector<std::string> entries;
  std::vector<double> anchors;
  std::vector<std::optional<std::string>> job_ids;
  bool ids_given = true;  // false: job_ids is None
  std::shared_ptr<capture::CaptureStoreState> store;
  std::uint64_t budget = kJoinDecodeBudget;

  void add(const std::string& entry, const std::string& doc, std::optional<std::string> job = std::nullopt) {
    archives.push_back(zipped(doc));
    entries.push_back(entry);
    anchors.insert(anchors.end(), {1.0, 2.0});
    job_ids.push_back(std::move(job));
  }
  Result<SurfaceJoinRun, SurfaceJoinRunError> go() {
    std::vector<std::span<const std::uint8_t>> views(archives.begin(), archives.end());
    SurfaceJoinInputs in;
    in.archives = views;
    in.entry_ids = entries;
    in.anchors = anchors;
    if (ids_given) in.job_ids = std::span<const std::optional<std::string>>(job_ids);
    in.store = store;
    in.decode_budget = budget;
    return run_surface_join(in);
  }
};

TEST(RunSurfaceJoin, ArgumentLengthsAndTheFirstFailureInArgumentOrder) {
  JoinCall r;
  r.add("e0", surface_doc("a"));
  r.anchors.push_back(0);
  EXPECT_EQ(r.go().error().message(), "archives, entry_ids, anchors and job_ids must name the same jobs");

  // An empty id list is a list of the wrong length, not "no ids".
  JoinCall empty_ids;
  empty_ids.add("e0", surface_doc("a"));
  empty_ids.job_ids.clear();
  EXPECT_EQ(empty_ids.go().error().message(), "archives, entry_ids, anchors and job_ids must name the same jobs");
  empty_ids.ids_given = false;
  EXPECT_TRUE(empty_ids.go());

  JoinCall bad;
  bad.add("e0", surface_doc("a"));
  bad.add("e1", R"({"output":[[1]]})");
  bad.archives.push_back({1, 2, 3});
  bad.entries.push_back("e2");
  bad.anchors.insert(bad.anchors.end(), {0, 0});
  bad.job_ids.push_back(std::nullopt);
  EXPECT_EQ(bad.go().error().message(), "surface entry e1 returned a non-surface result");

  JoinCall none;
  EXPECT_EQ(none.go().error().message(), "No surface results to merge");
}

TEST(RunSurfaceJoin, StoreKeptAfterARefusalAndReleasedOnlyByTheCaller) {
  auto store = std::make_shared<capture::CaptureStoreState>();
  const std::string cap = R"({"v":1,"geometries":{},"ground-geometry":null})";
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(cap.data()), cap.size());
  store->remember("j0", bytes);
  store->remember("j1", bytes);

  JoinCall refused;
  refused.store = store;
  refused.add("e0", surface_doc("a"), "j0");
  refused.add("e1", surface_doc("a"), "j1");  // duplicate surface id
  EXPECT_FALSE(refused.go());
  EXPECT_EQ(store->job_count(), 2u);

  JoinCall good;
  good.store = store;
  good.add("e10", surface_doc("b"), "j1");
  good.add("e9", surface_doc("a", R"("sensor-count":2,)"), "j0");
  auto out = good.go();
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out.value().join.job_order, (std::vector<std::uint64_t>{1, 0}));
  EXPECT_EQ(out.value().join.id_text, "ab");
  EXPECT_EQ(out.value().consumed.size(), 2u);
  EXPECT_EQ(store->job_count(), 2u);  // the join itself releases nothing
  store->remember("j0", std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("{}"), 2));
  release_joined_jobs(*store, out.value().consumed);
  EXPECT_EQ(store->job_count(), 1u);  // j0 was remembered again with other content: kept
}

// Archives decoded under a budget smaller than any one of them wait for each other, one at a
// time: the join and the first refusal in argument order are those of an unbounded decode, and
// what the decode held at once is what the largest archive claims alone.
TEST(RunSurfaceJoin, ABudgetSmallerThanOneArchiveChangesNothingButTheWaits) {
  const auto doc = [](int i) {
    std::string text(static_cast<std::size_t>(1000 * i), ' ');  // buffers of many sizes
    return text + surface_doc(std::string(1, 's').append(std::to_string(i)), R"("sensor-count":2,)");
  };
  auto call = [&](std::uint64_t budget, bool refused, int first = 0, int end = 24) {
    JoinCall r;
    r.budget = budget;
    for (int i = first; i < end; ++i) {
      r.archives.push_back(deflated(doc(i)));
      r.entries.push_back(std::string(1, 'e').append(std::to_string(i)));
      r.anchors.insert(r.anchors.end(), {double(i), 0.0});
      r.job_ids.push_back(std::nullopt);
    }
    if (refused) {
      r.archives[17] = deflated(R"({"output":[[1]]})");
      r.archives[20] = {0x1F, 0x8B, 0};
    }
    // A decode that waits for ever on its budget fails here, not at ctest's timeout.
    auto run = std::async(std::launch::async, [&r] { return r.go(); });
    return test_waits::finish_within(run, std::string("a join under a decode budget of ").append(std::to_string(budget)));
  };
  // Each archive alone: what its decode claims, and what it held.
  std::uint64_t largest = 0, summed = 0;
  for (int i = 0; i < 24; ++i) {
    auto alone = call(kJoinDecodeBudget, false, i, i + 1);
    ASSERT_TRUE(alone) << alone.error().message();
    EXPECT_GE(alone.value().decode_peak, doc(i).size());  // the inflated buffer was claimed
    EXPECT_EQ(alone.value().decoded_bytes, alone.value().decode_peak);
    largest = std::max(largest, alone.value().decode_peak);
    summed += alone.value().decode_peak;
  }
  for (const bool refused : {false, true}) {
    auto free = call(kJoinDecodeBudget, refused);
    for (const std::uint64_t budget : {std::uint64_t{1}, std::uint64_t{100000}}) {
      auto tight = call(budget, refused);
      ASSERT_EQ(free.ok(), tight.ok());
      if (!free) {
        EXPECT_EQ(tight.error().message(), "surface entry e17 returned a non-surface result");
        continue;
      }
      EXPECT_EQ(tight.value().join.id_text, free.value().join.id_text);
      EXPECT_EQ(tight.value().join.job_order, free.value().join.job_order);
      EXPECT_EQ(tight.value().join.origin, free.value().join.origin);
      EXPECT_EQ(tight.value().join.sensor_count, 48u);
      EXPECT_EQ(tight.value().decoded_bytes, summed);
      // Under a budget below every archive, no two decodes held bytes at once.
      if (budget == 1) {
        EXPECT_EQ(tight.value().decode_peak, largest);
      }
      EXPECT_LE(tight.value().decode_peak, budget + largest);
    }
    if (free) {
      EXPECT_EQ(free.value().decoded_bytes, summed);
    }
  }
}

// Every allocation of a join failing in turn (on one thread, so each is counted): each run ends
// in std::bad_alloc or the join's answer, never in a broken table, and a join after it gives the
// answer. The join's table of surface ids is sized for every surface of its jobs at once.
TEST(RunSurfaceJoin, EachFailedAllocationEndsInBadAllocAndTheNextJoinAnswers) {
  ThreadLimit one(1);
  JoinCall r;
  for (int job = 0; job < 12; ++job) {
    std::string surfaces;
    for (int s = 0; s < 6; ++s) {
      if (s > 0) surfaces += ',';
      surfaces.append(1, '"').append(std::to_string(job)).append(1, '-').append(std::to_string(s));
      surfaces.append(R"(-a-surface-name-long-enough-to-allocate":{"origin":[0,0,0],"u-axis":[1,0,0],)"
                      R"("v-axis":[0,0,1],"grid-size":1,"nu":2,"nv":1,"area":2,"mean":1,"peak":2,"values":[1,2]})");
    }
    r.archives.push_back(deflated(std::string(R"({"sensor-count":2,"surfaces":{)").append(surfaces).append("}}")));
    r.entries.push_back(std::string(1, 'e').append(std::to_string(job)));
    r.anchors.insert(r.anchors.end(), {double(job), 0.0});
    r.job_ids.push_back(std::nullopt);
  }
  const auto answer = [](const Result<SurfaceJoinRun, SurfaceJoinRunError>& run) {
    const SurfaceJoin& j = run.value().join;
    std::string text = j.id_text;
    text.append(1, '|').append(std::to_string(j.sensor_count));
    for (const std::uint32_t o : j.id_offsets) text.append(1, ',').append(std::to_string(o));
    for (const std::uint64_t o : j.job_order) text.append(1, ';').append(std::to_string(o));
    return text;
  };
  auto unfailed = r.go();
  ASSERT_TRUE(unfailed) << unfailed.error().message();
  const std::string expected = answer(unfailed);
  ASSERT_EQ(unfailed.value().join.surface_count(), 72u);

  std::size_t thrown = 0;
  const std::size_t failures = test_alloc::for_each_failed_allocation([&](std::size_t n) {
    try {
      auto run = r.go();
      test_alloc::NotCounted check;
      ASSERT_TRUE(run) << "failing allocation " << n << ": " << run.error().message();
      EXPECT_EQ(answer(run), expected) << "failing allocation " << n;
    } catch (const std::bad_alloc&) {
      ++thrown;
    }
    test_alloc::NotCounted check;
    auto again = r.go();
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(answer(again), expected) << "after failing allocation " << n;
  });
  EXPECT_GT(failures, 100u);
  EXPECT_GT(thrown, failures / 2);  // the rest were answered all the same
}

}  // namespace
}  // namespace om::surface_join
