#include "tools/kip/collector.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "msgbase/heap_monitor.h"
#include "msgbase/msg_record.h"
#include "msgbase/msgbase.h"
#include "msgbase/paths.h"
#include "msgbase/short_string.h"
#include "msgbase/strings.h"
#include "msgbase/system.h"
#include "msgbase/utils.h"
#include "msgbase/version.h"
#include "tools/common/list_lock.h"
#include "tools/common/list_store.h"
#include "tools/common/origin_list.h"

namespace kip {
namespace {

constexpr std::string_view kUsage = "usage: kip.exe pktmask textfile";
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

// Device and inode: what makes two paths the same file.
struct FileId {
  dev_t dev;
  ino_t ino;
  friend bool operator==(const FileId&, const FileId&) = default;
};

FileId IdOf(const struct stat& st) {
  return {st.st_dev, st.st_ino};
}

bool IsOneOf(const FileId& id, const std::vector<FileId>& ids) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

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

// The files that paths name, links followed; paths that name nothing are left out.
std::vector<FileId> IdsOf(const std::vector<std::string>& paths) {
  std::vector<FileId> ids;
  ids.reserve(paths.size());
  for (const std::string& path : paths) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) ids.push_back(IdOf(st));
  }
  return ids;
}

RunEnd RefuseListAmongPackets() {
  quib::ConsoleWriteLine(kListIsPacket);
  return {kExitFailed, false};
}

// The run from the packet search to the stored list. The list is locked
// before it is loaded and stays locked until it is stored, so that runs on
// one list take turns and each adds to what the one before stored.
RunEnd CollectOrigins(std::string_view mask, std::string_view listPath) {
  const std::vector<std::string> packets = FindPackets(mask);
  const std::vector<FileId> packetIds = IdsOf(packets);
  struct stat listStat {};
  if (stat(std::string(listPath).c_str(), &listStat) == 0 && IsOneOf(IdOf(listStat), packetIds)) {
    return RefuseListAmongPackets();
  }

  ListLock list(ResolveListPath(listPath));
  if (list.Acquire() != ListLock::Result::kLocked) {
    // A list that is there but cannot be had fails where its loading would;
    // any other fails where it would have been stored.
    quib::ConsoleWrite(list.foundList() ? "loading prev. origins... " : "storing origins... ");
    Outcome(false);
    return {kExitFailed, !list.foundList()};
  }
  struct stat locked {};
  if (!list.created() && fstat(list.fd(), &locked) == 0 && IsOneOf(IdOf(locked), packetIds)) {
    return RefuseListAmongPackets();
  }
  RemoveStaleTemporaries(list.path());

  OriginSet set;
  if (list.foundList()) {
    quib::ConsoleWrite("loading prev. origins... ");
    const bool loaded = LoadOrigins(list.fd(), set);
    Outcome(loaded);
    // A list that was read only in part must never be stored over the whole.
    if (!loaded) return {kExitFailed, false};
  }

  for (const std::string& path : packets) {
    ProcessPacket(path, set);
  }

  quib::ConsoleWrite("storing origins... ");
  const bool stored = StoreList(list, set);
  Outcome(stored);
  if (stored) list.MarkStored();
  return {stored ? kExitOk : kExitFailed, true};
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
