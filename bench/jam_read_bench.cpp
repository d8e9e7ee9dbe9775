// Reading a JAM echomail base through the library: every message of a
// generated base of 100,000 messages (about 2 KB each with their SEEN-BY and
// PATH subfields) is read whole (ReadMsg) or for its origin alone
// (ReadOrigin). The base is made once per run from the generated packets of
// bench/support/corpus.h, written through JamBase into the temporary
// directory, so the page cache serves it (a warm read).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "bench/support/corpus.h"
#include "bench/support/scratch_file.h"
#include "msgbase/msg_record.h"
#include "msgbase/msgbase.h"
#include "msgbase/short_string.h"
#include "msgbase/stream.h"

namespace {

constexpr int kMessages = 100000;
constexpr int kMessagesPerPacket = 10000;

// The generated base, alive for the whole run.
class JamCorpus {
 public:
  JamCorpus() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/jam-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    directory_ = pattern;
    stem_ = directory_ + "/echo";
    Generate();
  }
  ~JamCorpus() {
    std::error_code ec;
    std::filesystem::remove_all(directory_, ec);
  }
  JamCorpus(const JamCorpus&) = delete;
  JamCorpus& operator=(const JamCorpus&) = delete;

  [[nodiscard]] std::string Id() const { return "!" + stem_; }
  [[nodiscard]] std::int64_t bytes() const { return bytes_; }
  [[nodiscard]] std::int32_t messages() const { return messages_; }

 private:
  void Generate() {
    kip::bench::CorpusOptions options;
    options.messagesPerPacket = kMessagesPerPacket;
    options.netmailPercent = 0;
    options.minBodyLines = 20;
    options.maxBodyLines = 60;
    kip::bench::CorpusGenerator generator(options);
    std::unique_ptr<quib::MsgBase> jam = quib::OpenBase(Id(), quib::kDenyWrite);
    if (jam == nullptr) {
      std::fprintf(stderr, "cannot create %s\n", stem_.c_str());
      std::exit(1);
    }
    auto record = std::make_unique<quib::MsgRecord>();
    for (int written = 0; written < kMessages;) {
      std::string packet;
      generator.NextPacket(packet, nullptr);
      const kip::bench::ScratchFile file("jam-source", packet);
      std::unique_ptr<quib::MsgBase> source =
          quib::OpenBase("p" + file.path(), quib::kDenyWrite, quib::BaseAccess::kReadOnly);
      for (std::int32_t n = 1; source != nullptr && n <= source->count && written < kMessages;
           ++n) {
        if (source->ReadMsg(record.get(), n) != quib::kStatusOk ||
            jam->WriteMsg(record.get(), 0) != quib::kStatusOk) {
          std::fprintf(stderr, "cannot copy message %d\n", n);
          std::exit(1);
        }
        ++written;
      }
    }
    messages_ = jam->count;
    jam.reset();
    for (const char* ext : {".jhr", ".jdt", ".jdx"}) {
      bytes_ += static_cast<std::int64_t>(std::filesystem::file_size(stem_ + ext));
    }
  }

  std::string directory_;
  std::string stem_;
  std::int64_t bytes_ = 0;
  std::int32_t messages_ = 0;
};

const JamCorpus& Corpus() {
  static const JamCorpus corpus;
  return corpus;
}

// Open the base read-only and read every message, whole or for its origin.
void ReadEveryMessage(benchmark::State& state, bool originAlone) {
  const JamCorpus& corpus = Corpus();
  std::int64_t messages = 0;
  quib::String255 origin;
  auto record = std::make_unique<quib::MsgRecord>();
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    std::unique_ptr<quib::MsgBase> base =
        quib::OpenBase(corpus.Id(), quib::kDenyWrite, quib::BaseAccess::kReadOnly);
    if (base == nullptr) {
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
  state.SetBytesProcessed(state.iterations() * corpus.bytes());
  state.SetItemsProcessed(messages);
  state.counters["messages"] = corpus.messages();
  state.counters["bytes_per_message"] =
      static_cast<double>(corpus.bytes()) / static_cast<double>(corpus.messages());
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
