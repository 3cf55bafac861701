// Wrappers of the configuration hash.

#include "boundary/function.h"
#include "boundary/results.h"
#include "functions.h"
#include "hash/config_digest.h"

namespace om::py {

constexpr const char* kConfigHashDoc =
    "The lowercase-hex SHA-256 of a simulation-parameters JSON document: the `config_hash`\n"
    "term of the result-cache key (how it is run, beside `tile_geo_hash`'s what is there).\n"
    "\n"
    "The kernel canonicalises and hashes whatever it is given (sorted keys, 6-decimal\n"
    "half-away rounding, then integral collapse). The set of fields is a documented contract\n"
    "of the host library that the kernel does not enforce: pass the same JSON the server\n"
    "would resolve for the run.\n"
    "\n"
    "Raises ValueError if `config_json` is not valid JSON or does not parse to a JSON object\n"
    "(a non-object could never be a cache key, and an error value must never become a\n"
    "plausible-looking one). Runs with the interpreter lock released, so the analyses of one\n"
    "area run can be hashed beside the host's submission threads.";

OM_FUNCTION_DOC(config_hash, "(config_json)", kConfigHashDoc) {
  // config_json is taken as Text, so only str is accepted, unlike the Document arguments elsewhere
  // that also take bytes.
  const Text config = args.get<Text>("config_json");
  // Only config.text is captured, so the canonicalising and hashing read no Python object while
  // the lock is released.
  auto digest = without_gil([&] { return hash::config_hash(config.text); });
  // unwrap yields the hex digest text, which becomes a Python str rather than bytes.
  return to_str(unwrap(std::move(digest)));
}

}  // namespace om::py
