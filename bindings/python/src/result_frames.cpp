// Wrappers of result-frame decoding: the checked frame handed out as owned section copies, and
// the canonical metadata bytes.

#include <cstring>

#include "binary_result/decoded_result_keys.h"
#include "binary_result/result_decode.h"
#include "boundary/function.h"
#include "boundary/results.h"
#include "functions.h"

namespace om::py {

namespace {
Ref section_dict(const binary_frame::FrameSection& s) {
  namespace keys = result::section_keys;
  Ref d = new_dict();
  dict_set(d.get(), keys::kRole, to_int(std::uint64_t{s.role}));
  dict_set(d.get(), keys::kDtype, to_str(result::dtype_name(s.dtype)));
  dict_set(d.get(), keys::kElementCount, to_int(s.count));
  // A large section fills fresh pages: through fresh_bytes they are huge pages where allowed.
  FreshBytes copy = fresh_bytes(s.bytes.size());
  if (!s.bytes.empty()) std::memcpy(copy.data.data(), s.bytes.data(), s.bytes.size());
  dict_set(d.get(), keys::kBytes, std::move(copy.object));
  return d;
}
}  // namespace

OM_FUNCTION_DOC(decode_binary_result,
                "(buffer, *, max_total_bytes, max_metadata_bytes, max_sections, "
                "max_elements_per_section, max_metadata_depth, max_cells, max_triangle_values)",
                "Validate a result frame and return independent owned section buffers.\n\n"
                "Validation runs while the GIL is released. Each returned section owns only its "
                "bytes and does not retain the complete input artifact.") {
  const Bytes buffer = args.get<Bytes>("buffer");
  result::ResultLimits limits{};
  limits.frame.max_total_bytes = args.get<std::uint64_t>("max_total_bytes");
  limits.frame.max_metadata_bytes = args.get<std::uint32_t>("max_metadata_bytes");
  limits.frame.max_sections = args.get<std::uint32_t>("max_sections");
  limits.frame.max_elements_per_section = args.get<std::uint64_t>("max_elements_per_section");
  limits.frame.max_metadata_depth = args.get<std::uint16_t>("max_metadata_depth");
  limits.max_cells = args.get<std::uint64_t>("max_cells");
  limits.max_triangle_values = args.get<std::uint64_t>("max_triangle_values");
  // An oversized input is refused before the lock is released, so it never reaches the reader.
  unwrap(result::check_result_size(buffer.size, limits.frame.max_total_bytes));
  auto decoded = without_gil([&] { return result::decode_result_frame(buffer.span(), limits); });
  const result::DecodedResult r = unwrap(std::move(decoded));
  namespace keys = result::decoded_result_keys;
  Ref d = new_dict();
  dict_set(d.get(), keys::kFamily, to_str(r.family));
  dict_set(d.get(), keys::kFormatVersion, to_int(std::uint64_t{binary_frame::kVersion}));
  dict_set(d.get(), keys::kMetadataJson, to_str(r.metadata_json()));
  dict_set(d.get(), keys::kSections, to_list(r.sections, section_dict));
  return d;
}

// The lock stays held: the text is the host's own str, read in place.
OM_FUNCTION_DOC(canonical_metadata_json, "(metadata_json, *, max_bytes, max_depth)",
                "Return the exact bounded metadata bytes used by the server.") {
  const Text text = args.get<Text>("metadata_json");
  const auto max_bytes = args.get<std::uint32_t>("max_bytes");
  const auto max_depth = args.get<std::uint16_t>("max_depth");
  const std::string out = unwrap(result::canonical_metadata_json(text.text, max_bytes, max_depth));
  return to_bytes({reinterpret_cast<const std::uint8_t*>(out.data()), out.size()});
}

}  // namespace om::py
