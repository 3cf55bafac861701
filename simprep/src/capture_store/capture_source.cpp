/*
 * Implements the capture source over a shared capture store. The constructor takes every job's
 * capture once and keeps the key and a reference to the content. Reads are then answered from
 * those references, and only the cache calls and release go to the store.
 */
#include "capture_store/capture_source.h"

#include <utility>

namespace om::capture {

StoreCaptures::StoreCaptures(std::vector<std::optional<std::string>> job_ids,
                             std::shared_ptr<CaptureStoreState> store)
    : job_ids_(std::move(job_ids)), store_(store ? std::move(store) : std::make_shared<CaptureStoreState>()) {
  captures_.reserve(job_ids_.size());
  for (const std::optional<std::string>& id : job_ids_) {
    // A job without an id, or one the store does not know, gets no capture; `captures_` stays
    // aligned with `job_ids_` by position.
    captures_.push_back(id ? store_->take(*id) : std::nullopt);
  }
}

bool StoreCaptures::has_capture(std::uint64_t i) const { return i < captures_.size() && captures_[i].has_value(); }

std::string_view StoreCaptures::capture_bytes(std::uint64_t i) const {
  // An index out of range, or a job without a capture, gives an empty view rather than failing.
  if (!has_capture(i)) return {};
  return captures_[i]->content->view();
}

std::optional<std::vector<std::optional<std::string_view>>> StoreCaptures::capture_list() const {
  std::vector<std::optional<std::string_view>> list;
  list.reserve(captures_.size());
  for (const std::optional<TakenCapture>& c : captures_) {
    list.push_back(c ? std::optional<std::string_view>(c->content->view()) : std::nullopt);
  }
  return list;
}

std::optional<ContentKey> StoreCaptures::capture_key(std::uint64_t i) const {
  if (!has_capture(i)) return std::nullopt;
  return captures_[i]->key;
}

SharedLayout StoreCaptures::cached_synthesis(const ContentKey& key, std::string_view params) const {
  return store_->cached_synthesis(key, params);
}

void StoreCaptures::cache_synthesis(const ContentKey& key, std::string params, SharedLayout layout) {
  store_->cache_synthesis(key, std::move(params), std::move(layout));
}

void StoreCaptures::release(std::uint64_t i) {
  // Does nothing for an index past either list or a job without an id or capture. The store drops
  // the job only while it still points at the key taken here, so a job re-pointed since then is
  // left alone.
  if (i >= job_ids_.size() || i >= captures_.size() || !job_ids_[i] || !captures_[i]) return;
  store_->release(*job_ids_[i], captures_[i]->key);
}

}  // namespace om::capture
