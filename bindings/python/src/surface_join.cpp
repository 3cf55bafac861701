// join_surface_jobs: a surface run's archives joined into one dict of bytes columns; the columns
// blob functions, which write one result's columns and read a blob back as the same dict.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "boundary/convert.h"
#include "boundary/function.h"
#include "boundary/results.h"
#include "capture_store.h"
#include "core/allocator_collection.h"
#include "surface_columns.h"
#include "surface_join.h"
#include "surface_columns_blob/surface_columns_blob.h"
#include "surface_join/surface_join_keys.h"
#include "surface_join_union/surface_join_union.h"
#include "surface_join_union/surface_join_run.h"

namespace om::py {

// Read once per join_surface_jobs call, after the lock-free join has returned and before
// surface_join_dict, so a set flag still runs the whole join and then raises PyErr_NoMemory's
// MemoryError.
std::atomic<bool> join_dict_fails_for_tests{false};
// Read with relaxed ordering inside HostBytesOutput::place, whose catch turns the raised
// MemoryError into host_failed instead of letting it cross the frame writer.
std::atomic<bool> columns_bytes_fail_for_tests{false};

namespace {

namespace sj = surface_join;
namespace k = surface_join::keys;

// Every archive held for the whole call: another thread may replace an item of the list and
// free its bytes while the lock is released.
struct HeldArchives {
  // Owning references, one per input item; views[i] is the span of items[i]'s bytes, so both
  // vectors grow together and the spans stay usable only while this struct lives.
  std::vector<Ref> items;
  std::vector<std::span<const std::uint8_t>> views;
};

// A job id per job: a str, or None for a job without a capture.
struct JobIds {
  // Same length and order as the host's sequence; an empty optional stands for a None item.
  std::vector<std::optional<std::string>> ids;
};

}  // namespace

// Takes a new reference to each item, converts it as Bytes and records its span before moving the
// reference into items; an item that fails to convert ends the conversion at that item.
template <>
struct Converter<HeldArchives> {
  static HeldArchives convert(PyObject* o) {
    require_sequence(o);
    const std::size_t n = item_count(o);
    HeldArchives out;
    out.items.reserve(n);
    out.views.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      Ref item = check(PySequence_GetItem(o, static_cast<Py_ssize_t>(i)));
      const Bytes b = Converter<Bytes>::convert(item.get());
      out.views.push_back(b.span());
      out.items.push_back(std::move(item));
    }
    return out;
  }
};

template <>
struct Converter<JobIds> {
  // None becomes an empty optional; any other item must convert as a string.
  static JobIds convert(PyObject* o) {
    require_sequence(o);
    const std::size_t n = item_count(o);
    JobIds out;
    out.ids.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      Ref item = check(PySequence_GetItem(o, static_cast<Py_ssize_t>(i)));
      if (item.get() == Py_None) out.ids.emplace_back();
      else out.ids.emplace_back(Converter<std::string>::convert(item.get()));
    }
    return out;
  }
};

namespace {

// Case numbers follow the alternative order of SurfaceValues (half, f32, int16, then f64 as the
// default); a mismatch would make std::get throw bad_variant_access. Both 16-bit kinds share the
// 16-bit builder, and an int16 column's divisor and validity are not carried here.
Ref values_bytes(SurfaceValues&& values) {
  switch (values.index()) {
    case 0:
      return pybytes_from_vec16(std::move(std::get<F16Values>(values).values));
    case 1:
      return pybytes_from_vec32(std::move(std::get<F32Values>(values).values));
    case 2:
      return pybytes_from_vec16(std::move(std::get<I16Values>(values).values));
    default:
      return pybytes_from_vec64(std::move(std::get<F64Values>(values).values));
  }
}

Ref byte_list(std::vector<std::uint8_t>&& v) { return pybytes_from_vec(std::move(v)); }

// A value column left in a frame, written once, straight into the bytes the host gets.
Ref frame_values_bytes(const surface_archive::FrameValueColumn& column) {
  // Bytes needed are cells times the dtype's width, e.g. 1000 cells of a 2-byte dtype give a
  // 2000-byte object, which write_frame_values fills in place with no intermediate vector.
  const std::size_t width = binary_frame::dtype_width(column.values.dtype);
  FreshBytes out = fresh_bytes(static_cast<std::size_t>(column.cells) * width);
  surface_archive::write_frame_values(column, out.data);
  return std::move(out.object);
}

// Each positions entry becomes its own bytes object of the floats' native bytes, 4 per float, so 9
// floats give 36 bytes; the table's columns are moved out.
Ref triangles_dict(sj::CellTriangleTable&& t, std::vector<std::vector<float>>&& positions) {
  Ref d = new_dict();
  dict_set(d.get(), k::kCellOffsets, pybytes_from_vec32(std::move(t.triangles)));
  dict_set(d.get(), k::kDrawn, byte_list(std::move(t.drawn)));
  dict_set(d.get(), k::kGroupSurfaces, pybytes_from_vec32(std::move(t.group_surfaces)));
  dict_set(d.get(), k::kGroupTriangles, pybytes_from_vec32(std::move(t.group_triangles)));
  dict_set(d.get(), k::kGroupEngaged, byte_list(std::move(t.group_engaged)));
  dict_set(d.get(), k::kAnchors, pybytes_from_vec64(std::move(t.anchors)));
  dict_set(d.get(), k::kPositions, to_list(positions, [](const std::vector<float>& p) {
             return to_bytes({reinterpret_cast<const std::uint8_t*>(p.data()), p.size() * sizeof(float)});
           }));
  return d;
}

}  // namespace

// The join as the host's dict; every column is copied once and freed.
Ref surface_join_dict(sj::SurfaceJoin&& j, std::vector<std::vector<float>>&& positions,
                      const surface_archive::FrameValueColumn* values_in_frame = nullptr) {
  // Columns are moved out of j as they are set, so any read of a column must come before its move;
  // with values_in_frame given, the value column and its companions come from the frame and
  // j.values is left alone.
  Ref d = new_dict();
  dict_set(d.get(), k::kFallbackReasons,
           to_list(sj::fallback_reasons(j.fallbacks), [](const std::string& r) { return to_str(r); }));
  // The surface count is the length of area, read here before area is moved out further down.
  dict_set(d.get(), k::kSurfaceCount, to_int(static_cast<std::uint64_t>(j.area.size())));
  std::vector<std::string_view> ids;
  // Ids are one text plus count + 1 offsets, id r spanning [offsets[r], offsets[r + 1]); ids "ab"
  // and "c" give text "abc" and offsets 0, 2, 3. No offsets at all give no ids.
  ids.reserve(j.id_offsets.empty() ? 0 : j.id_offsets.size() - 1);
  for (std::size_t r = 0; r + 1 < j.id_offsets.size(); ++r) {
    ids.push_back(std::string_view(j.id_text).substr(j.id_offsets[r], j.id_offsets[r + 1] - j.id_offsets[r]));
  }
  dict_set(d.get(), k::kIds, to_list(ids, [](std::string_view id) { return to_str(id); }));
  dict_set(d.get(), k::kOrigin, pybytes_from_vec64(std::move(j.origin)));
  dict_set(d.get(), k::kUAxis, pybytes_from_vec64(std::move(j.u_axis)));
  dict_set(d.get(), k::kVAxis, pybytes_from_vec64(std::move(j.v_axis)));
  dict_set(d.get(), k::kGridSize, pybytes_from_vec64(std::move(j.grid_size)));
  dict_set(d.get(), k::kArea, pybytes_from_vec64(std::move(j.area)));
  dict_set(d.get(), k::kMean, pybytes_from_vec64(std::move(j.mean)));
  dict_set(d.get(), k::kPeak, pybytes_from_vec64(std::move(j.peak)));
  // The dtype word comes from the frame's column when the values stay in the frame, otherwise from
  // the variant held in j.values.
  const WireDtype dtype =
      values_in_frame ? surface_archive::frame_values_dtype(*values_in_frame) : surface_values_dtype(j.values);
  dict_set(d.get(), k::kValuesDtype, to_str(kHostDtypeCodes.word(dtype)));
  // Three cases: a frame int16 column gives its divisor and the first ceil(cells / 8) bitmap
  // bytes, e.g. 10 cells give 2 bytes; an int16 j.values without a frame gives its own divisor and
  // validity; anything else gets divisor 1 and None.
  if (values_in_frame && dtype == WireDtype::I16) {
    const std::size_t bitmap = static_cast<std::size_t>((values_in_frame->cells + 7) / 8);
    dict_set(d.get(), k::kValueDivisor, to_int(static_cast<std::uint64_t>(values_in_frame->divisor)));
    dict_set(d.get(), k::kValuesValid, to_bytes(values_in_frame->validity.first(bitmap)));
  } else if (auto* i16 = std::get_if<I16Values>(&j.values); i16 && !values_in_frame) {
    dict_set(d.get(), k::kValueDivisor, to_int(static_cast<std::uint64_t>(i16->divisor)));
    // valid is moved out here, before values_bytes consumes j.values further down.
    dict_set(d.get(), k::kValuesValid, byte_list(std::move(i16->valid)));
  } else {
    dict_set(d.get(), k::kValueDivisor, to_int(std::uint64_t{1}));
    dict_set(d.get(), k::kValuesValid, none());
  }
  dict_set(d.get(), k::kValues,
           values_in_frame ? frame_values_bytes(*values_in_frame) : values_bytes(std::move(j.values)));
  dict_set(d.get(), k::kCellArea, pybytes_from_vec32(std::move(j.cell_area)));
  dict_set(d.get(), k::kNu, pybytes_from_vec32(std::move(j.nu)));
  dict_set(d.get(), k::kNv, pybytes_from_vec32(std::move(j.nv)));
  dict_set(d.get(), k::kCellOffsets, pybytes_from_vec32(std::move(j.cell_offsets)));
  dict_set(d.get(), k::kCellAreaState, byte_list(std::move(j.cell_area_state)));
  // An empty offsets column marks a join without outlines, and both keys are then None rather than
  // empty bytes.
  if (j.outline_offsets.empty()) {
    dict_set(d.get(), k::kOutline, none());
    dict_set(d.get(), k::kOutlineOffsets, none());
  } else {
    dict_set(d.get(), k::kOutline, pybytes_from_vec32(std::move(j.outline)));
    dict_set(d.get(), k::kOutlineOffsets, pybytes_from_vec32(std::move(j.outline_offsets)));
  }
  dict_set(d.get(), k::kExtraJson, to_str(sj::extras_json(j.extras)));
  std::string aggregates;
  j.aggregates.write(aggregates);
  dict_set(d.get(), k::kAggregatesJson, to_str(aggregates));
  dict_set(d.get(), k::kMinLegend, to_float(j.min_legend));
  dict_set(d.get(), k::kMaxLegend, to_float(j.max_legend));
  dict_set(d.get(), k::kSensorCount, to_int(j.sensor_count));
  // positions are used only with a triangle table; without one they are dropped with the call.
  dict_set(d.get(), k::kTriangles,
           j.triangles ? triangles_dict(std::move(*j.triangles), std::move(positions)) : none());
  dict_set(d.get(), k::kFallbacks, to_list(j.fallbacks, [](const sj::JoinFallback& f) {
             return tuple_of(to_int(f.job), to_str(f.reason), f.detail ? to_str(*f.detail) : none());
           }));
  dict_set(d.get(), k::kJobOrder, to_list(j.job_order, [](std::uint64_t g) { return to_int(g); }));
  return d;
}

// Converts every argument with the lock held, runs the join with it released, then builds the dict
// with it held again; the SurfaceJoinInputs only borrow the converted vectors and archive spans,
// which live until the return.
OM_FUNCTION(join_surface_jobs,
            "(archives, entry_ids, anchors, *, max_total_bytes, max_metadata_bytes, max_cells, "
            "max_triangle_values, store=None, job_ids=None, emit_cell_tris=False)") {
  const HeldArchives archives = args.get<HeldArchives>("archives");
  const auto entry_ids = args.get<std::vector<std::string>>("entry_ids");
  const auto anchors = args.get<std::vector<double>>("anchors");
  surface_archive::SurfaceReadLimits limits;
  limits.max_total_bytes = args.get<std::uint64_t>("max_total_bytes");
  limits.max_metadata_bytes = args.get<std::uint32_t>("max_metadata_bytes");
  limits.max_cells = args.get<std::uint64_t>("max_cells");
  limits.max_triangle_values = args.get<std::uint64_t>("max_triangle_values");
  const auto store = args.get<std::optional<CaptureStoreArg>>("store");
  const auto job_ids = args.get<std::optional<JobIds>>("job_ids");
  const bool emit = args.get<bool>("emit_cell_tris");

  sj::SurfaceJoinInputs in;
  in.archives = archives.views;
  in.entry_ids = entry_ids;
  in.anchors = anchors;
  if (job_ids) in.job_ids = std::span<const std::optional<std::string>>(job_ids->ids);
  in.limits = limits;
  in.store = store ? store->state : nullptr;
  in.emit_cell_tris = emit;
  // collect_allocator runs inside the lock-free region, only when the join succeeded, with the
  // run's decoded byte count; a failed join's error ends the call before the test seam or the
  // dict.
  sj::SurfaceJoinRun run = unwrap(without_gil([&] {
    auto r = sj::run_surface_join(in);
    if (r) collect_allocator(r.value().decoded_bytes);
    return r;
  }));
  if (join_dict_fails_for_tests.load()) {
    PyErr_NoMemory();
    throw PyErrorSet{};
  }
  // No frame is passed, so the value column and its companions come from run.join.values.
  Ref dict = surface_join_dict(std::move(run.join), std::move(run.positions));
  // Released only once the dict exists: a failure while building it leaves every job stored.
  if (store) sj::release_joined_jobs(*store->state, run.consumed);
  return dict;
}

namespace {

// Copies the flat run from not_contiguous_error into an owned vector, so the SurfaceJoin handed to
// the encoder holds no pointer into host arrays.
template <class T>
std::vector<T> owned_copy(const numpy::BorrowedArray& a) {
  const std::span<const T> flat = numpy::not_contiguous_error<T>(a);
  return {flat.begin(), flat.end()};
}

std::vector<double> copy_f64_array(std::string_view name, PyObject* o) {
  return owned_copy<double>(numpy::extract_f64_array(name, o));
}
std::vector<std::uint32_t> copy_u32_array(std::string_view name, PyObject* o) {
  return owned_copy<std::uint32_t>(numpy::extract_u32_array(name, o));
}

// A frame written straight into the bytes object the host gets. The host failing to make it
// (MemoryError) places nothing and keeps the host's error, which the caller raises in place of
// the writer's refusal: running out of memory is no limit of the frame.
class HostBytesOutput final : public binary_frame::FrameOutput {
 public:
  // An oversized request returns an empty span without setting host_failed, leaving the writer's
  // own refusal to stand; only a host failure sets the flag.
  std::span<std::uint8_t> place(std::size_t n) override {
    if (n > static_cast<std::size_t>(PY_SSIZE_T_MAX)) return {};
    try {
      if (columns_bytes_fail_for_tests.load(std::memory_order_relaxed)) {
        PyErr_NoMemory();
        throw PyErrorSet{};
      }
      FreshBytes fresh = fresh_bytes(n);
      bytes = std::move(fresh.object);
      return fresh.data;
    } catch (const PyErrorSet&) {
      host_failed = true;
      return {};
    }
  }
  Ref bytes;
  bool host_failed = false;
};

// The host's value column read where it lies: it outlives the write.
surface_archive::SurfaceValuesView borrowed_values(const HostValueColumn& host) {
  // Maps each render column alternative to the archive view of the same kind, with f64 as the last
  // case; the views borrow host memory that the caller's HostValueColumn keeps alive.
  const surface_render::ValueColumn column = check_contiguous(host);
  if (const auto* h = std::get_if<surface_render::HalfColumn>(&column)) return surface_archive::F16ValuesView{h->values};
  if (const auto* f = std::get_if<surface_render::F32Column>(&column)) return surface_archive::F32ValuesView{f->values};
  if (const auto* i = std::get_if<surface_render::I16Column>(&column)) {
    return surface_archive::I16ValuesView{i->values, i->valid, i->divisor};
  }
  return surface_archive::F64ValuesView{std::get<surface_render::F64Column>(column).values};
}

}  // namespace

// Builds a SurfaceJoin from copies of the host columns, except the value column, which is borrowed
// in place, then has the blob encoder write straight into a new bytes object.
OM_FUNCTION(surface_columns_to_bytes,
            "(ids, origin, u_axis, v_axis, grid_size, area, mean, peak, nu, nv, cell_offsets, values, "
            "cell_area_state, cell_area, *, value_divisor=None, valid=None, layout_key=None)") {
  const auto ids = args.get<std::vector<std::string>>("ids");
  const auto layout_key = args.get<std::optional<std::string>>("layout_key");
  sj::SurfaceJoin j;
  std::uint64_t id_bytes = 0;
  // Summed as a 64-bit total so merged_id_bytes can refuse a sum too large for 32-bit offsets.
  for (const std::string& id : ids) id_bytes += id.size();
  // Ids past 32-bit offsets are refused before any column is copied.
  unwrap(sj::merged_id_bytes(id_bytes));
  // The same text-plus-offsets layout that surface_join_dict reads: a leading 0, then the running
  // length after each id, e.g. ids "ab", "c" give 0, 2, 3.
  j.id_offsets.reserve(ids.size() + 1);
  j.id_offsets.push_back(0);
  for (const std::string& id : ids) {
    j.id_text += id;
    j.id_offsets.push_back(static_cast<std::uint32_t>(j.id_text.size()));
  }
  j.origin = copy_f64_array("origin", args.object("origin"));
  j.u_axis = copy_f64_array("u_axis", args.object("u_axis"));
  j.v_axis = copy_f64_array("v_axis", args.object("v_axis"));
  j.grid_size = copy_f64_array("grid_size", args.object("grid_size"));
  j.area = copy_f64_array("area", args.object("area"));
  j.mean = copy_f64_array("mean", args.object("mean"));
  j.peak = copy_f64_array("peak", args.object("peak"));
  j.nu = copy_u32_array("nu", args.object("nu"));
  j.nv = copy_u32_array("nv", args.object("nv"));
  j.cell_offsets = copy_u32_array("cell_offsets", args.object("cell_offsets"));
  // host_values stays alive to the end of the call, since values below only borrows its arrays.
  const HostValueColumn host_values =
      surface_value_column(args.object("values"), args.object("value_divisor"), args.object("valid"));
  const surface_archive::SurfaceValuesView values = borrowed_values(host_values);
  j.cell_area_state = owned_copy<std::uint8_t>(numpy::extract_u8_array("cell_area_state", args.object("cell_area_state")));
  j.cell_area = owned_copy<float>(numpy::extract_f32_array("cell_area", args.object("cell_area")));
  HostBytesOutput out;
  auto encoded = surface_columns_blob::encode_surface_columns_blob(
      std::move(j), values, layout_key ? std::optional<std::string_view>(*layout_key) : std::nullopt, out);
  // host_failed is checked before the encoder's result, so the MemoryError still pending from
  // place is the one raised.
  if (out.host_failed) throw PyErrorSet{};
  unwrap(std::move(encoded));
  return std::move(out.bytes);
}

OM_FUNCTION(surface_columns_from_bytes, "(data)") {
  const Bytes data = args.get<Bytes>("data");
  sj::ColumnsBlobRead read = unwrap(sj::join_columns_blob(data.span(), true));
  // The blob's value column may stay in its frame; the pointer into read stays valid because read
  // lives until the return.
  Ref dict = surface_join_dict(std::move(read.join), {}, read.values_in_frame ? &*read.values_in_frame : nullptr);
  // The layout key sits outside SurfaceJoin, so it is set on the dict afterwards, None when the
  // blob holds none.
  dict_set(dict.get(), k::kLayoutKey, read.layout_key ? to_str(*read.layout_key) : none());
  return dict;
}

}  // namespace om::py
