/*
 * Picks the release index's data files whose box meets an area's box. The manifest's size is
 * checked first, then it is read as a typed IndexManifest whose files reader drops each entry once
 * it has been tested, and only then is the area box judged for order. overture_select_files puts a
 * UTF-8 check in front and turns any refusal into its message text.
 */
#include "catalog/index_manifest.h"

#include "text/utf8_check.h"

namespace om::catalog {

// Only the reader's error gets the invalid-index prefix. The other cause is the inverted box,
// whose text is fixed.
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
  // An oversized manifest is refused before any byte is read, as a positionless JsonError, so it
  // too carries the invalid-index prefix.
  if (manifest.size() > json::kMaxDocumentBytes) {
    return fail(IndexSelectError{
        json::JsonError::without_position(json::JsonErrorCode::DocumentTooLarge)});
  }
  // read_typed, with the area set before the files are read.
  json::RecordReader r(manifest, json::ParseOptions{}.max_depth);
  IndexManifest index{};
  index.files.area = {west, south, east, north};
  // finish() refuses anything left after the manifest. Either failure takes its error from the
  // reader.
  if (!json::Reader<IndexManifest>::read(r, index) || !r.finish()) {
    return fail(IndexSelectError{r.take_error()});
  }
  // NaN passes here on purpose: it met no file above.
  if (west > east || south > north) return fail(IndexSelectError{InvertedAreaBox{}});
  return std::move(index.files.urls);
}

Result<std::vector<std::string>, std::string> overture_select_files(std::string_view manifest,
                                                                    double west, double south,
                                                                    double east, double north) {
  // A UTF-8 fault stops the call before the JSON reader runs, so the host sees the decoder's text
  // and no index prefix.
  if (const auto fault = text::utf8_fault(manifest)) return fail(text::utf8_fault_text(*fault));
  auto urls = select_index_files(manifest, west, south, east, north);
  if (!urls.ok()) return fail(urls.error().message());
  return std::move(urls.value());
}

}  // namespace om::catalog
