#include "core/pool_room.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace om {
namespace {

// What one new worker maps besides its stack: a heap arena reservation (the C library reserves
// 64 MiB of address space for each new thread's arena on 64-bit, up to its arena limit, which we
// cannot read, so every new worker is counted with one), and its thread-local data and records
// (measured: about 2.6 MiB).
constexpr std::uint64_t kWorkerArenaBytes = std::uint64_t{64} << 20;
constexpr std::uint64_t kWorkerOwnBytes = std::uint64_t{4} << 20;

std::uint64_t page_bytes() {
  static const std::uint64_t bytes = [] {
    const long p = sysconf(_SC_PAGESIZE);
    return p > 0 ? static_cast<std::uint64_t>(p) : std::uint64_t{4096};
  }();
  return bytes;
}

// The process's address-space size, as the limit counts it (the first field of statm, in pages).
// UINT64_MAX when it cannot be read.
std::uint64_t address_space_bytes() {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return UINT64_MAX;
  char text[64];
  ssize_t got;
  do {
    got = ::read(fd, text, sizeof text);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  std::uint64_t pages = 0;
  ssize_t i = 0;
  for (; i < got && text[i] >= '0' && text[i] <= '9' && i < 19; ++i) {
    pages = pages * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  if (i == 0) return UINT64_MAX;
  return pages > UINT64_MAX / page_bytes() ? UINT64_MAX : pages * page_bytes();
}

// What one new worker maps, as counted against the room.
std::uint64_t worker_bytes() {
  // The stack is rounded up to whole pages and has a guard page below it.
  const std::uint64_t stack =
      (kWorkerStackBytes + 2 * page_bytes() - 1) / page_bytes() * page_bytes();
  return stack + kWorkerArenaBytes + kWorkerOwnBytes;
}

}  // namespace

std::size_t workers_the_room_holds(std::size_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
  const std::uint64_t size = address_space_bytes();
  const std::uint64_t room = size < limit.rlim_cur ? limit.rlim_cur - size : 0;
  const std::uint64_t fit = room / 4 / worker_bytes();
  return fit < wanted ? static_cast<std::size_t>(fit) : wanted;
}

}  // namespace om
