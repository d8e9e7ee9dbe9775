// Reading a JAM echomail base through the library: every message of a
// generated base of 100,000 messages (about 2 KB each with their SEEN-BY and
// PATH subfields) is read whole (ReadMsg) or for its origin alone
// (ReadOrigin). The base is made once per run from the generated packets of
// bench/support/corpus.h, written through JamBase into the temporary
// directory, so the page cache serves it (a warm read).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench/support/generated_base.h"
#include "bench/support/read_every_message.h"
#include "bench/support/scratch_file.h"

namespace {

constexpr int kMessages = 100000;
constexpr int kMessagesPerPacket = 10000;

// The generated base, alive for the whole run.
class JamCorpus {
 public:
  JamCorpus() : stem_(directory_.path() + "/echo") { Generate(); }
  JamCorpus(const JamCorpus&) = delete;
  JamCorpus& operator=(const JamCorpus&) = delete;

  [[nodiscard]] std::string Id() const { return "!" + stem_; }
  [[nodiscard]] std::int64_t bytes() const { return bytes_; }

 private:
  void Generate() {
    kip::bench::WriteGeneratedBase(Id(), kMessages, kMessagesPerPacket);
    for (const char* ext : {".jhr", ".jdt", ".jdx"}) {
      bytes_ += static_cast<std::int64_t>(std::filesystem::file_size(stem_ + ext));
    }
  }

  kip::bench::ScratchDirectory directory_{"jam-bench"};
  std::string stem_;
  std::int64_t bytes_ = 0;
};

const JamCorpus& Corpus() {
  static const JamCorpus corpus;
  return corpus;
}

// Open the base read-only and read every message, whole or for its origin.
void ReadEveryMessage(benchmark::State& state, bool originAlone) {
  kip::bench::ReadEveryMessage(state, Corpus().Id(), kMessages, Corpus().bytes(), originAlone);
}

void BM_ReadJamBase(benchmark::State& state) {
  ReadEveryMessage(state, false);
}
BENCHMARK(BM_ReadJamBase)->Unit(benchmark::kMillisecond)->UseRealTime();

// What an origin collector does with a JAM base.
void BM_CollectJamOrigins(benchmark::State& state) {
  ReadEveryMessage(state, true);
}
BENCHMARK(BM_CollectJamOrigins)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
