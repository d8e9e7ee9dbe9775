/*
 * Derives comparison keys, times and hashes from message records. Folded is the common
 * normalization: blanks collapsed and ASCII lowered. MsgIdKey builds on it by dropping what
 * follows '@' in the first word, and SubjectKey by stripping reply prefixes. ContentHash covers a
 * message's text fields, and Fingerprint adds its id, attributes and addresses, so a caller
 * holding a ContentHash can reuse it. WrittenSeconds and ArrivedSeconds give 0 for a missing date.
 */
#include "tools/quib/upkeep_scan.h"

#include <cstddef>
#include <cstring>

#include "msgbase/text/datetime.h"
#include "msgbase/text/flags.h"
#include "msgbase/text/header_completion.h"
#include "tools/common/exit_codes.h"
#include "tools/quib/commands.h"
#include "tools/quib/message_view.h"

namespace quib::cli {
namespace {

char LowerAscii(char c) {
  // Only A to Z change; bytes above 127, such as UTF-8 sequences, pass as they are.
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool Blank(char c) {
  return c == ' ' || c == '\t';
}

// Words of text separated by one blank, in lower case.
std::string Folded(std::string_view text) {
  std::string out;
  bool gap = false;
  for (const char c : text) {
    if (Blank(c)) {
      // gap is set only after a first word, so leading blanks vanish; trailing ones vanish because
      // a space is written only before a next word. Example: "  Re:\tHello  World " gives "re:
      // hello world".
      gap = !out.empty();
      continue;
    }
    if (gap) {
      out += ' ';
      gap = false;
    }
    out += LowerAscii(c);
  }
  return out;
}

// A 64-bit hash fed field by field, eight bytes at a step: each step
// mixes one word into the state by a multiplication and a fold of the high
// half, both of which can be undone, so that two inputs that differ in one
// word never meet. A text field ends with its length, so that moving bytes
// between fields changes the hash. The values are only compared within one
// run, never stored.
class Hash {
 public:
  Hash& Add(std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    for (; left >= 8; p += 8, left -= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, p, 8);
      Mix(word);
    }
    std::uint64_t tail = 0;
    // The tail is mixed even when left is 0, zero-filled past its bytes, and the length is mixed
    // after it, so "" and "\0" hash apart.
    std::memcpy(&tail, p, left);
    Mix(tail);
    Mix(bytes.size());
    return *this;
  }
  Hash& Add(std::uint64_t number) {
    Mix(number);
    return *this;
  }
  [[nodiscard]] std::uint64_t value() const { return value_; }

 private:
  void Mix(std::uint64_t word) {
    value_ = (value_ ^ word) * 0x9E3779B97F4A7C15ULL;
    value_ ^= value_ >> 32U;
  }
  std::uint64_t value_ = 0xCBF29CE484222325ULL;
};

std::int32_t Seconds(std::uint32_t packed) {
  // A packed value of 0 means no date and is not unpacked.
  return packed == 0 ? 0 : DateTimeToSeconds(UnpackDateTime(packed));
}

}  // namespace

std::string MsgIdKey(std::string_view value) {
  std::string key = Folded(value);
  const std::size_t blank = key.find(' ');
  const std::size_t at = key.find('@');
  // Only an '@' in the first word is cut, up to that word's end. "2:5020/1@fidonet 1234abcd"
  // becomes "2:5020/1 1234abcd", while "2:5020/1 a@b" is kept as it is.
  if (at != std::string::npos && (blank == std::string::npos || at < blank)) {
    key.erase(at, (blank == std::string::npos ? key.size() : blank) - at);
  }
  return key;
}

std::string SubjectKey(std::string_view subject) {
  std::string key = Folded(subject);
  for (;;) {
    // The size check keeps key[2] in range for the tests below.
    if (key.size() < 3 || key.compare(0, 2, "re") != 0) {
      break;
    }
    std::size_t i = 2;
    if (key[i] == '^') {
      ++i;
      while (i < key.size() && key[i] >= '0' && key[i] <= '9')
        ++i;
    } else if (key[i] == '[') {
      const std::size_t close = key.find(']', i);
      if (close == std::string::npos) break;
      i = close + 1;
    }
    if (i >= key.size() || key[i] != ':') {
      break;
    }
    ++i;
    while (i < key.size() && key[i] == ' ')
      ++i;
    // Loops so that stacked prefixes all go: "Re: RE^2: Hi" folds to "re: re^2: hi" and ends as
    // "hi". "report: x" stops at once because no ':' follows "re".
    key.erase(0, i);
  }
  return key;
}

std::int32_t WrittenSeconds(const MsgRecord& record) {
  const std::int32_t written = Seconds(record.dateWritten);
  // Falls back to the text date when the packed written date is 0.
  if (written == 0 && !record.dateText.empty()) {
    return DateTimeToSeconds(ParseDateText(record.dateText.view()));
  }
  return written;
}

std::int32_t ArrivedSeconds(const MsgRecord& record) {
  return Seconds(record.dateArrived);
}

bool Guarded(const MsgRecord& record) {
  // Local messages not yet sent, and any message with the lock flag, count as guarded.
  const bool localUnsent = (record.attr & kAttrLocal) != 0 && (record.attr & kAttrSent) == 0;
  return localUnsent || record.flagSet[kFlagLock];
}

std::uint64_t ContentHash(const MsgRecord& record) {
  const MemoryStream& body = *record.text;
  const std::string_view text(body.data(), static_cast<std::size_t>(body.size()));
  Hash content;
  content.Add(record.fromName.view())
      .Add(record.toName.view())
      .Add(record.subject.view())
      .Add(record.dateText.view())
      .Add(text)
      .Add(record.tearLine.view())
      .Add(record.origin.view());
  return content.value();
}

std::uint64_t Fingerprint(const MsgRecord& record, std::uint64_t contentHash) {
  Hash whole;
  whole.Add(contentHash)
      .Add(record.uniqueId)
      .Add(record.attr)
      .Add(std::uint64_t{record.origZone} << 48U | std::uint64_t{record.origNet} << 32U |
           std::uint64_t{record.origNode} << 16U | record.origPoint)
      .Add(std::uint64_t{record.destZone} << 48U | std::uint64_t{record.destNet} << 32U |
           std::uint64_t{record.destNode} << 16U | record.destPoint);
  return whole.value();
}

std::uint64_t Fingerprint(const MsgRecord& record) {
  // Hashes the content on the fly for callers that have no ContentHash at hand.
  return Fingerprint(record, ContentHash(record));
}

std::string Summary(const MsgRecord& record, Utf8Decoder& decoder) {
  // Decodes the text with the default charset before summarizing it.
  return Summary(record, RecordText(decoder, record, kDefaultCharset));
}

std::uint64_t KeyHash(std::string_view key) {
  // A fresh Hash per key, so equal keys give equal values within a run.
  return Hash().Add(key).value();
}

}  // namespace quib::cli
