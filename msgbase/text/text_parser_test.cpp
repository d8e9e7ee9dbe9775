/*
 * Checks ParseMessageText on hand-written texts whose body, fields and lists are spelled out, with
 * FindOriginText run on some of the same texts and ReadNetNodes tested on its own. Each case goes
 * through Parse, which resets the record before parsing, and the lists are compared as vectors of
 * strings through Entries and Lines. The cases cover keyword letter case, field limits, which of
 * several lines wins, where the two scans stop, which bytes the cut keeps and how address words
 * expand.
 */
#include "msgbase/text/text_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "msgbase/msg_record.h"
#include "testing/record_helpers.h"

namespace quib {
namespace {

using testing::Entries;
using testing::Lines;

using namespace std::string_literals;

// Parses raw as the text of a freshly reset record.
void Parse(MsgRecord& record, std::string_view raw) {
  // ParseMessageText appends to the lists, so without this Reset a record reused across cases
  // would pile up entries.
  record.Reset();
  record.text->Assign(raw);
  ParseMessageText(record);
}

// The trailing zero byte is dropped, the body keeps the CR of its last line, and "123/4 5" gives
// two addresses, the 5 taking net 123, both in zone 2.
TEST(ParseMessageTextTest, TakesKludgesControlLinesAndLeavesTheBody) {
  MsgRecord record;
  Parse(record,
        "\x01MSGID: 2:123/4 1a2b3c4d\rHello\r--- x\r * Origin: My BBS (2:123/4)\r"
        "SEEN-BY: 123/4 5\r\x01PATH: 123/4\r\0"s);
  EXPECT_EQ(record.msgId.view(), "2:123/4 1a2b3c4d");
  EXPECT_EQ(record.text->view(), "Hello\r");
  EXPECT_EQ(record.text->GetPos(), record.text->GetSize());
  EXPECT_EQ(record.tearLine.view(), "x");
  EXPECT_EQ(record.origin.view(), "My BBS (2:123/4)");
  EXPECT_EQ(Entries(*record.seenBy), (std::vector<std::string>{"2:123/4", "2:123/5"}));
  EXPECT_EQ(Entries(*record.path), (std::vector<std::string>{"2:123/4"}));
  EXPECT_TRUE(Lines(*record.kludges).empty());
  EXPECT_TRUE(Lines(*record.traceLines).empty());
}

// CHRS and TZUTC are not among the eight top keywords, so they go to kludges in text order with
// their 0x01 mark.
TEST(ParseMessageTextTest, TopKeywordsFillTheirFieldsInAnyLetterCase) {
  MsgRecord record;
  Parse(record,
        "\x01intl 2:5020/1 2:345/6\r\x01topt 7\r\x01"
        "fmpt 9\r\x01msgid: x\r"
        "\x01Reply: 2:5020/1 0000abcd\r\x01"
        "flags DIR IMM\r\x01pid: P 1\r\x01tid: T 2\r"
        "\x01"
        "CHRS: CP866 2\r\x01TZUTC: 0300\rBody\r");
  EXPECT_EQ(record.intl.view(), "2:5020/1 2:345/6");
  EXPECT_EQ(record.destPoint, 7);
  EXPECT_EQ(record.origPoint, 9);
  EXPECT_EQ(record.msgId.view(), "x");
  EXPECT_EQ(record.replyId.view(), "2:5020/1 0000abcd");
  EXPECT_EQ(record.flagsText.view(), "DIR IMM");
  EXPECT_EQ(record.pid.view(), "P 1");
  EXPECT_EQ(record.tid.view(), "T 2");
  EXPECT_EQ(Lines(*record.kludges), (std::vector<std::string>{"\x01"
                                                              "CHRS: CP866 2",
                                                              "\x01TZUTC: 0300"}));
  EXPECT_EQ(record.text->view(), "Body\r");
}

// Fifty 'm's come back as forty, so msgId holds at most forty characters; 65537 is 65536 + 1.
TEST(ParseMessageTextTest, FieldValuesAreCutAndNumbersKeptIn16Bits) {
  MsgRecord record;
  const std::string longMsgId(50, 'm');
  Parse(record, "\x01MSGID: " + longMsgId +
                    "\r\x01TOPT 65537\r\x01"
                    "FMPT abc\rB\r");
  EXPECT_EQ(record.msgId.view(), longMsgId.substr(0, 40));
  EXPECT_EQ(record.destPoint, 1);  // 65537 kept in 16 bits
  EXPECT_EQ(record.origPoint, 0);  // not a number
}

// The top block is read downwards, so the lower PID overwrites the upper one; the bottom block is
// read upwards, so the upper tear line is taken last and wins.
TEST(ParseMessageTextTest, LastTopLineAndUppermostTearLineWin) {
  MsgRecord record;
  Parse(record, "\x01PID: first\r\x01PID: second\rB\r--- upper\r--- lower\r * Origin: o\r");
  EXPECT_EQ(record.pid.view(), "second");
  EXPECT_EQ(record.tearLine.view(), "upper");
  EXPECT_EQ(record.origin.view(), "o");
  EXPECT_EQ(record.text->view(), "B\r");
}

// The origin line of a message is the one nearest its bottom; an origin line
// above it (one quoted in the body) is body text and ends the bottom block.
TEST(ParseMessageTextTest, OriginNearestTheBottomWins) {
  struct Case {
    const char* what;
    std::string raw;
    std::string body;
    std::string tearLine;
    std::string origin;
  };
  // In the first case the upward scan stops at the quoted origin, a second non-empty origin line,
  // so it and the blank line under it stay in the body.
  const Case cases[] = {
      {"quoted origin above the tear line",
       "Hello\r * Origin: Quoted origin, not ours (2:5020/9999)\r\r--- GoldED+\r"
       " * Origin: Just another node ((double) parens) (2:5030/740)\rSEEN-BY: 5030/740\r",
       "Hello\r * Origin: Quoted origin, not ours (2:5020/9999)\r\r", "GoldED+",
       "Just another node ((double) parens) (2:5030/740)"},
      {"two origin lines in a row", "B\r * Origin: upper\r * Origin: lower\r",
       "B\r * Origin: upper\r", "", "lower"},
      {"quoted origin right above the tear line", "B\r * Origin: q\r--- t\r * Origin: o\r",
       "B\r * Origin: q\r", "t", "o"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MsgRecord record;
    Parse(record, c.raw);
    EXPECT_EQ(record.text->view(), c.body);
    EXPECT_EQ(record.tearLine.view(), c.tearLine);
    EXPECT_EQ(record.origin.view(), c.origin);
    // FindOriginText, which takes nothing else, must pick the same origin line.
    EXPECT_EQ(FindOriginText(c.raw).view(), c.origin);
  }
}

// Several SEEN-BY or PATH lines join one list each in text order, although the scan meets them
// from the bottom up.
TEST(ParseMessageTextTest, ListsKeepTextOrder) {
  MsgRecord record;
  Parse(record,
        "B\r * Origin: o\rSEEN-BY: 1/1 2\rSEEN-BY: 3/3\r\x01PATH: 9/9\r\x01PATH: 8/8 7\r"
        "\x01Via 1:2/3 first\r\x01Recd second\r\x01"
        "Forwarded third\r\x01via lower\r");
  EXPECT_EQ(Entries(*record.seenBy), (std::vector<std::string>{"2:1/1", "2:1/2", "2:3/3"}));
  EXPECT_EQ(Entries(*record.path), (std::vector<std::string>{"2:9/9", "2:8/8", "2:8/7"}));
  // The keyword is written as the library spells it, whatever the text had.
  EXPECT_EQ(Lines(*record.traceLines),
            (std::vector<std::string>{"\x01Via 1:2/3 first", "\x01Recd second",
                                      "\x01"
                                      "Forwarded third",
                                      "\x01Via lower"}));
  EXPECT_EQ(record.text->view(), "B\r");
}

// " * Origin: " is 11 characters, so 244 of the 255 kept are left for the origin; the kludge line
// is 0x01 plus 300 'k', so its value keeps 254.
TEST(ParseMessageTextTest, LinesKeepTheirFirst255Characters) {
  MsgRecord record;
  const std::string longOrigin(300, 'o');
  Parse(record, "B\r * Origin: " + longOrigin + "\r");
  EXPECT_EQ(record.origin.view(), longOrigin.substr(0, 255 - 11));
  EXPECT_EQ(record.text->view(), "B\r");
  const std::string longKludge(300, 'k');
  Parse(record, "\x01" + longKludge + "\rB\r");
  ASSERT_EQ(record.kludges->count(), 1);
  EXPECT_EQ(record.kludges->At(0)->value(), longKludge.substr(0, 254));
  EXPECT_EQ(record.text->view(), "B\r");
}

// The body that stays and the fields taken, for the boundaries of the two
// scans and of the cut.
TEST(ParseMessageTextTest, ScanAndCutEdges) {
  struct Case {
    const char* what;
    std::string raw;
    std::string body;
    std::string tearLine;
    std::string origin;
    std::vector<std::string> kludges;
    std::vector<std::string> traceLines;
    std::vector<std::string> seenBy;
  };
  // The cut keeps one byte above the bottom block even with no line end there, so " * Origin: x"
  // alone leaves " ". A range other than the uppermost begins a byte above its line end, removing
  // one blank line between tear and origin but not two. Any 0x01 line at the top is a kludge, so
  // PATH and Via lines land in kludges and can be taken by both scans. A kludge under the origin
  // is no bottom keyword and stops the scan before the origin.
  const Case cases[] = {
      {"blank lines under the origin go", "B\r * Origin: o\r\r\r", "B\r", "", "o", {}, {}, {}},
      {"blank line between tear and origin goes with the origin's cut",
       "B\r--- x\r\r * Origin: o\r",
       "B\r",
       "x",
       "o",
       {},
       {},
       {}},
      {"two blank lines there leave one",
       "B\r--- x\r\r\r * Origin: o\r",
       "B\r\r",
       "x",
       "o",
       {},
       {},
       {}},
      {"kludge after the first body line stays",
       "Hello\r\x01PID: p\rWorld\r",
       "Hello\r\x01PID: p\rWorld\r",
       "",
       "",
       {},
       {},
       {}},
      {"kludge as last line stops the bottom scan",
       "Hi\r * Origin: o (1:2/3)\r\x01PID: p\r",
       "Hi\r * Origin: o (1:2/3)\r\x01PID: p\r",
       "",
       "",
       {},
       {},
       {}},
      {"empty line inside the top block stays",
       "\x01MSGID: a\r\r\x01PID: b\rHi\r",
       "\rHi\r",
       "",
       "",
       {},
       {},
       {}},
      {"origin line alone leaves its first character", " * Origin: x\r", " ", "", "x", {}, {}, {}},
      {"origin line alone without line end", " * Origin: x", " ", "", "x", {}, {}, {}},
      {"SEEN-BY starting with 0x01 stops the bottom scan",
       "B\r * Origin: o\r\x01SEEN-BY: 1/2\r",
       "B\r * Origin: o\r\x01SEEN-BY: 1/2\r",
       "",
       "",
       {},
       {},
       {}},
      {"Via at the top is an ordinary kludge",
       "\x01Via 1:2/3 stuff\rBody\r",
       "Body\r",
       "",
       "",
       {"\x01Via 1:2/3 stuff"},
       {},
       {}},
      {"only zero bytes", "\0\0\0"s, "", "", "", {}, {}, {}},
      {"empty text", "", "", "", "", {}, {}, {}},
      {"CR LF keeps the CR of the last body line",
       "\x01MSGID: a\r\nHello\r\n--- t\r\n * Origin: o\r\n",
       "Hello\r",
       "t",
       "o",
       {},
       {},
       {}},
      {"LF alone keeps the LF", "Hello\n--- t\n * Origin: o\n", "Hello\n", "t", "o", {}, {}, {}},
      {"LF CR pairs", "\x01PID: p\n\rHello\n\r--- t\n\r", "Hello\n", "t", "", {}, {}, {}},
      {"no line end after the origin", "Hello\r * Origin: o", "Hello\r", "", "o", {}, {}, {}},
      {"no line end at all", "Hello", "Hello", "", "", {}, {}, {}},
      {"zero bytes behind the text are dropped",
       "Hi\r * Origin: o\r\0\0"s,
       "Hi\r",
       "",
       "o",
       {},
       {},
       {}},
      {"zero bytes around a bottom line are ignored",
       "Hi\r\0 * Origin: o\0\0\r"s,
       "Hi\r",
       "",
       "o",
       {},
       {},
       {}},
      {"text made only of kludges",
       "\x01PID: p\r\x01"
       "CHRS: x\r",
       "",
       "",
       "",
       {"\x01"
        "CHRS: x"},
       {},
       {}},
      {"a trace line also taken as a top kludge",
       "\x01PATH: 1/2\r",
       "",
       "",
       "",
       {"\x01PATH: 1/2"},
       {},
       {}},
      {"top and bottom kludges separated by a blank line",
       "\x01Via a\r\r\x01Via b\r * Origin: x\r",
       "\r",
       "",
       "x",
       {"\x01Via a", "\x01Via b"},
       {"\x01Via a", "\x01Via b"},
       {}},
      // The bottom range of "Via a" lies inside the top block: it removes nothing
      // more, and no byte that a top range removed comes back.
      {"bottom range inside the top block",
       "\x01Via a\r\r\r\x01Via b\r * Origin: x\r",
       "\r\r",
       "",
       "x",
       {"\x01Via a", "\x01Via b"},
       {"\x01Via a", "\x01Via b"},
       {}},
      {"a text that begins with a line end", "\r * Origin: o\r", "\r ", "", "o", {}, {}, {}},
      {"a tear line without text",
       "B\r---\r--- \r\r * Origin: o\r",
       "B\r---\r",
       "",
       "o",
       {},
       {},
       {}},
      {"blank line above a tear line without origin stays",
       "B\r\r--- t\r",
       "B\r\r",
       "t",
       "",
       {},
       {},
       {}},
  };
  MsgRecord record;
  // In the LF CR case each LF CR pair is one line end, and the body keeps the LF of its last line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Parse(record, c.raw);
    EXPECT_EQ(record.text->view(), c.body);
    EXPECT_EQ(record.tearLine.view(), c.tearLine);
    EXPECT_EQ(record.origin.view(), c.origin);
    EXPECT_EQ(Lines(*record.kludges), c.kludges);
    EXPECT_EQ(Lines(*record.traceLines), c.traceLines);
    EXPECT_EQ(Entries(*record.seenBy), c.seenBy);
  }
}

// The forty PID lines come after B, so the top block ends at once and they stay in the body; the
// forty SEEN-BY lines are read upwards and taken.
TEST(ParseMessageTextTest, ManyBottomLinesAndRangesNeedNoLimit) {
  // More lines and ranges than the parser keeps on its stack.
  std::string raw = "B\r";
  for (int i = 0; i < 40; ++i)
    raw += "\x01PID: " + std::to_string(i) + "\r\r";
  raw += "Body\r--- t\r * Origin: o\r";
  for (int i = 0; i < 40; ++i)
    raw += "SEEN-BY: " + std::to_string(i + 1) + "/1\r";
  MsgRecord record;
  Parse(record, raw);
  ASSERT_EQ(record.seenBy->items->count(), 40);
  EXPECT_EQ(record.seenBy->items->Text(0), "2:1/1");
  EXPECT_EQ(record.seenBy->items->Text(39), "2:40/1");
  EXPECT_EQ(record.origin.view(), "o");
  EXPECT_EQ(record.text->view().substr(record.text->view().size() - 5), "Body\r");

  // Forty top ranges, each line kept apart by a blank line.
  raw.clear();
  // Each kludge is followed by a blank line, which stays in the body and splits the top block into
  // forty ranges.
  for (int i = 0; i < 40; ++i)
    raw += "\x01X" + std::to_string(i) + "\r\r";
  raw += "Body\r";
  Parse(record, raw);
  EXPECT_EQ(record.kludges->count(), 40);
  EXPECT_EQ(record.text->view(), std::string(40, '\r') + "Body\r");
}

TEST(ReadNetNodesTest, ExpandsNodesWithTheNetBeforeThem) {
  struct Case {
    std::string_view value;
    std::uint16_t zone;
    std::vector<std::string> entries;
  };
  // Words over 255 bytes: only their first 255 bytes count, for the "/"
  // as for the entry.
  const std::string slashPastTheCut = "123/4 " + std::string(300, 'x') + "/9";
  const std::string slashBeforeTheCut =
      "1/2 " + std::string(250, 'x') + "/7" + std::string(20, 'y');
  // The entry is capped as well: "2:123/" is six characters, so 249 'x's fill it to 255. In
  // slashBeforeTheCut the first 255 bytes end at "/7yyy", and the 250 'x's before the "/" are no
  // number, so the net is 0.
  const Case cases[] = {
      {slashPastTheCut, 2, {"2:123/4", "2:123/" + std::string(249, 'x')}},
      {slashBeforeTheCut, 2, {"2:1/2", "2:0/7yyy"}},
      {"//12//3 4", 2, {"2:12/3", "2:12/4"}},
      {"123/4 5 126/7", 2, {"2:123/4", "2:123/5", "2:126/7"}},
      {"123/4.1 5", 2, {"2:123/4.1", "2:123/5"}},
      {"5020/1 2", 5, {"5:5020/1", "5:5020/2"}},
      {"", 2, {}},
      {"   ", 2, {}},
      {"  123/4   5  ", 2, {"2:123/4", "2:123/5"}},
      // A word that is not a number leaves the net at 0, so the next word is
      // taken as a net of its own.
      {"abc/5 6", 2, {"2:0/5", "2:6/"}},
      // Words are counted at tabs but taken at blanks.
      {"123/4\t5 6", 2, {"2:123/4\t5", "2:123/6", "2:123/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The zone given to the list is the one written before every entry, as the zone 5 case shows.
    NetNodeList list(c.zone);
    ReadNetNodes(c.value, list);
    EXPECT_EQ(Entries(list), c.entries);
  }
}

}  // namespace
}  // namespace quib
