/*
 * Tests the flag conversions: the switch table, SetAttr and TestAttr, and SyncFlags in both
 * directions. The read direction is checked against fixed cases, against a record that held
 * another message, and against ModelSyncFlagsAfterRead on 10000 random values. The write
 * direction, and a read followed by writes, are checked against fixed cases. SwitchesOn reduces
 * flagSet to the list of indexes that are on, so a whole set compares in one expectation.
 */
#include "msgbase/text/flags.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace quib {
namespace {

// The indexes of flagSet that are on.
std::vector<int> SwitchesOn(const MsgRecord& record) {
  std::vector<int> on;
  for (int i = 0; i < kFlagSetSize; ++i) {
    if (record.flagSet[i]) {
      on.push_back(i);
    }
  }
  return on;
}

TEST(FlagsTest, TableAgreesWithTheAttributeWord) {
  // Switches 0 to 14 have a word and an FTS-0001 bit, 15 to 17 a bit only,
  // 18 to 27 a word only.
  for (int i = 0; i < kFlagSetSize; ++i) {
    SCOPED_TRACE(i);
    // Switches 15 to 17 are the extra attribute bits and have no word, so FlagWord must give them
    // the empty view.
    const bool hasWord = i < 15 || i >= 18;
    EXPECT_EQ(!FlagWord(i).empty(), hasWord);
    if (hasWord) {
      EXPECT_EQ(FlagWord(i).size(), 4u);
      EXPECT_EQ(FlagWord(i).back(), ' ');
    }
  }
  EXPECT_EQ(FlagWord(19), "Dir ");
  EXPECT_EQ(FlagWord(27), "Cfm ");
  EXPECT_EQ(FlagWord(-1), "");
  EXPECT_EQ(FlagWord(28), "");
  // Dum comes after the words of switches 18 to 27, so no switch index reaches it.
  EXPECT_EQ(kFlagWords.back(), "Dum ");
  // Bit 0x0400 has no switch.
  for (std::uint32_t mask : kFlagMasks) {
    EXPECT_NE(mask, 0x0400u);
  }
  EXPECT_EQ(kFlagMasks[kFlagHold], 0x0200u);
  EXPECT_EQ(kFlagMasks[kFlagFileRequest], 0x0800u);
  EXPECT_EQ(kFlagMasks[kFlagExtra3], 0x80000000u);
}

TEST(FlagsTest, SetAndTestAttr) {
  MsgRecord record;
  // Bit 0x0400 is set first to show that setting and clearing other masks leaves it alone. A mask
  // of two bits sets or clears both, and TestAttr is true when either bit is set.
  record.attr = 0x0400;
  SetAttr(record, kAttrPrivate | kAttrCrash, true);
  EXPECT_EQ(record.attr, 0x0403u);
  SetAttr(record, kAttrDeleted, true);
  EXPECT_EQ(record.attr, 0x80000403u);
  EXPECT_TRUE(TestAttr(record, kAttrCrash));
  EXPECT_TRUE(TestAttr(record, kAttrCrash | kAttrSent));
  EXPECT_FALSE(TestAttr(record, kAttrSent));
  SetAttr(record, kAttrPrivate | kAttrDeleted, false);
  EXPECT_EQ(record.attr, 0x0402u);
}

TEST(FlagsTest, AfterRead) {
  struct Case {
    std::string_view name;
    std::string_view flagsText;
    std::uint32_t storedAttr;  // attr from the stored header
    std::uint32_t attr;        // attr after the conversion
    std::initializer_list<int> switchesOn;
    std::string_view otherFlags;
  };
  // The value gets a blank appended before the search. That is why HLD with nothing behind it is
  // found while HLDX is not, and why XDIR loses DIR but keeps X.
  const Case kCases[] = {
      {"word-only switches", "DIR IMM", 0, 0, {kFlagDirect, kFlagImmediate}, ""},
      {"lower case, unknown word kept", "pvt foo", 0, 0x0001, {kFlagPrivate}, "foo"},
      {"Dum is dropped", "Dum", 0, 0, {}, ""},
      {"bits of the stored header stay",
       "CRA",
       0x0101,
       0x0103,
       {kFlagPrivate, kFlagCrash, kFlagLocal},
       ""},
      {"word at the end of a longer word", "XDIR ", 0, 0, {kFlagDirect}, "X"},
      {"no blank behind: still found, the value gets one", "HLD", 0, 0x0200, {kFlagHold}, ""},
      {"a word is not found without its blank", "HLDX", 0, 0, {}, "HLDX"},
      {"repeated words all removed",
       "K/S foo K/S A/S a/s bar",
       0,
       0x0080,
       {kFlagKillSent, kFlagArchiveSent},
       "foo bar"},
      {"every word",
       "PVT CRA RCV SNT ATT TRS ORP K/S LOC HLD FRQ RRQ RRC ARQ URQ A/S DIR ZON HUB IMM XMA KFS "
       "TFS LOK CFM DUM",
       0,
       0xFBFF,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27},
       ""},
      {"bits without a word mirror into switches",
       "",
       0x80030400,
       0x80030400,
       {kFlagExtra1, kFlagExtra2, kFlagExtra3},
       ""},
      {"tabs and blanks trimmed off the rest", "\tfoo\tPVT  ", 0, 0x0001, {kFlagPrivate}, "foo"},
      // Words are tested before any is removed, so a word that a removal
      // joins together is removed but sets nothing.
      {"a removal joins two halves into a word", "CRPVT A ", 0, 0x0001, {kFlagPrivate}, ""},
  };
  // Trace for CRPVT A: the value as read holds only PVT, which sets Private. Removing PVT leaves
  // CRA followed by a blank, which the search after that removal finds and removes, but Crash
  // stays off and otherFlags ends empty.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MsgRecord record;
    record.attr = c.storedAttr;
    record.flagsText = c.flagsText;
    SyncFlags(record, true);
    EXPECT_EQ(record.attr, c.attr);
    EXPECT_EQ(SwitchesOn(record), std::vector<int>(c.switchesOn));
    EXPECT_EQ(record.otherFlags.view(), c.otherFlags);
    EXPECT_TRUE(record.flagsText.empty());
  }
}

// A record that held another message before: what the conversion leaves
// does not depend on what the switches and otherFlags held, and a value of
// nothing but blanks gives what an empty one gives.
TEST(FlagsTest, AfterReadOverwritesWhatTheRecordHeld) {
  struct Case {
    std::string_view flagsText;
    std::uint32_t attr;  // after the conversion
    std::initializer_list<int> switchesOn;
    std::string_view otherFlags;
  };
  // Every case starts from a record with all switches on and stale otherFlags, and only attr
  // carries over. Switches 0 to 17 show its bits 0x0001, 0x0100 and 0x80000000, and switches 18 to
  // 27 are on only where a word sets them. The empty value takes the early branch and the
  // blank-only values take the full scan; both must leave the same record.
  const Case kCases[] = {
      {"", 0x80000101, {kFlagPrivate, kFlagLocal, kFlagExtra3}, ""},
      {" ", 0x80000101, {kFlagPrivate, kFlagLocal, kFlagExtra3}, ""},
      {"\t \t", 0x80000101, {kFlagPrivate, kFlagLocal, kFlagExtra3}, ""},
      {"IMM", 0x80000101, {kFlagPrivate, kFlagLocal, kFlagExtra3, kFlagImmediate}, ""},
      {"bar", 0x80000101, {kFlagPrivate, kFlagLocal, kFlagExtra3}, "bar"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.flagsText);
    MsgRecord record;
    record.flagSet.fill(true);
    record.otherFlags = "left from before";
    record.attr = 0x80000101;
    record.flagsText = c.flagsText;
    SyncFlags(record, true);
    EXPECT_EQ(record.attr, c.attr);
    EXPECT_EQ(SwitchesOn(record), std::vector<int>(c.switchesOn));
    EXPECT_EQ(record.otherFlags.view(), c.otherFlags);
    EXPECT_TRUE(record.flagsText.empty());
  }
}

// SyncFlags after a read as a plain model: every word is searched for and
// every word removed, each on its own pass over the upper-cased value.
void ModelSyncFlagsAfterRead(MsgRecord& r) {
  std::string value(r.flagsText.view());
  // The blank is added only while the value is shorter than 255 bytes. The long random values
  // check that SyncFlags agrees with the model at that length.
  if (value.size() < 255) value += ' ';
  const auto upper = [](const std::string& s) {
    std::string u = s;
    for (char& c : u)
      c = UpCase866(c);
    return u;
  };
  const auto wordOf = [](int flag) {
    // Switches 0 to 14 take their word straight from kFlagWords by index, not through FlagWord, so
    // the model does not share the index mapping of the code under test.
    return std::string(flag < kWordAttrFlagCount ? kFlagWords[static_cast<std::size_t>(flag)]
                                                 : FlagWord(flag));
  };
  const auto has = [&](const std::string& word) {
    // Every search runs on the value as read, because nothing is erased before the removal loop
    // below. A word that a removal joins together therefore sets no switch.
    return upper(value).find(upper(word)) != std::string::npos;
  };
  for (int i = 0; i < kWordAttrFlagCount; ++i) {
    if (has(wordOf(i))) r.attr |= kFlagMasks[static_cast<std::size_t>(i)];
  }
  for (int i = kFirstWordOnlyFlag; i < kFlagSetSize; ++i) {
    r.flagSet[static_cast<std::size_t>(i)] = has(wordOf(i));
  }
  // Each word is erased in table order until it no longer occurs, and the whole value is
  // upper-cased again for every search. SyncFlags must reach the same result with its one-pass
  // search and its rescans after each removal.
  for (const std::string_view w : kFlagWords) {
    const std::string word = upper(std::string(w));
    for (std::size_t at = upper(value).find(word); at != std::string::npos;
         at = upper(value).find(word)) {
      value.erase(at, word.size());
    }
  }
  // Blanks and tabs are trimmed from both ends, so a value of nothing but them gives an empty
  // otherFlags.
  const std::size_t first = value.find_first_not_of(" \t");
  value = first == std::string::npos
              ? ""
              : value.substr(first, value.find_last_not_of(" \t") - first + 1);
  r.otherFlags = value;
  r.flagsText.Clear();
  for (int i = 0; i < kAttrFlagCount; ++i) {
    r.flagSet[static_cast<std::size_t>(i)] =
        (r.attr & kFlagMasks[static_cast<std::size_t>(i)]) != 0;
  }
}

TEST(FlagsTest, AfterReadAgreesWithAModelOnRandomValues) {
  // Whole words in any letter case, halves of words that a removal can join,
  // blanks, tabs and bytes that code page 866 upper-cases.
  static constexpr std::string_view kPieces[] = {
      "Pvt ", "cra ", "RCV ", "k/s ", "K/S ", "a/s ", "Dir ", "IMM ", "cfm ", "Dum ", "dum ",
      "PV",   "T ",   "K/",   "S ",   "Di",   "R ",   "X",    " ",    "  ",   "\t",   "foo",
      "\xe0", "\xa0", "\xf1", "Lok",  "Loc",  "Hld",  "URq",  "xma ", "/"};
  // The fixed seed makes every run test the same values, so a failure repeats.
  std::mt19937 random(1234);
  const auto below = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  MsgRecord record;
  MsgRecord model;
  for (int round = 0; round < 10000; ++round) {
    std::string value;
    // The count of pieces runs from zero to 11, so the empty value and its early branch are
    // covered too.
    for (std::size_t n = below(12); n > 0; --n)
      value += kPieces[below(std::size(kPieces))];
    if (below(20) == 0) value = std::string(250 + below(10), 'x') + " PVT";  // the 255-byte cut
    // A random attr covers bits with and without a switch, 0x0400 among them, and checks that the
    // read never clears a bit the stored header had.
    const auto attr = static_cast<std::uint32_t>(random());
    // Both records get the same start: every switch on or every switch off, plus stale otherFlags,
    // so anything left over would show as a mismatch.
    for (MsgRecord* r : {&record, &model}) {
      r->ClearHeader();
      r->flagSet.fill(below(2) == 0);
      r->otherFlags = "stale";
      r->attr = attr;
      r->flagsText = value;
    }
    SCOPED_TRACE("'" + value + "'");
    SyncFlags(record, true);
    ModelSyncFlagsAfterRead(model);
    ASSERT_EQ(record.attr, model.attr);
    ASSERT_EQ(SwitchesOn(record), SwitchesOn(model));
    ASSERT_EQ(record.otherFlags.view(), model.otherFlags.view());
    ASSERT_TRUE(record.flagsText.empty());
  }
}

TEST(FlagsTest, BeforeWrite) {
  struct Case {
    std::string_view name;
    std::initializer_list<int> switchesOn;
    std::uint32_t attr;         // attr before the conversion
    std::uint32_t writtenAttr;  // attr after it
    std::string_view flagsText;
  };
  // Switches 0 to 17 overwrite their bits while unnamed bits such as 0x0400 stay. Switches 18 to
  // 27 become upper-case words in table order, whatever order a case lists them in. In the
  // extra-bits case, 0x00010000 is cleared because kFlagExtra1 is off.
  const Case kCases[] = {
      {"word-only switches in table order, upper case",
       {kFlagImmediate, kFlagDirect},
       0,
       0,
       "DIR IMM"},
      {"no word-only switch gives no FLAGS", {kFlagPrivate}, 0x0001, 0x0001, ""},
      {"a cleared switch clears its bit", {kFlagCrash}, 0x0003, 0x0002, ""},
      {"unnamed bits are kept", {}, 0x0401, 0x0400, ""},
      {"extra bits follow their switches", {kFlagExtra2, kFlagExtra3}, 0x00010000, 0x80020000, ""},
      {"every word",
       {18, 19, 20, 21, 22, 23, 24, 25, 26, 27},
       0,
       0,
       "A/S DIR ZON HUB IMM XMA KFS TFS LOK CFM"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MsgRecord record;
    record.attr = c.attr;
    for (int i : c.switchesOn) {
      record.flagSet[i] = true;
    }
    SyncFlags(record, false);
    EXPECT_EQ(record.attr, c.writtenAttr);
    EXPECT_EQ(record.flagsText.view(), c.flagsText);
  }
}

TEST(FlagsTest, ReadThenWriteRoundTrip) {
  MsgRecord record;
  record.attr = 0x0101;
  record.flagsText = "dir imm foo";
  SyncFlags(record, true);
  EXPECT_EQ(record.otherFlags.view(), "foo");
  record.flagSet[kFlagPrivate] = false;  // the caller unmarks the message private
  SyncFlags(record, false);
  // Clearing Private drops 0x0001, while Local's 0x0100, read from attr, stays.
  EXPECT_EQ(record.attr, 0x0100u);
  // The word-only switches come back upper-cased and ahead of foo, which keeps the letter case it
  // was read with.
  EXPECT_EQ(record.flagsText.view(), "DIR IMM foo");
  record.flagSet[kFlagDirect] = false;
  record.flagSet[kFlagImmediate] = false;
  SyncFlags(record, false);
  EXPECT_EQ(record.flagsText.view(), "foo");
}

}  // namespace
}  // namespace quib
