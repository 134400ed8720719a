// Closes an extraction's finished files on a thread of its own. In this kind of machine (a VM)
// every system call costs the calling thread a round trip through the host, and the writer's
// thread, which creates the files one after another, is what many small entries wait for:
// a close (and the file system's release work behind it) need not be on it, as its result
// is not looked at anyway. Files are handed over in batches, one wake-up per batch; every file
// handed over is closed before the closer is dropped.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "extraction_frame.hpp"

namespace qlb::engine {

class FileCloser {
 public:
  FileCloser();
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;
  // Closes what is still open, and waits for the thread.
  ~FileCloser();

  // Closes the file, now or soon.
  void close(TargetFile& file);

 private:
  void hand_over();
  void run();

  bool background_ = false;        // false when the process may hold few descriptors
  std::vector<int> batch_;         // the writer's, not yet handed over
  std::mutex mutex_;
  std::condition_variable wake_;   // the thread waits for work, the writer for room
  std::vector<int> handed_;        // waiting for the thread
  std::size_t in_hand_ = 0;        // the thread's, being closed
  bool stopping_ = false;
  std::jthread thread_;            // started with the first batch
};

}  // namespace qlb::engine
