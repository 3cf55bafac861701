// SurfaceAreaMerger: the jobs of one surface area run merged as they arrive
// (area_surface/area_surface_merge.h).

#include <Python.h>

#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "area_surface/area_surface_batch.h"
#include "area_surface/area_surface_merge.h"
#include "area_surface/surface_merger_call_error.h"
#include "area_surface/surface_merge_keys.h"
#include "boundary/classes.h"
#include "boundary/errors.h"
#include "boundary/function.h"
#include "boundary/results.h"
#include "functions.h"

namespace om::py {
namespace {

using namespace om::area_surface;

// What an instance owns: the run until the first finish, then only the finished marker. It has no
// lock: every call borrows it whole, and push_job merges with the interpreter lock released.
struct SurfaceMerger {
  std::atomic<bool> borrowed{false};
  std::optional<SurfaceMergerState> state{std::in_place};
  // The entries a finish made before it ran short of memory (a list, or none): one per surface of
  // the run from the first, whose buffers the state has let go. The next finish goes on from there.
  Ref entries_made;
};

// A call that meets another call on the same instance (a thread that ran while push_job had
// released the lock) is refused at once and touches nothing.
class ExclusiveBorrow {
 public:
  explicit ExclusiveBorrow(std::atomic<bool>& flag) : flag_(flag) {
    if (flag_.exchange(true, std::memory_order_acquire)) {
      raise(PyExc_RuntimeError, std::string(surface_merger_call_text(SurfaceMergerCallError::Busy)));
    }
  }
  ~ExclusiveBorrow() { flag_.store(false, std::memory_order_release); }
  ExclusiveBorrow(const ExclusiveBorrow&) = delete;
  ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;

 private:
  std::atomic<bool>& flag_;
};

[[noreturn]] void refuse_finished() {
  throw KernelRefusal{std::string(surface_merger_call_text(SurfaceMergerCallError::Finished))};
}

// One entry of the finished run, its buffers copied: the surface stays whole until its entry does.
Ref entry_dict(const MergedSurface& s) {
  Ref e = new_dict();
  dict_set(e.get(), area_surface::keys::kKey, to_str(s.id));
  dict_set(e.get(), area_surface::keys::kValues, pybytes_copy(s.values));
  if (s.cell_triangles) {
    const CellTriangles& t = *s.cell_triangles;
    dict_set(e.get(), area_surface::keys::kTriangleValues, pybytes_copy(t.values));
    dict_set(e.get(), area_surface::keys::kTriangleOffsets, pybytes_copy(t.offsets));
    dict_set(e.get(), area_surface::keys::kTriangleMask, pybytes_copy(t.drawn));
  } else {
    dict_set(e.get(), area_surface::keys::kTriangleValues, to_bytes({}));
    dict_set(e.get(), area_surface::keys::kTriangleOffsets, to_bytes({}));
    dict_set(e.get(), area_surface::keys::kTriangleMask, to_bytes({}));
  }
  dict_set(e.get(), area_surface::keys::kHasCellTris, to_bool(s.cell_triangles.has_value()));
  return e;
}

}  // namespace

OM_CLASS(SurfaceAreaMerger, SurfaceMerger);

OM_CONSTRUCTOR(SurfaceAreaMerger, "()") { return std::make_unique<SurfaceMerger>(); }

OM_METHOD_DOC(SurfaceAreaMerger, push_job,
              "(entry_id, metadata_json, ids, id_offsets, values, value_offsets, triangles, sw_x, "
              "sw_y)",
              "Add one whole job.\n"
              "\n"
              "`metadata_json` is the response with `values` and `cell-tris` removed\n"
              "from every surface. `ids` is the surface keys concatenated as UTF-8,\n"
              "cut by `id_offsets`; `values` is every surface's values back to back,\n"
              "cut by `value_offsets`. NaN is a masked cell. `triangles`, when\n"
              "present, is `(values, offsets, cells, cell_offsets, present)` \u2014 job-wide\n"
              "triangle geometry, the slot bounds inside it, the slot each surface\n"
              "cell draws (`-1` masked), the per-surface cut of that index, and one\n"
              "byte per surface saying whether it carried the key at all.") {
  ExclusiveBorrow borrow(self.borrowed);
  const auto entry_id = args.get<Text>("entry_id");
  const auto metadata = args.get<Text>("metadata_json");
  JobInput in;
  in.entry_id = entry_id.text;
  in.metadata_json = metadata.text;
  in.ids = args.get<Bytes>("ids").span();
  in.id_offsets = args.get<Bytes>("id_offsets").span();
  in.values = args.get<Bytes>("values").span();
  in.value_offsets = args.get<Bytes>("value_offsets").span();
  if (const auto t = args.get<std::optional<Tuple<Bytes, 5>>>("triangles")) {
    in.triangles = JobTriangleBuffers{t->items[0].span(), t->items[1].span(), t->items[2].span(),
                                      t->items[3].span(), t->items[4].span()};
  }
  in.sw_x = args.get<double>("sw_x");
  in.sw_y = args.get<double>("sw_y");

  auto checked = check_job_buffers(in);
  if (!checked) throw KernelRefusal{checked.error().message()};
  if (!self.state) refuse_finished();
  SurfaceMergerState& state = *self.state;
  auto merged = without_gil([&]() -> Status<SurfaceMergeError> {
    auto job = read_surface_job(checked.value());
    if (!job) return fail(std::move(job).error());
    return merge_surface_job(state, std::move(job).value());
  });
  unwrap(std::move(merged));
  return none();
}

// Holds the interpreter lock throughout: it builds host objects as it goes. Each surface lets go
// of its buffers once its entry holds their copy, so the run's values exist once (and one surface's
// twice) at any moment; the entries made stay with the merger until the whole result exists. A
// failed allocation (MemoryError) thus leaves a merger whose next finish goes on where this one
// stopped, with the same answer; a refusal (no results) ends the run as before.
OM_METHOD(SurfaceAreaMerger, finish, "()") {
  ExclusiveBorrow borrow(self.borrowed);
  if (!self.state) refuse_finished();
  SurfaceMergerState& state = *self.state;
  auto metadata = finished_metadata_json(state);
  if (!metadata) {
    KernelRefusal refusal{metadata.error().message()};
    self.state.reset();
    self.entries_made = Ref();
    throw refusal;
  }
  if (!self.entries_made) self.entries_made = check(PyList_New(0));
  PyObject* entries = self.entries_made.get();
  for (auto i = static_cast<std::size_t>(PyList_Size(entries)); i < state.surfaces.size(); ++i) {
    MergedSurface& s = state.surfaces[i];
    Ref e = entry_dict(s);
    check_status(PyList_Append(entries, e.get()));
    s.values = std::vector<double>();  // its memory goes, not only its elements
    s.cell_triangles.reset();
  }
  Ref result = new_dict();
  dict_set(result.get(), area_surface::keys::kMetadataJson, to_str(metadata.value()));
  dict_set(result.get(), area_surface::keys::kEntries, Ref::borrow(entries));
  self.state.reset();
  self.entries_made = Ref();
  return result;
}

OM_REGISTERED_CLASS_TYPE(SurfaceAreaMerger, "", &method_SurfaceAreaMerger_push_job,
              &method_SurfaceAreaMerger_finish);

}  // namespace om::py
