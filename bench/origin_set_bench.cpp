// The origin set: cleaning and inserting the origin of every message, and
// sorting the set for the list file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/corpus.h"
#include "msgbase/platform/stream.h"
#include "tools/common/origin_list.h"
#include "tools/common/origin_set.h"

namespace {

// The raw origin texts of the messages of a generated corpus, in message
// order (echo origins repeat: a pool of 5000, skewed).
std::vector<std::string> Origins(int messages, bool distinct) {
  kip::bench::CorpusOptions options;
  options.messagesPerPacket = messages;
  options.distinctOrigins = distinct;
  options.netmailPercent = 0;
  options.minBodyLines = 1;
  options.maxBodyLines = 1;
  kip::bench::CorpusGenerator generator(options);
  std::string packet;
  std::vector<std::string> origins;
  generator.NextPacket(packet, &origins);
  return origins;
}

// Mostly texts already present, as in a day of echomail.
void BM_InsertRepeated(benchmark::State& state) {
  const std::vector<std::string> origins = Origins(100000, false);
  kip::OriginSet set;
  for (const std::string& origin : origins)
    set.Insert(origin);
  for (auto _ : state) {
    for (const std::string& origin : origins)
      benchmark::DoNotOptimize(set.Insert(origin));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(origins.size()));
}
BENCHMARK(BM_InsertRepeated)->Unit(benchmark::kMillisecond);

// Every text new, then sorted: the scale case.
void BM_InsertDistinctAndSort(benchmark::State& state) {
  const std::vector<std::string> origins = Origins(static_cast<int>(state.range(0)), true);
  for (auto _ : state) {
    kip::OriginSet set;
    for (const std::string& origin : origins)
      set.Insert(origin);
    benchmark::DoNotOptimize(set.Sorted().size());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(origins.size()));
}
BENCHMARK(BM_InsertDistinctAndSort)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Sorting alone, on a set of distinct texts that share long prefixes.
void BM_Sorted(benchmark::State& state) {
  const std::vector<std::string> origins = Origins(static_cast<int>(state.range(0)), true);
  kip::OriginSet set;
  for (const std::string& origin : origins)
    set.Insert(origin);
  for (auto _ : state) {
    benchmark::DoNotOptimize(set.Sorted().size());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(origins.size()));
}
BENCHMARK(BM_Sorted)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Sorting and writing the list through a file stream into a temporary
// file, emptied each round and never put on disk, so that the disk does not
// enter the figure (a file stream takes regular files only, not /dev/null).
void BM_WriteOriginLines(benchmark::State& state) {
  const std::vector<std::string> origins = Origins(static_cast<int>(state.range(0)), true);
  kip::OriginSet set;
  for (const std::string& origin : origins)
    set.Insert(origin);
  std::string path = (std::filesystem::temp_directory_path() / "kip-bench-XXXXXX").string();
  const int fd = mkstemp(path.data());
  if (fd < 0) {
    state.SkipWithError("cannot create a temporary file");
    return;
  }
  close(fd);
  for (auto _ : state) {
    quib::FileStream out(path, quib::kCreate);
    kip::WriteOriginLines(set, out);
    if (!out.ok()) state.SkipWithError("writing the temporary file failed");
  }
  unlink(path.c_str());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(origins.size()));
}
BENCHMARK(BM_WriteOriginLines)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_CleanOrigin(benchmark::State& state) {
  const std::vector<std::string> origins = Origins(10000, false);
  for (auto _ : state) {
    for (const std::string& origin : origins)
      benchmark::DoNotOptimize(kip::CleanOrigin(origin));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(origins.size()));
}
BENCHMARK(BM_CleanOrigin)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
