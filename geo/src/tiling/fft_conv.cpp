#include "tiling/fft_conv.h"

#include <algorithm>
#include <cassert>

#include <unsupported/Eigen/FFT>

#include "tiling/grid.h"

namespace om::tiling {
namespace {

// Eigen's engine takes int lengths; no window of a checked canvas needs more.
constexpr std::size_t kMaxTransformLength = std::size_t{1} << 30;
// Rows per task and columns per gathered batch: a batch reads whole cache lines of each row.
constexpr std::size_t kRowChunk = 32;
constexpr std::size_t kColumnBatch = 8;

std::size_t power_of_two_at_least(std::size_t n) {
  std::size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

std::size_t chunks(std::size_t n, std::size_t size) { return n / size + (n % size != 0); }

// Runs fn(begin, end, workspace) over [0, n) in chunks, each chunk with its own workspace.
template <class Fn>
void over_chunks(const FftConvPlan& plan, std::size_t n, std::size_t size, ExecutionPolicy policy,
                 Fn&& fn) {
  parallel_for(policy, chunks(n, size), [&](std::size_t c) {
    FftWorkspace work(plan);
    fn(c * size, std::min(n, (c + 1) * size), work);
  });
}

// Gathers columns [j0, j1) of the spectrum into `batch` (t rows of kColumnBatch), transforms
// each, optionally multiplies by the kernel's column and inverts, and scatters them back.
void column_batch(const FftConvPlan& plan, Complex* spectrum, std::size_t j0, std::size_t j1,
                  FftWorkspace& work, std::vector<Complex>& batch, std::vector<Complex>& in,
                  std::vector<Complex>& out, int mode) {
  const std::size_t t = plan.t, bins = plan.bins, w = j1 - j0;
  for (std::size_t k = 0; k < t; ++k) {
    std::copy_n(spectrum + k * bins + j0, w, batch.data() + k * kColumnBatch);
  }
  for (std::size_t b = 0; b < w; ++b) {
    for (std::size_t k = 0; k < t; ++k) in[k] = batch[k * kColumnBatch + b];
    if (mode == 0) {
      work.complex_forward(in.data(), out.data(), t);
    } else if (mode == 1) {
      work.complex_inverse(in.data(), out.data(), t);
    } else {
      // Forward, the product with the kernel's spectrum, inverse: one pass over the column.
      work.complex_forward(in.data(), out.data(), t);
      const Complex* kern = plan.kernel_spectrum.data() + j0 + b;
      for (std::size_t k = 0; k < t; ++k) out[k] = out[k] * kern[k * bins];
      work.complex_inverse(out.data(), in.data(), t);
      std::swap(in, out);
    }
    for (std::size_t k = 0; k < t; ++k) batch[k * kColumnBatch + b] = out[k];
  }
  for (std::size_t k = 0; k < t; ++k) {
    std::copy_n(batch.data() + k * kColumnBatch, w, spectrum + k * bins + j0);
  }
}

void columns(const FftConvPlan& plan, std::span<Complex> spectrum, int mode,
             ExecutionPolicy policy) {
  over_chunks(plan, plan.bins, kColumnBatch, policy,
              [&](std::size_t j0, std::size_t j1, FftWorkspace& work) {
                std::vector<Complex> batch(plan.t * kColumnBatch), in(plan.t), out(plan.t);
                column_batch(plan, spectrum.data(), j0, j1, work, batch, in, out, mode);
              });
}

}  // namespace

// The adapter to the FFT library: its default scalar backend, unscaled, half spectra for real
// input. The engine caches twiddles per length and keeps scratch, so it belongs to one task.
struct FftEngine {
  Eigen::FFT<double> fft;
};

FftWorkspace::FftWorkspace(const FftConvPlan& plan)
    : engine_(std::make_unique<FftEngine>(*plan.prototype)) {}
FftWorkspace::~FftWorkspace() = default;

void FftWorkspace::real_forward(const double* in, Complex* out, std::size_t u) {
  engine_->fft.fwd(out, in, static_cast<Eigen::Index>(u));
}
void FftWorkspace::real_inverse(const Complex* in, double* out, std::size_t u) {
  engine_->fft.inv(out, in, static_cast<Eigen::Index>(u));
}
void FftWorkspace::complex_forward(const Complex* in, Complex* out, std::size_t t) {
  engine_->fft.fwd(out, in, static_cast<Eigen::Index>(t));
}
void FftWorkspace::complex_inverse(const Complex* in, Complex* out, std::size_t t) {
  engine_->fft.inv(out, in, static_cast<Eigen::Index>(t));
}

void fft_columns_in_place(const FftConvPlan& plan, std::span<Complex> spectrum, bool inverse,
                          ExecutionPolicy policy) {
  columns(plan, spectrum, inverse ? 1 : 0, policy);
}

void fft2_forward(const FftConvPlan& plan, std::span<const double> input, std::size_t live_rows,
                  std::span<Complex> spectrum, ExecutionPolicy policy) {
  const std::size_t u = plan.u, bins = plan.bins;
  // A row of zeros transforms to zeros exactly, so only the live rows are transformed.
  over_chunks(plan, live_rows, kRowChunk, policy,
              [&](std::size_t k0, std::size_t k1, FftWorkspace& work) {
                for (std::size_t k = k0; k < k1; ++k) {
                  work.real_forward(input.data() + k * u, spectrum.data() + k * bins, u);
                }
              });
  std::fill(spectrum.begin() + static_cast<std::ptrdiff_t>(live_rows * bins), spectrum.end(),
            Complex{});
  fft_columns_in_place(plan, spectrum, false, policy);
}

Result<FftConvPlan, TileGridError> fft_conv_plan(std::span<const double> kernel, std::size_t side,
                                                 std::size_t max_rows, std::size_t max_cols) {
  assert(kernel.size() == side * side && side % 2 == 1);
  const std::size_t halo = side - 1;
  if (max_rows > kMaxTransformLength || max_cols > kMaxTransformLength) {
    return fail(TileGridError::size_overflow());
  }
  FftConvPlan plan;
  plan.t = power_of_two_at_least(max_rows + halo);
  plan.u = power_of_two_at_least(max_cols + halo);
  if (plan.t > kMaxTransformLength || plan.u > kMaxTransformLength ||
      plan.t * plan.u >= kMaxGridCells) {
    return fail(TileGridError::size_overflow());
  }
  plan.bins = plan.u / 2 + 1;
  plan.kernel_side = side;

  // The prototype builds its twiddles once, here, by transforming once at each length.
  auto prototype = std::make_shared<FftEngine>();
  prototype->fft.SetFlag(Eigen::FFT<double>::Unscaled);
  prototype->fft.SetFlag(Eigen::FFT<double>::HalfSpectrum);
  {
    std::vector<double> reals(plan.u, 0.0);
    std::vector<Complex> a(std::max(plan.t, plan.bins)), b(plan.t);
    prototype->fft.fwd(a.data(), reals.data(), static_cast<Eigen::Index>(plan.u));
    prototype->fft.inv(reals.data(), a.data(), static_cast<Eigen::Index>(plan.u));
    std::fill(a.begin(), a.end(), Complex{});
    prototype->fft.fwd(b.data(), a.data(), static_cast<Eigen::Index>(plan.t));
    prototype->fft.inv(b.data(), a.data(), static_cast<Eigen::Index>(plan.t));
  }
  plan.prototype = std::move(prototype);

  const std::size_t live = std::min(side, plan.t);
  std::vector<double> padded(live * plan.u, 0.0);
  for (std::size_t i = 0; i < live; ++i) {
    std::copy_n(kernel.data() + i * side, std::min(side, plan.u), padded.data() + i * plan.u);
  }
  plan.kernel_spectrum.resize(plan.t * plan.bins);
  fft2_forward(plan, padded, live, plan.kernel_spectrum, ExecutionPolicy::Sequential);
  return plan;
}

void fft_convolve(const FftConvPlan& plan, std::span<const double> input, std::size_t rows,
                  std::size_t cols, std::span<double> out, std::vector<Complex>& spectrum,
                  ExecutionPolicy policy) {
  const std::size_t t = plan.t, u = plan.u, bins = plan.bins;
  const std::size_t h = (plan.kernel_side - 1) / 2;
  assert(rows + 2 * h <= t && cols + 2 * h <= u);
  spectrum.resize(t * bins);
  over_chunks(plan, rows, kRowChunk, policy,
              [&](std::size_t k0, std::size_t k1, FftWorkspace& work) {
                std::vector<double> row(u, 0.0);
                for (std::size_t k = k0; k < k1; ++k) {
                  std::copy_n(input.data() + k * cols, cols, row.data());
                  work.real_forward(row.data(), spectrum.data() + k * bins, u);
                }
              });
  std::fill(spectrum.begin() + static_cast<std::ptrdiff_t>(rows * bins), spectrum.end(),
            Complex{});
  columns(plan, spectrum, 2, policy);

  // Only rows h … h + rows − 1 reach the output; the others are never transformed back.
  const double scale = 1.0 / (static_cast<double>(t) * static_cast<double>(u));
  over_chunks(plan, rows, kRowChunk, policy,
              [&](std::size_t k0, std::size_t k1, FftWorkspace& work) {
                std::vector<double> back(u);
                for (std::size_t k = k0; k < k1; ++k) {
                  Complex* row = spectrum.data() + (k + h) * bins;
                  row[0].imag(0.0);
                  row[u / 2].imag(0.0);
                  work.real_inverse(row, back.data(), u);
                  for (std::size_t l = 0; l < cols; ++l) {
                    out[k * cols + l] = back[l + h] * scale;
                  }
                }
              });
}

}  // namespace om::tiling
