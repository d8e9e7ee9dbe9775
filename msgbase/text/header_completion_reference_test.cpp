// CompleteHeader and ParseDateText against a plain model of the same rules
// that copies every word into a string of its own and looks at every source
// whether or not a field is still open, on random records: address texts with
// runs of delimiters, tabs, points, domains and junk, origin lines with
// several or no parentheses, and date texts in every layout, near-misses of
// the FTS-0001 layout among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/msg_record.h"
#include "msgbase/platform/strings.h"
#include "msgbase/text/address.h"
#include "msgbase/text/datetime.h"
#include "msgbase/text/header_completion.h"

namespace quib {
namespace {

// Shorthand for the unset address word, used both by the model and by Maker to mark fields that a
// source may still fill.
constexpr std::uint16_t kU = kUnsetAddress;

// ---- The model ----

// Word n (1-based) of s cut at the bytes of delims, its first 255 bytes.
std::string ModelWord(int n, std::string_view s, std::string_view delims) {
  int count = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    // Runs of delimiters are skipped whole, so an empty word is never counted; with fewer than n
    // words the loop ends and the empty string is returned.
    const std::size_t start = s.find_first_not_of(delims, i);
    if (start == std::string_view::npos) break;
    std::size_t stop = s.find_first_of(delims, start);
    if (stop == std::string_view::npos) stop = s.size();
    // The cut to 255 bytes copies what a short string would hold: a 300-byte word yields its first
    // 255 bytes.
    if (++count == n) return std::string(s.substr(start, std::min<std::size_t>(stop - start, 255)));
    i = stop;
  }
  return {};
}

std::string ModelTrim(const std::string& s) {
  // A string made only of blanks and tabs returns empty here, before find_last_not_of would be
  // used.
  const std::size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::string ModelSubWord(std::string_view text, int outer, std::string_view outerDelims, int inner,
                         std::string_view innerDelims) {
  // Every call in the model passes inner word 1 and single-byte delimiter sets, matching the
  // arguments SubWord takes.
  return ModelTrim(ModelWord(inner, ModelWord(outer, text, outerDelims), innerDelims));
}

// The domain of a MSGID or REPLY whose first word is
// zone:net/node[.point]@domain; empty for any other.
std::string ModelFidoDomain(std::string_view id) {
  static const std::regex kFidoStyle("[0-9]+:[0-9]+/[0-9]+(\\.[0-9]+)?@.*");
  // A value of only blanks puts start at its end, so the first word is empty; when no later blank
  // follows, substr simply takes the rest.
  const std::size_t start = std::min(id.size(), id.find_first_not_of(' '));
  const std::string first(id.substr(start, id.find(' ', start) - start));
  if (!std::regex_match(first, kFidoStyle)) return {};
  // The domain is word 2 at '@' of the whole value, cut at its first blank and trimmed.
  return ModelSubWord(id, 2, "@", 1, " ");
}

bool ModelZoneOrNetUnset(std::uint16_t v) {
  // Zone and net count 0 as unset as well as kU; node and point count only kU.
  return v == 0 || v == kU;
}

void ModelFillFromAddress(std::string_view text, std::string_view delims, std::uint16_t& zone,
                          std::uint16_t& net, std::uint16_t& node) {
  // Text without either ':' or '/' fills nothing, so "5020/1" alone leaves every field open for
  // later sources.
  if (text.find(':') == std::string_view::npos || text.find('/') == std::string_view::npos) return;
  const auto word = [&](int n) {
    // The model reads all three words even when every field is set; the outcome matches because
    // only unset fields take a value. The cast keeps the low 16 bits of StrToInt's result.
    return static_cast<std::uint16_t>(StrToInt(ModelWord(n, text, delims)));
  };
  const std::uint16_t z = word(1);
  const std::uint16_t n = word(2);
  const std::uint16_t f = word(3);
  if (ModelZoneOrNetUnset(zone)) zone = z;
  if (ModelZoneOrNetUnset(net)) net = n;
  if (node == kU) node = f;
}

std::string ModelAddressText(std::uint32_t zone, std::uint32_t net, std::uint32_t node,
                             std::uint32_t point) {
  std::string text = std::to_string(zone) + ":" + std::to_string(net) + "/" + std::to_string(node);
  // A point of 0 is left out: (2, 5020, 1, 0) gives "2:5020/1" and (2, 5020, 1, 3) gives
  // "2:5020/1.3".
  if (point != 0) text += "." + std::to_string(point);
  return text;
}

// n as decimal text of the signed 32-bit value, padded with '0' to two.
std::string ModelPadNumber(std::uint32_t n) {
  // Values with the high bit set print as negative: 0xFFFFFFFF gives "-1", 7 gives "07" and 123
  // stays "123".
  std::string text = std::to_string(static_cast<std::int32_t>(n));
  if (text.size() < 2) text.insert(0, 2 - text.size(), '0');
  return text;
}

// The last two characters of the signed decimal text, padded to two.
std::string ModelTwoDigits(std::uint32_t n) {
  // Keeps the last two characters of the signed text: 1999 gives "99", 5 gives "05", -1 gives "-1"
  // and -123 gives "23".
  std::string text = std::to_string(static_cast<std::int32_t>(n));
  if (text.size() > 2) text.erase(0, text.size() - 2);
  if (text.size() < 2) text.insert(0, 2 - text.size(), '0');
  return text;
}

std::string ModelMonthName(std::uint32_t month) {
  static const char* const kNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return month >= 1 && month <= 12 ? kNames[month - 1] : "???";
}

std::uint32_t ModelMonthOfName(std::string_view name) {
  for (std::uint32_t m = 1; m <= 12; ++m) {
    const std::string month = ModelMonthName(m);
    // Each byte is compared through UpCase866, so "dec" and "DEC" both give 12; a name that is not
    // three bytes long gives 0.
    bool same = name.size() == 3;
    for (std::size_t i = 0; same && i < 3; ++i) {
      same = UpCase866(name[i]) == UpCase866(month[i]);
    }
    if (same) return m;
  }
  return 0;
}

std::uint32_t ModelNumber(std::string_view text, int n, std::string_view delims) {
  return static_cast<std::uint32_t>(StrToInt(ModelWord(n, text, delims)));
}

bool ModelCharIs(std::string_view text, std::size_t n, char c) {
  // The position is 1-based, so ModelCharIs(t, 3, ' ') looks at t[2]; a shorter text gives false.
  return text.size() >= n && text[n - 1] == c;
}

// ParseDateText up to the fall-back to the clock: *now tells whether the
// text yielded nothing usable.
DateTime ModelParseDate(std::string_view text, bool* now) {
  // Only the general parse is modelled, without the plain FTS-0001 shortcut, so agreement here
  // shows that the shortcut gives the same values.
  DateTime v;
  std::string monthText;
  if (ModelCharIs(text, 3, ' ')) {
    v.day = ModelNumber(text, 1, " ");
    monthText = ModelWord(2, text, " ");
    v.year = ModelNumber(text, 3, " ");
    // The time starts at index 11 when the 11th character is a blank, else at 10; both "05 Mar 99
    // 14:02:33" and "05 Mar 99 14:02:33" start it at "14".
    const std::string_view time =
        text.substr(std::min<std::size_t>(text.size(), ModelCharIs(text, 11, ' ') ? 11 : 10));
    v.hour = ModelNumber(time, 1, ":");
    v.minute = ModelNumber(time, 2, ":");
    // Seconds stop at a blank as well, so any text after them is ignored.
    v.second = ModelNumber(time, 3, ": ");
  } else if (ModelCharIs(text, 4, ' ')) {
    // Drops the weekday and its blank: "Fri  5 Mar 99 14:02" leaves " 5 Mar 99 14:02", whose time
    // begins at index 10; no seconds are read.
    const std::string_view date = text.substr(4);
    v.day = ModelNumber(date, 1, " ");
    monthText = ModelWord(2, date, " ");
    v.year = ModelNumber(date, 3, " ");
    const std::string_view time = date.substr(std::min<std::size_t>(date.size(), 10));
    v.hour = ModelNumber(time, 1, ":");
    v.minute = ModelNumber(time, 2, ":");
  } else if (ModelCharIs(text, 3, '-')) {
    // Only the first 255 bytes are kept, as the String255 copy in ParseDateText holds.
    std::string fields(text.substr(0, 255));
    for (char& c : fields) {
      if (c == '-' || c == ':') c = ' ';
    }
    v.day = ModelNumber(fields, 1, " ");
    monthText = ModelMonthName(ModelNumber(fields, 2, " "));
    v.year = ModelNumber(fields, 3, " ");
    v.hour = ModelNumber(fields, 4, " ");
    v.minute = ModelNumber(fields, 5, " ");
    v.second = ModelNumber(fields, 6, " ");
  }
  // Two-digit years become 20xx below 80 and 19xx otherwise: 5 gives 2005 and 99 gives 1999; 1999
  // itself stays.
  if (v.year < 80) {
    v.year += 2000;
  } else if (v.year < 1900) {
    v.year += 1900;
  }
  v.month = ModelMonthOfName(monthText);
  *now = v == DateTime{2000, 0, 0, 0, 0, 0};
  return v;
}

// Cuts the last parenthesised part off origin (leaving a blank when nothing
// else is left) and returns it from its first blank on.
std::string ModelCutOriginAddress(String255& origin) {
  std::string tail;
  const std::string text(origin.view());
  // A plain rfind on a std::string copy, where CutOriginAddress finds the '(' eight bytes at a
  // time.
  const std::size_t open = text.rfind('(');
  if (open != std::string::npos) {
    tail = text.substr(open);
    origin = text.substr(0, open);
    if (origin.empty()) origin = " ";
    const std::size_t blank = tail.find(' ');
    // "X (2:5020/1)" cuts origin to "X " and returns "(2:5020/1)" whole, since it has no blank;
    // "(a b)" returns " b)".
    if (blank != std::string::npos) tail.erase(0, blank);
  }
  return tail;
}

// What the model gives besides the record: whether the date came from the
// clock and, for a created MSGID, how long its text is before the serial.
struct ModelNotes {
  // Set when the date text parses to nothing usable, so the real result came from the clock and
  // cannot be compared.
  bool dateFromClock = false;
  // Zero when the record already had a MSGID; otherwise the length of the address, domain and
  // blank, the fixed part of a created MSGID.
  std::size_t msgIdPrefix = 0;
};

ModelNotes ModelCompleteHeader(MsgRecord& r) {
  ModelNotes notes;
  // Recorded before anything is filled or created, so the flags say what the message itself
  // carried.
  r.hadMsgId = !r.msgId.empty();
  r.hadIntl = !r.intl.empty();
  // Origin.
  ModelFillFromAddress(ModelSubWord(r.intl.view(), 2, " ", 1, "@"), ".:/@", r.origZone, r.origNet,
                       r.origNode);
  const std::string fromMsgId = ModelSubWord(r.msgId.view(), 1, " ", 1, "@");
  // MSGID fills after INTL, so INTL wins wherever both give a value.
  ModelFillFromAddress(fromMsgId, ".:/@", r.origZone, r.origNet, r.origNode);
  if (r.origPoint == kU && fromMsgId.find('.') != std::string::npos) {
    // The point is word 4 of the MSGID address, taken only when that address has a '.' and the
    // point is unset: "2:5020/1.7" gives 7.
    r.origPoint = static_cast<std::uint16_t>(StrToInt(ModelWord(4, fromMsgId, ".:/@")));
  }
  if (r.origDomain.empty()) r.origDomain = ModelFidoDomain(r.msgId.view());
  const std::string tail = ModelCutOriginAddress(r.origin);
  // The origin line's address comes last among origin sources; with '(' and ')' as delimiters,
  // "(2:5020/1)" splits into 2, 5020 and 1.
  ModelFillFromAddress(tail, ".(:/)", r.origZone, r.origNet, r.origNode);
  if (r.origPoint == kU) r.origPoint = 0;
  // Destination.
  ModelFillFromAddress(ModelSubWord(r.intl.view(), 1, " ", 1, "@"), ".:/@", r.destZone, r.destNet,
                       r.destNode);
  ModelFillFromAddress(ModelSubWord(r.replyId.view(), 1, " ", 1, "@"), ".:/@", r.destZone,
                       r.destNet, r.destNode);
  // No source fills the destination point, so an unset one always becomes 0.
  if (r.destPoint == kU) r.destPoint = 0;
  if (r.destDomain.empty()) r.destDomain = ModelFidoDomain(r.replyId.view());
  // With no domain of its own or in REPLY, the destination takes the origin's domain, which is
  // settled by this point.
  if (r.destDomain.empty()) r.destDomain = r.origDomain;
  // Each side from the other.
  if (ModelZoneOrNetUnset(r.destZone)) r.destZone = r.origZone;
  if (ModelZoneOrNetUnset(r.origZone)) r.origZone = r.destZone;
  if (ModelZoneOrNetUnset(r.destNet)) r.destNet = r.origNet;
  if (ModelZoneOrNetUnset(r.origNet)) r.origNet = r.destNet;
  if (r.destNode == kU) r.destNode = r.origNode;
  if (r.origNode == kU) r.origNode = r.destNode;
  // Zones still unset on both sides take kDefaultZone; nets and nodes get no default.
  if (ModelZoneOrNetUnset(r.destZone)) r.destZone = kDefaultZone;
  if (ModelZoneOrNetUnset(r.origZone)) r.origZone = kDefaultZone;
  // MSGID and INTL.
  if (r.msgId.empty()) {
    std::string id = ModelAddressText(r.origZone, r.origNet, r.origNode, r.origPoint);
    if (!r.origDomain.empty()) id += "@" + std::string(r.origDomain.view());
    id += " ";
    notes.msgIdPrefix = id.size();
    // Eight zeros stand where the fresh serial goes; the test compares only the prefix and the
    // length.
    r.msgId = id + "00000000";
  }
  if (r.intl.empty()) {
    // INTL names the destination, then the origin, without points and with a trailing blank, as in
    // "2:5020/1 2:5020/2 ".
    r.intl = ModelAddressText(r.destZone, r.destNet, r.destNode, 0) + " " +
             ModelAddressText(r.origZone, r.origNet, r.origNode, 0) + " ";
  }
  // Dates.
  if (!r.dateText.empty() && r.dateWritten == 0) {
    const DateTime v = ModelParseDate(r.dateText.view(), &notes.dateFromClock);
    r.dateWritten = PackDateTime(v);
    // Numbers are padded to two but never cut here: year 2105 writes "05" after % 100, yet day 123
    // writes "123".
    r.dateText = ModelPadNumber(v.day) + " " + ModelMonthName(v.month) + " " +
                 ModelPadNumber(v.year % 100) + "  " + ModelPadNumber(v.hour) + ":" +
                 ModelPadNumber(v.minute) + ":" + ModelPadNumber(v.second);
  } else {
    const DateTime v = UnpackDateTime(r.dateWritten);
    // Here each number keeps only its last two characters, the rule a later test checks on
    // FormatFtsDate alone.
    r.dateText = ModelTwoDigits(v.day) + " " + ModelMonthName(v.month) + " " +
                 ModelTwoDigits(v.year) + "  " + ModelTwoDigits(v.hour) + ":" +
                 ModelTwoDigits(v.minute) + ":" + ModelTwoDigits(v.second);
  }
  return notes;
}

// ---- Random inputs ----

class Maker {
 public:
  // A fixed seed makes every run of a test draw the same inputs.
  explicit Maker(std::uint32_t seed) : random_(seed) {}

  std::size_t Below(std::size_t n) {
    // n must be at least 1; Below(1) is always 0.
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }
  bool OneIn(std::size_t n) { return Below(n) == 0; }
  template <typename T, std::size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(N)];
  }

  std::uint16_t Word() {
    // Weighted toward unset, zero and a few usual values; one draw in five is uniform over all
    // 16-bit values.
    static constexpr std::uint16_t kWords[] = {kU, kU, kU, 0, 0, 1, 2, 345, 5020, 65534};
    return OneIn(5) ? static_cast<std::uint16_t>(Below(65536)) : Pick(kWords);
  }

  std::string Number() {
    // Values at and past the 16- and 32-bit limits, with leading zeros, signs, a '$' prefix,
    // blanks and a high byte; "123456789" is the longest all-digit word that AddressNumbers reads
    // without StrToInt.
    static constexpr std::string_view kNumbers[] = {
        "2",          "5020",       "0",          "65535",        "65536",
        "99999",      "007",        "-3",         "+4",           "$1F",
        "x",          "",           " 6",         "7 ",           "123456789",
        "999999999",  "1234567890", "4294967296", "000000000005", "2147483648",
        "2147483649", "9999999999", "5\xb5"};
    return std::string(Pick(kNumbers));
  }

  // An address text, well formed or with parts missing, doubled delimiters,
  // blanks, tabs and junk.
  std::string Address() {
    static constexpr std::string_view kJunk[] = {" ",  "\t", "@", "::",   "//",
                                                 "..", "(",  ")", "\xe0", "x"};
    std::string text;
    // Each part is left out one time in eight, so some texts lack ':' or '/' and fill nothing.
    if (!OneIn(8)) text += Number() + ":";
    if (!OneIn(8)) text += Number() + "/";
    if (!OneIn(8)) text += Number();
    if (OneIn(2)) text += "." + Number();
    if (OneIn(3)) text += "@" + std::string(OneIn(2) ? "fidonet" : "net.example");
    for (std::size_t n = Below(3); n > 0; --n) {
      // Junk can land at either end too, since Below(size + 1) can return size.
      text.insert(Below(text.size() + 1), Pick(kJunk));
    }
    return text;
  }

  // An INTL, MSGID or REPLY value.
  std::string Kludge() {
    // One draw in six each gives empty, two addresses, or an Internet-style id; the rest give an
    // address and a serial, sometimes after a leading blank or before a tab.
    switch (Below(6)) {
      case 0:
        return "";
      case 1:
        return Address() + " " + Address();
      case 2:
        return "<abc@example.org> 1";
      default:
        return std::string(OneIn(6) ? " " : "") + Address() + (OneIn(4) ? "\t" : " ") + "1a2b3c4d";
    }
  }

  std::string Origin() {
    static constexpr std::string_view kTexts[] = {
        "My BBS", "", "A (b) c", "Node (City,", "\t x \t", "(", "Best BBS (Moscow) - welcome"};
    std::string text(Pick(kTexts));
    // Appends no address, a closed one, an unclosed one, or two addresses in one pair of
    // parentheses, possibly followed by a blank.
    switch (Below(4)) {
      case 0:
        break;
      case 1:
        text += " (" + Address() + ")";
        break;
      case 2:
        text += "(" + Address();
        break;
      default:
        text += " (" + Address() + " " + Address() + ")" + (OneIn(2) ? " " : "");
        break;
    }
    return text;
  }

  std::string Domain() {
    // Three draws in five give no domain, so the MSGID and REPLY domains get used.
    static constexpr std::string_view kDomains[] = {"", "", "", "fidonet",
                                                    "a-domain-name-that-is-rather-long"};
    return std::string(Pick(kDomains));
  }

  // Date text in any of the layouts, often slightly broken.
  std::string Date() {
    static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May",         "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov",         "Dec",
                                                   "dec", "MAR", "Foo", "M r", "\xe0\xa0\xad"};
    static constexpr std::string_view kDays[] = {"Mon", "Fri", "Sun"};
    static constexpr std::string_view kBytes[] = {" ", ":", "-", "0", "9", "a", "\xff", "$", "+"};
    std::string text;
    // Half the draws are FTS-0001, a sixth SEAdog, a sixth numeric, and a sixth up to 21 random
    // bytes.
    switch (Below(6)) {
      case 0:
      case 1:
      case 2:
        text = TwoDigits() + " " + std::string(Pick(kMonths)) + " " + TwoDigits() + "  " +
               TwoDigits() + ":" + TwoDigits() + ":" + TwoDigits();
        break;
      case 3:
        text = std::string(Pick(kDays)) + " " + (OneIn(2) ? " " + Digit() : TwoDigits()) + " " +
               std::string(Pick(kMonths)) + " " + TwoDigits() + " " + TwoDigits() + ":" +
               TwoDigits();
        break;
      case 4:
        text = TwoDigits() + "-" + TwoDigits() + "-" + TwoDigits() + " " + TwoDigits() + ":" +
               TwoDigits() + ":" + TwoDigits();
        break;
      default:
        for (std::size_t n = Below(22); n > 0; --n)
          text += Pick(kBytes);
        break;
    }
    // Half the texts then get up to two single-byte insertions, deletions or replacements, making
    // near-misses of each layout.
    for (std::size_t n = OneIn(2) ? Below(3) : 0; n > 0; --n) {
      switch (Below(3)) {
        case 0:
          text.insert(Below(text.size() + 1), Pick(kBytes));
          break;
        case 1:
          if (!text.empty()) text.erase(Below(text.size()), 1);
          break;
        default:
          if (!text.empty()) text.replace(Below(text.size()), 1, Pick(kBytes));
          break;
      }
    }
    return text;
  }

 private:
  std::string Digit() { return std::string(1, static_cast<char>('0' + Below(10))); }
  // One time in twenty a number has one digit, which the plain FTS-0001 reader must reject.
  std::string TwoDigits() { return OneIn(20) ? Digit() : Digit() + Digit(); }

  std::mt19937 random_;
};

struct Addresses {
  // The eight address words in one value, so a single ASSERT_EQ compares them and prints them all
  // on failure.
  std::uint16_t words[8];
  friend bool operator==(const Addresses&, const Addresses&) = default;
};

Addresses AddressWordsOf(const MsgRecord& r) {
  return {{r.origZone, r.origNet, r.origNode, r.origPoint, r.destZone, r.destNet, r.destNode,
           r.destPoint}};
}

std::ostream& operator<<(std::ostream& os, const Addresses& a) {
  for (const std::uint16_t w : a.words)
    os << w << ' ';
  return os;
}

// ---- The tests ----

TEST(CompleteHeaderModelTest, AgreesWithTheModelOnRandomRecords) {
  Maker maker(20261217);
  MsgRecord record;
  MsgRecord model;
  for (int round = 0; round < 30000; ++round) {
    // The records are reused across rounds, so each round starts from ClearHeader.
    record.ClearHeader();
    record.origZone = maker.Word();
    record.origNet = maker.Word();
    record.origNode = maker.Word();
    record.origPoint = maker.Word();
    record.destZone = maker.Word();
    record.destNet = maker.Word();
    record.destNode = maker.Word();
    record.destPoint = maker.Word();
    record.intl = maker.Kludge();
    record.msgId = maker.Kludge();
    record.replyId = maker.Kludge();
    record.origin = maker.Origin();
    record.origDomain = maker.Domain();
    record.destDomain = maker.Domain();
    record.dateText = maker.Date();
    // Three records in four keep dateWritten 0, so their date text is parsed.
    record.dateWritten = maker.OneIn(4) ? static_cast<std::uint32_t>(maker.Below(0xFFFFFFFF)) : 0;

    model.ClearHeader();
    // Only the MsgHeader part is copied, giving the model the same starting header.
    static_cast<MsgHeader&>(model) = static_cast<const MsgHeader&>(record);
    const std::string before = "intl '" + record.intl.str() + "' msgId '" + record.msgId.str() +
                               "' replyId '" + record.replyId.str() + "' origin '" +
                               record.origin.str() + "' date '" + record.dateText.str() + "'";
    SCOPED_TRACE(before);

    const ModelNotes notes = ModelCompleteHeader(model);
    CompleteHeader(record);

    ASSERT_EQ(AddressWordsOf(record), AddressWordsOf(model));
    ASSERT_EQ(record.origDomain.view(), model.origDomain.view());
    ASSERT_EQ(record.destDomain.view(), model.destDomain.view());
    ASSERT_EQ(record.origin.view(), model.origin.view());
    ASSERT_EQ(record.intl.view(), model.intl.view());
    ASSERT_EQ(record.hadMsgId, model.hadMsgId);
    ASSERT_EQ(record.hadIntl, model.hadIntl);
    if (notes.msgIdPrefix == 0) {
      ASSERT_EQ(record.msgId.view(), model.msgId.view());
    } else {
      // A created MSGID: the same address and length; the serial is fresh.
      ASSERT_EQ(record.msgId.size(), model.msgId.size());
      // When the short string cuts a created MSGID, the prefix can be longer than what is kept, so
      // the comparison stops at the stored size.
      const std::size_t fixed = std::min(notes.msgIdPrefix, model.msgId.size());
      ASSERT_EQ(record.msgId.view().substr(0, fixed), model.msgId.view().substr(0, fixed));
    }
    // Dates from the clock are not compared, since the model never reads the clock.
    if (!notes.dateFromClock) {
      ASSERT_EQ(record.dateWritten, model.dateWritten);
      ASSERT_EQ(record.dateText.view(), model.dateText.view());
    }
  }
}

TEST(CompleteHeaderModelTest, CutOriginAddressAgreesWithTheModel) {
  Maker maker(77);
  // Origin lines as the other tests make them, and texts of any length up
  // to 255 made of '(' and the bytes next to it in value, 0x01 and '(' with
  // the high bit set, so that a '(' stands at every position of an
  // eight-byte block, or nowhere.
  static constexpr std::string_view kBytes[] = {"(", ")", "'", "\x01", "\xa8", " ", "x", "\x80"};
  for (int round = 0; round < 40000; ++round) {
    String255 origin;
    if (round % 2 == 0) {
      origin = maker.Origin();
    } else {
      // Lengths run from 0 to 255, so every tail of under eight bytes after the block scan is
      // tried.
      std::string text(maker.Below(256), 'x');
      for (char& c : text)
        c = maker.Pick(kBytes)[0];
      if (maker.OneIn(2)) {
        // Half of these keep at most one '(', so a single '(' or none stands at every offset of an
        // eight-byte block.
        for (char& c : text)
          c = c == '(' ? 'x' : c;  // at most one '(' or none
        if (!text.empty() && maker.OneIn(2)) text[maker.Below(text.size())] = '(';
      }
      origin = text;
    }
    String255 model = origin;
    SCOPED_TRACE(::testing::PrintToString(origin.str()));
    ModelCutOriginAddress(model);
    CutOriginAddress(origin);
    ASSERT_EQ(origin.view(), model.view());
  }
}

TEST(CompleteHeaderModelTest, ParseDateTextAgreesWithTheModel) {
  Maker maker(1999);
  // Empty text, the plain layout, and near-misses by a trailing blank, a short number or a tab,
  // which the plain reader must reject and leave to the general parse.
  std::vector<std::string> texts = {"",
                                    "05 Mar 99  14:02:33",
                                    "05 Mar 99  14:02:33 ",
                                    "05 Mar 99  14:02:3",
                                    "5 Mar 99  14:02:33",
                                    "05 Mar 99  1:02:33",
                                    "05 Mar 99 \t14:02:33"};
  for (int i = 0; i < 50000; ++i)
    texts.push_back(maker.Date());
  // Longer than a short string: words at and past the 255-byte cut.
  for (const std::size_t n : {250, 254, 255, 256, 300}) {
    // Words of 250 to 300 bytes check that the model's 255-byte cut agrees with Word255 and the
    // String255 copy.
    texts.push_back("05 " + std::string(n, 'M') + " 99  14:02:33");
    texts.push_back("05-" + std::string(n, '0') + "3-99 14:02:33");
    texts.push_back("05 Mar 99  14:02:" + std::string(n, '0') + "7");
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE("'" + text + "'");
    bool fromClock = false;
    const DateTime before = GetNow();
    const DateTime got = ParseDateText(text);
    const DateTime after = GetNow();
    const DateTime want = ModelParseDate(text, &fromClock);
    if (fromClock) {
      // When the model reports the clock, the result must lie between two clock readings taken
      // around the call.
      ASSERT_GE(PackDateTime(got), PackDateTime(before));
      ASSERT_LE(PackDateTime(got), PackDateTime(after));
    } else {
      ASSERT_EQ(got, want);
    }
  }
}

TEST(CompleteHeaderModelTest, FormatFtsDateKeepsTheLastTwoDigitsOfAnyValue) {
  Maker maker(5);
  // The top edge values print as negative numbers: 0xFFFFFFF7 is -9 and keeps "-9", 0xFFFFFFF6 is
  // -10 and keeps "10", 0xFFFFFF9C keeps "00".
  const std::uint32_t kEdges[] = {0,          1,          9,          10,         99,
                                  100,        1999,       2107,       0x7FFFFFFF, 0x80000000,
                                  0xFFFFFFFF, 0xFFFFFFF6, 0xFFFFFFF7, 0xFFFFFF9C, 0xFFFFFF9D};
  for (int i = 0; i < 20000; ++i) {
    const auto field = [&] {
      return maker.OneIn(3)
                 ? maker.Pick(kEdges)
                 : static_cast<std::uint32_t>(maker.Below(0xFFFFFFFF)) >> maker.Below(32);
    };
    DateTime v;
    v.year = field();
    v.month = static_cast<std::uint32_t>(maker.Below(15));
    v.day = field();
    v.hour = field();
    v.minute = field();
    v.second = field();
    const std::string want = ModelTwoDigits(v.day) + " " + ModelMonthName(v.month) + " " +
                             ModelTwoDigits(v.year) + "  " + ModelTwoDigits(v.hour) + ":" +
                             ModelTwoDigits(v.minute) + ":" + ModelTwoDigits(v.second);
    ASSERT_EQ(FormatFtsDate(v).view(), want) << v.year << ' ' << v.day << ' ' << v.hour;
  }
}

TEST(CompleteHeaderModelTest, AddressTextAgreesWithTheModel) {
  Maker maker(11);
  for (int i = 0; i < 20000; ++i) {
    const std::uint16_t w[4] = {maker.Word(), maker.Word(), maker.Word(), maker.Word()};
    // Points of 0 must be left out and words printed as unsigned decimal, unset ones as 65535.
    ASSERT_EQ(AddressText(w[0], w[1], w[2], w[3]).view(), ModelAddressText(w[0], w[1], w[2], w[3]));
  }
}

}  // namespace
}  // namespace quib
