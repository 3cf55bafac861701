// Wrappers of the legend group: legend ranges of one grid or of several pooled grids, and the
// fixed range a registry entry declares.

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
#include "core/message.h"
#include "functions.h"
#include "legend.h"
#include "raster_args.h"
#include "surface_values/surface_values.h"

namespace om::py {

namespace {

using raster::LegendKind;
using raster::LegendMode;
using raster::LegendOutcome;

enum class CellType { F8, F4 };

CellType legend_dtype_arg(std::string_view dtype) {
  if (dtype == "f8") return CellType::F8;
  if (dtype == "f4") return CellType::F4;
  throw KernelRefusal{format_message("dtype must be \"f8\" or \"f4\", got {0}", {Quoted{dtype}})};
}

LegendMode legend_mode_arg(std::string_view mode, const std::optional<std::tuple<double, double>>& fixed) {
  const bool known = mode == "exact" || mode == "trimmed" || mode == "fixed";
  if (!known)
    throw KernelRefusal{
        format_message("mode must be \"exact\", \"trimmed\" or \"fixed\", got {0}", {Quoted{mode}})};
  if (mode == "fixed") {
    if (!fixed) throw KernelRefusal{"mode \"fixed\" requires `fixed=(min, max)`"};
    return {LegendKind::Fixed, std::get<0>(*fixed), std::get<1>(*fixed)};
  }
  if (fixed)
    throw KernelRefusal{
        format_message("`fixed` is only valid with mode \"fixed\", not {0}", {Quoted{mode}})};
  return {mode == "exact" ? LegendKind::Exact : LegendKind::Trimmed};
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
    char* p = nullptr;
    Py_ssize_t n = 0;
    if (PyBytes_AsStringAndSize(o, &p, &n) < 0) throw PyErrorSet{};
    g.keep = Ref::borrow(o);
    g.bytes = {reinterpret_cast<const std::uint8_t*>(p), static_cast<std::size_t>(n)};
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
  raise(PyExc_TypeError,
        "values must be `bytes` or `bytearray` of little-endian f64 (dtype \"f8\") or f32 (dtype "
        "\"f4\"); got `" + type_name_of(o) +
            "`. A numpy array, a `memoryview` and an `array(\"f\"/\"d\")` are REFUSED on purpose: "
            "this wheel is built against the abi3-py39 limited API, which cannot read a buffer "
            "without a copy. Pass `grid.astype(\"<f8\").tobytes()` (or `\"<f4\"` for dtype=\"f4\"), "
            "`array.tobytes()` or `bytes(view)`.");
}

void require_whole_cells(std::span<const std::uint8_t> bytes, CellType t) {
  if (t == CellType::F8 && bytes.size() % 8 != 0)
    throw KernelRefusal{"values must contain complete little-endian f8 (f64) values"};
  if (t == CellType::F4 && bytes.size() % 4 != 0)
    throw KernelRefusal{"values must contain complete little-endian f4 (f32) values"};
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
  raster::FiniteMinMax finite_min_max() const {
    if constexpr (sizeof(T) == 8) return raster::finite_min_max_f64(bytes.data(), bytes.size() / 8);
    return raster::finite_min_max_f32(bytes.data(), bytes.size() / 4);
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
    std::memcpy(out.data(), bytes.data(), bytes.size());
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
  throw KernelRefusal{
      format_message("fixed legend range must have finite min < max, got [{0}, {1}]", {o.lo, o.hi})};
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
  PyObject* values = args.object(0);
  const auto mode = args.get_or<Text>(1, Text{{Ref{}, "exact"}});
  const auto fixed = args.get<FixedArg>(2);
  const auto dtype = args.get_or<Text>(3, Text{{Ref{}, "f8"}});
  const auto divisor = args.get_or<std::uint32_t>(4, 1);
  const auto valid = args.get<std::optional<Bytes>>(5);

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
  auto view = wire_values_new(*wire == WireDtype::F16 ? "f16" : "i16", g.bytes, divisor, bitmap);
  if (!view.ok()) throw KernelRefusal{view.error()};
  const LegendOutcome outcome =
      without_gil([&] { return raster::legend_range_from(WireCells{view.value()}, m); });
  return legend_result(outcome);
}

OM_FUNCTION_DOC(shared_legend_range, "(grids, mode=\"exact\", fixed=None, dtype=\"f8\")",
                "One legend range over several grids pooled as one population (so several images "
                "share one colour scale): None when no cell is finite, else (lo, hi). Modes as "
                "for legend_range; dtype \"f8\" or \"f4\" for every grid.") {
  PyObject* grids = args.object(0);
  const std::size_t count = args.convert(0, [](PyObject* o) { return sequence_length(o); });
  const auto mode = args.get_or<Text>(1, Text{{Ref{}, "exact"}});
  const auto fixed = args.get<FixedArg>(2);
  const auto dtype = args.get_or<Text>(3, Text{{Ref{}, "f8"}});

  const CellType cells = legend_dtype_arg(dtype.text);
  const LegendMode m = legend_mode_arg(mode.text, fixed);
  std::vector<GridBytes> parts;
  parts.reserve(std::min<std::size_t>(count, std::size_t{1} << 16));
  for_each_item(grids, count, [&](PyObject* item) { parts.push_back(legend_values_arg(item)); });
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
  const auto text = args.get<Text>(0);
  raster::VisualConfig config;
  if (auto e = parse_visual_config(text.text, config)) throw KernelRefusal{e->message()};
  if (config.steps.kind != raster::VisualSteps::Kind::Numbers) return none();
  const double first = config.steps.numbers.front();
  const double last = config.steps.numbers.back();
  if (!(std::isfinite(first) && std::isfinite(last) && first < last))
    throw KernelRefusal{
        raster::RegistryConfigError::unusable(raster::Unusable::FixedRangeOrder).message()};
  return tuple_of(to_float(first), to_float(last));
}

}  // namespace om::py
