#pragma once
// The site arena: for a range of tiles of a built site, each tile's wire body (its five groups
// as compact JSON texts in the tile's own frame) and each group's kernel hash, concatenated into
// one buffer with 32-bit offsets. The host sends a tile's slots as they are, so the texts are
// fixed to the byte: keys in UTF-16 order, numbers as JavaScript writes them (null for a
// non-finite value), stored member texts copied unchanged.
//
// Nothing is parsed from the host again: bodies are written from the texts and coordinates the
// site prepared once. Mesh leaves go through the site's once-only cells, so a body, an identity
// and an artifact of the same site hash each mesh of a tile once between them.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_buffer.h"
#include "core/parallel.h"
#include "core/result.h"
#include "flat_table/growth_safe_table.h"
#include "site/site_state.h"

namespace om::site {

enum class SiteArenaErrorKind : std::uint8_t {
  Range,
  ContextNotHeld,
  FacadeBuildingsAbsent,
  FacadeContextAbsent,
  TooLarge,
  StoredText,
  Count,
};

class SiteArenaError {
 public:
  // The range refusal every range answer of a site shares, as `check_tile_range` words it.
  static SiteArenaError range(std::string text) {
    return {SiteArenaErrorKind::Range, std::move(text)};
  }
  // A context id with no packed coordinates whose value the kept document does not hold.
  static SiteArenaError context_not_held(std::string_view id);
  static SiteArenaError facade_buildings_absent() {
    return {SiteArenaErrorKind::FacadeBuildingsAbsent};
  }
  static SiteArenaError facade_context_absent() {
    return {SiteArenaErrorKind::FacadeContextAbsent};
  }
  static SiteArenaError too_large() { return {SiteArenaErrorKind::TooLarge}; }
  // A text the site stored that no longer reads as JSON: `message` is the reader's, with its
  // line and column.
  static SiteArenaError stored_text(std::string key, std::string message) {
    return {SiteArenaErrorKind::StoredText, std::move(key), std::move(message)};
  }

  SiteArenaErrorKind kind() const { return kind_; }
  std::string message() const;

 private:
  SiteArenaError(SiteArenaErrorKind kind, std::string text = {}, std::string detail = {})
      : kind_(kind), text_(std::move(text)), detail_(std::move(detail)) {}
  SiteArenaErrorKind kind_;
  std::string text_;
  std::string detail_;
};

// A tile's slots, always in this order.
inline constexpr std::size_t kBodySlots = 5;

struct TileBody {
  std::string body;
  std::array<std::uint64_t, kBodySlots> ends{};  // the end of each slot in `body`
  std::array<std::string, kBodySlots> hashes;    // "" where a slot has no hash
};

// A range of n tiles: the bodies back to back, 5 n + 1 offsets from a leading 0, 5 n hashes.
struct SiteArena {
  ByteBuffer bytes;
  std::vector<std::uint32_t> offsets;
  std::vector<std::string> hashes;
};

// The buildings a facade job measures. With them, a body keeps only these buildings in its
// `geometries` slot and moves the tile's other members into `context-geometry`.
using ActiveIds = flat_table::Set<std::string>;

// The largest offset an arena may hold. A parameter so that tests can reach the refusal.
inline constexpr std::uint64_t kMaxArenaOffset = 0xFFFFFFFFu;

// "[" values "," ... "]": finite values as JavaScript writes them, -0.0 as "0", others as null.
void write_number_array(std::string& out, std::span<const double> values);

// `"id":{...}` with the member pairs (sorted by key in UTF-16 order) and "coordinates" inserted
// in its key order.
void write_mesh_entry(std::string& out, std::string_view id, std::span<const SlimMember> members,
                      std::span<const double> coordinates);

// `{"key":js_text,...}` with the entries ordered by key (stable).
void write_text_entries(std::string& out, std::span<const LayerTextEntry> entries);

// One tile's body; `tile` is below the tile count.
Result<TileBody, SiteArenaError> build_tile_body(const SiteState& state, std::size_t tile,
                                                 const ActiveIds* active_ids);

// A range's bodies checked and laid out, before their bytes are placed: the arena's offsets,
// hashes and byte count, with the tile bodies still held. Lets a caller place the bytes straight
// into memory of its own (the host's bytes object) instead of copying a finished arena.
struct PendingArena {
  std::vector<TileBody> tiles;
  std::vector<std::uint32_t> offsets;
  std::vector<std::string> hashes;
  std::uint64_t size = 0;
};

// Walks the results in tile order: the first refusal, or the layout.
Result<PendingArena, SiteArenaError> lay_out_tile_bodies(
    std::vector<Result<TileBody, SiteArenaError>>&& results,
    std::uint64_t max_offset = kMaxArenaOffset);

// Copies the bodies back to back into `out` (pending.size bytes), freeing each once copied.
void place_tile_bodies(PendingArena& pending, std::span<std::uint8_t> out);

// The tiles' bodies in order, or the first refusal; `bytes` is allocated once.
Result<SiteArena, SiteArenaError> concat_tile_bodies(
    std::vector<Result<TileBody, SiteArenaError>>&& results,
    std::uint64_t max_offset = kMaxArenaOffset);

// The bodies of tiles [start, end), each built as one task on the pool, laid out; the refusal of
// the lowest failing tile reported after every tile was built. Touches no host object.
Result<PendingArena, SiteArenaError> pending_site_arena(
    const SiteState& state, std::uint64_t start, std::uint64_t end, const ActiveIds* active_ids,
    ExecutionPolicy policy = ExecutionPolicy::Parallel, std::uint64_t max_offset = kMaxArenaOffset);

// The same with its bytes placed in one buffer of its own.
Result<SiteArena, SiteArenaError> site_arena(const SiteState& state, std::uint64_t start,
                                             std::uint64_t end, const ActiveIds* active_ids,
                                             ExecutionPolicy policy = ExecutionPolicy::Parallel,
                                             std::uint64_t max_offset = kMaxArenaOffset);

}  // namespace om::site
