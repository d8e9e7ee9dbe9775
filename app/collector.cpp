#include "app/collector.h"

#include <string>

#include "app/origin_list.h"
#include "msgbase/heap_monitor.h"
#include "msgbase/msg_record.h"
#include "msgbase/msgbase.h"
#include "msgbase/paths.h"
#include "msgbase/short_string.h"
#include "msgbase/strings.h"
#include "msgbase/system.h"
#include "msgbase/utils.h"
#include "msgbase/version.h"

namespace kip {
namespace {

constexpr std::string_view kUsage = "usage: kip.exe pktmask textfile";

void PrintBanner() {
  quib::ConsoleWriteLine("");
  quib::ConsoleWriteLine(std::string("kip ") + quib::kVersion +
                         " - origin line collector for FidoNet packets, built on Quib");
  quib::ConsoleWriteLine("");
}

void Outcome(bool ok) {
  quib::ConsoleWriteLine(ok ? "done!" : "failed!");
}

}  // namespace

void ProcessPacket(std::string_view path, OriginSet& set) {
  quib::ConsoleWrite(std::string("processing packet [") + std::string(path) + "]... ");
  if (!quib::FileExists(path)) {
    Outcome(false);
    return;
  }
  // Packets are only read: opened read-only, never created, never written.
  std::string id = "p";
  id += path;
  std::unique_ptr<quib::MsgBase> base =
      quib::OpenBase(id, quib::kDenyWrite, quib::BaseAccess::kReadOnly);
  if (base == nullptr) {
    Outcome(false);
    return;
  }
  // Only the origin of each message is wanted: the base finds it without
  // building the rest of the record when its format allows.
  auto record = std::make_unique<quib::MsgRecord>();
  quib::String255 origin;
  for (std::int32_t n = 1; n <= base->count; ++n) {
    if (base->ReadOrigin(record.get(), n, origin) != 0 || origin.empty()) continue;
    set.Insert(CleanOrigin(origin.view()));
  }
  record.reset();
  base.reset();
  Outcome(true);
}

int RunCollector(int argc, const char* const* argv) {
  PrintBanner();
  if (argc != 3) {
    quib::ConsoleWriteLine(kUsage);
    return kExitFailed;
  }
  const std::string mask = argv[1];
  const std::string listPath = argv[2];

  OriginSet set;
  if (quib::FileExists(listPath)) {
    quib::ConsoleWrite("loading prev. origins... ");
    const bool loaded = LoadOrigins(listPath, set);
    Outcome(loaded);
    // A list that was read only in part must never be stored over the whole.
    if (!loaded) return kExitFailed;
  }

  const std::string dir = quib::AddTrailingSlash(quib::DirOf(mask));
  quib::DirSearch search(mask);
  for (const quib::String255* name = search.First(); name != nullptr; name = search.Next()) {
    std::string path = dir;
    path += name->view();
    ProcessPacket(path, set);
  }

  quib::ConsoleWrite("storing origins... ");
  const bool stored = StoreOrigins(listPath, set);
  Outcome(stored);
  set.Clear();

  // The monitor counts every allocation, so the figure is taken right now
  // instead of waiting one sampling period for the next tick.
  quib::ConsoleWriteLine(std::string("memory leak - ") +
                         quib::IntToStr(quib::HeapMonitor::SampleNow()).str());
  return stored ? kExitOk : kExitFailed;
}

}  // namespace kip
