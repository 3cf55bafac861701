// The facade layout group: a layout rebuilt offline (or read back from its export) is held by a
// `FacadeLayoutHandle`, read as typed fields or exported without a second synthesis. The rebuild,
// the export and its reader release the interpreter lock; `fields()` holds it throughout.

#include "facade_layout.h"

#include <cstring>
#include <memory>
#include <vector>
#include <utility>

#include "boundary/classes.h"
#include "boundary/convert.h"
#include "boundary/errors.h"
#include "boundary/function.h"
#include "boundary/results.h"
#include "facade_layout/facade_layout.h"
#include "facade_layout/facade_layout_export_io.h"
#include "facade_layout/facade_layout_keys.h"
#include "facade_layout/facade_layout_texts.h"
#include "functions.h"
#include "surfgrid.h"

namespace om::py {

namespace {
namespace keys = facade_layout::keys;
}  // namespace

// Binds the host class name to HeldFacadeLayout, the per-instance holder.
OM_CLASS(FacadeLayoutHandle, HeldFacadeLayout);

OM_METHOD_DOC(FacadeLayoutHandle, fields, "()",
              "This layout as a dict of typed fields (no export bytes): `layout_key`,\n"
              "`surfgrid_version`, `core_version`, `synth_params`, and `jobs`.") {
  // A reference into the held, never-modified layout; nothing is copied.
  const synthesis::FacadeLayout& layout = self.layout;
  Ref dict = new_dict();
  dict_set(dict.get(), keys::kLayoutKey, to_str(layout.layout_key));
  dict_set(dict.get(), keys::kSurfgridVersion, to_int(std::uint64_t{layout.surfgrid_version}));
  dict_set(dict.get(), keys::kCoreVersion, to_str(layout.core_version));
  const synthesis::LayoutSynthParams& p = layout.synth_params;
  Ref params = new_dict();
  dict_set(params.get(), keys::kMode, to_str(p.mode));
  dict_set(params.get(), keys::kGridSize, to_float(p.grid_size));
  dict_set(params.get(), keys::kOffset, to_float(p.offset));
  dict_set(params.get(), keys::kMaxSensors, to_int(p.max_sensors));
  dict_set(params.get(), keys::kPartialCells, to_bool(p.partial_cells));
  dict_set(params.get(), keys::kMinCoverage, to_float(p.min_coverage));
  dict_set(params.get(), keys::kMeshCleaning, to_str(p.mesh_cleaning));
  dict_set(dict.get(), keys::kSynthParams, std::move(params));
  // One dict per job, in the layout's job order.
  Ref jobs = to_list(layout.jobs, [](const synthesis::FacadeLayoutJob& job) {
    // The job's buffers become a columns dict; a non-dict result raises ValueError before job_id
    // and has_terrain are added to it.
    Ref columns = surfgrid_buffers_dict(synthesis::SurfgridOutput(job.buffers), true, false);
    if (!PyDict_Check(columns.get())) raise(PyExc_ValueError, std::string(facade_layout::texts::kFieldsNotDict));
    dict_set(columns.get(), keys::kJobId, to_str(job.job_id));
    dict_set(columns.get(), keys::kHasTerrain, to_bool(job.has_terrain));
    return columns;
  });
  dict_set(dict.get(), keys::kJobs, std::move(jobs));
  return dict;
}

OM_METHOD_DOC(FacadeLayoutHandle, to_bytes, "()", "The compact export of THIS held layout -- never re-synthesizes.") {
  const synthesis::FacadeLayout& layout = self.layout;
  // The encoder reads only the held layout, which is const after construction, so export never
  // re-synthesizes.
  auto encoded = without_gil([&] { return facade_layout::encode_facade_layout(layout); });
  const std::vector<std::uint8_t> bytes = unwrap(std::move(encoded));
  // The encoded vector is copied once into a fresh host bytes object.
  FreshBytes out = fresh_bytes(bytes.size());
  // Skipped for an empty export, which gives an empty bytes object.
  if (!bytes.empty()) std::memcpy(out.data.data(), bytes.data(), bytes.size());
  return std::move(out.object);
}

// No constructor: instances come only from held(), through the two functions below.
OM_REGISTERED_CLASS_TYPE_NO_CONSTRUCTOR(FacadeLayoutHandle,
                                        "A rebuilt layout, held so `to_bytes()` can export the SAME layout later\n"
                                        "without a second synthesis pass (see the module docs).",
                                        &method_FacadeLayoutHandle_fields, &method_FacadeLayoutHandle_to_bytes);

namespace {

// The layout is moved into a new holder, and the new instance takes ownership of it.
Ref held(synthesis::FacadeLayout layout) {
  return new_instance(class_FacadeLayoutHandle, std::make_unique<HeldFacadeLayout>(std::move(layout)));
}

}  // namespace

OM_FUNCTION_DOC(synthesize_facade_layout_handle, "(request_json)",
                "Rebuild a facade/roof layout offline from the original inputs and hold it\n"
                "for later reading (`FacadeLayoutHandle.fields`) and/or export\n"
                "(`FacadeLayoutHandle.to_bytes`).") {
  const Document request = args.get<Document>("request_json");
  // The request text is borrowed by reference while the lock is released; refusals are raised by
  // unwrap once it is held again.
  auto layout = without_gil([&] { return facade_layout::synthesize_facade_layout(request.text); });
  return held(unwrap(std::move(layout)));
}

OM_FUNCTION_DOC(facade_layout_from_bytes, "(bytes)",
                "Load a facade layout's export bytes back into the same held shape\n"
                "`synthesize_facade_layout_handle` gives. Every elided (derivable) cell\n"
                "has already been regenerated.") {
  const Bytes input = args.get<Bytes>("bytes");
  // The decode reads the caller's bytes in place, with the lock released.
  auto layout = without_gil([&] { return facade_layout::decode_facade_layout(input.span()); });
  return held(unwrap(std::move(layout)));
}

const synthesis::FacadeLayout& facade_layout_of(PyObject* o) {
  // class_type hands over a new reference, which Ref takes over; null means a host error is
  // already set.
  const Ref type = Ref::steal(class_type(class_FacadeLayoutHandle));
  if (!type) throw PyErrorSet{};
  if (!PyObject_TypeCheck(o, reinterpret_cast<PyTypeObject*>(type.get()))) {
    // Raises the TypeError named in the header; the cast below runs only after the type check
    // passes.
    raise_cannot_convert(o, class_FacadeLayoutHandle.name);
  }
  // Borrowed: valid only while `o`, which owns the holder, stays alive.
  return reinterpret_cast<Instance<HeldFacadeLayout>*>(o)->object->layout;
}

}  // namespace om::py
