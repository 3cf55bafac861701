#pragma once
// The host class `Site`: an area run's site built once by its constructor and only read
// afterwards. Its methods live in several wrapper files (site.cpp, site_identity.cpp,
// site_bodies.cpp, site_artifacts.cpp, ...); each defines its method with OM_METHOD(Site, name, "(sig)") against the
// kernel object below, and site.cpp lists the method records in the class.
//
// Every method reads `state` without a lock, with or without the interpreter lock: the state
// never changes after construction, and its only lazy parts (the mesh digest cells) fill
// themselves once under their own guard.

#include "boundary/classes.h"
#include "boundary/function.h"
#include "site/site_state.h"

namespace om::py {

struct SiteObject {
  site::SiteState state;
};

OM_CLASS(Site, SiteObject);

// The method records that other wrapper files define; site.cpp lists them in the class.
extern const Function method_Site_bodies;
extern const Function method_Site_identity;
extern const Function method_Site_artifacts;
extern const Function method_Site_facade_archive;
extern const Function method_Site_facade_batches;
extern const Function method_Site_facade_frames;
extern const Function method_Site_facade_scenes;

}  // namespace om::py
