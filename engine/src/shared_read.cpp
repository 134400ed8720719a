#include "shared_read.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <vector>

#include <unistd.h>

namespace qlb::engine {
namespace {

constexpr std::size_t kStretch = 1u << 20;

// Shared with the helper jobs, which may start after the caller is done: they then find no
// stretch left and touch nothing else.
struct Stretches {
  int fd = -1;
  std::byte* base = nullptr;
  std::size_t size = 0;
  std::size_t count = 0;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  std::vector<std::size_t> got;
  std::vector<int> error;

  std::size_t length(std::size_t k) const { return std::min(kStretch, size - k * kStretch); }

  void read_all() {
    for (std::size_t k; (k = next.fetch_add(1)) < count;) {
      const std::size_t at = k * kStretch, len = length(k);
      std::size_t n = 0;
      while (n < len) {
        const ssize_t r = ::pread(fd, base + at + n, len - n, static_cast<off_t>(at + n));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) error[k] = errno;
        if (r <= 0) break;
        n += static_cast<std::size_t>(r);
      }
      got[k] = n;
      if (done.fetch_add(1) + 1 == count) done.notify_all();
    }
  }
};

}  // namespace

SharedRead read_shared(int fd, std::span<std::byte> out, WorkerPool& pool) {
  auto s = std::make_shared<Stretches>();
  s->fd = fd;
  s->base = out.data();
  s->size = out.size();
  s->count = (out.size() + kStretch - 1) / kStretch;
  s->got.resize(s->count);
  s->error.resize(s->count);
  for (std::size_t k = 1; k < s->count; ++k) pool.submit_first([s] { s->read_all(); });
  s->read_all();
  for (std::size_t d = s->done.load(); d < s->count; d = s->done.load()) s->done.wait(d);
  // What a reading from the start would have got: every stretch up to the first short one.
  SharedRead r;
  for (std::size_t k = 0; k < s->count; ++k) {
    r.got += s->got[k];
    if (s->error[k] != 0) {
      r.error = s->error[k];
      break;
    }
    if (s->got[k] < s->length(k)) break;
  }
  return r;
}

}  // namespace qlb::engine
