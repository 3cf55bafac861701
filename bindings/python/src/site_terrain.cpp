// The SiteTerrain class: one site terrain document read once (parsed, checked, prepared and
// hashed with the lock released) for any number of sites, which share its one-entry slicing cache.

#include "site_terrain.h"

#include <memory>
#include <string>

#include "boundary/classes.h"
#include "boundary/errors.h"
#include "boundary/function.h"
#include "boundary/results.h"
#include "functions.h"
#include "site/site_terrain.h"

namespace om::py {

OM_CLASS(SiteTerrain, SiteTerrainHandle);

OM_CONSTRUCTOR(SiteTerrain, "(document)") {
  const Document document = args.get<Document>("document");
  auto read = without_gil([&] { return site::read_site_terrain(document.text); });
  return std::make_unique<SiteTerrainHandle>(SiteTerrainHandle{unwrap(std::move(read))});
}

OM_METHOD_DOC(SiteTerrain, group_hash, "()",
              "The terrain's ground-geometry group hash (64 lowercase hex characters), or None when\n"
              "the document cannot be hashed.") {
  if (!self.data->group_hash) return none();
  return to_str(*self.data->group_hash);
}

OM_REGISTERED_CLASS_TYPE(SiteTerrain, "One site terrain, read once. See the module documentation.",
              &method_SiteTerrain_group_hash);

std::shared_ptr<site::SiteTerrainData> site_terrain_data(PyObject* o) {
  const Ref type = Ref::steal(class_type(class_SiteTerrain));
  if (!type) throw PyErrorSet{};
  if (!PyObject_TypeCheck(o, reinterpret_cast<PyTypeObject*>(type.get()))) raise_cannot_convert(o, "SiteTerrain");
  return reinterpret_cast<Instance<SiteTerrainHandle>*>(o)->object->data;
}

}  // namespace om::py
