#include "tools/quib/message_json.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "msgbase/platform/ptr_list.h"
#include "msgbase/text/datetime.h"
#include "msgbase/text/header_completion.h"

namespace quib::cli {
namespace {

using Json = nlohmann::ordered_json;

Json WordOrNull(std::uint16_t word) {
  return word == kUnsetAddress ? Json(nullptr) : Json(word);
}

Json Address(std::uint16_t zone, std::uint16_t net, std::uint16_t node, std::uint16_t point,
             std::string_view domain, const RecordText& text) {
  Json address;
  address["zone"] = WordOrNull(zone);
  address["net"] = WordOrNull(net);
  address["node"] = WordOrNull(node);
  address["point"] = WordOrNull(point);
  address["domain"] = text(domain);
  return address;
}

Json Flags(const MsgRecord& record) {
  Json words = Json::array();
  for (const std::string_view word : FlagWords(record))
    words.push_back(word);
  return words;
}

Json Entries(const NetNodeList& list) {
  Json entries = Json::array();
  const StringList& items = *list.items;
  for (std::int32_t i = 0; i < items.count(); ++i)
    entries.push_back(items.Text(i));
  return entries;
}

// The keyword of a trace line's name: "Via", "Recd" or "Forwarded".
std::string_view TraceKind(std::string_view name) {
  if (!name.empty() && name.front() == '\x01') name.remove_prefix(1);
  while (!name.empty() && name.back() == ' ')
    name.remove_suffix(1);
  return name;
}

// The offset of a TZUTC kludge ("0300", "-0500") as "+03:00" or "-05:00";
// empty when the record has none or it is malformed.
std::string TzUtcOffset(const MsgRecord& record) {
  constexpr std::string_view kKeyword = "TZUTC:";
  for (const KludgePair* pair : *record.kludges) {
    std::string_view v = pair->value();
    if (v.size() < kKeyword.size()) continue;
    bool match = true;
    for (std::size_t i = 0; i < kKeyword.size(); ++i) {
      const char c = v[i] >= 'a' && v[i] <= 'z' ? static_cast<char>(v[i] - 0x20) : v[i];
      match = match && c == kKeyword[i];
    }
    if (!match) continue;
    v.remove_prefix(kKeyword.size());
    while (!v.empty() && v.front() == ' ')
      v.remove_prefix(1);
    while (!v.empty() && v.back() == ' ')
      v.remove_suffix(1);
    std::string sign = "+";
    if (!v.empty() && (v.front() == '-' || v.front() == '+')) {
      if (v.front() == '-') sign = "-";
      v.remove_prefix(1);
    }
    if (v.size() != 4 || v.find_first_not_of("0123456789") != std::string_view::npos) return {};
    std::string offset = sign;
    offset.append(v.substr(0, 2)).append(1, ':').append(v.substr(2));
    return offset;
  }
  return {};
}

// A packed date-time as ISO 8601 ("2012-04-20T00:02:42") followed by
// offset; null for 0 (no date). The packed form counts in steps of two
// seconds: the odd second of a date text that names the same moment is
// taken from it.
Json IsoDate(std::uint32_t packed, std::string_view dateText, std::string_view offset) {
  if (packed == 0) return nullptr;
  DateTime d = UnpackDateTime(packed);
  if (!dateText.empty()) {
    const DateTime t = ParseDateText(dateText);
    if (t.year == d.year && t.month == d.month && t.day == d.day && t.hour == d.hour &&
        t.minute == d.minute && t.second == d.second + 1) {
      d = t;
    }
  }
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", d.year, d.month, d.day, d.hour,
                d.minute, d.second);
  return std::string(text) + std::string(offset);
}

// Text without the blanks at its ends.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ')
    text.remove_suffix(1);
  return text;
}

}  // namespace

Json ListJson(std::int32_t n, const MsgRecord& record, const RecordText& text) {
  Json j;
  j["number"] = n;
  j["deleted"] = IsDeleted(record);
  j["date"] = DateOf(record);
  j["written"] = IsoDate(record.dateWritten, record.dateText.view(), TzUtcOffset(record));
  j["from"] = text(record.fromName.view());
  j["to"] = text(record.toName.view());
  j["subject"] = text(record.subject.view());
  j["area"] = text(record.area.view());
  j["origAddress"] = OrigAddress(record);
  j["destAddress"] = DestAddress(record);
  j["flags"] = Flags(record);
  j["attr"] = record.attr;
  j["size"] = record.text->GetSize();
  return j;
}

Json DeletedJson(std::int32_t n) {
  Json j;
  j["number"] = n;
  j["deleted"] = true;
  return j;
}

Json ShowJson(std::int32_t n, const MsgRecord& r, const RecordText& text) {
  Json j;
  j["number"] = n;
  j["deleted"] = IsDeleted(r);
  j["area"] = text(r.area.view());
  j["fromName"] = text(r.fromName.view());
  j["toName"] = text(r.toName.view());
  j["subject"] = text(r.subject.view());
  j["dateText"] = text(r.dateText.view());
  j["dateWritten"] = r.dateWritten;
  j["dateArrived"] = r.dateArrived;
  j["written"] = IsoDate(r.dateWritten, r.dateText.view(), TzUtcOffset(r));
  j["arrived"] = IsoDate(r.dateArrived, {}, {});
  j["timesRead"] = r.timesRead;
  j["replyTo"] = r.replyTo;
  j["replies"] = r.replies;
  j["uniqueId"] = r.uniqueId;
  j["utcOffset"] = r.utcOffset;
  j["cost"] = r.cost;
  j["attr"] = r.attr;
  j["flags"] = Flags(r);
  j["otherFlags"] = text(r.otherFlags.view());
  j["orig"] = Address(r.origZone, r.origNet, r.origNode, r.origPoint, r.origDomain.view(), text);
  j["origAddress"] = OrigAddress(r);
  j["dest"] = Address(r.destZone, r.destNet, r.destNode, r.destPoint, r.destDomain.view(), text);
  j["destAddress"] = DestAddress(r);
  j["msgId"] = r.hadMsgId ? text(r.msgId.view()) : "";
  j["replyId"] = text(r.replyId.view());
  j["intl"] = r.hadIntl ? text(r.intl.view()) : "";
  j["pid"] = text(r.pid.view());
  j["tid"] = text(r.tid.view());
  j["hadMsgId"] = r.hadMsgId;
  j["hadIntl"] = r.hadIntl;
  Json kludges = Json::array();
  for (std::int32_t i = 0; i < r.kludges->count(); ++i) {
    kludges.push_back(text(r.kludges->At(i)->value()));
  }
  j["kludges"] = std::move(kludges);
  j["tearLine"] = text(r.tearLine.view());
  j["origin"] = text(Trimmed(r.origin.view()));
  Json trace = Json::array();
  for (std::int32_t i = 0; i < r.traceLines->count(); ++i) {
    const KludgePair& line = *r.traceLines->At(i);
    Json entry;
    entry["kind"] = TraceKind(line.name());
    entry["value"] = text(line.value());
    trace.push_back(std::move(entry));
  }
  j["traceLines"] = std::move(trace);
  j["seenBy"] = Entries(*r.seenBy);
  j["path"] = Entries(*r.path);
  j["charset"] = text.charset();
  const std::string_view body = r.text->view();
  j["text"] = text(body);
  j["textBase64"] = Base64(body);
  return j;
}

std::string Base64(std::string_view data) {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(data[k]));
  };
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t v = byte(i) << 16U | byte(i + 1) << 8U | byte(i + 2);
    out += kAlphabet[v >> 18U & 63U];
    out += kAlphabet[v >> 12U & 63U];
    out += kAlphabet[v >> 6U & 63U];
    out += kAlphabet[v & 63U];
  }
  if (const std::size_t rest = data.size() - i; rest > 0) {
    std::uint32_t v = byte(i) << 16U;
    if (rest == 2) v |= byte(i + 1) << 8U;
    out += kAlphabet[v >> 18U & 63U];
    out += kAlphabet[v >> 12U & 63U];
    out += rest == 2 ? kAlphabet[v >> 6U & 63U] : '=';
    out += '=';
  }
  return out;
}

}  // namespace quib::cli
