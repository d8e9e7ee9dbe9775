#include "msgbase/flags.h"

#include "msgbase/strings.h"

namespace quib {
namespace {

// Index into kFlagWords of switch 18: the words of switches 0 to 14 come
// first, then those of 18 to 27.
constexpr int kFirstWordOnlyWord = kWordAttrFlagCount;

// The FLAGS value being converted, with an upper-cased twin that the word
// search runs on; removals are applied to both, so that otherFlags keeps the
// letter case of the message.
class FlagsScan {
 public:
  explicit FlagsScan(std::string_view text) : text_(text), upper_(UpperStr(text)) {}

  // Whether the word (with its trailing blank) occurs anywhere.
  [[nodiscard]] bool Has(std::string_view word) const { return Find(word) != kNone; }

  // Removes every occurrence of the word.
  void RemoveAll(std::string_view word) {
    for (std::size_t at = Find(word); at != kNone; at = Find(word)) {
      Erase(text_, at, word.size());
      Erase(upper_, at, word.size());
    }
  }

  [[nodiscard]] const String255& text() const { return text_; }

 private:
  static constexpr std::size_t kNone = std::string_view::npos;

  [[nodiscard]] std::size_t Find(std::string_view word) const {
    return upper_.view().find(UpperStr(word).view());
  }

  static void Erase(String255& s, std::size_t at, std::size_t count) {
    const std::string_view v = s.view();
    String255 rest(v.substr(at + count));
    s.Truncate(at);
    s += rest.view();
  }

  String255 text_;
  String255 upper_;
};

}  // namespace

std::string_view FlagWord(int index) {
  if (index >= 0 && index < kWordAttrFlagCount) {
    return kFlagWords[index];
  }
  if (index >= kFirstWordOnlyFlag && index < kFlagSetSize) {
    return kFlagWords[index - kFirstWordOnlyFlag + kFirstWordOnlyWord];
  }
  return {};
}

void SetAttr(MsgRecord& record, std::uint32_t mask, bool on) {
  if (on) {
    record.attr |= mask;
  } else {
    record.attr &= ~mask;
  }
}

bool TestAttr(const MsgRecord& record, std::uint32_t mask) {
  return (record.attr & mask) != 0;
}

void SyncFlags(MsgRecord& record, bool afterRead) {
  if (afterRead) {
    String255 value = record.flagsText;
    value += ' ';
    FlagsScan scan(value);
    for (int i = 0; i < kWordAttrFlagCount; ++i) {
      if (scan.Has(FlagWord(i))) {
        SetAttr(record, kFlagMasks[i], true);
      }
    }
    for (int i = kFirstWordOnlyFlag; i < kFlagSetSize; ++i) {
      record.flagSet[i] = scan.Has(FlagWord(i));
    }
    for (std::string_view word : kFlagWords) {
      scan.RemoveAll(word);
    }
    record.otherFlags = TrimSet(scan.text(), BlankSet);
    record.flagsText.Clear();
    for (int i = 0; i < kAttrFlagCount; ++i) {
      record.flagSet[i] = TestAttr(record, kFlagMasks[i]);
    }
    return;
  }

  for (int i = 0; i < kAttrFlagCount; ++i) {
    SetAttr(record, kFlagMasks[i], record.flagSet[i]);
  }
  String255 value;
  for (int i = kFirstWordOnlyFlag; i < kFlagSetSize; ++i) {
    if (record.flagSet[i]) {
      value += UpperStr(FlagWord(i)).view();
    }
  }
  if (!value.empty()) {
    value.Truncate(value.size() - 1);
  }
  record.flagsText = value;
}

}  // namespace quib
