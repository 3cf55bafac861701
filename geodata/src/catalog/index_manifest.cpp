#include "catalog/index_manifest.h"

#include "text/utf8_check.h"

namespace om::catalog {

std::string IndexSelectError::message() const {
  if (const auto* e = std::get_if<json::JsonError>(&cause)) {
    std::string out(kInvalidIndexPrefix);
    out += e->message();
    return out;
  }
  return std::string(kInvertedAreaBox);
}

Result<std::vector<std::string>, IndexSelectError> select_index_files(std::string_view manifest,
                                                                     double west, double south,
                                                                     double east, double north) {
  auto read = json::read_typed<IndexManifest>(manifest);
  if (!read.ok()) return fail(IndexSelectError{std::move(read.error())});
  // NaN passes here on purpose: it then meets no file below.
  if (west > east || south > north) return fail(IndexSelectError{InvertedAreaBox{}});
  std::vector<std::string> urls;
  for (IndexFile& f : read.value().files) {
    const auto& b = f.bbox;
    if (b[0] <= east && b[2] >= west && b[1] <= north && b[3] >= south) {
      urls.push_back(std::move(f.url));
    }
  }
  return urls;
}

Result<std::vector<std::string>, std::string> overture_select_files(std::string_view manifest,
                                                                    double west, double south,
                                                                    double east, double north) {
  if (const auto fault = text::utf8_fault(manifest)) return fail(text::utf8_fault_text(*fault));
  auto urls = select_index_files(manifest, west, south, east, north);
  if (!urls.ok()) return fail(urls.error().message());
  return std::move(urls.value());
}

}  // namespace om::catalog
