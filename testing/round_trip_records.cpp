/*
 * Supplies a fixed table of round-trip cases, fills a MsgRecord from a case, and checks a record
 * that came back from a format. FillRecord is the one source of expected values. ExpectRoundTrip
 * rebuilds its want record with FillRecord rather than keeping a stored copy, so what is written
 * and what is expected change together. The cases cover echomail, netmail with and without points,
 * FLAGS, an empty body and non-ASCII bytes. The areaKept argument lets formats that do not store
 * the area tag still pass.
 */
#include "testing/round_trip_records.h"

#include <gtest/gtest.h>

#include <memory>

#include "msgbase/text/flags.h"
#include "testing/record_helpers.h"

namespace quib::testing {

std::span<const RoundTripCase> RoundTripCases() {
  // The table has static storage, so the returned span stays valid after the function returns.
  static const RoundTripCase kCases[] = {
      {"echomail", true, 0, 0, {kFlagLocal}, "Hello, world\r"},
      {"netmail with points",
       false,
       5,
       7,
       {kFlagPrivate, kFlagCrash, kFlagDirect},
       "Line one\rLine two\r"},
      {"netmail without points", false, 0, 0, {}, "Body\r\rafter a blank line\r"},
      {"echomail, empty body", true, 0, 0, {}, ""},
      {"code page 866 body", true, 0, 0, {}, "\x8F\xE0\xA8\xA2\xA5\xE2\r"},
  };
  return kCases;
}

void FillRecord(const RoundTripCase& c, MsgRecord& r) {
  r.fromName = "Ivan Petrov";
  r.toName = "All";
  r.subject = "Round trip: " + std::string(c.what);
  // Even seconds: JAM and Squish keep packed dates, which count in steps of
  // two seconds.
  r.dateText = "05 Mar 99  14:02:32";
  r.origZone = 2;
  r.origNet = 5020;
  r.origNode = 100;
  r.origPoint = c.origPoint;
  r.destZone = 2;
  r.destNet = 5020;
  r.destNode = 200;
  r.destPoint = c.destPoint;
  // With origPoint 5 the MSGID becomes "2:5020/100.5 1a2b3c4d"; with 0 the point is left out.
  std::string msgId = "2:5020/100";
  if (c.origPoint != 0) {
    msgId += '.' + std::to_string(c.origPoint);
  }
  r.msgId = msgId + " 1a2b3c4d";
  r.pid = "kip 0.2";
  r.tid = "quib 0.2";
  r.otherFlags = "FOO";  // a FLAGS word the library does not know
  r.tearLine = "kip";
  r.origin = "\x8C\xAE\xE1\xAA\xA2\xA0 (Moscow) BBS ";
  // Echomail gets an area, SEEN-BY and PATH, while netmail gets INTL instead. The check later
  // relies on this split to test hadIntl.
  if (c.echomail) {
    r.area = "RU.TEST";
    r.seenBy->items->Insert("2:5020/100");
    r.seenBy->items->Insert("2:5020/200");
    r.seenBy->items->Insert("2:5030/1");
    r.path->items->Insert("2:5020/100");
  } else {
    r.intl = "2:5020/200 2:5020/100";
  }
  r.kludges->Insert(std::make_unique<KludgePair>("\x01", "TZUTC: 0300"));
  for (int f : c.flags) {
    // Flag values index flagSet directly, so each one must be below the size of flagSet.
    r.flagSet[static_cast<std::size_t>(f)] = true;
  }
  r.text->Assign(c.body);
}

void ExpectRoundTrip(const RoundTripCase& c, const MsgRecord& got, bool areaKept) {
  SCOPED_TRACE(c.what);
  MsgRecord want;
  FillRecord(c, want);
  EXPECT_EQ(got.fromName.view(), want.fromName.view());
  EXPECT_EQ(got.toName.view(), want.toName.view());
  EXPECT_EQ(got.subject.view(), want.subject.view());
  EXPECT_EQ(got.dateText.view(), want.dateText.view());
  // A format that drops the area tag must return an empty one, never the filled tag.
  EXPECT_EQ(got.area.view(), areaKept ? want.area.view() : "");
  EXPECT_EQ(got.msgId.view(), want.msgId.view());
  EXPECT_EQ(got.pid.view(), want.pid.view());
  EXPECT_EQ(got.tid.view(), want.tid.view());
  EXPECT_EQ(got.otherFlags.view(), want.otherFlags.view());
  // Echomail stays echomail, and is given no INTL on the way.
  EXPECT_EQ(IsEchomail(got), c.echomail);
  EXPECT_EQ(got.hadIntl, !c.echomail);
  EXPECT_EQ(got.tearLine.view(), want.tearLine.view());
  EXPECT_EQ(got.origin.view(), want.origin.view());
  // INTL and the destination point are compared only for netmail.
  if (!c.echomail) {
    EXPECT_EQ(got.intl.view(), want.intl.view());
    EXPECT_EQ(got.destPoint, want.destPoint);
  }
  EXPECT_EQ(got.origZone, want.origZone);
  EXPECT_EQ(got.origNet, want.origNet);
  EXPECT_EQ(got.origNode, want.origNode);
  EXPECT_EQ(got.origPoint, want.origPoint);
  EXPECT_EQ(got.destZone, want.destZone);
  EXPECT_EQ(got.destNet, want.destNet);
  EXPECT_EQ(got.destNode, want.destNode);
  EXPECT_EQ(got.flagSet, want.flagSet);
  // The body is compared with the case's own text, so an empty body must come back empty.
  EXPECT_EQ(got.text->view(), c.body);
  // ASSERT ends the check when the count is not 1, so At(0) is never read from an empty list.
  ASSERT_EQ(got.kludges->count(), 1);
  EXPECT_EQ(got.kludges->At(0)->value(), "TZUTC: 0300");
  // SEEN-BY and PATH are empty on both sides for netmail, so they must also come back empty.
  EXPECT_EQ(Entries(*got.seenBy), Entries(*want.seenBy));
  EXPECT_EQ(Entries(*got.path), Entries(*want.path));
}

}  // namespace quib::testing
