#include "msgbase/flags.h"

#include <array>
#include <cstddef>

#include "msgbase/strings.h"

namespace quib {
namespace {

// Index into kFlagWords of switch 18: the words of switches 0 to 14 come
// first, then those of 18 to 27.
constexpr int kFirstWordOnlyWord = kWordAttrFlagCount;

// Every FLAGS word has three letters and a blank.
constexpr std::size_t kWordSize = 4;

// The FLAGS words upper-cased once, in the order of kFlagWords: the search
// compares them with the upper-cased value.
constexpr std::array<std::array<char, kWordSize>, kFlagWords.size()> kUpperWords = [] {
  std::array<std::array<char, kWordSize>, kFlagWords.size()> upper{};
  for (std::size_t w = 0; w < kFlagWords.size(); ++w) {
    for (std::size_t i = 0; i < kWordSize; ++i)
      upper[w][i] = UpCase866(kFlagWords[w][i]);
  }
  return upper;
}();

// The index into kFlagWords of the word of a switch, or -1 when the switch
// has none.
int WordIndexOf(int flag) {
  if (flag >= 0 && flag < kWordAttrFlagCount) return flag;
  if (flag >= kFirstWordOnlyFlag && flag < kFlagSetSize) {
    return flag - kFirstWordOnlyFlag + kFirstWordOnlyWord;
  }
  return -1;
}

std::string_view UpperWord(int word) {
  return {kUpperWords[static_cast<std::size_t>(word)].data(), kWordSize};
}

// The FLAGS value being converted, with an upper-cased twin that the word
// search runs on; removals are applied to both, so that otherFlags keeps the
// letter case of the message.
class FlagsScan {
 public:
  explicit FlagsScan(std::string_view text) : text_(text), upper_(UpperStr(text)) {}

  // Whether word `word` of kFlagWords (with its trailing blank) occurs
  // anywhere.
  [[nodiscard]] bool Has(int word) const { return upper_.view().find(UpperWord(word)) != kNone; }

  // Removes every occurrence of word `word` of kFlagWords.
  void RemoveAll(int word) {
    for (std::size_t at = upper_.view().find(UpperWord(word)); at != kNone;
         at = upper_.view().find(UpperWord(word))) {
      Erase(text_, at, kWordSize);
      Erase(upper_, at, kWordSize);
    }
  }

  [[nodiscard]] const String255& text() const { return text_; }

 private:
  static constexpr std::size_t kNone = std::string_view::npos;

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
  const int word = WordIndexOf(index);
  return word < 0 ? std::string_view() : kFlagWords[static_cast<std::size_t>(word)];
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
  if (afterRead && record.flagsText.empty()) {
    // No FLAGS words: the word-only switches are off, nothing is left over,
    // and switches 0 to 17 mirror attr.
    for (int i = kFirstWordOnlyFlag; i < kFlagSetSize; ++i) {
      record.flagSet[i] = false;
    }
    record.otherFlags.Clear();
    for (int i = 0; i < kAttrFlagCount; ++i) {
      record.flagSet[i] = TestAttr(record, kFlagMasks[i]);
    }
    return;
  }
  if (afterRead) {
    String255 value = record.flagsText;
    value += ' ';
    FlagsScan scan(value);
    for (int i = 0; i < kWordAttrFlagCount; ++i) {
      if (scan.Has(WordIndexOf(i))) {
        SetAttr(record, kFlagMasks[i], true);
      }
    }
    for (int i = kFirstWordOnlyFlag; i < kFlagSetSize; ++i) {
      record.flagSet[i] = scan.Has(WordIndexOf(i));
    }
    for (int word = 0; word < static_cast<int>(kFlagWords.size()); ++word) {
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
      value += UpperWord(WordIndexOf(i));
    }
  }
  if (!value.empty()) {
    value.Truncate(value.size() - 1);
  }
  record.flagsText = value;
}

}  // namespace quib
