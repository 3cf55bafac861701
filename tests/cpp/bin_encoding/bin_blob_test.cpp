/*
 * Tests `decode_bin_blob`, which turns base64 text into bytes either directly (Raw) or by
 * inflating a zlib stream (Deflate), always under a decoded-byte limit. The zlib streams are built
 * with zlib itself. `zlib_of_zeros` stitches a stream of any number of zeros from one repeated
 * full-flushed block, so the default limit of 536870912 bytes can be reached without compressing
 * that much data. Each test compares exact error texts, so the wording of `decode_bin_blob` and of
 * the base64 library is fixed here.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base64/base64.h"
#include "bin_encoding/bin_blob.h"

namespace om::wire {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A zlib stream of `data` (header and Adler-32 trailer).
Bytes zlib_of(const Bytes& data, int level = 6) {
  // `n` starts as the worst-case size and `compress2` overwrites it with the real length, so the
  // resize trims the unused tail.
  uLongf n = compressBound(static_cast<uLong>(data.size()));
  Bytes out(n);
  EXPECT_EQ(compress2(out.data(), &n, data.data(), static_cast<uLong>(data.size()), level), Z_OK);
  out.resize(n);
  return out;
}

// A zlib stream of `zeros` zero bytes followed by `tail`, produced in bounded memory: full-flushed
// deflate blocks of 1 MiB of zeros are identical, so one block is repeated.
Bytes zlib_of_zeros(std::uint64_t zeros, const Bytes& tail = {}) {
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  const Bytes block(kBlock, 0);
  z_stream z{};
  // Window bits of -15 make deflate emit raw blocks with no header or trailer, so the zlib header
  // and the Adler-32 are written below by hand.
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  auto run = [&](const Bytes& in, int flush) {
    // The bound plus slack lets one call consume all input, which the check on `avail_in` below
    // relies on.
    Bytes out(deflateBound(&z, static_cast<uLong>(in.size())) + 64);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, flush);
    // `Z_BUF_ERROR` is accepted only for empty input, where deflate may have nothing to do.
    EXPECT_TRUE(rc == Z_OK || rc == Z_STREAM_END || (rc == Z_BUF_ERROR && in.empty()));
    EXPECT_EQ(z.avail_in, 0u);
    out.resize(out.size() - z.avail_out);
    return out;
  };
  // A full flush resets the compressor state, so a second block of zeros compresses to the same
  // bytes as the first. The check proves it, and that lets the loop reuse `repeated` for every
  // whole block.
  const Bytes first = run(block, Z_FULL_FLUSH);
  const Bytes repeated = run(block, Z_FULL_FLUSH);
  EXPECT_EQ(first, repeated);
  // Zeros left over from whole blocks are deflated once. For example, `kBlock + 5` zeros give one
  // repeated block and a 5-byte partial.
  const Bytes partial = zeros % kBlock == 0 ? Bytes{} : run(Bytes(zeros % kBlock, 0), Z_FULL_FLUSH);
  // `Z_FINISH` closes the stream with a final block even when `tail` is empty.
  const Bytes last = run(tail, Z_FINISH);
  deflateEnd(&z);

  uLong adler = adler32(0, nullptr, 0);
  // The checksum of one block is computed once. `adler32_combine` then appends it per copy without
  // hashing 1 MiB again.
  const uLong block_adler = adler32(adler32(0, nullptr, 0), block.data(), kBlock);
  // 0x78 0xDA is the zlib header for a 32 KiB window with the maximum-compression flag, which
  // matches level 9 above.
  Bytes stream = {0x78, 0xDA};
  // For 512 MiB of zeros this loop adds 512 copies of the block.
  for (std::uint64_t i = 0; i < zeros / kBlock; ++i) {
    stream.insert(stream.end(), repeated.begin(), repeated.end());
    adler = adler32_combine(adler, block_adler, kBlock);
  }
  stream.insert(stream.end(), partial.begin(), partial.end());
  stream.insert(stream.end(), last.begin(), last.end());
  // adler32 of a null buffer is the initial value, not the running one: skip empty parts.
  const Bytes rest(zeros % kBlock, 0);
  if (!rest.empty()) adler = adler32(adler, rest.data(), static_cast<uInt>(rest.size()));
  if (!tail.empty()) adler = adler32(adler, tail.data(), static_cast<uInt>(tail.size()));
  // zlib stores the Adler-32 trailer most significant byte first.
  for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<std::uint8_t>(adler >> shift));
  return stream;
}

std::string b64(const Bytes& b) { return base64::encode(b); }

// Collapses success to "ok" so refusals and successes compare as one string.
std::string error_text(const Result<RawBuffer, WireError>& r) {
  return r.ok() ? std::string("ok") : r.error().message();
}

Bytes bytes_of(const RawBuffer& b) { return {b.data(), b.data() + b.size()}; }

Bytes random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  // Values 0 to 6 give data that compresses somewhat but not to nothing.
  for (auto& x : b) x = static_cast<std::uint8_t>(rng() % 7);  // compressible, not trivially
  return b;
}

// These prefixes show which stage refused: base64 decoding or inflation.
constexpr const char* kInvalid = "invalid base64 in packed payload: ";
constexpr const char* kInflate = "failed to inflate a deflate-encoded *_bin blob: ";

TEST(BinBlob, RawDecodes) {
  EXPECT_EQ(decode_bin_blob("", BinEncoding::Raw).value().size(), 0u);
  EXPECT_EQ(bytes_of(decode_bin_blob("/////w==", BinEncoding::Raw).value()), Bytes(4, 0xFF));
}

TEST(BinBlob, BothEncodingsRefuseABadLengthFirst) {
  for (const auto e : {BinEncoding::Raw, BinEncoding::Deflate}) {
    // Deflate gets the base64 prefix too, so length and padding are checked before any inflation.
    EXPECT_EQ(error_text(decode_bin_blob("AAAAAA", e)), std::string(kInvalid) + "Invalid input length: 6");
    EXPECT_EQ(error_text(decode_bin_blob("=====", e)), std::string(kInvalid) + "Invalid input length: 5");
    EXPECT_EQ(error_text(decode_bin_blob("A===", e)), std::string(kInvalid) + "Invalid padding");
  }
}

// Twelve characters estimate 12 / 4 · 3 = 9 bytes, above 8. For "AAAAAAA=", 6 minus one padding
// character gives 5, equal to the limit.
TEST(BinBlob, RawSizeLimitIsJudgedFromTheLengthBeforeDecoding) {
  // Characters that would not decode: the estimate alone decides.
  EXPECT_EQ(error_text(decode_bin_blob("!!!!!!!!!!!!", BinEncoding::Raw, 8)),
            "decoded *_bin blob is 9 bytes, above the configured decoded-byte limit of 8 bytes");
  // Padding brings the estimate down to exactly the limit, which passes.
  EXPECT_EQ(decode_bin_blob("AAAAAAA=", BinEncoding::Raw, 5).value().size(), 5u);
}

// The real limit on texts long enough to reach it: anonymous zero pages stand in for the text, so
// nothing is written but the padding, and the zero bytes would be refused if they were decoded.
TEST(BinBlob, RawRealLimitOnAHugeText) {
  // Here `kDecodedByteLimit` / 3 + 1 = 178956971 groups of four characters estimate 3 · 178956971
  // = 536870913 bytes, one over the limit.
  const std::size_t over = 4 * (kDecodedByteLimit / 3 + 1);  // decodes to limit + 1 bytes
  // Anonymous pages read as zero and `MAP_NORESERVE` reserves no swap, so only the page written
  // below is ever backed.
  void* map = mmap(nullptr, over, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  char* text = static_cast<char*>(map);
  const std::uint64_t estimate = over / 4 * 3;
  EXPECT_EQ(error_text(decode_bin_blob({text, over}, BinEncoding::Raw)),
            "decoded *_bin blob is " + std::to_string(estimate) +
                " bytes, above the configured decoded-byte limit of 536870912 bytes");
  // With padding the estimate is exactly the limit: it passes and decoding starts.
  ASSERT_EQ(estimate - 1, kDecodedByteLimit);
  // One padding character lowers the estimate to exactly the limit. Decoding then meets the NUL
  // characters at offset 0, which proves the size check passed.
  text[over - 1] = '=';
  EXPECT_EQ(error_text(decode_bin_blob({text, over}, BinEncoding::Raw)),
            std::string(kInvalid) + "Invalid symbol 0, offset 0.");
  munmap(map, over);
}

TEST(BinBlob, DeflateRoundTripsAcrossChunkBoundaries) {
  // Sizes sit just below, at and above 3072 and 8192, and level 0 emits stored blocks while level
  // 6 compresses.
  for (const std::size_t n : {1u, 3071u, 3072u, 3073u, 8191u, 8192u, 8193u, 100000u}) {
    const Bytes data = random_bytes(n, static_cast<unsigned>(n));
    for (const int level : {0, 6}) {
      auto r = decode_bin_blob(b64(zlib_of(data, level)), BinEncoding::Deflate);
      ASSERT_TRUE(r.ok()) << n << " " << error_text(r);
      EXPECT_EQ(bytes_of(r.value()), data) << n;
    }
  }
}

TEST(BinBlob, DeflateRefusals) {
  const Bytes data = random_bytes(20000, 1);
  // Stored blocks keep the text above 6000 characters, so a change at index 5000 lands past the
  // first chunk.
  const Bytes stream = zlib_of(data, 0);  // stored blocks: large, so the text spans many chunks
  std::string text = b64(stream);
  ASSERT_GT(text.size(), 6000u);

  std::string bad = text;
  // The bad symbol is reported at 904, its offset within its chunk rather than in the whole text,
  // as the later test computes with `kBase64ChunkChars`.
  bad[5000] = '*';
  EXPECT_EQ(error_text(decode_bin_blob(bad, BinEncoding::Deflate)),
            std::string(kInvalid) + "Invalid symbol 42, offset 904.");
  bad = text;
  // A padding character mid-text is reported at its absolute offset 5000, identically for both
  // encodings.
  bad[5000] = '=';
  EXPECT_EQ(error_text(decode_bin_blob(bad, BinEncoding::Deflate)),
            std::string(kInvalid) + "Invalid symbol 61, offset 5000.");
  EXPECT_EQ(error_text(decode_bin_blob(bad, BinEncoding::Raw)),
            std::string(kInvalid) + "Invalid symbol 61, offset 5000.");

  // Empty text decodes to zero bytes, and then the inflater has no input to make progress on.
  EXPECT_EQ(error_text(decode_bin_blob("", BinEncoding::Deflate)),
            std::string(kInflate) + "stream decoder made no progress at end of input");
  // Cutting 9 bytes removes the trailer and part of the last block. The same no-progress error
  // results.
  const Bytes truncated(stream.begin(), stream.end() - 9);
  EXPECT_EQ(error_text(decode_bin_blob(b64(truncated), BinEncoding::Deflate)),
            std::string(kInflate) + "stream decoder made no progress at end of input");
  Bytes damaged = stream;
  // Flipping one bit of the trailer breaks the checksum, which is reported as "Data".
  damaged.at(damaged.size() - 1) ^= 1;
  EXPECT_EQ(error_text(decode_bin_blob(b64(damaged), BinEncoding::Deflate)), std::string(kInflate) + "Data");
  // Raw deflate without the zlib header is refused, and so is plain uncompressed data below.
  const Bytes raw_deflate(stream.begin() + 2, stream.end() - 4);
  EXPECT_EQ(error_text(decode_bin_blob(b64(raw_deflate), BinEncoding::Deflate)), std::string(kInflate) + "Data");
  EXPECT_EQ(error_text(decode_bin_blob(b64(data), BinEncoding::Deflate)), std::string(kInflate) + "Data");
}

TEST(BinBlob, DeflateRefusesAPresetDictionary) {
  z_stream z{};
  // A preset dictionary makes zlib flag it in the header, which the decoder refuses before
  // inflating anything.
  ASSERT_EQ(deflateInit(&z, 6), Z_OK);
  const Bytes dict = {'a', 'b', 'c', 'd'};
  ASSERT_EQ(deflateSetDictionary(&z, dict.data(), static_cast<uInt>(dict.size())), Z_OK);
  Bytes in = {'a', 'b', 'c', 'd', 'a', 'b'}, out(64);
  z.next_in = in.data();
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  EXPECT_EQ(error_text(decode_bin_blob(b64(out), BinEncoding::Deflate)),
            std::string(kInflate) + "zlib stream requires an unsupported preset dictionary");
}

TEST(BinBlob, DeflateIgnoresBytesAfterTheStreamButStillValidatesThem) {
  const Bytes data = random_bytes(5000, 2);
  Bytes stream = zlib_of(data);
  const Bytes extra = random_bytes(9000, 3);
  stream.insert(stream.end(), extra.begin(), extra.end());
  std::string text = b64(stream);
  auto r = decode_bin_blob(text, BinEncoding::Deflate);
  ASSERT_TRUE(r.ok()) << error_text(r);
  EXPECT_EQ(bytes_of(r.value()), data);
  // The character sits among the base64 of the 9000 extra bytes. Those are still decoded and
  // checked even though inflation stops at the stream's end.
  text[text.size() - 100] = '#';
  EXPECT_EQ(error_text(decode_bin_blob(text, BinEncoding::Deflate)),
            std::string(kInvalid) + "Invalid symbol 35, offset " +
                std::to_string((text.size() - 100) % kBase64ChunkChars) + ".");
}

TEST(BinBlob, DeflateLimitIsExact) {
  for (const std::uint64_t limit : {1u, 8191u, 8192u, 8193u, 20000u}) {
    const Bytes at = random_bytes(limit, 4), over = random_bytes(limit + 1, 5);
    auto ok = decode_bin_blob(b64(zlib_of(at)), BinEncoding::Deflate, limit);
    ASSERT_TRUE(ok.ok()) << limit << " " << error_text(ok);
    EXPECT_EQ(bytes_of(ok.value()), at);
    // The output buffer never grows past the limit, even when the data fills it exactly.
    EXPECT_LE(ok.value().capacity(), limit);
    EXPECT_EQ(error_text(decode_bin_blob(b64(zlib_of(over)), BinEncoding::Deflate, limit)),
              std::string(kInflate) + "decoded output exceeds the configured " + std::to_string(limit) +
                  "-byte limit");
  }
}

// The real limit: a stream of exactly 512 MiB is read into a buffer of exactly that size, and one
// byte more is refused.
TEST(BinBlob, DeflateRealLimit) {
  {
    // The stream decodes to exactly the limit, and capacity equal to size shows no larger buffer
    // was reserved.
    auto r = decode_bin_blob(b64(zlib_of_zeros(kDecodedByteLimit)), BinEncoding::Deflate);
    ASSERT_TRUE(r.ok()) << error_text(r);
    const RawBuffer& out = r.value();
    EXPECT_EQ(out.size(), kDecodedByteLimit);
    EXPECT_EQ(out.capacity(), kDecodedByteLimit);
    EXPECT_TRUE(std::all_of(out.data(), out.data() + out.size(), [](std::uint8_t b) { return b == 0; }));
  }
  // One byte of 7 after the zeros makes the output one byte over the limit.
  EXPECT_EQ(error_text(decode_bin_blob(b64(zlib_of_zeros(kDecodedByteLimit, {7})), BinEncoding::Deflate)),
            std::string(kInflate) + "decoded output exceeds the configured 536870912-byte limit");
}

}  // namespace
}  // namespace om::wire
