// Wrappers of the mesh-cleaning group: clean_mesh and clean_meshes.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "boundary/function.h"
#include "boundary/results.h"
#include "core/message.h"
#include "core/parallel.h"
#include "functions.h"
#include "mesh/clean_report.h"
#include "mesh/mesh_buffers.h"
#include "mesh/mesh_clean.h"
#include "mesh/mesh_clean_batch.h"

namespace om::py {
namespace {

// The buffers are read as native lanes, so the build stops on a big-endian target rather than
// reading byte-swapped values.
static_assert(std::endian::native == std::endian::little,
              "buffers are read and written as native little-endian values");

using DtypeWord = Word<&mesh::kCoordinateDtypes>;

// The report's keys as host strings, made once per call: a batch builds one dict per entity.
class ReportKeys {
 public:
  // Each key string is created once; check raises if the host cannot create one, and every dict
  // built from this object reuses the same key objects.
  ReportKeys() {
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      keys_[i] = check(PyUnicode_FromStringAndSize(mesh::kCleanReportFields[i].first.data(),
                                                   static_cast<Py_ssize_t>(mesh::kCleanReportFields[i].first.size())));
    }
  }

  // A new dict with the seven counts in the report's key order.
  Ref clean_report_dict(const mesh::CleanReport& report) const {
    // PyDict_SetItem does not steal references, so each value's Ref still releases its own
    // reference after insertion.
    Ref dict = new_dict();
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      // Each field entry pairs a name with a pointer to a CleanReport member, and applying it to
      // report reads that count.
      Ref value = to_int(report.*mesh::kCleanReportFields[i].second);
      check_status(PyDict_SetItem(dict.get(), keys_[i].get(), value.get()));
    }
    return dict;
  }

 private:
  // One key per report field, at the same index as its entry in kCleanReportFields.
  std::array<Ref, mesh::kCleanReportFields.size()> keys_;
};

// Decodes the coordinate lanes under the lock, cleans with the lock released, then builds the
// report dict and the output buffers.
template <class T>
Ref clean_one(PyObject* coordinates_object, PyObject* indices_object, const Bytes& coordinates,
              std::vector<std::uint32_t>&& faces) {
  // A refusal from decoding the lanes is raised here, before the lock is released.
  const mesh::CoordinateLanes<T> in = unwrap(mesh::coordinate_lanes<T>(coordinates.span()));
  auto cleaned = without_gil([&] {
    if constexpr (std::is_same_v<T, float>) {
      return mesh::clean_mesh_f32(in.values, std::move(faces));
    } else {
      return mesh::clean_mesh_f64(in.values, std::move(faces));
    }
  });
  mesh::CleanedMesh<T> out = unwrap(std::move(cleaned));
  // Only one dict is built in this path, so a fresh ReportKeys per call is enough.
  Ref report = ReportKeys().clean_report_dict(out.report);
  const mesh::CleanReport& r = out.report;
  // Only these four counts are tested: when all are 0, the caller's own coordinate and index
  // objects are returned with new references instead of rebuilt buffers.
  if (r.vertices_welded == 0 && r.degenerate_faces_removed == 0 && r.duplicate_faces_removed == 0 &&
      r.faces_flipped == 0) {
    return tuple_of(Ref::borrow(coordinates_object), Ref::borrow(indices_object), std::move(report));
  }
  // When positions is empty, the output coordinates are built from the input span, because the
  // indices did change.
  Ref coordinates_out = out.positions ? pybytes_from_vec(std::move(*out.positions)) : to_bytes(coordinates.span());
  Ref indices_out = pybytes_from_vec(std::move(out.faces));
  return tuple_of(std::move(coordinates_out), std::move(indices_out), std::move(report));
}

// Every mesh is cleaned with the lock released and the batch kernel's parallel policy; the results
// are packed as four bytes objects plus a list of per-mesh report dicts.
template <class T>
Ref clean_many(const Bytes& coordinates, const std::vector<std::uint32_t>& vert_offsets,
               const std::vector<std::uint32_t>& indices, const std::vector<std::uint32_t>& face_offsets) {
  const mesh::CoordinateLanes<T> in = unwrap(mesh::coordinate_lanes<T>(coordinates.span()));
  auto cleaned = without_gil([&] {
    if constexpr (std::is_same_v<T, float>) {
      // vert_offsets and face_offsets tell the kernel where each mesh starts in the packed
      // coordinates and indices.
      return mesh::clean_batch_f32(in.values, vert_offsets, indices, face_offsets, ExecutionPolicy::Parallel);
    } else {
      return mesh::clean_batch_f64(in.values, vert_offsets, indices, face_offsets, ExecutionPolicy::Parallel);
    }
  });
  mesh::CleanedBatch<T> out = unwrap(std::move(cleaned));
  // One ReportKeys serves the whole batch, shared by every dict.
  const ReportKeys keys;
  std::vector<Ref> dicts;
  dicts.reserve(out.reports.size());
  // All dicts are built before the list exists, so a failure in any of them raises before any list
  // is made.
  for (const mesh::CleanReport& r : out.reports) dicts.push_back(keys.clean_report_dict(r));
  Ref positions = pybytes_from_vec(std::move(out.positions));
  Ref vert = pybytes_from_vec(std::move(out.vert_offsets));
  Ref faces = pybytes_from_vec(std::move(out.faces));
  Ref face = pybytes_from_vec(std::move(out.face_offsets));
  Ref reports = check(PyList_New(static_cast<Py_ssize_t>(dicts.size())));
  for (std::size_t i = 0; i < dicts.size(); ++i) {
    // PyList_SetItem steals the reference, so each Ref gives up ownership through release.
    PyList_SetItem(reports.get(), static_cast<Py_ssize_t>(i), dicts[i].release());
  }
  // Output order: positions, vertex offsets, faces, face offsets, reports, matching the documented
  // (coordinates, vert_offsets, indices, face_offsets, reports).
  return tuple_of(std::move(positions), std::move(vert), std::move(faces), std::move(face), std::move(reports));
}

constexpr const char* kCleanMeshDoc =
    "Clean ONE mesh: weld bit-identical positions, drop degenerate and exact duplicate "
    "triangles, make the winding consistent (the authored majority wins), and turn closed "
    "components outward.\n"
    "\n"
    "`coordinates` holds little-endian x, y, z triples of the dtype (\"f32\" or \"f64\"); "
    "`indices` holds little-endian u32 corner indices, three per triangle.\n"
    "Returns `(coordinates, indices, report)`. When nothing changed, the very `coordinates` and "
    "`indices` objects passed in come back. `report` is a dict counting what each step did.";

constexpr const char* kCleanMeshesDoc =
    "Clean MANY meshes in one call, each mesh on its own, meshes in parallel.\n"
    "\n"
    "`coordinates` and `indices` hold every mesh one after another (x, y, z triples of the "
    "dtype; u32 corner triples). `vert_offsets` and `face_offsets` are little-endian u32 buffers "
    "of meshes + 1 starts, in vertices and in triangles. Each mesh's indices count from 0 within "
    "its own vertices.\n"
    "Returns `(coordinates, vert_offsets, indices, face_offsets, reports)` in the same packed "
    "form, with one report dict per mesh.";

}  // namespace

OM_FUNCTION_DOC(clean_mesh, "(coordinates, indices, dtype=\"f32\")", kCleanMeshDoc) {
  const Bytes coordinates = args.get<Bytes>("coordinates");
  const Bytes indices = args.get<Bytes>("indices");
  // The word is judged only when dtype.value() is called, after the index checks, so a bad index
  // buffer is reported before a bad dtype.
  const DtypeWord dtype = args.get<DtypeWord>("dtype");  // its word is judged later
  // The buffer must hold whole u32 lanes and the count must make whole triangles, e.g. 6 values
  // make two triangles; refusals name "indices".
  std::vector<std::uint32_t> faces = unwrap(mesh::u32_lanes(indices.span(), "indices"));
  unwrap(mesh::check_whole_triangles(faces.size()));
  if (dtype.value() == mesh::CoordinateDtype::F32) {
    // The original host objects are handed on so that clean_one can return them unchanged.
    return clean_one<float>(args.object("coordinates"), args.object("indices"), coordinates, std::move(faces));
  }
  return clean_one<double>(args.object("coordinates"), args.object("indices"), coordinates, std::move(faces));
}

OM_FUNCTION_DOC(clean_meshes, "(coordinates, vert_offsets, indices, face_offsets, dtype=\"f32\")",
                kCleanMeshesDoc) {
  const Bytes coordinates = args.get<Bytes>("coordinates");
  const Bytes vert_offsets = args.get<Bytes>("vert_offsets");
  const Bytes indices = args.get<Bytes>("indices");
  const Bytes face_offsets = args.get<Bytes>("face_offsets");
  const DtypeWord dtype = args.get<DtypeWord>("dtype");
  // Each buffer is named in its own refusal; this function does not compare the offsets with the
  // data sizes.
  const std::vector<std::uint32_t> vert = unwrap(mesh::u32_lanes(vert_offsets.span(), "vert_offsets"));
  const std::vector<std::uint32_t> face = unwrap(mesh::u32_lanes(face_offsets.span(), "face_offsets"));
  const std::vector<std::uint32_t> faces = unwrap(mesh::u32_lanes(indices.span(), "indices"));
  unwrap(mesh::check_whole_triangles(faces.size()));
  // Unlike clean_mesh, no host objects are passed along, and the batch returns buffers built from
  // the kernel's output.
  if (dtype.value() == mesh::CoordinateDtype::F32) return clean_many<float>(coordinates, vert, faces, face);
  return clean_many<double>(coordinates, vert, faces, face);
}

}  // namespace om::py
