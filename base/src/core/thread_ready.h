#pragma once
// What a thread makes ready before memory may run out under it.
//
// The C++ runtime is opened with the module, so a thread's exception record is allocated on its
// first throw; when that first throw is a std::bad_alloc under an address-space limit, there is no
// memory for the record either and the C library ends the process ("cannot allocate memory for
// thread-local data"). Reading it makes it. A host thread does this on its first call, a pool
// worker as it starts, in room measured for it.

namespace om {

void ready_exception_record();

}  // namespace om
