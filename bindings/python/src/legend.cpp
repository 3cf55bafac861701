// Wrappers of the legend group: legend ranges of one grid or of several pooled grids, and the
// fixed range a registry entry declares.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "boundary/errors.h"
#include "boundary/function.h"
#include "boundary/results.h"
#include "functions.h"
#include "raster/legend.h"
#include "raster/raster_error.h"
#include "raster/registry_cmap.h"
#include "surface_values/surface_values.h"

namespace om::py {

namespace {

using raster::CellType;
using raster::LegendKind;
using raster::LegendMode;
using raster::LegendOutcome;

using FixedArg = std::optional<std::tuple<double, double>>;

// The optional (lo, hi) tuple is repacked as a pair for the kernel, and unwrap raises any refusal
// of the mode word or of the pair.
LegendMode legend_mode_arg(std::string_view mode, const FixedArg& fixed) {
  std::optional<std::pair<double, double>> pair;
  if (fixed) pair.emplace(std::get<0>(*fixed), std::get<1>(*fixed));
  return unwrap(raster::legend_mode_of(mode, pair));
}

// Kernel refusals are C++ values thrown without touching host objects, so the measuring steps
// may raise them while the lock is released; the guard retakes it on the way out.

// A grid's bytes: a `bytes` object read in place (the call keeps it referenced), or the copy of a
// `bytearray`, which another thread could resize while the lock is released.
struct GridBytes {
  // Holds a reference to a bytes argument for as long as the span below points into its buffer; it
  // is unset for bytearray input.
  Ref keep;
  // Owns the bytearray copy; it stays empty for bytes input.
  std::vector<std::uint8_t> copy;
  // Points either into keep's buffer or into copy, and is the only view the measuring steps read.
  std::span<const std::uint8_t> bytes;
};

// bytes is tested first and read in place; a bytearray is copied while the lock is still held;
// anything else raises TypeError.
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
    // A null pointer or a negative size means the host has already set an error, and PyErrorSet
    // propagates it.
    if (!p || n < 0) throw PyErrorSet{};
    g.copy.assign(p, p + n);
    g.bytes = g.copy;
    return g;
  }
  const std::string name = type_name_or(o, raster::kUnnamedType);
  // The message names the object's type, falling back to kUnnamedType.
  raise(PyExc_TypeError, raster::LegendError::values(name).message());
}

// Adapts a wire-value view to the legend's cell sources.
struct WireCells {
  const WireValues& view;
  template <class F>
  void for_each(F&& f) const {
    // The count is read once, and f is called once per wire value, in index order.
    const std::size_t n = wire_values_count(view);
    for (std::size_t i = 0; i < n; ++i) f(wire_values_at(view, i));
  }
};

// A refusal from legend_result is raised by unwrap; no finite cell gives None; otherwise the pair
// becomes a (lo, hi) tuple of floats.
Ref range_or_none(const LegendOutcome& o) {
  const auto range = unwrap(raster::legend_result(o));
  if (!range) return none();
  return tuple_of(to_float(range->first), to_float(range->second));
}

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
  const auto dtype = args.get<Word<&raster::parse_legend_dtype>>("dtype");
  const auto divisor = args.get<std::uint32_t>("divisor");
  const auto valid = args.get<std::optional<Bytes>>("valid");

  // The half and integer codes read through a wire view; any other text is the legend's own
  // dtype word (in place, f8 or f4).
  const std::optional<WireDtype> code = kHostDtypeCodes.find(dtype.text.text);
  // code is empty for f8 and f4, and an empty optional compares unequal to both F16 and I16, so
  // those words take this in-place branch; only f2 and i2 go through a wire view.
  if (code != WireDtype::F16 && code != WireDtype::I16) {
    // The mode is checked before the values, so a bad mode raises before the grid's type is looked
    // at.
    const CellType cells = dtype.value();
    const LegendMode m = legend_mode_arg(mode.text, fixed);
    const GridBytes g = legend_values_arg(values);
    // Fixed mode answers from the checked pair alone and never reads the cells, although values
    // has already been type-checked.
    if (m.kind == LegendKind::Fixed) return range_or_none(raster::fixed_legend(m.min, m.max));
    // Only the byte span and the mode are captured, so measuring runs unlocked; its refusal is
    // raised after the lock is back.
    auto outcome = without_gil([&] { return raster::legend_range_of_bytes(g.bytes, cells, m); });
    return range_or_none(unwrap(std::move(outcome)));
  }
  const LegendMode m = legend_mode_arg(mode.text, fixed);
  const GridBytes g = legend_values_arg(values);
  std::optional<std::span<const std::uint8_t>> bitmap;
  if (valid) bitmap = valid->span();
  // Any refusal while building the view is raised here, before the lock is released; the view
  // reads g.bytes, which lives until the function returns.
  const WireValues view = unwrap(wire_values_of(*code, g.bytes, divisor, bitmap));
  const LegendOutcome outcome =
      without_gil([&] { return raster::legend_range_from(WireCells{view}, m); });
  return range_or_none(outcome);
}

OM_FUNCTION_DOC(shared_legend_range, "(grids, mode=\"exact\", fixed=None, dtype=\"f8\")",
                "One legend range over several grids pooled as one population (so several images "
                "share one colour scale): None when no cell is finite, else (lo, hi). Modes as "
                "for legend_range; dtype \"f8\" or \"f4\" for every grid.") {
  PyObject* grids = args.object("grids");
  // grids must be a sequence, and this check runs before mode, fixed and dtype are read.
  args.convert("grids", [](PyObject* o) { require_sequence(o); });
  const auto mode = args.get<Text>("mode");
  const auto fixed = args.get<FixedArg>("fixed");
  const auto dtype = args.get<Word<&raster::parse_legend_dtype>>("dtype");

  const CellType cells = dtype.value();
  const LegendMode m = legend_mode_arg(mode.text, fixed);
  std::vector<GridBytes> parts;
  // Every item is converted under the lock, so a non-bytes item raises before any measuring.
  parts.reserve(reservation(grids, item_count(grids)));
  for_each_item(grids, [&](PyObject* item) { parts.push_back(legend_values_arg(item)); });
  // As in legend_range, fixed mode never reads the grids, but every item has already been
  // type-checked.
  if (m.kind == LegendKind::Fixed) return range_or_none(raster::fixed_legend(m.min, m.max));

  // Each grid is widened to its own list of doubles; the first grid that fails to decode ends the
  // lambda with its error, and later grids are not read.
  auto outcome = without_gil([&]() -> Result<LegendOutcome, raster::LegendError> {
    std::vector<std::vector<double>> lists;
    lists.reserve(parts.size());
    for (const GridBytes& g : parts) {
      auto list = raster::grid_values_f64(g.bytes, cells);
      if (!list) return fail(std::move(list).error());
      lists.push_back(std::move(list).value());
    }
    // The lists are pooled as one population, e.g. grids [1, 2] and [3] in exact mode give (1, 3).
    return raster::pooled_legend_range(lists, m);
  });
  return range_or_none(unwrap(std::move(outcome)));
}

OM_FUNCTION_DOC(registry_fixed_range, "(config_json)",
                "The fixed range a resolved colour-registry entry declares: (steps[0], steps[-1]) "
                "for numeric steps, None for class labels or no steps.") {
  const auto text = args.get<Text>("config_json");
  raster::VisualConfig config;
  // Both steps report a failure as an optional error rather than a result, and each is thrown as
  // KernelRefusal carrying its message.
  if (auto e = raster::parse_visual_config(text.text, config)) throw KernelRefusal{e->message()};
  std::optional<std::pair<double, double>> range;
  if (auto e = raster::registry_fixed_range(config, range)) throw KernelRefusal{e->message()};
  if (!range) return none();
  return tuple_of(to_float(range->first), to_float(range->second));
}

}  // namespace om::py
