/*
 * Turns FidoNet message records into NNTP articles and overview lines, and maps MSGIDs to
 * Message-IDs and back. SummaryOf builds the overview fields (Message-ID, Subject, From, Date,
 * References, time). MakeArticle copies those into an Article, then adds the FidoNet headers and
 * the CR LF body, counting lines. OverviewFields then sizes head, blank line and body. Header
 * values pass through HeaderText, which turns controls into blanks and uses RFC 2047 base64
 * encoded words for non-ASCII text. Dates come from the stored date text or the packed written
 * date, adjusted by a TZUTC kludge.
 */
#include "tools/quib/nntp_article.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "msgbase/text/datetime.h"
#include "tools/quib/message_view.h"

namespace quib::cli {
namespace {

// The domain of hash-made Message-IDs. MsgIdOfMessageId refuses it, because a hash cannot be
// turned back into a MSGID.
constexpr std::string_view kHashDomain = "nomsgid.quib";
constexpr std::string_view kNoAddressDomain = "ftn";
constexpr std::size_t kFoldWidth = 76;

// Blanks, '<', '>', '@', '%', controls and bytes of 0x80 and above are not plain. Escaping '%' and
// '@' is what lets Unescaped and the rfind('@') split reverse the mapping.
bool IdByteIsPlain(unsigned char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$&'*+-./=?^_`{|}~:").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

void AppendEscaped(std::string& out, std::string_view text) {
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (IdByteIsPlain(c)) {
      out += ch;
    } else {
      // Uppercase hex, so "a b" becomes "a%20b"; Unescaped also accepts lowercase.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> Unescaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // A '%' needs two following characters, so a text ending in "%4" or "%" is rejected as a
    // whole.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// The TZUTC offset of the record in minutes east of UTC; none when it
// names none or a malformed one.
std::optional<int> TzUtcMinutes(const MsgRecord& record) {
  const std::optional<TzUtcValue> value = FindTzUtc(record);
  if (!value) return std::nullopt;
  const std::string_view v = value->digits;
  // FindTzUtc has already checked for four ASCII digits, so each digit can be read by subtracting
  // '0'.
  const int hours = (v[0] - '0') * 10 + (v[1] - '0');
  const int minutes = (v[2] - '0') * 10 + (v[3] - '0');
  // Offsets beyond 14 hours, or with 60 or more minutes, count as malformed. "-0530" gives -330.
  if (hours > 14 || minutes > 59) return std::nullopt;
  return (value->sign == '-' ? -1 : 1) * (hours * 60 + minutes);
}

// "DD Mon YY  HH:MM:SS", the FTS-0001 date text, to the second (the packed
// date keeps even seconds only); none for any other text.
std::optional<DateTime> FtsDate(std::string_view text) {
  // The fixed layout is "DD Mon YY  HH:MM:SS": blanks at 2, 6, 9 and 10, colons at 13 and 16,
  // digit pairs at 0, 7, 11, 14 and 17.
  if (text.size() != 19 || text[2] != ' ' || text[6] != ' ' || text[9] != ' ' || text[10] != ' ' ||
      text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const auto two = [&text](std::size_t at) -> int {
    const char a = text[at];
    const char b = text[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
    return (a - '0') * 10 + (b - '0');
  };
  DateTime date;
  const int day = two(0);
  const int year = two(7);
  const int hour = two(11);
  const int minute = two(14);
  const int second = two(17);
  if (day < 0 || year < 0 || hour < 0 || minute < 0 || second < 0) return std::nullopt;
  // An unmatched month name leaves date.month as DateTime's own value, which WrittenDate's range
  // check then judges.
  for (std::uint32_t m = 1; m <= 12; ++m) {
    if (MonthName(m) == text.substr(3, 3)) date.month = m;
  }
  date.day = static_cast<std::uint32_t>(day);
  // Two-digit years pivot at 80: "79" means 2079 and "80" means 1980.
  date.year = static_cast<std::uint32_t>(year < 80 ? 2000 + year : 1900 + year);
  date.hour = static_cast<std::uint32_t>(hour);
  date.minute = static_cast<std::uint32_t>(minute);
  date.second = static_cast<std::uint32_t>(second);
  return date;
}

std::optional<DateTime> WrittenDate(const MsgRecord& record) {
  // A parseable date text is preferred over the packed written date because it keeps odd seconds.
  std::optional<DateTime> text = FtsDate(record.dateText.view());
  if (record.dateWritten == 0 && !text) return std::nullopt;
  const DateTime date = text ? *text : UnpackDateTime(record.dateWritten);
  // Only the field ranges are checked, not the day against the length of its month.
  if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > 31 || date.hour > 23 ||
      date.minute > 59 || date.second > 59) {
    return std::nullopt;
  }
  return date;
}

std::uint64_t Fnv1a(std::uint64_t hash, std::string_view bytes) {
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    // Each byte is XORed in and then multiplied by the 64-bit FNV prime.
    hash *= 0x100000001B3ULL;
  }
  return hash ^ 0xFF;  // a field boundary, so that "ab","c" differs from "a","bc"
}

bool IsPrintableAscii(std::string_view text) {
  for (const char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

std::string Base64(std::string_view bytes) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Each full group of three bytes becomes four symbols; one or two leftover bytes get "==" or "="
  // padding. For example "M" (0x4D) becomes "TQ==".
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1]))
                                << 8 |
                            static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i + 1 == bytes.size()) {
    const std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1]))
                                << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// The length of the UTF-8 sequence that starts with lead (1 for a stray byte).
std::size_t Utf8Length(unsigned char lead) {
  // Bytes 0x80 to 0xBF are taken as length 1, so a stray continuation byte moves on by one.
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

void AddHeader(std::string& head, std::string_view name, std::string_view value) {
  // An empty value writes no header at all, which is how absent optional fields such as References
  // disappear.
  if (value.empty()) return;
  head.append(name).append(": ").append(value).append("\r\n");
}

// A header of blank-separated words folded into lines of about kFoldWidth.
void AddFoldedHeader(std::string& head, std::string_view name, std::string_view words) {
  if (words.empty()) return;
  std::size_t width = name.size() + 2;
  head.append(name).append(":");
  std::size_t at = 0;
  while (at < words.size()) {
    std::size_t end = words.find(' ', at);
    if (end == std::string_view::npos) end = words.size();
    const std::string_view word = words.substr(at, end - at);
    if (!word.empty()) {
      // A fold happens only once the line already holds a word. A continuation line starts with a
      // blank and has width 1. A single word longer than kFoldWidth still stays on one line.
      if (width + word.size() + 1 > kFoldWidth && width > name.size() + 2) {
        head += "\r\n";
        width = 1;
      }
      head += ' ';
      head.append(word);
      width += word.size() + 1;
    }
    // Blanks in a row make empty words, which are skipped, so the folded value never has doubled
    // blanks.
    at = end + 1;
  }
  head += "\r\n";
}

std::string JoinList(const NetNodeList& list) {
  std::string out;
  for (const String255* entry : *list.items) {
    if (!out.empty()) out += ' ';
    out.append(entry->view());
  }
  return out;
}

// The From address: "Z-N-F[.P]@fidonet" of the origin, or nobody@fidonet.
std::string FromAddress(const MsgRecord& record) {
  // Without both net and node there is no usable address, so the fixed nobody address stands in.
  if (record.origNet == kUnsetAddress || record.origNode == kUnsetAddress) {
    return "nobody@fidonet";
  }
  std::string out;
  // The colon, slash and dot of the address become '-' and '.', so 1:2/3.4 gives
  // "1-2-3.4@fidonet".
  if (record.origZone != kUnsetAddress) out += std::to_string(record.origZone) + "-";
  out += std::to_string(record.origNet) + "-" + std::to_string(record.origNode);
  if (record.origPoint != kUnsetAddress && record.origPoint != 0) {
    out += '.';
    out += std::to_string(record.origPoint);
  }
  return out + "@fidonet";
}

// The body's lines, CR (with a LF behind it, or a LF alone) ended, as CR LF lines.
void AppendLines(std::string& body, std::int32_t& lines, std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    // Text after the last line end still becomes a line, and empty text adds none: "a\rb" gives
    // "a\r\nb\r\n" with lines at 2.
    body.append(text.substr(at, end - at)).append("\r\n");
    ++lines;
    // Only CR LF is merged into one line end; LF CR counts as two line ends here.
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') {
      ++end;
    }
    at = end + 1;
  }
}

}  // namespace

std::string MessageIdOfMsgId(std::string_view msgId) {
  std::string out = "<";
  // The split is at the first blank, so blanks later in the serial are escaped as %20: "1:2/3 ab
  // cd" gives "<ab%20cd@1:2/3>".
  const std::size_t blank = msgId.find(' ');
  if (blank == std::string_view::npos) {
    AppendEscaped(out, msgId);
    out += '@';
    out.append(kNoAddressDomain);
  } else {
    AppendEscaped(out, msgId.substr(blank + 1));
    out += '@';
    AppendEscaped(out, msgId.substr(0, blank));
  }
  return out + ">";
}

std::optional<std::string> MsgIdOfMessageId(std::string_view messageId) {
  if (messageId.size() < 3 || messageId.front() != '<' || messageId.back() != '>') {
    return std::nullopt;
  }
  messageId = messageId.substr(1, messageId.size() - 2);
  // AppendEscaped never writes a literal '@' from the MSGID, so the last '@' is always the
  // separator.
  const std::size_t at = messageId.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view right = messageId.substr(at + 1);
  if (right == kHashDomain) return std::nullopt;
  std::optional<std::string> serial = Unescaped(messageId.substr(0, at));
  if (!serial) return std::nullopt;
  // The ftn domain marks a MSGID without an address, so the serial alone is the whole value.
  if (right == kNoAddressDomain) return serial;
  const std::optional<std::string> address = Unescaped(right);
  if (!address || address->empty()) return std::nullopt;
  return *address + " " + *serial;
}

std::string MessageIdOf(const MsgRecord& record) {
  // A MSGID that the read made up (hadMsgId false) is ignored, so such messages get a hash id.
  if (record.hadMsgId && !record.msgId.empty()) return MessageIdOfMsgId(record.msgId.view());
  // This is the 64-bit FNV offset basis. The fields are hashed in a fixed order, so the same
  // message always gets the same id.
  std::uint64_t hash = 0xCBF29CE484222325ULL;
  hash = Fnv1a(hash, record.fromName.view());
  hash = Fnv1a(hash, record.toName.view());
  hash = Fnv1a(hash, record.subject.view());
  hash = Fnv1a(hash, record.dateText.view());
  hash = Fnv1a(hash, record.text->view());
  std::array<char, 17> hex{};
  // 16 lowercase hex digits plus the NUL fill the 17 bytes exactly.
  std::snprintf(hex.data(), hex.size(), "%016llx", static_cast<unsigned long long>(hash));
  std::string id = "<";
  id.append(hex.data()).append("@").append(kHashDomain).append(">");
  return id;
}

std::string ArticleDate(const MsgRecord& record) {
  const std::optional<DateTime> date = WrittenDate(record);
  if (!date) return {};
  // Day 0 of the Unix epoch was a Thursday, so the days since 1970 taken mod 7 index this table.
  // The double mod keeps dates before 1970 from going negative.
  static constexpr std::array<std::string_view, 7> kDays = {"Thu", "Fri", "Sat", "Sun",
                                                            "Mon", "Tue", "Wed"};
  const std::int64_t days = JulianDayNumber(date->year, date->month, date->day) - kUnixEpochDay;
  const std::string_view weekday = kDays[static_cast<std::size_t>(((days % 7) + 7) % 7)];
  const std::optional<int> offset = TzUtcMinutes(record);
  std::array<char, 64> text{};
  const int minutes = offset.value_or(0);
  const int magnitude = minutes < 0 ? -minutes : minutes;
  std::snprintf(text.data(), text.size(), "%.*s, %u %.*s %u %02u:%02u:%02u %c%02d%02d",
                static_cast<int>(weekday.size()), weekday.data(), date->day,
                static_cast<int>(MonthName(date->month).size()), MonthName(date->month).data(),
                date->year, date->hour, date->minute, date->second,
                offset ? (minutes < 0 ? '-' : '+') : '-', magnitude / 60, magnitude % 60);
  return text.data();
}

std::int64_t ArticleTime(const MsgRecord& record) {
  const std::optional<DateTime> date = WrittenDate(record);
  if (!date) return 0;
  const std::int64_t days = JulianDayNumber(date->year, date->month, date->day) - kUnixEpochDay;
  const std::int64_t local =
      days * kSecondsPerDay + date->hour * 3600 + date->minute * 60 + date->second;
  // Local time minus the offset gives UTC: 1970-01-01 01:00:00 with TZUTC 0100 gives 0.
  return local - std::int64_t{TzUtcMinutes(record).value_or(0)} * 60;
}

std::string HeaderText(std::string_view utf8) {
  std::string clean(utf8);
  for (char& c : clean) {
    // Replacing controls first lets the value stay on one header line and makes the ASCII test
    // below pass for plain text.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  if (IsPrintableAscii(clean)) return clean;
  // Encoded words of at most 45 bytes each, never splitting a character.
  constexpr std::size_t kChunk = 45;
  std::string out;
  std::size_t at = 0;
  while (at < clean.size()) {
    std::size_t end = at;
    while (end < clean.size()) {
      const std::size_t length = Utf8Length(static_cast<unsigned char>(clean[end]));
      // A character that would push the chunk past 45 bytes starts the next chunk, but a chunk
      // always takes at least one character.
      if (end + length - at > kChunk && end > at) break;
      end += length;
    }
    // A truncated multibyte sequence at the end can overshoot the text, so end is clamped.
    if (end > clean.size()) end = clean.size();
    // Encoded words after the first go on folded lines that start with a blank.
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + Base64(std::string_view(clean).substr(at, end - at)) + "?=";
    at = end;
  }
  return out;
}

std::string OverviewText(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // A header fold "\r\n " collapses to a single blank: CR and LF are skipped and the blank is
    // copied on the next pass.
    if (c == '\r' && i + 2 < value.size() && value[i + 1] == '\n' && value[i + 2] == ' ') {
      i += 1;  // an unfolded line goes on behind the blank
      continue;
    }
    out += (c == '\t' || c == '\r' || c == '\n') ? ' ' : c;
  }
  return out;
}

ArticleSummary SummaryOf(const MsgRecord& record, std::string_view fallback, Utf8Decoder& decoder) {
  const RecordText text(decoder, record, fallback);
  ArticleSummary a;
  a.messageId = MessageIdOf(record);
  a.subject = HeaderText(text(record.subject.view()));
  std::string name = text(record.fromName.view());
  for (char& c : name) {
    // Quotes and backslashes become apostrophes so that the quoted-string around an ASCII name
    // cannot be broken.
    if (c == '"' || c == '\\') c = '\'';
  }
  // A non-ASCII name goes out as an encoded word without quotes, because an encoded word is not
  // decoded inside a quoted-string.
  a.from = (IsPrintableAscii(name) ? "\"" + name + "\"" : HeaderText(name)) + " <" +
           FromAddress(record) + ">";
  a.date = ArticleDate(record);
  a.time = ArticleTime(record);
  if (!record.replyId.empty()) a.references = MessageIdOfMsgId(record.replyId.view());
  return a;
}

bool SummaryNeedsNoText(const MsgRecord& record) {
  if (!record.hadMsgId || record.msgId.empty()) return false;
  // The address word of the MSGID: up to its first blank or '@'.
  std::string_view address = record.msgId.view();
  // Only the part before the first blank or '@' is parsed as the address.
  address = address.substr(0, address.find_first_of(" @"));
  // zone ":" net "/" node, each decimal, zone and net not 0: the header
  // completion then fills every open word of the origin from it, so the
  // origin line has nothing left to give.
  const auto number = [&address](char end, bool mayBeZero) {
    std::size_t n = 0;
    std::uint32_t value = 0;
    // At most five digits are read per number. The value must fit 16 bits, and zone and net must
    // not be 0.
    while (n < address.size() && n < 5 && address[n] >= '0' && address[n] <= '9') {
      value = value * 10 + static_cast<std::uint32_t>(address[n] - '0');
      ++n;
    }
    // The node may end at the end of the word or at a point's '.', for example "1:2/3" or
    // "1:2/3.4". Zone and net need ':' and '/' right after them.
    const bool ends = end == '\0' ? n == address.size() || address[n] == '.'
                                  : n < address.size() && address[n] == end;
    const bool found = n > 0 && ends && value <= 0xFFFF && (mayBeZero || value != 0);
    // The separator is consumed along with the digits, so the next call starts on the next number.
    address.remove_prefix(std::min(address.size(), n + 1));
    return found;
  };
  return number(':', false) && number('/', false) && number('\0', true);
}

Article MakeArticle(MsgRecord& record, std::string_view group, std::int32_t n,
                    std::string_view fallback, Utf8Decoder& decoder) {
  (void)n;
  const RecordText text(decoder, record, fallback);
  Article a;
  // The summary fields are built first, so the headers and the overview line share one Message-ID,
  // From and Date.
  static_cast<ArticleSummary&>(a) = SummaryOf(record, fallback, decoder);

  std::string& h = a.head;
  AddHeader(h, "Path", "quib!not-for-mail");
  AddHeader(h, "From", a.from);
  AddHeader(h, "Newsgroups", group);
  // Subject is always sent, with "(none)" when empty; the other headers vanish through AddHeader
  // when empty.
  AddHeader(h, "Subject", a.subject.empty() ? std::string("(none)") : a.subject);
  AddHeader(h, "Date", a.date);
  AddHeader(h, "Message-ID", a.messageId);
  AddHeader(h, "References", a.references);
  AddHeader(h, "X-FTN-To", HeaderText(text(record.toName.view())));
  AddHeader(h, "MIME-Version", "1.0");
  AddHeader(h, "Content-Type", "text/plain; charset=utf-8");
  AddHeader(h, "Content-Transfer-Encoding", "8bit");
  AddHeader(h, "X-FTN-AREA", HeaderText(text(record.area.view())));
  // Made-up MSGID and INTL values (hadMsgId and hadIntl false) are not copied into headers.
  if (record.hadMsgId) AddHeader(h, "X-FTN-MSGID", HeaderText(text(record.msgId.view())));
  AddHeader(h, "X-FTN-REPLY", HeaderText(text(record.replyId.view())));
  AddHeader(h, "X-FTN-PID", HeaderText(text(record.pid.view())));
  AddHeader(h, "X-FTN-TID", HeaderText(text(record.tid.view())));
  if (record.hadIntl) AddHeader(h, "X-FTN-INTL", HeaderText(text(record.intl.view())));
  for (const KludgePair* pair : *record.kludges) {
    AddHeader(h, "X-FTN-Kludge", HeaderText(text(pair->value())));
  }
  AddHeader(h, "X-FTN-Tearline", HeaderText(text(record.tearLine.view())));
  AddHeader(h, "X-FTN-Origin", HeaderText(text(record.origin.view())));
  AddFoldedHeader(h, "X-FTN-SEEN-BY", JoinList(*record.seenBy));
  AddFoldedHeader(h, "X-FTN-PATH", JoinList(*record.path));
  for (const KludgePair* pair : *record.traceLines) {
    // The trace header holds the kludge name without its first character, followed directly by its
    // value.
    std::string line(pair->name().substr(pair->name().empty() ? 0 : 1));
    line.append(pair->value());
    AddHeader(h, "X-FTN-Trace", HeaderText(text(line)));
  }

  AppendLines(a.body, a.lines, text(record.text->view()));
  if (!record.tearLine.empty() || !record.origin.empty()) {
    std::string tail;
    // Tear and origin end in CR, so AppendLines gives each its own CR LF line after the body and
    // counts it.
    if (!record.tearLine.empty()) tail += "--- " + text(record.tearLine.view()) + "\r";
    if (!record.origin.empty()) tail += " * Origin: " + text(record.origin.view()) + "\r";
    AppendLines(a.body, a.lines, tail);
  }
  // Lines goes last because it needs the count from the finished body.
  AddHeader(h, "Lines", std::to_string(a.lines));
  return a;
}

std::string OverviewHeadFields(const ArticleSummary& summary) {
  std::string fields = OverviewText(summary.subject);
  fields += '\t';
  fields += OverviewText(summary.from);
  fields += '\t';
  fields += OverviewText(summary.date);
  fields += '\t';
  fields += OverviewText(summary.messageId);
  fields += '\t';
  fields += OverviewText(summary.references);
  return fields;
}

std::string OverviewFields(const Article& article) {
  // The 2 counts the empty CR LF line that ARTICLE sends between head and body.
  const std::size_t bytes = article.head.size() + 2 + article.body.size();
  std::string fields = OverviewHeadFields(article);
  fields += '\t';
  fields += std::to_string(bytes);
  fields += '\t';
  fields += std::to_string(article.lines);
  return fields;
}

}  // namespace quib::cli
