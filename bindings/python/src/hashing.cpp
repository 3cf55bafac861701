// Wrappers of the configuration hash.

#include "boundary/function.h"
#include "boundary/results.h"
#include "functions.h"
#include "hash/config_digest.h"

namespace om::py {

OM_FUNCTION(config_hash, "(config_json)") {
  const Text config = args.get<Text>(0);
  auto digest = without_gil([&] { return hash::config_hash(config.text); });
  return to_str(unwrap(std::move(digest)));
}

}  // namespace om::py
