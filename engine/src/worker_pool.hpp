// A fixed set of threads running jobs in the order they were given. Dropping the pool stops
// the threads once their current job is done; jobs not yet begun are dropped with it, so a
// failed operation does not wait for work it no longer needs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qlb::engine {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

  void submit(std::move_only_function<void()> job);
  // A job that someone waits for: it runs before every job not yet begun.
  void submit_first(std::move_only_function<void()> job);

 private:
  void run();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::move_only_function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
};

}  // namespace qlb::engine
