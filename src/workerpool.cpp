#include "fpcontract.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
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

// How long a thread spins on the pool's counters before it sleeps: a little
// more than the serial work between two passes of a sampler iteration.
const std::chrono::microseconds spinfor(250);

inline void cpurelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

// Spins until ready() holds or the spell is over; true when it holds.
template <typename F>
bool spinuntil(const F& ready) {
  const auto until = std::chrono::steady_clock::now() + spinfor;
  for (;;) {
    for (int k = 0; k < 64; ++k) {
      if (ready()) return true;
      cpurelax();
    }
    if (std::chrono::steady_clock::now() >= until) return ready();
  }
}

// Takes chunks of blocks until the pass has none left, each chunk 1/(2T)
// of the blocks still left; after a failure the remaining blocks are skipped.
void runshare(workerpool& pool) {
  const std::size_t share = 2 * static_cast<std::size_t>(pool.nthreads);
  const std::size_t nblocks = pool.nblocks;
  for (;;) {
    std::size_t first = pool.nextblock.load(std::memory_order_relaxed);
    std::size_t last;
    do {
      if (first >= nblocks) return;
      last = first + std::max<std::size_t>(1, (nblocks - first) / share);
    } while (!pool.nextblock.compare_exchange_weak(first, last, std::memory_order_relaxed));
    try {
      (*pool.job)(first, last);
    } catch (...) {
      pool.nextblock.store(nblocks);
      std::lock_guard<std::mutex> lock(pool.mutex);
      if (!pool.failure) pool.failure = std::current_exception();
      return;
    }
  }
}

// Waits for a pass after pass `seen` (true) or for the stop (false).
bool awaitpass(workerpool& pool, std::uint64_t seen) {
  const auto ready = [&] {
    return pool.stop.load(std::memory_order_acquire) ||
           pool.generation.load(std::memory_order_acquire) != seen;
  };
  if (!spinuntil(ready)) {
    std::unique_lock<std::mutex> lock(pool.mutex);
    ++pool.sleepers;
    pool.wake.wait(lock, ready);
    --pool.sleepers;
  }
  return !pool.stop.load(std::memory_order_acquire);
}

void workerloop(workerpool& pool) {
  std::uint64_t seen = 0;
  while (awaitpass(pool, seen)) {
    seen = pool.generation.load(std::memory_order_acquire);
    runshare(pool);
    if (pool.pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::lock_guard<std::mutex> lock(pool.mutex);
      if (pool.mainwaits) pool.done.notify_one();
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
  bool sleeping;
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.nblocks = nblocks;
    pool.nextblock.store(0, std::memory_order_relaxed);
    pool.job = &job;
    pool.failure = nullptr;
    pool.pending.store(workers, std::memory_order_relaxed);
    pool.generation.fetch_add(1, std::memory_order_release);
    sleeping = pool.sleepers > 0;
  }
  if (sleeping) pool.wake.notify_all();
  runshare(pool);
  const auto finished = [&] { return pool.pending.load(std::memory_order_acquire) == 0; };
  std::exception_ptr failure;
  {
    const bool spun = spinuntil(finished);
    std::unique_lock<std::mutex> lock(pool.mutex);
    if (!spun) {
      pool.mainwaits = true;
      pool.done.wait(lock, finished);
      pool.mainwaits = false;
    }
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
