/*
 * Reads the value columns of surface results in two forms: WireValues, a byte span that
 * wire_values_of checks once for length, divisor and bitmap size, and SurfaceValues, a variant of
 * typed columns. Both give each cell as a double: f16 widened, i16 divided by its divisor, or the
 * missing value where the i16 validity bit is clear. concat_surface_values joins several columns
 * and keeps their common dtype (and i16 divisor) when every nonempty part shares it; otherwise it
 * falls back to f64.
 */
#include "surface_values/surface_values.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "core/error_table.h"
#include "core/half_float.h"
#include "core/message.h"

namespace om {
namespace {

enum class WireValuesErrorKind : std::uint8_t { Length, Divisor, Bitmap, Count };

// Every template is filled from {the dtype's name, its width}.
constexpr ErrorRow<WireValuesErrorKind> kWireValuesRows[] = {
    {WireValuesErrorKind::Length, "{0} values need a multiple of {1} bytes"},
    {WireValuesErrorKind::Divisor, "the value divisor must be at least 1"},
    {WireValuesErrorKind::Bitmap, "i16 values need a validity bitmap with one bit per cell"},
};

// Fills the row's template with the dtype's word and its width; for example, Length for F32 puts 4
// in {1}.
std::string wire_values_text(WireValuesErrorKind kind, WireDtype dtype) {
  return format_message(row_text<kWireValuesRows>(kind),
                        {kWireDtypes.word(dtype), std::uint64_t{wire_dtype_width(dtype)}});
}

// memcpy makes an unaligned position fine, and the bytes are taken as they lie, with no byte swap.
template <class T>
T load_le(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

// The hardware check runs once (a function-local static); without hardware support the software
// conversion is used.
double widen_half(std::uint16_t bits) {
  static const bool hardware = half_float_hardware();
  return static_cast<double>(hardware ? f16_to_f32(bits) : f16_to_f32_soft(bits));
}

// Bit i is bit i % 8 of byte i / 8, least significant first, so cell 10 is bit 2 of byte 1.
bool bit_set(std::span<const std::uint8_t> bitmap, std::size_t i) {
  return (bitmap[i / 8] >> (i % 8)) & 1u;
}

double missing() { return std::bit_cast<double>(kMissingF64Bits); }

// Ceiling of cells / 8: 17 cells need 3 bytes, 16 need 2 and 0 need 0.
std::size_t bitmap_bytes(std::size_t cells) { return cells / 8 + (cells % 8 != 0); }

}  // namespace

std::size_t wire_dtype_width(WireDtype dtype) {
  return dtype == WireDtype::F64 ? 8 : dtype == WireDtype::F32 ? 4 : 2;
}

// The dtype name is parsed first, and a parse error is passed through unchanged.
Result<WireValues, std::string> wire_values_new(std::string_view dtype,
                                                std::span<const std::uint8_t> values,
                                                std::uint32_t divisor,
                                                std::optional<std::span<const std::uint8_t>> valid) {
  auto named = kWireDtypes.parse(dtype);
  if (!named) return fail(std::move(named).error());
  return wire_values_of(named.value(), values, divisor, valid);
}

Result<WireValues, std::string> wire_values_of(WireDtype dtype, std::span<const std::uint8_t> values,
                                               std::uint32_t divisor,
                                               std::optional<std::span<const std::uint8_t>> valid) {
  using K = WireValuesErrorKind;
  // The checks run in order: length, then divisor, then bitmap. The first to fail gives the
  // message.
  if (values.size() % wire_dtype_width(dtype) != 0) return fail(wire_values_text(K::Length, dtype));
  if (divisor < 1) return fail(wire_values_text(K::Divisor, dtype));
  WireValues view{dtype, values, {}, divisor};
  if (dtype == WireDtype::I16) {
    // Only i16 needs a bitmap, and it must cover values.size() / 2 cells: 20 bytes are 10 cells,
    // so at least 2 bytes. A longer bitmap is accepted, and other dtypes keep an empty one.
    if (!valid || valid->size() < bitmap_bytes(values.size() / 2)) {
      return fail(wire_values_text(K::Bitmap, dtype));
    }
    view.valid = *valid;
  }
  return view;
}

std::size_t wire_values_count(const WireValues& view) {
  return view.values.size() / wire_dtype_width(view.dtype);
}

// There is no bounds check, so i must be below wire_values_count. Element i starts at i times the
// width in bytes.
double wire_values_at(const WireValues& view, std::size_t i) {
  const std::uint8_t* p = view.values.data();
  switch (view.dtype) {
    case WireDtype::F16:
      return widen_half(load_le<std::uint16_t>(p + 2 * i));
    case WireDtype::I16:
      // A clear bit gives the missing value before the stored integer is read.
      if (!bit_set(view.valid, i)) return missing();
      // For example, a stored 1234 with divisor 100 gives 12.34.
      return static_cast<double>(load_le<std::int16_t>(p + 2 * i)) / static_cast<double>(view.divisor);
    case WireDtype::F32:
      return static_cast<double>(load_le<float>(p + 4 * i));
    case WireDtype::F64:
      return load_le<double>(p + 8 * i);
  }
  return missing();
}

// The table is indexed by variant position, so it must follow the variant order F16, F32, I16,
// F64.
WireDtype surface_values_dtype(const SurfaceValues& values) {
  constexpr WireDtype kByVariant[] = {WireDtype::F16, WireDtype::F32, WireDtype::I16, WireDtype::F64};
  return kByVariant[values.index()];
}

std::size_t surface_values_count(const SurfaceValues& values) {
  return std::visit([](const auto& v) { return v.values.size(); }, values);
}

double surface_values_at(const SurfaceValues& values, std::size_t i) {
  switch (values.index()) {
    case 0:
      return widen_half(std::get<F16Values>(values).values[i]);
    case 1:
      return static_cast<double>(std::get<F32Values>(values).values[i]);
    case 2: {
      const I16Values& v = std::get<I16Values>(values);
      if (!bit_set(v.valid, i)) return missing();
      return static_cast<double>(v.values[i]) / static_cast<double>(v.divisor);
    }
    default:
      return std::get<F64Values>(values).values[i];
  }
}

bool surface_value_is_valid(const SurfaceValues& values, std::size_t i) {
  switch (values.index()) {
    case 0:
      // With the sign cleared, half bits up to 0x7C00 (infinity) are numbers or infinities, and
      // anything above is NaN, so infinities count as valid.
      return (std::get<F16Values>(values).values[i] & 0x7FFFu) <= 0x7C00u;
    case 1:
      return !std::isnan(std::get<F32Values>(values).values[i]);
    case 2:
      return bit_set(std::get<I16Values>(values).valid, i);
    default:
      return !std::isnan(std::get<F64Values>(values).values[i]);
  }
}

// An f64 column is copied as it is. f16 is widened in a direct loop without the per-cell switch.
// The other dtypes go through surface_values_at, so an i16 cell with a clear bit becomes the
// missing value.
std::vector<double> surface_values_to_f64(const SurfaceValues& values) {
  if (const auto* f64 = std::get_if<F64Values>(&values)) return f64->values;
  const std::size_t n = surface_values_count(values);
  std::vector<double> out(n);
  if (const auto* f16 = std::get_if<F16Values>(&values)) {
    for (std::size_t i = 0; i < n; ++i) out[i] = widen_half(f16->values[i]);
  } else {
    for (std::size_t i = 0; i < n; ++i) out[i] = surface_values_at(values, i);
  }
  return out;
}

namespace {

// Appends `cells` bits of `bits` after the first `offset` bits of `out`.
void append_bits(std::vector<std::uint8_t>& out, std::size_t offset,
                 const std::vector<std::uint8_t>& bits, std::size_t cells) {
  // The caller must pass an out that holds bitmap_bytes(offset) bytes. At a byte-aligned offset
  // the source bytes are copied whole. Otherwise bits are moved one at a time, and a zeroed byte
  // is opened each time the position reaches a byte boundary.
  if (offset % 8 == 0) {
    out.insert(out.end(), bits.begin(), bits.begin() + static_cast<std::ptrdiff_t>(bitmap_bytes(cells)));
  } else {
    for (std::size_t i = 0; i < cells; ++i) {
      const std::size_t at = offset + i;
      if (at % 8 == 0) out.push_back(0);
      if ((bits[i / 8] >> (i % 8)) & 1u) out.back() |= static_cast<std::uint8_t>(1u << (at % 8));
    }
  }
  const std::size_t total = offset + cells;
  // Clears the bits past offset + cells in the last byte; a total of 13 keeps the low 5 bits of
  // byte 1.
  if (total % 8 != 0) out.back() &= static_cast<std::uint8_t>((1u << (total % 8)) - 1u);
}

}  // namespace

// Empty parts are skipped. With no nonempty part the result is an empty f64 column, and a single
// nonempty part is moved out as it is.
SurfaceValues concat_surface_values(std::vector<SurfaceValues> parts) {
  std::vector<const SurfaceValues*> live;
  std::size_t total = 0;
  for (const SurfaceValues& p : parts) {
    const std::size_t n = surface_values_count(p);
    if (n == 0) continue;
    live.push_back(&p);
    total += n;
  }
  if (live.empty()) return F64Values{};
  // The const_cast only lets the code move from the by-value parts vector, which this function
  // owns.
  if (live.size() == 1) return std::move(*const_cast<SurfaceValues*>(live.front()));

  const SurfaceValues& base = *live.front();
  bool same = true;
  // Parts match only with the same variant index and, for i16, the same divisor. For example, i16
  // parts with divisors 10 and 100 are joined as f64 through surface_values_at, so each cell keeps
  // its scaled value and an invalid cell becomes missing.
  for (const SurfaceValues* p : live) {
    if (p->index() != base.index()) same = false;
    else if (const auto* i16 = std::get_if<I16Values>(p)) {
      if (i16->divisor != std::get<I16Values>(base).divisor) same = false;
    }
  }
  if (!same) {
    F64Values out;
    out.values.reserve(total);
    for (const SurfaceValues* p : live) {
      const std::size_t n = surface_values_count(*p);
      for (std::size_t i = 0; i < n; ++i) out.values.push_back(surface_values_at(*p, i));
    }
    return out;
  }
  return std::visit(
      [&](const auto& first) -> SurfaceValues {
        using V = std::decay_t<decltype(first)>;
        V out;
        out.values.reserve(total);
        if constexpr (std::is_same_v<V, I16Values>) {
          out.divisor = first.divisor;
          out.valid.reserve(bitmap_bytes(total));
        }
        for (const SurfaceValues* p : live) {
          const V& v = std::get<V>(*p);
          if constexpr (std::is_same_v<V, I16Values>) {
            // The offset is out.values.size() taken before this part's values are added, that is,
            // the number of cells joined so far.
            append_bits(out.valid, out.values.size(), v.valid, v.values.size());
          }
          out.values.insert(out.values.end(), v.values.begin(), v.values.end());
        }
        return out;
      },
      base);
}

}  // namespace om
