/*
 * Turns the fetched feature bytes of a range read into GeoJSON FeatureCollection text. The header
 * is parsed first for its index offset, which cuts the prefix, and then opened again by the reader
 * to get the feature count and a converter. A RangeStream then joins prefix, blank index and
 * fetched bytes into one file view. The reader skips the first two and collects the features whose
 * envelopes meet the box.
 */
#include "fgb_ranges/range_decode.h"

#include "fgb_ranges/collect_features.h"
#include "fgb_ranges/fgb_header.h"
#include "fgb_ranges/fgb_layout.h"
#include "fgb_ranges/range_stream.h"

namespace om::fgb {

Result<std::string, FgbDecodeError> fgb_decode_range_features(
    std::span<const std::uint8_t> header, std::span<const std::uint8_t> features_bytes,
    const Box& bbox) {
  std::string out;
  // The text-returning form only wraps the out-parameter form in a fresh string.
  auto done = fgb_decode_range_features(header, features_bytes, bbox, out);
  if (!done.ok()) return fail(std::move(done).error());
  return out;
}

Status<FgbDecodeError> fgb_decode_range_features(std::span<const std::uint8_t> header,
                                                 std::span<const std::uint8_t> features_bytes,
                                                 const Box& bbox, std::string& out) {
  auto facts = fgb_parse_header(header);
  if (!facts.ok()) return fail(std::move(facts).error());
  // The prefix ends where the index starts, so the reader opens only the header bytes.
  const std::span<const std::uint8_t> prefix =
      header.first(static_cast<std::size_t>(facts.value().index_offset));
  AlignedScratch header_scratch;
  auto opened = read_header(prefix, header_scratch);
  if (!opened.ok()) return fail(std::move(opened).error());
  auto index_len = skipped_index_len(opened.value());
  if (!index_len.ok()) return fail(std::move(index_len).error());
  auto converter = FeatureConverter::of_header(*opened.value().table);
  if (!converter.ok()) return fail(std::move(converter).error());

  RangeStream stream(prefix, index_len.value(), features_bytes);
  // After these two skips, the stream's position is the first byte of `features_bytes`, where the
  // first fetched feature must begin.
  stream.skip(prefix.size());
  stream.skip(index_len.value());
  FeatureReader reader(stream, converter.value());
  reader.only_meeting(bbox);
  out.reserve(2 * features_bytes.size() + 64);  // about twice the bytes, as decimal text
  // Assigning the opening text drops any earlier content of `out` but keeps the capacity reserved
  // above.
  out = R"({"type":"FeatureCollection","features":[)";
  // Both the reader's box and this envelope test apply. A feature is kept only when its own
  // decoded envelope meets `bbox`.
  auto done = fgb_collect_features(reader, opened.value().features_count, out,
                                   [&](const Envelope& e) { return envelope_meets(e, bbox); });
  if (!done.ok()) return fail(std::move(done).error());
  out += "]}";
  return Ok{};
}

}  // namespace om::fgb
