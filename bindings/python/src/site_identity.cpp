// Site.identity: each tile's presence mask and its two kernel group hashes, all tile work with the
// interpreter lock released.

#include "boundary/results.h"
#include "site.h"
#include "site/tile_identity.h"

namespace om::py {

OM_METHOD_DOC(Site, identity, "(start, end)",
              "Each tile's presence mask (bytes, one per tile) and its geometries and\n"
              "context-geometry group hashes (two per tile, \"\" where a group has none).") {
  const auto start = args.get<std::uint64_t>("start");
  const auto end = args.get<std::uint64_t>("end");
  auto identity = unwrap(without_gil([&] { return site::site_identity(self.state, start, end); }));
  Ref present = pybytes_from_vec(std::move(identity.present));
  Ref hashes = to_list(identity.hashes, [](const std::string& h) { return to_str(h); });
  return tuple_of(std::move(present), std::move(hashes));
}

}  // namespace om::py
