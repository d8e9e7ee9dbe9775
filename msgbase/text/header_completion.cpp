#include "msgbase/text/header_completion.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "msgbase/platform/strings.h"
#include "msgbase/platform/system.h"
#include "msgbase/text/address.h"

namespace quib {
namespace {

constexpr CharSet kBlank{' '};
constexpr CharSet kColon{':'};
constexpr CharSet kColonOrBlank{':', ' '};
// The delimiters of the address in parentheses at the end of an origin line.
constexpr CharSet kOriginAddressDelims{'.', '(', ':', '/', ')'};

constexpr std::uint16_t kUnset = kUnsetAddress;

// A word as ExtractWord would copy it: its first 255 bytes.
std::string_view Cut255(std::string_view word) {
  return word.substr(0, String255::kCapacity);
}

// ExtractWord as a view: word n of text, its first 255 bytes, without
// copying it into a short string of its own.
std::string_view Word255(int n, std::string_view text, const CharSet& delims) {
  return Cut255(WordView(n, text, delims));
}

// A zone or net is unset when it is 0 or 0xFFFF; a node or point only when
// it is 0xFFFF.
bool ZoneOrNetUnset(std::uint16_t v) {
  return v == 0 || v == kUnset;
}

void FillZoneOrNet(std::uint16_t& field, std::uint16_t value) {
  if (ZoneOrNetUnset(field)) field = value;
}

void FillNodeOrPoint(std::uint16_t& field, std::uint16_t value) {
  if (field == kUnset) field = value;
}

// The 16-bit value of an address word.
std::uint16_t Number16(std::string_view word) {
  return static_cast<std::uint16_t>(StrToInt(Cut255(word)));
}

bool LooksLikeAddress(std::string_view text) {
  return text.find(':') != std::string_view::npos && text.find('/') != std::string_view::npos;
}

// Word n (1 or more) of text cut at one delimiter byte: WordView(n, text,
// CharSet{delim}).
std::string_view ByteWord(std::string_view text, int n, char delim) {
  const char* p = text.data();
  const char* const end = p + text.size();
  for (;;) {
    while (p != end && *p == delim)
      ++p;
    if (p == end) return {};
    const char* const start = p;
    const void* const next = std::memchr(p, delim, static_cast<std::size_t>(end - p));
    p = next != nullptr ? static_cast<const char*>(next) : end;
    if (--n == 0) return {start, static_cast<std::size_t>(p - start)};
  }
}

bool IsBlankOrTab(char c) {
  return c == ' ' || c == '\t';
}

// Word 1 (cut at innerDelim) of word `outer` of text (cut at outerDelim),
// trimmed of blanks and tabs: what a copy of it into a short string,
// trimmed, would hold, as a view into text.
std::string_view SubWord(std::string_view text, int outer, char outerDelim, char innerDelim) {
  if (text.empty()) return {};
  std::string_view word =
      Cut255(ByteWord(Cut255(ByteWord(text, outer, outerDelim)), 1, innerDelim));
  while (!word.empty() && IsBlankOrTab(word.front()))
    word.remove_prefix(1);
  while (!word.empty() && IsBlankOrTab(word.back()))
    word.remove_suffix(1);
  return word;
}

// StrToInt of words 1 to K of an address text cut at delims (each word cut
// to 255 bytes), as 16-bit values; 0 for a word that is missing. A word of
// at most nine decimal digits, the common case, is read while the words are
// found; any other goes through StrToInt.
template <std::size_t K>
void AddressNumbers(std::string_view text, const CharSet& delims, std::uint16_t (&values)[K]) {
  const char* p = text.data();
  const char* const end = p + text.size();
  for (std::uint16_t& value : values) {
    while (p != end && delims.Contains(*p))
      ++p;
    const char* const start = p;
    std::uint32_t number = 0;
    bool digits = true;
    for (; p != end && !delims.Contains(*p); ++p) {
      const std::uint32_t d = static_cast<unsigned char>(*p) - std::uint32_t{'0'};
      digits = digits && d <= 9;
      number = number * 10 + d;  // wraps harmlessly when the word is not all digits
    }
    const auto size = static_cast<std::size_t>(p - start);
    value = digits && size <= 9 ? static_cast<std::uint16_t>(number) : Number16({start, size});
  }
}

// The zone, net and node words of one side of the record.
struct Side {
  std::uint16_t& zone;
  std::uint16_t& net;
  std::uint16_t& node;

  // Whether an address text can still fill any of them.
  [[nodiscard]] bool Open() const {
    return ZoneOrNetUnset(zone) || ZoneOrNetUnset(net) || node == kUnset;
  }
  // Fills the unset ones from the numbers of words 1 to 3 of an address
  // text.
  void Fill(const std::uint16_t* numbers) const {
    FillZoneOrNet(zone, numbers[0]);
    FillZoneOrNet(net, numbers[1]);
    FillNodeOrPoint(node, numbers[2]);
  }
};

// Fills the unset zone, net and node of one side from an address text, when
// the text has both ":" and "/". A side that is full takes nothing, so its
// text is not looked at.
void FillFromAddress(std::string_view text, const CharSet& delims, const Side& side) {
  if (!side.Open() || !LooksLikeAddress(text)) return;
  std::uint16_t numbers[3];
  AddressNumbers(text, delims, numbers);
  side.Fill(numbers);
}

// Fills the origin from the address of MSGID: zone, net and node as
// FillFromAddress does, and an unset point from word 4 when the address has
// a '.'; both from one pass over the words.
void FillFromMsgIdAddress(std::string_view text, const Side& side, std::uint16_t& point) {
  const bool wantsAddress = side.Open() && LooksLikeAddress(text);
  const bool wantsPoint = point == kUnset && text.find('.') != std::string_view::npos;
  if (!wantsAddress && !wantsPoint) return;
  std::uint16_t numbers[4];
  AddressNumbers(text, AddrDelims, numbers);
  if (wantsAddress) side.Fill(numbers);
  if (wantsPoint) point = numbers[3];
}

// The position of the last '(' of text, or npos: text.rfind('('), eight
// bytes at a time, since it runs on every origin a collector reads.
std::size_t LastOpenParenthesis(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  constexpr std::uint64_t kParens = kOnes * static_cast<unsigned char>('(');
  std::size_t n = text.size();
  while (n >= 8) {
    std::uint64_t bytes = 0;
    std::memcpy(&bytes, text.data() + n - 8, 8);
    const std::uint64_t x = bytes ^ kParens;  // a zero byte where there is a '('
    // Nonzero exactly when one of the eight bytes is zero (a marker above
    // a true zero byte may be false, so the bytes are then looked at one
    // by one).
    if (((x - kOnes) & ~x & kHighs) != 0) break;
    n -= 8;
  }
  while (n > 0) {
    --n;
    if (text[n] == '(') return n;
  }
  return std::string_view::npos;
}

// The last parenthesised part of an origin text from its first blank on
// (all of it when it has none), as a view into origin; open becomes the
// position of its '(', npos when there is none.
std::string_view OriginAddressPart(std::string_view origin, std::size_t& open) {
  open = LastOpenParenthesis(origin);
  if (open == std::string_view::npos) return {};
  const std::string_view part = origin.substr(open);
  const std::size_t blank = part.find(' ');
  return blank == std::string_view::npos ? part : part.substr(blank);
}

// Cuts origin at the '(' at open, leaving a single blank when nothing else
// is left.
void CutOriginAt(String255& origin, std::size_t open) {
  origin.Truncate(open);
  if (origin.empty()) origin = " ";
}

// Fills the origin from the last parenthesised part of origin, then cuts
// that part off origin.
void TakeOriginAddress(MsgRecord& r) {
  std::size_t open = 0;
  const std::string_view part = OriginAddressPart(r.origin, open);
  if (open == std::string_view::npos) return;
  // The parenthesised address gives zone, net and node only; a point or
  // domain written there is not used.
  FillFromAddress(part, kOriginAddressDelims, {r.origZone, r.origNet, r.origNode});
  CutOriginAt(r.origin, open);
}

// True when text is zone ":" net "/" node, with "." point or not, each a
// run of decimal digits.
bool IsFidoAddress(std::string_view text) {
  const auto digits = [&text](char end) {
    std::size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9')
      ++n;
    const bool found =
        n > 0 && (end == '\0' ? n == text.size() : n < text.size() && text[n] == end);
    text.remove_prefix(std::min(text.size(), n + 1));
    return found;
  };
  if (!digits(':') || !digits('/')) return false;
  if (text.find('.') == std::string_view::npos) return digits('\0');
  return digits('.') && digits('\0');
}

// The domain of a MSGID or REPLY value whose address is FidoNet-style,
// zone:net/node[.point]@domain; empty for any other (an Internet message id
// such as "<1187448190@example.org> feffa5ef" names no FidoNet domain).
std::string_view FidoDomain(std::string_view id) {
  std::string_view first = id.substr(std::min(id.size(), id.find_first_not_of(' ')));
  first = first.substr(0, first.find(' '));
  const std::size_t at = first.find('@');
  if (at == std::string_view::npos || !IsFidoAddress(first.substr(0, at))) return {};
  return SubWord(id, 2, '@', ' ');
}

void FillOrigin(MsgRecord& r) {
  const Side side{r.origZone, r.origNet, r.origNode};
  FillFromAddress(SubWord(r.intl, 2, ' ', '@'), AddrDelims, side);
  FillFromMsgIdAddress(SubWord(r.msgId, 1, ' ', '@'), side, r.origPoint);
  if (r.origDomain.empty()) r.origDomain = FidoDomain(r.msgId);
  TakeOriginAddress(r);
  if (r.origPoint == kUnset) r.origPoint = 0;
}

void FillDestination(MsgRecord& r) {
  const Side side{r.destZone, r.destNet, r.destNode};
  FillFromAddress(SubWord(r.intl, 1, ' ', '@'), AddrDelims, side);
  FillFromAddress(SubWord(r.replyId, 1, ' ', '@'), AddrDelims, side);
  if (r.destPoint == kUnset) r.destPoint = 0;
  if (r.destDomain.empty()) r.destDomain = FidoDomain(r.replyId);
  if (r.destDomain.empty()) r.destDomain = r.origDomain.view();
}

void FillSidesFromEachOther(MsgRecord& r) {
  FillZoneOrNet(r.destZone, r.origZone);
  FillZoneOrNet(r.origZone, r.destZone);
  FillZoneOrNet(r.destNet, r.origNet);
  FillZoneOrNet(r.origNet, r.destNet);
  FillNodeOrPoint(r.destNode, r.origNode);
  FillNodeOrPoint(r.origNode, r.destNode);
  FillZoneOrNet(r.destZone, kDefaultZone);
  FillZoneOrNet(r.origZone, kDefaultZone);
}

void CreateMsgId(MsgRecord& r) {
  String255 id = AddressText(r.origZone, r.origNet, r.origNode, r.origPoint);
  if (!r.origDomain.empty()) {
    id += '@';
    id += r.origDomain.view();
  }
  id += ' ';
  id += MsgIdSerial().view();
  r.msgId = id;
}

// Writes zone ":" net "/" node at out; returns the end.
char* PutAddress(char* out, std::uint16_t zone, std::uint16_t net, std::uint16_t node) {
  out = FormatDecimal(zone, out);
  *out++ = ':';
  out = FormatDecimal(net, out);
  *out++ = '/';
  return FormatDecimal(node, out);
}

// "dest orig " without points, as AddressText writes each address.
void CreateIntl(MsgRecord& r) {
  char text[2 * (3 * kMaxDecimalDigits + 3)];
  char* p = PutAddress(text, r.destZone, r.destNet, r.destNode);
  *p++ = ' ';
  p = PutAddress(p, r.origZone, r.origNet, r.origNode);
  *p++ = ' ';
  r.intl = std::string_view(text, static_cast<std::size_t>(p - text));
}

// Writes a number of a parsed date at out, as its decimal text (with '-'
// for the values that are negative as 32-bit signed numbers), padded with
// '0' on the left to two characters; returns the end.
char* PutPaddedNumber(char* out, std::uint32_t n) {
  if (n < 10) {
    *out++ = '0';
    *out++ = static_cast<char>('0' + n);
    return out;
  }
  if (static_cast<std::int32_t>(n) < 0) {
    *out++ = '-';
    n = 0U - n;
  }
  return FormatDecimal(n, out);
}

// The date text of a parsed value: like FTS-0001 text, but numbers longer
// than two digits are kept whole.
void SetDateTextOf(const DateTime& v, MsgRecord& r) {
  char text[6 * (kMaxDecimalDigits + 1) + 3 + 7];
  char* p = PutPaddedNumber(text, v.day);
  *p++ = ' ';
  const std::string_view month = MonthName(v.month);
  std::memcpy(p, month.data(), month.size());
  p += month.size();
  *p++ = ' ';
  p = PutPaddedNumber(p, v.year % 100);
  *p++ = ' ';
  *p++ = ' ';
  p = PutPaddedNumber(p, v.hour);
  *p++ = ':';
  p = PutPaddedNumber(p, v.minute);
  *p++ = ':';
  p = PutPaddedNumber(p, v.second);
  r.dateText = std::string_view(text, static_cast<std::size_t>(p - text));
}

// What a date text that yields nothing usable reads as, before the clock
// takes its place.
constexpr DateTime kNothingRead{2000, 0, 0, 0, 0, 0};

bool ReadPlainFtsDate(std::string_view t, DateTime& v);

void SettleDates(MsgRecord& r) {
  if (!r.dateText.empty() && r.dateWritten == 0) {
    DateTime plain;
    if (ReadPlainFtsDate(r.dateText, plain) && plain != kNothingRead) {
      // Every number of a plain date is two digits and comes back as the
      // same two digits, so the text written from the value is the text
      // read with the month name in its own letter case ("???" for none).
      r.dateWritten = PackDateTime(plain);
      const std::string_view month = MonthName(plain.month);
      std::memcpy(r.dateText.data() + 3, month.data(), 3);  // every name has three bytes
      return;
    }
    const DateTime value = ParseDateText(r.dateText);
    r.dateWritten = PackDateTime(value);
    SetDateTextOf(value, r);
  } else {
    r.dateText = FormatFtsDate(UnpackDateTime(r.dateWritten));
  }
}

std::uint32_t Number(std::string_view text, int n, const CharSet& delims) {
  return static_cast<std::uint32_t>(StrToInt(Word255(n, text, delims)));
}

// The 1-based character n of text is c.
bool CharIs(std::string_view text, std::size_t n, char c) {
  return text.size() >= n && text[n - 1] == c;
}

// Three bytes upper-cased, in one word.
constexpr std::uint32_t UpperKey(char a, char b, char c) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(UpCase866(a))) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(UpCase866(b))) << 8U |
         static_cast<std::uint32_t>(static_cast<unsigned char>(UpCase866(c))) << 16U;
}

// The month names, each as UpperKey of its three letters.
constexpr std::array<std::uint32_t, kMonthNames.size()> kMonthKeys = [] {
  std::array<std::uint32_t, kMonthNames.size()> keys{};
  for (std::size_t m = 0; m < kMonthNames.size(); ++m) {
    keys[m] = UpperKey(kMonthNames[m][0], kMonthNames[m][1], kMonthNames[m][2]);
  }
  return keys;
}();

// The number of the month whose name equals name in any letter case, or 0.
std::uint32_t MonthOfName(std::string_view name) {
  if (name.size() != 3) return 0;
  const std::uint32_t key = UpperKey(name[0], name[1], name[2]);
  for (std::size_t m = 0; m < kMonthKeys.size(); ++m) {
    if (kMonthKeys[m] == key) return static_cast<std::uint32_t>(m + 1);
  }
  return 0;
}

// The value of the two decimal digits at t[at]; false when they are not
// two digits.
bool ReadTwoDigits(std::string_view t, std::size_t at, std::uint32_t& value) {
  const std::uint32_t high = static_cast<unsigned char>(t[at]) - std::uint32_t{'0'};
  const std::uint32_t low = static_cast<unsigned char>(t[at + 1]) - std::uint32_t{'0'};
  value = high * 10 + low;
  return high <= 9 && low <= 9;
}

// Reads FTS-0001 date text exactly as it is written, "DD Mon YY  HH:MM:SS"
// with every number two digits and a month of three bytes without a blank,
// to what the general parse in ParseDateText gives for it before the clock
// fall-back; false, with v partly written, for any other text.
bool ReadPlainFtsDate(std::string_view t, DateTime& v) {
  if (t.size() != 19 || t[2] != ' ' || t[3] == ' ' || t[4] == ' ' || t[5] == ' ' || t[6] != ' ' ||
      t[9] != ' ' || t[10] != ' ' || t[13] != ':' || t[16] != ':') {
    return false;
  }
  if (!ReadTwoDigits(t, 0, v.day) || !ReadTwoDigits(t, 7, v.year) ||
      !ReadTwoDigits(t, 11, v.hour) || !ReadTwoDigits(t, 14, v.minute) ||
      !ReadTwoDigits(t, 17, v.second)) {
    return false;
  }
  v.month = MonthOfName(t.substr(3, 3));
  v.year += v.year < 80 ? 2000 : 1900;
  return true;
}

}  // namespace

DateTime ParseDateText(std::string_view text) {
  DateTime v;
  if (ReadPlainFtsDate(text, v)) return v == kNothingRead ? GetNow() : v;
  v = {};
  std::string_view monthText;
  if (CharIs(text, 3, ' ')) {
    // FTS-0001: "05 Mar 99  14:02:33".
    v.day = Number(text, 1, kBlank);
    monthText = Word255(2, text, kBlank);
    v.year = Number(text, 3, kBlank);
    const std::string_view time =
        text.substr(std::min<std::size_t>(text.size(), CharIs(text, 11, ' ') ? 11 : 10));
    v.hour = Number(time, 1, kColon);
    v.minute = Number(time, 2, kColon);
    v.second = Number(time, 3, kColonOrBlank);
  } else if (CharIs(text, 4, ' ')) {
    // SEAdog: "Fri  5 Mar 99 14:02".
    const std::string_view date = text.substr(4);
    v.day = Number(date, 1, kBlank);
    monthText = Word255(2, date, kBlank);
    v.year = Number(date, 3, kBlank);
    const std::string_view time = date.substr(std::min<std::size_t>(date.size(), 10));
    v.hour = Number(time, 1, kColon);
    v.minute = Number(time, 2, kColon);
  } else if (CharIs(text, 3, '-')) {
    // Numeric: "05-03-99 14:02:33".
    String255 fields(text);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i] == '-' || fields[i] == ':') fields[i] = ' ';
    }
    v.day = Number(fields, 1, kBlank);
    monthText = MonthName(Number(fields, 2, kBlank));
    v.year = Number(fields, 3, kBlank);
    v.hour = Number(fields, 4, kBlank);
    v.minute = Number(fields, 5, kBlank);
    v.second = Number(fields, 6, kBlank);
  }
  if (v.year < 80) {
    v.year += 2000;
  } else if (v.year < 1900) {
    v.year += 1900;
  }
  v.month = MonthOfName(monthText);
  if (v == kNothingRead) v = GetNow();
  return v;
}

void CutOriginAddress(String255& origin) {
  const std::size_t open = LastOpenParenthesis(origin);
  if (open != std::string_view::npos) CutOriginAt(origin, open);
}

bool ShowsEchomail(const MsgRecord& record) {
  return !record.hadIntl && (record.seenByAddresses || !record.seenBy->items->empty());
}

void CompleteHeader(MsgRecord& record) {
  record.hadMsgId = !record.msgId.empty();
  record.hadIntl = !record.intl.empty();
  FillOrigin(record);
  FillDestination(record);
  FillSidesFromEachOther(record);
  if (record.msgId.empty()) CreateMsgId(record);
  if (record.intl.empty()) CreateIntl(record);
  SettleDates(record);
}

ShortString<8> MsgIdSerial() {
  const ClockReading now = ReadClock();
  const auto u = [](std::int16_t field) { return static_cast<std::uint32_t>(field); };
  std::uint32_t v = u(now.year) * 365u * 86400u + u(now.month) * 30u * 86400u +
                    u(now.day) * 86400u + u(now.hour) * 3600u + u(now.minute) * 60u + u(now.second);
  v = (v << 7) | (u(now.hundredths) & 0x7Fu);
  v += static_cast<std::uint32_t>(Random(65535));
  static constexpr char kHex[] = "0123456789abcdef";
  char digits[8];
  for (int i = 7; i >= 0; --i) {
    digits[i] = kHex[v & 0x0F];
    v >>= 4;
  }
  return ShortString<8>(std::string_view(digits, 8));
}

}  // namespace quib
