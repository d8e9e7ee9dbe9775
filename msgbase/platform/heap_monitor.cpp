#include "msgbase/platform/heap_monitor.h"

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>

#include "msgbase/platform/run_error.h"

namespace quib {
namespace {

// Bytes held through operator new. Constant-initialised, so allocations made
// while other translation units are still being initialised count as well.
std::atomic<std::int64_t> gBytesInUse{0};

// The address inside the call instruction that reached operator new.
#define KIP_CALLER() (static_cast<const char*>(__builtin_return_address(0)) - 1)

// Counts p, just allocated, as in use. A null p is a failure: reported at
// caller, or given back as null when caller is null (the nothrow forms).
void* Counted(void* p, const void* caller) {
  if (p == nullptr) {
    if (caller == nullptr) {
      return nullptr;
    }
    RunErrorAt(kErrHeapOverflow, caller);
  }
  gBytesInUse.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p)),
                        std::memory_order_relaxed);
  return p;
}

// caller: where a failure is reported; null for the nothrow forms, which
// give null instead.
void* Allocate(std::size_t size, const void* caller) {
  return Counted(std::malloc(size == 0 ? 1 : size), caller);
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment, const void* caller) {
  void* p = nullptr;
  const std::size_t align = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
  if (posix_memalign(&p, align, size == 0 ? 1 : size) != 0) {
    p = nullptr;
  }
  return Counted(p, caller);
}

void Release(void* p) noexcept {
  if (p == nullptr) {
    return;
  }
  gBytesInUse.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)),
                        std::memory_order_relaxed);
  std::free(p);
}

// The sampler thread and what it shares with Start and Stop.
struct Sampler {
  std::mutex mutex;
  std::condition_variable wake;
  pthread_t thread{};
  bool running = false;
  bool stop = false;
  std::int64_t start = 0;

  Sampler() = default;
  Sampler(const Sampler&) = delete;
  Sampler& operator=(const Sampler&) = delete;
  // At exit the thread is ended before the objects it uses go away.
  ~Sampler() { Halt(); }

  void Halt() {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      if (!running) {
        return;
      }
      stop = true;
    }
    wake.notify_all();
    pthread_join(thread, nullptr);
    const std::lock_guard<std::mutex> lock(mutex);
    running = false;
  }
};

Sampler& TheSampler() {
  static Sampler sampler;
  return sampler;
}

std::int32_t ClampToInt32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Samples, then sleeps one interval, until Stop. Allocates nothing.
void* RunSampler(void* arg) {
  auto& s = *static_cast<Sampler*>(arg);
  std::unique_lock<std::mutex> lock(s.mutex);
  while (!s.stop) {
    HeapMonitor::heapInUse.store(ClampToInt32(HeapMonitor::BytesInUse() - s.start),
                                 std::memory_order_relaxed);
    s.wake.wait_for(lock, std::chrono::milliseconds(HeapMonitor::kSampleIntervalMs),
                    [&s] { return s.stop; });
  }
  return nullptr;
}

}  // namespace

std::atomic<std::int32_t> HeapMonitor::heapInUse{0};

std::int64_t HeapMonitor::BytesInUse() {
  return gBytesInUse.load(std::memory_order_relaxed);
}

void HeapMonitor::Start() {
  Sampler& s = TheSampler();
  const std::lock_guard<std::mutex> lock(s.mutex);
  if (s.running) {
    return;
  }
  // pthread_create takes its stack and thread block from mmap and malloc,
  // not from operator new, so the starting point is not disturbed.
  s.stop = false;
  s.start = BytesInUse();
  heapInUse.store(0, std::memory_order_relaxed);
  // The thread waits for the lock held here before its first sample.
  s.running = pthread_create(&s.thread, nullptr, RunSampler, &s) == 0;
}

std::int32_t HeapMonitor::SampleNow() {
  Sampler& s = TheSampler();
  const std::lock_guard<std::mutex> lock(s.mutex);
  if (s.running) {
    heapInUse.store(ClampToInt32(BytesInUse() - s.start), std::memory_order_relaxed);
  }
  return InUse();
}

void HeapMonitor::Stop() {
  TheSampler().Halt();
}

bool HeapMonitor::Running() {
  Sampler& s = TheSampler();
  const std::lock_guard<std::mutex> lock(s.mutex);
  return s.running;
}

}  // namespace quib

// ------------------------------------------------ replaced global operators

void* operator new(std::size_t size) {
  return quib::Allocate(size, KIP_CALLER());
}
void* operator new[](std::size_t size) {
  return quib::Allocate(size, KIP_CALLER());
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return quib::Allocate(size, nullptr);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return quib::Allocate(size, nullptr);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return quib::AllocateAligned(size, alignment, KIP_CALLER());
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return quib::AllocateAligned(size, alignment, KIP_CALLER());
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return quib::AllocateAligned(size, alignment, nullptr);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return quib::AllocateAligned(size, alignment, nullptr);
}

void operator delete(void* p) noexcept {
  quib::Release(p);
}
void operator delete[](void* p) noexcept {
  quib::Release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  quib::Release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  quib::Release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  quib::Release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  quib::Release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  quib::Release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  quib::Release(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  quib::Release(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  quib::Release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  quib::Release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  quib::Release(p);
}
