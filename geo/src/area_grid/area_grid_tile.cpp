#include "area_grid/area_grid_tile.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "core/half_float.h"

namespace om {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

float widen_half(std::uint16_t bits) {
  return half_float_hardware() ? f16_to_f32(bits) : f16_to_f32_soft(bits);
}

// The UTF-8 forms of the white space code points beyond ASCII.
constexpr std::string_view kWideSpaces[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1C' && c <= '\x1F'); }

std::string_view trim_unicode_space(std::string_view s) {
  for (bool changed = true; changed && !s.empty();) {
    changed = false;
    if (ascii_space(s.front())) {
      s.remove_prefix(1);
      changed = true;
      continue;
    }
    for (std::string_view w : kWideSpaces) {
      if (s.starts_with(w)) {
        s.remove_prefix(w.size());
        changed = true;
        break;
      }
    }
  }
  for (bool changed = true; changed && !s.empty();) {
    changed = false;
    if (ascii_space(s.back())) {
      s.remove_suffix(1);
      changed = true;
      continue;
    }
    for (std::string_view w : kWideSpaces) {
      if (s.ends_with(w)) {
        s.remove_suffix(w.size());
        changed = true;
        break;
      }
    }
  }
  return s;
}

}  // namespace

double label_number(const std::string& label) {
  std::string_view s = trim_unicode_space(label);
  if (s.empty()) return 0.0;
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // from_chars takes its own minus sign and "nan(...)" payloads; neither is a label number.
  if (s.empty() || s.front() == '+' || s.front() == '-' || s.find('(') != std::string_view::npos) {
    return kNaN;
  }
  double v = 0.0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (end != s.data() + s.size()) return kNaN;
  if (ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity, underflow as zero, like the standard decimal reading.
    bool tiny = false;
    const auto e = s.find_first_of("eE");
    if (e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-') tiny = true;
    v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc{}) {
    return kNaN;
  }
  return negative ? -v : v;
}

double area_tile_value_at(const AreaTile& tile, std::size_t i) {
  switch (tile.index()) {
    case 0: return static_cast<double>(widen_half(std::get<F16Values>(tile).values.at(i)));
    case 1: return static_cast<double>(std::get<F32Values>(tile).values.at(i));
    case 2: {
      const I16Values& t = std::get<I16Values>(tile);
      if (((t.valid.at(i / 8) >> (i % 8)) & 1u) == 0) return kNaN;
      return static_cast<double>(t.values.at(i)) / static_cast<double>(t.divisor);
    }
    case 3: return std::get<F64Values>(tile).values.at(i);
    default: return kNaN;
  }
}

AreaTile categorical_tile_from_frame(std::vector<std::optional<std::uint32_t>> cells,
                                     std::vector<std::string> labels) {
  std::vector<std::uint8_t> used(labels.size(), 0);
  bool any = false;
  for (auto& cell : cells) {
    if (!cell) continue;
    if (*cell < labels.size() && !labels[*cell].empty()) {
      used[*cell] = 1;
      any = true;
    } else {
      cell.reset();
    }
  }
  if (!any) return EmptyTile{};
  std::vector<double> numbers(labels.size(), kNaN);
  for (std::size_t k = 0; k < labels.size(); ++k) {
    if (!used[k]) continue;
    numbers[k] = label_number(labels[k]);
    if (std::isnan(numbers[k])) return CategoricalTile{std::move(cells), std::move(labels)};
  }
  F32Values out;
  out.values.resize(cells.size(), std::numeric_limits<float>::quiet_NaN());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (cells[i]) out.values[i] = static_cast<float>(numbers[*cells[i]]);
  }
  return out;
}

void hold_tile(std::vector<HeldTile>& held, HeldTile tile) { held.push_back(std::move(tile)); }

}  // namespace om
