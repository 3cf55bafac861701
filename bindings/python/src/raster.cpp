// Wrappers of the raster group: grids to PNG images (default table, the caller's table or a
// registry entry) and the wind-comfort class ordinals.

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "boundary/errors.h"
#include "boundary/function.h"
#include "boundary/results.h"
#include "functions.h"
#include "raster/colormap.h"
#include "raster/grid.h"
#include "raster/resample.h"
#include "raster/raster_error.h"
#include "raster/registry_cmap.h"
#include "raster/wind_class.h"
#include "raster_args.h"

namespace om::py {

namespace {

// The grid's cells as 32-bit floats. A `bytes` object is immutable and the call holds it, so its
// cells are read in place (copied only when its storage is not float-aligned); a `bytearray` is
// copied (another thread could resize it), a list or tuple converted item by item.
struct F32Values {
  // Filled only when cells are copied or converted; cells then points into it. Moving an F32Values
  // keeps that pointer valid because a moved vector keeps its buffer, while copying one would
  // leave cells pointing into the source.
  std::vector<float> owned;
  std::span<const float> cells;
};

F32Values f32_values(PyObject* o) {
  F32Values v;
  // A bytes object is tested first, so the bytearray path is taken only for objects that are not
  // bytes.
  const bool is_bytes = PyBytes_Check(o), is_bytearray = !is_bytes && PyByteArray_Check(o);
  if (is_bytes || is_bytearray) {
    const char* p = nullptr;
    Py_ssize_t n = 0;
    if (is_bytes) {
      const Bytes b = Converter<Bytes>::convert(o);
      p = reinterpret_cast<const char*>(b.data);
      n = static_cast<Py_ssize_t>(b.size);
    } else {
      p = PyByteArray_AsString(o);
      n = PyByteArray_Size(o);
      // A null pointer or negative size means the host has set an error, which PyErrorSet passes
      // on.
      if (!p || n < 0) throw PyErrorSet{};
    }
    const auto size = static_cast<std::size_t>(n);
    // The byte length is judged before being divided by four; for example 16 bytes become 4 cells.
    if (auto e = raster::check_f32_bytes(size)) throw KernelRefusal{e->message()};
    // Only an immutable bytes object with float-aligned storage is read in place; a bytearray is
    // always copied.
    if (is_bytes && reinterpret_cast<std::uintptr_t>(p) % alignof(float) == 0) {
      v.cells = {reinterpret_cast<const float*>(p), size / 4};
      return v;
    }
    v.owned.resize(size / 4);
    if (size) std::memcpy(v.owned.data(), p, size);
    v.cells = v.owned;
    return v;
  }
  if (PyList_Check(o) || PyTuple_Check(o)) {
    v.owned.reserve(item_count(o));
    for_each_item(o, [&](PyObject* item) {
      // PyFloat_AsDouble returns -1.0 with an error set on failure, so a real -1.0 item is told
      // apart by the error check; each value is then narrowed to 32 bits.
      const double d = PyFloat_AsDouble(item);
      if (d == -1.0 && PyErr_Occurred()) throw PyErrorSet{};
      v.owned.push_back(raster::narrow_to_f32(d));
    });
    v.cells = v.owned;
    return v;
  }
  // Any other type is a TypeError that names the type.
  const std::string name = type_name_or(o, raster::kUnnamedType);
  raise(PyExc_TypeError, raster::RasterArgError::values(name).message());
}

// `max_long_axis_px`: its signature default `...` (Ellipsis) stands for the default cap; None or
// 0: no cap.
template <class A>
std::optional<std::uint32_t> cap_arg(const A& args) {
  // The Ellipsis default is recognised by identity and gives the default cap; None gives an empty
  // optional, and 0 is passed on as 0.
  if (args.object("max_long_axis_px") == Py_Ellipsis) return raster::kDefaultMaxLongAxis;
  return args.template get<std::optional<std::uint32_t>>("max_long_axis_px");
}

using ColourList = std::vector<std::array<std::uint8_t, 3>>;

// The finished image into a fresh bytes object: a large one lands on huge pages, so the copy pays
// for few page faults.
Ref png_bytes(const std::vector<std::uint8_t>& png) {
  // The bytes object is sized to the image exactly; the copy is skipped for an empty image.
  FreshBytes out = fresh_bytes(png.size());
  if (!png.empty()) std::memcpy(out.data.data(), png.data(), png.size());
  return std::move(out.object);
}

}  // namespace

OM_FUNCTION_DOC(grid_to_png,
                "(values, width, height, vmin=None, vmax=None, colors=None, alpha=255, bad=..., "
                "max_long_axis_px=..., reverse_rows=False)",
                "A grid of 32-bit floats (row-major, NaN for no-data) as PNG bytes.\n\n"
                "Coloured with the default table (magma reversed) or the caller's 256 `colors`, "
                "over (vmin, vmax) or the grid's finite minimum and maximum. `alpha` and `bad` "
                "(the no-data pixel, default opaque white) apply with `colors` only. The long side "
                "is capped at max_long_axis_px (default 960; None or 0: no cap) by nearest "
                "sampling; reverse_rows emits the rows bottom-up.") {
  PyObject* values = args.object("values");
  const auto width = args.get<std::uint64_t>("width");
  const auto height = args.get<std::uint64_t>("height");
  const auto vmin = args.get<std::optional<double>>("vmin");
  const auto vmax = args.get<std::optional<double>>("vmax");
  const auto colors = args.get<std::optional<ColourList>>("colors");
  const auto alpha = args.get<std::uint8_t>("alpha");
  // The Ellipsis default gives opaque white; otherwise bad must convert as four bytes, read as
  // red, green, blue, alpha.
  const auto bad = args.object("bad") == Py_Ellipsis
                       ? raster::kOpaqueWhite
                       : [&] {
                           const auto t = args.get<Tuple<std::uint8_t, 4>>("bad");
                           return raster::Rgba{t.items[0], t.items[1], t.items[2], t.items[3]};
                         }();
  const auto cap = cap_arg(args);
  const auto reverse_rows = args.get<bool>("reverse_rows");

  // The grid is converted only after every other argument has been read.
  const F32Values values_arg = f32_values(values);
  const std::span<const float> cells = values_arg.cells;
  if (auto e = raster::check_grid_length(cells.size(), width, height)) throw KernelRefusal{e->message()};
  // Refuses a range with only one end given, so when vmin is set below, vmax is set too and *vmax
  // can be read.
  if (auto e = raster::check_range_pair(vmin.has_value(), vmax.has_value()))
    throw KernelRefusal{e->message()};
  // With colors, the list must form a 256-entry table and alpha and bad apply; the default
  // colormap ignores both.
  const raster::Colormap cmap =
      colors ? raster::table_colormap(unwrap(raster::colour_table_256(*colors)), alpha, bad)
             : raster::default_colormap();
  // Without a range, the grid's finite minimum and maximum are used; the auto_range error is
  // raised when it fails.
  const std::pair<double, double> range =
      vmin ? std::pair{*vmin, *vmax} : unwrap(raster::auto_range(cells));
  std::vector<std::uint8_t> png;
  // grid_to_png renders with the lock held; rows may still be coloured on the worker pool.
  if (auto e = raster::render_png(cells, width, height, cmap, range.first, range.second, cap,
                                  reverse_rows, WorkerPixelPool{}, png))
    throw KernelRefusal{e->message()};
  return png_bytes(png);
}

OM_FUNCTION_DOC(render_grid_registry,
                "(values, width, height, config_json, reverse_rows=False, max_long_axis_px=...)",
                "A grid of 32-bit floats as PNG bytes, coloured by one resolved colour-registry "
                "entry (`colors`, `steps`, `colorInterpolation`): class labels as binned classes, "
                "numeric steps as the range, no steps as the 2nd to 98th percentile of the grid. "
                "No-data cells are transparent.") {
  PyObject* values = args.object("values");
  const auto width = args.get<std::uint64_t>("width");
  const auto height = args.get<std::uint64_t>("height");
  const auto reverse_rows = args.get<bool>("reverse_rows");
  const auto cap = cap_arg(args);

  // Read after every other argument.
  const Document config = args.get<Document>("config_json");
  // The UTF-8 check is applied only when config_json was given as bytes.
  if (PyBytes_Check(args.object("config_json"))) {
    if (auto e = raster::check_config_utf8(config.text)) throw KernelRefusal{e->message()};
  }
  const F32Values values_arg = f32_values(values);
  const std::span<const float> cells = values_arg.cells;

  std::vector<std::uint8_t> png;
  // Parsing, colormap resolution, the length check and rendering all run without the lock, and the
  // first step to fail ends the chain; cells point either into the held bytes object or into owned
  // storage.
  const auto error = without_gil([&]() -> std::optional<raster::RegistryConfigError> {
    raster::VisualConfig entry;
    if (auto e = raster::parse_visual_config(config.text, entry)) return e;
    raster::RegistryColormap m;
    if (auto e = raster::registry_colormap(entry, cells, m)) return e;
    // The config is parsed before the grid length is judged, so a bad config is reported even when
    // the grid size is also wrong.
    if (auto e = raster::check_grid_length(cells.size(), width, height)) return e;
    if (auto e = raster::render_png(cells, width, height, m.cmap, m.vmin, m.vmax, cap, reverse_rows,
                                    WorkerPixelPool{}, png))
      return raster::RegistryConfigError::from(std::move(*e));
    return std::nullopt;
  });
  if (error) throw KernelRefusal{error->message()};
  return png_bytes(png);
}

OM_FUNCTION_DOC(wind_class_ordinal, "(label)",
                "The ordinal of a wind-comfort class label (exact, case-sensitive), or None for a "
                "label outside the table: the host writes no-data for it, never a clamped class.") {
  const auto label = args.get<Text>("label");
  const auto ordinal = raster::wind_class_ordinal(label.text);
  // A label outside the table gives None rather than a clamped ordinal; a known label gives its
  // ordinal as a float.
  if (!ordinal) return none();
  return to_float(*ordinal);
}

OM_FUNCTION_NOARGS(wind_class_ordinals,
                   "The wind-comfort class table as one JSON object text: label to ordinal, in "
                   "table order.") {
  return to_str(raster::wind_class_ordinals_json());
}

}  // namespace om::py
