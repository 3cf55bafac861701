#pragma once
// The SiteTerrain class, and what a Site constructor needs of it: the shared terrain record
// behind a host object, taken for the length of the construction.

#include <Python.h>

#include <memory>

#include "boundary/convert.h"
#include "site/site_state.h"

namespace om::py {

// The kernel object of a SiteTerrain instance: one reference to its record, which every site
// built with it holds too while it is being built.
struct SiteTerrainHandle {
  std::shared_ptr<site::SiteTerrainData> data;
};

// The record of a SiteTerrain host object; any other object raises TypeError
// "'{type}' object cannot be converted to 'SiteTerrain'".
std::shared_ptr<site::SiteTerrainData> site_terrain_data(PyObject* o);

// A `terrain` argument: `args.get<std::optional<SiteTerrainArg>>("terrain")`, the TypeError
// naming the argument.
struct SiteTerrainArg {
  std::shared_ptr<site::SiteTerrainData> data;
};
template <>
struct Converter<SiteTerrainArg> {
  static SiteTerrainArg convert(PyObject* o) { return {site_terrain_data(o)}; }
};

}  // namespace om::py
