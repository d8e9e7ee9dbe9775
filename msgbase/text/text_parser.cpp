#include "msgbase/text/text_parser.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "msgbase/platform/strings.h"

namespace quib {
namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kKludgeMark = '\x01';
constexpr std::size_t kMaxLine = 255;

// A byte range waiting to be cut out of the text, numbered as CutRanges
// numbers it: the bytes start to stop when the first byte is numbered 1.
struct CutRange {
  std::int32_t start;
  std::int32_t stop;
};

// A short list that lives on the stack while it holds at most N items and
// spills to the heap beyond: the ranges and value lines of one message are
// nearly always few, and parsing must not allocate for them.
template <typename T, std::size_t N>
class SmallList {
 public:
  void PushBack(const T& item) {
    if (size_ < N) {
      inline_[size_] = item;
    } else {
      spill_.push_back(item);
    }
    ++size_;
  }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) { return i < N ? inline_[i] : spill_[i - N]; }
  T& back() { return (*this)[size_ - 1]; }

 private:
  // Left unwritten until pushed: clearing it would cost more than the
  // parsing of a short message.
  std::array<T, N> inline_;  // NOLINT(cppcoreguidelines-pro-type-member-init)
  std::vector<T> spill_;
  std::size_t size_ = 0;
};

using RangeList = SmallList<CutRange, 8>;
using ValueList = SmallList<std::string_view, 16>;

// ASCII upper case. The keywords are ASCII; code page 866 maps no other byte
// onto an ASCII letter, so this matches as UpCase866 does.
constexpr char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c;
}

// True when line starts with keyword (given in upper case), ignoring case.
bool StartsWithKeyword(std::string_view line, std::string_view keyword) {
  if (line.size() < keyword.size()) return false;
  for (std::size_t i = 0; i < keyword.size(); ++i) {
    if (AsciiUpper(line[i]) != keyword[i]) return false;
  }
  return true;
}

bool IsBreak(char c) {
  return c == kCr || c == kLf;
}

// True when one of the 8 bytes at p is CR or LF: a byte x of the word is
// zero after XOR with the repeated byte exactly when (x - 1) & ~x has its
// high bit set. Lets the line walkers step over 8 bytes of text at a time.
bool HasBreak8(const char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  std::uint64_t word = 0;
  std::memcpy(&word, p, sizeof word);
  const std::uint64_t cr = word ^ (kOnes * static_cast<unsigned char>(kCr));
  const std::uint64_t lf = word ^ (kOnes * static_cast<unsigned char>(kLf));
  return ((((cr - kOnes) & ~cr) | ((lf - kOnes) & ~lf)) & kHighs) != 0;
}

// Reads the line that starts at pos, as a forward line reader does: CR, LF,
// CR LF and LF CR each end a line; the line keeps its first 255 bytes; pos
// moves behind the line end, or to size at the end of the text.
std::string_view NextLine(const char* data, std::int32_t size, std::int32_t& pos) {
  if (pos >= size) {
    pos = size;
    return {};
  }
  const char* const begin = data + pos;
  const char* const end = data + size;
  const char* p = begin;
  while (end - p >= 8 && !HasBreak8(p))
    p += 8;
  while (p != end && !IsBreak(*p))
    ++p;
  const std::string_view line(begin, std::min<std::size_t>(p - begin, kMaxLine));
  if (p == end) {
    pos = size;
    return line;
  }
  const char c = *p++;
  if (p != end && ((c == kCr && *p == kLf) || (c == kLf && *p == kCr))) ++p;
  pos = static_cast<std::int32_t>(p - data);
  return line;
}

// Index of the last CR or LF in data[0, end), or -1 when there is none. The
// text is searched backwards in blocks, so that a long run without a line
// end is still looked at once, and a short line costs one block.
std::int32_t LastBreak(const char* data, std::int32_t end) {
  constexpr std::int32_t kBlock = 128;
  while (end > 0) {
    const std::int32_t from = std::max(0, end - kBlock);
    const auto n = static_cast<std::size_t>(end - from);
    const void* cr = ::memrchr(data + from, kCr, n);
    const void* lf = ::memrchr(data + from, kLf, n);
    const std::int32_t atCr =
        cr == nullptr ? -1 : static_cast<std::int32_t>(static_cast<const char*>(cr) - data);
    const std::int32_t atLf =
        lf == nullptr ? -1 : static_cast<std::int32_t>(static_cast<const char*>(lf) - data);
    if (atCr >= 0 || atLf >= 0) return std::max(atCr, atLf);
    end = from;
  }
  return -1;
}

// Reads the line that ends just before pos, as a backward line reader does:
// pos moves to the first byte of the line end in front of the line (a CR LF
// or LF CR pair counts as one), to 1 when the text begins with a single line
// end, or to 0. The line keeps its first 255 bytes.
std::string_view PreviousLine(const char* data, std::int32_t size, std::int32_t& pos) {
  if (size == 0) {
    pos = 0;
    return {};
  }
  std::int32_t i = pos;
  char c = 0;  // the byte the backward walk stopped on
  std::string_view line;
  if (i > 0) {
    const std::int32_t lineEnd = i;
    // The walk stops on the last line end in front of pos, or on byte 0.
    i = std::max(LastBreak(data, lineEnd), 0);
    c = data[i];
    const std::int32_t lineStart = IsBreak(c) ? i + 1 : i;
    line = std::string_view(data + lineStart, std::min<std::size_t>(lineEnd - lineStart, kMaxLine));
  }
  // One more byte back (byte 0 again at the start) decides whether the
  // break is a pair.
  const std::int32_t k = i > 0 ? i - 1 : 0;
  const char c2 = data[k];
  pos = k;
  if ((c == kCr && c2 != kLf) || (c == kLf && c2 != kCr)) pos = k + 1;
  return line;
}

std::string_view TrimZeros(std::string_view line) {
  while (!line.empty() && line.front() == '\0')
    line.remove_prefix(1);
  while (!line.empty() && line.back() == '\0')
    line.remove_suffix(1);
  return line;
}

// Takes one line of the top block into the record. Returns whether it was
// recognised (every line that starts with 0x01 is).
bool TakeTopLine(MsgRecord& record, std::string_view line) {
  if (line.empty() || line.front() != kKludgeMark) return false;
  auto rest = [&line](std::string_view keyword) { return line.substr(keyword.size()); };
  if (StartsWithKeyword(line, "\x01INTL ")) {
    record.intl = rest("\x01INTL ");
  } else if (StartsWithKeyword(line, "\x01TOPT ")) {
    record.destPoint = static_cast<std::uint16_t>(StrToInt(rest("\x01TOPT ")));
  } else if (StartsWithKeyword(line,
                               "\x01"
                               "FMPT ")) {
    record.origPoint =
        static_cast<std::uint16_t>(StrToInt(rest("\x01"
                                                 "FMPT ")));
  } else if (StartsWithKeyword(line, "\x01MSGID: ")) {
    record.msgId = rest("\x01MSGID: ");
  } else if (StartsWithKeyword(line, "\x01REPLY: ")) {
    record.replyId = rest("\x01REPLY: ");
  } else if (StartsWithKeyword(line,
                               "\x01"
                               "FLAGS ")) {
    record.flagsText = rest(
        "\x01"
        "FLAGS ");
  } else if (StartsWithKeyword(line, "\x01PID: ")) {
    record.pid = rest("\x01PID: ");
  } else if (StartsWithKeyword(line, "\x01TID: ")) {
    record.tid = rest("\x01TID: ");
  } else {
    record.kludges->Insert(std::make_unique<KludgePair>(line.substr(0, 1), line.substr(1)));
  }
  return true;
}

// What a line of the bottom block is; the value starts behind the keyword.
enum class BottomKind { kNone, kTear, kOrigin, kVia, kRecd, kForwarded, kPath, kSeenBy };

struct BottomLine {
  BottomKind kind = BottomKind::kNone;
  std::string_view value;
};

// Recognises one line of the bottom block by its keyword, matched without
// regard to case: tear, origin, the trace lines, PATH, SEEN-BY. The first
// byte picks the keywords worth trying; no two groups share one.
BottomLine MatchBottomLine(std::string_view line) {
  struct Keyword {
    std::string_view match;  // upper case
    BottomKind kind;
  };
  static constexpr Keyword kKludges[] = {
      {"\x01VIA ", BottomKind::kVia},
      {"\x01RECD ", BottomKind::kRecd},
      {"\x01"
       "FORWARDED ",
       BottomKind::kForwarded},
      {"\x01PATH: ", BottomKind::kPath},
  };
  static constexpr Keyword kTear = {"--- ", BottomKind::kTear};
  static constexpr Keyword kOrigin = {" * ORIGIN: ", BottomKind::kOrigin};
  static constexpr Keyword kSeenBy = {"SEEN-BY: ", BottomKind::kSeenBy};
  const auto match = [line](const Keyword& keyword) {
    return StartsWithKeyword(line, keyword.match)
               ? BottomLine{keyword.kind, line.substr(keyword.match.size())}
               : BottomLine{};
  };
  if (line.empty()) return {};
  switch (AsciiUpper(line.front())) {
    case '-':
      return match(kTear);
    case ' ':
      return match(kOrigin);
    case 'S':
      return match(kSeenBy);
    case kKludgeMark:
      for (const Keyword& keyword : kKludges) {
        if (const BottomLine found = match(keyword); found.kind != BottomKind::kNone) return found;
      }
      return {};
    default:
      return {};
  }
}

// The block's origin line is the one nearest the bottom: an origin line
// above it is body text (a quoted origin) and ends the block.
BottomLine MatchBlockLine(std::string_view line, bool& originSeen) {
  const BottomLine match = MatchBottomLine(line);
  if (match.kind != BottomKind::kOrigin) return match;
  if (originSeen) return {};
  originSeen = true;
  return match;
}

// Takes one line of the bottom block into the record; SEEN-BY and PATH
// values are collected in reading order (bottom first). Returns whether the
// line was recognised.
bool TakeBottomLine(MsgRecord& record, std::string_view line, bool& originSeen,
                    ValueList& pathValues, ValueList& seenByValues) {
  const BottomLine match = MatchBlockLine(line, originSeen);
  // Trace lines are read upwards: inserting in front keeps text order.
  const auto trace = [&record, &match](std::string_view name) {
    record.traceLines->AtInsert(0, std::make_unique<KludgePair>(name, match.value));
  };
  switch (match.kind) {
    case BottomKind::kNone:
      return false;
    case BottomKind::kTear:
      record.tearLine = match.value;
      break;
    case BottomKind::kOrigin:
      record.origin = match.value;
      break;
    case BottomKind::kVia:
      trace("\x01Via ");
      break;
    case BottomKind::kRecd:
      trace("\x01Recd ");
      break;
    case BottomKind::kForwarded:
      trace(
          "\x01"
          "Forwarded ");
      break;
    case BottomKind::kPath:
      pathValues.PushBack(match.value);
      break;
    case BottomKind::kSeenBy:
      seenByValues.PushBack(match.value);
      break;
  }
  return true;
}

// Scans the kludge block at the top of the text; returns the ranges of the
// recognised lines, each with its line end, contiguous lines merged.
void ScanTop(MsgRecord& record, const char* data, std::int32_t size, RangeList& ranges) {
  std::int32_t pos = 0;
  for (;;) {
    const std::int32_t start = pos;
    const std::string_view line = NextLine(data, size, pos);
    const bool recognised = TakeTopLine(record, line);
    if (recognised) {
      if (!ranges.empty() && ranges.back().stop == start) {
        ranges.back().stop = pos;
      } else {
        ranges.PushBack({start + 1, pos});
      }
    }
    if ((!line.empty() && !recognised) || pos >= size) break;
  }
}

// Walks the control block at the bottom of the text upwards, line by line
// (trailing and leading zero bytes of a line dropped), calling
// take(line, start, end) with the line's position; take returns whether the
// line belongs to the block. The walk ends at the first non-empty line that
// does not, or at the top of the text.
template <typename Take>
void WalkBottom(const char* data, std::int32_t size, Take take) {
  std::int32_t pos = size;
  for (;;) {
    const std::int32_t end = pos;
    const std::string_view line = TrimZeros(PreviousLine(data, size, pos));
    const bool recognised = take(line, pos, end);
    if (!(line.empty() || recognised) || pos == 0 || pos == 1) break;
  }
}

// Scans the control block at the bottom of the text upwards; collects its
// ranges bottom first, contiguous lines merged.
void ScanBottom(MsgRecord& record, const char* data, std::int32_t size, RangeList& ranges,
                ValueList& pathValues, ValueList& seenByValues) {
  bool originSeen = false;
  WalkBottom(data, size, [&](std::string_view line, std::int32_t start, std::int32_t end) {
    bool recognised = TakeBottomLine(record, line, originSeen, pathValues, seenByValues);
    // Blank lines below the origin and tear lines go with the block.
    if (line.empty() && record.origin.empty() && record.tearLine.empty()) recognised = true;
    if (recognised) {
      if (!ranges.empty() && ranges.back().start == end) {
        ranges.back().start = start;
      } else {
        ranges.PushBack({start, end});
      }
    }
    return recognised;
  });
}

// Removes one range from the text being compacted: the bytes start - 1 to
// stop - 1 when the range begins beyond the bytes already consumed, else the
// bytes from there to stop - 1. `read` is the first byte not yet consumed,
// `write` where the next kept byte goes.
void CutOne(char* data, std::int32_t size, const CutRange& r, std::int32_t& read,
            std::int32_t& write) {
  if (r.start > r.stop || size < r.stop || size < r.start) return;
  const std::int32_t b = r.start > read ? r.start - 1 : r.start;
  if (b > read) {
    std::memmove(data + write, data + read, static_cast<std::size_t>(b - read));
    write += b - read;
  }
  // A range that overlaps bytes already consumed never moves back over
  // them, so no byte is kept twice.
  read = std::max(read, r.stop);
}

// Removes the top ranges (ascending) and the bottom ranges (collected
// descending) from the text in one pass, in place; returns the new size.
std::int32_t CutAll(char* data, std::int32_t size, RangeList& top, RangeList& bottom) {
  std::int32_t read = 0;
  std::int32_t write = 0;
  for (std::size_t i = 0; i < top.size(); ++i)
    CutOne(data, size, top[i], read, write);
  for (std::size_t i = bottom.size(); i-- > 0;)
    CutOne(data, size, bottom[i], read, write);
  if (read < size) {
    std::memmove(data + write, data + read, static_cast<std::size_t>(size - read));
    write += size - read;
  }
  return write;
}

// The first two words of a net/node word, as ExtractWord 1 and 2 with the
// delimiter "/" give them: runs of "/" count as one and leading ones are
// skipped; a missing word is empty.
struct NetNodeWords {
  std::string_view net;
  std::string_view node;
};

NetNodeWords SplitNetNode(std::string_view w) {
  // Byte loops: the words are a few bytes long, shorter than a call.
  auto nextWord = [&w]() {
    std::size_t start = 0;
    while (start < w.size() && w[start] == '/')
      ++start;
    std::size_t end = start;
    while (end < w.size() && w[end] != '/')
      ++end;
    const std::string_view word = w.substr(start, end - start);
    w.remove_prefix(end);
    return word;
  };
  NetNodeWords words;
  words.net = nextWord();
  words.node = nextWord();
  return words;
}

}  // namespace

void ParseMessageText(MsgRecord& record, std::uint32_t fields) {
  MemoryStream& text = *record.text;
  char* const data = text.data();
  const std::int32_t raw = text.GetSize();
  // A text that could not be copied whole keeps its trailing zeros and has
  // no top block taken: the reader of the top gives up at once.
  const bool copied = text.ok();
  text.Reset();

  std::int32_t size = raw;
  RangeList top;
  if (copied) {
    while (size > 0 && data[size - 1] == '\0')
      --size;
    ScanTop(record, data, size, top);
  }

  RangeList bottom;
  ValueList pathValues;
  ValueList seenByValues;
  ScanBottom(record, data, size, bottom, pathValues, seenByValues);
  // The topmost bottom range keeps the first byte of the line end in front
  // of it, the end of the body's last line.
  if (!bottom.empty()) bottom.back().start += 2;

  // The values still point into the text: read them before it is compacted.
  for (std::size_t i = 0; i < seenByValues.size() && !record.seenByAddresses; ++i)
    record.seenByAddresses = HasNetNodes(seenByValues[i]);
  if ((fields & kReadAddressLists) != 0) {
    for (std::size_t i = pathValues.size(); i-- > 0;)
      ReadNetNodes(pathValues[i], *record.path);
    for (std::size_t i = seenByValues.size(); i-- > 0;) {
      ReadNetNodes(seenByValues[i], *record.seenBy);
    }
  }

  if (top.size() + bottom.size() != 0) size = CutAll(data, size, top, bottom);
  text.Seek(size);
  text.Truncate();
}

String255 FindOriginText(std::string_view text) {
  // ParseMessageText's walk over the same bytes, keeping only what decides
  // the origin: the last origin value read and whether the tear value read
  // last is empty (the two decide whether a blank line belongs to the block).
  auto size = static_cast<std::int32_t>(
      std::min<std::size_t>(text.size(), std::numeric_limits<std::int32_t>::max()));
  while (size > 0 && text[static_cast<std::size_t>(size) - 1] == '\0')
    --size;
  String255 origin;
  bool tearEmpty = true;
  bool originSeen = false;
  WalkBottom(text.data(), size, [&](std::string_view line, std::int32_t, std::int32_t) {
    const BottomLine match = MatchBlockLine(line, originSeen);
    if (match.kind == BottomKind::kOrigin) origin = match.value;
    if (match.kind == BottomKind::kTear) tearEmpty = match.value.empty();
    return match.kind != BottomKind::kNone || (line.empty() && origin.empty() && tearEmpty);
  });
  return origin;
}

bool HasNetNodes(std::string_view valueText) {
  return valueText.find_first_not_of(" \t") != std::string_view::npos;
}

void ReadNetNodes(std::string_view valueText, NetNodeList& list) {
  // Words are counted at blanks and tabs but taken at blanks alone. Without
  // a tab both give the same words, and the loop below ends with the text
  // instead of counting them first.
  const bool hasTab = valueText.find('\t') != std::string_view::npos;
  const int n = hasTab ? WordCount(valueText, BlankSet) : std::numeric_limits<int>::max();
  // "zone:net/", rebuilt only when the net changes.
  String255 prefix;
  std::int32_t prefixNet = -1;
  std::int32_t net = 0;
  std::size_t pos = 0;
  const std::size_t size = valueText.size();
  for (int i = 0; i < n; ++i) {
    // Word i + 1 with the blank as the only delimiter (empty past the last).
    while (pos < size && valueText[pos] == ' ')
      ++pos;
    if (!hasTab && pos == size) break;
    // One pass finds the word's end and whether it has a "/".
    std::size_t wordEnd = pos;
    bool hasSlash = false;
    for (; wordEnd < size && valueText[wordEnd] != ' '; ++wordEnd)
      hasSlash = hasSlash || valueText[wordEnd] == '/';
    std::string_view word = valueText.substr(pos, wordEnd - pos);
    if (word.size() > kMaxLine) {
      // Only the kept part counts.
      word = word.substr(0, kMaxLine);
      hasSlash = word.find('/') != std::string_view::npos;
    }
    pos = wordEnd;
    // A word with a "/" in its kept part brings a net of its own.
    if (net == 0 || hasSlash) {
      const NetNodeWords parts = SplitNetNode(word);
      net = StrToInt(parts.net);
      word = parts.node;
    }
    if (net != prefixNet || prefix.empty()) {
      prefix = IntToStr(list.zone);
      prefix.Append(":");
      prefix.Append(IntToStr(net));
      prefix.Append("/");
      prefixNet = net;
    }
    // The entry is built in the list's own storage.
    String255& entry = list.items->AppendEntry();
    entry = prefix;
    entry.Append(word);
  }
}

}  // namespace quib
