/*
 * Pins down how Squish control information is split into and built from kludge lines.
 * ReadControlLine cuts one line at a time from a block of lines separated by 0x01 marks.
 * TakeControlLines sorts the lines into record fields, trace lines and other kludges.
 * AppendControlInfo writes the fields and kludges back as one NUL-ended block, and
 * AppendMessageText writes the body followed by the tear, origin, SEEN-BY, PATH and trace lines.
 * Table cases carry their description into each failure message.
 */
#include "msgbase/formats/squish/squish_text.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/msg_record.h"
#include "testing/record_helpers.h"

namespace quib {
namespace {

using testing::Entries;
using testing::Lines;

// Splits a whole control block into lines by passing each returned position back in as the next
// start; the loop ends only when a call reaches the end of the block.
std::vector<std::string> ControlLines(std::string_view control) {
  std::vector<std::string> lines;
  String255 line;
  for (std::size_t pos = 0; pos < control.size();) {
    const std::size_t next = ReadControlLine(control, pos, line);
    // Every call must move forward, or the loop would never reach the end.
    EXPECT_GT(next, pos);
    lines.push_back(line.str());
    pos = next;
  }
  return lines;
}

TEST(ReadControlLineTest, SplitsAtEachMark) {
  struct Case {
    const char* what;
    std::string control;
    std::vector<std::string> lines;
  };
  // Each line comes back with one 0x01 in front whether or not the block had one there, so a block
  // without a leading mark still yields a marked line.
  const Case kCases[] = {
      {"leading mark gives an empty first line",
       "\x01MSGID: 1:2/3 4\x01PID: p",
       {"", "\x01MSGID: 1:2/3 4", "\x01PID: p"}},
      {"no leading mark", "TZUTC: 0300", {"\x01TZUTC: 0300"}},
      {"a doubled mark counts as one",
       "\x01\x01"
       "A\x01\x01"
       "B",
       {"",
        "\x01"
        "A",
        "\x01"
        "B"}},
      {"a tripled mark leaves an empty line",
       "\x01\x01\x01"
       "A",
       {"", "",
        "\x01"
        "A"}},
      {"a closing mark ends the last line",
       "\x01"
       "A\x01",
       {"",
        "\x01"
        "A"}},
      {"a lone mark", "\x01", {""}},
      {"bytes after a NUL stay in the line",
       std::string("\x01"
                   "A\0B",
                   4),
       {"", std::string("\x01"
                        "A\0B",
                        4)}},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ControlLines(c.control), c.lines) << c.what;
  }
}

TEST(ReadControlLineTest, CutsALongLineAndFindsTheNext) {
  const std::string control = "\x01" + std::string(300, 'k') + "\x01PID: p";
  String255 line;
  // Starting at 1 skips the opening mark, so the line gets its 0x01 prefix from the reader itself.
  const std::size_t next = ReadControlLine(control, 1, line);
  EXPECT_EQ(line.size(), 255u);
  // The prefixed mark takes one of the 255 bytes, leaving room for 254 of the 300 'k's.
  EXPECT_EQ(line.view(), "\x01" + std::string(254, 'k'));
  // The rest of the long line is skipped: the 300 'k's run from 1 to 300, the mark at 301 is
  // consumed, so the next line starts at 302.
  EXPECT_EQ(next, 302u);
  ReadControlLine(control, next, line);
  EXPECT_EQ(line.view(), "\x01PID: p");
  // At the end of the block the position stays put and the line comes back empty.
  EXPECT_EQ(ReadControlLine(control, control.size(), line), control.size());
  EXPECT_TRUE(line.empty());
}

TEST(TakeControlLinesTest, StoresEachKeywordWhereItBelongs) {
  MsgRecord r;
  // Keywords are matched in any case (topt), and lines with no field of their own, such as TZUTC
  // and CHRS, go to kludges.
  TakeControlLines(
      "\x01INTL 2:5020/200 2:5030/1\x01topt 7\x01"
      "FMPT x5\x01MSGID: 2:5030/1.5 abcd"
      "\x01REPLY: 2:5020/200 1234\x01"
      "FLAGS DIR IMM\x01PID: GoldED+\x01TID: hpt 1.4"
      "\x01Via 2:5020/1 @20120419\x01RECD 2:5020/2\x01"
      "Forwarded by x\x01TZUTC: 0400"
      "\x01"
      "CHRS: CP866 2",
      r);
  EXPECT_EQ(r.intl, "2:5020/200 2:5030/1");
  EXPECT_EQ(r.destPoint, 7);
  EXPECT_EQ(r.origPoint, 0);  // not a number
  EXPECT_EQ(r.msgId, "2:5030/1.5 abcd");
  EXPECT_EQ(r.replyId, "2:5020/200 1234");
  EXPECT_EQ(r.flagsText, "DIR IMM");
  EXPECT_EQ(r.pid, "GoldED+");
  EXPECT_EQ(r.tid, "hpt 1.4");
  // Via, RECD and Forwarded lines go to traceLines in text order, with the RECD keyword rewritten
  // as Recd.
  EXPECT_EQ(Lines(*r.traceLines),
            (std::vector<std::string>{"\x01Via 2:5020/1 @20120419", "\x01Recd 2:5020/2",
                                      "\x01"
                                      "Forwarded by x"}));
  EXPECT_EQ(Lines(*r.kludges), (std::vector<std::string>{"\x01TZUTC: 0400",
                                                         "\x01"
                                                         "CHRS: CP866 2"}));
  // Checked before At(0) so the index used below exists.
  ASSERT_EQ(r.kludges->count(), 2);
  // Other kludges keep the bare mark as their name and the rest of the line as their value.
  EXPECT_EQ(r.kludges->At(0)->name(), "\x01");
  EXPECT_EQ(r.kludges->At(0)->value(), "TZUTC: 0400");
}

TEST(TakeControlLinesTest, CutsValuesToTheirFields) {
  MsgRecord r;
  TakeControlLines("\x01MSGID: " + std::string(60, 'm'), r);
  // msgId holds 40 characters, so the 60-character value keeps its first 40.
  EXPECT_EQ(r.msgId.view(), std::string(40, 'm'));
}

// Collects what AppendControlInfo adds to an empty string.
std::string ControlOf(const MsgRecord& r) {
  std::string out;
  AppendControlInfo(r, out);
  return out;
}

TEST(AppendControlInfoTest, WritesPointsAndIntlForNetmailOnly) {
  struct Case {
    const char* what;
    const char* area;
    std::uint16_t origPoint, destPoint;
    const char* intl;
    std::string control;
  };
  // With an empty area the record is netmail: FMPT, TOPT and INTL come first, each only when set;
  // echomail gets none of them even when the fields are filled.
  const Case kCases[] = {
      {"netmail with points", "", 5, 7, "2:5020/200 2:5020/100",
       "\x01"
       "FMPT 5\x01TOPT 7\x01INTL 2:5020/200 2:5020/100\x01MSGID: m"},
      {"netmail without points", "", 0, 0, "", "\x01MSGID: m"},
      {"echomail", "RU.TEST", 5, 7, "2:5020/200 2:5020/100", "\x01MSGID: m"},
  };
  for (const Case& c : kCases) {
    MsgRecord r;
    r.area = c.area;
    r.origPoint = c.origPoint;
    r.destPoint = c.destPoint;
    r.intl = c.intl;
    r.msgId = "m";
    // Every block ends in one NUL byte.
    EXPECT_EQ(ControlOf(r), c.control + '\0') << c.what;
  }
}

TEST(AppendControlInfoTest, WritesTheKludgesInOrderBehindTheFields) {
  MsgRecord r;
  r.area = "A";
  r.msgId = "2:5020/100 1";
  r.replyId = "2:5020/200 2";
  r.flagsText = "IMM";
  r.pid = "kip";
  r.tid = "quib";
  r.kludges->Insert(std::make_unique<KludgePair>("\x01", "TZUTC: 0300"));
  r.kludges->Insert(std::make_unique<KludgePair>("\x01", "CHRS: CP866 2"));
  // MSGID, REPLY, FLAGS, PID and TID are written in this order, then the kludges in insertion
  // order; the area tag makes this echomail, so no INTL appears.
  EXPECT_EQ(ControlOf(r), std::string("\x01MSGID: 2:5020/100 1\x01REPLY: 2:5020/200 2\x01"
                                      "FLAGS IMM"
                                      "\x01PID: kip\x01TID: quib\x01TZUTC: 0300\x01"
                                      "CHRS: CP866 2") +
                              '\0');
  // Unset points are written as none: no FMPT or TOPT 65535.
  const std::string unset = ControlOf(MsgRecord());
  EXPECT_EQ(unset.find("FMPT"), std::string::npos) << unset;
  EXPECT_EQ(unset.find("TOPT"), std::string::npos) << unset;
}

TEST(AppendMessageTextTest, WritesTheBodyThenTheControlLines) {
  MsgRecord r;
  r.area = "RU.TEST";
  r.text->Assign("Hello\r");
  r.tearLine = "kip";
  r.origin = "My BBS ";
  r.origZone = 2;
  r.origNet = 5020;
  r.origNode = 100;
  r.origPoint = 0;
  r.seenBy->items->Insert("2:5020/100");
  r.seenBy->items->Insert("2:5020/200");
  r.path->items->Insert("2:5020/100");
  r.traceLines->Insert(std::make_unique<KludgePair>("\x01Via ", "2:5020/1"));
  std::string out;
  AppendMessageText(r, out);
  // The origin text already ends in a blank, so none is added before the address; SEEN-BY leaves
  // out the zone and does not repeat a net; every line ends in a CR.
  EXPECT_EQ(out, std::string("Hello\r--- kip\r * Origin: My BBS (2:5020/100)\r"
                             "SEEN-BY: 5020/100 200\r\x01PATH: 5020/100\r\x01Via 2:5020/1\r") +
                     '\0');
  // Writing reads the body stream to its end and leaves the position there.
  EXPECT_EQ(r.text->GetPos(), r.text->GetSize());
}

TEST(AppendMessageTextTest, NetmailWithoutOriginHasNoOriginLine) {
  MsgRecord r;
  r.text->Assign("Body\r");
  std::string out;
  AppendMessageText(r, out);
  // With no area, origin or tear line, only the body and the NUL are written.
  EXPECT_EQ(out, std::string("Body\r") + '\0');
}

}  // namespace
}  // namespace quib
