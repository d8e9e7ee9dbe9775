// HeapMonitor: the memory-in-use figure that kip prints at the end of a run.
//
// Every form of the global operator new and operator delete is replaced (in
// heap_monitor.cpp, the same translation unit as HeapMonitor, so that a
// program that uses HeapMonitor links the counting operators too). They keep
// one running count of the bytes held through them, each block counted at
// its usable size (malloc_usable_size). Memory taken with malloc directly (by
// the C library, for example) is not counted.
//
// An allocation that cannot be satisfied stops the program with run-time
// error 203 at the caller's address; the nothrow forms return null instead.
//
// Start() records the count as the starting point and starts a sampler thread
// that stores (count now - count at start) in heapInUse, then sleeps 55 ms,
// forever. Stop() ends and joins the thread; it is also done at exit. The
// sampler allocates nothing while it runs, and the thread's own start-up
// block is held from before the starting point until after Stop(), so it
// does not show in the figure.
#ifndef KIP_MSGBASE_PLATFORM_HEAP_MONITOR_H_
#define KIP_MSGBASE_PLATFORM_HEAP_MONITOR_H_

#include <atomic>
#include <cstdint>

namespace quib {

class HeapMonitor final {
 public:
  HeapMonitor() = delete;

  static constexpr int kSampleIntervalMs = 55;

  // Records the starting point and starts the sampler; heapInUse is 0 from
  // here until the first sample. A second Start while running does nothing.
  static void Start();
  // Ends and joins the sampler without waiting for its sleep to run out.
  // Nothing happens when it is not running. heapInUse keeps its last value.
  static void Stop();
  [[nodiscard]] static bool Running();

  // The last sample: heap bytes in use then minus at Start, written by the
  // sampler in one store.
  [[nodiscard]] static std::int32_t InUse() { return heapInUse.load(std::memory_order_relaxed); }

  // Takes a sample at once, as the sampler would, and returns it. The count
  // behind the figure is exact, so a caller that wants the figure of this
  // moment need not wait for the next tick. Nothing happens (and the last
  // sample is returned) when the monitor is not running.
  static std::int32_t SampleNow();

  // Bytes held through operator new at this moment.
  [[nodiscard]] static std::int64_t BytesInUse();

  static std::atomic<std::int32_t> heapInUse;
};

}  // namespace quib

#endif  // KIP_MSGBASE_PLATFORM_HEAP_MONITOR_H_
