// The streamed JSON of list --json and show --json against the object
// model it replaced: the reference below builds each line as an nlohmann
// object and dumps it as quib did, and the writer must give the same bytes
// over every sample base and over strings of every kind of byte. Then each
// streamed line, parsed by a real JSON parser, is compared field by field
// with the record the library reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/msgbase.h"
#include "msgbase/platform/ptr_list.h"
#include "msgbase/text/datetime.h"
#include "msgbase/text/header_completion.h"
#include "testing/fixtures.h"
#include "testing/sample_bases.h"
#include "tools/quib/charset.h"
#include "tools/quib/commands.h"
#include "tools/quib/message_json.h"

namespace quib::cli {
namespace {

// The object model: each line built as an ordered nlohmann object and
// dumped with invalid UTF-8 replaced.
namespace reference {

using Json = nlohmann::ordered_json;

using Json = nlohmann::ordered_json;

// Each group of three bytes becomes four characters, one for each 6-bit slice of the 24-bit value.
// A last one or two bytes are padded with '=' to four. For example, "Ma" is 0x4D 0x61, so v is
// 0x4D6100, the slices are 19, 22 and 4, and the result is "TWE=".
std::string Base64(std::string_view data) {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // (size + 2) / 3 * 4 is the exact padded length, so the string never grows again; 5 bytes give 8
  // characters.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // The cast through unsigned char keeps bytes above 0x7F from sign-extending into the upper bits
  // once shifted.
  const auto byte = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(data[k]));
  };
  // Writing the bound as i + 3 <= size needs no subtraction, so it stays right for inputs shorter
  // than three bytes.
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t v = byte(i) << 16U | byte(i + 1) << 8U | byte(i + 2);
    out += kAlphabet[v >> 18U & 63U];
    out += kAlphabet[v >> 12U & 63U];
    out += kAlphabet[v >> 6U & 63U];
    out += kAlphabet[v & 63U];
  }
  // rest is 1 or 2 here, and only the bytes that exist are read.
  if (const std::size_t rest = data.size() - i; rest > 0) {
    std::uint32_t v = byte(i) << 16U;
    if (rest == 2) v |= byte(i + 1) << 8U;
    out += kAlphabet[v >> 18U & 63U];
    out += kAlphabet[v >> 12U & 63U];
    // One leftover byte carries two characters of data and takes two '='; two leftover bytes carry
    // three characters and take one '='.
    out += rest == 2 ? kAlphabet[v >> 6U & 63U] : '=';
    out += '=';
  }
  return out;
}

// A word equal to kUnsetAddress becomes JSON null and any other word becomes a number, so an unset
// part and a zero part come out differently.
Json WordOrNull(std::uint16_t word) {
  return word == kUnsetAddress ? Json(nullptr) : Json(word);
}

// Keys go in the order they are set because Json is ordered_json, so the dumped object always
// reads zone, net, node, point, domain. The domain passes through text like every other string.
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

// The words come in the order FlagWords gives them; a record with no flags gives [] rather than
// null.
Json Flags(const MsgRecord& record) {
  Json words = Json::array();
  for (const std::string_view word : FlagWords(record))
    words.push_back(word);
  return words;
}

// Each item's text is taken in list order; an empty list gives [].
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
  // The first kludge that starts with the keyword decides the result. If its offset is malformed
  // the function returns empty at once, and later TZUTC kludges are never looked at.
  for (const KludgePair* pair : *record.kludges) {
    std::string_view v = pair->value();
    if (v.size() < kKeyword.size()) continue;
    bool match = true;
    for (std::size_t i = 0; i < kKeyword.size(); ++i) {
      // Lower-case ASCII letters are raised by 0x20 before the compare, so "tzutc:" matches as
      // well as "TZUTC:".
      const char c = v[i] >= 'a' && v[i] <= 'z' ? static_cast<char>(v[i] - 0x20) : v[i];
      match = match && c == kKeyword[i];
    }
    if (!match) continue;
    v.remove_prefix(kKeyword.size());
    // Blanks are trimmed at both ends, so "tzutc:  0930 " leaves "0930".
    while (!v.empty() && v.front() == ' ')
      v.remove_prefix(1);
    while (!v.empty() && v.back() == ' ')
      v.remove_suffix(1);
    // The sign defaults to '+'. An explicit '+' or '-' is consumed, and only '-' changes the sign.
    std::string sign = "+";
    if (!v.empty() && (v.front() == '-' || v.front() == '+')) {
      if (v.front() == '-') sign = "-";
      v.remove_prefix(1);
    }
    // Exactly four digits are required, so "3" and "abcd" give an empty offset and the date is
    // printed without one.
    if (v.size() != 4 || v.find_first_not_of("0123456789") != std::string_view::npos) return {};
    std::string offset = sign;
    // "0930" gives "+09:30", and "-0500" gives "-05:00".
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
  // A packed value of 0 means there is no date; nullptr makes the Json value null.
  if (packed == 0) return nullptr;
  DateTime d = UnpackDateTime(packed);
  // The packed form only holds even seconds. The parsed date text replaces d only when every field
  // matches and its second is exactly one more: packed :42 with text :43 gives :43, while text :44
  // or a different minute keeps the packed time.
  if (!dateText.empty()) {
    const DateTime t = ParseDateText(dateText);
    if (t.year == d.year && t.month == d.month && t.day == d.day && t.hour == d.hour &&
        t.minute == d.minute && t.second == d.second + 1) {
      d = t;
    }
  }
  char text[32];
  // snprintf bounds the write to the 32-byte buffer.
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", d.year, d.month, d.day, d.hour,
                d.minute, d.second);
  // An empty offset leaves the plain local time.
  return std::string(text) + std::string(offset);
}

// Text without the blanks at its ends.
std::string_view Trimmed(std::string_view text) {
  // Only ' ' is removed; tabs and other white space stay.
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ')
    text.remove_suffix(1);
  return text;
}

// Keys are dumped in the order they are set, so the streamed writer has to emit the same order to
// give the same bytes. "date" takes DateOf as it is, without the text conversion.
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
  // The field-by-field test checks this against the size of the body's view.
  j["size"] = record.text->GetSize();
  return j;
}

// An unreadable position gives only its number and deleted as true.
Json DeletedJson(std::int32_t n) {
  Json j;
  j["number"] = n;
  j["deleted"] = true;
  return j;
}

// The raw header fields come first, then the derived ISO dates, counters, addresses, ids, kludges,
// trailer lines and finally the body twice.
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
  // arrived gets no date text and no offset, so it neither recovers an odd second nor carries a
  // zone.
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
  // msgId and intl are written as "" unless the read found them. hadMsgId and hadIntl below tell a
  // consumer which case applies.
  j["msgId"] = r.hadMsgId ? text(r.msgId.view()) : "";
  j["replyId"] = text(r.replyId.view());
  j["intl"] = r.hadIntl ? text(r.intl.view()) : "";
  j["pid"] = text(r.pid.view());
  j["tid"] = text(r.tid.view());
  j["hadMsgId"] = r.hadMsgId;
  j["hadIntl"] = r.hadIntl;
  Json kludges = Json::array();
  for (std::int32_t i = 0; i < r.kludges->count(); ++i) {
    // Only each kludge's value is written; its name is dropped.
    kludges.push_back(text(r.kludges->At(i)->value()));
  }
  j["kludges"] = std::move(kludges);
  j["tearLine"] = text(r.tearLine.view());
  // The origin is trimmed before it is converted, so blanks at its ends never reach the JSON.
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
  // This is the charset name the RecordText reports for this record.
  j["charset"] = text.charset();
  // The body is given once converted and once as its stored bytes in base64, so a consumer can
  // recover the exact bytes whatever the conversion did.
  const std::string_view body = r.text->view();
  j["text"] = text(body);
  j["textBase64"] = Base64(body);
  return j;
}

std::string Line(const Json& object) {
  // dump(-1) writes no indentation, and ensure_ascii false keeps UTF-8 unescaped. The replace
  // handler turns invalid UTF-8 into U+FFFD instead of throwing. The '\n' matches what the Append
  // functions add.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace reference

// Every message of every sample base, read through the library.
struct SampleMessage {
  std::int32_t number;
  bool read;  // false: a position without a readable message
};

// Calls visit(base, n, record, read) for every position of every sample
// base (copied into dir), with the record of a full read.
template <typename Visit>
void ForEverySampleMessage(const testing::TempDir& dir, Visit visit) {
  const std::vector<std::string> bases = testing::CopySampleBases(dir);
  // Requiring at least 20 bases makes an empty or partial sample copy fail instead of passing with
  // nothing checked.
  ASSERT_GE(bases.size(), 20U);
  for (const std::string& name : bases) {
    SCOPED_TRACE(name);
    std::unique_ptr<MsgBase> base = OpenBase(name, kNoShareMode, BaseAccess::kReadOnly);
    ASSERT_NE(base, nullptr);
    // One record is reused for every position, and each ReadMsg refills it.
    auto record = std::make_unique<MsgRecord>();
    // The walk starts at NextMsg(0). It stops once NextMsg no longer moves forward or goes past
    // count, so a repeating or wrapping NextMsg still ends the loop.
    for (std::int32_t n = base->NextMsg(0), before = 0; n > before && n <= base->count;
         before = n, n = base->NextMsg(n)) {
      SCOPED_TRACE(n);
      // read is false both for a failed read and for a deleted record; visit is still called so
      // those positions are checked too.
      const bool read = base->ReadMsg(record.get(), n) == kStatusOk && !IsDeleted(*record);
      visit(*base, n, *record, read);
    }
  }
}

TEST(MessageJsonReferenceTest, StringsGiveTheBytesOfTheObjectModel) {
  std::vector<std::string> cases = {
      "",
      "plain text",
      "\"quoted\" and back\\slash",
      "\x7F del stays",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",  // 2, 3 and 4 bytes
      "\xE0\x80\x80 overlong",
      "\xED\xA0\x80 surrogate",
      "\xF4\x90\x80\x80 beyond U+10FFFF",
      "\xE2\x28\xA1 broken in the middle",
      "cut at the end \xE2\x82",
      "\xF0\x9F\x98",
      "\xC0\xAF\xC1\xBF\xF5\x80\xFF\xFE",
  };
  // Every byte alone and every pair of bytes.
  for (int a = 0; a < 256; ++a) {
    // Every single byte from 0 to 255 is added, NUL included.
    cases.emplace_back(1, static_cast<char>(a));
    for (int b = 0; b < 256; ++b) {
      // This adds all 65536 pairs. The initializer list keeps embedded NUL bytes in the string.
      cases.push_back({static_cast<char>(a), static_cast<char>(b)});
    }
  }
  // Longer strings of the bytes that matter to UTF-8, from a fixed seed.
  constexpr unsigned char kBytes[] = {'a',  '\r', '"',  0x00, 0x7F, 0x80, 0x8F, 0x90,
                                      0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xE1,
                                      0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
  // A fixed seed makes the same 20000 strings on every run.
  std::uint32_t seed = 12345;
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    seed = seed * 1103515245U + 12345U;
    // The top four bits give a length from 0 to 15.
    const std::uint32_t length = seed >> 28U;
    for (std::uint32_t k = 0; k < length; ++k) {
      seed = seed * 1103515245U + 12345U;
      // The bits from 16 upward pick the byte, taken modulo the table size so the index stays in
      // range.
      s += static_cast<char>(kBytes[(seed >> 16U) % sizeof kBytes]);
    }
    cases.push_back(std::move(s));
  }
  for (const std::string& s : cases) {
    std::string streamed;
    AppendJsonString(streamed, s);
    const std::string expected =
        reference::Json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // ASSERT stops at the first mismatch and prints the input that caused it.
    ASSERT_EQ(streamed, expected) << ::testing::PrintToString(s);
  }
}

TEST(MessageJsonReferenceTest, EverySampleMessageGivesTheBytesOfTheObjectModel) {
  SKIP_WITHOUT_SAMPLES();
  testing::TempDir dir;
  Utf8Decoder decoder;
  auto listRecord = std::make_unique<MsgRecord>();
  ForEverySampleMessage(
      dir, [&](MsgBase& base, std::int32_t n, const MsgRecord& record, bool read) {
        std::string streamed;
        // An unreadable position is only compared with the deleted-object form.
        if (!read) {
          AppendDeletedJson(streamed, n);
          EXPECT_EQ(streamed, reference::Line(reference::DeletedJson(n)));
          return;
        }
        // The sample's own code page, and one it does not name.
        for (const std::string_view fallback :
             {std::string_view(kDefaultCharset), std::string_view("CP866")}) {
          // Each fallback builds its own RecordText, so both writers are compared under two
          // different conversions.
          const RecordText text(decoder, record, fallback);
          streamed.clear();
          AppendShowJson(streamed, n, record, text);
          EXPECT_EQ(streamed, reference::Line(reference::ShowJson(n, record, text)));
          streamed.clear();
          AppendListJson(streamed, n, record, text);
          EXPECT_EQ(streamed, reference::Line(reference::ListJson(n, record, text)));
        }
        // list reads without address lists and prints what a full read gives.
        base.readFields = kReadAll & ~kReadAddressLists;
        // listRecord is separate from record so that the full read stays intact for the expected
        // line.
        ASSERT_EQ(base.ReadMsg(listRecord.get(), n), kStatusOk);
        base.readFields = kReadAll;
        const RecordText text(decoder, record, kDefaultCharset);
        streamed.clear();
        AppendListJson(streamed, n, *listRecord, RecordText(decoder, *listRecord, kDefaultCharset));
        // The expected line comes from the full-read record, so list output must not depend on the
        // address lists.
        EXPECT_EQ(streamed, reference::Line(reference::ListJson(n, record, text)));
      });
}

// The bytes that a base64 text stands for; "?" when it is not base64.
std::string FromBase64(std::string_view text) {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // A length that is not a multiple of four cannot be padded base64.
  if (text.size() % 4 != 0) return "?";
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t v = 0;
    int pad = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      std::size_t digit = 0;
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        ++pad;
      } else if (digit = kAlphabet.find(c); digit == std::string_view::npos || pad > 0) {
        return "?";
      }
      // digit stays 0 for a '=', so a pad adds zero bits.
      v = v << 6U | static_cast<std::uint32_t>(digit);
    }
    out += static_cast<char>(v >> 16U & 0xFFU);
    // One pad drops the third byte; two pads drop the second and the third.
    if (pad < 2) out += static_cast<char>(v >> 8U & 0xFFU);
    if (pad < 1) out += static_cast<char>(v & 0xFFU);
  }
  return out;
}

void ExpectWord(const nlohmann::json& value, std::uint16_t word) {
  // This mirrors WordOrNull: the unset word has to come back as null.
  if (word == kUnsetAddress) {
    EXPECT_TRUE(value.is_null());
  } else {
    EXPECT_EQ(value, word);
  }
}

void ExpectAddress(const nlohmann::json& a, std::uint16_t zone, std::uint16_t net,
                   std::uint16_t node, std::uint16_t point, std::string_view domain,
                   const RecordText& text) {
  ExpectWord(a.at("zone"), zone);
  ExpectWord(a.at("net"), net);
  ExpectWord(a.at("node"), node);
  ExpectWord(a.at("point"), point);
  EXPECT_EQ(a.at("domain"), text(domain));
}

void ExpectStrings(const nlohmann::json& array, const std::vector<std::string>& expected) {
  ASSERT_TRUE(array.is_array());
  // Asserting the size first keeps the indexed loop inside the array.
  ASSERT_EQ(array.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(array[i], expected[i]) << i;
}

std::vector<std::string> EntriesOf(const NetNodeList& list) {
  std::vector<std::string> entries;
  for (std::int32_t i = 0; i < list.items->count(); ++i)
    entries.emplace_back(list.items->Text(i));
  return entries;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ')
    s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ')
    s.remove_suffix(1);
  return s;
}

// The line is parsed into an unordered json, so only values are checked here; the key order is
// covered by the byte-for-byte test.
TEST(MessageJsonSamplesTest, StreamedJsonParsedEqualsTheRecordFieldByField) {
  SKIP_WITHOUT_SAMPLES();
  testing::TempDir dir;
  Utf8Decoder decoder;
  ForEverySampleMessage(dir, [&](MsgBase&, std::int32_t n, const MsgRecord& r, bool read) {
    if (!read) return;
    const RecordText text(decoder, r, kDefaultCharset);
    std::string line;
    AppendShowJson(line, n, r, text);
    // The strict parser: invalid UTF-8 or a bad escape throws.
    nlohmann::json j;
    ASSERT_NO_THROW(j = nlohmann::json::parse(line)) << line;
    EXPECT_EQ(j.at("number"), n);
    EXPECT_EQ(j.at("deleted"), false);
    EXPECT_EQ(j.at("area"), text(r.area.view()));
    EXPECT_EQ(j.at("fromName"), text(r.fromName.view()));
    EXPECT_EQ(j.at("toName"), text(r.toName.view()));
    EXPECT_EQ(j.at("subject"), text(r.subject.view()));
    EXPECT_EQ(j.at("dateText"), text(r.dateText.view()));
    EXPECT_EQ(j.at("dateWritten"), r.dateWritten);
    EXPECT_EQ(j.at("dateArrived"), r.dateArrived);
    // A date is null exactly when its packed value is 0.
    EXPECT_EQ(j.at("arrived").is_null(), r.dateArrived == 0);
    EXPECT_EQ(j.at("written").is_null(), r.dateWritten == 0);
    EXPECT_EQ(j.at("timesRead"), r.timesRead);
    EXPECT_EQ(j.at("replyTo"), r.replyTo);
    ASSERT_EQ(j.at("replies").size(), r.replies.size());
    for (std::size_t i = 0; i < r.replies.size(); ++i)
      EXPECT_EQ(j.at("replies")[i], r.replies[i]);
    EXPECT_EQ(j.at("uniqueId"), r.uniqueId);
    EXPECT_EQ(j.at("utcOffset"), r.utcOffset);
    EXPECT_EQ(j.at("cost"), r.cost);
    EXPECT_EQ(j.at("attr"), r.attr);
    const std::vector<std::string_view> words = FlagWords(r);
    ExpectStrings(j.at("flags"), std::vector<std::string>(words.begin(), words.end()));
    EXPECT_EQ(j.at("otherFlags"), text(r.otherFlags.view()));
    ExpectAddress(j.at("orig"), r.origZone, r.origNet, r.origNode, r.origPoint, r.origDomain.view(),
                  text);
    ExpectAddress(j.at("dest"), r.destZone, r.destNet, r.destNode, r.destPoint, r.destDomain.view(),
                  text);
    EXPECT_EQ(j.at("origAddress"), OrigAddress(r));
    EXPECT_EQ(j.at("destAddress"), DestAddress(r));
    EXPECT_EQ(j.at("msgId"), r.hadMsgId ? text(r.msgId.view()) : "");
    EXPECT_EQ(j.at("replyId"), text(r.replyId.view()));
    EXPECT_EQ(j.at("intl"), r.hadIntl ? text(r.intl.view()) : "");
    EXPECT_EQ(j.at("pid"), text(r.pid.view()));
    EXPECT_EQ(j.at("tid"), text(r.tid.view()));
    EXPECT_EQ(j.at("hadMsgId"), r.hadMsgId);
    EXPECT_EQ(j.at("hadIntl"), r.hadIntl);
    std::vector<std::string> kludges;
    for (std::int32_t i = 0; i < r.kludges->count(); ++i)
      kludges.push_back(text(r.kludges->At(i)->value()));
    ExpectStrings(j.at("kludges"), kludges);
    EXPECT_EQ(j.at("tearLine"), text(r.tearLine.view()));
    EXPECT_EQ(j.at("origin"), text(Trim(r.origin.view())));
    const nlohmann::json& trace = j.at("traceLines");
    ASSERT_EQ(trace.size(), static_cast<std::size_t>(r.traceLines->count()));
    for (std::int32_t i = 0; i < r.traceLines->count(); ++i) {
      const KludgePair& pair = *r.traceLines->At(i);
      const auto at = static_cast<std::size_t>(i);
      // The kind, rebuilt with a leading ^A and a trailing blank, has to give back the stored
      // name.
      EXPECT_EQ(std::string("\x01") + trace[at].at("kind").get<std::string>() + " ", pair.name());
      EXPECT_EQ(trace[at].at("value"), text(pair.value()));
    }
    ExpectStrings(j.at("seenBy"), EntriesOf(*r.seenBy));
    ExpectStrings(j.at("path"), EntriesOf(*r.path));
    EXPECT_EQ(j.at("charset"), text.charset());
    EXPECT_EQ(j.at("text"), text(r.text->view()));
    // Decoding textBase64 must give back the body's stored bytes exactly.
    EXPECT_EQ(FromBase64(j.at("textBase64").get<std::string>()), r.text->view());

    line.clear();
    AppendListJson(line, n, r, text);
    nlohmann::json l;
    ASSERT_NO_THROW(l = nlohmann::json::parse(line)) << line;
    EXPECT_EQ(l.at("number"), n);
    EXPECT_EQ(l.at("deleted"), false);
    // The date is compared only when it is ASCII, since other bytes may not come back unchanged
    // through the escaping the header describes.
    if (IsAscii(DateOf(r))) {
      EXPECT_EQ(l.at("date"), DateOf(r));
    }
    // The list line's fields are checked against the show line already parsed, so the two commands
    // agree.
    EXPECT_EQ(l.at("written"), j.at("written"));
    EXPECT_EQ(l.at("from"), j.at("fromName"));
    EXPECT_EQ(l.at("to"), j.at("toName"));
    EXPECT_EQ(l.at("subject"), j.at("subject"));
    EXPECT_EQ(l.at("area"), j.at("area"));
    EXPECT_EQ(l.at("origAddress"), OrigAddress(r));
    EXPECT_EQ(l.at("destAddress"), DestAddress(r));
    EXPECT_EQ(l.at("flags"), j.at("flags"));
    EXPECT_EQ(l.at("attr"), r.attr);
    EXPECT_EQ(l.at("size"), r.text->view().size());
  });
}

}  // namespace
}  // namespace quib::cli
