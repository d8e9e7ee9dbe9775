/*
 * Table-driven tests for CompleteHeader, which fills in a MsgRecord's header from what it already
 * holds. The address words come from INTL, MSGID, REPLY and the origin line, in that order of
 * precedence. A MSGID and an INTL are built when the record has none, and the date text and the
 * packed date are made to agree. Words, Store and Load move the eight address words in and out of
 * a record, so that one EXPECT_EQ compares all of them. ParseDateText and MsgIdSerial are also
 * checked on their own.
 */
#include "msgbase/text/header_completion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "msgbase/text/datetime.h"
#include "testing/record_helpers.h"

namespace quib {
namespace {

using testing::IsMsgIdSerial;
using testing::MakeDateTime;

// CompleteHeader keeps this marker where no source gives a value. The "unset net and node" case
// shows it written into MSGID and INTL as 65535.
constexpr std::uint16_t kU = 0xFFFF;  // unset address word

// The eight address words, origin then destination.
struct Words {
  // Field order matters, since Load and the case tables fill these words positionally.
  std::uint16_t origZone, origNet, origNode, origPoint;
  std::uint16_t destZone, destNet, destNode, destPoint;
  // The defaulted comparison checks all eight words, so one mismatch fails the whole address
  // check.
  friend bool operator==(const Words&, const Words&) = default;
};

// Store and Load are inverses over the same eight fields, so a case's expected Words can be
// compared with the record directly.
void Store(const Words& w, MsgRecord& r) {
  r.origZone = w.origZone;
  r.origNet = w.origNet;
  r.origNode = w.origNode;
  r.origPoint = w.origPoint;
  r.destZone = w.destZone;
  r.destNet = w.destNet;
  r.destNode = w.destNode;
  r.destPoint = w.destPoint;
}

Words Load(const MsgRecord& r) {
  return {r.origZone, r.origNet, r.origNode, r.origPoint,
          r.destZone, r.destNet, r.destNode, r.destPoint};
}

// gtest finds this printer through the namespace of Words and uses it to show a failing
// comparison. For example, {2, 345, 6, 0, ...} prints as 2:345/6.0 -> ....
std::ostream& operator<<(std::ostream& os, const Words& w) {
  return os << w.origZone << ':' << w.origNet << '/' << w.origNode << '.' << w.origPoint << " -> "
            << w.destZone << ':' << w.destNet << '/' << w.destNode << '.' << w.destPoint;
}

// Each case sets the address words and the four header strings, runs CompleteHeader, and checks
// the words, both domains and the rewritten origin. For example, origin "My BBS (2:345/6)" gives
// 2:345/6.0 on both sides and leaves "My BBS ".
TEST(CompleteHeaderTest, Addresses) {
  struct Case {
    std::string_view name;
    Words before;
    std::string_view intl, msgId, replyId, origin;
    Words after;
    std::string_view origDomain, destDomain, originAfter;
  };
  // With no source at all, zone becomes 2 and point 0, while net and node stay kU.
  const Words kNone = {kU, kU, kU, kU, kU, kU, kU, kU};
  // A packet message: net and node from the header, no zone or point.
  const Words kPacket = {kU, 345, 6, kU, kU, 345, 7, kU};
  // Point and domain come only from MSGID and REPLY, never from the origin tail, as the "last (
  // wins" case shows: 3:4/5.6@net yields point 0 and empty domains.
  const Case kCases[] = {
      {"origin tail gives the address",
       kNone,
       "",
       "",
       "",
       "My BBS (2:345/6)",
       {2, 345, 6, 0, 2, 345, 6, 0},
       "",
       "",
       "My BBS "},
      {"no colon: no address, cut at the last (",
       kNone,
       "",
       "",
       "",
       "Best BBS (Moscow) - welcome",
       {2, kU, kU, 0, 2, kU, kU, 0},
       "",
       "",
       "Best BBS "},
      {"tail only leaves one blank",
       kNone,
       "",
       "",
       "",
       "(2:345/6)",
       {2, 345, 6, 0, 2, 345, 6, 0},
       "",
       "",
       " "},
      {"tail loses what stands before its blank",
       kNone,
       "",
       "",
       "",
       "Node (City, 2:345/6)",
       {2, 345, 6, 0, 2, 345, 6, 0},
       "",
       "",
       "Node "},
      {"last ( wins",
       kNone,
       "",
       "",
       "",
       "A (b) c (3:4/5.6@net)",
       {3, 4, 5, 0, 3, 4, 5, 0},
       "",
       "",
       "A (b) c "},
      {"a node with a domain in the tail gives node 0",
       kNone,
       "",
       "",
       "",
       "X (2:345/1@fido)",
       {2, 345, 0, 0, 2, 345, 0, 0},
       "",
       "",
       "X "},
      {"no origin, no address", kNone, "", "", "", "", {2, kU, kU, 0, 2, kU, kU, 0}, "", "", ""},
      {"packet message with INTL gets both zones",
       kPacket,
       "2:345/7 2:345/6",
       "",
       "",
       "",
       {2, 345, 6, 0, 2, 345, 7, 0},
       "",
       "",
       ""},
      {"no zone anywhere defaults to 2",
       kPacket,
       "",
       "",
       "",
       "",
       {2, 345, 6, 0, 2, 345, 7, 0},
       "",
       "",
       ""},
      {"zones from INTL",
       kPacket,
       "1:345/7 3:345/6",
       "",
       "",
       "",
       {3, 345, 6, 0, 1, 345, 7, 0},
       "",
       "",
       ""},
      {"zone 0 counts as unset, node 0 does not",
       {0, 0, 0, kU, kU, kU, kU, kU},
       "",
       "",
       "",
       "x (4:5/6)",
       {4, 5, 0, 0, 4, 5, 0, 0},
       "",
       "",
       "x "},
      {"MSGID gives origin, point and domain",
       kNone,
       "",
       "2:345/6.7@fidonet 1a2b3c4d",
       "",
       "",
       {2, 345, 6, 7, 2, 345, 6, 0},
       "fidonet",
       "fidonet",
       ""},
      {"FMPT point beats MSGID point",
       {kU, kU, kU, 3, kU, kU, kU, kU},
       "",
       "2:345/6.7 1a2b3c4d",
       "",
       "",
       {2, 345, 6, 3, 2, 345, 6, 0},
       "",
       "",
       ""},
      {"INTL beats MSGID and MSGID beats origin line",
       kNone,
       "1:1/1 3:33/333",
       "4:44/444 1a2b3c4d",
       "",
       "z (5:55/555)",
       {3, 33, 333, 0, 1, 1, 1, 0},
       "",
       "",
       "z "},
      {"INTL with domains",
       kNone,
       "1:2/3@dest 4:5/6@orig",
       "",
       "",
       "",
       {4, 5, 6, 0, 1, 2, 3, 0},
       "",
       "",
       ""},
      {"REPLY gives destination and domain, not the point",
       kNone,
       "",
       "",
       "1:23/45.6@othernet 12345678",
       "",
       {1, 23, 45, 0, 1, 23, 45, 0},
       "",
       "othernet",
       ""},
      {"destination domain defaults to the origin's",
       kNone,
       "",
       "2:3/4@fidonet 1",
       "",
       "",
       {2, 3, 4, 0, 2, 3, 4, 0},
       "fidonet",
       "fidonet",
       ""},
      {"a MSGID that is no address fills nothing",
       kNone,
       "",
       "<abc@example.org> 1",
       "",
       "",
       {2, kU, kU, 0, 2, kU, kU, 0},
       "",
       "",
       ""},
      {"an Internet message id gives no domain",
       kNone,
       "",
       "<1187448190@ddt.demos.su> feffa5ef",
       "<1187448191@ddt.demos.su> feffa5f0",
       "",
       {2, kU, kU, 0, 2, kU, kU, 0},
       "",
       "",
       ""},

  };
  // SCOPED_TRACE adds the case name to any failure message, since all cases share one test.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh record per case keeps fields from one case out of the next.
    MsgRecord record;
    Store(c.before, record);
    record.intl = c.intl;
    record.msgId = c.msgId;
    record.replyId = c.replyId;
    record.origin = c.origin;
    CompleteHeader(record);
    EXPECT_EQ(Load(record), c.after);
    EXPECT_EQ(record.origDomain.view(), c.origDomain);
    EXPECT_EQ(record.destDomain.view(), c.destDomain);
    EXPECT_EQ(record.origin.view(), c.originAfter);
    // The had flags report whether the header arrived with MSGID and INTL. When it did, the two
    // checks below show CompleteHeader left the text unchanged. Generated values are checked in
    // CreatesMsgIdAndIntl instead.
    EXPECT_EQ(record.hadMsgId, !c.msgId.empty());
    EXPECT_EQ(record.hadIntl, !c.intl.empty());
    if (!c.msgId.empty()) {
      EXPECT_EQ(record.msgId.view(), c.msgId);
    }
    if (!c.intl.empty()) {
      EXPECT_EQ(record.intl.view(), c.intl);
    }
  }
}

// With no MSGID or INTL, CompleteHeader builds a MSGID of the origin address plus a serial. It
// also builds an INTL of destination then origin as zone:net/node with no point, ending in a
// blank.
TEST(CompleteHeaderTest, CreatesMsgIdAndIntl) {
  struct Case {
    std::string_view name;
    Words before;
    std::string_view origDomain;
    std::string_view msgIdAddress;  // msgId without its serial
    std::string_view intl;
  };
  // For "point and domain", origin 2:345/7.1 with a domain gives a MSGID address of 2:345/7.1@
  // plus the domain. The INTL stays "2:345/6 2:345/7 " because it drops the point.
  const Case kCases[] = {
      {"plain", {2, 345, 7, 0, 2, 345, 6, 0}, "", "2:345/7", "2:345/6 2:345/7 "},
      {"point and domain",
       {2, 345, 7, 1, 2, 345, 6, 0},
       "fidonet",
       "2:345/7.1@fidonet",
       "2:345/6 2:345/7 "},
      {"unset net and node written as numbers",
       {kU, kU, kU, kU, kU, kU, kU, kU},
       "",
       "2:65535/65535",
       "2:65535/65535 2:65535/65535 "},
      {"cut to forty",
       {2, 345, 7, 1, 2, 345, 6, 0},
       "a-domain-name-that-is-rather-long",
       "2:345/7.1@a-domain-name-that-is-rather-long",
       "2:345/6 2:345/7 "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MsgRecord record;
    Store(c.before, record);
    record.origDomain = c.origDomain;
    CompleteHeader(record);
    EXPECT_FALSE(record.hadMsgId);
    EXPECT_FALSE(record.hadIntl);
    const std::string_view id = record.msgId.view();
    // The 9 is one blank plus the eight-digit serial. MSGID is capped at 40 bytes. In "cut to
    // forty", the 10-byte "2:345/7.1@" plus a 33-byte domain makes 43, and 43 + 9 = 52 > 40. So
    // the id is just the first 40 address bytes, with no serial.
    if (c.msgIdAddress.size() + 9 > 40) {
      EXPECT_EQ(id.size(), 40u);
      EXPECT_EQ(id, c.msgIdAddress.substr(0, 40));
    } else {
      // ASSERT here ends the whole test on a wrong length, before the indexing below can run past
      // the end of id. Remaining cases are then skipped. For "plain" the expected size is 7 + 9 =
      // 16.
      ASSERT_EQ(id.size(), c.msgIdAddress.size() + 9) << id;
      EXPECT_EQ(id.substr(0, c.msgIdAddress.size()), c.msgIdAddress);
      EXPECT_EQ(id[c.msgIdAddress.size()], ' ');
      // The serial differs between runs, so only its form is checked.
      EXPECT_TRUE(IsMsgIdSerial(id.substr(c.msgIdAddress.size() + 1))) << id;
    }
    EXPECT_EQ(record.intl.view(), c.intl);
  }
}

TEST(CompleteHeaderTest, MsgIdSerialIsEightHexDigits) {
  const ShortString<8> a = MsgIdSerial();
  EXPECT_TRUE(IsMsgIdSerial(a.view())) << a.view();
}

TEST(CompleteHeaderTest, Dates) {
  struct Case {
    std::string_view name;
    std::string_view dateText;
    std::uint32_t dateWritten;
    std::uint32_t writtenAfter;
    std::string_view textAfter;
  };
  // Text rebuilt from this value reads 32 seconds rather than 33, as the two cases starting from
  // k1999 expect, so the packed value does not keep the odd second.
  const std::uint32_t k1999 = PackDateTime(MakeDateTime(1999, 3, 5, 14, 2, 33));
  const Case kCases[] = {
      {"FTS-0001", "05 Mar 99  14:02:33", 0, k1999, "05 Mar 99  14:02:33"},
      {"FTS-0001, one blank before the time", "05 Mar 99 14:02:33", 0, k1999,
       "05 Mar 99  14:02:33"},
      {"FTS-0001, month in any case", "05 MAR 99  14:02:33", 0, k1999, "05 Mar 99  14:02:33"},
      {"FTS-0001, year 05", "31 Dec 05  23:59:58", 0,
       PackDateTime(MakeDateTime(2005, 12, 31, 23, 59, 58)), "31 Dec 05  23:59:58"},
      {"FTS-0001, year 80 is 1980", "01 Jan 80  00:00:00", 0,
       PackDateTime(MakeDateTime(1980, 1, 1, 0, 0, 0)), "01 Jan 80  00:00:00"},
      {"FTS-0001, unknown month", "05 Foo 99  14:02:33", 0,
       PackDateTime(MakeDateTime(1999, 0, 5, 14, 2, 33)), "05 ??? 99  14:02:33"},
      {"SEAdog", "Fri  5 Mar 99 14:02", 0, PackDateTime(MakeDateTime(1999, 3, 5, 14, 2, 0)),
       "05 Mar 99  14:02:00"},
      {"numeric", "05-03-99 14:02:33", 0, k1999, "05 Mar 99  14:02:33"},
      {"numeric, bad month number", "05-13-99 14:02:33", 0,
       PackDateTime(MakeDateTime(1999, 0, 5, 14, 2, 33)), "05 ??? 99  14:02:33"},
      // The time is taken from a fixed column, so a four-digit year shifts
      // it: the rest "6  14:02:33" gives hour "6  14" (0), minute 02, and
      // as its third word cut at ":" and blank, second 02.
      {"a four-digit year", "05 Mar 2026  14:02:33", 0,
       PackDateTime(MakeDateTime(2026, 3, 5, 0, 2, 2)), "05 Mar 26  00:02:02"},
      {"dateWritten wins over the text", "01 Jan 80  00:00:00", k1999, k1999,
       "05 Mar 99  14:02:32"},
      {"no text: built from dateWritten", "", k1999, k1999, "05 Mar 99  14:02:32"},
      {"neither", "", 0, 0, "00 ??? 80  00:00:00"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MsgRecord record;
    record.dateText = c.dateText;
    record.dateWritten = c.dateWritten;
    CompleteHeader(record);
    EXPECT_EQ(record.dateWritten, c.writtenAfter);
    EXPECT_EQ(record.dateText.view(), c.textAfter);
  }
}

// Text no format accepts makes CompleteHeader use the current time. Its dateWritten must fall
// between the clock readings taken before and after the call.
TEST(CompleteHeaderTest, UnparseableDateGivesTheCurrentTime) {
  // The third text has the FTS shape but day 0 and an unknown month, and is still rejected.
  const std::string_view kTexts[] = {"yesterday", "x", "00 Xxx 00  00:00:00", "\x01\x02\x03"};
  for (std::string_view text : kTexts) {
    SCOPED_TRACE(text);
    const DateTime before = GetNow();
    MsgRecord record;
    record.dateText = text;
    CompleteHeader(record);
    const DateTime after = GetNow();
    const DateTime got = UnpackDateTime(record.dateWritten);
    EXPECT_GE(record.dateWritten, PackDateTime(before));
    EXPECT_LE(record.dateWritten, PackDateTime(after));
    // Only the first nine bytes, the "DD Mon YY" date part, are compared with a fresh format of
    // the stored value.
    EXPECT_EQ(record.dateText.view().substr(0, 9), FormatFtsDate(got).view().substr(0, 9));
  }
}

// Covers the fixed-column form, the weekday form without seconds (seconds 0), dd-mm-yy, lower-case
// months, and a missing seconds field. The last case shows a four-digit year shifting the fixed
// time columns: "17 Dec 1999  09:15:01" yields 00:15:15.
TEST(CompleteHeaderTest, ParseDateText) {
  struct Case {
    std::string_view text;
    DateTime value;
  };
  const Case kCases[] = {
      {"05 Mar 99  14:02:33", MakeDateTime(1999, 3, 5, 14, 2, 33)},
      {"Fri  5 Mar 99 14:02", MakeDateTime(1999, 3, 5, 14, 2, 0)},
      {"Thu 17 Dec 26 09:15", MakeDateTime(2026, 12, 17, 9, 15, 0)},
      {"05-03-99 14:02:33", MakeDateTime(1999, 3, 5, 14, 2, 33)},
      {"17 dec 26  09:15:59", MakeDateTime(2026, 12, 17, 9, 15, 59)},
      {"17 Dec 26  09:15", MakeDateTime(2026, 12, 17, 9, 15, 0)},
      {"17 Dec 1999  09:15:01", MakeDateTime(1999, 12, 17, 0, 15, 15)},  // fixed columns
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ParseDateText(c.text), c.value) << c.text;
  }
}

// Even an origin line that yields an address leaves the body text stream, the kludge and trace
// lists, and the SEEN-BY and PATH lists empty.
TEST(CompleteHeaderTest, TouchesNeitherTextNorLists) {
  MsgRecord record;
  record.origin = "My BBS (2:345/6)";
  CompleteHeader(record);
  EXPECT_EQ(record.text->GetSize(), 0);
  EXPECT_EQ(record.kludges->count(), 0);
  EXPECT_EQ(record.traceLines->count(), 0);
  EXPECT_EQ(record.seenBy->items->count(), 0);
  EXPECT_EQ(record.path->items->count(), 0);
}

}  // namespace
}  // namespace quib
