#include "tools/kip/collector.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "msgbase/msgbase.h"
#include "msgbase/platform/heap_monitor.h"
#include "msgbase/platform/paths.h"
#include "msgbase/platform/short_string.h"
#include "msgbase/platform/strings.h"
#include "msgbase/platform/system.h"
#include "msgbase/platform/utils.h"
#include "msgbase/version.h"
#include "tools/common/origin_collect.h"
#include "tools/common/origin_merge.h"

namespace kip {
namespace {

// The hint under the usage line: a mask the shell expands turns into many
// arguments, or into the first packet's name alone.
constexpr std::string_view kQuoteHint =
    "quote the mask, so that kip rather than the shell expands it: 'in/*.pkt'";
constexpr std::string_view kListIsPacket = "the origin list matches the packet mask";

void PrintBanner() {
  quib::ConsoleWriteLine("");
  quib::ConsoleWriteLine(std::string("kip ") + quib::kVersion +
                         " - origin line collector for FidoNet packets, built on Quib. (c) The "
                         "kip makers, " +
                         quib::kMakersAddress);
  quib::ConsoleWriteLine("");
}

void Outcome(bool ok) {
  quib::ConsoleWriteLine(ok ? "done!" : "failed!");
}

// How a run ends: its exit code and whether the memory figure closes it.
struct RunEnd {
  int code;
  bool reportMemory;
};

// The paths that match mask, in directory order.
std::vector<std::string> FindPackets(std::string_view mask) {
  const std::string dir(quib::AddTrailingSlash(quib::DirOf(mask)));
  std::vector<std::string> paths;
  quib::DirSearch search(mask);
  for (const quib::String255* name = search.First(); name != nullptr; name = search.Next()) {
    paths.push_back(dir + std::string(name->view()));
  }
  return paths;
}

void PrintPacketStart(std::string_view path) {
  quib::ConsoleWrite(std::string("processing packet [") + std::string(path) + "]... ");
}

// The outcome of each packet of a parallel run, in the order of the packets:
// the workers record them as they finish, the printing thread waits for
// them one after the other.
class PacketOutcomes {
 public:
  explicit PacketOutcomes(std::size_t count) : outcomes_(count, kPending) {}

  void Record(std::size_t i, bool ok) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      outcomes_[i] = ok ? kDone : kFailed;
    }
    changed_.notify_all();
  }
  // Waits until packet i has an outcome and returns it.
  bool Await(std::size_t i) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return outcomes_[i] != kPending; });
    return outcomes_[i] == kDone;
  }

 private:
  enum Outcome : std::uint8_t { kPending, kDone, kFailed };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Outcome> outcomes_;
};

// Reads packets with threads workers, each taking the next packet not taken
// yet and gathering its origins in a set of its own, which it merges into
// set (under a lock) and empties after each packet: the run holds the
// merged set and one packet's origins per worker, never a second copy of
// the list. The packets' lines are printed in the order of packets, each
// once it and every packet before it are done, so the output is that of a
// run on one thread.
void CollectInParallel(const std::vector<std::string>& packets, unsigned threads, OriginSet& set) {
  PacketOutcomes outcomes(packets.size());
  std::atomic<std::size_t> next{0};
  std::mutex merging;
  const auto work = [&] {
    OriginSet own;
    for (std::size_t i = next.fetch_add(1); i < packets.size(); i = next.fetch_add(1)) {
      const bool ok = CollectPacket(packets[i], own);
      {
        const std::lock_guard<std::mutex> lock(merging);
        set.Merge(own);
      }
      own.Clear();
      outcomes.Record(i, ok);
    }
  };
  std::vector<std::thread> workers;
  workers.reserve(threads);
  for (unsigned w = 0; w < threads; ++w) {
    workers.emplace_back(work);
  }
  for (std::size_t i = 0; i < packets.size(); ++i) {
    PrintPacketStart(packets[i]);
    Outcome(outcomes.Await(i));
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  // The readers' buffers, kept by the allocator for the next packet, go
  // back to the system before the list is sorted and written.
  malloc_trim(0);
}

// kip's part of the merge: a line for each step, the packets as the input.
class PacketSteps final : public MergeSteps {
 public:
  // packets is borrowed for the life of the object.
  PacketSteps(const std::vector<std::string>& packets, unsigned threads)
      : packets_(packets), threads_(threads) {}

  void LoadStarted() override { quib::ConsoleWrite("loading prev. origins... "); }
  void LoadEnded(bool ok) override { Outcome(ok); }
  bool Collect(OriginSet& set) override {
    if (threads_ > 1) {
      CollectInParallel(packets_, threads_, set);
      return true;
    }
    for (const std::string& path : packets_) {
      ProcessPacket(path, set);
    }
    return true;
  }
  void StoreStarted() override { quib::ConsoleWrite("storing origins... "); }
  void StoreEnded(bool ok) override { Outcome(ok); }

 private:
  const std::vector<std::string>& packets_;
  unsigned threads_;
};

// The usage line, naming the program as it was called (the base name of
// argv[0]; "kip" when there is none).
std::string UsageLine(const char* called) {
  std::string_view name = called != nullptr ? called : "";
  if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  std::string line = "usage: ";
  line.append(name.empty() ? "kip" : name);
  line.append(" [-j threads] pktmask textfile");
  return line;
}

// Says why the list could not be loaded or stored, when the system said.
void Failure(std::string_view listPath, const std::string& failure) {
  if (failure.empty()) return;
  std::string line(listPath);
  line.append(": ").append(failure);
  quib::ConsoleWriteLine(line);
}

// The run from the packet search to the stored list. threads 0 means one
// per core.
RunEnd CollectOrigins(std::string_view mask, std::string_view listPath, unsigned threads) {
  const std::vector<std::string> packets = FindPackets(mask);
  if (threads == 0) {
    threads = std::max(1U, std::thread::hardware_concurrency());
  }
  // No more workers than packets: one packet is read on one thread.
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, packets.size()));
  PacketSteps steps(packets, threads);
  const MergeOutcome outcome = MergeOrigins(listPath, IdsOf(packets), steps);
  switch (outcome.result) {
    case MergeResult::kStored:
      return {kExitOk, true};
    case MergeResult::kListIsInput:
      quib::ConsoleWriteLine(kListIsPacket);
      return {kExitFailed, false};
    case MergeResult::kListBusy:
    case MergeResult::kListUnusable:
      // A list that is there but cannot be had fails where its loading would;
      // any other fails where it would have been stored.
      quib::ConsoleWrite(outcome.foundList ? "loading prev. origins... " : "storing origins... ");
      Outcome(false);
      Failure(listPath, outcome.failure);
      return {kExitFailed, !outcome.foundList};
    case MergeResult::kLoadFailed:
      Failure(listPath, outcome.failure);
      return {kExitFailed, false};
    case MergeResult::kCollectFailed:
      return {kExitFailed, false};
    case MergeResult::kStoreFailed:
      Failure(listPath, outcome.failure);
      return {kExitFailed, true};
  }
  return {kExitFailed, false};
}

}  // namespace

bool CollectPacket(std::string_view path, OriginSet& set) {
  if (!quib::FileExists(path)) {
    return false;
  }
  // Packets are only read: opened read-only, never created, never written.
  std::string id = "pkt:";
  id += path;
  std::unique_ptr<quib::MsgBase> base =
      quib::OpenBase(id, quib::kDenyWrite, quib::BaseAccess::kReadOnly);
  if (base == nullptr) {
    return false;
  }
  AddOrigins(*base, set);
  return true;
}

void ProcessPacket(std::string_view path, OriginSet& set) {
  PrintPacketStart(path);
  Outcome(CollectPacket(path, set));
}

bool ParseThreads(std::string_view text, unsigned& threads) {
  if (text.empty() || text.size() > 4 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  unsigned n = 0;
  for (const char c : text) {
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n < 1 || n > kMaxThreads) {
    return false;
  }
  threads = n;
  return true;
}

bool ParseArguments(int argc, const char* const* argv, Arguments& args) {
  std::vector<std::string_view> operands;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options && arg == "--") {
      options = false;
    } else if (options && arg == "-j") {
      if (i + 1 >= argc || !ParseThreads(argv[i + 1], args.threads)) {
        return false;
      }
      ++i;
    } else if (options && arg.starts_with("-j")) {
      if (!ParseThreads(arg.substr(2), args.threads)) {
        return false;
      }
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      return false;
    } else {
      operands.push_back(arg);
    }
  }
  if (operands.size() != 2) {
    return false;
  }
  args.mask = operands[0];
  args.listPath = operands[1];
  return true;
}

int RunCollector(int argc, const char* const* argv) {
  PrintBanner();
  Arguments args;
  if (!ParseArguments(argc, argv, args)) {
    quib::ConsoleWriteLine(UsageLine(argc > 0 ? argv[0] : nullptr));
    quib::ConsoleWriteLine(kQuoteHint);
    return kExitFailed;
  }
  const std::string_view mask = args.mask;
  const std::string_view listPath = args.listPath;
  // A path the system cannot take whole is refused, never shortened.
  if (mask.size() >= PATH_MAX) {
    quib::ConsoleWriteLine("path too long: pktmask");
    return kExitFailed;
  }
  if (listPath.size() >= PATH_MAX) {
    quib::ConsoleWriteLine("path too long: textfile");
    return kExitFailed;
  }

  // Everything the run holds is released on the way out of CollectOrigins,
  // before the closing memory figure is taken.
  const RunEnd end = CollectOrigins(mask, listPath, args.threads);
  if (!end.reportMemory) return end.code;
  // The monitor counts every allocation, so the figure is taken right now
  // instead of waiting one sampling period for the next tick.
  quib::ConsoleWriteLine(std::string("memory leak - ") +
                         quib::IntToStr(quib::HeapMonitor::SampleNow()).str());
  return end.code;
}

}  // namespace kip
