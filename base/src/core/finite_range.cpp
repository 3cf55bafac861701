#include "core/finite_range.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace om {

namespace {

template <class T>
void scalar_tail(const unsigned char* p, std::size_t from, std::size_t n, std::size_t& count,
                 double& lo, double& hi) {
  for (std::size_t i = from; i < n; ++i) {
    T t;
    std::memcpy(&t, p + i * sizeof(T), sizeof(T));
    const double v = t;
    if (!std::isfinite(v)) continue;
    ++count;
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
  }
}

FiniteMinMax finish(std::size_t count, double lo, double hi) {
  FiniteMinMax r;
  r.count = count;
  if (count) {
    r.lo = lo;
    r.hi = hi;
  }
  return r;
}

constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

// Non-finite lanes are replaced by +inf (for the minimum) and -inf (for the maximum), which never
// win against a finite value; x - x is 0 exactly for finite x and NaN otherwise. A finite lane's
// mask is all ones (-1 as an integer), so subtracting masks counts finite cells. Four independent
// accumulators keep the min/max chains from serialising the loop.
FiniteMinMax finite_min_max_f64(const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::size_t count = 0, i = 0;
  double lo = kInf, hi = -kInf;
#if defined(__SSE2__)
  const __m128d zero = _mm_setzero_pd(), pinf = _mm_set1_pd(kInf), ninf = _mm_set1_pd(-kInf);
  __m128d vlo[4], vhi[4];
  __m128i cnt[4];
  for (int k = 0; k < 4; ++k) {
    vlo[k] = pinf;
    vhi[k] = ninf;
    cnt[k] = _mm_setzero_si128();
  }
  for (; i + 8 <= n; i += 8) {
    for (int k = 0; k < 4; ++k) {
      const __m128d v = _mm_loadu_pd(reinterpret_cast<const double*>(p + (i + 2 * k) * 8));
      const __m128d finite = _mm_cmpeq_pd(_mm_sub_pd(v, v), zero);
      cnt[k] = _mm_sub_epi64(cnt[k], _mm_castpd_si128(finite));
      vlo[k] = _mm_min_pd(_mm_or_pd(_mm_and_pd(finite, v), _mm_andnot_pd(finite, pinf)), vlo[k]);
      vhi[k] = _mm_max_pd(_mm_or_pd(_mm_and_pd(finite, v), _mm_andnot_pd(finite, ninf)), vhi[k]);
    }
  }
  for (int k = 0; k < 4; ++k) {
    double l[2], h[2];
    std::uint64_t c[2];
    _mm_storeu_pd(l, vlo[k]);
    _mm_storeu_pd(h, vhi[k]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c), cnt[k]);
    for (int j = 0; j < 2; ++j) {
      lo = l[j] < lo ? l[j] : lo;
      hi = h[j] > hi ? h[j] : hi;
      count += static_cast<std::size_t>(c[j]);
    }
  }
#endif
  scalar_tail<double>(p, i, n, count, lo, hi);
  return finish(count, lo, hi);
}

FiniteMinMax finite_min_max_f32(const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::size_t count = 0, i = 0;
  double lo = kInf, hi = -kInf;
#if defined(__SSE2__)
  const float finf = std::numeric_limits<float>::infinity();
  const __m128 zero = _mm_setzero_ps(), pinf = _mm_set1_ps(finf), ninf = _mm_set1_ps(-finf);
  __m128 vlo[4], vhi[4];
  __m128i cnt[4];
  for (int k = 0; k < 4; ++k) {
    vlo[k] = pinf;
    vhi[k] = ninf;
    cnt[k] = _mm_setzero_si128();
  }
  // 32-bit lane counters: flushed before they could wrap.
  std::size_t since_flush = 0;
  auto flush = [&] {
    for (int k = 0; k < 4; ++k) {
      std::uint32_t c[4];
      _mm_storeu_si128(reinterpret_cast<__m128i*>(c), cnt[k]);
      for (int j = 0; j < 4; ++j) count += c[j];
      cnt[k] = _mm_setzero_si128();
    }
    since_flush = 0;
  };
  for (; i + 16 <= n; i += 16) {
    for (int k = 0; k < 4; ++k) {
      const __m128 v = _mm_loadu_ps(reinterpret_cast<const float*>(p + (i + 4 * k) * 4));
      const __m128 finite = _mm_cmpeq_ps(_mm_sub_ps(v, v), zero);
      cnt[k] = _mm_sub_epi32(cnt[k], _mm_castps_si128(finite));
      vlo[k] = _mm_min_ps(_mm_or_ps(_mm_and_ps(finite, v), _mm_andnot_ps(finite, pinf)), vlo[k]);
      vhi[k] = _mm_max_ps(_mm_or_ps(_mm_and_ps(finite, v), _mm_andnot_ps(finite, ninf)), vhi[k]);
    }
    if (++since_flush == (std::size_t{1} << 30)) flush();
  }
  flush();
  for (int k = 0; k < 4; ++k) {
    float l[4], h[4];
    _mm_storeu_ps(l, vlo[k]);
    _mm_storeu_ps(h, vhi[k]);
    for (int j = 0; j < 4; ++j) {
      lo = l[j] < lo ? l[j] : lo;
      hi = h[j] > hi ? h[j] : hi;
    }
  }
#endif
  scalar_tail<float>(p, i, n, count, lo, hi);
  return finish(count, lo, hi);
}

}  // namespace om
