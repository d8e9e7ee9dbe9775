// Reading packets through the library: OpenBase indexes the packet, then
// every message is read whole (ReadMsg) or, as kip reads it, for its origin
// alone (ReadOrigin); origin_set_bench covers what kip then does with the
// origin.
// The packets are generated (bench/support/corpus.h) and read from a file in
// the temporary directory, so the page cache serves them.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/support/corpus.h"
#include "bench/support/scratch_file.h"
#include "msgbase/msg_record.h"
#include "msgbase/msgbase.h"
#include "msgbase/platform/short_string.h"
#include "msgbase/platform/stream.h"

namespace {

std::string MakePacket(int messages) {
  kip::bench::CorpusOptions options;
  options.messagesPerPacket = messages;
  kip::bench::CorpusGenerator generator(options);
  std::string packet;
  generator.NextPacket(packet, nullptr);
  return packet;
}

std::string PacketId(const kip::bench::ScratchFile& file) {
  return "p" + file.path();
}

// Open (index) and read every message, whole or for its origin alone.
void ReadEveryMessage(benchmark::State& state, bool originAlone) {
  const std::string packet = MakePacket(static_cast<int>(state.range(0)));
  const kip::bench::ScratchFile file("read", packet);
  const std::string id = PacketId(file);
  std::int64_t messages = 0;
  quib::String255 origin;
  for (auto _ : state) {
    std::unique_ptr<quib::MsgBase> base = quib::OpenBase(id, quib::kDenyWrite);
    if (base == nullptr) {
      state.SkipWithError("the packet does not open");
      return;
    }
    auto record = std::make_unique<quib::MsgRecord>();
    for (std::int32_t n = 1; n <= base->count; ++n) {
      if (originAlone) {
        if (base->ReadOrigin(record.get(), n, origin) != 0) continue;
        benchmark::DoNotOptimize(origin.size());
      } else {
        if (base->ReadMsg(record.get(), n) != 0) continue;
        benchmark::DoNotOptimize(record->origin.size());
      }
    }
    messages += base->count;
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(packet.size()));
  state.SetItemsProcessed(messages);
}

void BM_ReadPacket(benchmark::State& state) {
  ReadEveryMessage(state, false);
}
BENCHMARK(BM_ReadPacket)->Arg(500)->Unit(benchmark::kMillisecond);

// What ProcessPacket does.
void BM_CollectPacket(benchmark::State& state) {
  ReadEveryMessage(state, true);
}
BENCHMARK(BM_CollectPacket)->Arg(500)->Unit(benchmark::kMillisecond);

// Open alone: the header and the index of message boundaries.
void BM_OpenPacket(benchmark::State& state) {
  const std::string packet = MakePacket(static_cast<int>(state.range(0)));
  const kip::bench::ScratchFile file("open", packet);
  const std::string id = PacketId(file);
  for (auto _ : state) {
    std::unique_ptr<quib::MsgBase> base = quib::OpenBase(id, quib::kDenyWrite);
    if (base == nullptr) {
      state.SkipWithError("the packet does not open");
      return;
    }
    benchmark::DoNotOptimize(base->count);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(packet.size()));
}
BENCHMARK(BM_OpenPacket)->Arg(500)->Unit(benchmark::kMillisecond);

// ReadMsg alone, over an open base: message n of the packet, round robin.
void BM_ReadMsg(benchmark::State& state) {
  const std::string packet = MakePacket(500);
  const kip::bench::ScratchFile file("readmsg", packet);
  std::unique_ptr<quib::MsgBase> base = quib::OpenBase(PacketId(file), quib::kDenyWrite);
  if (base == nullptr || base->count < 1) {
    state.SkipWithError("the packet does not open");
    return;
  }
  auto record = std::make_unique<quib::MsgRecord>();
  std::int32_t n = 0;
  for (auto _ : state) {
    n = n % base->count + 1;
    benchmark::DoNotOptimize(base->ReadMsg(record.get(), n));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(packet.size()) /
                          base->count);
}
BENCHMARK(BM_ReadMsg);

}  // namespace

BENCHMARK_MAIN();
