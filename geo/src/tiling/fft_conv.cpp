#include "tiling/fft_conv.h"

#include <algorithm>
#include <cassert>

#include <unsupported/Eigen/FFT>

#include "tiling/grid.h"

namespace om::tiling {
namespace {

// Eigen's engine takes int lengths; no window of a checked canvas needs more.
constexpr std::size_t kMaxTransformLength = std::size_t{1} << 30;

std::size_t power_of_two_at_least(std::size_t n) {
  std::size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

}  // namespace

// The adapter to the FFT library: its default scalar backend, unscaled, half spectra for real
// input. The engine caches twiddles per length, so it belongs to one task.
struct FftWorkspace::Engine {
  Eigen::FFT<double> fft;
  Engine() {
    fft.SetFlag(Eigen::FFT<double>::Unscaled);
    fft.SetFlag(Eigen::FFT<double>::HalfSpectrum);
  }
};

FftWorkspace::FftWorkspace() : engine_(std::make_unique<Engine>()) {}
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

void fft_columns_in_place(FftWorkspace& work, std::span<Complex> spectrum, std::size_t t,
                          std::size_t bins, bool inverse) {
  work.column_in.resize(t);
  work.column_out.resize(t);
  Complex* in = work.column_in.data();
  Complex* out = work.column_out.data();
  for (std::size_t j = 0; j < bins; ++j) {
    for (std::size_t k = 0; k < t; ++k) in[k] = spectrum[k * bins + j];
    if (inverse) {
      work.complex_inverse(in, out, t);
    } else {
      work.complex_forward(in, out, t);
    }
    for (std::size_t k = 0; k < t; ++k) spectrum[k * bins + j] = out[k];
  }
}

void fft2_forward(FftWorkspace& work, std::size_t t, std::size_t u, std::size_t bins,
                  std::size_t live_rows, std::span<Complex> spectrum) {
  // A row of zeros transforms to zeros exactly, so only the live rows are transformed.
  for (std::size_t k = 0; k < live_rows; ++k) {
    work.real_forward(work.buffer.data() + k * u, spectrum.data() + k * bins, u);
  }
  std::fill(spectrum.begin() + static_cast<std::ptrdiff_t>(live_rows * bins),
            spectrum.begin() + static_cast<std::ptrdiff_t>(t * bins), Complex{});
  fft_columns_in_place(work, spectrum, t, bins, false);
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

  FftWorkspace work;
  work.buffer.assign(plan.t * plan.u, 0.0);
  const std::size_t live = std::min(side, plan.t);
  for (std::size_t i = 0; i < live; ++i) {
    std::copy_n(kernel.data() + i * side, std::min(side, plan.u), work.buffer.data() + i * plan.u);
  }
  plan.kernel_spectrum.resize(plan.t * plan.bins);
  fft2_forward(work, plan.t, plan.u, plan.bins, live, plan.kernel_spectrum);
  return plan;
}

void fft_convolve(const FftConvPlan& plan, FftWorkspace& work, std::span<const double> input,
                  std::size_t rows, std::size_t cols, std::span<double> out) {
  const std::size_t t = plan.t, u = plan.u, bins = plan.bins;
  const std::size_t h = (plan.kernel_side - 1) / 2;
  assert(rows + 2 * h <= t && cols + 2 * h <= u);
  work.buffer.resize(t * u);
  work.spectrum.resize(t * bins);
  for (std::size_t k = 0; k < rows; ++k) {
    double* row = work.buffer.data() + k * u;
    std::copy_n(input.data() + k * cols, cols, row);
    std::fill(row + cols, row + u, 0.0);
  }
  fft2_forward(work, t, u, bins, rows, work.spectrum);
  Complex* spec = work.spectrum.data();
  const Complex* kern = plan.kernel_spectrum.data();
  for (std::size_t i = 0; i < t * bins; ++i) spec[i] = spec[i] * kern[i];
  fft_columns_in_place(work, work.spectrum, t, bins, true);

  // Only rows h … h + rows − 1 reach the output; the others are never transformed back.
  const double scale = 1.0 / (static_cast<double>(t) * static_cast<double>(u));
  for (std::size_t k = 0; k < rows; ++k) {
    Complex* row = spec + (k + h) * bins;
    row[0].imag(0.0);
    row[u / 2].imag(0.0);
    double* back = work.buffer.data() + (k + h) * u;
    work.real_inverse(row, back, u);
    for (std::size_t l = 0; l < cols; ++l) out[k * cols + l] = back[l + h] * scale;
  }
}

}  // namespace om::tiling
