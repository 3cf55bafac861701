// Wrappers of the legend group: legend ranges of one grid or of several pooled grids, and the
// fixed range a registry entry declares.

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "boundary/function.h"
#include "boundary/results.h"
#include "core/error_table.h"
#include "core/message.h"
#include "core/word_table.h"
#include "functions.h"
#include "raster/legend.h"
#include "raster_args.h"
#include "surface_values/surface_values.h"

namespace om::py {

namespace {

using raster::LegendKind;
using raster::LegendMode;
using raster::LegendOutcome;

// The fixed words of the two measuring functions. "f2" and "i2" are matched before the dtype
// table, which, like its refusal, names only "f8" and "f4".
enum class CellType : std::uint8_t { F8, F4 };
constexpr auto kLegendDtypes = make_word_table<CellType>(
    "dtype must be {3}, got {1}", {{CellType::F8, "f8"}, {CellType::F4, "f4"}});
constexpr auto kLegendModes = make_word_table<LegendKind>(
    "mode must be {3}, got {1}",
    {{LegendKind::Exact, "exact"}, {LegendKind::Trimmed, "trimmed"}, {LegendKind::Fixed, "fixed"}});

// The other refusals of this group's argument readers, filled from {mode text, type name, min,
// max}.
enum class LegendArgError : std::uint8_t {
  FixedNotValid,
  FixedRequired,
  F8Length,
  F4Length,
  InvalidFixed,
  Values,
  Count,
};
constexpr ErrorRow<LegendArgError> kLegendArgRows[] = {
    {LegendArgError::FixedNotValid, "`fixed` is only valid with mode \"fixed\", not {0}"},
    {LegendArgError::FixedRequired, "mode \"fixed\" requires `fixed=(min, max)`"},
    {LegendArgError::F8Length, "values must contain complete little-endian f8 (f64) values"},
    {LegendArgError::F4Length, "values must contain complete little-endian f4 (f32) values"},
    {LegendArgError::InvalidFixed, "fixed legend range must have finite min < max, got [{2}, {3}]"},
    {LegendArgError::Values,
     "values must be `bytes` or `bytearray` of little-endian f64 (dtype \"f8\") or f32 (dtype "
     "\"f4\"); got `{1}`. A numpy array, a `memoryview` and an `array(\"f\"/\"d\")` are REFUSED "
     "on purpose: this wheel is built against the abi3-py39 limited API, which cannot read a "
     "buffer without a copy. Pass `grid.astype(\"<f8\").tobytes()` (or `\"<f4\"` for "
     "dtype=\"f4\"), `array.tobytes()` or `bytes(view)`."},
};

std::string legend_arg_text(LegendArgError e, std::string_view mode = {},
                            std::string_view type_name = {}, double min = 0.0, double max = 0.0) {
  return format_message(row_text<kLegendArgRows>(e), {Quoted{mode}, type_name, min, max});
}

CellType legend_dtype_arg(std::string_view dtype) {
  auto t = kLegendDtypes.parse(dtype);
  if (!t.ok()) throw KernelRefusal{t.error()};
  return t.value();
}

LegendMode legend_mode_arg(std::string_view mode, const std::optional<std::tuple<double, double>>& fixed) {
  auto kind = kLegendModes.parse(mode);
  if (!kind.ok()) throw KernelRefusal{kind.error()};
  if (kind.value() == LegendKind::Fixed) {
    if (!fixed) throw KernelRefusal{legend_arg_text(LegendArgError::FixedRequired)};
    return {LegendKind::Fixed, std::get<0>(*fixed), std::get<1>(*fixed)};
  }
  if (fixed) throw KernelRefusal{legend_arg_text(LegendArgError::FixedNotValid, mode)};
  return {kind.value()};
}

// Kernel refusals are C++ values thrown without touching host objects, so the measuring steps
// may raise them while the lock is released; the guard retakes it on the way out.

// A grid's bytes: a `bytes` object read in place (the call keeps it referenced), or the copy of a
// `bytearray`, which another thread could resize while the lock is released.
struct GridBytes {
  Ref keep;
  std::vector<std::uint8_t> copy;
  std::span<const std::uint8_t> bytes;
};

GridBytes legend_values_arg(PyObject* o) {
  GridBytes g;
  if (PyBytes_Check(o)) {
    g.keep = Ref::borrow(o);
    g.bytes = Converter<Bytes>::convert(o).span();
    return g;
  }
  if (PyByteArray_Check(o)) {
    const char* p = PyByteArray_AsString(o);
    const Py_ssize_t n = PyByteArray_Size(o);
    if (!p || n < 0) throw PyErrorSet{};
    g.copy.assign(p, p + n);
    g.bytes = g.copy;
    return g;
  }
  const std::string name = type_name_or(o, "an unnamed type");
  raise(PyExc_TypeError, legend_arg_text(LegendArgError::Values, {}, name));
}

void require_whole_cells(std::span<const std::uint8_t> bytes, CellType t) {
  if (t == CellType::F8 && bytes.size() % 8 != 0)
    throw KernelRefusal{legend_arg_text(LegendArgError::F8Length)};
  if (t == CellType::F4 && bytes.size() % 4 != 0)
    throw KernelRefusal{legend_arg_text(LegendArgError::F4Length)};
}

// Little-endian cells read in place (no alignment needed), widened to doubles.
template <class T>
struct LeCells {
  std::span<const std::uint8_t> bytes;
  template <class F>
  void for_each(F&& f) const {
    const std::size_t n = bytes.size() / sizeof(T);
    const std::uint8_t* p = bytes.data();
    for (std::size_t i = 0; i < n; ++i) {
      T v;
      std::memcpy(&v, p + i * sizeof(T), sizeof(T));
      f(static_cast<double>(v));
    }
  }
  FiniteMinMax finite_min_max() const {
    if constexpr (sizeof(T) == 8) return finite_min_max_f64(bytes.data(), bytes.size() / 8);
    return finite_min_max_f32(bytes.data(), bytes.size() / 4);
  }
};

struct WireCells {
  const WireValues& view;
  template <class F>
  void for_each(F&& f) const {
    const std::size_t n = wire_values_count(view);
    for (std::size_t i = 0; i < n; ++i) f(wire_values_at(view, i));
  }
};

std::vector<double> grid_values_f64(std::span<const std::uint8_t> bytes, CellType t) {
  require_whole_cells(bytes, t);
  std::vector<double> out;
  if (t == CellType::F8) {
    out.resize(bytes.size() / 8);
    if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
  } else {
    out.reserve(bytes.size() / 4);
    LeCells<float>{bytes}.for_each([&](double v) { out.push_back(v); });
  }
  return out;
}

Ref legend_result(const LegendOutcome& o) {
  switch (o.state) {
    case LegendOutcome::State::NoRange:
      return none();
    case LegendOutcome::State::Range:
      return tuple_of(to_float(o.lo), to_float(o.hi));
    case LegendOutcome::State::InvalidFixed:
      break;
  }
  throw KernelRefusal{legend_arg_text(LegendArgError::InvalidFixed, {}, {}, o.lo, o.hi)};
}

using FixedArg = std::optional<std::tuple<double, double>>;

}  // namespace

OM_FUNCTION_DOC(legend_range,
                "(values, mode=\"exact\", fixed=None, dtype=\"f8\", divisor=1, valid=None)",
                "The legend range of one grid: None when no cell is finite, else (lo, hi).\n\n"
                "mode \"exact\": the finite minimum and maximum; \"trimmed\": the 2nd and 98th "
                "percentiles of the finite cells (numpy.percentile, method \"linear\"), the exact "
                "ends when those collapse; \"fixed\": the pair `fixed` checked (finite, min < max) "
                "and returned. values: bytes or bytearray of little-endian cells of dtype \"f8\", "
                "\"f4\", \"f2\" (half) or \"i2\" (int16 / divisor, with the validity bitmap "
                "`valid`, least significant bit first).") {
  PyObject* values = args.object("values");
  const auto mode = args.get<Text>("mode");
  const auto fixed = args.get<FixedArg>("fixed");
  const auto dtype = args.get<Text>("dtype");
  const auto divisor = args.get<std::uint32_t>("divisor");
  const auto valid = args.get<std::optional<Bytes>>("valid");

  std::optional<WireDtype> wire;
  if (dtype.text == "f2") wire = WireDtype::F16;
  if (dtype.text == "i2") wire = WireDtype::I16;
  if (!wire) {
    const CellType cells = legend_dtype_arg(dtype.text);
    const LegendMode m = legend_mode_arg(mode.text, fixed);
    const GridBytes g = legend_values_arg(values);
    if (m.kind == LegendKind::Fixed) return legend_result(raster::fixed_legend(m.min, m.max));
    const LegendOutcome outcome = without_gil([&] {
      require_whole_cells(g.bytes, cells);
      if (cells == CellType::F8) return raster::legend_range_from(LeCells<double>{g.bytes}, m);
      return raster::legend_range_from(LeCells<float>{g.bytes}, m);
    });
    return legend_result(outcome);
  }
  const LegendMode m = legend_mode_arg(mode.text, fixed);
  const GridBytes g = legend_values_arg(values);
  std::optional<std::span<const std::uint8_t>> bitmap;
  if (valid) bitmap = valid->span();
  auto view = wire_values_new(wire_dtype_name(*wire), g.bytes, divisor, bitmap);
  if (!view.ok()) throw KernelRefusal{view.error()};
  const LegendOutcome outcome =
      without_gil([&] { return raster::legend_range_from(WireCells{view.value()}, m); });
  return legend_result(outcome);
}

OM_FUNCTION_DOC(shared_legend_range, "(grids, mode=\"exact\", fixed=None, dtype=\"f8\")",
                "One legend range over several grids pooled as one population (so several images "
                "share one colour scale): None when no cell is finite, else (lo, hi). Modes as "
                "for legend_range; dtype \"f8\" or \"f4\" for every grid.") {
  PyObject* grids = args.object("grids");
  args.convert("grids", [](PyObject* o) { require_sequence(o); });
  const auto mode = args.get<Text>("mode");
  const auto fixed = args.get<FixedArg>("fixed");
  const auto dtype = args.get<Text>("dtype");

  const CellType cells = legend_dtype_arg(dtype.text);
  const LegendMode m = legend_mode_arg(mode.text, fixed);
  std::vector<GridBytes> parts;
  parts.reserve(reservation(grids, item_count(grids)));
  for_each_item(grids, [&](PyObject* item) { parts.push_back(legend_values_arg(item)); });
  if (m.kind == LegendKind::Fixed) return legend_result(raster::fixed_legend(m.min, m.max));

  const LegendOutcome outcome = without_gil([&] {
    std::vector<std::vector<double>> lists;
    lists.reserve(parts.size());
    for (const GridBytes& g : parts) lists.push_back(grid_values_f64(g.bytes, cells));
    return raster::pooled_legend_range(lists, m);
  });
  return legend_result(outcome);
}

OM_FUNCTION_DOC(registry_fixed_range, "(config_json)",
                "The fixed range a resolved colour-registry entry declares: (steps[0], steps[-1]) "
                "for numeric steps, None for class labels or no steps.") {
  const auto text = args.get<Text>("config_json");
  raster::VisualConfig config;
  if (auto e = raster::parse_visual_config(text.text, config)) throw KernelRefusal{e->message()};
  std::optional<std::pair<double, double>> range;
  if (auto e = raster::registry_fixed_range(config, range)) throw KernelRefusal{e->message()};
  if (!range) return none();
  return tuple_of(to_float(range->first), to_float(range->second));
}

}  // namespace om::py
