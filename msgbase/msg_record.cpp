#include "msgbase/msg_record.h"

#include <memory>

#include "msgbase/platform/strings.h"

namespace quib {
namespace {

// A cleared header part: copying it over a record's header clears that in
// one block copy, without building a new cleared header each time.
const MsgHeader& ClearedHeader() {
  static const MsgHeader kCleared{};
  return kCleared;
}

}  // namespace

KludgePair::KludgePair(std::string_view name, std::string_view value) {
  SetPStr(name_, name);
  SetPStr(value_, value);
}

KludgePair::~KludgePair() = default;

String255 KludgePair::Line() const {
  String255 line(name());
  line.Append(value());
  return line;
}

NetNodeList::NetNodeList(std::uint16_t zone)
    : items(std::make_unique<StringList>(kDefaultListLimit, kDefaultListDelta)), zone(zone) {}

NetNodeList::~NetNodeList() = default;

MsgRecord::MsgRecord()
    : text(std::make_unique<MemoryStream>(kRecordTextBlockSize)),
      traceLines(std::make_unique<PtrList<KludgePair>>(kDefaultListLimit, kDefaultListDelta)),
      kludges(std::make_unique<PtrList<KludgePair>>(kDefaultListLimit, kDefaultListDelta)),
      seenBy(std::make_unique<NetNodeList>(kRecordListZone)),
      path(std::make_unique<NetNodeList>(kRecordListZone)) {
  MsgRecord::ClearHeader();
}

MsgRecord::~MsgRecord() = default;

void MsgRecord::ClearHeader() {
  // The default values of MsgHeader are those of a cleared header: empty
  // texts, zero numbers and unset address words.
  static_cast<MsgHeader&>(*this) = ClearedHeader();
  flagSet.fill(false);
  lastOp = kLastOpNone;
}

void MsgRecord::Reset() {
  hadMsgId = false;
  hadIntl = false;
  echomail = false;
  seenByAddresses = false;
  // A sticky error left by an earlier reader of the body would make the
  // truncation below a no-op; the emptied stream starts clean.
  text->Reset();
  text->Seek(0);
  text->Truncate();
  kludges->FreeAll();
  traceLines->FreeAll();
  seenBy->items->FreeAll();
  path->items->FreeAll();
  ClearHeader();
}

}  // namespace quib
