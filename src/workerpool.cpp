#include "fpcontract.h"

#include <algorithm>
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

// Takes chunks of blocks until the pass has none left; after a failure the
// remaining blocks are skipped.
void runshare(workerpool& pool) {
  for (;;) {
    const std::size_t first = pool.nextblock.fetch_add(pool.chunk);
    if (first >= pool.nblocks) return;
    const std::size_t last = std::min(pool.nblocks, first + pool.chunk);
    try {
      (*pool.job)(first, last);
    } catch (...) {
      pool.nextblock.store(pool.nblocks);
      std::lock_guard<std::mutex> lock(pool.mutex);
      if (!pool.failure) pool.failure = std::current_exception();
      return;
    }
  }
}

void workerloop(workerpool& pool) {
  std::uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(pool.mutex);
      pool.wake.wait(lock, [&] { return pool.stop || pool.generation != seen; });
      if (pool.stop) return;
      seen = pool.generation;
    }
    runshare(pool);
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
    pool.threads.emplace_back(workerloop, std::ref(pool));
}

void runpass(workerpool& pool, std::size_t nblocks,
             const std::function<void(std::size_t, std::size_t)>& job) {
  const int workers = static_cast<int>(pool.threads.size());
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.nblocks = nblocks;
    // about eight chunks per thread
    const std::size_t t = static_cast<std::size_t>(pool.nthreads);
    pool.chunk = std::max<std::size_t>(1, nblocks / (8 * t));
    pool.nextblock.store(0);
    pool.job = &job;
    pool.failure = nullptr;
    pool.pending = workers;
    ++pool.generation;
  }
  if (workers > 0) pool.wake.notify_all();
  runshare(pool);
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
