// The entries of a message directory that its file mask matches, as check,
// describe and repair look at them.
#ifndef KIP_MSGBASE_FORMATS_MSGDIR_MSGDIR_ENTRIES_H_
#define KIP_MSGBASE_FORMATS_MSGDIR_MSGDIR_ENTRIES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace quib {

// One entry that the base's file mask matches.
struct MsgDirEntry {
  std::int32_t number = 0;  // 0 when the name is no message number
  std::string name;         // without the directory
  bool regular = false;     // a regular file (a symbolic link is followed)
  std::int64_t size = 0;    // bytes, when regular

  friend bool operator<(const MsgDirEntry& a, const MsgDirEntry& b) {
    return std::tie(a.number, a.name) < std::tie(b.number, b.name);
  }
};

// Every entry of directory (with its trailing separator) that mask
// matches, ordered by number and name.
std::vector<MsgDirEntry> ListMsgDirEntries(const std::string& directory, std::string_view mask);

}  // namespace quib

#endif  // KIP_MSGBASE_FORMATS_MSGDIR_MSGDIR_ENTRIES_H_
