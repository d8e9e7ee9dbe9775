// JamBase: opening, creating, the index, deletion and the writer lock.
// Reading and writing messages are in jam_message.cpp.
#include "msgbase/formats/jam/jam_base.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "msgbase/datetime.h"
#include "msgbase/utils.h"
#include "msgbase/writer_lock.h"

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
// that exists. 0 when the file is there now, else the errno value of the
// failed creation.
int CreateNewFile(const std::string& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return errno == EEXIST ? 0 : errno;
  }
  ::close(fd);
  return 0;
}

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
  const std::int32_t waitMs = readOnly ? kReadLockWaitMs : 0;
  std::array<std::unique_ptr<FileStream>, kExtensions.size()> files;
  for (std::size_t i = 0; i < kExtensions.size(); ++i) {
    files[i] = OpenFileStream(FilePath(path, kExtensions[i]), mode, shareMode, waitMs);
    if (!files[i]->ok()) {
      openErrno = files[i]->errorInfo();
      return false;
    }
  }
  indexFile = std::move(files[kIndexFile]);
  stream = std::move(files[kTextFile]);
  headerFile = std::move(files[kHeaderFile]);
  return true;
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
  std::array<std::byte, JamBaseHeader::kSize> raw{};
  headerFile->Seek(0);
  headerFile->Read(raw.data(), static_cast<std::int32_t>(raw.size()));
  if (!headerFile->ok()) {
    CloseFiles();
    state = kBaseFailed;
    return kStatusFailed;
  }
  baseHeader = JamBaseHeader::Decode(raw.data());
  count = static_cast<std::int32_t>(indexFile->GetSize() / kIndexRecordSize);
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
  std::array<std::string, kExtensions.size()> files;
  for (std::size_t i = 0; i < kExtensions.size(); ++i) {
    files[i] = FilePath(path, kExtensions[i]);
    if (!NothingToLose(files[i])) {
      return kStatusFailed;  // someone's messages: never emptied
    }
  }
  for (const std::string& file : files) {
    openErrno = CreateNewFile(file);
    if (openErrno != 0) {
      return kStatusFailed;
    }
  }
  if (!OpenFiles(path, kOpenReadWrite)) {
    return kStatusFailed;
  }
  bool written = false;
  {
    WriterLock lock(headerFile->fd(), lockWaitMs);
    // Under the lock the files must still be empty: another program may
    // have made the same base a moment ago.
    if (lock.held() && headerFile->Reload() && TextFile()->Reload() && indexFile->Reload() &&
        headerFile->GetSize() == 0 && stream->GetSize() == 0 && indexFile->GetSize() == 0) {
      baseHeader = JamBaseHeader{};
      ApplyBaseTemplate(baseHeader);
      WriteBaseHeader();
      headerFile->Flush();
      written = headerFile->ok();
    }
  }
  if (!written) {
    CloseFiles();
    return kStatusFailed;
  }
  count = 0;
  state = kBaseOpen;
  return kStatusOk;
}

bool JamBase::Exists(std::string_view path) const {
  for (std::string_view ext : kExtensions) {
    const std::string lower = std::string(path) + std::string(ext);
    if (PathPresent(lower) || PathPresent(std::string(path) + UpperAscii(ext))) {
      return true;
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

void JamBase::WriteBaseHeader() {
  std::array<std::byte, JamBaseHeader::kSize> raw{};
  baseHeader.Encode(raw.data());
  headerFile->Seek(0);
  headerFile->Write(raw.data(), static_cast<std::int32_t>(raw.size()));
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
  WriteBaseHeader();
  headerFile->Flush();
  return headerFile->ok() ? kStatusOk : kStatusFailed;
}

DeleteOutcome JamBase::DeleteMsgs(const std::vector<std::int32_t>& numbers,
                                  const std::function<bool(std::int32_t)>& confirm,
                                  std::int32_t& deleted) {
  deleted = 0;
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
