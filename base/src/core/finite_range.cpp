#include "core/finite_range.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/parallel.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define OM_HAVE_RANGE_VECTOR 1
#endif

namespace om {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The finite cells of one stretch; lo > hi while it holds none. Ends never hold NaN, so two
// partials merge by plain comparisons in any order and grouping.
struct Partial {
  std::size_t count = 0;
  double lo = kInf;
  double hi = -kInf;
};

void merge(Partial& into, const Partial& p) {
  into.count += p.count;
  into.lo = p.lo < into.lo ? p.lo : into.lo;
  into.hi = p.hi > into.hi ? p.hi : into.hi;
}

// The reference every vector loop is held to, and the tail of each.
template <class T>
Partial portable_pass(const unsigned char* p, std::size_t n) {
  Partial r;
  for (std::size_t i = 0; i < n; ++i) {
    T t;
    std::memcpy(&t, p + i * sizeof(T), sizeof(T));
    const double v = t;
    if (!std::isfinite(v)) continue;
    ++r.count;
    r.lo = v < r.lo ? v : r.lo;
    r.hi = v > r.hi ? v : r.hi;
  }
  return r;
}

// Cells per stretch: each stretch is one vector pass and one task of a split. 32-bit lane
// counters (the f32 loops) see at most a few of its cells per lane, far below wrapping.
constexpr std::size_t kStretch = std::size_t{1} << 16;
// From this many cells (2 MiB of doubles) a pass is split across the pool; measured, the fork
// already pays for itself there.
constexpr std::size_t kSplitCells = std::size_t{1} << 18;

#ifdef OM_HAVE_RANGE_VECTOR

constexpr std::ptrdiff_t kAhead = 2048;

// The vector loops. x + (x - x) is x for finite x (with -0.0 made +0.0) and NaN for infinities
// and NaN, so one subtraction and one addition sort out every non-finite lane; min and max return
// their second operand when the first is NaN, so the accumulator passes such a lane over. An
// ordered lane's mask is all ones (-1 as an integer): subtracting masks counts finite cells.
// Four independent accumulators per end keep the min/max chains from serialising the loop.

// The processor's own prefetcher stops at each 4 KiB page, and a buffer that was not given huge
// pages (a bytes object) would start every page cold: the loops ask for the line 2 KiB ahead
// themselves. A prefetch never faults, so it may point past the end.
inline void ahead(const unsigned char* at) {
  _mm_prefetch(reinterpret_cast<const char*>(at) + kAhead, _MM_HINT_T0);
}

void add_lanes(Partial& r, const double* lo, const double* hi, std::size_t lanes) {
  for (std::size_t j = 0; j < lanes; ++j) merge(r, Partial{0, lo[j], hi[j]});
}

Partial sse2_f64(const unsigned char* p, std::size_t n) {
  __m128d lo[4], hi[4];
  __m128i cnt[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
  for (int k = 0; k < 4; ++k) {
    lo[k] = _mm_set1_pd(kInf);
    hi[k] = _mm_set1_pd(-kInf);
  }
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    ahead(p + i * 8);
    for (std::size_t k = 0; k < 4; ++k) {
      const __m128d v = _mm_loadu_pd(reinterpret_cast<const double*>(p + (i + 2 * k) * 8));
      const __m128d w = _mm_add_pd(v, _mm_sub_pd(v, v));
      cnt[k & 1] = _mm_sub_epi64(cnt[k & 1], _mm_castpd_si128(_mm_cmpord_pd(w, w)));
      lo[k] = _mm_min_pd(w, lo[k]);
      hi[k] = _mm_max_pd(w, hi[k]);
    }
  }
  Partial r;
  alignas(16) double l[2], h[2];
  alignas(16) std::uint64_t c[2];
  for (int k = 0; k < 4; ++k) {
    _mm_store_pd(l, lo[k]);
    _mm_store_pd(h, hi[k]);
    add_lanes(r, l, h, 2);
  }
  for (int k = 0; k < 2; ++k) {
    _mm_store_si128(reinterpret_cast<__m128i*>(c), cnt[k]);
    r.count += static_cast<std::size_t>(c[0] + c[1]);
  }
  merge(r, portable_pass<double>(p + i * 8, n - i));
  return r;
}

Partial sse2_f32(const unsigned char* p, std::size_t n) {
  const float finf = std::numeric_limits<float>::infinity();
  __m128 lo[4], hi[4];
  __m128i cnt[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
  for (int k = 0; k < 4; ++k) {
    lo[k] = _mm_set1_ps(finf);
    hi[k] = _mm_set1_ps(-finf);
  }
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    ahead(p + i * 4);
    for (std::size_t k = 0; k < 4; ++k) {
      const __m128 v = _mm_loadu_ps(reinterpret_cast<const float*>(p + (i + 4 * k) * 4));
      const __m128 w = _mm_add_ps(v, _mm_sub_ps(v, v));
      cnt[k & 1] = _mm_sub_epi32(cnt[k & 1], _mm_castps_si128(_mm_cmpord_ps(w, w)));
      lo[k] = _mm_min_ps(w, lo[k]);
      hi[k] = _mm_max_ps(w, hi[k]);
    }
  }
  Partial r;
  alignas(16) float l[4], h[4];
  alignas(16) std::uint32_t c[4];
  for (int k = 0; k < 4; ++k) {
    _mm_store_ps(l, lo[k]);
    _mm_store_ps(h, hi[k]);
    for (int j = 0; j < 4; ++j) merge(r, Partial{0, l[j], h[j]});
  }
  for (int k = 0; k < 2; ++k) {
    _mm_store_si128(reinterpret_cast<__m128i*>(c), cnt[k]);
    for (int j = 0; j < 4; ++j) r.count += c[j];
  }
  merge(r, portable_pass<float>(p + i * 4, n - i));
  return r;
}

__attribute__((target("avx2"))) Partial avx2_f64(const unsigned char* p, std::size_t n) {
  __m256d lo[4], hi[4];
  __m256i cnt[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
  for (int k = 0; k < 4; ++k) {
    lo[k] = _mm256_set1_pd(kInf);
    hi[k] = _mm256_set1_pd(-kInf);
  }
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    ahead(p + i * 8);
    ahead(p + i * 8 + 64);
    for (std::size_t k = 0; k < 4; ++k) {
      const __m256d v = _mm256_loadu_pd(reinterpret_cast<const double*>(p + (i + 4 * k) * 8));
      const __m256d w = _mm256_add_pd(v, _mm256_sub_pd(v, v));
      const __m256d ordered = _mm256_cmp_pd(w, w, _CMP_ORD_Q);
      cnt[k & 1] = _mm256_sub_epi64(cnt[k & 1], _mm256_castpd_si256(ordered));
      lo[k] = _mm256_min_pd(w, lo[k]);
      hi[k] = _mm256_max_pd(w, hi[k]);
    }
  }
  Partial r;
  alignas(32) double l[4], h[4];
  alignas(32) std::uint64_t c[4];
  for (int k = 0; k < 4; ++k) {
    _mm256_store_pd(l, lo[k]);
    _mm256_store_pd(h, hi[k]);
    add_lanes(r, l, h, 4);
  }
  for (int k = 0; k < 2; ++k) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(c), cnt[k]);
    r.count += static_cast<std::size_t>(c[0] + c[1] + c[2] + c[3]);
  }
  merge(r, portable_pass<double>(p + i * 8, n - i));
  return r;
}

__attribute__((target("avx2"))) Partial avx2_f32(const unsigned char* p, std::size_t n) {
  const float finf = std::numeric_limits<float>::infinity();
  __m256 lo[4], hi[4];
  __m256i cnt[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
  for (int k = 0; k < 4; ++k) {
    lo[k] = _mm256_set1_ps(finf);
    hi[k] = _mm256_set1_ps(-finf);
  }
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    ahead(p + i * 4);
    ahead(p + i * 4 + 64);
    for (std::size_t k = 0; k < 4; ++k) {
      const __m256 v = _mm256_loadu_ps(reinterpret_cast<const float*>(p + (i + 8 * k) * 4));
      const __m256 w = _mm256_add_ps(v, _mm256_sub_ps(v, v));
      const __m256 ordered = _mm256_cmp_ps(w, w, _CMP_ORD_Q);
      cnt[k & 1] = _mm256_sub_epi32(cnt[k & 1], _mm256_castps_si256(ordered));
      lo[k] = _mm256_min_ps(w, lo[k]);
      hi[k] = _mm256_max_ps(w, hi[k]);
    }
  }
  Partial r;
  alignas(32) float l[8], h[8];
  alignas(32) std::uint32_t c[8];
  for (int k = 0; k < 4; ++k) {
    _mm256_store_ps(l, lo[k]);
    _mm256_store_ps(h, hi[k]);
    for (int j = 0; j < 8; ++j) merge(r, Partial{0, l[j], h[j]});
  }
  for (int k = 0; k < 2; ++k) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(c), cnt[k]);
    for (int j = 0; j < 8; ++j) r.count += c[j];
  }
  merge(r, portable_pass<float>(p + i * 4, n - i));
  return r;
}

bool cpu_runs_avx2() {
  static const bool runs = __builtin_cpu_supports("avx2");
  return runs;
}

#endif

template <class T>
Partial stretch_pass(const unsigned char* p, std::size_t n, RangePath path) {
#ifdef OM_HAVE_RANGE_VECTOR
  if (path == RangePath::Avx2) return sizeof(T) == 8 ? avx2_f64(p, n) : avx2_f32(p, n);
  if (path == RangePath::Sse2) return sizeof(T) == 8 ? sse2_f64(p, n) : sse2_f32(p, n);
#endif
  (void)path;
  return portable_pass<T>(p, n);
}

// Stretch by stretch, on the pool from kSplitCells on; each stretch fills its own slot and the
// slots merge in order (the merge is exact in any order anyway).
template <class T>
FiniteMinMax pass(const void* data, std::size_t n, RangePath path) {
  const auto* p = static_cast<const unsigned char*>(data);
  if (path == RangePath::Auto || !range_path_supported(path)) path = widest_range_path();
  const std::size_t stretches = (n + kStretch - 1) / kStretch;
  auto stretch = [&](std::size_t s) {
    const std::size_t from = s * kStretch;
    return stretch_pass<T>(p + from * sizeof(T), std::min(kStretch, n - from), path);
  };
  Partial all;
  if (n < kSplitCells) {
    for (std::size_t s = 0; s < stretches; ++s) merge(all, stretch(s));
  } else {
    std::vector<Partial> slots(stretches);
    parallel_for(ExecutionPolicy::Parallel, stretches,
                 [&](std::size_t s) { slots[s] = stretch(s); });
    for (const Partial& s : slots) merge(all, s);
  }
  FiniteMinMax r;
  r.count = all.count;
  if (all.count) {
    // +0.0 turns a negative-zero end into +0.0 and leaves every other value as it is.
    r.lo = all.lo + 0.0;
    r.hi = all.hi + 0.0;
  }
  return r;
}

}  // namespace

bool range_path_supported(RangePath path) {
  switch (path) {
    case RangePath::Auto:
    case RangePath::Portable:
      return true;
    case RangePath::Sse2:
#ifdef OM_HAVE_RANGE_VECTOR
      return true;
#else
      return false;
#endif
    case RangePath::Avx2:
#ifdef OM_HAVE_RANGE_VECTOR
      return cpu_runs_avx2();
#else
      return false;
#endif
  }
  return false;
}

RangePath widest_range_path() {
#ifdef OM_HAVE_RANGE_VECTOR
  return cpu_runs_avx2() ? RangePath::Avx2 : RangePath::Sse2;
#else
  return RangePath::Portable;
#endif
}

FiniteMinMax finite_min_max_f64(const void* data, std::size_t n, RangePath path) {
  return pass<double>(data, n, path);
}

FiniteMinMax finite_min_max_f32(const void* data, std::size_t n, RangePath path) {
  return pass<float>(data, n, path);
}

}  // namespace om
