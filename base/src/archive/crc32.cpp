// The folding path follows the carry-less multiplication method for the reflected polynomial:
// four 128-bit lanes folded 64 bytes at a time, reduced to 128, then 64 bits, then a Barrett
// reduction to 32 bits. It runs over the largest multiple of 16 bytes (at least 64); zlib
// finishes the tail from the folded value.

#include "archive/crc32.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
// Only x86-64 builds compile the folding path; on any other target the stubs after #else send
// every byte to zlib.
#define OM_HAVE_CLMUL_TARGET 1
#endif

namespace om {

// crc32_z takes a size_t length, so unlike the uInt-based crc32 it needs no slicing for inputs of
// 4 GiB or more.
std::uint32_t crc32_update_portable(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  return static_cast<std::uint32_t>(crc32_z(crc, data, size));
}

#ifdef OM_HAVE_CLMUL_TARGET
namespace {

// The fold starts by loading four 16-byte lanes at once, so it needs at least 64 bytes.
constexpr std::size_t kFoldMinimum = 64;

// Carries the 128-bit accumulator 16 bytes further along: its low and high 64-bit halves are
// multiplied by the matching halves of `k` and XORed with the next block.
__attribute__((target("pclmul,sse4.1"))) inline __m128i fold16(__m128i acc, __m128i next, __m128i k) {
  const __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, next), lo);
}

// Precondition: `len` is at least 64 and a multiple of 16, and every byte in that range is
// consumed. `crc` is the raw register, not zlib's inverted value.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t fold(const std::uint8_t* buf, std::size_t len,
                                                             std::uint32_t crc) {
  alignas(16) static const std::uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
  alignas(16) static const std::uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
  alignas(16) static const std::uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
  alignas(16) static const std::uint64_t poly[] = {0x01db710641, 0x01f7011641};
  auto load = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };

  __m128i x1 = load(buf), x2 = load(buf + 16), x3 = load(buf + 32), x4 = load(buf + 48);
  // The incoming register is XORed into the low 32 bits of the first block, so it combines with
  // the first four message bytes.
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
  buf += 64;
  len -= 64;
  // Each of the four lanes is carried 64 bytes ahead and absorbs its own 16 bytes of the next
  // 64-byte block, so the four multiplications in a step do not depend on one another.
  while (len >= 64) {
    const __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00), x6 = _mm_clmulepi64_si128(x2, x0, 0x00);
    const __m128i x7 = _mm_clmulepi64_si128(x3, x0, 0x00), x8 = _mm_clmulepi64_si128(x4, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x11);
    x3 = _mm_clmulepi64_si128(x3, x0, 0x11);
    x4 = _mm_clmulepi64_si128(x4, x0, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), load(buf));
    x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), load(buf + 16));
    x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), load(buf + 32));
    x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), load(buf + 48));
    buf += 64;
    len -= 64;
  }
  // From here the stride is 16 bytes: lanes two to four are merged into the first lane, then any
  // whole 16-byte blocks left over are folded in.
  x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
  x1 = fold16(x1, x2, x0);
  x1 = fold16(x1, x3, x0);
  x1 = fold16(x1, x4, x0);
  while (len >= 16) {
    x1 = fold16(x1, load(buf), x0);
    buf += 16;
    len -= 16;
  }
  // 128 to 64 bits.
  __m128i x2r = _mm_clmulepi64_si128(x1, x0, 0x10);
  // The mask keeps the low 32 bits of each 64-bit half.
  const __m128i mask = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2r);
  x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x2r = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, mask);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, x0, 0x00), x2r);
  // Barrett reduction to 32 bits.
  x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  x2r = _mm_and_si128(x1, mask);
  x2r = _mm_clmulepi64_si128(x2r, x0, 0x10);
  x2r = _mm_and_si128(x2r, mask);
  x2r = _mm_clmulepi64_si128(x2r, x0, 0x00);
  x1 = _mm_xor_si128(x1, x2r);
  // After the Barrett step the remainder sits in the second 32-bit element.
  return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

}  // namespace

// CPUID leaf 1 reports PCLMULQDQ and SSE4.1 in ECX. The static local is initialised once per
// process, and that initialisation is thread-safe.
bool crc32_folding_available() {
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    return (c & bit_PCLMUL) != 0 && (c & bit_SSE4_1) != 0;
  }();
  return has;
}

std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  // zlib's values are pre- and post-inverted while fold works on the raw register, hence the ~ on
  // both sides. Example: size 100 gives run 96, which is folded, and the last 4 bytes go to zlib.
  if (size >= kFoldMinimum && crc32_folding_available()) {
    const std::size_t run = size & ~std::size_t{15};
    crc = ~fold(data, run, ~crc);
    data += run;
    size -= run;
  }
  return crc32_update_portable(crc, data, size);
}
#else
bool crc32_folding_available() { return false; }
std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  return crc32_update_portable(crc, data, size);
}
#endif

}  // namespace om
