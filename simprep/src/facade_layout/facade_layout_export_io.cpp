/*
 * Implements the byte-level half of the export: little-endian writes, bounds-checked reads, the
 * decode budget, zlib compression at level 1 with bounded inflation, and the two whole-file
 * entries. encode_facade_layout writes the layout fields and then each job into one ByteSink. It
 * refuses a payload over 2^29 bytes, then emits the 9-byte header followed by the deflated
 * payload. decode_facade_layout checks the magic and version and inflates at most the declared
 * length. It then reads the same fields in the same order through one PayloadCursor and one
 * DecodeBudget that every job shares.
 */
#include "facade_layout/facade_layout_export_io.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

#include "archive/zlib_start.h"
#include "core/fault_seams.h"
#include "core/message.h"
#include "facade_layout/facade_layout_export_job.h"
#include "facade_layout/facade_layout_texts.h"
#include "text/utf8_valid.h"

namespace om::facade_layout {

void ByteSink::text(std::string_view t) {
  u32(static_cast<std::uint32_t>(t.size()));
  bytes.insert(bytes.end(), t.begin(), t.end());
}

template <class U>
Result<U, std::string> PayloadCursor::get() {
  // A failed read consumes nothing: the position moves only after every byte it needs is known to
  // be there.
  if (remaining() < sizeof(U)) return fail(std::string(texts::kTruncated));
  U v = 0;
  // Byte i lands at bits 8i and up, so the value is little-endian whatever the host order: for a
  // u16, bytes 0x34 then 0x12 give 0x1234.
  for (std::size_t i = 0; i < sizeof(U); ++i) v = static_cast<U>(v | (static_cast<U>(p_[pos_ + i]) << (8 * i)));
  pos_ += sizeof(U);
  return v;
}

Result<std::uint8_t, std::string> PayloadCursor::u8() { return get<std::uint8_t>(); }
Result<std::uint16_t, std::string> PayloadCursor::u16() { return get<std::uint16_t>(); }
Result<std::int16_t, std::string> PayloadCursor::i16() {
  auto v = get<std::uint16_t>();
  if (!v) return fail(std::move(v).error());
  // The raw 16 bits are reinterpreted as two's complement, so 0xFFFF reads as -1, the inverse of
  // ByteSink::i16.
  return std::bit_cast<std::int16_t>(v.value());
}
Result<std::uint32_t, std::string> PayloadCursor::u32() { return get<std::uint32_t>(); }
Result<std::uint64_t, std::string> PayloadCursor::u64() { return get<std::uint64_t>(); }
// The stored IEEE bits come back unchanged through bit_cast, so a value written by ByteSink::f32
// reads back bit for bit.
Result<float, std::string> PayloadCursor::f32() {
  auto v = get<std::uint32_t>();
  if (!v) return fail(std::move(v).error());
  return std::bit_cast<float>(v.value());
}
Result<double, std::string> PayloadCursor::f64() {
  auto v = get<std::uint64_t>();
  if (!v) return fail(std::move(v).error());
  return std::bit_cast<double>(v.value());
}

Result<std::span<const std::uint8_t>, std::string> PayloadCursor::take(std::uint64_t n) {
  if (remaining() < n) return fail(std::string(texts::kTruncated));
  // The span views the cursor's payload without copying, so it stays valid only while that buffer
  // lives.
  const auto out = p_.subspan(pos_, static_cast<std::size_t>(n));
  pos_ += static_cast<std::size_t>(n);
  return out;
}

Result<std::string, std::string> PayloadCursor::text() {
  auto n = u32();
  if (!n) return fail(std::move(n).error());
  auto bytes = take(n.value());
  if (!bytes) return fail(std::move(bytes).error());
  const std::string_view t(reinterpret_cast<const char*>(bytes.value().data()), bytes.value().size());
  // The length and bytes are already consumed when validation fails; every caller shown stops at
  // the first failure, so the position no longer matters.
  if (!text::utf8_valid(t)) return fail(std::string(texts::kInvalidUtf8));
  return std::string(t);
}

Result<std::uint32_t, std::string> PayloadCursor::count(std::uint64_t min_bytes) {
  auto n = u32();
  if (!n) return fail(std::move(n).error());
  // Bounds the count by the bytes left after the u32 itself, before any caller reserves. With 100
  // bytes left and min_bytes 7, at most 14 items pass. Dividing cannot overflow the way n ×
  // min_bytes could; min_bytes must not be zero.
  if (n.value() > remaining() / min_bytes) {
    return fail(format_message(texts::kCountFit, {std::uint64_t{n.value()}, remaining()}));
  }
  return n;
}

Status<std::string> DecodeBudget::charge(std::uint64_t n, std::string_view label, std::string_view suffix) {
  // A charge equal to what is left still passes and leaves zero: with left 10, a charge of 10
  // succeeds and any later nonzero charge fails. Nothing is deducted on refusal.
  if (n > left) return fail(format_message(texts::kBudget, {n, label, left}) + std::string(suffix));
  left -= n;
  return Ok{};
}

void compress_payload(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out) {
  z_stream z{};
  archive::start_zlib_stream([&] { return deflateInit(&z, 1); });
  const std::size_t start = out.size();
  // The output is grown once to deflateBound so a single Z_FINISH call can write the whole stream.
  // The sizes fit uInt because encode_facade_layout refuses payloads over 2^29 bytes before
  // calling this.
  out.resize(start + deflateBound(&z, static_cast<uLong>(payload.size())));
  z.next_in = const_cast<Bytef*>(payload.data());
  z.avail_in = static_cast<uInt>(payload.size());
  z.next_out = out.data() + start;
  z.avail_out = static_cast<uInt>(out.size() - start);
  // When the fault seam is on, the call is replaced by Z_BUF_ERROR, which takes the throw path
  // below.
  const int rc = fault_seam_on(FaultSeam::DeflateFinish) ? Z_BUF_ERROR : deflate(&z, Z_FINISH);
  const std::size_t written = z.total_out;
  // The stream is freed before the check, so the throw does not leave it allocated.
  deflateEnd(&z);
  // deflateBound is always enough: a stream that did not end is our own fault, not memory's.
  if (rc != Z_STREAM_END) throw std::logic_error("internal error: deflate did not finish within its bound");
  // Trims the bound back to the bytes actually written, keeping whatever `out` held before
  // `start`.
  out.resize(start + written);
}

Result<RawBuffer, std::string> inflate_payload(std::span<const std::uint8_t> stream, std::uint64_t limit) {
  z_stream z{};
  const auto failure = [](std::string_view why) { return format_message(texts::kInflate, {why}); };
  if (inflateInit(&z) != Z_OK) return fail(failure("no memory"));
  RawBuffer out;
  // Grown as the stream delivers (realloc moves a large block without copying), never sized from
  // the declared length alone: first min(8n + 64 KiB, limit), then doubling up to the limit.
  std::size_t capacity = static_cast<std::size_t>(std::min<std::uint64_t>(limit, 8 * std::uint64_t{stream.size()} + (64u << 10)));
  z.next_in = const_cast<Bytef*>(stream.data());
  std::size_t in_left = stream.size();
  std::string_view error;
  std::string zlib_text;
  for (;;) {
    // Reserves only once the output has filled what is already held; a failed reservation is
    // reported as "no memory" rather than thrown.
    if (z.total_out == out.capacity() && out.capacity() < capacity) {
      if (!out.try_reserve(capacity)) {
        error = "no memory";
        break;
      }
    }
    if (z.total_out == out.capacity()) {
      // Reached only when the output is full at the limit, so a one-byte probe tells a stream that
      // ends exactly there from one that is too long.
      if (out.capacity() == limit) {
        // Full: one more byte would pass the declared length.
        std::uint8_t extra = 0;
        z.next_out = &extra;
        z.avail_out = 1;
        const uInt chunk = static_cast<uInt>(std::min<std::size_t>(in_left, 1u << 30));
        z.avail_in = chunk;
        const int rc = inflate(&z, Z_NO_FLUSH);
        in_left -= chunk - z.avail_in;
        // End of stream with the probe byte still unused means the output was exactly `limit`
        // bytes.
        if (rc == Z_STREAM_END && z.avail_out == 1) break;
        if (rc == Z_STREAM_END || z.avail_out == 0) {
          error = "output beyond the declared length";
        } else if (rc == Z_DATA_ERROR) {
          zlib_text = z.msg ? z.msg : "damaged data";
          error = zlib_text;
        } else {
          error = "unexpected end of stream";
        }
        break;
      }
      // Doubling, capped at the limit: 73,536 grows to 147,072, and so on until the limit.
      capacity = static_cast<std::size_t>(std::min<std::uint64_t>(limit, 2 * std::uint64_t{out.capacity()}));
      continue;
    }
    z.next_out = out.data() + z.total_out;
    // Each call gets at most 2^30 bytes of room and of input so the counts fit zlib's uInt;
    // in_left carries whatever input is beyond that.
    z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.capacity() - z.total_out, 1u << 30));
    const uInt chunk = static_cast<uInt>(std::min<std::size_t>(in_left, 1u << 30));
    z.avail_in = chunk;
    const uLong before = z.total_out;
    const int rc = inflate(&z, Z_NO_FLUSH);
    in_left -= chunk - z.avail_in;
    if (rc == Z_STREAM_END) break;
    // A Z_BUF_ERROR that still moved output counts as progress.
    if (rc == Z_OK || (rc == Z_BUF_ERROR && z.total_out != before)) continue;
    if (rc == Z_BUF_ERROR && z.avail_out == 0) continue;  // room is made above
    // No progress while there is still output room means the input ran out before the stream
    // ended.
    if (rc == Z_BUF_ERROR) {
      error = "unexpected end of stream";
    } else if (rc == Z_DATA_ERROR) {
      // The message is copied so `error` does not point into the stream state once inflateEnd
      // runs.
      zlib_text = z.msg ? z.msg : "damaged data";
      error = zlib_text;
    } else if (rc == Z_MEM_ERROR) {
      error = "no memory";
    } else {
      error = "stream error";
    }
    break;
  }
  const std::size_t produced = z.total_out;
  inflateEnd(&z);
  if (!error.empty()) return fail(failure(error));
  out.set_size(produced);
  return out;
}

Result<std::vector<std::uint8_t>, std::string> encode_facade_layout(const synthesis::FacadeLayout& layout) {
  ByteSink p;
  const synthesis::LayoutSynthParams& s = layout.synth_params;
  // This field order is the order decode_facade_layout reads back; changing one without the other
  // misreads every later field.
  p.text(layout.layout_key);
  p.u32(layout.surfgrid_version);
  p.text(layout.core_version);
  p.text(s.mode);
  p.f64(s.grid_size);
  p.f64(s.offset);
  p.u64(s.max_sensors);
  p.u8(s.partial_cells ? 1 : 0);
  p.f64(s.min_coverage);
  p.text(s.mesh_cleaning);
  p.u8(s.emit_cell_tris ? 1 : 0);
  p.u32(static_cast<std::uint32_t>(layout.jobs.size()));
  for (const synthesis::FacadeLayoutJob& job : layout.jobs) {
    if (auto ok = encode_export_job(job, s.offset, p); !ok) return fail(std::move(ok).error());
  }
  // Checking the cap before compressing keeps the length within the u32 header field and the sizes
  // handed to zlib within uInt.
  if (p.bytes.size() > kExportMaxPayload) {
    return fail(format_message(texts::kPayloadLimit, {std::uint64_t{p.bytes.size()}, kExportMaxPayload}));
  }
  std::vector<std::uint8_t> out(std::begin(kExportMagic), std::end(kExportMagic));
  out.push_back(kExportVersion);
  const std::uint32_t length = static_cast<std::uint32_t>(p.bytes.size());
  // The header is four magic bytes, the version byte and the little-endian payload length, 9 bytes
  // in all, matching kExportHeaderBytes.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  compress_payload(p.bytes, out);
  return out;
}

Result<synthesis::FacadeLayout, std::string> decode_facade_layout(std::span<const std::uint8_t> input) {
  // At least 9 bytes are needed to pass; shorter input is reported as bad magic rather than as
  // truncated.
  if (input.size() <= 8 || !std::equal(std::begin(kExportMagic), std::end(kExportMagic), input.begin())) {
    return fail(std::string(texts::kBadMagic));
  }
  const std::uint8_t version = input[4];
  if (version == kExportVersionWithoutOutline) return fail(std::string(texts::kVersion2));
  if (version != kExportVersion) {
    return fail(format_message(texts::kUnsupportedVersion, {std::uint64_t{version}, std::uint64_t{kExportVersion}}));
  }
  if (input.size() < kExportHeaderBytes) return fail(std::string(texts::kTruncated));
  std::uint32_t declared = 0;
  for (int i = 0; i < 4; ++i) declared |= std::uint32_t{input[5 + i]} << (8 * i);
  // The declared length is capped before inflating, and it then bounds the inflated size itself.
  if (declared > kExportMaxPayload) return fail(format_message(texts::kDeclaredSize, {std::uint64_t{declared}}));
  auto inflated = inflate_payload(input.subspan(kExportHeaderBytes), declared);
  if (!inflated) return fail(std::move(inflated).error());
  const RawBuffer payload = std::move(inflated).value();
  PayloadCursor cur(payload.span());

#define OM_READ(var, expr)                                     \
  auto var##_read = (expr);                                    \
  if (!var##_read) return fail(std::move(var##_read).error()); \
  auto var = std::move(var##_read).value()
  synthesis::FacadeLayout layout;
  OM_READ(key, cur.text());
  OM_READ(surfgrid_version, cur.u32());
  OM_READ(core_version, cur.text());
  OM_READ(mode, cur.text());
  OM_READ(grid_size, cur.f64());
  OM_READ(offset, cur.f64());
  OM_READ(max_sensors, cur.u64());
  OM_READ(partial_cells, cur.u8());
  OM_READ(min_coverage, cur.f64());
  OM_READ(mesh_cleaning, cur.text());
  OM_READ(emit_cell_tris, cur.u8());
  OM_READ(job_count, cur.count(kMinJobBytes));
#undef OM_READ
  // The file may allocate eight items per payload byte, capped at 64 million: a 1 MB payload
  // allows 8 million items across all jobs.
  DecodeBudget budget{std::min<std::uint64_t>(8 * std::uint64_t{payload.size()}, kExportBudgetCap)};
  layout.jobs.reserve(job_count);
  for (std::uint32_t j = 0; j < job_count; ++j) {
    auto job = decode_export_job(cur, offset, budget);
    if (!job) return fail(std::move(job).error());
    layout.jobs.push_back(std::move(job).value());
  }
  // The layout's own fields are filled only after every job has decoded, from the values read at
  // the start.
  layout.layout_key = std::move(key);
  layout.surfgrid_version = surfgrid_version;
  layout.core_version = std::move(core_version);
  layout.synth_params = synthesis::LayoutSynthParams{std::move(mode), grid_size,           offset,
                                                     max_sensors,     partial_cells != 0,  min_coverage,
                                                     emit_cell_tris != 0, surfgrid_version, std::move(mesh_cleaning)};
  return layout;
}

}  // namespace om::facade_layout
