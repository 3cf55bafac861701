/*
 * Holds captures by their SHA-256 content key, shared among any number of job ids. Each entry
 * counts the jobs pointing at it and carries cached syntheses keyed by parameter text. Jobs arrive
 * through remember or remember_hashed, which hash outside the lock and copy the bytes only when
 * needed. point_locked re-points a job and keeps the counts, and an entry is erased when its count
 * reaches zero. Every public method takes the one mutex, and the _locked helpers expect it to be
 * held already.
 */
#include "capture_store/capture_store.h"

#include <utility>

#include "core/huge_pages.h"
#include "core/parallel.h"
#include "hash/sha256.h"

namespace om::capture {
namespace {

// From this size on a capture is copied while it is hashed.
constexpr std::size_t kParallelCopyBytes = std::size_t{1} << 20;

// Per frame: its fixed fields as the estimate counts them.
constexpr std::uint64_t kFrameFixedBytes = 160;

}  // namespace

CaptureBytes::CaptureBytes(std::span<const std::uint8_t> data) {
  // The buffer is reserved first so the huge-page advice covers the final allocation, which assign
  // then fills without moving it.
  bytes_.reserve(data.size());
  advise_huge_pages(bytes_.data(), data.size());
  bytes_.assign(data.begin(), data.end());
}

HashedCapture hash_capture(std::span<const std::uint8_t> data) {
  // A large capture is copied while it is hashed (the copy is dropped if the store holds the
  // bytes already); a small one is hashed first, and copied only when the store lacks it.
  HashedCapture out{{}, nullptr, data};
  // At 1 MiB and above, hashing and copying run side by side. Below that `copy` stays null and
  // only `data` is kept, so the caller's bytes must outlive remember_hashed.
  if (data.size() >= kParallelCopyBytes) {
    run_both([&] { out.key = hash::Sha256().update(data).finish(); },
             [&] { out.copy = std::make_shared<const CaptureBytes>(data); });
  } else {
    out.key = hash::Sha256().update(data).finish();
  }
  return out;
}

ContentKey CaptureStoreState::remember(std::string_view job_id, std::span<const std::uint8_t> data) {
  return remember_hashed(job_id, hash_capture(data));
}

// A ready copy goes straight to keep. Without one, the lock is taken only to see whether the job
// already points at this key or the store already holds the content; otherwise the copy is made
// outside the lock and then kept. Two callers that both pass the check may both copy, but only the
// first content is installed.
ContentKey CaptureStoreState::remember_hashed(std::string_view job_id, HashedCapture hashed) {
  const ContentKey& key = hashed.key;
  if (hashed.copy) return keep(job_id, key, std::move(hashed.copy));
  {
    const std::lock_guard lock(mutex_);
    if (const auto job = jobs_.find(job_id); job != jobs_.end() && job->second == key) return key;
    // Null content: the existing entry's bytes are reused.
    if (captures_.contains(key)) return point_locked(job_id, key, nullptr);
  }
  return keep(job_id, key, std::make_shared<const CaptureBytes>(hashed.data));
}

ContentKey CaptureStoreState::keep(std::string_view job_id, const ContentKey& key, CaptureContent copy) {
  const std::lock_guard lock(mutex_);
  // Checked again under the lock, because the job may have been pointed at this key after the
  // caller looked.
  if (const auto job = jobs_.find(job_id); job != jobs_.end() && job->second == key) return key;
  return point_locked(job_id, key, std::move(copy));
}

ContentKey CaptureStoreState::point_locked(std::string_view job_id, const ContentKey& key,
                                           CaptureContent copy) {
  // The nodes a new entry and a new job need come first, each insertion all or nothing; a failed
  // one takes the entry made before it out again. Only then is anything re-pointed or counted.
  auto [entry, new_entry] = captures_.try_emplace(key);
  auto job = jobs_.find(job_id);
  if (job == jobs_.end()) {
    try {
      job = jobs_.try_emplace(std::string(job_id), key).first;
    } catch (...) {
      if (new_entry) captures_.erase(entry);
      throw;
    }
  } else {
    // The old key's entry loses this job and is erased once no job is left. Both callers return
    // before this point when the job already points at `key`, so `old` differs from `key` here.
    const ContentKey old = std::exchange(job->second, key);
    const auto left = captures_.find(old);
    if (left != captures_.end() && --left->second.job_count == 0) captures_.erase(left);
  }
  // Content goes only into an entry that has none, so an existing entry keeps its bytes and a
  // redundant copy is dropped.
  if (!entry->second.content) entry->second.content = std::move(copy);
  ++entry->second.job_count;
  return key;
}

// Removes the job and one count on its entry, erasing the entry together with its cached syntheses
// at zero; an unknown job is ignored.
void CaptureStoreState::forget_locked(std::string_view job_id) {
  const auto job = jobs_.find(job_id);
  if (job == jobs_.end()) return;
  const ContentKey key = job->second;
  jobs_.erase(job);
  const auto entry = captures_.find(key);
  if (entry != captures_.end() && --entry->second.job_count == 0) captures_.erase(entry);
}

void CaptureStoreState::forget(std::string_view job_id) {
  const std::lock_guard lock(mutex_);
  forget_locked(job_id);
}

void CaptureStoreState::clear() {
  const std::lock_guard lock(mutex_);
  // An abseil table's clear() gives a large table's memory back; erasing the whole range keeps it.
  captures_.erase(captures_.begin(), captures_.end());
  jobs_.erase(jobs_.begin(), jobs_.end());
}

std::uint64_t CaptureStoreState::held_bytes() const {
  const std::lock_guard lock(mutex_);
  std::uint64_t total = 0;
  // Each entry's content and cached layouts are counted once, however many jobs share that entry.
  for (const auto& [key, entry] : captures_) {
    total += entry.content->size();
    for (const auto& [params, layout] : entry.syntheses) total += layout_held_bytes(*layout);
  }
  return total;
}

std::size_t CaptureStoreState::job_count() const {
  const std::lock_guard lock(mutex_);
  return jobs_.size();
}

std::uint64_t CaptureStoreState::entry_job_count(const ContentKey& key) const {
  const std::lock_guard lock(mutex_);
  const auto entry = captures_.find(key);
  return entry == captures_.end() ? 0 : entry->second.job_count;
}

std::optional<TakenCapture> CaptureStoreState::take(std::string_view job_id) const {
  const std::lock_guard lock(mutex_);
  const auto job = jobs_.find(job_id);
  if (job == jobs_.end()) return std::nullopt;
  const auto entry = captures_.find(job->second);
  if (entry == captures_.end()) return std::nullopt;
  // The taken content is the entry's shared reference, which is why a source's views outlive a
  // later forget or clear.
  return TakenCapture{job->second, entry->second.content};
}

SharedLayout CaptureStoreState::cached_synthesis(const ContentKey& key, std::string_view params) const {
  const std::lock_guard lock(mutex_);
  const auto entry = captures_.find(key);
  // Null when the key has no entry or no layout is cached for these parameters.
  if (entry == captures_.end()) return nullptr;
  const auto layout = entry->second.syntheses.find(params);
  return layout == entry->second.syntheses.end() ? nullptr : layout->second;
}

void CaptureStoreState::cache_synthesis(const ContentKey& key, std::string params, SharedLayout layout) {
  SharedLayout replaced;  // dropped after the lock is free
  {
    const std::lock_guard lock(mutex_);
    const auto entry = captures_.find(key);
    // Nothing is cached for a key the store no longer holds; a layout already cached under the
    // same parameters is replaced.
    if (entry == captures_.end()) return;
    SharedLayout& slot = entry->second.syntheses[std::move(params)];
    replaced = std::exchange(slot, std::move(layout));
  }
}

void CaptureStoreState::release(std::string_view job_id, const ContentKey& key) {
  const std::lock_guard lock(mutex_);
  const auto job = jobs_.find(job_id);
  // Forgets the job only while it still points at `key`; a job remembered again with other bytes
  // in the meantime keeps its new capture.
  if (job != jobs_.end() && job->second == key) forget_locked(job_id);
}

std::uint64_t layout_held_bytes(const synthesis::SynthesisBuffers& b) {
  // This is an estimate: 8 bytes per point and normal value, and per frame 160 fixed bytes plus
  // its key length, 8 per cell and 4 per outline value. For example, a frame with key "ab", 3
  // cells and 5 outline values counts 160+2+24+20 = 206. String lengths and 4 bytes per value of
  // each optional array are added after that.
  std::uint64_t total = 8 * std::uint64_t{b.points.size()} + 8 * std::uint64_t{b.normals.size()};
  for (const synthesis::SurfaceFrame& f : b.frames) {
    total += kFrameFixedBytes + f.key.size() + 8 * std::uint64_t{f.cells.size()} + 4 * std::uint64_t{f.outline.size()};
  }
  for (const std::string& h : b.entity_hashes) total += h.size();
  total += b.sensor_layout_hash.size();
  for (const std::string& w : b.warnings) total += w.size();
  if (b.cell_area) total += 4 * std::uint64_t{b.cell_area->size()};
  if (b.cell_tris) total += 4 * std::uint64_t{b.cell_tris->size()};
  if (b.cell_tris_offsets) total += 4 * std::uint64_t{b.cell_tris_offsets->size()};
  return total;
}

std::string content_key_text(const ContentKey& key) { return hash::hex_digest(key); }

}  // namespace om::capture
