#pragma once
// Starting a zlib stream (deflateInit*, inflateInit*). zlib answers Z_MEM_ERROR when it could not
// have its memory: a failed allocation, std::bad_alloc. Any other answer (a stream or version
// error) means our own call is wrong: an internal fault, std::logic_error, which no retry cures.

#include <zlib.h>

#include <new>
#include <stdexcept>
#include <string>

#include "core/fault_seams.h"

namespace om::archive {

[[noreturn]] inline void zlib_start_failed(int code) {
  if (code == Z_MEM_ERROR) throw std::bad_alloc();
  throw std::logic_error("internal error: a zlib stream did not start (zlib code " + std::to_string(code) + ")");
}

// Runs `init` and throws unless it answered Z_OK. zlib keeps nothing of a stream that did not
// start, so there is nothing to end then.
template <class Init>
void start_zlib_stream(Init&& init) {
  const int code = fault_seam_on(FaultSeam::ZlibStart) ? Z_STREAM_ERROR : init();
  if (code != Z_OK) zlib_start_failed(code);
}

}  // namespace om::archive
