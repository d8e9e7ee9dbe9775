// Storing an origin list whose lock the run holds: the new list is written
// to a temporary file beside it, put on disk and renamed over it (a crash
// leaves the old list or the new one, whole), or, where that cannot work,
// written over the old list in place.
#ifndef KIP_TOOLS_COMMON_LIST_STORE_H_
#define KIP_TOOLS_COMMON_LIST_STORE_H_

#include <string>
#include <string_view>

#include "tools/common/list_lock.h"
#include "tools/common/origin_set.h"

namespace kip {

// The start of the name of a temporary file for the list named listName
// (its last path part): "." + listName + ".kip-", followed by six letters
// and digits when the file is made. A name too long for that is cut and
// given a hash of the whole name, so the result stays unique and the full
// temporary name fits in NAME_MAX bytes.
std::string TemporaryPrefix(std::string_view listName);

// Removes the temporary files that killed runs left beside the list at
// path: regular files named by TemporaryPrefix and six letters and digits.
// Call it while holding the list's lock, so that no live run's temporary
// file is taken. Failures are ignored.
void RemoveStaleTemporaries(const std::string& path);

// Replaces the list held by lock with the texts of set, sorted, each
// followed by CR LF, keeping its permission bits and, where the system
// allows, its owner and group.
//
// The list must be writable by the caller; otherwise nothing is changed and
// the result is false. The new list goes to a temporary file in the list's
// directory, is put on disk and renamed over the list. The list is written
// over in place instead (truncated to its new length and put on disk: not
// safe against a crash in between) when it has other hard links, which must
// keep sharing it; when its owner or group cannot be given to a new file;
// and when the directory takes no new file or no rename. Returns false when
// the list could not be stored; the old list is then unchanged and no
// temporary file is left, except that a failed write in place (which is
// checked against the free space and the file size limit first) may leave
// the list damaged.
bool StoreList(const ListLock& lock, const OriginSet& set);

}  // namespace kip

#endif  // KIP_TOOLS_COMMON_LIST_STORE_H_
