// Compiled by the tests, never linked: a wrapper that reads an argument by a name its signature
// lacks must not compile (OM_PROBE_MISSPELT); the same wrapper spelt right must.

#include "boundary/function.h"
#include "boundary/results.h"

namespace om::py {

OM_FUNCTION(probe, "(payload, level='tile')") {
#ifdef OM_PROBE_MISSPELT
  const Bytes payload = args.get<Bytes>("paylaod");
#else
  const Bytes payload = args.get<Bytes>("payload");
#endif
  const std::string level = args.get<std::string>("level");
  return to_int(std::uint64_t{payload.size + level.size()});
}

}  // namespace om::py
