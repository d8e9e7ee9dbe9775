// JamBase: opening, creating, the index, deletion and the writer lock.
// Reading and writing messages are in jam_message.cpp.
#include "msgbase/formats/jam/jam_base.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "msgbase/platform/coding.h"
#include "msgbase/platform/utils.h"
#include "msgbase/platform/writer_lock.h"
#include "msgbase/text/datetime.h"

namespace quib {
namespace {

constexpr std::int64_t kBaseHeaderSize = static_cast<std::int64_t>(JamBaseHeader::kSize);
constexpr std::int64_t kHeaderSize = static_cast<std::int64_t>(JamMessageHeader::kSize);
constexpr std::int64_t kIndexRecordSize = static_cast<std::int64_t>(JamIndexRecord::kSize);

// The extensions of the three files, in the order they are opened.
constexpr std::array<std::string_view, 3> kExtensions = {".jdx", ".jdt", ".jhr"};
constexpr std::size_t kIndexFile = 0;
constexpr std::size_t kTextFile = 1;
constexpr std::size_t kHeaderFile = 2;

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - ('a' - 'A'));
    }
  }
  return out;
}

// True when nothing is at path or an empty regular file is: a file that a
// new base may take over without losing anything.
bool NothingToLose(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    return errno == ENOENT && !PathPresent(path);
  }
  return S_ISREG(st.st_mode) && st.st_size == 0;
}

// Creates path as a new empty file; never opens, let alone empties, a file
// that exists. 0 when this call made the file, else the errno value of the
// failed creation (EEXIST when something is at path already).
int CreateNewFile(const std::string& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return errno;
  }
  ::close(fd);
  return 0;
}

// True when fd is the file that path names now: it was neither removed nor
// replaced since it was opened.
bool AtPath(int fd, const std::string& path) {
  struct stat held {};
  struct stat named {};
  return fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// How often a writer opens the files again because one was removed or
// replaced while it waited for its lock, and how often Create starts again
// because the files it waited for went away.
constexpr int kOpenTries = 3;
constexpr int kCreateTries = 3;

void ApplyBaseTemplate(JamBaseHeader& h) {
  h.signature = kJamSignature;
  h.passwordCrc = kJamNoPassword;
  if (h.dateCreated == 0) {
    h.dateCreated = static_cast<std::uint32_t>(DateTimeToSeconds(GetNow()));
  }
  if (h.modCounter == 0) {
    h.modCounter = 1;
  }
  h.reserved = {};
  h.baseMsgNum = 1;
}

}  // namespace

std::string JamBase::FilePath(std::string_view stem, std::string_view ext) {
  std::string lower = std::string(stem) + std::string(ext);
  if (PathPresent(lower)) {
    return lower;
  }
  std::string upper = std::string(stem) + UpperAscii(ext);
  return PathPresent(upper) ? upper : lower;
}

JamBase::JamBase() : workingHeader(JamMessageHeader::Fresh()) {
  ApplyBaseTemplate(baseHeader);
}

JamBase::~JamBase() {
  EndBatch();
  CloseFiles();
}

FileStream* JamBase::TextFile() const {
  // stream only ever holds the text file that OpenFiles put there.
  return static_cast<FileStream*>(stream.get());
}

void JamBase::CloseFiles() {
  DisposeAndNil(headerFile);
  DisposeAndNil(stream);
  DisposeAndNil(indexFile);
}

bool JamBase::OpenFiles(std::string_view path, std::uint16_t mode) {
  CloseFiles();
  const std::int32_t waitMs = readOnly ? kReadLockWaitMs : kWriteOpenWaitMs;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  const auto remainingMs = [&deadline] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<std::int32_t>(std::max<std::int64_t>(left.count(), 0));
  };
  for (int attempt = 0; attempt < kOpenTries; ++attempt) {
    std::array<std::string, kExtensions.size()> paths;
    std::array<std::unique_ptr<FileStream>, kExtensions.size()> files;
    for (std::size_t i = 0; i < kExtensions.size(); ++i) {
      paths[i] = FilePath(path, kExtensions[i]);
      files[i] = OpenFileStream(paths[i], mode, shareMode, remainingMs());
      if (!files[i]->ok()) {
        openErrno = files[i]->errorInfo();
        return false;
      }
    }
    // A file removed or replaced while this waited for its lock (by a
    // creation that failed, or a pack) is opened anew.
    bool current = true;
    for (std::size_t i = 0; i < kExtensions.size(); ++i) {
      current = current && AtPath(files[i]->fd(), paths[i]);
    }
    if (!current) {
      continue;
    }
    if (readOnly) {
      // The shared lock only waited out a writer: holding it on would stop
      // writers for as long as this base is open.
      for (const std::unique_ptr<FileStream>& file : files) {
        file->Unlock();
      }
    }
    indexFile = std::move(files[kIndexFile]);
    stream = std::move(files[kTextFile]);
    headerFile = std::move(files[kHeaderFile]);
    return true;
  }
  openErrno = ESTALE;
  return false;
}

bool JamBase::AllEmpty() const {
  return headerFile->GetSize() == 0 && TextFile()->GetSize() == 0 && indexFile->GetSize() == 0;
}

std::uint8_t JamBase::Open(std::string_view path, std::uint16_t shareMode) {
  MsgBase::Open(path, shareMode);
  CloseFiles();
  if (name == nullptr || *name != path) {
    return kStatusFailed;  // the directory is not there
  }
  if (!OpenFiles(path, readOnly ? kOpenRead : kOpenReadWrite)) {
    state = kBaseFailed;
    return kStatusFailed;
  }
  if (!Reload()) {
    CloseFiles();
    state = kBaseFailed;
    return kStatusFailed;
  }
  state = kBaseOpen;
  return kStatusOk;
}

std::uint8_t JamBase::Create(std::string_view path, std::uint16_t shareMode) {
  if (readOnly) {
    return kStatusFailed;
  }
  MsgBase::Create(path, shareMode);
  CloseFiles();
  if (name == nullptr || *name != path) {
    return kStatusFailed;
  }
  state = kBaseFailed;
  for (int attempt = 0; attempt < kCreateTries; ++attempt) {
    switch (CreateOnce(path)) {
      case CreateStep::kDone:
        state = kBaseOpen;
        return kStatusOk;
      case CreateStep::kFailed:
        return kStatusFailed;
      case CreateStep::kAgain:
        break;
    }
  }
  return kStatusFailed;
}

JamBase::CreateStep JamBase::CreateOnce(std::string_view path) {
  std::array<std::string, kExtensions.size()> files;
  std::array<bool, kExtensions.size()> made{};
  for (std::size_t i = 0; i < kExtensions.size(); ++i) {
    files[i] = FilePath(path, kExtensions[i]);
    if (!NothingToLose(files[i])) {
      openErrno = EEXIST;  // someone's messages: never emptied
      return CreateStep::kFailed;
    }
  }
  // Removes the files that this call made, and no other.
  const auto removeMade = [&files, &made] {
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (made[i]) {
        ::unlink(files[i].c_str());
      }
    }
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    const int error = CreateNewFile(files[i]);
    made[i] = error == 0;
    if (error != 0 && error != EEXIST) {
      removeMade();
      openErrno = error;
      return CreateStep::kFailed;
    }
  }
  if (!OpenFiles(path, kOpenReadWrite)) {
    if (openErrno == ESTALE) {
      return CreateStep::kAgain;
    }
    // Files that another writer holds are in use: they stay.
    if (openErrno != EWOULDBLOCK) {
      removeMade();
    }
    return CreateStep::kFailed;
  }
  CreateStep step = CreateStep::kFailed;
  {
    WriterLock lock(headerFile->fd(), lockWaitMs);
    if (!lock.held()) {
      openErrno = EWOULDBLOCK;  // another program is at work on the files
    } else if (!Reload()) {
      ClearError();
    } else if (!AllEmpty()) {
      openErrno = EEXIST;  // another program made the base first
    } else if (StartBase()) {
      step = CreateStep::kDone;
    } else {
      // Nothing is lost: the files are as empty as they were. The ones this
      // call made go, while the locks still keep other writers waiting;
      // those find them gone (OpenFiles) and start again.
      for (std::size_t i = 0; i < files.size(); ++i) {
        const FileStream* file = i == kIndexFile  ? indexFile.get()
                                 : i == kTextFile ? TextFile()
                                                  : headerFile.get();
        if (made[i] && AtPath(file->fd(), files[i])) {
          ::unlink(files[i].c_str());
        }
      }
    }
  }
  if (step != CreateStep::kDone) {
    CloseFiles();
  }
  return step;
}

bool JamBase::StartBase() {
  baseHeader = JamBaseHeader{};
  ApplyBaseTemplate(baseHeader);
  WriteBaseHeader();
  headerFile->Flush();
  if (headerFile->ok()) {
    count = 0;
    return true;
  }
  openErrno = headerFile->errorInfo();
  ClearError();
  headerFile->Seek(0);
  headerFile->Truncate();
  ClearError();
  return false;
}

bool JamBase::Exists(std::string_view path) const {
  for (std::string_view ext : kExtensions) {
    for (const std::string& file :
         {std::string(path) + std::string(ext), std::string(path) + UpperAscii(ext)}) {
      if (!NothingToLose(file)) {
        return true;
      }
    }
  }
  return false;
}

bool JamBase::IsValidIndex(std::int32_t n) {
  if (state != kBaseOpen || n < 1 || n > count) {
    return false;
  }
  std::array<std::byte, JamIndexRecord::kSize> raw{};
  indexFile->Seek(static_cast<std::int32_t>((n - 1) * kIndexRecordSize));
  indexFile->Read(raw.data(), static_cast<std::int32_t>(raw.size()));
  const bool read = indexFile->ok();
  indexRecord = JamIndexRecord::Decode(raw.data());
  ClearError();
  const std::int64_t at = indexRecord.hdrOffset;
  return read && at >= kBaseHeaderSize && at + kHeaderSize <= headerFile->GetSize();
}

void JamBase::ClearError() {
  MsgBase::ClearError();
  if (indexFile != nullptr) {
    indexFile->Reset();
  }
  if (headerFile != nullptr) {
    headerFile->Reset();
  }
}

bool JamBase::Reload() {
  if (!headerFile->Reload() || !TextFile()->Reload() || !indexFile->Reload()) {
    return false;
  }
  seen_ = Observe();
  lastSteady_.reset();
  if (AllEmpty()) {
    // A base being created, or one whose creation stopped before its base
    // header was written: no messages.
    baseHeader = JamBaseHeader{};
    ApplyBaseTemplate(baseHeader);
    count = 0;
    return true;
  }
  std::array<std::byte, JamBaseHeader::kSize> raw{};
  headerFile->Seek(0);
  headerFile->Read(raw.data(), static_cast<std::int32_t>(raw.size()));
  if (!headerFile->ok()) {
    return false;
  }
  baseHeader = JamBaseHeader::Decode(raw.data());
  count = static_cast<std::int32_t>(indexFile->GetSize() / kIndexRecordSize);
  return true;
}

std::string JamBase::ChangeMark() {
  if (headerFile == nullptr || indexFile == nullptr || TextFile() == nullptr) return {};
  const Observed now = Observe();
  std::string mark = std::to_string(now.modCounter);
  for (const std::int64_t size : now.sizes)
    mark += ' ' + std::to_string(size);
  return mark;
}

JamBase::Observed JamBase::Observe() const {
  Observed now;
  const std::array<const FileStream*, 3> files = {headerFile.get(), TextFile(), indexFile.get()};
  for (std::size_t i = 0; i < files.size(); ++i) {
    struct stat st {};
    now.sizes[i] = fstat(files[i]->fd(), &st) == 0 ? st.st_size : -1;
  }
  std::array<std::byte, 4> raw{};
  constexpr off_t kModCounterAt = 8;
  if (pread(headerFile->fd(), raw.data(), raw.size(), kModCounterAt) ==
      static_cast<ssize_t>(raw.size())) {
    now.modCounter = DecodeU32(raw.data());
  }
  return now;
}

void JamBase::WriteBaseHeader() {
  std::array<std::byte, JamBaseHeader::kSize> raw{};
  baseHeader.Encode(raw.data());
  headerFile->Seek(0);
  headerFile->Write(raw.data(), static_cast<std::int32_t>(raw.size()));
}

bool JamBase::RaiseModCounter() {
  ++baseHeader.modCounter;
  WriteBaseHeader();
  headerFile->Flush();
  if (!headerFile->ok()) {
    ClearError();
    return false;
  }
  return true;
}

bool JamBase::ReadHeaderAt(std::uint32_t hdrOffset) {
  if (hdrOffset < kBaseHeaderSize ||
      static_cast<std::int64_t>(hdrOffset) + kHeaderSize > headerFile->GetSize()) {
    return false;
  }
  std::array<std::byte, JamMessageHeader::kSize> raw{};
  headerFile->Seek(static_cast<std::int32_t>(hdrOffset));
  headerFile->Read(raw.data(), static_cast<std::int32_t>(raw.size()));
  if (!headerFile->ok()) {
    headerFile->Reset();
    return false;
  }
  workingHeader = JamMessageHeader::Decode(raw.data());
  return true;
}

bool JamBase::WriteHeaderAt(std::uint32_t hdrOffset, const JamMessageHeader& header) {
  std::array<std::byte, JamMessageHeader::kSize> raw{};
  header.Encode(raw.data());
  headerFile->Seek(static_cast<std::int32_t>(hdrOffset));
  headerFile->Write(raw.data(), static_cast<std::int32_t>(raw.size()));
  headerFile->Flush();
  return headerFile->ok();
}

bool JamBase::WriteIndexAt(std::int32_t n, const JamIndexRecord& record) {
  std::array<std::byte, JamIndexRecord::kSize> raw{};
  record.Encode(raw.data());
  indexFile->Seek(static_cast<std::int32_t>((n - 1) * kIndexRecordSize));
  indexFile->Write(raw.data(), static_cast<std::int32_t>(raw.size()));
  indexFile->Flush();
  return indexFile->ok();
}

bool JamBase::MarkDeleted(std::int32_t n, JamIndexRecord live, JamMessageHeader original) {
  const std::uint32_t at = live.hdrOffset;
  JamMessageHeader marked = original;
  marked.attribute |= kJamDeleted;
  marked.txtOffset = 0;
  marked.txtLen = 0;
  const JamIndexRecord gone{kJamNoOffset, kJamNoOffset};
  if (!WriteHeaderAt(at, marked)) {
    ClearError();
    WriteHeaderAt(at, original);
    ClearError();
    return false;
  }
  if (!WriteIndexAt(n, gone)) {
    // The message stays as it was.
    ClearError();
    WriteIndexAt(n, live);
    WriteHeaderAt(at, original);
    ClearError();
    return false;
  }
  workingHeader = marked;
  indexRecord = gone;
  return true;
}

std::uint8_t JamBase::DeleteMsg(std::int32_t n) {
  MsgBase::DeleteMsg(n);
  WriteBatch();
  if (readOnly || state != kBaseOpen) {
    return kStatusFailed;
  }
  const Change change(*this);
  if (!change.ok()) {
    return kStatusFailed;
  }
  if (!IsValidIndex(n)) {
    return kStatusFailed;
  }
  if (!ReadHeaderAt(indexRecord.hdrOffset) || !workingHeader.Recognised()) {
    return kStatusFailed;
  }
  if (!MarkDeleted(n, indexRecord, workingHeader)) {
    return kStatusFailed;
  }
  if (baseHeader.activeMsgs > 0) {
    --baseHeader.activeMsgs;
  }
  ++baseHeader.modCounter;
  WriteBaseHeader();
  headerFile->Flush();
  return headerFile->ok() ? kStatusOk : kStatusFailed;
}

DeleteOutcome JamBase::DeleteMsgs(const std::vector<std::int32_t>& numbers,
                                  const std::function<bool(std::int32_t)>& confirm,
                                  std::int32_t& deleted) {
  deleted = 0;
  WriteBatch();
  if (readOnly || state != kBaseOpen) {
    return DeleteOutcome::kFailed;
  }
  const std::vector<std::int32_t> order = DescendingUnique(numbers);
  if (order.empty()) {
    return DeleteOutcome::kDone;
  }
  const Change change(*this);
  if (!change.ok()) {
    return change.lockRefused() && LockedElsewhere() ? DeleteOutcome::kLocked
                                                     : DeleteOutcome::kFailed;
  }
  // From the lowest number up, so that the index is read front to back.
  for (auto n = order.rbegin(); n != order.rend(); ++n) {
    if (!IsValidIndex(*n)) {
      return DeleteOutcome::kFailed;
    }
  }
  DeleteOutcome outcome = DeleteOutcome::kDone;
  for (const std::int32_t n : order) {
    if (!IsValidIndex(n)) {
      outcome = DeleteOutcome::kFailed;
      break;
    }
    // Kept apart from indexRecord and workingHeader, which confirm may
    // change by reading messages.
    const JamIndexRecord live = indexRecord;
    if (!ReadHeaderAt(live.hdrOffset) || !workingHeader.Recognised()) {
      outcome = DeleteOutcome::kFailed;
      break;
    }
    const JamMessageHeader original = workingHeader;
    if (confirm && !confirm(n)) {
      outcome = DeleteOutcome::kStopped;
      break;
    }
    if (!MarkDeleted(n, live, original)) {
      outcome = DeleteOutcome::kFailed;
      break;
    }
    ++deleted;
  }
  if (deleted == 0) {
    return outcome;
  }
  baseHeader.activeMsgs -= std::min(baseHeader.activeMsgs, static_cast<std::uint32_t>(deleted));
  ++baseHeader.modCounter;
  WriteBaseHeader();
  headerFile->Flush();
  if (!headerFile->ok()) {
    ClearError();
    return DeleteOutcome::kFailed;
  }
  return outcome;
}

}  // namespace quib
