// A test-only extension module: reaches boundary and kernel paths that the public module has no
// reason to expose. Built with the C++ tests, never installed.

#include <Python.h>

#include <algorithm>
#include <chrono>
#include <tuple>
#include <cstring>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "analytical/gbxml/constructions.h"
#include "analytical/gbxml/mod.h"
#include "base64/base64.h"
#include "boundary/classes.h"
#include "boundary/function.h"
#include "boundary/pool_limit.h"
#include "boundary/registry.h"
#include "bin_encoding/bin_blob.h"
#include "binary_frame/frame_reader.h"
#include "binary_geometry/geometry_artifact.h"
#include "binary_geometry/geometry_table.h"
#include "boundary/results.h"
#include "boundary/numpy_arrays.h"
#include "surface_render/layout_outline.h"
#include "json/json_reader.h"
#include "surface_columns.h"
#include "surface_columns_blob/surface_columns_blob.h"
#include "core/half_float.h"
#include "core/message.h"
#include "core/quoted_form_table.h"
#include "core/fault_seams.h"
#include "core/parallel.h"
#include "capture/capture_document.h"
#include "extrude/footprint_extrusion.h"
#include "facade_layout/facade_layout_export_io.h"
#include "json/json_reader.h"
#include "site.h"
#include "tessellate/ear_clip.h"
#include "terrain/drape.h"
#include "terrain/terrain_sampler.h"
#include "tiling/tile_generation.h"
#include "trees/hstore.h"
#include "site.h"
#include "site/site_arena.h"
#include "synthesis/occluder.h"
#include "synthesis/synthesis_output.h"
#include "functions.h"
#include "site_terrain.h"
#include "surface_join.h"
#include "surface_join_union/surface_join_run.h"

namespace om::py {

// Throws from inside kernel work, with the lock released, as a defect would.
OM_FUNCTION(throw_in_kernel, "(kind)") {
  const std::string kind = args.get<std::string>("kind");
  without_gil([&] {
    if (kind == "bad_alloc") throw std::bad_alloc();
    if (kind == "bad_array_new_length") throw std::bad_array_new_length();
    if (kind == "int") throw 42;
    throw std::runtime_error("kernel invariant broken: " + kind);
  });
  return none();
}

// Widens little-endian half floats through the chosen path ("hardware" or "software").
OM_FUNCTION(widen_f16, "(data, path)") {
  const Bytes data = args.get<Bytes>("data");
  const std::string path = args.get<std::string>("path");
  if (path == "hardware" && !half_float_hardware()) raise(PyExc_RuntimeError, "no F16C on this processor");
  const std::size_t n = data.size / 2;
  std::vector<std::uint16_t> in(n);
  std::memcpy(in.data(), data.data, n * 2);
  std::vector<float> out(n);
  widen_f16(in.data(), out.data(), n, path == "hardware" ? HalfPath::Hardware : HalfPath::Software);
  return pybytes_from_vec32(std::move(out));
}

// The bytes a document argument hands to the kernel.
OM_FUNCTION(document_bytes, "(document)") {
  const Document doc = args.get<Document>("document");
  return to_bytes(doc.bytes());
}

// Reads a document argument with the module's JSON reader and returns its node count: the
// reader alone, for the benchmarks (the public functions go on to write and hash).
OM_FUNCTION(parse_json, "(document)") {
  const Document doc = args.get<Document>("document");
  auto parsed = without_gil([&] { return json::parse(doc.text); });
  if (!parsed.ok()) raise(PyExc_ValueError, parsed.error().message());
  return to_int(static_cast<std::uint64_t>(parsed.value().node_count()));
}

// Exercises every converter kind; returns what the kernel received.
OM_FUNCTION(convert_all, "(a, b, /, c=None, *, d=False, e=0.5, f=None, g=None)") {
  const auto a = args.get<std::uint32_t>("a");
  const auto b = args.get<std::int16_t>("b");
  const auto c = args.get<std::optional<std::string>>("c");
  const bool d = args.get<bool>("d");
  const double e = args.get<double>("e");
  const auto f = args.get<std::optional<std::array<double, 3>>>("f");
  const auto g = args.get<std::optional<std::vector<std::uint8_t>>>("g");
  return tuple_of(to_int(std::uint64_t{a}), to_int(std::int64_t{b}), c ? to_str(*c) : none(),
                  to_bool(d), to_float(e),
                  f ? tuple_of(to_float((*f)[0]), to_float((*f)[1]), to_float((*f)[2])) : none(),
                  g ? to_bytes(*g) : none());
}

// A flag open to NumPy booleans beside one that takes only bool, and a default of each kind
// the signature can write.
OM_FUNCTION(flags, "(numpy_flag, plain_flag=False, *, n=-7, x=2.5e-3, s='tile', t=\"f32\", u=None)") {
  const BoolOrNumpy a = args.get<BoolOrNumpy>("numpy_flag");
  const bool b = args.get<bool>("plain_flag");
  return tuple_of(to_bool(a.value), to_bool(b), Ref::borrow(args.object("n")), Ref::borrow(args.object("x")),
                  Ref::borrow(args.object("s")), Ref::borrow(args.object("t")), Ref::borrow(args.object("u")));
}

// Decodes a `*_bin` blob ("raw" or "deflate") with the lock released, as the wire readers do;
// the public module reaches only the raw form through its blob functions. With `length_only`
// the decoded size comes back instead of a copy of the bytes (for timing the decoder alone).
OM_FUNCTION(decode_bin_blob, "(text, encoding, length_only=False)") {
  const Bytes text = args.get<Bytes>("text");
  const std::string encoding = args.get<std::string>("encoding");
  const bool length_only = args.get<bool>("length_only");
  const auto e = encoding == "deflate" ? wire::BinEncoding::Deflate : wire::BinEncoding::Raw;
  auto decoded = unwrap(without_gil([&] { return wire::decode_bin_blob(text.view(), e); }));
  if (length_only) return to_int(std::uint64_t{decoded.size()});
  return to_bytes(decoded.span());
}

// The base64 decoder alone through one loop ("auto", "portable", "sse4.1", "avx2"), into a
// buffer kept between calls so that only decoding is timed: the whole text as decode_into does
// it (slices on the pool), or with `one_thread` as a single piece on the calling thread.
// Returns the decoded size; raises for a path the processor lacks or a refused text.
OM_FUNCTION(base64_decode, "(text, path, one_thread=False)") {
  const Bytes text = args.get<Bytes>("text");
  const std::string name = args.get<std::string>("path");
  const bool one_thread = args.get<bool>("one_thread");
  const base64::DecodePath path = name == "portable" ? base64::DecodePath::Portable
                                  : name == "sse4.1" ? base64::DecodePath::Sse41
                                  : name == "avx2"   ? base64::DecodePath::Avx2
                                                     : base64::DecodePath::Auto;
  if (!base64::decode_path_supported(path)) raise(PyExc_RuntimeError, "no " + name + " on this processor");
  static std::mutex mutex;
  static std::vector<std::uint8_t> buffer;
  auto decoded = without_gil([&]() -> Result<std::size_t, std::string> {
    const std::lock_guard<std::mutex> lock(mutex);
    auto size = base64::decoded_size(text.view());
    if (!size) return fail(size.error().message());
    if (buffer.size() < size.value()) buffer.resize(size.value());
    auto r = one_thread ? base64::decode_piece(text.view(), 0, text.size, buffer.data(), path)
                        : base64::decode_into(text.view(), buffer.data(), path);
    if (!r) return fail(r.error().message());
    return size.value();
  });
  if (!decoded) raise(PyExc_ValueError, decoded.error());
  return to_int(std::uint64_t{decoded.value()});
}

// Reads a frame under the given limits, as the result decoders do, with the lock released.
// Returns (family, metadata, [(role, dtype, count, offset), ...]): the section views as
// positions, so the caller pays nothing per section byte.
OM_FUNCTION(parse_frame, "(frame, max_total_bytes, max_elements_per_section, max_metadata_bytes, "
                         "max_sections, max_metadata_depth)") {
  const Bytes bytes = args.get<Bytes>("frame");
  const binary_frame::FrameLimits limits{args.get<std::uint64_t>("max_total_bytes"),
                                  args.get<std::uint64_t>("max_elements_per_section"),
                                  args.get<std::uint32_t>("max_metadata_bytes"),
                                  args.get<std::uint32_t>("max_sections"),
                                  args.get<std::uint16_t>("max_metadata_depth")};
  const binary_frame::OmbfFrame f = unwrap(without_gil([&] { return binary_frame::parse_frame(bytes.span(), limits); }));
  const auto sections = binary_frame::collect_frame_sections(f);
  return tuple_of(to_int(std::uint64_t{static_cast<std::uint16_t>(f.family)}), to_str(f.metadata),
                  to_list(sections, [&](const binary_frame::FrameSection& s) {
                    return tuple_of(to_int(std::uint64_t{s.role}),
                                    to_int(std::uint64_t{static_cast<std::uint8_t>(s.dtype)}),
                                    to_int(s.count),
                                    to_int(static_cast<std::uint64_t>(s.bytes.data() - bytes.data)));
                  }));
}

// Runs fn() while `array` is held for writing through the boundary's hold table.
OM_FUNCTION(hold_array_for_writing, "(array, fn)") {
  PyObject* array = args.object("array");
  if (!numpy::is_ndarray(array)) raise(PyExc_TypeError, "not an ndarray");
  std::optional<numpy::ArrayHold> hold = numpy::ArrayHold::take(array, numpy::ArrayHold::Mode::Write);
  if (!hold) raise(PyExc_ValueError, "The given array is already borrowed");
  return check(PyObject_CallObject(args.object("fn"), nullptr));
}

OM_FUNCTION_NOARGS(array_holds) { return to_int(std::uint64_t{numpy::holds_in_table()}); }

// gather_layout_outline over [(key, outline floats), ...] in layout order.
OM_FUNCTION(gather_layout_outline, "(frames, ids)") {
  const auto frames = args.get<std::vector<std::tuple<std::string, std::vector<double>>>>("frames");
  const auto ids = args.get<std::vector<std::string>>("ids");
  std::vector<std::vector<float>> outlines;
  std::vector<surface_render::LayoutFrameOutline> layout;
  for (const auto& [key, o] : frames) outlines.emplace_back(o.begin(), o.end());
  for (std::size_t i = 0; i < frames.size(); ++i) layout.push_back({std::get<0>(frames[i]), outlines[i]});
  std::vector<std::string_view> id_views(ids.begin(), ids.end());
  auto g = unwrap(surface_render::gather_layout_outline(layout, id_views));
  return tuple_of(pybytes_from_vec(std::move(g.outline)), pybytes_from_vec(std::move(g.offsets)));
}

// encode_surface_columns_blob over columns given as the join would hold them. `ids` is a list of
// str, or with `id_ends` the id text as bytes; `extras` adds that many extra-field records and
// `aggregates` (a JSON object of groups) is folded in as the join folds a job's.
OM_FUNCTION(surface_columns_blob,
            "(ids, origin, u_axis, v_axis, grid_size, area, mean, peak, nu, nv, cell_offsets, values, "
            "cell_area_state, cell_area, *, value_divisor=None, valid=None, layout_key=None, "
            "id_ends=None, extras=0, aggregates=None, min_legend=0.0, max_legend=0.0, sensor_count=0)") {
  surface_join::SurfaceJoin j;
  const auto copy = []<class T>(std::vector<T>& out, const numpy::BorrowedArray& a) {
    const std::span<const T> run = a.template flat<T>();
    out.assign(run.begin(), run.end());
  };
  if (given(args.object("id_ends"))) {
    const Bytes text = args.get<Bytes>("ids");
    j.id_text.assign(reinterpret_cast<const char*>(text.data), text.size);
    copy(j.id_offsets, numpy::extract_u32_array("id_ends", args.object("id_ends")));
  } else {
    j.id_offsets.push_back(0);
    for (const std::string& id : read_surface_ids(args.object("ids"))) {
      j.id_text += id;
      j.id_offsets.push_back(static_cast<std::uint32_t>(j.id_text.size()));
    }
  }
  copy(j.origin, numpy::extract_f64_array("origin", args.object("origin")));
  copy(j.u_axis, numpy::extract_f64_array("u_axis", args.object("u_axis")));
  copy(j.v_axis, numpy::extract_f64_array("v_axis", args.object("v_axis")));
  copy(j.grid_size, numpy::extract_f64_array("grid_size", args.object("grid_size")));
  copy(j.area, numpy::extract_f64_array("area", args.object("area")));
  copy(j.mean, numpy::extract_f64_array("mean", args.object("mean")));
  copy(j.peak, numpy::extract_f64_array("peak", args.object("peak")));
  copy(j.nu, numpy::extract_u32_array("nu", args.object("nu")));
  copy(j.nv, numpy::extract_u32_array("nv", args.object("nv")));
  copy(j.cell_offsets, numpy::extract_u32_array("cell_offsets", args.object("cell_offsets")));
  copy(j.cell_area_state, numpy::extract_u8_array("cell_area_state", args.object("cell_area_state")));
  copy(j.cell_area, numpy::extract_f32_array("cell_area", args.object("cell_area")));
  const HostValueColumn column =
      surface_value_column(args.object("values"), args.object("value_divisor"), args.object("valid"));
  j.values = std::visit(
      [](const auto& v) -> SurfaceValues {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, surface_render::HalfColumn>) {
          return F16Values{{v.values.begin(), v.values.end()}};
        } else if constexpr (std::is_same_v<V, surface_render::F32Column>) {
          return F32Values{{v.values.begin(), v.values.end()}};
        } else if constexpr (std::is_same_v<V, surface_render::F64Column>) {
          return F64Values{{v.values.begin(), v.values.end()}};
        } else {
          return I16Values{{v.values.begin(), v.values.end()}, {v.valid.begin(), v.valid.end()}, v.divisor};
        }
      },
      check_contiguous(column));
  j.extras.resize(args.get<std::uint32_t>("extras"), surface_join::SurfaceExtra{0, "{}"});
  const auto aggregates = args.get<std::optional<std::string>>("aggregates");
  std::optional<json::Document> doc;
  if (aggregates) {
    doc = unwrap(json::parse(*aggregates));
    const auto members = doc->root().members();
    const std::vector<json::Member> groups(members.begin(), members.end());
    if (auto r = area_surface::accumulate_aggregates(j.aggregates, groups, "hooks"); !r) {
      throw KernelRefusal{r.error().message()};
    }
  }
  j.min_legend = args.get<double>("min_legend");
  j.max_legend = args.get<double>("max_legend");
  j.sensor_count = args.get<std::uint64_t>("sensor_count");
  const auto key = args.get<std::optional<std::string>>("layout_key");
  RawBuffer blob = unwrap(surface_columns_blob::encode_surface_columns_blob(
      j, key ? std::optional<std::string_view>(*key) : std::nullopt));
  return to_bytes(blob.span());
}

OM_FUNCTION_NOARGS(half_float_hardware) { return to_bool(om::half_float_hardware()); }

// Caps the worker pools of this module and of ombrival_core until the next call; 0 lifts the
// cap. Returns what a loop of ombrival_core may use.
OM_FUNCTION(limit_threads, "(n)") {
  const auto n = args.get<std::uint32_t>("n");
  limit_threads_for_tests(n);
  Ref module = Ref::steal(PyImport_ImportModule(om::py::kModuleName));
  if (!module) throw PyErrorSet{};
  Ref capsule = Ref::steal(PyObject_GetAttrString(module.get(), om::py::kPoolLimitAttribute));
  if (!capsule) throw PyErrorSet{};
  const auto* api = static_cast<const om::py::PoolLimit*>(
      PyCapsule_GetPointer(capsule.get(), om::py::kPoolLimitCapsule));
  if (!api) throw PyErrorSet{};
  return to_int(static_cast<std::uint64_t>(api->limit_threads(n)));
}

// The byte sum of `data`, taken with the lock released. The hooks module adds it in the classic
// convention (a tuple and a dict), which hosts from 3.10 on no longer use for the module's own
// functions, so that path's handling of a shared keyword dict stays under test.
OM_FUNCTION(byte_sum_classic, "(data)") {
  const Bytes data = args.get<Bytes>("data");
  const std::uint64_t sum = without_gil([&] {
    std::uint64_t s = 0;
    for (std::size_t i = 0; i < data.size; ++i) s += data.data[i];
    return s;
  });
  return to_int(sum);
}

// A test-only class: a tally that threads add to with the lock released. It guards itself, as
// every kernel object a lock-releasing method shares must.
struct Tally {
  static inline std::atomic<int> alive{0};
  std::mutex mutex;
  std::uint64_t total = 0;
  std::vector<std::uint64_t> parts;

  explicit Tally(std::uint64_t start) : total(start) { ++alive; }
  ~Tally() { --alive; }
  Tally(const Tally&) = delete;
  Tally& operator=(const Tally&) = delete;
};

OM_CLASS(Tally, Tally);

OM_CONSTRUCTOR(Tally, "(start=0)") { return std::make_unique<Tally>(args.get<std::uint64_t>("start")); }

OM_METHOD_DOC(Tally, add, "(n, *, times=1)", "Adds `n`, `times` times, with the lock released.") {
  const auto n = args.get<std::uint32_t>("n");
  const auto times = args.get<std::uint32_t>("times");
  if (n == 0) throw KernelRefusal{"nothing to add"};
  without_gil([&] {
    for (std::uint32_t i = 0; i < times; ++i) {
      const std::lock_guard lock(self.mutex);
      self.total += n;
      self.parts.push_back(n);
    }
  });
  return none();
}

// (total, number of parts, sum of parts): the three agree unless the tally was corrupted.
OM_METHOD(Tally, snapshot, "()") {
  const std::lock_guard lock(self.mutex);
  std::uint64_t sum = 0;
  for (std::uint64_t p : self.parts) sum += p;
  return tuple_of(to_int(self.total), to_int(std::uint64_t{self.parts.size()}), to_int(sum));
}

OM_CLASS_TYPE(Tally, "_ombrival_test_hooks", "A tally for the tests of classes.", &method_Tally_add,
              &method_Tally_snapshot);

// A class the host cannot instantiate: its instances come from a function.
OM_CLASS(Handle, Tally);
OM_METHOD(Handle, total, "()") {
  const std::lock_guard lock(self.mutex);
  return to_int(self.total);
}
OM_CLASS_TYPE_NO_CONSTRUCTOR(Handle, nullptr, "A handle made by `make_handle`.", &method_Handle_total);

OM_FUNCTION(make_handle, "(total)") {
  return new_instance(class_Handle, std::make_unique<Tally>(args.get<std::uint64_t>("total")));
}

OM_FUNCTION_NOARGS(tallies_alive) { return to_int(std::int64_t{Tally::alive.load()}); }

// The triangulator alone: xy as little-endian doubles, hole starts as a list.
OM_FUNCTION(ear_clip, "(xy, hole_starts)") {
  const Bytes xy = args.get<Bytes>("xy");
  const auto holes = args.get<std::vector<std::uint32_t>>("hole_starts");
  std::vector<double> values(xy.size / sizeof(double));
  if (!values.empty()) std::memcpy(values.data(), xy.data, values.size() * sizeof(double));
  auto triangles = without_gil([&] { return tessellate::ear_clip(values, holes); });
  return pybytes_from_vec(unwrap(std::move(triangles)));
}

// Footprint extrusion over a FeatureCollection text: (mesh map JSON, attributes JSON).
OM_FUNCTION(extrude_footprints, "(collection, origin_lon, origin_lat, default_height)") {
  const Text text = args.get<Text>("collection");
  const double lon = args.get<double>("origin_lon");
  const double lat = args.get<double>("origin_lat");
  const double height = args.get<double>("default_height");
  auto doc = json::parse(text.text);
  if (!doc.ok()) throw KernelRefusal{doc.error().message()};
  const auto features = doc.value().root().find("features");
  if (!doc.value().root().is_object() || !features || !features->is_array()) {
    throw KernelRefusal{extrude::ExtrusionError::not_a_feature_collection().message()};
  }
  std::vector<json::Value> items;
  for (json::Value f : features->elements()) items.push_back(f);
  auto built = unwrap(extrude::extrude_feature_collection(items, lon, lat, height));
  std::string meshes, attributes;
  extrude::write_building_mesh_map(built, meshes);
  extrude::write_building_attributes(built, attributes);
  return tuple_of(to_str(meshes), to_str(attributes));
}


namespace {

std::vector<double> f64_values(const Bytes& b) {
  std::vector<double> v(b.size / sizeof(double));
  if (!v.empty()) std::memcpy(v.data(), b.data, v.size() * sizeof(double));
  return v;
}

std::string_view text_at(json::Value op, std::uint32_t i) {
  std::uint32_t k = 0;
  for (json::Value e : op.elements()) {
    if (k++ == i) {
      if (!e.is_string()) throw KernelRefusal{"script: a text was expected"};
      return e.as_string();
    }
  }
  throw KernelRefusal{"script: an operation is too short"};
}

json::Value value_at(json::Value op, std::uint32_t i) {
  std::uint32_t k = 0;
  for (json::Value e : op.elements()) {
    if (k++ == i) return e;
  }
  throw KernelRefusal{"script: an operation is too short"};
}

// Runs the table operations of a script (a JSON array of operations, each an array):
// ["mesh_group", name], ["mesh", id, coordinate values, index values, attributes?],
// ["source_group", name], ["source", key, feature], ["registry", version],
// ["instances", template, [ids]]. Sensors come as f64 bytes beside it.
GeometryTable run_table_script(std::string_view script, bool whole_floats,
                               const std::optional<Bytes>& sensor_points,
                               const std::optional<Bytes>& sensor_normals,
                               std::vector<std::unique_ptr<json::Document>>& keep) {
  auto parsed = json::parse(script);
  if (!parsed) throw KernelRefusal{parsed.error().message()};
  keep.push_back(std::make_unique<json::Document>(std::move(parsed).value()));
  const json::Value root = keep.back()->root();
  if (!root.is_array()) throw KernelRefusal{"script: an array of operations was expected"};
  GeometryTable table(whole_floats);
  for (json::Value op : root.elements()) {
    if (!op.is_array()) throw KernelRefusal{"script: an operation is an array"};
    const std::string_view name = text_at(op, 0);
    GeometryTable::Status s = Ok{};
    if (name == "mesh_group") {
      s = table.open_mesh_group(text_at(op, 1));
    } else if (name == "source_group") {
      s = table.open_source_group(text_at(op, 1));
    } else if (name == "mesh") {
      std::optional<json::Value> attributes;
      if (op.size() > 4) attributes = value_at(op, 4);
      s = table.push_mesh(text_at(op, 1), value_at(op, 2).as_u64(), value_at(op, 3).as_u64(),
                          attributes);
    } else if (name == "source") {
      s = table.push_source_entry(text_at(op, 1), value_at(op, 2));
    } else if (name == "registry") {
      table.set_registry_version(text_at(op, 1));
    } else if (name == "instances") {
      std::vector<json::Value> ids;
      for (json::Value id : value_at(op, 2).elements()) ids.push_back(id);
      s = table.push_instance_group(text_at(op, 1), ids);
    } else {
      throw KernelRefusal{"script: unknown operation"};
    }
    if (!s) throw KernelRefusal{s.error().message()};
  }
  if (sensor_points) {
    const std::vector<double> points = f64_values(*sensor_points);
    std::optional<std::vector<double>> normals;
    if (sensor_normals) normals = f64_values(*sensor_normals);
    std::optional<std::span<const double>> normal_span;
    if (normals) normal_span = std::span<const double>(*normals);
    if (auto s = table.push_sensors(points, normal_span); !s) throw KernelRefusal{s.error().message()};
  }
  return table;
}

}  // namespace

// A geometry table built from a script (see run_table_script) and encoded with the caller's
// f32 coordinates, u32 indices and f32 instance tuples; with metadata_only, the metadata text.
OM_FUNCTION(geometry_table, "(script, coordinates=None, indices=None, tuples=None, *, "
                            "max_total_bytes=1073741824, whole_floats=False, sensor_points=None, "
                            "sensor_normals=None, metadata_only=False)") {
  const Text script = args.get<Text>("script");
  const Bytes coordinates = args.get<std::optional<Bytes>>("coordinates").value_or(Bytes{});
  const Bytes indices = args.get<std::optional<Bytes>>("indices").value_or(Bytes{});
  const Bytes tuples = args.get<std::optional<Bytes>>("tuples").value_or(Bytes{});
  const auto max_total = args.get<std::uint64_t>("max_total_bytes");
  const bool whole = args.get<bool>("whole_floats");
  const auto points = args.get<std::optional<Bytes>>("sensor_points");
  const auto normals = args.get<std::optional<Bytes>>("sensor_normals");
  const bool metadata_only = args.get<bool>("metadata_only");
  std::vector<std::unique_ptr<json::Document>> keep;
  GeometryTable table = run_table_script(script.text, whole, points, normals, keep);
  if (metadata_only) return to_str(unwrap(write_geometry_metadata_v2(table)));
  auto frame = without_gil([&] {
    return std::move(table).encode(coordinates.span(), indices.span(), tuples.span(), max_total);
  });
  const RawBuffer bytes = unwrap(std::move(frame));
  return to_bytes({bytes.data(), bytes.size()});
}

// The artifact of a frame: (archive, artifact_digest, content_digest, encoding).
OM_FUNCTION(package_geometry_artifact, "(frame, deflated=None)") {
  const Bytes frame = args.get<Bytes>("frame");
  const auto deflated = args.get<std::optional<Bytes>>("deflated");
  std::optional<std::span<const std::uint8_t>> raw;
  if (deflated) raw = deflated->span();
  auto artifact = without_gil([&] { return package_geometry_artifact(frame.span(), raw); });
  const GeometryArtifact a = unwrap(std::move(artifact));
  return tuple_of(to_bytes({a.archive.data(), a.archive.size()}), to_str(a.artifact_digest),
                  to_str(a.content_digest), to_str(a.encoding));
}

// Sensor quantisation alone: (header JSON, point codes, normal codes) from f64 bytes.
OM_FUNCTION(quantise_sensors, "(points, normals=None)") {
  const Bytes points = args.get<Bytes>("points");
  const auto normals = args.get<std::optional<Bytes>>("normals");
  auto columns = without_gil([&] {
    const std::vector<double> p = f64_values(points);
    std::optional<std::vector<double>> n;
    if (normals) n = f64_values(*normals);
    std::optional<std::span<const double>> ns;
    if (n) ns = std::span<const double>(*n);
    return quantise_sensors(p, ns);
  });
  SensorColumns c = unwrap(std::move(columns));
  return tuple_of(to_str(write_sensor_header(c.header)), pybytes_from_vec16(std::move(c.points)),
                  pybytes_from_vec16(std::move(c.normals)));
}

namespace {

template <class T>
std::vector<T> lanes_of(const Bytes& b, const char* what) {
  if (b.size % sizeof(T) != 0) raise(PyExc_ValueError, std::string(what) + " is not whole values");
  std::vector<T> out(b.size / sizeof(T));
  if (b.size) std::memcpy(out.data(), b.data, b.size);
  return out;
}

}  // namespace

// Builds a terrain sampler over the buffers (f64 xyz, u32 triangles) and queries it at every
// point (f64 xy): (heights, found, ceilings, ceiling_found, shape) with the found lanes as bytes
// 0/1 and shape (cell_size, dense, min_cell_x, min_cell_y, cells_x, cells_y, side_count,
// listings); None when building refuses the mesh. `listing_budget` replaces the default bound.
// The slicings a SiteTerrain's cache has made. The instance comes from the public module, whose
// type object this module cannot name, so the type is recognised by its module and name.
OM_FUNCTION(site_terrain_slicings, "(terrain)") {
  PyObject* o = args.object("terrain");
  const Ref module = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), "__module__"));
  if (!module) throw PyErrorSet{};
  const Ref want = Ref::steal(PyUnicode_FromString(registered_class_module("SiteTerrain")));
  if (type_name_or(o, "") != "SiteTerrain" || PyObject_RichCompareBool(module.get(), want.get(), Py_EQ) != 1) {
    raise_cannot_convert(o, "SiteTerrain");
  }
  site::SiteTerrainData& data = *reinterpret_cast<Instance<SiteTerrainHandle>*>(o)->object->data;
  const std::lock_guard<std::mutex> lock(data.slice_mutex);
  return to_int(data.slicings);
}

OM_FUNCTION(terrain_sample, "(coordinates, indices, points, listing_budget=None)") {
  const auto coords = lanes_of<double>(args.get<Bytes>("coordinates"), "coordinates");
  const auto indices = lanes_of<std::uint32_t>(args.get<Bytes>("indices"), "indices");
  const auto points = lanes_of<double>(args.get<Bytes>("points"), "points");
  const auto budget = args.get<std::optional<std::uint64_t>>("listing_budget");
  const std::size_t n = points.size() / 2;
  std::vector<double> heights(n), ceilings(n);
  std::vector<std::uint8_t> found(n), ceiling_found(n);
  const auto sampler = without_gil([&] {
    auto s = terrain::TerrainSampler::build(coords, indices, budget);
    if (!s) return s;
    for (std::size_t i = 0; i < n; ++i) {
      const auto h = terrain::sample_terrain_height(*s, points[2 * i], points[2 * i + 1]);
      heights[i] = h.value_or(0.0);
      found[i] = h.has_value();
      const auto c = terrain::terrain_cell_ceiling(*s, points[2 * i], points[2 * i + 1]);
      ceilings[i] = c.value_or(0.0);
      ceiling_found[i] = c.has_value();
    }
    return s;
  });
  if (!sampler) return none();
  const auto& s = *sampler;
  return tuple_of(pybytes_from_vec64(std::move(heights)), pybytes_from_vec(std::move(found)),
                  pybytes_from_vec64(std::move(ceilings)), pybytes_from_vec(std::move(ceiling_found)),
                  tuple_of(to_float(s.cell_size()), to_bool(s.dense()), to_int(s.min_cell_x()),
                           to_int(s.min_cell_y()), to_int(s.cells_x()), to_int(s.cells_y()),
                           to_int(static_cast<std::uint64_t>(s.side_count())),
                           to_int(static_cast<std::uint64_t>(s.listing_count()))));
}

// Drapes solids (vertex f64 xyz bytes, triangle u32 bytes) and points (f64 xyz bytes) on the
// terrain of the buffers: (vertices, triangles, points, (seated, passthrough,
// skipped_off_terrain, skipped_non_finite, max_lift_m)); None when the terrain is malformed.
// `rounds` repeats the draping itself (benchmarks weigh it against the conversions).
OM_FUNCTION(drape, "(vertices, triangles, points, coordinates, indices, skirt_depth_m=0.5, "
                   "epsilon_m=1.0, mode='auto', edge_rule='clamp', base_follows_terrain=False, "
                   "rounds=1)") {
  const auto vertices = args.get<std::vector<Bytes>>("vertices");
  const auto triangles = args.get<std::vector<Bytes>>("triangles");
  const auto points = lanes_of<double>(args.get<Bytes>("points"), "points");
  const auto coords = lanes_of<double>(args.get<Bytes>("coordinates"), "coordinates");
  const auto indices = lanes_of<std::uint32_t>(args.get<Bytes>("indices"), "indices");
  terrain::DrapeOptions options;
  options.skirt_depth_m = args.get<double>("skirt_depth_m");
  options.epsilon_m = args.get<double>("epsilon_m");
  const auto mode = terrain::kDrapeModes.find(args.get<std::string>("mode"));
  const auto rule = terrain::kEdgeRules.find(args.get<std::string>("edge_rule"));
  if (!mode || !rule) raise(PyExc_ValueError, "unknown mode or edge rule");
  options.mode = *mode;
  options.edge_rule = *rule;
  options.base_follows_terrain = args.get<bool>("base_follows_terrain");
  const auto rounds = std::max<std::uint32_t>(args.get<std::uint32_t>("rounds"), 1);
  if (vertices.size() != triangles.size()) raise(PyExc_ValueError, "one triangle buffer per solid");
  std::vector<terrain::DrapeSolid> solids(vertices.size());
  for (std::size_t i = 0; i < solids.size(); ++i) {
    solids[i].vertices = lanes_of<double>(vertices[i], "vertices");
    solids[i].triangles = lanes_of<std::uint32_t>(triangles[i], "triangles");
  }
  auto result = without_gil([&]() -> std::optional<terrain::DrapeResult> {
    const auto sampler = terrain::build_terrain_sampler(coords, indices);
    if (!sampler) return std::nullopt;
    for (std::uint32_t k = 1; k < rounds; ++k) (void)terrain::drape_solids(solids, points, *sampler, options);
    return terrain::drape_solids(solids, points, *sampler, options);
  });
  if (!result) return none();
  const terrain::DrapeReport& r = result->report;
  Ref out_vertices = to_list(result->solids, [](const terrain::DrapeSolid& s) {
    return to_bytes({reinterpret_cast<const std::uint8_t*>(s.vertices.data()), s.vertices.size() * 8});
  });
  Ref out_triangles = to_list(result->solids, [](const terrain::DrapeSolid& s) {
    return to_bytes({reinterpret_cast<const std::uint8_t*>(s.triangles.data()), s.triangles.size() * 4});
  });
  return tuple_of(std::move(out_vertices), std::move(out_triangles), pybytes_from_vec64(std::move(result->points)),
                  tuple_of(to_int(r.seated), to_int(r.passthrough), to_int(r.skipped_off_terrain),
                           to_int(r.skipped_non_finite), to_float(r.max_lift_m)));
}

// The kernel state of a public `Site`. The hooks module is built from the same headers as the
// module, so it reads the instance's kernel object in place; the type is recognised by its
// module and name, since this module cannot name the public type object.
const site::SiteState& public_site_state(PyObject* site) {
  const Ref module =
      check(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(site)), "__module__"));
  if (type_name_or(site, "") != "Site" || str_arg(module.get()).text != std::string_view(registered_class_module("Site"))) {
    raise_cannot_convert(site, "Site");
  }
  return reinterpret_cast<Instance<SiteObject>*>(site)->object->state;
}

// (filled, total) over every mesh digest cell of a `Site`: how many digests its answers have
// computed so far, each cell being filled at most once.
OM_FUNCTION(site_digest_cells, "(site)") {
  const site::SiteState& state = public_site_state(args.object("site"));
  std::uint64_t filled = 0;
  std::uint64_t total = 0;
  auto count = [&](const std::vector<site::MeshHashCells>& lists) {
    for (const site::MeshHashCells& cells : lists) {
      for (std::size_t i = 0; i < cells.size(); ++i) filled += cells[i].filled() ? 1 : 0;
      total += cells.size();
    }
  };
  count(state.layers.geometries_cells);
  count(state.layers.context_cells);
  if (state.layers.terrain) count(state.layers.terrain->entry_cells);
  return tuple_of(to_int(filled), to_int(total));
}

// The keywords a `**rest` took, as (key, value) in call order, after `a` and `b`.
OM_FUNCTION(options_in_order, "(a, *, b=1, **rest)") {
  Ref named = tuple_of(Ref::borrow(args.object("a")), Ref::borrow(args.object("b")));
  std::vector<Arguments::Option> options(args.options().begin(), args.options().end());
  Ref rest = to_list(options, [](const Arguments::Option& o) {
    return tuple_of(Ref::borrow(o.key), Ref::borrow(o.value));
  });
  return tuple_of(std::move(named), std::move(rest));
}
static_assert(parse_signature("(a, **rest)").has_var_keywords);
static_assert(!parse_signature("(**rest, a)").valid);
static_assert(!parse_signature("(a, **a)").valid);
static_assert(!parse_signature("(**1x)").valid);

// A facade capture read back by the join's own reader: ([(id, coordinates or None, indices or
// None, indices_bin or None)], ground text or None, (is_string, text) or None).
OM_FUNCTION(read_facade_capture, "(data)") {
  const Bytes data = args.get<Bytes>("data");
  const std::string_view text(reinterpret_cast<const char*>(data.span().data()), data.span().size());
  capture::FacadeCapture read = unwrap(capture::read_facade_capture(text));
  Ref meshes = to_list(read.geometries, [](const auto& entry) {
    const capture::CaptureMeshWire& wire = entry.second;
    Ref coordinates = wire.coordinates
                          ? to_list(*wire.coordinates, [](double v) { return to_float(v); })
                          : none();
    const auto* indices = std::get_if<std::vector<std::uint32_t>>(&wire.indices);
    Ref index_list = indices ? to_list(*indices, [](std::uint32_t v) { return to_int(std::uint64_t{v}); })
                             : none();
    Ref bin = wire.indices_bin ? to_str(*wire.indices_bin) : none();
    return tuple_of(to_str(entry.first), std::move(coordinates), std::move(index_list), std::move(bin));
  });
  Ref ground = read.ground_geometry ? to_str(*read.ground_geometry) : none();
  Ref alignment = read.terrain_alignment
                      ? tuple_of(to_bool(read.terrain_alignment->is_string), to_str(read.terrain_alignment->text))
                      : none();
  return tuple_of(std::move(meshes), std::move(ground), std::move(alignment));
}

// The occluder's sky direction table, flat x, y, z per direction.
OM_FUNCTION_NOARGS(sky_directions) {
  std::vector<double> flat;
  for (const auto& d : synthesis::sky_directions()) flat.insert(flat.end(), d.begin(), d.end());
  return to_list(flat, [](double v) { return to_float(v); });
}

// The legacy synthesis text written alone: the synthesis runs once, then the writer `repeats`
// times; the best time of one writing (seconds) and the text.
OM_FUNCTION(synthesis_json_seconds, "(geometries_json, mode, grid_size, offset, max_sensors, repeats)") {
  const Text geometries = args.get<Text>("geometries_json");
  const Text mode = args.get<Text>("mode");
  synthesis::SynthArgsInput in;
  in.geometries_json = geometries.text;
  in.mode = mode.text;
  in.grid_size = args.get<double>("grid_size");
  in.offset = args.get<double>("offset");
  in.max_sensors = args.get<std::uint64_t>("max_sensors");
  const auto repeats = args.get<std::uint64_t>("repeats");
  auto parsed = unwrap(synthesis::parse_synth_args(in));
  auto shaped = unwrap(synthesis::surfgrid_synthesize(parsed.entries, parsed.params));
  double best = 1e300;
  std::string text;
  without_gil([&] {
    for (std::uint64_t k = 0; k < repeats; ++k) {
      const auto t0 = std::chrono::steady_clock::now();
      text = synthesis::legacy_synthesis_json(shaped, false);
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
  });
  return tuple_of(to_float(best), to_str(text));
}

// The quoted form of a text, and the Unicode version of the table that decides its escapes.
OM_FUNCTION(quote_text, "(text)") { return to_str(om::quote_text(args.get<Text>("text").text)); }
OM_FUNCTION_NOARGS(quoted_form_unicode_version) { return to_str(om::kQuotedFormUnicodeVersion); }

// The gbXML reader alone (decoding and the XML tree), lock released: the number of elements.
OM_FUNCTION(gbxml_tree_elements, "(data)") {
  const Document data = args.get<Document>("data");
  auto tree = without_gil([&] { return om::gbxml::parse_gbxml_tree(data.bytes()); });
  return to_int(std::int64_t{unwrap(std::move(tree)).size()});
}

// Makes this module's own `join_surface_jobs` fail after its join, where the dict is built.
OM_FUNCTION(fail_join_dicts, "(on)") {
  join_dict_fails_for_tests.store(args.get<bool>("on"));
  return none();
}

// Makes every archive decode of this module's own `join_surface_jobs` fail as if out of memory.
OM_FUNCTION(fail_join_decodes, "(on)") {
  surface_join::join_decode_allocation_fails_for_tests.store(args.get<bool>("on"));
  return none();
}

// Makes this module's own `surface_columns_to_bytes` fail to make its bytes as if out of memory.
OM_FUNCTION(fail_columns_bytes, "(on)") {
  columns_bytes_fail_for_tests.store(args.get<bool>("on"));
  return none();
}

// Turns a kernel fault seam of this module's own kernel on or off: "zlib_start" (no zlib stream
// starts), "digest_step" (no digest starts), "tile_grid_bound" (the tile grid outgrows its
// estimate), "deflate_finish" (the facade layout payload's deflate does not end).
OM_FUNCTION(fail_internal, "(seam, on)") {
  const std::string name = args.get<std::string>("seam");
  const FaultSeam seam = name == "zlib_start"        ? FaultSeam::ZlibStart
                         : name == "digest_step"     ? FaultSeam::DigestStep
                         : name == "tile_grid_bound" ? FaultSeam::TileGridBound
                         : name == "deflate_finish"  ? FaultSeam::DeflateFinish
                                                     : throw std::invalid_argument("no seam " + name);
  if (args.get<bool>("on")) {
    internal_faults_for_tests.fetch_or(static_cast<unsigned>(seam), std::memory_order_relaxed);
  } else {
    internal_faults_for_tests.fetch_and(~static_cast<unsigned>(seam), std::memory_order_relaxed);
  }
  return none();
}

// The tiles of an area polygon as the tiling function writes them (its JSON text).
OM_FUNCTION(tiles_for_polygon, "(polygon)") {
  const Document polygon = args.get<Document>("polygon");
  auto tiles = without_gil(
      [&] { return tiling::generate_tiles_for_polygon(polygon.text, std::nullopt, std::nullopt); });
  return to_str(unwrap(std::move(tiles)));
}

// A facade layout export's payload deflated as the export writes it.
OM_FUNCTION(deflate_layout_payload, "(data)") {
  const Bytes data = args.get<Bytes>("data");
  std::vector<std::uint8_t> out;
  without_gil([&] { facade_layout::compress_payload(data.span(), out); });
  return to_bytes(out);
}

// The gbXML orientation pass alone on a document's surfaces: its seconds, the ray tests that
// reached the even-odd test and how many of those the boxes settled.
OM_FUNCTION(gbxml_ray_stats, "(data)") {
  const Document data = args.get<Document>("data");
  auto run = without_gil([&]() -> Result<std::tuple<double, gbxml::RayStats>, gbxml::GbxmlError> {
    auto tree = gbxml::parse_gbxml_tree(data.bytes());
    if (!tree) return fail(std::move(tree).error());
    const auto campus = gbxml::find_campus(tree.value());
    if (!campus) return fail(campus.error());
    gbxml::WarningCollector warnings;
    gbxml::ReadContext ctx{tree.value(), warnings, {}};
    const gbxml::DocumentZones zones = gbxml::read_document_zones(ctx, campus.value());
    const gbxml::Thermal thermal = gbxml::read_constructions(ctx);
    gbxml::SurfaceStage surfaces;
    gbxml::read_surfaces(ctx, zones, thermal, surfaces);
    gbxml::RayStats stats;
    const auto t0 = std::chrono::steady_clock::now();
    gbxml::orient_zone_normals(surfaces, zones.spaces.size(), warnings, gbxml::PairScan::Boxed,
                               &stats);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return std::tuple{seconds, stats};
  });
  const auto [seconds, stats] = unwrap(std::move(run));
  return tuple_of(to_float(seconds), to_int(static_cast<std::int64_t>(stats.tests)),
                  to_int(static_cast<std::int64_t>(stats.skipped)));
}

// The tag map of an HSTORE text, as (key, value) pairs in map order.
OM_FUNCTION(hstore_pairs, "(text)") {
  const auto pairs = om::trees::hstore_pairs(args.get<Text>("text").text);
  return to_list(pairs, [](const auto& kv) { return tuple_of(to_str(kv.first), to_str(kv.second)); });
}

}  // namespace om::py

static PyModuleDef hooks_def = {PyModuleDef_HEAD_INIT, "_ombrival_test_hooks", "", 0, nullptr,
                                nullptr, nullptr, nullptr, nullptr};

PyMODINIT_FUNC PyInit__ombrival_test_hooks(void) {
  PyObject* m = PyModule_Create2(&hooks_def, PYTHON_ABI_VERSION);
  if (!m) return nullptr;
  for (const om::py::Function* f : {&om::py::fn_throw_in_kernel, &om::py::fn_widen_f16,
                                    &om::py::fn_document_bytes, &om::py::fn_parse_json,
                                    &om::py::fn_convert_all, &om::py::fn_decode_bin_blob,
                                    &om::py::fn_base64_decode,
                                    &om::py::fn_half_float_hardware, &om::py::fn_limit_threads,
                                    &om::py::fn_parse_frame, &om::py::fn_flags,
                                    &om::py::fn_make_handle, &om::py::fn_tallies_alive,
                                    &om::py::fn_ear_clip,
                                    &om::py::fn_extrude_footprints, &om::py::fn_geometry_table,
                                    &om::py::fn_package_geometry_artifact,
                                    &om::py::fn_quantise_sensors,
                                    &om::py::fn_terrain_sample, &om::py::fn_drape,
                                    &om::py::fn_site_terrain_slicings,
                                    &om::py::fn_site_digest_cells,
                                    &om::py::fn_read_facade_capture,
                                    &om::py::fn_options_in_order,
                                    &om::py::fn_synthesis_json_seconds, &om::py::fn_sky_directions,
                                    &om::py::fn_quote_text,
                                    &om::py::fn_quoted_form_unicode_version,
                                    &om::py::fn_hold_array_for_writing, &om::py::fn_array_holds,
                                    &om::py::fn_gather_layout_outline,
                                    &om::py::fn_surface_columns_blob,
                                    &om::py::fn_gbxml_tree_elements,
                                    &om::py::fn_fail_join_dicts, &om::py::fn_fail_join_decodes,
                                    &om::py::fn_join_surface_jobs, &om::py::fn_fail_columns_bytes,
                                    &om::py::fn_surface_columns_to_bytes, &om::py::fn_fail_internal,
                                    &om::py::fn_tiles_for_polygon, &om::py::fn_deflate_layout_payload,
                                    &om::py::fn_gbxml_ray_stats,
                                    &om::py::fn_hstore_pairs}) {
    if (om::py::add_function(m, *f) < 0) {
      Py_DECREF(m);
      return nullptr;
    }
  }
  static PyMethodDef classic{"byte_sum_classic",
                             reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(om::py::fn_byte_sum_classic.entry)),
                             METH_VARARGS | METH_KEYWORDS, "byte_sum_classic(data)\n--\n\n"};
  PyObject* classic_fn = PyCFunction_NewEx(&classic, m, nullptr);
  if (!classic_fn || om::py::add_name(m, "byte_sum_classic", classic_fn) < 0) {
    Py_XDECREF(classic_fn);
    Py_DECREF(m);
    return nullptr;
  }
  Py_DECREF(classic_fn);
  for (const om::py::ClassSpec* c :
       {&om::py::class_Tally, &om::py::class_Handle, &om::py::class_CaptureStore}) {
    PyObject* type = om::py::class_type(*c);
    if (!type || om::py::add_name(m, c->name, type) < 0) {
      Py_XDECREF(type);
      Py_DECREF(m);
      return nullptr;
    }
    Py_DECREF(type);
  }
  return m;
}
