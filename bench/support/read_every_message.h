// The loop of the base read benchmarks: every message of a base read whole
// (ReadMsg) or for its origin alone (ReadOrigin), as a converter or an origin
// collector reads it. Header-only: it needs Google Benchmark, which the
// corpus tools that share bench/support do not link.
#ifndef KIP_BENCH_SUPPORT_READ_EVERY_MESSAGE_H_
#define KIP_BENCH_SUPPORT_READ_EVERY_MESSAGE_H_

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "msgbase/msg_record.h"
#include "msgbase/msgbase.h"
#include "msgbase/platform/short_string.h"

namespace kip::bench {

// Opens the base identifier read-only on every iteration and reads its
// messages (expected of them, in bytes of files); reports bytes and
// messages per second.
inline void ReadEveryMessage(benchmark::State& state, const std::string& identifier,
                             std::int32_t expected, std::int64_t bytes, bool originAlone) {
  std::int64_t messages = 0;
  quib::String255 origin;
  auto record = std::make_unique<quib::MsgRecord>();
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    std::unique_ptr<quib::MsgBase> base =
        quib::OpenBase(identifier, quib::kDenyWrite, quib::BaseAccess::kReadOnly);
    if (base == nullptr || base->count != expected) {
      state.SkipWithError("the base does not open");
      return;
    }
    for (std::int32_t n = 1; n <= base->count; ++n) {
      if (originAlone) {
        if (base->ReadOrigin(record.get(), n, origin) != quib::kStatusOk) {
          state.SkipWithError("a message does not read");
          return;
        }
        benchmark::DoNotOptimize(origin.size());
      } else {
        if (base->ReadMsg(record.get(), n) != quib::kStatusOk) {
          state.SkipWithError("a message does not read");
          return;
        }
        benchmark::DoNotOptimize(record->origin.size());
      }
    }
    messages += base->count;
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.SetItemsProcessed(messages);
  state.counters["messages"] = expected;
  state.counters["bytes_per_message"] = static_cast<double>(bytes) / static_cast<double>(expected);
}

}  // namespace kip::bench

#endif  // KIP_BENCH_SUPPORT_READ_EVERY_MESSAGE_H_
