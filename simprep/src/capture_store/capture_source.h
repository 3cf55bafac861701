#pragma once
// How a join reads captures: seven operations on a source addressed by the job's position in the
// join's argument order, and `StoreCaptures`, the source over a capture store. A source takes
// its references to the bytes when it is filled, so the views it lends stay valid whatever the
// store does meanwhile; only the synthesis cache and `release` go back to the store.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture_store/capture_store.h"

namespace om::capture {

class CaptureSource {
 public:
  virtual bool has_capture(std::uint64_t i) const = 0;
  // Empty when job i has no capture; i must be below the number of jobs.
  virtual std::string_view capture_bytes(std::uint64_t i) const = 0;
  // One entry per job, its bytes or none; the whole list may be absent.
  virtual std::optional<std::vector<std::optional<std::string_view>>> capture_list() const = 0;
  virtual std::optional<ContentKey> capture_key(std::uint64_t i) const = 0;
  virtual SharedLayout cached_synthesis(const ContentKey& key, std::string_view params) const = 0;
  virtual void cache_synthesis(const ContentKey& key, std::string params, SharedLayout layout) = 0;
  virtual void release(std::uint64_t i) = 0;

 protected:
  ~CaptureSource() = default;
};

class StoreCaptures final : public CaptureSource {
 public:
  // Takes every job's capture, the store's lock once per job with an id. A null store stands for
  // an empty one made for this source.
  StoreCaptures(std::vector<std::optional<std::string>> job_ids, std::shared_ptr<CaptureStoreState> store);

  bool has_capture(std::uint64_t i) const override;
  std::string_view capture_bytes(std::uint64_t i) const override;
  std::optional<std::vector<std::optional<std::string_view>>> capture_list() const override;
  std::optional<ContentKey> capture_key(std::uint64_t i) const override;
  SharedLayout cached_synthesis(const ContentKey& key, std::string_view params) const override;
  void cache_synthesis(const ContentKey& key, std::string params, SharedLayout layout) override;
  void release(std::uint64_t i) override;

 private:
  std::vector<std::optional<std::string>> job_ids_;
  std::vector<std::optional<TakenCapture>> captures_;
  std::shared_ptr<CaptureStoreState> store_;
};

}  // namespace om::capture
