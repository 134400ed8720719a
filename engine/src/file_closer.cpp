#include "file_closer.hpp"

#include <sys/resource.h>
#include <unistd.h>

namespace qlb::engine {
namespace {

// Files per hand-over, and the most handed over and not yet closed: what stays open at once is
// bounded by a few batches, far below the descriptors a process may hold.
constexpr std::size_t kBatch = 32;
constexpr std::size_t kMostHanded = 2 * kBatch;
// Below this limit on descriptors the files are closed on the writer's thread as before.
constexpr rlim_t kLeastDescriptors = 8 * (kMostHanded + kBatch);

void close_all(const std::vector<int>& fds) {
  for (int fd : fds) ::close(fd);
}

}  // namespace

FileCloser::FileCloser() {
  rlimit limit{};
  background_ = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= kLeastDescriptors;
  if (background_) batch_.reserve(kBatch);
}

FileCloser::~FileCloser() {
  if (thread_.joinable()) {
    hand_over();
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  close_all(batch_);
}

void FileCloser::close(TargetFile& file) {
  if (!background_) {
    file.close();
    return;
  }
  batch_.push_back(file.release());
  if (batch_.size() >= kBatch) hand_over();
}

void FileCloser::hand_over() {
  if (batch_.empty()) return;
  {
    std::unique_lock lock(mutex_);
    // The thread closes far faster than files are made; waiting here only bounds what is open.
    wake_.wait(lock, [&] { return handed_.size() + in_hand_ + batch_.size() <= kMostHanded; });
    handed_.insert(handed_.end(), batch_.begin(), batch_.end());
  }
  batch_.clear();
  if (!thread_.joinable()) thread_ = std::jthread([this] { run(); });
  else wake_.notify_all();
}

void FileCloser::run() {
  std::vector<int> closing;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !handed_.empty(); });
    if (handed_.empty()) return;
    closing.swap(handed_);
    in_hand_ = closing.size();
    lock.unlock();
    close_all(closing);
    closing.clear();
    lock.lock();
    in_hand_ = 0;
    wake_.notify_all();
  }
}

}  // namespace qlb::engine
