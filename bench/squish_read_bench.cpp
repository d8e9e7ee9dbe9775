// Reading a Squish echo area through the library: OpenBase, then every
// message read whole (ReadMsg: header, control information, text, FLAGS
// conversion, header completion) or for its origin alone (ReadOrigin).
// The area is generated once per run: 100,000 echomail messages of about
// 2 KB from the packet corpus generator (bench/support/corpus.h), read from
// the packets and written through SquishBase into a temporary directory,
// so the page cache serves every read (a warm cache).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "bench/support/generated_base.h"
#include "bench/support/read_every_message.h"
#include "bench/support/scratch_file.h"
#include "msgbase/formats/squish/squish_base.h"

namespace {

constexpr int kMessages = 100000;
constexpr int kMessagesPerPacket = 500;

// The generated area: its stem and data file size; removed at exit.
class Area {
 public:
  Area() : stem_(directory_.path() + "/area") {
    kip::bench::WriteGeneratedBase(Id(), kMessages, kMessagesPerPacket);
    bytes_ =
        static_cast<std::int64_t>(std::filesystem::file_size(quib::SquishBase::DataPath(stem_)));
  }
  Area(const Area&) = delete;
  Area& operator=(const Area&) = delete;

  [[nodiscard]] std::string Id() const { return "S" + stem_; }
  [[nodiscard]] std::int64_t bytes() const { return bytes_; }

 private:
  kip::bench::ScratchDirectory directory_{"squish-bench"};
  std::string stem_;
  std::int64_t bytes_ = 0;
};

const Area& TheArea() {
  static const Area area;
  return area;
}

void ReadEveryMessage(benchmark::State& state, bool originAlone) {
  kip::bench::ReadEveryMessage(state, TheArea().Id(), kMessages, TheArea().bytes(), originAlone);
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
