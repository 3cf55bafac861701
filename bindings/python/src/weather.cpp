// Wrappers of the weather documents: EPW text into the weather document, its identity and the
// identity of a run's weather. Arguments are read with the lock held; parsing, hashing and
// writing run without it, and the result is built once the lock is back.

#include <cstdint>
#include <string>

#include "boundary/function.h"
#include "boundary/results.h"
#include "functions.h"
#include "weather/epw.h"
#include "weather/run_identity.h"
#include "weather/weather_identity.h"

namespace om::py {

OM_FUNCTION_DOC(weather_parse_epw, "(text, options_json)",
                "Read an EPW weather file given as str or bytes into the weather document.\n\n"
                "`options_json` is JSON null or an object that may lower `max_bytes` and "
                "`max_rows`. Returns the document as compact JSON bytes, with its identity. "
                "Raises ValueError naming the row or field of a file the document cannot "
                "represent.") {
  const Document text = args.get<Document>("text");
  const Document options = args.get<Document>("options_json");
  auto document = without_gil([&] { return weather::weather_parse_epw(text.text, options.text); });
  const std::string out = unwrap(std::move(document));
  return to_bytes({reinterpret_cast<const std::uint8_t*>(out.data()), out.size()});
}

OM_FUNCTION_DOC(weather_identity, "(document)",
                "Return the \"sha256:\" identity of a weather document given as str or bytes.\n\n"
                "Raises ValueError for a document that cannot supply one.") {
  const Document document = args.get<Document>("document");
  auto identity = without_gil([&] { return weather::weather_identity(document.text); });
  return to_str(unwrap(std::move(identity)));
}

OM_FUNCTION_DOC(weather_run_identity, "(inputs_json)",
                "Return the \"sha256:\" identity of a run's weather: latitude, longitude, the "
                "hour window and the weather columns of the payload.\n\nRaises ValueError for "
                "inputs that cannot supply one.") {
  const Document inputs = args.get<Document>("inputs_json");
  auto identity = without_gil([&] { return weather::weather_run_identity(inputs.text); });
  return to_str(unwrap(std::move(identity)));
}

}  // namespace om::py
