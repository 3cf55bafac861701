#pragma once
// 2-D linear convolution of a window with a small square kernel by FFT, over power-of-two
// transform lengths long enough that the circular convolution never wraps. A plan (lengths, the
// kernel's spectrum and a prototype transform engine whose twiddles are built for both lengths)
// is made once per call and shared read-only; every task that transforms copies the prototype
// into an FftWorkspace of its own, since the library's engine keeps mutable buffers.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/parallel.h"
#include "core/result.h"
#include "tiling/tile_grid_error.h"

namespace om::tiling {

using Complex = std::complex<double>;

struct FftEngine;

struct FftConvPlan {
  std::size_t t = 0;     // transform length down the columns (window rows + halo)
  std::size_t u = 0;     // real transform length along each row
  std::size_t bins = 0;  // u / 2 + 1
  std::size_t kernel_side = 0;
  std::vector<Complex> kernel_spectrum;        // t × bins
  std::shared_ptr<const FftEngine> prototype;  // copied, never used in place
};

// The transform engine and scratch of one task. Not shareable between threads.
class FftWorkspace {
 public:
  explicit FftWorkspace(const FftConvPlan& plan);
  ~FftWorkspace();
  FftWorkspace(const FftWorkspace&) = delete;
  FftWorkspace& operator=(const FftWorkspace&) = delete;

  // Unnormalised transforms: u reals to u / 2 + 1 bins and back (bin 0's and bin u / 2's
  // imaginary parts must be zero for the inverse), and complex transforms of length t.
  // Input and output never overlap.
  void real_forward(const double* in, Complex* out, std::size_t u);
  void real_inverse(const Complex* in, double* out, std::size_t u);
  void complex_forward(const Complex* in, Complex* out, std::size_t t);
  void complex_inverse(const Complex* in, Complex* out, std::size_t t);

 private:
  std::unique_ptr<FftEngine> engine_;
};

// The plan for windows of up to max_rows × max_cols cells and a square kernel of `side` cells
// (odd). Transform lengths are the smallest powers of two ≥ window + side − 1; lengths beyond
// 2^30 or a spectrum of kMaxGridCells or more are SizeOverflow. Throws std::bad_alloc.
Result<FftConvPlan, TileGridError> fft_conv_plan(std::span<const double> kernel, std::size_t side,
                                                 std::size_t max_rows, std::size_t max_cols);

// `input` (rows × cols, within the plan's window) convolved with the kernel and cropped to the
// input's own cells: out(k, l) = Σ K[di + h][dj + h] · input(k − di, l − dj), h the kernel's
// half side, input 0 outside the window. `spectrum` is the caller's t × bins scratch. Rows and
// column batches are independent transforms, spread over the pool under `policy`; the result
// does not depend on how.
void fft_convolve(const FftConvPlan& plan, std::span<const double> input, std::size_t rows,
                  std::size_t cols, std::span<double> out, std::vector<Complex>& spectrum,
                  ExecutionPolicy policy);

// Rows real-to-complex, then every column complex forward: `input` (live_rows × u reals; the
// rows below are zero) into `spectrum` (t × bins).
void fft2_forward(const FftConvPlan& plan, std::span<const double> input, std::size_t live_rows,
                  std::span<Complex> spectrum, ExecutionPolicy policy);

// Every column of the plan's t × bins spectrum transformed in place (forward or inverse).
void fft_columns_in_place(const FftConvPlan& plan, std::span<Complex> spectrum, bool inverse,
                          ExecutionPolicy policy);

}  // namespace om::tiling
