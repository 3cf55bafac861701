#pragma once
// The config dialect: the text the configuration hashes hash. No whitespace, members sorted by
// key bytes, integers as read, doubles rounded to 6 decimals (halves away from zero) and written
// as integers when the rounded value is integral, else in the canonical float layout.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "json/json_document.h"

namespace om::json {

// Texts already written for doubles, by bit pattern; one per hashed document. Repeated values
// dominate large configurations, and each miss costs a rounding and a shortest-digits search.
class FloatMemo {
 public:
  static constexpr std::size_t kMaxEntries = 65536;
  const std::string* find(std::uint64_t bits) const;
  void store(std::uint64_t bits, std::string_view text);
  std::size_t size() const { return map_.size(); }

 private:
  std::unordered_map<std::uint64_t, std::string> map_;
};

// Appends the config-dialect text of `value`. Cannot fail.
void write_canonical_config(Value value, std::string& out, FloatMemo& memo);

// The config-dialect text of one double (rounded, then integral or layout C).
void append_config_double(std::string& out, double x);

// Layout C of a finite double with its shortest digits; nothing for a non-finite one.
std::optional<std::string> canonical_float_text(double x);

}  // namespace om::json
