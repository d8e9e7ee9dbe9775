// Merging new origins into an origin list file, the run that kip does over
// packets and quib over any bases: lock the list, load it, collect, store
// it safely, release it. Only the collecting and what is printed on the
// way differ between the tools.
#ifndef KIP_TOOLS_COMMON_ORIGIN_MERGE_H_
#define KIP_TOOLS_COMMON_ORIGIN_MERGE_H_

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "tools/common/origin_set.h"

namespace kip {

// Device and inode: what makes two paths the same file.
struct FileId {
  dev_t dev;
  ino_t ino;
  friend bool operator==(const FileId&, const FileId&) = default;
};

FileId IdOf(const struct stat& st);
// The files that paths name, links followed; paths that name nothing are left out.
std::vector<FileId> IdsOf(const std::vector<std::string>& paths);

// The steps of MergeOrigins that belong to its caller, in the order they
// are called. The default reports print nothing.
class MergeSteps {
 public:
  MergeSteps() = default;
  virtual ~MergeSteps() = default;
  MergeSteps(const MergeSteps&) = delete;
  MergeSteps& operator=(const MergeSteps&) = delete;

  // Around the loading of a list that was there.
  virtual void LoadStarted() {}
  virtual void LoadEnded(bool /*ok*/) {}
  // Adds the new origins to set, which holds the loaded list. False gives
  // the run up: the list is then left as it was.
  virtual bool Collect(OriginSet& set) = 0;
  // Around the storing of the list.
  virtual void StoreStarted() {}
  virtual void StoreEnded(bool /*ok*/) {}
};

enum class MergeResult {
  kStored,         // the list holds its old texts and the new ones
  kListIsInput,    // the list is one of the inputs: nothing was done
  kListBusy,       // another run kept the list locked for the whole wait
  kListUnusable,   // the list can be neither opened nor created as a regular file
  kLoadFailed,     // the list could not be read whole; it is left as it was
  kCollectFailed,  // Collect gave up; the list is left as it was
  kStoreFailed,    // the list could not be stored (see StoreList)
};

struct MergeOutcome {
  MergeResult result;
  // A regular file was at the list's path that this run did not create:
  // for kListBusy and kListUnusable, a list that could not be had.
  bool foundList;
  // Why the list could not be had, loaded or stored, in the system's words
  // ("No space left on device"); empty when it gave none.
  std::string failure{};
};

// Merges into the list file at listPath (links followed; created when
// missing) the origins that steps.Collect adds. The list is locked
// (ListLock) before it is loaded and stays locked until it is stored, so
// that runs on one list take turns and each adds to what the one before
// stored; temporary files that killed runs left beside it are removed once
// the lock is held. A list that is one of inputs (checked before and after
// locking) is refused. A list that this run created is removed again when
// the run ends without storing it.
MergeOutcome MergeOrigins(std::string_view listPath, const std::vector<FileId>& inputs,
                          MergeSteps& steps);

}  // namespace kip

#endif  // KIP_TOOLS_COMMON_ORIGIN_MERGE_H_
