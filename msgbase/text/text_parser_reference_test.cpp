// ParseMessageText against a slow model of the same rules that reads the
// text one byte at a time through the stream interface, on random texts made
// of line ends, zero bytes, kludge marks and control-line keywords.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "msgbase/msg_record.h"
#include "msgbase/platform/strings.h"
#include "msgbase/text/text_parser.h"

namespace quib {
namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';

// Only CR and LF end a line; a zero byte is an ordinary character both here and in the line kept.
bool IsBreak(char c) {
  return c == kCr || c == kLf;
}

// Reads one line forward into line, keeping its first 255 characters, and steps over its line end,
// taking CR LF or LF CR as one end but CR CR or LF LF as two. At the end of the text the stream's
// failure is cleared and the position set to the size, which the caller's GetPos() == GetSize()
// test relies on. From 0 in the text a, CR, LF, b it gives "a" and leaves the position at 3.
void ModelReadLine(MemoryStream& s, std::string& line) {
  line.clear();
  char c = 0;
  for (;;) {
    s.Read(&c, 1);
    if (!s.ok() || IsBreak(c)) break;
    if (line.size() < 255) line.push_back(c);
  }
  if (s.ok()) {
    char c2 = 0;
    s.Read(&c2, 1);
    if ((c == kCr && c2 != kLf) || (c == kLf && c2 != kCr)) s.Seek(s.GetPos() - 1);
  }
  if (!s.ok()) {
    s.Reset();
    s.Seek(s.GetSize());
  }
}

// Steps back one byte and reads it, leaving the position on it.
char StepBack(MemoryStream& s) {
  char c = 0;
  s.Seek(s.GetPos() - 1);
  s.Read(&c, 1);
  s.Seek(s.GetPos() - 1);
  return c;
}

// Reads upwards the line that ends at the current position; bytes are prepended and the line cut
// back to 255 after each one, so it keeps the line's first 255 characters, like the forward read.
// The position is left on the line end above the line, on the first byte of a CR LF or LF CR pair.
// In "Hello" CR " * Origin: o", from 18, it gives " * Origin: o" and position 5, the CR.
void ModelReadLineBackward(MemoryStream& s, std::string& line) {
  line.clear();
  if (!s.ok()) return;
  char c = 0;
  if (s.GetPos() > 0) {
    do {
      c = StepBack(s);
      if (s.ok() && !IsBreak(c)) {
        line.insert(line.begin(), c);
        if (line.size() > 255) line.resize(255);
      }
    } while (s.GetPos() != 0 && s.ok() && !IsBreak(c));
  }
  if (s.ok()) {
    const char c2 = StepBack(s);
    if ((c == kCr && c2 != kLf) || (c == kLf && c2 != kCr)) s.Seek(s.GetPos() + 1);
  }
  if (!s.ok()) {
    s.Reset();
    s.Seek(s.GetSize());
  }
}

// Both sides are upper-cased before the prefix compare, so the lower-case and " * ORIGIN: " pieces
// are recognised too.
bool Matches(const std::string& line, std::string_view keyword) {
  return line.size() >= keyword.size() &&
         UpperStr(std::string_view(line).substr(0, keyword.size())) == UpperStr(keyword);
}

using Range = std::pair<std::int32_t, std::int32_t>;

// Cuts are ranges whose bytes from first - 1 up to second are removed. Top ranges are stored as
// (start + 1, end), so a whole top line goes with its line end. The uppermost bottom range gets 2
// added at the end, so the first byte of the line end above the bottom block stays in the body.
void ModelParse(MsgRecord& r) {
  MemoryStream& s = *r.text;
  std::vector<Range> cuts;
  for (;;) {
    const std::int32_t size = s.GetSize();
    char b = 0;
    s.Seek(size - 1);
    s.Read(&b, 1);
    // An empty text makes the read fail and ends the loop; otherwise zero bytes go one at a time
    // until the last byte is not zero.
    if (!s.ok() || b != 0) break;
    s.Seek(size - 1);
    s.Truncate();
  }
  s.Seek(0);
  std::string line;
  for (;;) {
    const std::int32_t start = s.GetPos();
    ModelReadLine(s, line);
    const std::int32_t end = s.GetPos();
    bool recognised = true;
    auto rest = [&line](std::string_view k) { return std::string_view(line).substr(k.size()); };
    if (Matches(line, "\x01INTL ")) {
      r.intl = rest("\x01INTL ");
    } else if (Matches(line, "\x01TOPT ")) {
      r.destPoint = static_cast<std::uint16_t>(StrToInt(rest("\x01TOPT ")));
    } else if (Matches(line,
                       "\x01"
                       "FMPT ")) {
      r.origPoint =
          static_cast<std::uint16_t>(StrToInt(rest("\x01"
                                                   "FMPT ")));
    } else if (Matches(line, "\x01MSGID: ")) {
      r.msgId = rest("\x01MSGID: ");
    } else if (Matches(line, "\x01REPLY: ")) {
      r.replyId = rest("\x01REPLY: ");
    } else if (Matches(line,
                       "\x01"
                       "FLAGS ")) {
      r.flagsText = rest(
          "\x01"
          "FLAGS ");
    } else if (Matches(line, "\x01PID: ")) {
      r.pid = rest("\x01PID: ");
    } else if (Matches(line, "\x01TID: ")) {
      r.tid = rest("\x01TID: ");
    } else if (!line.empty() && line[0] == '\x01') {
      r.kludges->Insert(std::make_unique<KludgePair>("\x01", rest("\x01")));
    } else {
      recognised = false;
    }
    if (recognised) {
      // Adjacent recognised lines join one range; an empty line between them is not cut, so it
      // stays in the body and the next kludge opens a new range.
      if (!cuts.empty() && cuts.back().second == start) {
        cuts.back().second = end;
      } else {
        cuts.emplace_back(start + 1, end);
      }
    }
    if ((!line.empty() && !recognised) || !s.ok() || s.GetPos() == s.GetSize()) break;
  }
  // Bottom ranges are inserted at this index, each above those already found, so the vector stays
  // in text order for the cut loop.
  const std::size_t first = cuts.size();
  std::vector<std::string> pathValues;
  std::vector<std::string> seenByValues;
  bool originSeen = false;
  s.Seek(s.GetSize());
  for (;;) {
    const std::int32_t end = s.GetPos();
    ModelReadLineBackward(s, line);
    const std::int32_t start = s.GetPos();
    while (!line.empty() && line.front() == '\0')
      line.erase(line.begin());
    while (!line.empty() && line.back() == '\0')
      line.pop_back();
    bool recognised = true;
    auto rest = [&line](std::string_view k) { return line.substr(k.size()); };
    if (Matches(line, "--- ")) {
      r.tearLine = rest("--- ");
    } else if (Matches(line, " * Origin: ")) {
      // Only the origin met first, the one nearest the bottom, is taken; a later origin line is
      // left unrecognised and, being non-empty, ends the scan.
      recognised = !originSeen;
      if (recognised) r.origin = rest(" * Origin: ");
      originSeen = true;
    } else if (Matches(line, "\x01Via ")) {
      // Inserting at the front while reading upwards leaves traceLines, and likewise the PATH and
      // SEEN-BY values, in text order.
      r.traceLines->AtInsert(0, std::make_unique<KludgePair>("\x01Via ", rest("\x01Via ")));
    } else if (Matches(line, "\x01Recd ")) {
      r.traceLines->AtInsert(0, std::make_unique<KludgePair>("\x01Recd ", rest("\x01Recd ")));
    } else if (Matches(line,
                       "\x01"
                       "Forwarded ")) {
      r.traceLines->AtInsert(0, std::make_unique<KludgePair>("\x01"
                                                             "Forwarded ",
                                                             rest("\x01"
                                                                  "Forwarded ")));
    } else if (Matches(line, "\x01PATH: ")) {
      pathValues.insert(pathValues.begin(), rest("\x01PATH: "));
    } else if (Matches(line, "SEEN-BY: ")) {
      seenByValues.insert(seenByValues.begin(), rest("SEEN-BY: "));
    } else {
      recognised = false;
    }
    // After an origin or tear line is taken, a blank line is passed over but not given a range of
    // its own.
    if (line.empty() && r.origin.empty() && r.tearLine.empty()) recognised = true;
    if (recognised) {
      if (cuts.size() > first && cuts[first].first == end) {
        cuts[first].first = start;
      } else {
        cuts.insert(cuts.begin() + static_cast<std::ptrdiff_t>(first), Range(start, end));
      }
    }
    const bool go = (line.empty() || recognised) && s.ok() && s.GetPos() != 0 && s.GetPos() != 1;
    if (!go) break;
  }
  // Ranges below the uppermost still cut from first - 1, one byte above their line end, which is
  // how a single blank line between tear and origin lines is removed.
  if (cuts.size() > first) cuts[first].first += 2;
  // The cut: bytes start - 1 .. stop - 1, or from the consumed position
  // when the range begins inside it; the consumed position never moves back.
  const std::string bytes(s.view());
  std::string kept;
  std::int32_t pos = 0;
  const auto size = static_cast<std::int32_t>(bytes.size());
  for (const Range& c : cuts) {
    if (c.first > c.second) continue;
    if (size < c.second || size < c.first) break;
    // A range that starts inside bytes already cut adds nothing, and pos only grows, so no byte
    // removed by a top range comes back.
    const std::int32_t b = c.first > pos ? c.first - 1 : c.first;
    if (b > pos) kept.append(bytes, pos, b - pos);
    pos = std::max(pos, c.second);
  }
  if (pos < size) kept.append(bytes, pos);
  if (!cuts.empty()) s.Assign(kept);
  for (const std::string& v : pathValues)
    ReadNetNodes(v, *r.path);
  for (const std::string& v : seenByValues)
    ReadNetNodes(v, *r.seenBy);
}

// Flattens all that the parse fills into one string (body, fields, both points, then each list
// entry with a tag), so one ASSERT_EQ compares whole records.
std::string Describe(const MsgRecord& r) {
  std::string d = "body[" + std::string(r.text->view()) + "]";
  for (std::string_view f : {r.intl.view(), r.msgId.view(), r.replyId.view(), r.flagsText.view(),
                             r.pid.view(), r.tid.view(), r.tearLine.view(), r.origin.view()}) {
    d += '|' + std::string(f);
  }
  d += '|' + std::to_string(r.origPoint) + '|' + std::to_string(r.destPoint);
  for (const KludgePair* k : *r.kludges)
    d += "|K" + k->Line().str();
  for (const KludgePair* k : *r.traceLines)
    d += "|T" + k->Line().str();
  for (const String255* e : *r.seenBy->items)
    d += "|S" + e->str();
  for (const String255* e : *r.path->items)
    d += "|P" + e->str();
  return d;
}

TEST(ParseMessageTextModelTest, RandomTextsGiveWhatTheByteRulesGive) {
  // CR is listed twice so that it is drawn more often.
  const std::string_view pieces[] = {
      "\r",          "\r",           "\n",
      "\r\n",        "\n\r",         std::string_view("\0", 1),
      "\x01",        "--- ",         " * Origin: ",
      "SEEN-BY: ",   "\x01PATH: ",   "\x01Via ",
      "\x01recd ",   "\1Forwarded ", "\x01MSGID: ",
      "\x01INTL ",   "\x01TOPT ",    "\1FMPT ",
      "\x01PID: ",   "\1flags ",     "x",
      "Hello",       "123/4 5",      " ",
      "(2:5020/1)",  "\t",           "seen-by: ",
      " * ORIGIN: ",
  };
  // A fixed seed makes every failing text reproducible; the assertion prints it.
  std::mt19937 random(20261216);
  MsgRecord actual;
  MsgRecord expected;
  for (int round = 0; round < 10000; ++round) {
    std::string raw;
    const int n = static_cast<int>(random() % 24);
    for (int i = 0; i < n; ++i)
      raw += pieces[random() % std::size(pieces)];
    // A 300-byte line runs past the 255 characters that a line keeps.
    if (random() % 8 == 0) raw += std::string(300, 'L') + "\r";
    if (round % 4 == 0) {
      // Any bytes at all, line ends and kludge marks among them.
      const int length = static_cast<int>(random() % 64);
      for (int i = 0; i < length; ++i) {
        const unsigned r = random() % 8;
        raw.push_back(r < 4 ? "\r\n\0\x01"[r] : static_cast<char>(random() % 256));
      }
    }
    actual.Reset();
    actual.text->Assign(raw);
    ParseMessageText(actual);
    expected.Reset();
    expected.text->Assign(raw);
    ModelParse(expected);
    ASSERT_EQ(Describe(actual), Describe(expected)) << "text: " << testing::PrintToString(raw);
    // The walk for the origin alone finds what the whole parse took.
    ASSERT_EQ(FindOriginText(raw).view(), actual.origin.view())
        << "text: " << testing::PrintToString(raw);
  }
}

}  // namespace
}  // namespace quib
