#include "tools/quib/message_json.h"

#include <array>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "msgbase/platform/ptr_list.h"
#include "msgbase/text/datetime.h"
#include "msgbase/text/header_completion.h"
#include "tools/quib/message_view.h"

namespace quib::cli {
namespace {

// What a byte is to the string writer: copied as it is, escaped, or the
// first byte of a UTF-8 sequence (or no byte of one).
enum ByteClass : std::uint8_t { kPlain, kEscape, kMultiByte };

constexpr std::array<std::uint8_t, 256> kByteClasses = [] {
  std::array<std::uint8_t, 256> classes{};
  for (std::size_t b = 0; b < classes.size(); ++b) {
    classes[b] = b < 0x20 || b == '"' || b == '\\' ? kEscape : b >= 0x80 ? kMultiByte : kPlain;
  }
  return classes;
}();

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// True when one of the 8 bytes at p is not kPlain: below 0x20, '"', '\\'
// or from 0x80 on. A byte x of a word is below n (n <= 0x80) exactly when
// (x - n) & ~x has its high bit set, and zero after XOR with the repeated
// byte when it equals that byte.
bool NeedsLook8(const char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  std::uint64_t word = 0;
  std::memcpy(&word, p, sizeof word);
  const std::uint64_t quote = word ^ (kOnes * '"');
  const std::uint64_t slash = word ^ (kOnes * '\\');
  const std::uint64_t below = (word - kOnes * 0x20) & ~word;
  const std::uint64_t zeros = ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash);
  return ((word | below | zeros) & kHighs) != 0;
}

// The short escapes JSON has; 0 for a byte that has none.
constexpr char ShortEscape(unsigned char b) {
  switch (b) {
    case '\b':
      return 'b';
    case '\t':
      return 't';
    case '\n':
      return 'n';
    case '\f':
      return 'f';
    case '\r':
      return 'r';
    case '"':
      return '"';
    case '\\':
      return '\\';
    default:
      return 0;
  }
}

void AppendEscape(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (const char e = ShortEscape(b); e != 0) {
    const char pair[2] = {'\\', e};
    out.append(pair, 2);
    return;
  }
  const char code[6] = {'\\', 'u', '0', '0', kHex[b >> 4U], kHex[b & 0x0FU]};
  out.append(code, 6);
}

// The length of the well-formed UTF-8 sequence at the start of s (s not
// empty, s[0] >= 0x80); or, as a negative number, the count of bytes of the
// ill-formed start to replace: -1 for a byte that starts no sequence, -k
// for a sequence whose byte k (from 0) cannot continue it or is missing.
int Utf8Sequence(std::string_view s) {
  const auto at = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = at(0);
  int length = 0;
  unsigned char low = 0x80;  // the range of the second byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  for (int i = 1; i < length; ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (k >= s.size()) return -i;
    const unsigned char b = at(k);
    const bool fits = i == 1 ? b >= low && b <= high : b >= 0x80 && b <= 0xBF;
    if (!fits) return -i;
  }
  return length;
}

// Writes the fields of one JSON object into out, separating them with commas.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;
  ~ObjectWriter() = default;

  // The key and its colon; the caller writes the value.
  std::string& Key(std::string_view key) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += key;
    out_ += "\":";
    return out_;
  }
  void String(std::string_view key, std::string_view bytes) { AppendJsonString(Key(key), bytes); }
  template <typename Int>
  void Number(std::string_view key, Int value) {
    AppendNumber(Key(key), value);
  }
  void Bool(std::string_view key, bool value) { Key(key) += value ? "true" : "false"; }
  void Close() { out_ += '}'; }

  template <typename Int>
  static void AppendNumber(std::string& out, Int value) {
    static_assert(std::is_integral_v<Int>);
    char digits[24];
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, static_cast<std::size_t>(r.ptr - digits));
  }

 private:
  std::string& out_;
  bool first_ = true;
};

// A record's texts in UTF-8, decoded into one scratch buffer that is reused.
class TextSource {
 public:
  explicit TextSource(const RecordText& text) : text_(text) {}
  // bytes in UTF-8; valid until the next call.
  std::string_view operator()(std::string_view bytes) { return text_.Utf8(bytes, scratch_); }
  [[nodiscard]] std::string_view charset() const { return text_.charset(); }

 private:
  const RecordText& text_;
  std::string scratch_;
};

void AppendWordOrNull(std::string& out, std::uint16_t word) {
  if (word == kUnsetAddress) {
    out += "null";
  } else {
    ObjectWriter::AppendNumber(out, word);
  }
}

void AppendAddress(std::string& out, std::uint16_t zone, std::uint16_t net, std::uint16_t node,
                   std::uint16_t point, std::string_view domain, TextSource& text) {
  ObjectWriter o(out);
  AppendWordOrNull(o.Key("zone"), zone);
  AppendWordOrNull(o.Key("net"), net);
  AppendWordOrNull(o.Key("node"), node);
  AppendWordOrNull(o.Key("point"), point);
  o.String("domain", text(domain));
  o.Close();
}

void AppendFlags(std::string& out, const MsgRecord& record) {
  out += '[';
  bool first = true;
  for (const std::string_view word : FlagWords(record)) {
    if (!first) out += ',';
    first = false;
    AppendJsonString(out, word);
  }
  out += ']';
}

void AppendEntries(std::string& out, const NetNodeList& list) {
  out += '[';
  const StringList& items = *list.items;
  for (std::int32_t i = 0; i < items.count(); ++i) {
    if (i > 0) out += ',';
    AppendJsonString(out, items.Text(i));
  }
  out += ']';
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
  const std::optional<TzUtcValue> value = FindTzUtc(record);
  if (!value) return {};
  std::string offset(1, value->sign);
  offset.append(value->digits.substr(0, 2)).append(1, ':').append(value->digits.substr(2));
  return offset;
}

// A packed date-time as ISO 8601 ("2012-04-20T00:02:42") followed by
// offset, as a JSON string; null for 0 (no date). The packed form counts in
// steps of two seconds: the odd second of a date text that names the same
// moment is taken from it.
void AppendIsoDate(std::string& out, std::uint32_t packed, std::string_view dateText,
                   std::string_view offset) {
  if (packed == 0) {
    out += "null";
    return;
  }
  DateTime d = UnpackDateTime(packed);
  if (!dateText.empty()) {
    const DateTime t = ParseDateText(dateText);
    if (t.year == d.year && t.month == d.month && t.day == d.day && t.hour == d.hour &&
        t.minute == d.minute && t.second == d.second + 1) {
      d = t;
    }
  }
  // YYYY-MM-DDTHH:MM:SS; every part of an unpacked date is within its
  // digits (the year at most 2107).
  std::string iso = "0000-00-00T00:00:00";
  const auto put = [&iso](std::size_t at, std::uint32_t value, std::size_t digits) {
    for (std::size_t i = digits; i-- > 0; value /= 10) {
      iso[at + i] = static_cast<char>('0' + value % 10);
    }
  };
  put(0, d.year, 4);
  put(5, d.month, 2);
  put(8, d.day, 2);
  put(11, d.hour, 2);
  put(14, d.minute, 2);
  put(17, d.second, 2);
  iso += offset;
  AppendJsonString(out, iso);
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

void AppendJsonString(std::string& out, std::string_view bytes) {
  out += '"';
  const char* const data = bytes.data();
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    // The run of printable bytes and well-formed UTF-8 from i is copied whole.
    std::size_t run = i;
    int length = 0;
    for (;;) {
      while (size - run >= 8 && !NeedsLook8(data + run))
        run += 8;
      while (run < size && kByteClasses[static_cast<unsigned char>(data[run])] == kPlain)
        ++run;
      if (run == size || kByteClasses[static_cast<unsigned char>(data[run])] == kEscape) break;
      length = Utf8Sequence(bytes.substr(run));
      if (length < 0) break;
      run += static_cast<std::size_t>(length);
    }
    out.append(data + i, run - i);
    i = run;
    if (i == size) break;
    const auto b = static_cast<unsigned char>(data[i]);
    if (kByteClasses[b] == kEscape) {
      AppendEscape(out, b);
      ++i;
    } else {
      out += kReplacement;
      i += static_cast<std::size_t>(-length);
    }
  }
  out += '"';
}

void AppendListJson(std::string& out, std::int32_t n, const MsgRecord& record,
                    const RecordText& recordText) {
  TextSource text(recordText);
  ObjectWriter o(out);
  o.Number("number", n);
  o.Bool("deleted", IsDeleted(record));
  o.String("date", DateOf(record));
  AppendIsoDate(o.Key("written"), record.dateWritten, record.dateText.view(), TzUtcOffset(record));
  o.String("from", text(record.fromName.view()));
  o.String("to", text(record.toName.view()));
  o.String("subject", text(record.subject.view()));
  o.String("area", text(record.area.view()));
  o.String("origAddress", OrigAddress(record));
  o.String("destAddress", DestAddress(record));
  AppendFlags(o.Key("flags"), record);
  o.Number("attr", record.attr);
  o.Number("size", record.text->GetSize());
  o.Close();
  out += '\n';
}

void AppendDeletedJson(std::string& out, std::int32_t n) {
  ObjectWriter o(out);
  o.Number("number", n);
  o.Bool("deleted", true);
  o.Close();
  out += '\n';
}

void AppendShowJson(std::string& out, std::int32_t n, const MsgRecord& r,
                    const RecordText& recordText) {
  TextSource text(recordText);
  ObjectWriter o(out);
  o.Number("number", n);
  o.Bool("deleted", IsDeleted(r));
  o.String("area", text(r.area.view()));
  o.String("fromName", text(r.fromName.view()));
  o.String("toName", text(r.toName.view()));
  o.String("subject", text(r.subject.view()));
  o.String("dateText", text(r.dateText.view()));
  o.Number("dateWritten", r.dateWritten);
  o.Number("dateArrived", r.dateArrived);
  AppendIsoDate(o.Key("written"), r.dateWritten, r.dateText.view(), TzUtcOffset(r));
  AppendIsoDate(o.Key("arrived"), r.dateArrived, {}, {});
  o.Number("timesRead", r.timesRead);
  o.Number("replyTo", r.replyTo);
  std::string& replies = o.Key("replies");
  replies += '[';
  for (std::size_t i = 0; i < r.replies.size(); ++i) {
    if (i > 0) replies += ',';
    ObjectWriter::AppendNumber(replies, r.replies[i]);
  }
  replies += ']';
  o.Number("uniqueId", r.uniqueId);
  o.Number("utcOffset", r.utcOffset);
  o.Number("cost", r.cost);
  o.Number("attr", r.attr);
  AppendFlags(o.Key("flags"), r);
  o.String("otherFlags", text(r.otherFlags.view()));
  AppendAddress(o.Key("orig"), r.origZone, r.origNet, r.origNode, r.origPoint, r.origDomain.view(),
                text);
  o.String("origAddress", OrigAddress(r));
  AppendAddress(o.Key("dest"), r.destZone, r.destNet, r.destNode, r.destPoint, r.destDomain.view(),
                text);
  o.String("destAddress", DestAddress(r));
  o.String("msgId", r.hadMsgId ? text(r.msgId.view()) : "");
  o.String("replyId", text(r.replyId.view()));
  o.String("intl", r.hadIntl ? text(r.intl.view()) : "");
  o.String("pid", text(r.pid.view()));
  o.String("tid", text(r.tid.view()));
  o.Bool("hadMsgId", r.hadMsgId);
  o.Bool("hadIntl", r.hadIntl);
  std::string& kludges = o.Key("kludges");
  kludges += '[';
  for (std::int32_t i = 0; i < r.kludges->count(); ++i) {
    if (i > 0) kludges += ',';
    AppendJsonString(kludges, text(r.kludges->At(i)->value()));
  }
  kludges += ']';
  o.String("tearLine", text(r.tearLine.view()));
  o.String("origin", text(Trimmed(r.origin.view())));
  std::string& trace = o.Key("traceLines");
  trace += '[';
  for (std::int32_t i = 0; i < r.traceLines->count(); ++i) {
    if (i > 0) trace += ',';
    const KludgePair& line = *r.traceLines->At(i);
    ObjectWriter entry(trace);
    entry.String("kind", TraceKind(line.name()));
    entry.String("value", text(line.value()));
    entry.Close();
  }
  trace += ']';
  AppendEntries(o.Key("seenBy"), *r.seenBy);
  AppendEntries(o.Key("path"), *r.path);
  o.String("charset", text.charset());
  const std::string_view body = r.text->view();
  o.String("text", text(body));
  std::string& base64 = o.Key("textBase64");
  base64 += '"';
  AppendBase64(base64, body);
  base64 += '"';
  o.Close();
  out += '\n';
}

void AppendBase64(std::string& out, std::string_view data) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Each 12 bits of input as their two output characters.
  static constexpr std::array<char, 2 * 4096> kPairs = [] {
    std::array<char, 2 * 4096> pairs{};
    for (std::size_t v = 0; v < 4096; ++v) {
      pairs[2 * v] = kAlphabet[v >> 6U];
      pairs[2 * v + 1] = kAlphabet[v & 63U];
    }
    return pairs;
  }();
  const std::size_t start = out.size();
  out.resize(start + (data.size() + 2) / 3 * 4);
  char* p = out.data() + start;
  const auto byte = [&data](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(data[k]));
  };
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t v = byte(i) << 16U | byte(i + 1) << 8U | byte(i + 2);
    std::memcpy(p, &kPairs[2 * (v >> 12U)], 2);
    std::memcpy(p + 2, &kPairs[2 * (v & 0xFFFU)], 2);
    p += 4;
  }
  if (const std::size_t rest = data.size() - i; rest > 0) {
    std::uint32_t v = byte(i) << 16U;
    if (rest == 2) v |= byte(i + 1) << 8U;
    p[0] = kAlphabet[v >> 18U & 63U];
    p[1] = kAlphabet[v >> 12U & 63U];
    p[2] = rest == 2 ? kAlphabet[v >> 6U & 63U] : '=';
    p[3] = '=';
  }
}

std::string Base64(std::string_view data) {
  std::string out;
  AppendBase64(out, data);
  return out;
}

}  // namespace quib::cli
