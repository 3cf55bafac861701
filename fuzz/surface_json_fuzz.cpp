// The JSON route of the surface reader against the module's document reader on the same text:
// a document the reader takes is never a syntax error here; a syntax error of the reader (other
// than a number beyond the double range, which this route reads only where it needs a number)
// is this route's refusal with the very same text. Accepted results keep the column invariants.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "json/json_reader.h"
#include "surface_archive/surface_result.h"
#include "surface_columns_check.h"
#include "text/utf8_valid.h"

using om::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= 8 && std::string_view(reinterpret_cast<const char*>(data), 4) == "OMBF") return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = om::surface_archive::read_surface_result({data, size}, {});
  if (!om::text::utf8_valid(text)) {
    require(!read.ok() && read.error().kind == om::SurfaceResultError::Kind::NotUtf8Json);
    return 0;
  }
  auto doc = om::json::parse(text);
  const bool invalid = !read.ok() && read.error().kind == om::SurfaceResultError::Kind::InvalidJson;
  if (doc.ok()) {
    require(!invalid);
  } else if (doc.error().code() != om::json::JsonErrorCode::NumberOutOfRange) {
    require(invalid && read.error().message() == "invalid JSON surface result: " + doc.error().message());
  }
  if (read.ok()) {
    if (const auto* c = std::get_if<om::surface_archive::SurfaceResultColumns>(&read.value())) {
      om::fuzz::check_surface_columns(*c);
      require(c->fields_json.has_value());
    }
  }
  return 0;
}
