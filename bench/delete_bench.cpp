// Deleting many messages of a JAM and a Squish base: every other message
// of a generated base goes, as one run of DeleteMsgs (what quib purge and
// quib dupes --delete do) or, for comparison, through DeleteMsg one number
// after another from the highest down (what such a run cost before the
// formats had their own DeleteMsgs: a Squish deletion closes the gap in
// the index each time, so that way grows with the square of the base).
//
// The bases hold short echomail messages written through the library, once
// per size, in the temporary directory; each iteration deletes from a fresh
// copy (the copy is not timed), so the page cache serves the files. Items
// are deleted messages; "base messages/s" counts every message of the base
// per second of the run.
//
// Sizes: 10,000 and 100,000 messages for the runs, 10,000 and 20,000 for
// Squish one by one. With KIP_BENCH_LARGE=1 in the environment the runs
// also take 1,000,000 messages and Squish one by one 100,000 (a minute or
// more).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/scratch_file.h"
#include "msgbase/msg_record.h"
#include "msgbase/msgbase.h"
#include "msgbase/platform/stream.h"

namespace {

namespace fs = std::filesystem;

enum class Format { kJam, kSquish };

const char* Letter(Format format) {
  return format == Format::kJam ? "!" : "$";
}

std::vector<std::string> Extensions(Format format) {
  if (format == Format::kJam) return {".jhr", ".jdt", ".jdx"};
  return {".sqd", ".sqi"};
}

// A scratch directory for the whole run, removed at exit.
const kip::bench::ScratchDirectory& TheScratch() {
  static const kip::bench::ScratchDirectory scratch("delete-bench");
  return scratch;
}

// The stem of a base of messages messages in format, written once.
const std::string& Pristine(Format format, std::int32_t messages) {
  static std::map<std::pair<Format, std::int32_t>, std::string> made;
  const auto key = std::make_pair(format, messages);
  if (const auto found = made.find(key); found != made.end()) return found->second;
  const std::string stem = TheScratch().path() + "/pristine-" +
                           (format == Format::kJam ? "jam-" : "squish-") + std::to_string(messages);
  std::unique_ptr<quib::MsgBase> base = quib::OpenBase(Letter(format) + stem, quib::kDenyWrite);
  if (base == nullptr) {
    std::fprintf(stderr, "cannot create %s\n", stem.c_str());
    std::exit(1);
  }
  auto r = std::make_unique<quib::MsgRecord>();
  for (std::int32_t n = 1; n <= messages; ++n) {
    r->Reset();
    r->area = "BENCH.AREA";
    r->fromName = "Sender " + std::to_string(n);
    r->toName = "All";
    r->subject = "Message " + std::to_string(n);
    r->dateText = "05 Mar 99  14:02:33";
    r->origZone = 2;
    r->origNet = 5020;
    r->origNode = 100;
    r->destZone = 2;
    r->destNet = 5020;
    r->destNode = 200;
    r->msgId = "2:5020/100 " + std::to_string(0x10000000 + n);
    r->tearLine = "bench";
    r->origin = "Bench ";
    r->text->Assign("Message number " + std::to_string(n) +
                    " of the deletion benchmark.\rA second line of text.\r");
    if (base->WriteMsg(r.get(), n) != quib::kStatusOk) {
      std::fprintf(stderr, "cannot write message %d\n", n);
      std::exit(1);
    }
  }
  return made.emplace(key, stem).first->second;
}

// A fresh copy of the pristine base, open for writing.
std::unique_ptr<quib::MsgBase> FreshCopy(Format format, std::int32_t messages) {
  const std::string& pristine = Pristine(format, messages);
  const std::string stem = TheScratch().path() + "/work";
  for (const std::string& ext : Extensions(format)) {
    fs::copy_file(pristine + ext, stem + ext, fs::copy_options::overwrite_existing);
  }
  return quib::OpenBase(Letter(format) + stem, quib::kDenyWrite,
                        quib::BaseAccess::kReadWriteExisting);
}

void DeleteEveryOther(benchmark::State& state, Format format, bool oneByOne) {
  const auto messages = static_cast<std::int32_t>(state.range(0));
  std::vector<std::int32_t> numbers;
  for (std::int32_t n = messages; n >= 1; n -= 2) {
    numbers.push_back(n);
  }
  std::int64_t deletedTotal = 0;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    state.PauseTiming();
    std::unique_ptr<quib::MsgBase> base = FreshCopy(format, messages);
    if (base == nullptr || base->count != messages) {
      state.SkipWithError("the copy does not open");
      return;
    }
    state.ResumeTiming();
    std::int32_t deleted = 0;
    if (oneByOne) {
      for (const std::int32_t n : numbers) {
        if (base->DeleteMsg(n) != quib::kStatusOk) break;
        ++deleted;
      }
    } else if (base->DeleteMsgs(numbers, nullptr, deleted) != quib::DeleteOutcome::kDone) {
      deleted = -1;
    }
    state.PauseTiming();
    if (deleted != static_cast<std::int32_t>(numbers.size())) {
      state.SkipWithError("not every message was deleted");
      return;
    }
    deletedTotal += deleted;
    base.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(deletedTotal);
  state.counters["base messages/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * messages, benchmark::Counter::kIsRate);
}

// Whether KIP_BENCH_LARGE=1 asks for the large sizes.
bool Large() {
  const char* large = std::getenv("KIP_BENCH_LARGE");
  return large != nullptr && std::string(large) == "1";
}

// The sizes of the runs and of JAM one by one, and of Squish one by one.
void RunSizes(benchmark::internal::Benchmark* b) {
  b->Arg(10000)->Arg(100000);
  if (Large()) b->Arg(1000000);
}
void SquishOneByOneSizes(benchmark::internal::Benchmark* b) {
  b->Arg(10000)->Arg(20000);
  if (Large()) b->Arg(100000);
}

void BM_JamDeleteMsgs(benchmark::State& state) {
  DeleteEveryOther(state, Format::kJam, false);
}
BENCHMARK(BM_JamDeleteMsgs)->Apply(RunSizes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JamDeleteOneByOne(benchmark::State& state) {
  DeleteEveryOther(state, Format::kJam, true);
}
BENCHMARK(BM_JamDeleteOneByOne)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_SquishDeleteMsgs(benchmark::State& state) {
  DeleteEveryOther(state, Format::kSquish, false);
}
BENCHMARK(BM_SquishDeleteMsgs)->Apply(RunSizes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SquishDeleteOneByOne(benchmark::State& state) {
  DeleteEveryOther(state, Format::kSquish, true);
}
BENCHMARK(BM_SquishDeleteOneByOne)
    ->Apply(SquishOneByOneSizes)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
