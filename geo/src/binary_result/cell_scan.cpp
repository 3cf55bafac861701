#include "binary_result/cell_scan.h"

#include <cstring>

#include "binary_result/result_contract.h"

namespace om::result {

using binary_frame::FrameSection;
using binary_frame::SectionDtype;

Status<ResultError> check_validity_bitmap(const FrameSection& validity, std::uint64_t cells) {
  if (cells > UINT64_MAX - 7) return fail(ResultError::shape_bound());
  const std::uint64_t n = (cells + 7) / 8;
  if (validity.dtype != SectionDtype::U8 || validity.count != n || validity.bytes.size() != n) {
    return fail(ResultError::validity_bitmap());
  }
  if (cells % 8 != 0 && (validity.bytes[n - 1] >> (cells % 8)) != 0) {
    return fail(ResultError::validity_bitmap());
  }
  return Ok{};
}

Status<ResultError> check_value_divisor(SectionDtype dtype,
                                        std::optional<std::uint32_t> value_divisor) {
  if (dtype == SectionDtype::I16) {
    if (!value_divisor || *value_divisor < 1 || *value_divisor > kMaxValueDivisor) {
      return fail(ResultError::metadata_invalid("i16 values require valueDivisor in 1..=1000000"));
    }
  } else if (value_divisor) {
    return fail(ResultError::metadata_invalid("valueDivisor is only valid for i16 values"));
  }
  return Ok{};
}

namespace {

template <class Lane>
Lane load(const std::uint8_t* p) {
  Lane x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

// Exponent bits all ones: infinity or NaN.
struct F32Rule {
  using Lane = std::uint32_t;
  static bool bad(Lane x) { return (x & 0x7F800000u) == 0x7F800000u; }
};
struct F64Rule {
  using Lane = std::uint64_t;
  static bool bad(Lane x) { return (x & 0x7FF0000000000000ull) == 0x7FF0000000000000ull; }
};
struct F16Rule {
  using Lane = std::uint16_t;
  static bool bad(Lane x) { return (x & 0x7C00u) == 0x7C00u; }
};
template <class L>
struct AnyRule {
  using Lane = L;
  static bool bad(Lane) { return false; }
};

// The first bad cell of [from, to), one bit at a time.
template <class Rule>
Status<ResultError> scan_slow(const std::uint8_t* v, const std::uint8_t* bits, std::uint64_t from,
                              std::uint64_t to) {
  using Lane = typename Rule::Lane;
  for (std::uint64_t i = from; i < to; ++i) {
    const Lane x = load<Lane>(v + i * sizeof(Lane));
    if ((bits[i >> 3] >> (i & 7)) & 1) {
      if (Rule::bad(x)) return fail(ResultError::non_finite_value());
    } else if (x != 0) {
      return fail(ResultError::missing_not_zero());
    }
  }
  return Ok{};
}

// Whether the eight cells of bitmap byte `b` keep the rules, without branches on the data.
template <class Rule>
bool byte_ok(unsigned b, const std::uint8_t* p) {
  using Lane = typename Rule::Lane;
  unsigned bad = 0;
  for (unsigned j = 0; j < 8; ++j) {
    const Lane x = load<Lane>(p + j * sizeof(Lane));
    const unsigned valid = (b >> j) & 1u;
    bad |= (valid & static_cast<unsigned>(Rule::bad(x))) |
           ((valid ^ 1u) & static_cast<unsigned>(x != 0));
  }
  return bad == 0;
}

// Whether 64 cells that are all valid (or all missing) keep the rules: one reduction over the
// lanes, which the compiler runs in vector registers.
template <class Rule>
bool all_valid_ok(const std::uint8_t* p) {
  using Lane = typename Rule::Lane;
  unsigned bad = 0;
  for (unsigned j = 0; j < 64; ++j) bad |= static_cast<unsigned>(Rule::bad(load<Lane>(p + j * sizeof(Lane))));
  return bad == 0;
}
template <class Rule>
bool all_missing_ok(const std::uint8_t* p) {
  using Lane = typename Rule::Lane;
  Lane any = 0;
  for (unsigned j = 0; j < 64; ++j) any |= load<Lane>(p + j * sizeof(Lane));
  return any == 0;
}

// Runs of 64 cells whose bitmap word is all ones or all zeros (the common case) take one rule
// each; any other word is read byte by byte. Only a run that holds a bad cell is walked again
// bit by bit, so the error is always the first bad cell's.
template <class Rule>
Status<ResultError> scan(const std::uint8_t* v, const std::uint8_t* bits, std::uint64_t cells) {
  using Lane = typename Rule::Lane;
  constexpr std::size_t w = sizeof(Lane);
  const std::uint64_t runs = cells / 64;
  for (std::uint64_t r = 0; r < runs; ++r) {
    const std::uint8_t* p = v + r * 64 * w;
    const std::uint64_t word = load<std::uint64_t>(bits + r * 8);
    bool ok = true;
    if (word == ~std::uint64_t{0}) {
      ok = all_valid_ok<Rule>(p);
    } else if (word == 0) {
      ok = all_missing_ok<Rule>(p);
    } else {
      for (unsigned k = 0; k < 8 && ok; ++k) ok = byte_ok<Rule>(bits[r * 8 + k], p + k * 8 * w);
    }
    if (!ok) return scan_slow<Rule>(v, bits, r * 64, r * 64 + 64);
  }
  const std::uint64_t full = cells / 8;
  for (std::uint64_t k = runs * 8; k < full; ++k) {
    if (!byte_ok<Rule>(bits[k], v + k * 8 * w)) return scan_slow<Rule>(v, bits, k * 8, k * 8 + 8);
  }
  return scan_slow<Rule>(v, bits, full * 8, cells);
}

}  // namespace

Status<ResultError> scan_cells(const FrameSection& values, const std::uint8_t* bits,
                               std::uint64_t cells) {
  if (cells == 0) return Ok{};
  const std::uint64_t w = binary_frame::dtype_width(values.dtype);
  std::uint64_t need = 0;
  if (__builtin_mul_overflow(cells, w, &need)) return fail(ResultError::shape_bound());
  if (need > values.bytes.size()) return fail(ResultError::contract_mismatch());
  const std::uint8_t* v = values.bytes.data();
  switch (values.dtype) {
    case SectionDtype::F32: return scan<F32Rule>(v, bits, cells);
    case SectionDtype::F64: return scan<F64Rule>(v, bits, cells);
    case SectionDtype::F16: return scan<F16Rule>(v, bits, cells);
    case SectionDtype::I16: return scan<AnyRule<std::uint16_t>>(v, bits, cells);
    case SectionDtype::U32: return scan<AnyRule<std::uint32_t>>(v, bits, cells);
    default: return fail(ResultError::contract_mismatch());
  }
}

}  // namespace om::result
