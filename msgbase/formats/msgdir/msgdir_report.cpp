// MsgDirBase::Describe and MsgDirBase::Check (base_report.h).
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "msgbase/base_report.h"
#include "msgbase/formats/msgdir/msgdir_base.h"
#include "msgbase/formats/msgdir/msgdir_entries.h"
#include "msgbase/platform/paths.h"
#include "msgbase/platform/stream.h"
#include "msgbase/platform/system.h"

namespace quib {
namespace {

// Check uses this as the location of every problem, e.g. "file 3.msg".
std::string Location(const MsgDirEntry& entry) {
  return "file " + entry.name;
}

}  // namespace

void MsgDirBase::Describe(BaseFacts& facts) {
  AddFact(facts, "format", "message directory");
  const std::string directory = Directory();
  // A base without a name gives an empty path, so an empty directory fact is reported.
  const std::string_view path = name ? std::string_view(*name) : std::string_view();
  AddFact(facts, "directory", DirOf(path));
  // The first number is taken as the lowest and the last as the highest, so this list is in
  // ascending order. Each number counts once, whichever file holds it.
  const std::vector<std::int32_t>& numbers = MessageNumbers();
  std::int64_t bytes = 0;
  std::int64_t locked = 0;
  for (const std::int32_t n : numbers) {
    const std::optional<std::string> file = FindMsgFile(n);
    struct stat st {};
    // A number whose file cannot be found or stat'ed is left out of the size, but still counts as
    // a message.
    if (!file || stat(file->c_str(), &st) != 0) {
      continue;
    }
    bytes += st.st_size;
    // A look at this moment, without waiting: a shared lock that cannot
    // be had now is a message no reader could read now.
    if (OpenFileStream(*file, kOpenRead, kDenyWrite, 0)->errorInfo() == EWOULDBLOCK) {
      ++locked;
    }
  }
  const auto messages = static_cast<std::int64_t>(numbers.size());
  AddFact(facts, "size", std::to_string(bytes) + " bytes");
  AddFact(facts, "messages", messages);
  AddFact(facts, "live", messages - locked);
  if (locked > 0) {
    AddFact(facts, "locked", locked);
  }
  AddFact(facts, "lowest", numbers.empty() ? "none" : std::to_string(numbers.front()));
  AddFact(facts, "highest", numbers.empty() ? "none" : std::to_string(numbers.back()));
  // For numbers 1, 3 and 4 the span is 4, which gives 1 gap; the arithmetic is done in 64 bits.
  const std::int64_t span =
      numbers.empty() ? 0 : std::int64_t{numbers.back()} - numbers.front() + 1;
  AddFact(facts, "gaps", span - messages);
}

bool MsgDirBase::Check(BaseProblems& problems) {
  const std::string directory = Directory();
  const std::string_view path = name ? std::string_view(*name) : std::string_view();
  // Duplicates are found by comparing each entry with the number before it, so the first file of a
  // number is accepted and each later one is reported.
  std::int32_t previous = 0;
  for (const MsgDirEntry& entry : ListMsgDirEntries(directory, FileNameOf(path))) {
    const std::string location = Location(entry);
    // previous is left unchanged here, so an entry that is no number cannot hide a duplicate.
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
    // A read-only base waits up to kReadLockWaitMs for the lock; otherwise the check does not
    // wait.
    const std::unique_ptr<FileStream> file = OpenFileStream(
        directory + entry.name, kOpenRead, shareMode, readOnly ? kReadLockWaitMs : 0);
    // A locked file gets its own kind, ProblemKind::kLocked, so it is kept apart from damage.
    if (!file->ok() && file->errorInfo() == EWOULDBLOCK) {
      AddProblem(problems, location, "locked by another program", ProblemKind::kLocked);
      continue;
    }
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
  // The result is always true; what was found goes into problems.
  return true;
}

}  // namespace quib
