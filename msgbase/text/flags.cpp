#include "msgbase/text/flags.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "msgbase/platform/strings.h"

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

// Three bytes in one word, for comparing the letters of a FLAGS word at once.
constexpr std::uint32_t LetterKey(char a, char b, char c) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8U |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16U;
}

// The letters of each upper-cased word, in the order of kFlagWords; no two
// are the same.
constexpr std::array<std::uint32_t, kFlagWords.size()> kUpperKeys = [] {
  std::array<std::uint32_t, kFlagWords.size()> keys{};
  for (std::size_t w = 0; w < kFlagWords.size(); ++w) {
    keys[w] = LetterKey(kUpperWords[w][0], kUpperWords[w][1], kUpperWords[w][2]);
  }
  return keys;
}();

// A slot of 128 for a key: the top seven bits of key * factor.
constexpr std::size_t KeySlot(std::uint32_t key, std::uint32_t factor) {
  return (key * factor) >> 25U;
}

// A factor that gives every word a slot of its own, found when compiling.
constexpr std::uint32_t kSlotFactor = [] {
  for (std::uint32_t factor = 0x9E3779B1U;; factor += 2) {
    std::array<bool, 128> used{};
    bool distinct = true;
    for (const std::uint32_t key : kUpperKeys) {
      const std::size_t slot = KeySlot(key, factor);
      distinct = distinct && !used[slot];
      used[slot] = true;
    }
    if (distinct) return factor;
  }
}();

// The index into kFlagWords of the word in each slot, or kNoWord.
constexpr std::uint8_t kNoWord = 0xFF;
constexpr std::array<std::uint8_t, 128> kSlotWords = [] {
  std::array<std::uint8_t, 128> words{};
  words.fill(kNoWord);
  for (std::size_t w = 0; w < kUpperKeys.size(); ++w) {
    words[KeySlot(kUpperKeys[w], kSlotFactor)] = static_cast<std::uint8_t>(w);
  }
  return words;
}();

// The FLAGS value being converted, with an upper-cased twin that the word
// search runs on; removals are applied to both, so that otherFlags keeps the
// letter case of the message.
class FlagsScan {
 public:
  explicit FlagsScan(std::string_view text) : text_(text), upper_(UpperStr(text)) {}

  // Which words of kFlagWords (each with its trailing blank) occur
  // anywhere, found in one pass: every word ends with a blank, so only the
  // three bytes before a blank can be the letters of one.
  [[nodiscard]] std::array<bool, kFlagWords.size()> Held() const {
    std::array<bool, kFlagWords.size()> held{};
    const std::string_view u = upper_.view();
    for (std::size_t blank = kWordSize - 1; blank < u.size(); ++blank) {
      if (u[blank] != ' ') continue;
      const std::uint32_t key = LetterKey(u[blank - 3], u[blank - 2], u[blank - 1]);
      const std::uint8_t w = kSlotWords[KeySlot(key, kSlotFactor)];
      if (w != kNoWord && kUpperKeys[w] == key) held[w] = true;
    }
    return held;
  }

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
    const std::size_t size = s.size();
    std::memmove(s.data() + at, s.data() + at + count, size - at - count);
    s.Truncate(size - count);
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
    // Which words the value holds as read, before anything is removed.
    const std::array<bool, kFlagWords.size()> held = scan.Held();
    for (int i = 0; i < kWordAttrFlagCount; ++i) {
      if (held[static_cast<std::size_t>(WordIndexOf(i))]) {
        SetAttr(record, kFlagMasks[i], true);
      }
    }
    for (int i = kFirstWordOnlyFlag; i < kFlagSetSize; ++i) {
      record.flagSet[i] = held[static_cast<std::size_t>(WordIndexOf(i))];
    }
    // Words are removed in table order, and a removal can join the bytes
    // around it into a word the value did not hold: what the value holds is
    // found again after each word that was removed.
    std::array<bool, kFlagWords.size()> holds = held;
    for (std::size_t word = 0; word < holds.size(); ++word) {
      if (holds[word]) {
        scan.RemoveAll(static_cast<int>(word));
        holds = scan.Held();
      }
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
  // Words the library does not know go out as they came in.
  value += record.otherFlags;
  record.flagsText = TrimSet(value, BlankSet);
}

}  // namespace quib
