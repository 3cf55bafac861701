// AreaGridMerger: the tiles of one grid area run merged as they arrive
// (area_grid/area_grid_merger.h). The kernel object guards itself: pushes and finish release the
// interpreter lock before they take its mutex.

#include <Python.h>

#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>

#include "area_grid/area_grid_merger.h"
#include "grid_json/grid_keys.h"
#include "boundary/classes.h"
#include "boundary/errors.h"
#include "boundary/function.h"
#include "boundary/json_text.h"
#include "boundary/results.h"
#include "functions.h"

namespace om::py {
namespace {

Ref float_or_none(const std::optional<double>& v) { return v ? to_float(*v) : none(); }

// A failed allocation of the run (its canvas, a tile, the result) is no refusal of the input and
// no fault: MemoryError, with the grid merges' own text, and the run goes on.
[[noreturn]] void raise_out_of_memory() {
  raise(PyExc_MemoryError, TileGridError::allocation_failed().message());
}

}  // namespace

OM_CLASS(AreaGridMerger, ::om::AreaGridMerger);

OM_CONSTRUCTOR(AreaGridMerger,
               "(num_rows, num_cols, config_json, polygon_json, strategy='default', "
               "wind_direction_deg=None, block=None)") {
  const auto num_rows = args.get<std::uint64_t>("num_rows");
  const auto num_cols = args.get<std::uint64_t>("num_cols");
  const auto strategy = args.get<Text>("strategy");
  const auto wind = args.get<std::optional<double>>("wind_direction_deg");
  const auto block = args.get<std::optional<std::uint64_t>>("block");
  const JsonValueArg config = json_value_arg(args.object("config_json"), "config_json");
  const JsonValueArg polygon = json_value_arg(args.object("polygon_json"), "polygon_json");
  return std::make_unique<::om::AreaGridMerger>(unwrap(
      area_merger_core(num_rows, num_cols, config.root(), polygon.root(), strategy.text, wind, block)));
}

OM_METHOD_DOC(AreaGridMerger, push, "(row, col, archive)",
              "Add one tile archive at tile position ``(row, col)``. Returns\n"
              "``None`` when the tile is merged, or the reason when the tile is not\n"
              "usable (an archive that does not decode, a wrong shape, an OMBF family\n"
              "that is not a grid): the caller reports that tile as failed. Raises\n"
              "``ValueError`` for a run error (numeric and categorical tiles mixed,\n"
              "a position outside the layout).") {
  const auto row = args.get<std::uint64_t>("row");
  const auto col = args.get<std::uint64_t>("col");
  const Bytes archive = args.get<Bytes>("archive");
  PushOutcome outcome = without_gil([&] { return self.push(row, col, archive.span()); });
  switch (outcome.kind) {
    case PushKind::Merged: return none();
    case PushKind::Unusable: return to_str(outcome.text);
    case PushKind::OutOfMemory: raise_out_of_memory();
    case PushKind::RunError: break;
  }
  throw KernelRefusal{std::move(outcome.text)};
}

OM_METHOD_DOC(AreaGridMerger, finish, "()",
              "Finish the merge. Returns a dict of ``values`` (little-endian bytes),\n"
              "``values_dtype`` (``\"f2\"``, ``\"f4\"``, ``\"i2\"`` or ``\"f8\"``),\n"
              "``value_divisor``, ``valid`` (the ``\"i2\"`` validity bitmap, least\n"
              "significant bit first, or ``None``), ``shape``, ``bounds``, ``legend``\n"
              "(class labels of a categorical run, or ``None``), and the exact\n"
              "``min_legend`` / ``max_legend`` of a numeric run.") {
  auto finished = without_gil([&] { return self.finish_merge(); });
  if (!finished) {
    if (finished.error().out_of_memory) raise_out_of_memory();
    throw KernelRefusal{std::move(finished.error().text)};
  }
  AreaGridMerged m = std::move(finished).value();
  // The result bytes are made at their final size here and filled without the lock, each row as
  // soon as it is clipped: the cells are copied once, straight into what the host receives. Until
  // they exist the merged grid can still go back to the merger, for another finish.
  const SurfaceValues& canvas = m.result.canvas;
  const auto* i16 = std::get_if<I16Values>(&canvas);
  const std::size_t cells = surface_values_count(canvas);
  const std::size_t width = std::visit(
      [](const auto& c) { return sizeof(typename std::decay_t<decltype(c.values)>::value_type); },
      canvas);
  std::optional<FreshBytes> values, valid;
  // Until the whole result exists the grid can go back to the merger, from any step that runs
  // short of memory, the clip's included; the clip is made once more by the next finish, to the
  // same cells.
  const auto give_back = [&] {
    const bool out_of_memory = PyErr_Occurred() && PyErr_ExceptionMatches(PyExc_MemoryError) != 0;
    if (out_of_memory) PyErr_Clear();
    values.reset();
    valid.reset();
    without_gil([&] { self.keep_merged(std::move(m)); });
    if (out_of_memory) raise_out_of_memory();
  };
  try {
    values = fresh_bytes(cells * width);
    if (i16) valid = fresh_bytes(i16->valid.size());
    without_gil([&] {
      area_grid_clip_and_measure(m, {values->data, valid ? valid->data : std::span<std::uint8_t>{}});
    });
    const AreaGridResult& r = m.result;
    Ref d = new_dict();
    dict_set(d.get(), grid_keys::kShape, tuple_of(to_int(r.rows), to_int(r.cols)));
    if (r.bounds) {
      const double b[4] = {r.bounds->min_lon, r.bounds->min_lat, r.bounds->max_lon,
                           r.bounds->max_lat};
      dict_set(d.get(), grid_keys::kBounds, to_list(b, [](double v) { return to_float(v); }));
    } else {
      dict_set(d.get(), grid_keys::kBounds, none());
    }
    dict_set(d.get(), grid_keys::kMinLegend, float_or_none(r.min_legend));
    dict_set(d.get(), grid_keys::kMaxLegend, float_or_none(r.max_legend));
    if (r.legend) {
      dict_set(d.get(), grid_keys::kLegend, to_list(*r.legend, [](const std::string& s) { return to_str(s); }));
    } else {
      dict_set(d.get(), grid_keys::kLegend, none());
    }
    dict_set(d.get(), grid_keys::kValueDivisor, to_int(std::uint64_t{i16 ? i16->divisor : 1u}));
    dict_set(d.get(), grid_keys::kValuesDtype, to_str(kHostDtypeCodes.word(surface_values_dtype(canvas))));
    dict_set(d.get(), grid_keys::kValues, Ref::borrow(values->object.get()));
    dict_set(d.get(), grid_keys::kValid, valid ? Ref::borrow(valid->object.get()) : none());
    return d;
  } catch (const PyErrorSet&) {
    give_back();
    throw;
  } catch (const std::bad_alloc&) {
    give_back();
    raise_out_of_memory();
  }
}

OM_REGISTERED_CLASS_TYPE(AreaGridMerger, "The incremental merge of one area run's grid tiles.",
              &method_AreaGridMerger_push, &method_AreaGridMerger_finish);

}  // namespace om::py
