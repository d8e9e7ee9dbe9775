/*
 * Merges collected origins into a list file under a lock: the list is refused if it is one of the
 * inputs, checked by path before locking and by the open descriptor after; then stale temporaries
 * are removed, the existing list is loaded, the caller's steps collect into the set, and the set
 * is stored. The MergeSteps hooks are called in a fixed order around load, collect and store, and
 * each failure returns early with its own MergeResult.
 */
#include "tools/common/origin_merge.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/common/list_lock.h"
#include "tools/common/list_store.h"
#include "tools/common/origin_list.h"

namespace kip {
namespace {

bool IsOneOf(const FileId& id, const std::vector<FileId>& ids) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The system's words for error; empty for 0.
std::string SystemFailure(int error) {
  return error == 0 ? std::string() : std::string(std::strerror(error));
}

}  // namespace

FileId IdOf(const struct stat& st) {
  return {st.st_dev, st.st_ino};
}

std::vector<FileId> IdsOf(const std::vector<std::string>& paths) {
  std::vector<FileId> ids;
  ids.reserve(paths.size());
  for (const std::string& path : paths) {
    struct stat st {};
    // Paths whose stat fails are dropped, so the result can be shorter than paths.
    if (stat(path.c_str(), &st) == 0) ids.push_back(IdOf(st));
  }
  return ids;
}

MergeOutcome MergeOrigins(std::string_view listPath, const std::vector<FileId>& inputs,
                          MergeSteps& steps) {
  struct stat listStat {};
  // A missing list fails stat here and goes on to be created under the lock.
  if (stat(std::string(listPath).c_str(), &listStat) == 0 && IsOneOf(IdOf(listStat), inputs)) {
    return {MergeResult::kListIsInput, true};
  }

  ListLock list(ResolveListPath(listPath));
  if (const ListLock::Result locked = list.Acquire(); locked != ListLock::Result::kLocked) {
    const MergeResult result =
        locked == ListLock::Result::kBusy ? MergeResult::kListBusy : MergeResult::kListUnusable;
    return {result, list.foundList(), list.failure()};
  }
  struct stat locked {};
  // A list this run just created cannot be an input, so only a list found at the path is checked
  // again.
  if (!list.created() && fstat(list.fd(), &locked) == 0 && IsOneOf(IdOf(locked), inputs)) {
    return {MergeResult::kListIsInput, true};
  }
  RemoveStaleTemporaries(list.path());

  OriginSet set;
  if (list.foundList()) {
    steps.LoadStarted();
    // errno is cleared so that a load failing without setting it gives an empty failure, not a
    // stale message.
    errno = 0;
    const bool loaded = LoadOrigins(list.fd(), set);
    const std::string failure = loaded ? std::string() : SystemFailure(errno);
    steps.LoadEnded(loaded);
    // A list that was read only in part must never be stored over the whole.
    if (!loaded) return {MergeResult::kLoadFailed, true, failure};
  }

  if (!steps.Collect(set)) return {MergeResult::kCollectFailed, list.foundList()};

  steps.StoreStarted();
  errno = 0;
  const bool stored = StoreList(list, set);
  const std::string failure = stored ? std::string() : SystemFailure(errno);
  steps.StoreEnded(stored);
  if (!stored) return {MergeResult::kStoreFailed, list.foundList(), failure};
  // Marks the list as stored, so a list this run created is kept rather than removed when the run
  // ends.
  list.MarkStored();
  return {MergeResult::kStored, list.foundList()};
}

}  // namespace kip
