// Wrappers of the packing group: wire blobs, mesh batches, payload helpers, identity decoding.

#include <cstdint>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "boundary/function.h"
#include "boundary/results.h"
#include "functions.h"
#include "payload/payload_helpers.h"
#include "surface_response/surface_identity.h"
#include "wire/index_validation.h"
#include "wire/mesh_blobs.h"
#include "wire/mesh_pack.h"
#include "wire/wire_index.h"

namespace om::py {

OM_FUNCTION(terrain_triangle_cap, "(index_lengths)") {
  const auto lengths = args.get<std::vector<std::uint64_t>>("index_lengths");
  // The lengths are converted to a native vector before the lock is released, so the JSON is built
  // without touching any host object.
  const std::string json = without_gil([&] { return payload::terrain_triangle_cap_json(lengths); });
  return to_str(json);
}

OM_FUNCTION(zip_payload_json, "(payload)") {
  const Bytes payload = args.get<Bytes>("payload");
  // The span reads the held bytes object while the lock is released; the result is unwrapped only
  // after without_gil returns, with the lock held again.
  auto archive = without_gil([&] { return payload::zip_payload_json(payload.span()); });
  return to_bytes(unwrap(std::move(archive)));
}

namespace {

// The limits of a batch call, read in the order the host sees refusals.
template <class A>
wire::MeshBatchLimits batch_limits(const A& args) {
  // Each of the four fields is read by name in the order below, so the first limit that fails to
  // convert is the one the host is told about.
  wire::MeshBatchLimits limits;
  limits.max_meshes = args.template get<std::uint64_t>("max_meshes");
  limits.max_coordinate_values = args.template get<std::uint64_t>("max_coordinate_values");
  limits.max_indices = args.template get<std::uint64_t>("max_indices");
  limits.max_output_bytes = args.template get<std::uint64_t>("max_output_bytes");
  return limits;
}

// A list of host values as wire indices: each element is taken as the JSON value it would be
// written as, and judged by the wire-index rule, so a list refuses exactly what a JSON `indices`
// array refuses (booleans, floats, negatives, None, anything else by its repr).
std::vector<std::uint32_t> indices_list_arg(const List& list) {
  std::vector<std::uint32_t> out;
  out.reserve(list.size());
  // Turns a wire-index verdict into a refusal carrying its message; it always throws, so a branch
  // that calls it never reaches the next item.
  auto refuse = [](const WireError& error) { throw KernelRefusal{error.message()}; };
  for_each_item(list.object, [&](PyObject* item) {
    // Checked before PyLong_Check because a host bool is also an int, and True would otherwise
    // pass as the index 1.
    if (PyBool_Check(item)) {
      refuse(wire::not_wire_index_bool(item == Py_True));
    } else if (PyLong_Check(item)) {
      const unsigned long long u = PyLong_AsUnsignedLongLong(item);
      // PyLong_AsUnsignedLongLong signals failure by returning all ones with an error set, so the
      // error check tells a failure apart from a real value of 2^64-1; every non-failing value is
      // then judged by wire_index_from_u64.
      if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
        auto index = wire::wire_index_from_u64(u);
        if (!index) throw KernelRefusal{index.error().message()};
        out.push_back(index.value());
        return;
      }
      // Reached for an int that is negative or above 2^64-1. The signed read separates them: 2^70
      // also overflows long long and gets the outside-JSON-domain refusal, as does anything below
      // -2^63.
      PyErr_Clear();
      const long long i = PyLong_AsLongLong(item);
      if (i == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        throw KernelRefusal{std::string(wire::kIndexOutsideJsonDomain)};
      }
      // Only a negative value inside the long long range gets here; for example -3 fails the
      // unsigned read, reads back as -3 and is refused as negative.
      refuse(wire::not_wire_index_negative(i));
    } else if (PyFloat_Check(item)) {
      refuse(wire::not_wire_index_float(PyFloat_AsDouble(item)));
    } else if (item == Py_None) {
      refuse(wire::not_wire_index_null());
    } else {
      // Any other object is judged by its repr, encoded as UTF-8; the view below points into
      // utf8's buffer, which stays alive until the refusal has been built.
      const Ref repr = check(PyObject_Repr(item));
      const Ref utf8 = check(PyUnicode_AsUTF8String(repr.get()));
      char* p = nullptr;
      Py_ssize_t n = 0;
      check_status(PyBytes_AsStringAndSize(utf8.get(), &p, &n));
      refuse(wire::not_wire_index_text(std::string_view(p, static_cast<std::size_t>(n))));
    }
  });
  return out;
}

template <class A>
std::vector<wire::PackSpan> spans_arg(const A& args, const List& spans) {
  return args.convert("spans", [&](PyObject* o) {
    std::vector<wire::PackSpan> out;
    out.reserve(spans.size());
    for_each_item(o, [&](PyObject* item) {
      // Each item must convert as four unsigned 64-bit numbers; they fill the span's fields in
      // declaration order.
      const auto t = Converter<Tuple<std::uint64_t, 4>>::convert(item).items;
      out.push_back({t[0], t[1], t[2], t[3]});
    });
    return out;
  });
}

Ref mesh_batch_dict(wire::PackedMeshBatch&& batch) {
  Ref d = new_dict();
  // The returned dict holds the two packed byte blobs and the span table; each span goes back as a
  // tuple (coordinate_start, coordinate_count, index_start, index_count).
  dict_set(d.get(), wire::packed_batch_keys::kCoordinateBytes, to_bytes(batch.coordinate_bytes.span()));
  dict_set(d.get(), wire::packed_batch_keys::kIndexBytes, to_bytes(batch.index_bytes.span()));
  dict_set(d.get(), wire::packed_batch_keys::kSpans, to_list(batch.spans, [](const wire::PackSpan& s) {
             return tuple_of(to_int(s.coordinate_start), to_int(s.coordinate_count),
                             to_int(s.index_start), to_int(s.index_count));
           }));
  return d;
}

}  // namespace

OM_FUNCTION(pack_coordinates, "(coordinates)") {
  const auto values = args.get<std::vector<double>>("coordinates");
  return to_str(unwrap(wire::pack_coordinates_text(values)));
}

OM_FUNCTION(unpack_coordinates, "(coordinates_bin)") {
  const Text text = args.get<Text>("coordinates_bin");
  // Coordinates are unpacked as 32-bit floats from the raw encoding and emitted as a list of host
  // floats.
  auto values = wire::unpack_coordinates_f32(text.text, wire::BinEncoding::Raw);
  return f32_list(unwrap(std::move(values)).span());
}

OM_FUNCTION(pack_indices, "(indices)") {
  const auto values = args.get<std::vector<std::uint32_t>>("indices");
  return to_str(unwrap(wire::pack_indices_text(values)));
}

OM_FUNCTION(unpack_indices, "(indices_bin)") {
  const Text text = args.get<Text>("indices_bin");
  auto values = unwrap(wire::unpack_indices_i32(text.text));
  return u32_list(values.span());
}

OM_FUNCTION(packed_index_count, "(indices_bin)") {
  const Text text = args.get<Text>("indices_bin");
  return to_int(unwrap(wire::packed_index_count(text.text)));
}

OM_FUNCTION(recenter_f32, "(coordinates)") {
  const auto values = args.get<std::vector<double>>("coordinates");
  // The centroid stays in double precision, while the values relative to it are emitted as 32-bit
  // floats; the result is the tuple (centroid, local values).
  const wire::Recentred r = wire::recenter_about_centroid(values);
  return tuple_of(to_list(r.centroid, [](double v) { return to_float(v); }), f32_list(r.local));
}

OM_FUNCTION(validate_mesh_indices, "(indices_json, vertex_count)") {
  const Text text = args.get<Text>("indices_json");
  const auto vertex_count = args.get<std::uint64_t>("vertex_count");
  // Parsing and the check against vertex_count run without the lock; the error is moved into the
  // refusal as its message.
  auto indices = without_gil([&] { return wire::validate_mesh_indices(text.text, vertex_count); });
  if (!indices) throw KernelRefusal{std::move(indices).error()};
  return u32_list(indices.value());
}

OM_FUNCTION(pack_mesh, "(coordinates, indices)") {
  const auto coordinates = args.get<std::vector<double>>("coordinates");
  // The indices go through indices_list_arg, so a list is refused for the same values a JSON
  // indices array would be.
  const std::vector<std::uint32_t> indices = indices_list_arg(args.get<List>("indices"));
  auto packed = unwrap(without_gil([&] { return wire::pack_mesh(coordinates, indices); }));
  Ref d = new_dict();
  // The packer answers either with the two blobs or with a reason the mesh cannot be represented,
  // so the dict carries either both bin keys or only the not-representable key.
  if (auto* blobs = std::get_if<wire::MeshBlobs>(&packed)) {
    dict_set(d.get(), wire::packed_mesh_keys::kCoordinatesBin, to_str(blobs->coordinates_bin));
    dict_set(d.get(), wire::packed_mesh_keys::kIndicesBin, to_str(blobs->indices_bin));
  } else {
    dict_set(d.get(), wire::packed_mesh_keys::kNotRepresentable,
             to_str(std::get<wire::NotRepresentable>(packed).reason));
  }
  return d;
}

OM_FUNCTION(pack_mesh_batch,
            "(coordinates, indices, spans, *, max_meshes, max_coordinate_values, max_indices, "
            "max_output_bytes)") {
  const List coordinates = args.get<List>("coordinates");
  const List indices = args.get<List>("indices");
  const List spans = args.get<List>("spans");
  // The limits' conversion can run host code that changes the lists: they are measured after it,
  // and the packer judges the native values again, whatever the conversions of items did.
  const wire::MeshBatchLimits limits = batch_limits(args);
  // The list lengths are judged against the limits before any item is converted, so an oversized
  // batch is refused before the per-item conversion work.
  unwrap(wire::preflight_mesh_batch(coordinates.size(), indices.size(), spans.size(), limits));
  const auto coordinate_values =
      args.convert("coordinates", [&](PyObject* o) { return convert_items<double>(o); });
  const std::vector<std::uint32_t> index_values = indices_list_arg(indices);
  const std::vector<wire::PackSpan> span_table = spans_arg(args, spans);
  // Packing works on the native vectors only, so it runs without the lock.
  auto batch = without_gil(
      [&] { return wire::pack_mesh_spans(coordinate_values, index_values, span_table, limits); });
  return mesh_batch_dict(unwrap(std::move(batch)));
}

OM_FUNCTION(pack_mesh_batch_bytes,
            "(coordinates_f64_le, indices_u32_le, spans, *, max_meshes, max_coordinate_values, "
            "max_indices, max_output_bytes)") {
  const Bytes coordinates = args.get<Bytes>("coordinates_f64_le");
  const Bytes indices = args.get<Bytes>("indices_u32_le");
  const List spans = args.get<List>("spans");
  const wire::MeshBatchLimits limits = batch_limits(args);
  unwrap(wire::check_batch_byte_lengths(coordinates.size, indices.size));
  // Counts are byte lengths divided by element size: 96 coordinate bytes give 12 doubles and 40
  // index bytes give 10 indices.
  unwrap(wire::preflight_mesh_batch(coordinates.size / 8, indices.size / 4, spans.size(), limits));
  const std::vector<wire::PackSpan> span_table = spans_arg(args, spans);
  auto batch = without_gil([&] {
    // Natively aligned copies: the bytes objects give no alignment promise.
    std::vector<double> c(coordinates.size / 8);
    std::vector<std::uint32_t> i(indices.size / 4);
    // The copies are skipped when empty, where data() may be null.
    if (!c.empty()) std::memcpy(c.data(), coordinates.data, coordinates.size);
    if (!i.empty()) std::memcpy(i.data(), indices.data, indices.size);
    return wire::pack_mesh_spans(c, i, span_table, limits);
  });
  return mesh_batch_dict(unwrap(std::move(batch)));
}

// Keeps the interpreter lock for the whole call, as its contract says.
constexpr const char* kDecodeSurfaceIdentityDoc =
    "The three identity echoes of an analysis-surfaces response, as a JSON string:\n"
    "\"sensor-layout-hash\", \"geometry-hashes\" and \"synth-params\" (wire keys keep their\n"
    "kebab-case form).\n"
    "\n"
    "The three fields are read with the leniency the response schema mandates: a malformed\n"
    "value \"degrades to `null`, never an error\". Absent and malformed values both give null,\n"
    "and consumers must treat the two identically (absence is always legal; reuse then simply\n"
    "does not engage). The rest of the document must be a valid response, else ValueError.\n"
    "\n"
    "This is the one supported way to read the echoes: a host that parses the raw response\n"
    "itself loses the `lenient_opt` guarantee, and a malformed echo would crash exactly the\n"
    "check it feeds.";

OM_FUNCTION_DOC(decode_surface_identity, "(response_json)", kDecodeSurfaceIdentityDoc) {
  const Text response = args.get<Text>("response_json");
  // The lock is held for the whole call; a document that is not a valid response comes back as an
  // error through unwrap.
  return to_str(unwrap(surface_response::surface_identity_json(response.text)));
}

}  // namespace om::py
