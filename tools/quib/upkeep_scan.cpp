#include "tools/quib/upkeep_scan.h"

#include <cstddef>

#include "msgbase/datetime.h"
#include "msgbase/flags.h"
#include "msgbase/header_completion.h"
#include "tools/common/exit_codes.h"
#include "tools/quib/commands.h"
#include "tools/quib/message_view.h"

namespace quib::cli {
namespace {

char LowerAscii(char c) {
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

// FNV-1a, 64 bits, fed field by field; a field ends with a byte no text
// field holds as its last, so that moving bytes between fields changes the
// hash.
class Hash {
 public:
  Hash& Add(std::string_view bytes) {
    for (const char c : bytes) {
      Byte(static_cast<unsigned char>(c));
    }
    Byte(0xFF);
    return *this;
  }
  Hash& Add(std::uint64_t number) {
    for (int i = 0; i < 8; ++i) {
      Byte(static_cast<unsigned char>((number >> (8 * i)) & 0xFFU));
    }
    return *this;
  }
  [[nodiscard]] std::uint64_t value() const { return value_; }

 private:
  void Byte(unsigned char b) {
    value_ ^= b;
    value_ *= 0x100000001B3ULL;
  }
  std::uint64_t value_ = 0xCBF29CE484222325ULL;
};

std::int64_t Seconds(std::uint32_t packed) {
  return packed == 0 ? 0 : DateTimeToSeconds(UnpackDateTime(packed));
}

}  // namespace

std::string MsgIdKey(std::string_view value) {
  std::string key = Folded(value);
  const std::size_t blank = key.find(' ');
  const std::size_t at = key.find('@');
  if (at != std::string::npos && (blank == std::string::npos || at < blank)) {
    key.erase(at, (blank == std::string::npos ? key.size() : blank) - at);
  }
  return key;
}

std::string SubjectKey(std::string_view subject) {
  std::string key = Folded(subject);
  for (;;) {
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
    key.erase(0, i);
  }
  return key;
}

MessageFacts FactsOf(std::int32_t n, const MsgRecord& record, Utf8Decoder& decoder) {
  MessageFacts f;
  f.number = n;
  f.written = Seconds(record.dateWritten);
  if (f.written == 0 && !record.dateText.empty()) {
    f.written = DateTimeToSeconds(ParseDateText(record.dateText.view()));
  }
  f.arrived = Seconds(record.dateArrived);
  const bool localUnsent = (record.attr & kAttrLocal) != 0 && (record.attr & kAttrSent) == 0;
  f.guarded = localUnsent || record.flagSet[kFlagLock];
  f.msgId = record.hadMsgId ? MsgIdKey(record.msgId.view()) : std::string();
  f.replyId = MsgIdKey(record.replyId.view());
  f.subject = SubjectKey(record.subject.view());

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
  f.contentHash = content.value();
  Hash whole;
  whole.Add(f.contentHash)
      .Add(record.uniqueId)
      .Add(record.attr)
      .Add(std::uint64_t{record.origZone} << 48U | std::uint64_t{record.origNet} << 32U |
           std::uint64_t{record.origNode} << 16U | record.origPoint)
      .Add(std::uint64_t{record.destZone} << 48U | std::uint64_t{record.destNet} << 32U |
           std::uint64_t{record.destNode} << 16U | record.destPoint);
  f.fingerprint = whole.value();

  const RecordText decoded(decoder, record, kDefaultCharset);
  f.summary = decoded(record.fromName.view()) + " -> " + decoded(record.toName.view()) + ": " +
              decoded(record.subject.view());
  return f;
}

}  // namespace quib::cli
