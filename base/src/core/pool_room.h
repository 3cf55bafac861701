#pragma once
// The room under an address-space limit (RLIMIT_AS) for new pool workers. Every worker maps its
// stack and, on its first allocation, a heap arena of its own; a thread started without room for
// them fails to start, or is ended by the C library when it finds no memory for its thread-local
// data. So the pool starts a worker only when the room measured here holds it (core/worker_pool.h).

#include <cstddef>
#include <cstdint>

namespace om {

// The stack each pool worker is started with (the size the pool has always given its workers).
inline constexpr std::size_t kWorkerStackBytes = std::size_t{4} << 20;

// How many of `wanted` new workers the room holds now: all of them without a limit; under one, as
// many as fit in a quarter of the room, the rest being left for the calls themselves (a worker only
// makes a call quicker, and one that took the room a call needed would turn an answer into a
// MemoryError). Reads the process's size from /proc into a buffer on the stack: the room may be
// too small for an allocation. None when the size cannot be read under a limit.
std::size_t workers_the_room_holds(std::size_t wanted);

}  // namespace om
