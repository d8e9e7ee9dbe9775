// MsgDirBase::Describe and MsgDirBase::Check (base_report.h).
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "msgbase/base_report.h"
#include "msgbase/formats/msgdir/msgdir_base.h"
#include "msgbase/paths.h"
#include "msgbase/stream.h"
#include "msgbase/system.h"

namespace quib {
namespace {

// One entry that the base's file mask matches.
struct Entry {
  std::int32_t number;  // 0 when the name is no message number
  std::string name;     // without the directory
  bool regular;         // a regular file
  std::int64_t size;    // bytes, when regular

  friend bool operator<(const Entry& a, const Entry& b) {
    return std::tie(a.number, a.name) < std::tie(b.number, b.name);
  }
};

// Every entry of directory (with its trailing separator) that mask matches,
// ordered by number and name.
std::vector<Entry> ListEntries(const std::string& directory, std::string_view mask) {
  std::vector<Entry> entries;
  DirSearch search(directory + std::string(mask), kAttrAny);
  for (const String255* found = search.First(); found != nullptr; found = search.Next()) {
    Entry entry{MsgDirBase::NumberOfFileName(found->view()), found->str(), false, 0};
    struct stat st {};
    if (stat((directory + entry.name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      entry.regular = true;
      entry.size = st.st_size;
    }
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::string Location(const Entry& entry) {
  return "file " + entry.name;
}

}  // namespace

void MsgDirBase::Describe(BaseFacts& facts) {
  AddFact(facts, "format", "message directory");
  const std::string directory = Directory();
  const std::string_view path = name ? std::string_view(*name) : std::string_view();
  AddFact(facts, "directory", DirOf(path));
  std::vector<std::int32_t> numbers;
  std::int64_t bytes = 0;
  for (const Entry& entry : ListEntries(directory, FileNameOf(path))) {
    if (entry.number > 0 && entry.regular) {
      numbers.push_back(entry.number);
      bytes += entry.size;
    }
  }
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  const auto live = static_cast<std::int64_t>(numbers.size());
  AddFact(facts, "size", std::to_string(bytes) + " bytes");
  AddFact(facts, "messages", count);
  AddFact(facts, "live", live);
  AddFact(facts, "deleted", std::max<std::int64_t>(0, count - live));
  AddFact(facts, "lowest", numbers.empty() ? "none" : std::to_string(numbers.front()));
  AddFact(facts, "highest", numbers.empty() ? "none" : std::to_string(numbers.back()));
}

bool MsgDirBase::Check(BaseProblems& problems) {
  const std::string directory = Directory();
  const std::string_view path = name ? std::string_view(*name) : std::string_view();
  std::int32_t previous = 0;
  for (const Entry& entry : ListEntries(directory, FileNameOf(path))) {
    const std::string location = Location(entry);
    if (entry.number <= 0) {
      AddProblem(problems, location, "name is no message number");
      continue;
    }
    if (entry.number == previous) {
      AddProblem(problems, location,
                 "another file holds message " + std::to_string(entry.number) + " too");
    }
    previous = entry.number;
    if (!entry.regular) {
      AddProblem(problems, location, "not a regular file");
      continue;
    }
    const std::unique_ptr<FileStream> file = OpenFileStream(
        directory + entry.name, kOpenRead, shareMode, readOnly ? kReadLockWaitMs : 0);
    if (!file->ok()) {
      AddProblem(problems, location,
                 std::string("unreadable: ") + std::strerror(file->errorInfo()));
      continue;
    }
    if (entry.size < static_cast<std::int64_t>(StoredMsgHeader::kSize)) {
      AddProblem(problems, location,
                 "short file: " + std::to_string(entry.size) + " of 190 header bytes");
    }
  }
  return true;
}

}  // namespace quib
