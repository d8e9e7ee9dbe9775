/*
 * Writes the three tool messages into a new base of each writable format through OpenBase and
 * WriteMsg. The packet and JAM writers then patch header bytes that depend on the clock or on the
 * library, so repeated runs give the same bytes. ToolFormats ties each format's type character to
 * its writer. FillToolMessage and FillRichToolMessage set up the records, and
 * AppendRichToolMessage reopens an existing base to add the rich message after the others.
 */
#include "testing/tool_bases.h"

#include <array>
#include <memory>

#include "msgbase/formats/pkt/pkt_base.h"
#include "msgbase/msgbase.h"
#include "msgbase/text/datetime.h"
#include "msgbase/text/flags.h"
#include "testing/fixtures.h"

namespace quib::testing {
namespace {

void Address(MsgRecord& r, std::uint16_t origPoint, std::uint16_t destPoint, bool toPoint) {
  r.origZone = 2;
  r.origNet = 5020;
  // With toPoint the two nodes swap, so in both directions the point belongs to node 100: message
  // 1 comes from point 5 of it and message 3 goes to point 5 of it.
  r.origNode = toPoint ? 200 : 100;
  r.origPoint = origPoint;
  r.destZone = 2;
  r.destNet = 5020;
  r.destNode = toPoint ? 100 : 200;
  r.destPoint = destPoint;
}

// A packet whose header carries fixed addresses, password and date, then
// the tool messages.
bool WritePacket(const std::string& path) {
  {
    PktBase packet;
    packet.SetOrigAddr("2:5020/100");
    packet.SetDestAddr("2:5020/200");
    packet.SetPassword("SECRET");
    if (packet.Create(path, kDenyAll) != kStatusOk) return false;
  }
  if (!WriteToolMessages('P', path)) return false;
  // The creation date of the header becomes a fixed one, 1999-03-05
  // 14:02:33, and so does the revision of its maker, 0.2, whatever the
  // library's version.
  std::string bytes = ReadFile(path);
  // Six 16-bit fields from offset 4 are stored low byte first. The month field counts from 0, so
  // it holds 2 where the comment's date names the third month, while WriteJam's DateTime takes 3.
  const std::array<std::uint16_t, 6> date = {1999, 2, 5, 14, 2, 33};
  for (std::size_t i = 0; i < date.size(); ++i) {
    bytes[4 + 2 * i] = static_cast<char>(date[i] & 0xFFU);
    bytes[5 + 2 * i] = static_cast<char>(date[i] >> 8U);
  }
  constexpr std::size_t kMajorRevision = 25;
  constexpr std::size_t kMinorRevision = 43;
  // Offsets 25 and 43 are the two revision bytes; both are overwritten after the messages are
  // written, so nothing the library later writes there survives.
  bytes[kMajorRevision] = 0;
  bytes[kMinorRevision] = 2;
  return WriteFile(path, bytes);
}

bool WriteMsgDir(const std::string& path) {
  return WriteToolMessages('#', path);
}

// A JAM base of the tool messages whose base header was created at a fixed
// time: 1999-03-05 14:02:33.
bool WriteJam(const std::string& path) {
  if (!WriteToolMessages('J', path)) return false;
  // Only the JAM header file is patched: its 32-bit creation time at offset 4, stored low byte
  // first.
  const std::string header = path + ".jhr";
  std::string bytes = ReadFile(header);
  const auto created =
      static_cast<std::uint32_t>(DateTimeToSeconds(DateTime{1999, 3, 5, 14, 2, 33}));
  for (std::size_t i = 0; i < 4; ++i) {
    bytes[4 + i] = static_cast<char>((created >> (8U * i)) & 0xFFU);
  }
  return WriteFile(header, bytes);
}

bool WriteSquish(const std::string& path) {
  return WriteToolMessages('S', path);
}

}  // namespace

std::span<const ToolFormat> ToolFormats() {
  // Each row's typeChar must match the character its writer passes to WriteToolMessages, because
  // the writers use literals rather than the row.
  static const ToolFormat kFormats[] = {
      {"packet", "mail.pkt", "pkt:", 'P', true, "", WritePacket},
      {"msgdir", "mail", "msg:", '#', true, nullptr, WriteMsgDir},
      {"jam", "mail", "jam:", 'J', false, ".jhr", WriteJam},
      {"squish", "mail", "squish:", 'S', false, ".sqd", WriteSquish},
  };
  return kFormats;
}

void FillToolMessage(int n, MsgRecord& r) {
  // Any n other than 1 and 2 takes the third date, and the switch below gives it the third
  // message.
  r.dateText = n == 1   ? "05 Mar 99  14:02:33"
               : n == 2 ? "06 Mar 99  09:15:00"
                        : "07 Mar 99  23:59:59";
  switch (n) {
    case 1:
      r.fromName = "Ivan Petrov";
      r.toName = "Sysop";
      r.subject = "\x8F\xE0\xA8\xA2\xA5\xE2";  // "Привет" in CP866
      Address(r, 5, 0, false);
      r.msgId = "2:5020/100.5 1a2b3c4d";
      r.intl = "2:5020/200 2:5020/100";
      r.pid = "quib test";
      r.kludges->Insert(std::make_unique<KludgePair>("\x01", "CHRS: CP866 2"));
      r.flagSet[kFlagPrivate] = true;
      r.flagSet[kFlagCrash] = true;
      r.text->Assign("\x92\xA5\xAA\xE1\xE2 \xAF\xA8\xE1\xEC\xAC\xA0\r");  // "Текст письма"
      r.tearLine = "test";
      break;
    case 2:
      r.fromName = "Anna";
      r.toName = "All";
      r.subject = "Unicode";
      r.area = "RU.TEST";
      Address(r, 0, 0, false);
      r.msgId = "2:5020/100 1a2b3c4e";
      r.kludges->Insert(std::make_unique<KludgePair>("\x01", "CHRS: UTF-8 4"));
      r.kludges->Insert(std::make_unique<KludgePair>("\x01", "TZUTC: 0300"));
      r.flagSet[kFlagLocal] = true;
      r.text->Assign(
          "Gr\xC3\xBC\xC3\x9F"
          "e \xE2\x80\x94 ok\r");  // "Grüße — ok"
      r.tearLine = "test";
      r.origin = "Test BBS ";
      r.seenBy->items->Insert("2:5020/100");
      r.seenBy->items->Insert("2:5020/200");
      r.seenBy->items->Insert("2:5030/1");
      r.path->items->Insert("2:5020/100");
      break;
    default:
      r.fromName = "Sysop";
      r.toName = "Ivan Petrov";
      r.subject = "Plain";
      Address(r, 0, 5, true);
      r.text->Assign("Just text\r");
      break;
  }
}

bool WriteToolMessages(char typeChar, const std::string& path) {
  // The type character is put in front of the path, the form OpenBase takes. No access argument is
  // passed here, while AppendRichToolMessage passes kReadWriteExisting to reopen a base.
  std::unique_ptr<MsgBase> base = OpenBase(std::string(1, typeChar) + path, kDenyAll);
  if (base == nullptr) return false;
  for (int n = 1; n <= kToolMessageCount; ++n) {
    MsgRecord record;
    FillToolMessage(n, record);
    // Each message is written as number count + 1, so they land in order from 1 to
    // kToolMessageCount. The first failure returns false and keeps whatever was already written.
    if (base->WriteMsg(&record, base->count + 1) != kStatusOk) return false;
  }
  return true;
}

void FillRichToolMessage(MsgRecord& r) {
  r.fromName = "Rich Sender";
  r.toName = "Far Receiver";
  r.subject = "Every field";
  r.dateText = "08 Mar 99  10:20:30";
  // Only the arrival date is packed; the written date is given as text alone.
  r.dateArrived = PackDateTime(DateTime{1999, 3, 9, 11, 0, 0});
  r.origZone = 2;
  r.origNet = 5020;
  r.origNode = 100;
  r.origPoint = 5;
  r.destZone = 1;
  r.destNet = 234;
  r.destNode = 56;
  r.destPoint = 7;
  r.msgId = "2:5020/100.5 1a2b3c50";
  r.replyId = "1:234/56.7 0badcafe";
  r.intl = "1:234/56 2:5020/100";
  r.timesRead = 3;
  r.replyTo = 11;
  r.replies[0] = 12;
  r.replies[1] = 13;
  r.cost = 25;
  r.utcOffset = 180;
  r.flagSet[kFlagPrivate] = true;
  r.flagSet[kFlagHold] = true;
  r.flagSet[kFlagKillSent] = true;
  r.flagSet[kFlagDirect] = true;
  r.flagSet[kFlagAuditRequest] = true;
  r.traceLines->Insert(
      std::make_unique<KludgePair>("\x01Via ", "2:5020/100 @19990308.102030 test"));
  r.text->Assign("Body line\r");
  r.tearLine = "rich";
}

bool AppendRichToolMessage(const ToolFormat& format, const std::string& path) {
  std::unique_ptr<MsgBase> base =
      OpenBase(std::string(1, format.typeChar) + path, kDenyAll, BaseAccess::kReadWriteExisting);
  if (base == nullptr) return false;
  MsgRecord record;
  FillRichToolMessage(record);
  // Written as number count + 1, so with the three tool messages present it becomes message 4.
  return base->WriteMsg(&record, base->count + 1) == kStatusOk;
}

}  // namespace quib::testing
