/*
 * Implements the natural comparison of entry ids and the canonical job order sorted by it, plus
 * JobOrderSource's bounds-checked position lookup and its reordered capture list.
 */
#include "surface_join_order/surface_join_order.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace om::surface_join {
namespace {

// Only ASCII 0 to 9 count as digits; every other byte, non-ASCII included, compares by its
// unsigned value.
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

std::strong_ordering bytes_cmp(std::string_view a, std::string_view b) {
  const int c = a.compare(b);  // char_traits<char> compares as unsigned char
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

}  // namespace

// Digit runs compare by length after stripping zeros, then digit by digit. a10 beats a9 because
// two digits beat one, while a007 and a7 tie on value and fall through to the final byte
// comparison.
std::strong_ordering natural_cmp(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size()) {
    // When b runs out first, a is greater; when a runs out first, the check after the loop makes
    // it less.
    if (j >= b.size()) return std::strong_ordering::greater;
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[j]);
    if (!is_digit(x) || !is_digit(y)) {
      if (x != y) return x <=> y;
      ++i;
      ++j;
      continue;
    }
    std::size_t ie = i, je = j;
    while (ie < a.size() && is_digit(static_cast<unsigned char>(a[ie]))) ++ie;
    while (je < b.size() && is_digit(static_cast<unsigned char>(b[je]))) ++je;
    std::size_t is = i, js = j;
    while (is < ie && a[is] == '0') ++is;
    while (js < je && b[js] == '0') ++js;
    const std::size_t na = ie - is, nb = je - js;
    if (na != nb) return na <=> nb;
    if (const auto c = bytes_cmp(a.substr(is, na), b.substr(js, nb)); c != 0) return c;
    i = ie;
    j = je;
  }
  if (j < b.size()) return std::strong_ordering::less;
  // This is reached only when every segment tied, so a whole-string byte comparison separates
  // equal-valued spellings and returns equal only for identical strings.
  return bytes_cmp(a, b);
}

std::vector<std::uint64_t> job_order(std::span<const std::string> entry_ids) {
  std::vector<std::uint64_t> order(entry_ids.size());
  std::iota(order.begin(), order.end(), std::uint64_t{0});
  // stable_sort keeps duplicate ids in argument order.
  std::stable_sort(order.begin(), order.end(), [&](std::uint64_t x, std::uint64_t y) {
    return natural_cmp(entry_ids[x], entry_ids[y]) < 0;
  });
  return order;
}

std::uint64_t JobOrderSource::at(std::uint64_t g) const {
  if (g >= order_.size()) throw std::logic_error("a canonical position names a job of the join");
  return order_[g];
}

std::optional<std::vector<std::optional<std::string_view>>> JobOrderSource::gather_in_job_order() const {
  auto inner = inner_.capture_list();
  if (!inner) return std::nullopt;
  std::vector<std::optional<std::string_view>> out;
  out.reserve(order_.size());
  for (std::uint64_t i : order_) {
    // An order index past the inner list is a programming error; entry g of the result is inner
    // entry order[g].
    if (i >= inner->size()) throw std::logic_error("the capture list names every job of the join");
    out.push_back((*inner)[i]);
  }
  return out;
}

}  // namespace om::surface_join
