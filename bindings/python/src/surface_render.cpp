// The render group: render buffers of a joined surface run, and physical values of a slice of a
// wire value column. The render buffers keep the interpreter lock throughout (the value blocks of
// a large run still spread over the pool); the value slice releases it for its loop only.

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "boundary/boundary_texts.h"
#include "boundary/convert.h"
#include "boundary/function.h"
#include "boundary/numpy_arrays.h"
#include "boundary/results.h"
#include "facade_layout.h"
#include "functions.h"
#include "surface_columns.h"
#include "surface_render/layout_outline.h"
#include "surface_render/render_buffers.h"
#include "surface_render/render_error.h"
#include "surface_render/render_keys.h"
#include "surface_render/value_slice.h"
#include "surface_values/surface_values.h"

namespace om::py {

// The `layout` argument: a held `FacadeLayoutHandle`, borrowed for the call (the call references
// the argument, and the layout it holds never changes).
struct FacadeLayoutArg {
  const synthesis::FacadeLayout* layout;
};
template <>
struct Converter<FacadeLayoutArg> {
  // Takes the address of the layout held by the handle; nothing is copied.
  static FacadeLayoutArg convert(PyObject* o) { return {&facade_layout_of(o)}; }
};

namespace {

namespace sr = surface_render;
namespace keys = surface_render::render_keys;

template <class T>
Ref array_of(std::span<const T> values) {
  // The copy is skipped for an empty span, whose data pointer may be null, which memcpy must not
  // receive even for zero bytes.
  numpy::FreshArray<T> a = numpy::fresh_array<T>(values.size());
  if (!values.empty()) std::memcpy(a.data.data(), values.data(), values.size_bytes());
  return std::move(a.object);
}

}  // namespace

// Arguments are converted and checked in the numbered steps before the build makes any array;
// explicit outline arrays go back in the dict as the host's own objects, other outlines as fresh
// copies.
OM_FUNCTION(surface_render_buffers,
            "(origin, u_axis, v_axis, grid_size, nu, nv, cell_offsets, values, outline=None, "
            "outline_offsets=None, *, value_divisor=None, valid=None, layout=None, ids=None)") {
  // 1. The conversions of the calling convention.
  const std::optional<FacadeLayoutArg> layout = args.get<std::optional<FacadeLayoutArg>>("layout");
  // Raw objects, so that given() can treat an absent argument and None alike.
  PyObject* outline_arg = args.object("outline");
  PyObject* outline_offsets_arg = args.object("outline_offsets");
  PyObject* ids_arg = args.object("ids");

  // 2. The header columns, in order.
  const numpy::BorrowedArray origin = numpy::extract_f64_array("origin", args.object("origin"));
  const numpy::BorrowedArray u_axis = numpy::extract_f64_array("u_axis", args.object("u_axis"));
  const numpy::BorrowedArray v_axis = numpy::extract_f64_array("v_axis", args.object("v_axis"));
  const numpy::BorrowedArray grid_size = numpy::extract_f64_array("grid_size", args.object("grid_size"));
  const numpy::BorrowedArray nu = numpy::extract_u32_array("nu", args.object("nu"));
  const numpy::BorrowedArray nv = numpy::extract_u32_array("nv", args.object("nv"));
  const numpy::BorrowedArray cell_offsets =
      numpy::extract_u32_array("cell_offsets", args.object("cell_offsets"));

  // 3. The outline source.
  std::optional<numpy::BorrowedArray> outline, outline_offsets;
  std::vector<std::uint32_t> no_outline_offsets;
  sr::GatheredOutline gathered;
  bool has_source = true;
  const bool with_outline = given(outline_arg), with_offsets = given(outline_offsets_arg);
  // Outline and offsets come as a pair: one without the other is refused.
  if (with_outline != with_offsets) {
    raise(PyExc_ValueError, sr::column_arg_refusal(sr::ColumnArgRefusal::OutlinePair));
  }
  if (with_outline) {
    outline = numpy::extract_f32_array("outline", outline_arg);
    outline_offsets = numpy::extract_u32_array("outline_offsets", outline_offsets_arg);
    // An explicit outline excludes both layout and ids.
    if (layout || given(ids_arg)) {
      raise(PyExc_ValueError, sr::column_arg_refusal(sr::ColumnArgRefusal::OutlineSource));
    }
  } else if (layout && given(ids_arg)) {
    const std::vector<std::string> ids = read_surface_ids(ids_arg);
    std::vector<std::string_view> id_views(ids.begin(), ids.end());
    std::vector<sr::LayoutFrameOutline> frames;
    for (const synthesis::FacadeLayoutJob& job : layout->layout->jobs) {
      for (const synthesis::SurfaceFrame& frame : job.buffers.frames) frames.push_back({frame.key, frame.outline});
    }
    gathered = unwrap(sr::gather_layout_outline(frames, id_views));
  } else if (layout || given(ids_arg)) {
    raise(PyExc_ValueError, sr::column_arg_refusal(sr::ColumnArgRefusal::OutlineSource));
  } else {
    // No source: nu.count() + 1 zero offsets give every surface an empty outline, e.g. 3 surfaces
    // give 4 zeros, so the build can still run its checks before step 6 refuses.
    has_source = false;
    no_outline_offsets.assign(nu.count() + 1, 0);
  }

  // 4. The value column.
  const HostValueColumn values =
      surface_value_column(args.object("values"), args.object("value_divisor"), args.object("valid"));

  // 5. Flat runs and the build; the new arrays are made once the checks have passed.
  sr::RenderColumns columns{
      numpy::not_contiguous_error<double>(origin),
      numpy::not_contiguous_error<double>(u_axis),
      numpy::not_contiguous_error<double>(v_axis),
      numpy::not_contiguous_error<double>(grid_size),
      numpy::not_contiguous_error<std::uint32_t>(nu),
      numpy::not_contiguous_error<std::uint32_t>(nv),
      numpy::not_contiguous_error<std::uint32_t>(cell_offsets),
      outline ? numpy::not_contiguous_error<float>(*outline) : std::span<const float>(gathered.outline),
      outline_offsets ? numpy::not_contiguous_error<std::uint32_t>(*outline_offsets)
      : layout        ? std::span<const std::uint32_t>(gathered.offsets)
                      : std::span<const std::uint32_t>(no_outline_offsets),
      check_contiguous(values)};
  // Filled by the callback, which the build calls with whether it writes f32, the cell count and
  // the validity byte count.
  Ref values_out, validity_out;
  auto built = sr::build_render_buffers(columns, [&](bool f32, std::size_t cells, std::size_t bytes) {
    sr::RenderTargets t;
    // f32 output takes 4 bytes a cell in a float array, otherwise 2 bytes a cell in a uint16
    // array, e.g. 1000 cells give 4000 or 2000 bytes; the arrays' storage is handed to the build
    // as byte spans.
    if (f32) {
      auto a = numpy::fresh_array<float>(cells);
      t.values = std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(a.data.data()), cells * 4);
      values_out = std::move(a.object);
    } else {
      auto a = numpy::fresh_array<std::uint16_t>(cells);
      t.values = std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(a.data.data()), cells * 2);
      values_out = std::move(a.object);
    }
    auto v = numpy::fresh_array<std::uint8_t>(bytes);
    t.validity = v.data;
    validity_out = std::move(v.object);
    return t;
  });
  sr::SurfaceRenderBuffers b = unwrap(std::move(built));
  // 6. A run without an outline source is refused even when the build accepts it.
  if (!has_source) raise(PyExc_ValueError, sr::SurfaceRenderError::no_outline().message());

  // 7. The dict.
  Ref dict = new_dict();
  dict_set(dict.get(), keys::kAnchor, array_of<double>(b.anchor));
  dict_set(dict.get(), keys::kFrames, array_of<float>(b.frames));
  dict_set(dict.get(), keys::kDims, array_of<std::uint32_t>(b.dims));
  if (outline) {
    // The host's own arrays go back, not copies.
    dict_set(dict.get(), keys::kOutline, Ref::borrow(outline->object()));
    dict_set(dict.get(), keys::kOutlineOffsets, Ref::borrow(outline_offsets->object()));
  } else {
    // Reached only with gathered outlines, since a run without a source was refused above.
    dict_set(dict.get(), keys::kOutline, array_of<float>(gathered.outline));
    dict_set(dict.get(), keys::kOutlineOffsets, array_of<std::uint32_t>(gathered.offsets));
  }
  // The dtype word follows whichever array the callback made.
  dict_set(dict.get(), keys::kValueDtypeOut, to_str(b.f32 ? keys::kF32 : keys::kF16));
  dict_set(dict.get(), keys::kValues, std::move(values_out));
  dict_set(dict.get(), keys::kValidity, std::move(validity_out));
  dict_set(dict.get(), keys::kValueMin, to_float(static_cast<double>(b.range.min)));
  dict_set(dict.get(), keys::kValueMax, to_float(static_cast<double>(b.range.max)));
  dict_set(dict.get(), keys::kAnyValid, to_bool(b.range.any));
  return dict;
}

OM_FUNCTION(surface_values_f64, "(values, dtype, divisor, valid, start, end)") {
  const Bytes values = args.get<Bytes>("values");
  const Text dtype = args.get<Text>("dtype");
  const auto divisor = args.get<std::uint32_t>("divisor");
  const auto valid = args.get<std::optional<Bytes>>("valid");
  const auto start = args.get<std::uint64_t>("start");
  const auto end = args.get<std::uint64_t>("end");
  // The dtype word is parsed first, then the bytes, divisor and optional bitmap are checked as one
  // wire view before the slice is checked against its cell count.
  const WireDtype code = unwrap(kHostDtypeCodes.parse(dtype.text));
  std::optional<std::span<const std::uint8_t>> bitmap;
  if (valid) bitmap = valid->span();
  const WireValues view = unwrap(wire_values_of(code, values.span(), divisor, bitmap));
  unwrap(sr::check_cell_slice(start, end, wire_values_count(view)));
  // 8 bytes a cell for f64 output, allocated only after the slice passed, e.g. start 10 and end 25
  // give 120 bytes.
  FreshBytes out = fresh_bytes(static_cast<std::size_t>(end - start) * 8);
  // Only the writing loop runs without the lock; values and out outlive it.
  without_gil([&] { sr::write_slice_f64(view, start, end, out.data); });
  return std::move(out.object);
}

}  // namespace om::py
