// Wrapper of gbXML import: the document's bytes become the analytical model's JSON bytes, read
// and written with the lock released.

#include <string>

#include "analytical/gbxml/mod.h"
#include "boundary/function.h"
#include "boundary/results.h"
#include "functions.h"

namespace om::py {

OM_FUNCTION_DOC(analytical_from_gbxml, "(data)",
                "Return the analytical building model (version 1, SI units, +Y true north) of a\n"
                "gbXML document given as bytes or str, as compact UTF-8 JSON bytes.\n\n"
                "Raises ValueError when the input is not UTF-8 or UTF-16 text, not well-formed\n"
                "XML, or not a gbXML document; every other defect is a warning line.") {
  const Document data = args.get<Document>("data");
  auto json = without_gil([&] { return gbxml::analytical_from_gbxml(data.bytes()); });
  const std::string out = unwrap(std::move(json));
  return to_bytes({reinterpret_cast<const std::uint8_t*>(out.data()), out.size()});
}

}  // namespace om::py
