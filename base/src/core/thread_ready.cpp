#include "core/thread_ready.h"

#include <exception>

namespace om {
namespace {
thread_local bool exception_record_ready = false;
}  // namespace

void ready_exception_record() {
  // The read is declared pure: its value is kept so that it is made.
  if (!exception_record_ready) exception_record_ready = std::uncaught_exceptions() >= 0;
}

}  // namespace om
