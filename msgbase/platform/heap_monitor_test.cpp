#include "msgbase/platform/heap_monitor.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "msgbase/platform/system.h"

namespace quib {
namespace {

// Keeps the compiler from eliding a new/delete pair.
void* volatile gSink = nullptr;

struct alignas(64) Wide {
  char bytes[64];
};

// Every form of operator new raises the count by at least the size it was
// asked for, and its operator delete takes exactly that back.
TEST(HeapCountTest, EveryFormCountsItsBlockAndGivesItBack) {
  struct Case {
    const char* form;
    std::size_t atLeast;
    std::function<void*()> make;
    std::function<void(void*)> free;
  };
  const Case kCases[] = {
      {"scalar", 1000, [] { return ::operator new(1000); }, [](void* p) { ::operator delete(p); }},
      {"array", 3000, [] { return static_cast<void*>(new char[3000]); },
       [](void* p) { delete[] static_cast<char*>(p); }},
      {"nothrow", 500, [] { return ::operator new(500, std::nothrow); },
       [](void* p) { ::operator delete(p, std::nothrow); }},
      {"nothrow array", 500, [] { return ::operator new[](500, std::nothrow); },
       [](void* p) { ::operator delete[](p, std::nothrow); }},
      {"aligned", 64, [] { return static_cast<void*>(new Wide); },
       [](void* p) { delete static_cast<Wide*>(p); }},
      {"aligned array", 640, [] { return static_cast<void*>(new Wide[10]); },
       [](void* p) { delete[] static_cast<Wide*>(p); }},
      {"aligned nothrow", 256,
       [] { return ::operator new (256, std::align_val_t{256}, std::nothrow); },
       [](void* p) { ::operator delete (p, std::align_val_t{256}, std::nothrow); }},
#ifdef __cpp_sized_deallocation  // not on by default in every compiler
      {"sized", 1000, [] { return ::operator new(1000); },
       [](void* p) { ::operator delete(p, 1000); }},
      {"aligned sized", 256, [] { return ::operator new (256, std::align_val_t{128}); },
       [](void* p) { ::operator delete (p, 256, std::align_val_t{128}); }},
#endif
      {"zero bytes", 0, [] { return ::operator new(0); }, [](void* p) { ::operator delete(p); }},
  };
  for (const auto& c : kCases) {
    const std::int64_t before = HeapMonitor::BytesInUse();
    void* p = c.make();
    gSink = p;
    const std::int64_t during = HeapMonitor::BytesInUse();
    const std::size_t usable = malloc_usable_size(p);
    c.free(p);
    const std::int64_t after = HeapMonitor::BytesInUse();
    EXPECT_NE(p, nullptr) << c.form;
    EXPECT_GE(during - before, static_cast<std::int64_t>(c.atLeast)) << c.form;
    EXPECT_EQ(during - before, static_cast<std::int64_t>(usable)) << c.form;
    EXPECT_EQ(after, before) << c.form;
  }
}

// The sampler waits between samples; the figure is polled with a generous
// bound, never timed.
bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) {
      return true;
    }
    Delay(10);
  }
  return done();
}

TEST(HeapMonitorTest, TheSampledFigureFollowsAllocationsAndReturnsToZero) {
  HeapMonitor::Start();
  ASSERT_TRUE(HeapMonitor::Running());
  constexpr std::int32_t kBlock = 1 << 20;
  auto block = std::make_unique<char[]>(kBlock);
  gSink = block.get();
  EXPECT_TRUE(WaitFor([] { return HeapMonitor::InUse() >= kBlock; }));
  block.reset();
  EXPECT_TRUE(WaitFor([] { return HeapMonitor::InUse() == 0; }));
  HeapMonitor::Stop();
  EXPECT_FALSE(HeapMonitor::Running());
}

// kip's closing report: start, release everything, wait one sampling period
// and more, read the figure.
TEST(HeapMonitorTest, ACleanRunReadsZero) {
  HeapMonitor::Start();
  {
    std::vector<std::string> strings;
    strings.reserve(100);
    for (int i = 0; i < 100; ++i) {
      strings.emplace_back(100, 'x');
    }
  }
  Delay(66);
  const std::int32_t figure = HeapMonitor::InUse();
  HeapMonitor::Stop();
  EXPECT_EQ(figure, 0);
}

// kip's closing report without the wait: a sample taken on demand shows the
// heap of that very moment, and only while the monitor runs.
TEST(HeapMonitorTest, SampleNowGivesTheFigureOfThisMoment) {
  HeapMonitor::Start();
  constexpr std::int32_t kBlock = 1 << 20;
  auto block = std::make_unique<char[]>(kBlock);
  gSink = block.get();
  EXPECT_GE(HeapMonitor::SampleNow(), kBlock);
  block.reset();
  EXPECT_EQ(HeapMonitor::SampleNow(), 0);
  HeapMonitor::Stop();
  block = std::make_unique<char[]>(kBlock);
  gSink = block.get();
  EXPECT_EQ(HeapMonitor::SampleNow(), 0) << "a stopped monitor keeps its last figure";
}

TEST(HeapMonitorTest, StartAndStopAreSafeToRepeat) {
  HeapMonitor::Stop();  // not running: nothing
  for (int i = 0; i < 20; ++i) {
    HeapMonitor::Start();
    HeapMonitor::Start();  // running: nothing
    EXPECT_TRUE(HeapMonitor::Running());
    HeapMonitor::Stop();
    HeapMonitor::Stop();
    EXPECT_FALSE(HeapMonitor::Running());
  }
}

// ASan would report a huge request itself; its allocator is told to give
// null, as a plain build's malloc does, in the child processes of the death
// tests below (they start the test program anew and inherit the setting).
void LetTheAllocatorGiveNull() {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string options = "allocator_may_return_null=1";
  if (const char* old = std::getenv("ASAN_OPTIONS"); old != nullptr && *old != '\0') {
    options = std::string(old) + ":" + options;
  }
  setenv("ASAN_OPTIONS", options.c_str(), 1);
}

TEST(HeapMonitorDeathTest, NothrowFormsGiveNullWhenNoMemoryIsLeft) {
  LetTheAllocatorGiveNull();
  EXPECT_EXIT(
      {
        volatile std::size_t huge = std::size_t{1} << 45;
        const std::int64_t before = HeapMonitor::BytesInUse();
        const bool null = ::operator new(huge, std::nothrow) ==
                          nullptr&& ::operator new[](huge, std::align_val_t{64}, std::nothrow) ==
                          nullptr;
        std::_Exit(null && HeapMonitor::BytesInUse() == before ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(HeapMonitorDeathTest, AnAllocationThatCannotBeMetIsRunTimeError203) {
  LetTheAllocatorGiveNull();
  EXPECT_EXIT(
      {
        volatile std::size_t huge = std::size_t{1} << 45;
        gSink = new char[huge];
      },
      ::testing::ExitedWithCode(203), "Found bug number 203 at [0-9A-F]{8}");
  EXPECT_EXIT(gSink = ::operator new (std::size_t{1} << 45, std::align_val_t{64}),
              ::testing::ExitedWithCode(203), "Found bug number 203");
}

}  // namespace
}  // namespace quib
