#pragma once
// The canonical order of a surface run's jobs: the natural order of their schedule entry ids, in
// which runs of digits compare as numbers ("job2" before "job10"). Everything a join returns
// follows it; `JobOrderSource` lets the join and its capture stream address captures by
// canonical position while the caller's source keeps the argument order.
//
//   std::vector<std::uint64_t> order = job_order(entry_ids);  // order[g] = argument index

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "capture_store/capture_source.h"

namespace om::surface_join {

// A total order on byte strings, equal only for identical strings. Digit runs compare by value
// (any length, leading zeros ignored); a tie of equal values is broken at the end by plain byte
// order of the whole strings, so "a007" comes before "a7".
std::strong_ordering natural_cmp(std::string_view a, std::string_view b);

// The argument indices stably sorted by natural_cmp of their entry ids.
std::vector<std::uint64_t> job_order(std::span<const std::string> entry_ids);

// A capture source answering in canonical positions: each indexed operation forwards
// order[g] to the inner source. It borrows both and owns nothing.
class JobOrderSource final : public capture::CaptureSource {
 public:
  JobOrderSource(capture::CaptureSource& inner, std::span<const std::uint64_t> order)
      : inner_(inner), order_(order) {}

  bool has_capture(std::uint64_t g) const override { return inner_.has_capture(at(g)); }
  std::string_view capture_bytes(std::uint64_t g) const override { return inner_.capture_bytes(at(g)); }
  std::optional<std::vector<std::optional<std::string_view>>> capture_list() const override {
    return gather_in_job_order();
  }
  std::optional<capture::ContentKey> capture_key(std::uint64_t g) const override {
    return inner_.capture_key(at(g));
  }
  capture::SharedLayout cached_synthesis(const capture::ContentKey& key, std::string_view params) const override {
    return inner_.cached_synthesis(key, params);
  }
  void cache_synthesis(const capture::ContentKey& key, std::string params, capture::SharedLayout layout) override {
    inner_.cache_synthesis(key, std::move(params), std::move(layout));
  }
  void release(std::uint64_t g) override { inner_.release(at(g)); }

  // The inner list reordered: entry g is the inner entry order[g]; none when the inner source
  // has no list.
  std::optional<std::vector<std::optional<std::string_view>>> gather_in_job_order() const;

  std::size_t size() const { return order_.size(); }

 private:
  std::uint64_t at(std::uint64_t g) const;

  capture::CaptureSource& inner_;
  std::span<const std::uint64_t> order_;
};

}  // namespace om::surface_join
