// Site.facade_batches: a facade run's jobs planned from a small policy document over a tile
// range; everything after argument conversion runs with the interpreter lock released.

#include "boundary/results.h"
#include "site.h"
#include "site_facade_request/facade_request.h"

namespace om::py {

OM_METHOD(Site, facade_batches, "(start, end, request_json)") {
  const auto start = args.get<std::uint64_t>("start");
  const auto end = args.get<std::uint64_t>("end");
  const Document request = args.get<Document>("request_json");
  std::string answer = unwrap(without_gil([&] {
    return facade_request::site_facade_batches(self.state, start, end, request.text);
  }));
  return to_str(answer);
}

}  // namespace om::py
