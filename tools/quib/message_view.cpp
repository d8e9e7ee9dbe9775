/*
 * Formats message records for quib's list and show output. RecordText decodes each record's names,
 * subject, area and stored text to UTF-8. AppendColumn and RightAligned fit those texts into the
 * fixed columns of a list line. Readable rewrites stored line ends for show's view. FlagWords,
 * DateOf and the address helpers are shared by both views and by the article code. ShowText clears
 * made-up kludges from the record before writing its text, so it changes the record it is given.
 * FindTzUtc returns a view into the record's kludge list, so the record must outlive the result.
 */
#include "tools/quib/message_view.h"

#include <array>
#include <charconv>

#include "msgbase/platform/stream.h"
#include "msgbase/platform/strings.h"
#include "msgbase/text/datetime.h"
#include "msgbase/text/flags.h"
#include "msgbase/text/text_writer.h"

namespace quib::cli {
namespace {

// Column widths of a list line; the date width of 19 is the length of an FTS date text such as "01
// Jan 24  12:34:56".
constexpr std::size_t kFromWidth = 20;
constexpr std::size_t kToWidth = 20;
constexpr std::size_t kSubjectWidth = 30;
constexpr std::size_t kDateWidth = 19;
constexpr std::size_t kNumberWidth = 6;

// A UTF-8 continuation byte has the bit pattern 10xxxxxx, so it is part of the previous character
// and does not start a new column.
bool IsContinuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U;
}

// utf8 cut or padded with blanks to width characters.
// Appends utf8 as a column of width characters: cut or padded with blanks,
// control characters (which would break the line) as blanks.
void AppendColumn(std::string& out, std::string_view utf8, std::size_t width) {
  std::size_t chars = 0;
  // Characters are counted at their lead bytes, so the loop stops only at the lead byte of the
  // character past width. The continuation bytes of the last character kept are still copied:
  // "héllo" at width 3 gives "hél".
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (!IsContinuation(utf8[i])) {
      if (chars == width) break;
      ++chars;
    }
    const auto byte = static_cast<unsigned char>(utf8[i]);
    // Continuation and lead bytes are all 0x80 or more, so only single-byte controls are turned
    // into blanks and a multibyte character is never broken.
    out += byte < 0x20 || byte == 0x7F ? ' ' : utf8[i];
  }
  // chars never exceeds width, so the padding count cannot wrap; a short text such as "ab" at
  // width 5 gets three blanks.
  out.append(width - chars, ' ');
}

// Text at least width bytes long is returned whole rather than cut.
std::string RightAligned(std::string_view text, std::size_t width) {
  return text.size() >= width ? std::string(text)
                              : std::string(width - text.size(), ' ') + std::string(text);
}

std::string Word(std::uint16_t value) {
  return value == kUnsetAddress ? "?" : std::to_string(value);
}

// The stored text of record as show prints it: CR, LF, CR LF and LF CR
// line ends become '\n', a ^A at a line start becomes '@', a last line
// without an end gets one.
std::string Readable(std::string_view stored) {
  std::string out;
  out.reserve(stored.size() + 1);
  bool lineStart = true;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const char c = stored[i];
    if (c == '\r' || c == '\n') {
      out += '\n';
      const char pair = c == '\r' ? '\n' : '\r';
      // Only the opposite character is swallowed, which is what keeps a doubled CR or LF as an
      // empty line.
      if (i + 1 < stored.size() && stored[i + 1] == pair) ++i;
      lineStart = true;
      continue;
    }
    out += lineStart && c == '\x01' ? '@' : c;
    lineStart = false;
  }
  if (!lineStart) out += '\n';
  return out;
}

// Pads the label so that the value starts after 10 characters: "Message:" gets two blanks and
// "From:" gets five. Labels must be at most 9 bytes, or the size_t blank count wraps.
void HeaderLine(std::string& out, std::string_view label, std::string_view value) {
  out += label;
  out += ':';
  out.append(9 - label.size(), ' ');
  out += value;
  out += '\n';
}

}  // namespace

std::string AddressText(std::uint16_t zone, std::uint16_t net, std::uint16_t node,
                        std::uint16_t point) {
  std::string text;
  if (zone != kUnsetAddress) {
    text += std::to_string(zone);
    text += ':';
  }
  text += Word(net);
  text += '/';
  text += Word(node);
  // A point of 0 is the node itself, so it is left out like an unset one: 1:2/3.0 prints as
  // "1:2/3".
  if (point != 0 && point != kUnsetAddress) {
    text += '.';
    text += std::to_string(point);
  }
  return text;
}

std::string OrigAddress(const MsgRecord& r) {
  return AddressText(r.origZone, r.origNet, r.origNode, r.origPoint);
}

std::string DestAddress(const MsgRecord& r) {
  return AddressText(r.destZone, r.destNet, r.destNode, r.destPoint);
}

std::vector<std::string_view> FlagWords(const MsgRecord& record) {
  std::vector<std::string_view> words;
  for (int i = 0; i < kFlagSetSize; ++i) {
    const std::string_view word = FlagWord(i);
    if (record.flagSet[static_cast<std::size_t>(i)] && !word.empty()) {
      // The last character of each flag word is dropped; the header describes it as the word's
      // trailing blank.
      words.push_back(word.substr(0, word.size() - 1));
    }
  }
  return words;
}

std::string DateOf(const MsgRecord& record) {
  // The stored date text wins over the packed written date, so the text is shown as the message
  // carries it.
  if (!record.dateText.empty()) return record.dateText.str();
  if (record.dateWritten != 0) return FormatFtsDate(UnpackDateTime(record.dateWritten)).str();
  return {};
}

void ForgetMadeUpKludges(MsgRecord& record) {
  if (!record.hadMsgId) record.msgId.Clear();
  if (!record.hadIntl) record.intl.Clear();
}

bool IsDeleted(const MsgRecord& record) {
  return (record.attr & kAttrDeleted) != 0;
}

void AppendListLine(std::string& line, std::int32_t n, MsgRecord& record, const RecordText& text) {
  std::array<char, 16> number{};
  // 16 bytes hold any int32 in decimal, sign included, so to_chars cannot run out of room here.
  const auto [end, error] = std::to_chars(number.data(), number.data() + number.size(), n);
  const auto digits = static_cast<std::size_t>(end - number.data());
  if (digits < kNumberWidth) line.append(kNumberWidth - digits, ' ');
  line.append(number.data(), digits);
  // One scratch buffer serves all three Utf8 calls. This works because AppendColumn copies each
  // view before the next call overwrites scratch.
  std::string scratch;
  line += "  ";
  AppendColumn(line, text(DateOf(record)), kDateWidth);
  line += "  ";
  AppendColumn(line, text.Utf8(record.fromName.view(), scratch), kFromWidth);
  line += "  ";
  AppendColumn(line, text.Utf8(record.toName.view(), scratch), kToWidth);
  line += "  ";
  AppendColumn(line, text.Utf8(record.subject.view(), scratch), kSubjectWidth);
  line += "  ";
  const std::vector<std::string_view> words = FlagWords(record);
  if (words.empty()) line += '-';
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) line += ',';
    line += words[i];
  }
  line += "  ";
  // The size is printed unpadded as the last column, so it does not need to line up.
  const auto [sizeEnd, sizeError] =
      std::to_chars(number.data(), number.data() + number.size(), record.text->GetSize());
  line.append(number.data(), sizeEnd);
  line += '\n';
}

std::string Summary(const MsgRecord& record, const RecordText& text) {
  return text(record.fromName.view()) + " -> " + text(record.toName.view()) + ": " +
         text(record.subject.view());
}

std::string DeletedListLine(std::int32_t n) {
  return RightAligned(std::to_string(n), kNumberWidth) + "  (deleted)\n";
}

std::string TerminalSafe(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    // Tab and '\n' are kept because they only move within or between lines. The XOR with 0x40
    // gives caret form, for example ESC (0x1B) as "^[" and DEL (0x7F) as "^?".
    const bool control = (byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F;
    if (control) {
      out += '^';
      out += static_cast<char>(byte ^ 0x40U);
    } else if (byte == 0xC2 && i + 1 < utf8.size() &&
               static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      const auto c1 = static_cast<unsigned char>(utf8[++i]);
      out += "<U+00";
      out += kHex[c1 >> 4U];
      out += kHex[c1 & 0x0FU];
      out += '>';
    } else {
      out += utf8[i];
    }
  }
  return out;
}

std::string ShowText(std::int32_t n, std::int32_t count, MsgRecord& record,
                     const RecordText& text) {
  std::string out;
  HeaderLine(out, "Message", std::to_string(n) + " of " + std::to_string(count));
  if (!record.area.empty()) HeaderLine(out, "Area", text(record.area.view()));
  HeaderLine(out, "From", text(record.fromName.view()) + ", " + OrigAddress(record));
  HeaderLine(out, "To", text(record.toName.view()) + ", " + DestAddress(record));
  HeaderLine(out, "Subject", text(record.subject.view()));
  HeaderLine(out, "Date", DateOf(record));
  const std::vector<std::string_view> words = FlagWords(record);
  if (!words.empty()) {
    std::string joined;
    for (const std::string_view word : words) {
      if (!joined.empty()) joined += ' ';
      joined += word;
    }
    HeaderLine(out, "Flags", joined);
  }
  HeaderLine(out, "Charset", text.charset());
  out += '\n';
  // This must come before WriteMessageText so that a MSGID or INTL the read invented is not
  // written into the shown text.
  ForgetMadeUpKludges(record);
  MemoryStream stored;
  WriteMessageText(record, stored);
  // The whole stored text is decoded in the record's charset first, and only then are its line
  // ends normalised.
  out += Readable(text(stored.view()));
  return out;
}

std::optional<TzUtcValue> FindTzUtc(const MsgRecord& record) {
  constexpr std::string_view kKeyword = "TZUTC:";
  // Only the first kludge that starts with TZUTC: counts. A malformed value there returns none
  // even if a later TZUTC kludge is well formed.
  for (const KludgePair* pair : *record.kludges) {
    std::string_view v = pair->value();
    if (v.size() < kKeyword.size() ||
        !SameBytes(v.data(), kKeyword.data(), kKeyword.size(), false)) {
      continue;
    }
    v.remove_prefix(kKeyword.size());
    while (!v.empty() && v.front() == ' ')
      v.remove_prefix(1);
    while (!v.empty() && v.back() == ' ')
      v.remove_suffix(1);
    char sign = '+';
    if (!v.empty() && (v.front() == '-' || v.front() == '+')) {
      sign = v.front();
      v.remove_prefix(1);
    }
    // After trimming blanks and the sign, exactly four digits must remain: " -0300 " gives sign
    // '-' and digits "0300", while "+300" gives none.
    if (v.size() != 4 || v.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    return TzUtcValue{sign, v};
  }
  return std::nullopt;
}

}  // namespace quib::cli
