// The first bytes of an open file read by the calling thread together with whichever workers
// are free, each taking the next 1 MiB stretch with a positioned read of its own: copying a
// large file out of the page cache on one thread held back the compressing threads behind it.
// The caller only ever waits for stretches a worker has already begun, never for a worker busy
// with something else, so it is never slower than reading alone by more than one stretch.
#pragma once

#include <cstddef>
#include <span>

#include "worker_pool.hpp"

namespace qlb::engine {

struct SharedRead {
  std::size_t got = 0;  // bytes read in a row from the start: up to the end of the file or a failure
  int error = 0;        // the system error that stopped the reading, or 0
};

// Reads `out.size()` bytes from offset 0 of `fd` into `out`; the file offset is left as it was.
SharedRead read_shared(int fd, std::span<std::byte> out, WorkerPool& pool);

}  // namespace qlb::engine
