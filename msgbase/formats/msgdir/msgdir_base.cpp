#include "msgbase/formats/msgdir/msgdir_base.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "msgbase/formats/msgdir/msgdir_entries.h"
#include "msgbase/formats/msgdir/msgdir_lock.h"
#include "msgbase/platform/paths.h"
#include "msgbase/platform/strings.h"
#include "msgbase/platform/system.h"
#include "msgbase/platform/text_io.h"
#include "msgbase/platform/utils.h"
#include "msgbase/text/address.h"
#include "msgbase/text/flags.h"
#include "msgbase/text/header_completion.h"

namespace quib {
namespace {

using HeaderBytes = std::array<std::byte, StoredMsgHeader::kSize>;

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// The file name of message n without its directory, as written for a new
// file: the number in decimal and the extension in lower case.
std::string NewFileName(std::int32_t n, std::string_view extension) {
  std::string result(IntToStr(n).view());
  result += '.';
  for (char c : extension) {
    result += LowerAscii(c);
  }
  return result;
}

// Takes a first text line "AREA:TAG" into record.area, the way tossers
// that keep echomail in message directories store the area tag above the
// kludges. "AREA:" matches in either letter case; the line is what ReadLine
// gives at from (its first 255 bytes; CR, LF, CR LF or LF CR end it), and a
// NUL in it ends the tag as it ends a stored text. Returns where the text to
// parse starts: behind the line break of an AREA line, otherwise from.
// stream (borrowed) must hold more than from bytes; its position and status
// afterwards are unspecified.
std::int32_t TakeAreaLine(Stream& stream, MsgRecord& record, std::int32_t from) {
  constexpr std::string_view kAreaMark = "AREA:";
  std::array<char, kAreaMark.size()> start{};
  stream.Seek(from);
  stream.Read(start.data(), static_cast<std::int32_t>(start.size()));
  if (!stream.ok() || !SameBytes(start.data(), kAreaMark.data(), kAreaMark.size(), false)) {
    return from;
  }
  stream.Seek(from);
  String255 line;
  ReadLine(&stream, line);
  std::string_view tag = line.view().substr(kAreaMark.size());
  tag = tag.substr(0, tag.find('\0'));
  record.area = tag;
  return stream.GetPos();
}

// Writes "AREA:TAG" and CR above the text of a message that names its area,
// as TakeAreaLine reads it back.
void WriteAreaLine(const MsgRecord& record, Stream& stream) {
  if (record.area.empty()) {
    return;
  }
  const std::string_view tag = record.area.view().substr(0, record.area.view().find('\0'));
  stream.Write("AREA:", 5);
  stream.Write(tag.data(), static_cast<std::int32_t>(tag.size()));
  stream.Write("\r", 1);
}

}  // namespace

std::int32_t MsgDirBase::NumberOfFileName(std::string_view fileName) {
  return StrToInt(ExtractWord(1, fileName, CharSet{'.'}).view());
}

std::string MsgDirBase::ChangeMark() {
  const std::string directory = Directory();
  if (directory.empty()) return {};
  struct stat st {};
  if (stat(directory.c_str(), &st) != 0) return {};
  return std::to_string(st.st_size) + ' ' + std::to_string(st.st_mtim.tv_sec) + '.' +
         std::to_string(st.st_mtim.tv_nsec) + ' ' + std::to_string(st.st_ino);
}

std::string MsgDirBase::Directory() const {
  if (!name) {
    return {};
  }
  return AddTrailingSlash(DirOf(*name));
}

std::optional<std::string> MsgDirBase::OtherCaseNameOf(std::int32_t n) const {
  if (!name) {
    return std::nullopt;
  }
  RefreshCaseNames();
  const auto found = caseNames_.byLower.find(NewFileName(n, ExtOf(*name)));
  if (found != caseNames_.byLower.end()) {
    if (std::string path = Directory() + found->second; FileExists(path)) {
      return path;
    }
  }
  return std::nullopt;
}

std::optional<std::string> MsgDirBase::FindMsgFile(std::int32_t n) const {
  if (!name) {
    return std::nullopt;
  }
  const std::string directory = Directory();
  const std::string wanted = NewFileName(n, ExtOf(*name));
  // The usual case: the file has the name this base gives new files.
  if (std::string path = directory + wanted; FileExists(path)) {
    return path;
  }
  // A name in other letter case, as the directory holds it.
  return OtherCaseNameOf(n);
}

void MsgDirBase::RefreshCaseNames() const {
  const std::string directory = Directory();
  struct stat st {};
  const bool known = stat(directory.empty() ? "." : directory.c_str(), &st) == 0;
  CaseNames& names = caseNames_;
  if (known && names.valid && names.directory == directory && names.device == st.st_dev &&
      names.inode == st.st_ino && names.modified.tv_sec == st.st_mtim.tv_sec &&
      names.modified.tv_nsec == st.st_mtim.tv_nsec) {
    return;
  }
  names.byLower.clear();
  DirSearch search(directory + "*", kAttrAny);
  for (const String255* entry = search.First(); entry != nullptr; entry = search.Next()) {
    std::string lower;
    for (const char c : entry->view()) {
      lower += LowerAscii(c);
    }
    // The first regular file in directory order wins, as a search would.
    if (lower != entry->view() && FileExists(directory + entry->str())) {
      names.byLower.emplace(std::move(lower), entry->str());
    }
  }
  names.directory = directory;
  names.device = known ? st.st_dev : 0;
  names.inode = known ? st.st_ino : 0;
  names.modified = known ? st.st_mtim : timespec{};
  names.valid = known;
}

void MsgDirBase::NoteOwnChange(const std::string& file) const {
  CaseNames& names = caseNames_;
  if (!names.valid) {
    return;
  }
  const std::string entry = FileNameOf(file);
  for (auto it = names.byLower.begin(); it != names.byLower.end(); ++it) {
    if (it->second == entry && !FileExists(file)) {
      names.byLower.erase(it);
      break;
    }
  }
  struct stat st {};
  const std::string directory = Directory();
  if (stat(directory.empty() ? "." : directory.c_str(), &st) != 0) {
    names.valid = false;
    return;
  }
  names.modified = st.st_mtim;
}

std::string MsgDirBase::MsgFileName(std::int32_t n) const {
  if (std::optional<std::string> existing = FindMsgFile(n)) {
    return *std::move(existing);
  }
  const std::string_view path = name ? std::string_view(*name) : std::string_view();
  return Directory() + NewFileName(n, ExtOf(path));
}

void MsgDirBase::TransferHeader(MsgRecord* record, bool toRecord) {
  if (record == nullptr) {
    return;
  }
  StoredMsgHeader& h = headerBuffer;
  if (toRecord) {
    record->fromName = StoredMsgHeader::FieldText(h.fromUserName);
    record->toName = StoredMsgHeader::FieldText(h.toUserName);
    record->subject = StoredMsgHeader::FieldText(h.subject);
    record->dateText = StoredMsgHeader::FieldText(h.dateTime);
    record->timesRead = h.timesRead;
    record->destNode = h.destNode;
    record->origNode = h.origNode;
    record->origNet = h.origNet;
    record->destNet = h.destNet;
    record->attr = h.attribute;
  } else {
    StoredMsgHeader::SetFieldText(h.fromUserName, record->fromName.view());
    StoredMsgHeader::SetFieldText(h.toUserName, record->toName.view());
    StoredMsgHeader::SetFieldText(h.subject, record->subject.view());
    StoredMsgHeader::SetFieldText(h.dateTime, record->dateText.view());
    h.timesRead = record->timesRead;
    h.destNode = StoredAddressWord(record->destNode);
    h.origNode = StoredAddressWord(record->origNode);
    h.origNet = StoredAddressWord(record->origNet);
    h.destNet = StoredAddressWord(record->destNet);
    h.attribute = static_cast<std::uint16_t>(record->attr & 0xFFFF);
  }
  h.fill = {};
  record->dateWritten = 0;
  record->dateArrived = 0;
}

std::uint8_t MsgDirBase::Open(std::string_view path, std::uint16_t shareMode) {
  return OpenDirectory(path, shareMode, false);
}

std::uint8_t MsgDirBase::Create(std::string_view path, std::uint16_t shareMode) {
  return OpenDirectory(path, shareMode, true);
}

std::uint8_t MsgDirBase::OpenDirectory(std::string_view path, std::uint16_t share, bool create) {
  // The common preparation creates the missing levels of the directory and
  // records name, shareMode and count 0 when the directory is there.
  writerLock_.Release();
  highest_.valid = false;
  if (create && readOnly) {
    return kStatusFailed;
  }
  if (create) {
    MsgBase::Create(path, share);
  } else {
    MsgBase::Open(path, share);
  }
  const std::string directory = AddTrailingSlash(DirOf(path));
  if (!DirExists(directory)) {
    // Neither found nor created: no base, rather than one whose files would
    // land wherever the current directory happens to be.
    state = kBaseClosed;
    count = 0;
    return kStatusFailed;
  }
  if (TakesWriterLock()) {
    const int error = writerLock_.Acquire(directory, lockWaitMs);
    if (error != 0) {
      openErrno = error;
      state = kBaseFailed;
      count = 0;
      return kStatusFailed;
    }
    RemoveStaleTemporaries(directory);
  }
  count = HighestNumber();
  state = kBaseOpen;
  return kStatusOk;
}

bool MsgDirBase::TakesWriterLock() const {
  return !readOnly && (shareMode == kDenyAll || shareMode == kDenyRead || shareMode == kDenyWrite);
}

bool MsgDirBase::HighestIsCurrent(struct stat& st) const {
  const std::string directory = Directory();
  if (stat(directory.empty() ? "." : directory.c_str(), &st) != 0) {
    st = {};
    return false;
  }
  const HighestSeen& seen = highest_;
  return seen.valid && seen.device == st.st_dev && seen.inode == st.st_ino &&
         seen.modified.tv_sec == st.st_mtim.tv_sec && seen.modified.tv_nsec == st.st_mtim.tv_nsec;
}

std::int32_t MsgDirBase::HighestNumber() {
  struct stat st {};
  if (HighestIsCurrent(st)) {
    return highest_.number;
  }
  std::int32_t highest = 0;
  const std::string_view path = name ? std::string_view(*name) : std::string_view();
  DirSearch search(Directory() + FileNameOf(path), kAttrAny);
  for (const String255* entry = search.First(); entry != nullptr; entry = search.Next()) {
    highest = std::max(highest, NumberOfFileName(entry->view()));
  }
  // The time from before the listing: a change made while it ran lists
  // the directory again next time.
  const bool known = st.st_ino != 0;
  highest_ = {highest, st.st_dev, st.st_ino, known ? st.st_mtim : timespec{}, known};
  return highest;
}

void MsgDirBase::NoteOwnMessage(std::int32_t n) {
  HighestSeen& seen = highest_;
  if (!seen.valid) {
    return;
  }
  struct stat st {};
  const std::string directory = Directory();
  if (stat(directory.empty() ? "." : directory.c_str(), &st) != 0) {
    seen.valid = false;
    return;
  }
  seen.number = std::max(seen.number, n);
  seen.modified = st.st_mtim;
}

bool MsgDirBase::Exists(std::string_view path) const {
  const std::string directory = DirOf(path);
  return PathPresent(directory.empty() ? "." : directory);
}

bool MsgDirBase::IsValidIndex(std::int32_t n) {
  return FindMsgFile(n).has_value();
}

std::int32_t MsgDirBase::NextMsg(std::int32_t n) {
  if (state != kBaseOpen) {
    return 0;
  }
  const std::vector<std::int32_t>& numbers = MessageNumbers();
  const auto next = std::upper_bound(numbers.begin(), numbers.end(), n);
  return next != numbers.end() && *next <= count ? *next : 0;
}

const std::vector<std::int32_t>& MsgDirBase::MessageNumbers() {
  const std::string directory = Directory();
  struct stat st {};
  const bool known = stat(directory.empty() ? "." : directory.c_str(), &st) == 0;
  NumbersSeen& seen = numbers_;
  if (known && seen.valid && seen.device == st.st_dev && seen.inode == st.st_ino &&
      seen.modified.tv_sec == st.st_mtim.tv_sec && seen.modified.tv_nsec == st.st_mtim.tv_nsec) {
    return seen.numbers;
  }
  seen.numbers.clear();
  const std::string_view path = name ? std::string_view(*name) : std::string_view();
  const std::string extension = ExtOf(path);
  for (const MsgDirEntry& entry : ListMsgDirEntries(directory, FileNameOf(path))) {
    // Only a name that FindMsgFile finds is a message: "0003.msg" is none.
    std::string lower;
    for (const char c : entry.name) {
      lower += LowerAscii(c);
    }
    if (entry.number > 0 && entry.regular && lower == NewFileName(entry.number, extension) &&
        (seen.numbers.empty() || seen.numbers.back() != entry.number)) {
      seen.numbers.push_back(entry.number);
    }
  }
  // The time from before the listing: a change made while it ran lists
  // the directory again next time.
  seen.device = known ? st.st_dev : 0;
  seen.inode = known ? st.st_ino : 0;
  seen.modified = known ? st.st_mtim : timespec{};
  seen.valid = known;
  return seen.numbers;
}

std::uint8_t MsgDirBase::ReadMsg(MsgRecord* record, std::int32_t n) {
  MsgBase::ReadMsg(record, n);
  if (state != kBaseOpen || record == nullptr) {
    return kStatusFailed;
  }
  const std::optional<std::string> file = FindMsgFile(n);
  if (!file) {
    return kStatusFailed;
  }
  stream = OpenFileStream(*file, kOpenRead, shareMode, readOnly ? kReadLockWaitMs : 0);
  record->Reset();
  if (!stream->ok()) {
    if (stream->errorInfo() == EWOULDBLOCK) {
      lastReadLocked = true;
      lockedFile = *file;
    }
    stream.reset();
    return kStatusFailed;
  }
  // A file shorter than the header reads as a header of zero bytes (the
  // stream fills the whole buffer with zeros) and an empty text.
  HeaderBytes raw{};
  stream->Read(raw.data(), static_cast<std::int32_t>(raw.size()));
  headerBuffer.Decode(raw.data());
  TransferHeader(record, true);
  const std::int32_t size = stream->GetSize();
  constexpr auto kTextStart = static_cast<std::int32_t>(StoredMsgHeader::kSize);
  if (size > kTextStart && (readFields & kReadText) != 0) {
    ReadText(record, TakeAreaLine(*stream, *record, kTextStart), size);
  }
  SyncFlags(*record, true);
  CompleteHeader(*record);
  record->echomail = ShowsEchomail(*record);
  stream.reset();
  record->lastOp = kLastOpRead;
  return kStatusOk;
}

std::uint8_t MsgDirBase::WriteMsg(MsgRecord* record, std::int32_t n) {
  MsgBase::WriteMsg(record, n);
  if (readOnly || state != kBaseOpen || record == nullptr) {
    return kStatusFailed;
  }
  SyncFlags(*record, false);
  TransferHeader(record, false);
  struct stat before {};
  const bool highestCurrent = HighestIsCurrent(before);
  MsgDirTemporary temporary(Directory());
  if (!temporary.ok()) {
    return kStatusFailed;
  }
  // The directory changed by the temporary only: what was listed of it
  // stays valid.
  NoteOwnChange(temporary.path());
  if (highestCurrent) {
    NoteOwnMessage(0);
  }
  if (!WriteWhole(*record, temporary.fd())) {
    return kStatusFailed;  // the temporary goes with the object
  }
  const bool append = n < 1;
  std::string file;
  if (append) {
    n = LinkAsNewMessage(temporary, file);
    if (n < 1) {
      return kStatusFailed;
    }
  } else {
    file = MsgFileName(n);
    if (temporary.ReplaceTo(file) != 0) {
      return kStatusFailed;
    }
  }
  NoteOwnChange(file);
  NoteOwnMessage(n);
  lastWritten = n;
  record->lastOp = kLastOpWritten;
  if (count < std::numeric_limits<std::int32_t>::max()) {
    ++count;
  }
  if (append) {
    count = std::max(count, n);
  }
  return kStatusOk;
}

bool MsgDirBase::WriteWhole(MsgRecord& record, int fd) {
  // The stream works on a second descriptor of the temporary, whose lock
  // stays with the first.
  auto file = std::make_unique<FileStream>(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  FileStream& written = *file;
  stream = std::move(file);
  HeaderBytes raw{};
  headerBuffer.Encode(raw.data());
  stream->Write(raw.data(), static_cast<std::int32_t>(raw.size()));
  WriteAreaLine(record, *stream);
  WriteText(&record, stream->GetPos());
  // Whole before it gets its name, so that a killed writer never leaves a
  // message cut short under a number. It is not synced to the disk, as no
  // message written into a JAM or Squish base is: a sync per message would
  // make a copy of a large area many times slower.
  written.Flush();
  const bool whole = written.ok();
  stream.reset();
  return whole;
}

std::int32_t MsgDirBase::LinkAsNewMessage(MsgDirTemporary& temporary, std::string& file) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr int kTries = 1000;
  const std::string_view path = name ? std::string_view(*name) : std::string_view();
  std::int32_t highest = HighestNumber();
  for (int i = 0; i < kTries && highest < kMax; ++i) {
    const std::int32_t n = highest + 1;
    highest = n;
    file = Directory() + NewFileName(n, ExtOf(path));
    if (OtherCaseNameOf(n)) {
      continue;  // 4.MSG: a link to 4.msg would succeed beside it
    }
    const int error = temporary.LinkTo(file);
    if (error == 0) {
      return n;
    }
    if (error != EEXIST) {
      return 0;
    }
    // Another program wrote a message since the listing: look again.
    highest_.valid = false;
    highest = std::max(highest, HighestNumber());
  }
  return 0;
}

std::uint8_t MsgDirBase::DeleteMsg(std::int32_t n) {
  MsgBase::DeleteMsg(n);
  if (readOnly || state != kBaseOpen) {
    return kStatusFailed;
  }
  const std::optional<std::string> file = FindMsgFile(n);
  if (!file) {
    return kStatusFailed;
  }
  EraseFile(*file);
  NoteOwnChange(*file);
  return FileExists(*file) ? kStatusFailed : kStatusOk;
}

}  // namespace quib
