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
  site::SiteArena arena =
      unwrap(without_gil([&] { return site::site_arena(self.state, start, end, nullptr); }));
  Ref bytes = to_bytes(std::span<const std::uint8_t>(arena.bytes.data(), arena.bytes.size()));
  ByteBuffer().swap(arena.bytes);  // released before the other results are made
  Ref offsets = pybytes_from_vec32(std::move(arena.offsets));
  Ref hashes = to_list(arena.hashes, [](const std::string& h) { return to_str(h); });
  return tuple_of(std::move(bytes), std::move(offsets), std::move(hashes));
}

}  // namespace om::py
