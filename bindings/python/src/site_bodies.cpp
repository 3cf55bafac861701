// Site.bodies: the wire bodies of a tile range, five slots per tile, as the site arena writes them.

#include <cstdint>
#include <span>

#include "boundary/errors.h"
#include "boundary/results.h"
#include "site.h"
#include "site/site_arena.h"

namespace om::py {

OM_METHOD(Site, bodies, "(start, end)") {
  const auto start = args.get<std::uint64_t>("start");
  const auto end = args.get<std::uint64_t>("end");
  site::PendingArena arena = unwrap(
      without_gil([&] { return site::pending_site_arena(self.state, start, end, nullptr); }));
  // The bodies go straight into the host's bytes object: a finished arena would be copied whole.
  FreshBytes bytes = fresh_bytes(static_cast<std::size_t>(arena.size));
  without_gil([&] { site::place_tile_bodies(arena, bytes.data); });
  Ref offsets = pybytes_from_vec32(std::move(arena.offsets));
  Ref hashes = to_list(arena.hashes, [](const std::string& h) { return to_str(h); });
  return tuple_of(std::move(bytes.object), std::move(offsets), std::move(hashes));
}

}  // namespace om::py
