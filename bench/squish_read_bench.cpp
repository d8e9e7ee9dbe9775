// Reading a Squish echo area through the library: OpenBase, then every
// message read whole (ReadMsg: header, control information, text, FLAGS
// conversion, header completion) or for its origin alone (ReadOrigin).
// The area is generated once per run: 100,000 echomail messages of about
// 2 KB from the packet corpus generator (bench/support/corpus.h), read from
// the packets and written through SquishBase into a temporary directory,
// so the page cache serves every read (a warm cache).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/corpus.h"
#include "bench/support/scratch_file.h"
#include "msgbase/formats/squish/squish_base.h"
#include "msgbase/msg_record.h"
#include "msgbase/msgbase.h"
#include "msgbase/short_string.h"
#include "msgbase/stream.h"

namespace {

constexpr int kMessages = 100000;
constexpr int kMessagesPerPacket = 500;

// The generated area: its stem and data file size; removed at exit.
class Area {
 public:
  Area() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/squish-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    dir_ = pattern;
    stem_ = dir_ + "/area";
    Generate();
  }
  ~Area() {
    std::remove(quib::SquishBase::DataPath(stem_).c_str());
    std::remove(quib::SquishBase::IndexPath(stem_).c_str());
    ::rmdir(dir_.c_str());
  }
  Area(const Area&) = delete;
  Area& operator=(const Area&) = delete;

  [[nodiscard]] std::string Id() const { return "S" + stem_; }
  [[nodiscard]] std::int64_t bytes() const { return bytes_; }

 private:
  void Generate() {
    kip::bench::CorpusOptions options;
    options.messagesPerPacket = kMessagesPerPacket;
    options.netmailPercent = 0;
    options.minBodyLines = 20;
    options.maxBodyLines = 60;
    kip::bench::CorpusGenerator generator(options);
    std::unique_ptr<quib::MsgBase> area = quib::OpenBase(Id(), quib::kDenyWrite);
    if (area == nullptr) {
      std::fprintf(stderr, "cannot create %s\n", stem_.c_str());
      std::exit(1);
    }
    auto record = std::make_unique<quib::MsgRecord>();
    while (area->count < kMessages) {
      std::string packet;
      generator.NextPacket(packet, nullptr);
      const kip::bench::ScratchFile file("squish-source", packet);
      std::unique_ptr<quib::MsgBase> source = quib::OpenBase("p" + file.path(), quib::kDenyWrite);
      for (std::int32_t n = 1; source != nullptr && n <= source->count; ++n) {
        if (source->ReadMsg(record.get(), n) != quib::kStatusOk ||
            area->WriteMsg(record.get(), area->count + 1) != quib::kStatusOk) {
          std::fprintf(stderr, "cannot copy message %d into the area\n", n);
          std::exit(1);
        }
      }
    }
    bytes_ = area->stream->GetSize();
  }

  std::string dir_;
  std::string stem_;
  std::int64_t bytes_ = 0;
};

const Area& TheArea() {
  static const Area area;
  return area;
}

void ReadEveryMessage(benchmark::State& state, bool originAlone) {
  const Area& area = TheArea();
  std::int64_t messages = 0;
  quib::String255 origin;
  auto record = std::make_unique<quib::MsgRecord>();
  for (auto _ : state) {
    std::unique_ptr<quib::MsgBase> base =
        quib::OpenBase(area.Id(), quib::kDenyWrite, quib::BaseAccess::kReadOnly);
    if (base == nullptr || base->count != kMessages) {
      state.SkipWithError("the area does not open");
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
  state.SetItemsProcessed(messages);
  state.SetBytesProcessed(state.iterations() * area.bytes());
  state.counters["bytes per message"] = static_cast<double>(area.bytes()) / kMessages;
}

// Every message whole, as a converter or a reader reads an area.
void BM_ReadSquishArea(benchmark::State& state) {
  ReadEveryMessage(state, false);
}
BENCHMARK(BM_ReadSquishArea)->Unit(benchmark::kMillisecond);

// Every message's origin, as kip collects them.
void BM_CollectSquishArea(benchmark::State& state) {
  ReadEveryMessage(state, true);
}
BENCHMARK(BM_CollectSquishArea)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
