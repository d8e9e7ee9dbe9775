#include "msgbase/msgbase.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "msgbase/base_format.h"
#include "msgbase/base_name.h"
#include "msgbase/platform/paths.h"
#include "msgbase/platform/run_error.h"
#include "msgbase/platform/strings.h"
#include "msgbase/platform/utils.h"
#include "msgbase/text/text_parser.h"

namespace quib {
namespace {

// The two ends of every body read: the record's text is emptied and
// rewound, the raw bytes are written into it, then it is cut behind them
// and parsed.
MemoryStream& StartText(MsgRecord& record) {
  MemoryStream& text = *record.text;
  text.Reset();
  text.Seek(0);
  return text;
}

void EndText(MsgRecord& record, std::uint32_t fields) {
  record.text->Truncate();
  ParseMessageText(record, fields);
}

}  // namespace

MsgBase::MsgBase() = default;

MsgBase::~MsgBase() {
  name.reset();
  stream.reset();
  count = 0;
  state = kBaseClosed;
}

String255 MsgBase::GetOrigAddr() {
  RunError(kErrAbstractCall);
}
String255 MsgBase::GetDestAddr() {
  RunError(kErrAbstractCall);
}
String255 MsgBase::GetPassword() {
  RunError(kErrAbstractCall);
}
void MsgBase::SetOrigAddr(std::string_view /*text*/) {
  RunError(kErrAbstractCall);
}
void MsgBase::SetDestAddr(std::string_view /*text*/) {
  RunError(kErrAbstractCall);
}
void MsgBase::SetPassword(std::string_view /*text*/) {
  RunError(kErrAbstractCall);
}
std::uint8_t MsgBase::WriteHeaderData() {
  RunError(kErrAbstractCall);
}

void MsgBase::TransferHeader(MsgRecord* /*record*/, bool /*toRecord*/) {}

std::uint8_t MsgBase::Open(std::string_view path, std::uint16_t shareMode) {
  const std::string dir = AddTrailingSlash(DirOf(path));
  // A read-only base creates nothing, not even a directory level.
  if ((readOnly || !mayCreate || !ForceDirectories(dir)) && !DirExists(dir)) {
    return kStatusFailed;
  }
  name = std::make_unique<std::string>(path);
  state = kBaseClosed;
  this->shareMode = shareMode;
  count = 0;
  return kStatusFailed;
}

std::uint8_t MsgBase::Create(std::string_view path, std::uint16_t shareMode) {
  return MsgBase::Open(path, shareMode);
}

void MsgBase::SetReadRuns(bool on) {
  if (on == readRuns_) return;
  readRuns_ = on;
  ReadRunsChanged();
}

void MsgBase::ReadRunsChanged() {}

bool MsgBase::IsValidIndex(std::int32_t n) {
  return state == kBaseOpen && n >= 1 && n <= count;
}

bool MsgBase::Exists(std::string_view path) const {
  return PathPresent(path);
}

std::int32_t MsgBase::NextMsg(std::int32_t n) {
  n = std::max(n, 0);
  return n < count ? n + 1 : 0;
}

std::uint8_t MsgBase::ReadMsg(MsgRecord* /*record*/, std::int32_t /*n*/) {
  ClearError();
  lastReadLocked = false;
  lockedFile.clear();
  return kStatusFailed;
}

std::uint8_t MsgBase::WriteMsg(MsgRecord* /*record*/, std::int32_t /*n*/) {
  ClearError();
  return kStatusFailed;
}

std::uint8_t MsgBase::DeleteMsg(std::int32_t /*n*/) {
  ClearError();
  return kStatusFailed;
}

std::uint8_t MsgBase::AppendMsg(MsgRecord* record) {
  return WriteMsg(record, 0);
}

void MsgBase::BeginBatch() {}

std::uint8_t MsgBase::EndBatch() {
  batchLost = 0;
  return kStatusOk;
}

bool MsgBase::ReadText(MsgRecord* record, std::int32_t from, std::int32_t to) {
  if (stream == nullptr || record == nullptr || from < 0 || from >= to) {
    return true;
  }
  const std::int32_t streamSize = stream->GetSize();
  if (streamSize < from || streamSize < to) {
    return true;
  }
  ClearError();
  MemoryStream& text = StartText(*record);
  stream->Seek(from);
  text.CopyFrom(*stream, to - from);
  EndText(*record, readFields);
  return false;
}

void MsgBase::ParseText(MsgRecord& record, std::string_view bytes, std::uint32_t fields) {
  MemoryStream& text = StartText(record);
  text.Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  EndText(record, fields);
}

std::uint8_t MsgBase::ReadOrigin(MsgRecord* record, std::int32_t n, String255& origin) {
  // The origin is all that is wanted: no address list is built.
  const std::uint32_t fields = readFields;
  readFields = kReadText;
  const std::uint8_t status = ReadMsg(record, n);
  readFields = fields;
  if (status == kStatusOk && record != nullptr) {
    origin = record->origin;
  } else {
    origin.Clear();
  }
  return status;
}

void MsgBase::Describe(BaseFacts& /*facts*/) {}

bool MsgBase::Check(BaseProblems& /*problems*/) {
  return false;
}

std::string MsgBase::ChangeMark() {
  return {};
}

void MsgBase::ClearError() {
  if (stream != nullptr) {
    stream->Reset();
  }
}

namespace {

// Why an existing base failed to open, from what its format left behind: a
// file that another program holds, or that is there and cannot be opened,
// tells more than the state the format gave up in; a file that is missing
// from a base of several is damage.
OpenFailure OpenFailureOf(const MsgBase& base) {
  if (base.openErrno == EWOULDBLOCK) {
    return OpenFailure::kLocked;
  }
  if (base.openErrno != 0 && base.openErrno != ENOENT) {
    return OpenFailure::kUnreadable;
  }
  if (base.state == kBaseFailed) {
    return OpenFailure::kDamaged;
  }
  return base.openErrno != 0 ? OpenFailure::kUnreadable : OpenFailure::kDamaged;
}

}  // namespace

std::string NormaliseId(std::string_view identifier) {
  std::string id(identifier);
  if (id.empty()) {
    return id;
  }
  if (FormatOfLetter(id[0]) == nullptr) {
    const std::string ext = ExtOf(id);
    const FormatDescriptor* format = FormatOfExtension(ext);
    if (ext.empty()) {
      for (const FormatDescriptor* candidate : BaseFormats()) {
        if (candidate->directory) format = candidate;
      }
    }
    if (format != nullptr) {
      id.insert(id.begin(), format->symbol != '\0' ? format->symbol : format->letter);
    }
  }
  if (const FormatDescriptor* byExt = FormatOfExtension(ExtOf(id));
      byExt != nullptr && byExt->namedByStem) {
    id = AddTrailingSlash(DirOf(id)) + NameOf(id);
  }
  if (const FormatDescriptor* format = FormatOfLetter(id[0]); format != nullptr) {
    id = format->directory ? format->openPath(id) : AddTrailingSlash(DirOf(id)) + FileNameOf(id);
  }
  return id;
}

std::unique_ptr<MsgBase> OpenOrCreate(std::unique_ptr<MsgBase> base, std::string_view path,
                                      std::uint16_t shareMode, BaseAccess access,
                                      OpenFailure* failure) {
  OpenFailure ignored = OpenFailure::kNone;
  OpenFailure& why = failure != nullptr ? *failure : ignored;
  why = OpenFailure::kNone;
  if (base == nullptr) {
    why = OpenFailure::kUnknownFormat;
    return nullptr;
  }
  base->readOnly = access == BaseAccess::kReadOnly;
  base->mayCreate = access == BaseAccess::kReadWrite;
  // A Create that lost a creation race to another program (openErrno
  // EEXIST) opens the base that program made, waiting for its lock like
  // any writer; so does an Open that found none of the files (openErrno
  // ENOENT) when the base is there a moment later. One whose files went
  // away again (their creator failed) is created anew. Bounded: a base that
  // keeps appearing and vanishing is not created.
  constexpr int kCreationRounds = 3;
  for (int round = 0; round < kCreationRounds; ++round) {
    base->openErrno = 0;
    std::uint8_t status = base->Open(path, shareMode);
    if (status == kStatusOk && base->state == kBaseOpen) {
      return base;
    }
    const bool exists = base->Exists(path);
    if (exists && base->openErrno == ENOENT && base->mayCreate && round + 1 < kCreationRounds) {
      continue;
    }
    // Whatever made the open fail (a lock held elsewhere, a damaged file, a
    // file that vanished a moment ago), a base that is there is never
    // created over, and a reader creates nothing at all.
    if (base->openErrno == EWOULDBLOCK || exists) {
      why = OpenFailureOf(*base);
      return nullptr;
    }
    if (!base->mayCreate) {
      why = OpenFailure::kMissing;
      return nullptr;
    }
    base->openErrno = 0;
    status = base->Create(path, shareMode);
    if (status == kStatusOk && base->state == kBaseOpen) {
      return base;
    }
    if (base->openErrno != EEXIST) {
      why = base->openErrno == EWOULDBLOCK ? OpenFailure::kLocked : OpenFailure::kNotCreated;
      return nullptr;
    }
  }
  why = OpenFailure::kNotCreated;
  return nullptr;
}

std::unique_ptr<MsgBase> OpenBase(const BaseName& name, std::uint16_t shareMode, BaseAccess access,
                                  OpenFailure* failure) {
  if (name.format == nullptr) {
    if (failure != nullptr) {
      *failure = OpenFailure::kUnknownFormat;
    }
    return nullptr;
  }
  return OpenOrCreate(name.format->make(), name.format->openPath(name.basePath), shareMode, access,
                      failure);
}

std::unique_ptr<MsgBase> OpenBase(std::string_view name, std::uint16_t shareMode, BaseAccess access,
                                  OpenFailure* failure) {
  return OpenBase(ResolveBaseName(name), shareMode, access, failure);
}

}  // namespace quib
