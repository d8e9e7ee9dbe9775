// MsgDirBase::Describe and MsgDirBase::Check (base_report.h).
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "msgbase/base_report.h"
#include "msgbase/formats/msgdir/msgdir_base.h"
#include "msgbase/formats/msgdir/msgdir_entries.h"
#include "msgbase/paths.h"
#include "msgbase/stream.h"
#include "msgbase/system.h"

namespace quib {
namespace {

std::string Location(const MsgDirEntry& entry) {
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
  for (const MsgDirEntry& entry : ListMsgDirEntries(directory, FileNameOf(path))) {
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
  for (const MsgDirEntry& entry : ListMsgDirEntries(directory, FileNameOf(path))) {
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
