#include "testing/tool_bases.h"

#include <array>
#include <memory>

#include "msgbase/flags.h"
#include "msgbase/formats/pkt/pkt_base.h"
#include "msgbase/msgbase.h"
#include "testing/fixtures.h"

namespace quib::testing {
namespace {

void Address(MsgRecord& r, std::uint16_t origPoint, std::uint16_t destPoint, bool toPoint) {
  r.origZone = 2;
  r.origNet = 5020;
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
  // The creation date of the header becomes a fixed one: 1999-03-05 14:02:33.
  std::string bytes = ReadFile(path);
  const std::array<std::uint16_t, 6> date = {1999, 2, 5, 14, 2, 33};
  for (std::size_t i = 0; i < date.size(); ++i) {
    bytes[4 + 2 * i] = static_cast<char>(date[i] & 0xFFU);
    bytes[5 + 2 * i] = static_cast<char>(date[i] >> 8U);
  }
  return WriteFile(path, bytes);
}

bool WriteMsgDir(const std::string& path) {
  return WriteToolMessages('#', path);
}

}  // namespace

std::span<const ToolFormat> ToolFormats() {
  static const ToolFormat kFormats[] = {
      {"packet", "mail.pkt", "pkt:", 'P', true, WritePacket},
      {"msgdir", "mail", "msg:", '#', false, WriteMsgDir},
  };
  return kFormats;
}

void FillToolMessage(int n, MsgRecord& r) {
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
  std::unique_ptr<MsgBase> base = OpenBase(std::string(1, typeChar) + path, kDenyAll);
  if (base == nullptr) return false;
  for (int n = 1; n <= kToolMessageCount; ++n) {
    MsgRecord record;
    FillToolMessage(n, record);
    if (base->WriteMsg(&record, base->count + 1) != kStatusOk) return false;
  }
  return true;
}

}  // namespace quib::testing
