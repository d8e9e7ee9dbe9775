/*
 * Tests the state of a new MsgRecord, what Reset and ClearHeader empty and what they keep, the
 * length caps of its text fields, and the KludgePair and NetNodeList helpers. ExpectCleared holds
 * the single definition of the cleared state, which both the new-record test and the Reset test
 * check. FillEverything gives every field a value unlike that state, so any field that Reset or
 * ClearHeader misses shows up as a failure.
 */
#include "msgbase/msg_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace quib {
namespace {

// Checks the state of a new record: address words unset, every other header
// field zero or empty, no switch on, empty body and lists.
void ExpectCleared(const MsgRecord& r) {
  // The address words of a cleared record hold kUnsetAddress, not zero, so a zone or node 0 stays
  // distinguishable from no address.
  for (std::uint16_t word : {r.origZone, r.destZone, r.origNode, r.destNode, r.origNet, r.destNet,
                             r.origPoint, r.destPoint}) {
    EXPECT_EQ(word, kUnsetAddress);
  }
  for (std::string_view text :
       {r.fromName.view(), r.toName.view(), r.subject.view(), r.dateText.view(), r.msgId.view(),
        r.replyId.view(), r.intl.view(), r.pid.view(), r.tid.view(), r.tearLine.view(),
        r.origin.view(), r.area.view(), r.flagsText.view(), r.otherFlags.view(),
        r.origDomain.view(), r.destDomain.view()}) {
    // Streaming the text into the failure message shows which leftover value a field still holds.
    EXPECT_TRUE(text.empty()) << text;
  }
  EXPECT_EQ(r.timesRead, 0);
  EXPECT_EQ(r.dateWritten, 0U);
  EXPECT_EQ(r.dateArrived, 0U);
  EXPECT_EQ(r.replyTo, 0U);
  EXPECT_EQ(r.cost, 0);
  EXPECT_EQ(r.attr, 0U);
  EXPECT_EQ(r.utcOffset, 0);
  for (std::uint32_t reply : r.replies)
    EXPECT_EQ(reply, 0U);
  EXPECT_EQ(r.uniqueId, 0U);
  for (bool on : r.flagSet)
    EXPECT_FALSE(on);
  EXPECT_FALSE(r.hadMsgId);
  EXPECT_FALSE(r.hadIntl);
  EXPECT_EQ(r.lastOp, kLastOpNone);
  // ASSERT rather than EXPECT, because every following check dereferences text.
  ASSERT_NE(r.text, nullptr);
  EXPECT_EQ(r.text->GetSize(), 0);
  EXPECT_EQ(r.text->GetPos(), 0);
  EXPECT_TRUE(r.text->ok());
  // The block size of the body stream is expected to be 4096 both on construction and after Reset.
  EXPECT_EQ(r.text->blockSize(), 4096);
  EXPECT_EQ(r.traceLines->count(), 0);
  EXPECT_EQ(r.kludges->count(), 0);
  EXPECT_EQ(r.seenBy->items->count(), 0);
  EXPECT_EQ(r.path->items->count(), 0);
  // The seenBy and path lists carry zone 2 when cleared, not 0.
  EXPECT_EQ(r.seenBy->zone, 2);
  EXPECT_EQ(r.path->zone, 2);
}

// Puts a value into every field of the record.
void FillEverything(MsgRecord& r) {
  r.fromName = "Sender";
  r.toName = "Receiver";
  r.subject = "Subject";
  r.dateText = "05 Mar 99  14:02:33";
  r.timesRead = 3;
  r.dateWritten = 0x26657050;
  r.dateArrived = 0x26657051;
  r.replyTo = 7;
  r.msgId = "2:345/6 1a2b3c4d";
  r.replyId = "2:345/7 00000001";
  r.intl = "2:345/7 2:345/6";
  r.pid = "pid";
  r.tid = "tid";
  r.tearLine = "tear";
  r.origin = "origin";
  r.area = "AREA";
  r.flagsText = "DIR";
  r.otherFlags = "FOO";
  r.origZone = 1;
  r.destZone = 2;
  r.origNode = 3;
  r.destNode = 4;
  r.origNet = 5;
  r.destNet = 6;
  r.origPoint = 7;
  r.destPoint = 8;
  r.origDomain = "fidonet";
  r.destDomain = "othernet";
  r.cost = 9;
  r.attr = 0x80010101;
  r.utcOffset = -60;
  r.replies.fill(11);
  r.uniqueId = 12;
  r.flagSet.fill(true);
  r.hadMsgId = true;
  r.hadIntl = true;
  r.lastOp = kLastOpRead;
  // Five bytes are written, including the CR, which is why the ClearHeader test later expects the
  // body view "body\r".
  r.text->Write("body\r", 5);
  // Each of the two KludgePair lists gets one entry, so each count of 1 proves that list was kept
  // and each count of 0 proves it was emptied.
  r.traceLines->Insert(std::make_unique<KludgePair>("\x01Via ", "2:345/6"));
  r.kludges->Insert(std::make_unique<KludgePair>("\x01", "CHRS: CP866 2"));
  r.seenBy->items->Insert("2:345/6");
  r.path->items->Insert("2:345/6");
}

TEST(MsgRecordTest, NewRecordIsCleared) {
  MsgRecord record;
  ExpectCleared(record);
}

TEST(MsgRecordTest, ResetEmptiesTheSameStreamAndLists) {
  MsgRecord record;
  // The owned objects are saved before filling so that the checks after Reset show it empties the
  // same stream and lists instead of replacing them.
  const MemoryStream* text = record.text.get();
  const PtrList<KludgePair>* traceLines = record.traceLines.get();
  const PtrList<KludgePair>* kludges = record.kludges.get();
  const NetNodeList* seenBy = record.seenBy.get();
  const NetNodeList* path = record.path.get();
  FillEverything(record);
  record.Reset();
  ExpectCleared(record);
  EXPECT_EQ(record.text.get(), text);
  EXPECT_EQ(record.traceLines.get(), traceLines);
  EXPECT_EQ(record.kludges.get(), kludges);
  EXPECT_EQ(record.seenBy.get(), seenBy);
  EXPECT_EQ(record.path.get(), path);
}

TEST(MsgRecordTest, ResetEmptiesABodyLeftWithAReadError) {
  MsgRecord record;
  record.text->Write("body", 4);
  char byte = 0;
  // After writing "body" the position is at the end, so this one-byte read fails; Reset must clear
  // that error status as well as the size.
  record.text->Read(&byte, 1);  // at the end: sets the error status
  ASSERT_FALSE(record.text->ok());
  record.Reset();
  EXPECT_EQ(record.text->GetSize(), 0);
  EXPECT_TRUE(record.text->ok());
}

TEST(MsgRecordTest, ClearHeaderLeavesBodyListsAndCompletionMarks) {
  MsgRecord record;
  FillEverything(record);
  // ClearHeader resets the header fields, the switches and lastOp, but keeps hadMsgId, hadIntl,
  // the body and all four lists.
  record.ClearHeader();
  EXPECT_EQ(record.origZone, kUnsetAddress);
  EXPECT_EQ(record.destPoint, kUnsetAddress);
  EXPECT_TRUE(record.fromName.empty());
  EXPECT_TRUE(record.destDomain.empty());
  EXPECT_EQ(record.attr, 0U);
  EXPECT_EQ(record.uniqueId, 0U);
  for (bool on : record.flagSet)
    EXPECT_FALSE(on);
  EXPECT_EQ(record.lastOp, kLastOpNone);
  // Untouched:
  EXPECT_TRUE(record.hadMsgId);
  EXPECT_TRUE(record.hadIntl);
  EXPECT_EQ(record.text->view(), "body\r");
  EXPECT_EQ(record.traceLines->count(), 1);
  EXPECT_EQ(record.kludges->count(), 1);
  EXPECT_EQ(record.seenBy->items->count(), 1);
  EXPECT_EQ(record.path->items->count(), 1);
}

TEST(MsgRecordTest, FieldsKeepTheirMaximum) {
  struct Case {
    std::string_view field;
    std::size_t maximum;
    std::size_t stored;
  };
  MsgRecord record;
  // At 300 characters the text is longer than every cap in the table, the largest of which is 255.
  const std::string longText(300, 'x');
  record.fromName = longText;
  record.toName = longText;
  record.subject = longText;
  record.dateText = longText;
  record.msgId = longText;
  record.replyId = longText;
  record.intl = longText;
  record.pid = longText;
  record.tid = longText;
  record.tearLine = longText;
  record.origin = longText;
  record.area = longText;
  // A stored size equal to the cap shows truncation: 36 for the names, 72 for the subject, 20 for
  // the date, 40 for the id lines, 255 for tearLine, origin and area.
  const Case cases[] = {
      {"fromName", 36, record.fromName.size()}, {"toName", 36, record.toName.size()},
      {"subject", 72, record.subject.size()},   {"dateText", 20, record.dateText.size()},
      {"msgId", 40, record.msgId.size()},       {"replyId", 40, record.replyId.size()},
      {"intl", 40, record.intl.size()},         {"pid", 40, record.pid.size()},
      {"tid", 40, record.tid.size()},           {"tearLine", 255, record.tearLine.size()},
      {"origin", 255, record.origin.size()},    {"area", 255, record.area.size()},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.stored, c.maximum) << c.field;
  // A 50-character MSGID keeps its first 40 characters.
  const std::string msgId = "2:345/6 " + std::string(42, 'a');
  record.msgId = msgId;
  EXPECT_EQ(record.msgId.view(), std::string_view(msgId).substr(0, 40));
}

TEST(KludgePairTest, EmptyPartsHoldNoString) {
  struct Case {
    std::string_view name;
    std::string_view value;
    bool hasName;
    bool hasValue;
    std::string_view line;
  };
  // An empty part reports no string; Line joins name and value. The CHRS case splits its literal
  // because "\x01C" would otherwise parse as the single hex escape 0x1C.
  const Case cases[] = {
      {"\x01Via ", "2:345/6 @20260101", true, true, "\x01Via 2:345/6 @20260101"},
      {"\x01", "CHRS: CP866 2", true, true,
       "\x01"
       "CHRS: CP866 2"},
      {"\x01", "", true, false, "\x01"},
      {"", "", false, false, ""},
  };
  for (const Case& c : cases) {
    const KludgePair pair(c.name, c.value);
    EXPECT_EQ(pair.hasName(), c.hasName) << c.line;
    EXPECT_EQ(pair.hasValue(), c.hasValue) << c.line;
    EXPECT_EQ(pair.name(), c.name);
    EXPECT_EQ(pair.value(), c.value);
    EXPECT_EQ(pair.Line().view(), c.line);
  }
}

TEST(KludgePairTest, LineIsCutAt255) {
  // Even with the 5-character name in front, Line is still cut to 255, the same as the value
  // alone.
  const KludgePair pair("\x01Via ", std::string(300, 'v'));
  EXPECT_EQ(pair.value().size(), 255U);
  EXPECT_EQ(pair.Line().size(), 255U);
}

TEST(NetNodeListTest, KeepsItsZoneAndOwnsItsEntries) {
  NetNodeList list(5);
  EXPECT_EQ(list.zone, 5);
  list.items->Insert("5:123/4");
  list.items->Insert("5:123/5");
  ASSERT_EQ(list.items->count(), 2);
  // Text counts from 0: index 1 is the second entry inserted.
  EXPECT_EQ(list.items->Text(1), "5:123/5");
}

}  // namespace
}  // namespace quib
