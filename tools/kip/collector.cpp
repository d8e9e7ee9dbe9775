#include "tools/kip/collector.h"

#include <climits>
#include <string>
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

// kip's part of the merge: a line for each step, the packets as the input.
class PacketSteps final : public MergeSteps {
 public:
  // packets is borrowed for the life of the object.
  explicit PacketSteps(const std::vector<std::string>& packets) : packets_(packets) {}

  void LoadStarted() override { quib::ConsoleWrite("loading prev. origins... "); }
  void LoadEnded(bool ok) override { Outcome(ok); }
  bool Collect(OriginSet& set) override {
    for (const std::string& path : packets_) {
      ProcessPacket(path, set);
    }
    return true;
  }
  void StoreStarted() override { quib::ConsoleWrite("storing origins... "); }
  void StoreEnded(bool ok) override { Outcome(ok); }

 private:
  const std::vector<std::string>& packets_;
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
  line.append(" pktmask textfile");
  return line;
}

// Says why the list could not be loaded or stored, when the system said.
void Failure(std::string_view listPath, const std::string& failure) {
  if (failure.empty()) return;
  std::string line(listPath);
  line.append(": ").append(failure);
  quib::ConsoleWriteLine(line);
}

// The run from the packet search to the stored list.
RunEnd CollectOrigins(std::string_view mask, std::string_view listPath) {
  const std::vector<std::string> packets = FindPackets(mask);
  PacketSteps steps(packets);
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

void ProcessPacket(std::string_view path, OriginSet& set) {
  quib::ConsoleWrite(std::string("processing packet [") + std::string(path) + "]... ");
  if (!quib::FileExists(path)) {
    Outcome(false);
    return;
  }
  // Packets are only read: opened read-only, never created, never written.
  std::string id = "pkt:";
  id += path;
  std::unique_ptr<quib::MsgBase> base =
      quib::OpenBase(id, quib::kDenyWrite, quib::BaseAccess::kReadOnly);
  if (base == nullptr) {
    Outcome(false);
    return;
  }
  AddOrigins(*base, set);
  base.reset();
  Outcome(true);
}

int RunCollector(int argc, const char* const* argv) {
  PrintBanner();
  if (argc != 3) {
    quib::ConsoleWriteLine(UsageLine(argc > 0 ? argv[0] : nullptr));
    quib::ConsoleWriteLine(kQuoteHint);
    return kExitFailed;
  }
  const std::string_view mask = argv[1];
  const std::string_view listPath = argv[2];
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
  const RunEnd end = CollectOrigins(mask, listPath);
  if (!end.reportMemory) return end.code;
  // The monitor counts every allocation, so the figure is taken right now
  // instead of waiting one sampling period for the next tick.
  quib::ConsoleWriteLine(std::string("memory leak - ") +
                         quib::IntToStr(quib::HeapMonitor::SampleNow()).str());
  return end.code;
}

}  // namespace kip
