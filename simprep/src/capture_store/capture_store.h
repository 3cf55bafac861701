#pragma once
// The captures of facade jobs, kept by content between planning and the join: one copy per
// distinct content under its SHA-256, each job id mapped to a content key, and per content the
// layouts the join synthesized from it. One mutex guards both maps and every entry's layouts;
// hashing and copying happen outside it, and nothing here touches the interpreter.

#include <absl/hash/hash.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/byte_buffer.h"
#include "synthesis/synthesis_output.h"

namespace om::capture {

using ContentKey = std::array<std::uint8_t, 32>;

// The store's tables, and those a join fills while it runs, are standard hash tables: an insertion
// that meets a failed allocation leaves one as it was. abseil's flat tables record their new size
// before they allocate the larger slots, so a growth that fails there leaves a table whose next use
// or destruction reads and frees what it does not own ("free(): invalid pointer"), and a caller's
// address-space limit makes that failure an ordinary one.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return absl::Hash<std::string_view>{}(s); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;
template <class V>
using ContentMap = std::unordered_map<ContentKey, V, absl::Hash<ContentKey>>;

// One copy of a capture's bytes (a large one advised onto huge pages before it is written).
class CaptureBytes {
 public:
  explicit CaptureBytes(std::span<const std::uint8_t> data);
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }
  std::size_t size() const { return bytes_.size(); }

 private:
  ByteBuffer bytes_;
};

// Contents and layouts are immutable once made and shared by reference count, so a join reads
// them without the lock and keeps them alive after the store lets go.
using CaptureContent = std::shared_ptr<const CaptureBytes>;
using SharedLayout = std::shared_ptr<const synthesis::SynthesisBuffers>;

struct CaptureEntry {
  CaptureContent content;
  TextMap<SharedLayout> syntheses;  // by the callers' parameters text
  std::uint64_t job_count = 0;  // the jobs mapped to this entry, at least 1
};

// A job's capture as a join takes it: its key and a reference to its bytes.
struct TakenCapture {
  ContentKey key;
  CaptureContent content;
};

// A capture hashed (and, when large, copied) before the store is consulted; `data` stays
// borrowed until it is remembered.
struct HashedCapture {
  ContentKey key;
  CaptureContent copy;  // null for a small capture, copied only when the store lacks it
  std::span<const std::uint8_t> data;
};
HashedCapture hash_capture(std::span<const std::uint8_t> data);

class CaptureStoreState {
 public:
  // Keeps `data` for the job (a job remembered again is re-pointed) and returns its key. A failed
  // allocation (std::bad_alloc) leaves the store as it was.
  ContentKey remember(std::string_view job_id, std::span<const std::uint8_t> data);
  // The same in two steps, so that a caller can make its answer between them, before the store
  // changes.
  ContentKey remember_hashed(std::string_view job_id, HashedCapture hashed);
  // Drops the job's reference; an unknown id does nothing.
  void forget(std::string_view job_id);
  // Empties both maps, keeping their capacity.
  void clear();
  // The distinct contents plus an estimate of every cached layout.
  std::uint64_t held_bytes() const;
  // The number of remembered job ids.
  std::size_t job_count() const;
  // The jobs mapped to the entry of `key` (0 when it is not held).
  std::uint64_t entry_job_count(const ContentKey& key) const;

  // What a join asks, each under the lock.
  std::optional<TakenCapture> take(std::string_view job_id) const;
  SharedLayout cached_synthesis(const ContentKey& key, std::string_view params) const;
  void cache_synthesis(const ContentKey& key, std::string params, SharedLayout layout);
  // Forgets the job only while its id still maps to `key`.
  void release(std::string_view job_id, const ContentKey& key);

 private:
  void forget_locked(std::string_view job_id);
  // Points the job at `key`, keeping `copy` when the store lacks those bytes.
  ContentKey keep(std::string_view job_id, const ContentKey& key, CaptureContent copy);
  // The same under the lock, the job not at `key` yet; `copy` may be null only when the store
  // holds the bytes. A failed allocation (std::bad_alloc) leaves the store as it was.
  ContentKey point_locked(std::string_view job_id, const ContentKey& key, CaptureContent copy);

  mutable std::mutex mutex_;
  ContentMap<CaptureEntry> captures_;
  TextMap<ContentKey> jobs_;
};

// The bytes a cached layout is counted as in held_bytes.
std::uint64_t layout_held_bytes(const synthesis::SynthesisBuffers& layout);

// The key as 64 lowercase hex digits.
std::string content_key_text(const ContentKey& key);

}  // namespace om::capture
