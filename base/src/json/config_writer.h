#pragma once
// The config dialect: the text the configuration hashes hash. No whitespace, members sorted by
// key bytes, integers as read, doubles rounded to 6 decimals (halves away from zero) and written
// as integers when the rounded value is integral, else in the canonical float layout.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_document.h"

namespace om::json {

// Texts already written for doubles, by bit pattern; one per hashed document. Repeated values
// dominate large configurations, and each miss costs a rounding and a shortest-digits search.
// An open-addressing table of inline texts (at most half full, doubled as it fills): a lookup is
// one multiplication and, mostly, one slot, with no allocation per entry.
class FloatMemo {
 public:
  static constexpr std::size_t kMaxEntries = 65536;
  // The longest config text of a double: "-1.7976931348623157e+308".
  static constexpr std::size_t kMaxText = 24;

  // The text stored for `bits`, or nothing. The text lies at the start of kMaxText readable
  // bytes, which a caller may copy whole.
  std::optional<std::string_view> find(std::uint64_t bits) const;
  // Keeps `text` (at most kMaxText bytes) for `bits`, unless the memo is full.
  void store(std::uint64_t bits, std::string_view text);
  std::size_t size() const { return size_; }

 private:
  struct Slot {
    std::uint64_t bits;
    std::uint8_t length;  // 0: empty (no text is empty)
    char text[kMaxText];
  };
  std::size_t slot_of(std::uint64_t bits) const;
  void grow();

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

// Appends the config-dialect text of `value`. Cannot fail.
void write_canonical_config(Value value, std::string& out, FloatMemo& memo);

// Subtrees of at least this many nodes are split into pieces written side by side.
inline constexpr std::uint32_t kConfigSplitNodes = 65536;
// A split no document reaches: the text is one piece, written on the calling thread.
inline constexpr std::uint32_t kConfigWhole = 0xFFFFFFFFu;

// The config-dialect text of `value` as pieces whose concatenation, in order, is exactly what
// write_canonical_config writes. Arrays and objects of at least `split_nodes` nodes are opened
// here and their contents written on the worker pool, each run of array elements (about
// `split_nodes` nodes) or member value into a piece of its own; brackets, commas and keys
// between them form pieces too. For a hash that reads the pieces in order: the text is never
// assembled, so it costs no more memory than written whole.
std::vector<std::string> write_canonical_config_pieces(Value value,
                                                       std::uint32_t split_nodes = kConfigSplitNodes);

// The config-dialect text of one double (rounded, then integral or layout C).
void append_config_double(std::string& out, double x);

// Layout C of a finite double with its shortest digits; nothing for a non-finite one.
std::optional<std::string> canonical_float_text(double x);

}  // namespace om::json
