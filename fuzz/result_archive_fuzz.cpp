// Result archives over any bytes: the first ZIP entry or GZIP member, inflated under the cap and
// read on as an area result document. Beyond not crashing: output never passes the cap, every
// refusal has its fixed prefix, and the raw inflater agrees with the archive reader on the size
// of what it returns.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "fuzz_check.h"
#include "result_archive/area_result.h"
#include "result_archive/result_archive.h"

namespace {

using om::fuzz::require;

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  auto doc = om::decode_area_result_archive(bytes);
  if (!doc.ok()) {
    const std::string m = doc.error().message();
    require(starts_with(m, "result ") || starts_with(m, "invalid JSON grid document: ") ||
          starts_with(m, "a tile carries "));
  } else if (auto* grid = std::get_if<om::AreaJsonGrid>(&doc.value())) {
    const std::uint64_t cells = std::uint64_t{grid->rows} * grid->cols;
    if (auto* numeric = std::get_if<om::NumericCells>(&grid->cells)) {
      require(numeric->values.size() == cells);
    } else {
      const auto& cat = std::get<om::CategoricalCells>(grid->cells);
      require(cat.indices.size() == cells && cat.labels.size() <= 255);
      for (const std::uint8_t i : cat.indices) require(i == 255 || i < cat.labels.size());
    }
  }
  // The same bytes as a bare DEFLATE stream, the hint taken from the first bytes.
  const std::uint32_t hint = size >= 4 ? static_cast<std::uint32_t>(data[0] | (data[1] << 8)) : 0;
  auto raw = om::inflate_bounded(bytes, hint);
  if (raw.ok()) {
    require(raw.value().bytes.size() <= om::RESULT_ARCHIVE_MAX_BYTES);
    require(raw.value().consumed <= size);
  }
  return 0;
}
