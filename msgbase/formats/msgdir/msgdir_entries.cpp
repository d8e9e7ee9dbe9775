/*
 * Lists the files of a directory that a mask matches, pairing each name with its message number
 * and, for regular files, its size, then sorts them by number and name.
 */
#include "msgbase/formats/msgdir/msgdir_entries.h"

#include <sys/stat.h>

#include <algorithm>

#include "msgbase/formats/msgdir/msgdir_base.h"
#include "msgbase/platform/system.h"

namespace quib {

std::vector<MsgDirEntry> ListMsgDirEntries(const std::string& directory, std::string_view mask) {
  std::vector<MsgDirEntry> entries;
  DirSearch search(directory + std::string(mask), kAttrAny);
  for (const String255* found = search.First(); found != nullptr; found = search.Next()) {
    MsgDirEntry entry{MsgDirBase::NumberOfFileName(found->view()), found->str(), false, 0};
    struct stat st {};
    // stat follows a symbolic link; when stat fails, the entry stays listed with regular false and
    // size 0.
    if (stat((directory + entry.name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      entry.regular = true;
      entry.size = st.st_size;
    }
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace quib
