#include "fpcontract.h"

#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "slicesampler.h"

// The worker threads of the parallel passes.  They never call R: a share
// runs the library's own arithmetic on memory the run owns, and an exception
// it throws is carried back to the calling thread.

namespace quenfold {

namespace {

// Blocks of share r of t: [r nblocks / t, (r + 1) nblocks / t).
void runshare(workerpool& pool, int r) {
  const std::size_t t = static_cast<std::size_t>(pool.nthreads);
  const std::size_t first = pool.nblocks * static_cast<std::size_t>(r) / t;
  const std::size_t last = pool.nblocks * (static_cast<std::size_t>(r) + 1) / t;
  if (first >= last) return;
  try {
    (*pool.job)(first, last);
  } catch (...) {
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (!pool.failure) pool.failure = std::current_exception();
  }
}

void workerloop(workerpool& pool, int r) {
  std::uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(pool.mutex);
      pool.wake.wait(lock, [&] { return pool.stop || pool.generation != seen; });
      if (pool.stop) return;
      seen = pool.generation;
    }
    runshare(pool, r);
    {
      std::lock_guard<std::mutex> lock(pool.mutex);
      if (--pool.pending == 0) pool.done.notify_one();
    }
  }
}

}  // namespace

void startpool(workerpool& pool, int nthreads) {
  pool.nthreads = nthreads < 1 ? 1 : nthreads;
  pool.threads.reserve(static_cast<std::size_t>(pool.nthreads - 1));
  for (int r = 1; r < pool.nthreads; ++r)
    pool.threads.emplace_back(workerloop, std::ref(pool), r);
}

void runpass(workerpool& pool, std::size_t nblocks,
             const std::function<void(std::size_t, std::size_t)>& job) {
  const int workers = static_cast<int>(pool.threads.size());
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.nblocks = nblocks;
    pool.job = &job;
    pool.failure = nullptr;
    pool.pending = workers;
    ++pool.generation;
  }
  if (workers > 0) pool.wake.notify_all();
  runshare(pool, 0);
  std::exception_ptr failure;
  {
    std::unique_lock<std::mutex> lock(pool.mutex);
    pool.done.wait(lock, [&] { return pool.pending == 0; });
    pool.job = nullptr;
    failure = pool.failure;
    pool.failure = nullptr;
  }
  if (failure) std::rethrow_exception(failure);
}

void stoppool(workerpool& pool) {
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.stop = true;
  }
  pool.wake.notify_all();
  for (std::thread& t : pool.threads)
    if (t.joinable()) t.join();
  pool.threads.clear();
}

}  // namespace quenfold
