/*
 * Unit tests for the JAM subfield reader and writer. Each TakeJamSubfield case feeds one
 * subfield's data into a MsgRecord and checks which fields it lands in. JamTraceValue is checked
 * on its string steps. AppendJamSubfields and AppendJamText are compared byte for byte with what
 * ByteBuilder or a literal string assembles. Several tests set attr or msgId before the call,
 * because the reader's result depends on what the record already holds.
 */
#include "msgbase/formats/jam/jam_subfields.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/formats/jam/jam_records.h"
#include "msgbase/text/flags.h"
#include "testing/byte_builder.h"
#include "testing/record_helpers.h"

namespace quib {
namespace {

using testing::ByteBuilder;
using testing::Entries;
using testing::IsMsgIdSerial;
using testing::Lines;

TEST(JamSubfieldsTest, KludgeSubfieldsBecomeTraceLinesKludgesOrNothing) {
  struct Case {
    std::string data;
    std::vector<std::string> traceLines;
    std::vector<std::string> kludges;
  };
  // Each row gives the subfield data and what Lines reports of traceLines and kludges afterwards.
  // A keyword counts only with a blank behind it, so "Via" and "INTLX 1" fall through to plain
  // kludges, and empty data still makes a kludge of 0x01 alone.
  const Case kCases[] = {
      // The address subfields carry INTL, TOPT and FMPT.
      {"INTL 2:5020/2 2:5020/1", {}, {}},
      {"intl 2:5020/2 2:5020/1", {}, {}},
      {"TOPT 3", {}, {}},
      {"FMPT 4", {}, {}},
      {"Via 1:2/3", {"\x01Via 1:2/3"}, {}},
      {"VIA 1:2/3 @20240101", {"\x01Via 1:2/3 @20240101"}, {}},
      {"Recd 2:5020/1", {"\x01Recd 2:5020/1"}, {}},
      {"forwarded by x",
       {"\x01"
        "Forwarded by x"},
       {}},
      {"TID", {}, {"\x01TID"}},  // no value: not the TID kludge
      {"INTLX 1", {}, {"\x01INTLX 1"}},
      {"Via", {}, {"\x01Via"}},  // no blank behind the keyword
      {"", {}, {"\x01"}},
  };
  // Ids 1000 and 2000 share one path, so every row must hold for both.
  for (std::uint16_t id : {kJamFtsKludge, kJamEmbInDat}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.data);
      MsgRecord r;
      TakeJamSubfield(id, c.data, r);
      EXPECT_EQ(Lines(*r.traceLines), c.traceLines);
      EXPECT_EQ(Lines(*r.kludges), c.kludges);
    }
  }
  // One record is kept across the next calls: the kludge count staying 1 shows the TID line went
  // to tid and not to kludges.
  MsgRecord r;
  TakeJamSubfield(kJamFtsKludge, "CHRS: CP866 2", r);
  ASSERT_EQ(r.kludges->count(), 1);
  EXPECT_EQ(r.kludges->At(0)->name(), "\x01");
  EXPECT_EQ(r.kludges->At(0)->value(), "CHRS: CP866 2");
  // Other JAM software stores TID as a kludge subfield; it is read into its
  // field.
  TakeJamSubfield(kJamFtsKludge, "tid: tosser 1.0", r);
  EXPECT_EQ(r.tid, "tosser 1.0");
  EXPECT_EQ(r.kludges->count(), 1);
  TakeJamSubfield(kJamFtsKludge, "via 1:2/3", r);
  ASSERT_EQ(r.traceLines->count(), 1);
  // A trace pair takes the rule's spelled name, not the data's lower-case keyword; its value is
  // what follows the keyword and its blank.
  EXPECT_EQ(r.traceLines->At(0)->name(), "\x01Via ");
  EXPECT_EQ(r.traceLines->At(0)->value(), "1:2/3");
}

TEST(JamSubfieldsTest, TraceDataBecomesAViaLine) {
  struct Case {
    std::string data;
    std::string value;
  };
  // The first 15 characters of kJamTraceSuffix, which is all that fits in 255 behind the long
  // case's 240 characters.
  const std::string longSuffix(" from jam area ");
  // Traced for "1234567": the dot is appended, giving "1234567.", and that whole 8-character
  // string is the stamp. Appending " @1234567." makes 18 characters, and dropping the first 15
  // leaves "67.".
  const Case kCases[] = {
      {"20240101123456 1:2/3", " 1:2/3 @20240101.123456 from jam area by Quib"},
      // Shorter than 8 characters: the dot goes at the end.
      {"1234567", "67. from jam area by Quib"},
      {"12345678", "5678. from jam area by Quib"},
      {"", " from jam area by Quib"},
      // 255 characters: cut to 254 for the dot, then to fit " @" and the
      // stamp, and the suffix is cut at 255.
      {std::string(255, 'x'), std::string(223, 'x') + " @xxxxxxxx.xxxxxx" + longSuffix},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(JamTraceValue(c.data).view(), c.value);
    MsgRecord r;
    // The same value must also arrive through the subfield path, as one ^AVia trace line.
    TakeJamSubfield(kJamTrace, c.data, r);
    ASSERT_EQ(r.traceLines->count(), 1);
    EXPECT_EQ(r.traceLines->At(0)->name(), "\x01Via ");
    EXPECT_EQ(r.traceLines->At(0)->value(), c.value);
  }
}

TEST(JamSubfieldsTest, FileSubfieldsGiveTheSubjectOnlyWithTheirAttribute) {
  struct Case {
    std::uint32_t attr;
    std::uint16_t id;
    bool taken;
  };
  // The enclosed-file ids answer only to kAttrFileAttached and the request id only to
  // kAttrFileRequest; the other bit leaves the earlier subject.
  const Case kCases[] = {
      {0, kJamEnclosedFile, false},
      {kAttrFileAttached, kJamEnclosedFile, true},
      {kAttrFileRequest, kJamEnclosedFile, false},
      {kAttrFileAttached, kJamEnclosedFileWAlias, true},
      {kAttrFileAttached, kJamEnclosedFileWCard, true},
      {kAttrFileAttached, kJamEnclosedIndirectFile, true},
      {kAttrFileRequest, kJamEnclosedFileWAlias, false},
      {0, kJamEnclosedFreq, false},
      {kAttrFileRequest, kJamEnclosedFreq, true},
      {kAttrFileAttached, kJamEnclosedFreq, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.id << " " << c.attr);
    MsgRecord r;
    r.subject = "before";
    // attr is set before the call because the reader decides on the attribute bits the header gave
    // first.
    r.attr = c.attr;
    TakeJamSubfield(c.id, "FILE.ZIP", r);
    EXPECT_EQ(r.subject.view(), c.taken ? "FILE.ZIP" : "before");
  }
}

TEST(JamSubfieldsTest, PlainSubfieldsFillTheirFields) {
  MsgRecord r;
  TakeJamSubfield(kJamSenderName, "Ivan Petrov", r);
  TakeJamSubfield(kJamReceiverName, std::string(40, 'T'), r);
  TakeJamSubfield(kJamReplyId, "2:5020/2 12345678", r);
  TakeJamSubfield(kJamSubject, "Hello", r);
  TakeJamSubfield(kJamPid, "GED 1.0", r);
  // Set first to show that subfield 2003 appends after one blank rather than replacing.
  r.flagsText = "Imm";  // the words the attribute bits gave
  TakeJamSubfield(kJamFlags, "foo DIR", r);
  // The data is in 2D form; the "2" after "5020/1" takes the net before it, giving 2:5020/2.
  TakeJamSubfield(kJamSeenBy2D, "5020/1 2 5030/4", r);
  TakeJamSubfield(kJamPath2D, "5020/1", r);
  TakeJamSubfield(kJamTzUtcInfo, "-0500", r);
  // An unknown low id changes nothing, as the later checks show.
  TakeJamSubfield(99, "ignored", r);
  EXPECT_EQ(r.fromName, "Ivan Petrov");
  EXPECT_EQ(r.toName.view(), std::string(36, 'T'));  // the field's bound
  EXPECT_EQ(r.replyId, "2:5020/2 12345678");
  EXPECT_EQ(r.subject, "Hello");
  EXPECT_EQ(r.pid, "GED 1.0");
  EXPECT_EQ(r.flagsText, "Imm foo DIR");
  EXPECT_EQ(Entries(*r.seenBy), (std::vector<std::string>{"2:5020/1", "2:5020/2", "2:5030/4"}));
  EXPECT_EQ(Entries(*r.path), std::vector<std::string>{"2:5020/1"});
  EXPECT_EQ(Lines(*r.kludges), std::vector<std::string>{"\x01TZUTC: -0500"});
  EXPECT_TRUE(r.traceLines->empty());
}

TEST(JamSubfieldsTest, AddressSubfieldsFillAddressesAndKeepACarriedMsgId) {
  struct Case {
    const char* what;
    std::string carried;  // msgId before the origin address subfield
    bool serialMade;
  };
  const Case kCases[] = {
      {"no MSGID yet: one is made up", "", true},
      {"a MSGID from the text or an earlier subfield stays", "2:5020/1.5 1a2b3c4d", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    MsgRecord r;
    // msgId is set before the origin address so the test sees whether it survives.
    r.msgId = c.carried;
    TakeJamSubfield(kJamOAddress, "2:5020/1.5@fidonet", r);
    TakeJamSubfield(kJamDAddress, "2:5030/7", r);
    EXPECT_EQ(r.origZone, 2);
    EXPECT_EQ(r.origNet, 5020);
    EXPECT_EQ(r.origNode, 1);
    EXPECT_EQ(r.origPoint, 5);
    EXPECT_EQ(r.origDomain, "fidonet");
    EXPECT_EQ(r.destZone, 2);
    EXPECT_EQ(r.destNet, 5030);
    EXPECT_EQ(r.destNode, 7);
    // intl is built from the destination and then the origin, once both address subfields are in.
    EXPECT_EQ(r.intl, "2:5030/7 2:5020/1");
    if (c.serialMade) {
      const std::string prefix = "2:5020/1.5@fidonet ";
      ASSERT_EQ(r.msgId.view().substr(0, prefix.size()), prefix);
      EXPECT_TRUE(IsMsgIdSerial(r.msgId.view().substr(prefix.size())));
    } else {
      EXPECT_EQ(r.msgId.view(), c.carried);
    }
    // A later MSGID subfield always wins.
    TakeJamSubfield(kJamMsgId, "2:5020/1 00000001", r);
    EXPECT_EQ(r.msgId, "2:5020/1 00000001");
  }
}

// A record with every subfield the writer knows, and the exact bytes.
TEST(JamSubfieldsTest, SubfieldsAreWrittenInTheirOrder) {
  MsgRecord r;
  r.origZone = 2;
  r.origNet = 5020;
  r.origNode = 1;
  r.origPoint = 5;
  r.destZone = 2;
  r.destNet = 5030;
  r.destNode = 7;
  r.destPoint = 0;
  r.fromName = "Ivan";
  r.toName = "All";
  r.msgId = "2:5020/1.5 1a2b3c4d";
  r.replyId = "2:5030/7 00000001";
  r.subject = "FILE.ZIP";
  r.pid = "kip";
  r.tid = "quib";
  r.attr = kAttrFileAttached | kAttrFileRequest;
  r.traceLines->Insert(std::make_unique<KludgePair>("\x01Via ", "2:5020/1 @20240101"));
  r.kludges->Insert(std::make_unique<KludgePair>("\x01", "CHRS: CP866 2"));
  r.kludges->Insert(std::make_unique<KludgePair>("\x01", "tzutc:  0300"));
  r.flagsText = "DIR";
  r.seenBy->items->Insert("2:5020/1");
  r.seenBy->items->Insert("2:5020/2");
  r.path->items->Insert("2:5020/1");

  // Each expected subfield is its low id, a high id of 0, the data length as 32 bits, then the
  // data.
  const auto sub = [](ByteBuilder& b, std::uint16_t id, std::string_view data) {
    b.U16(id).U16(0).U32(static_cast<std::uint32_t>(data.size())).Bytes(data);
  };
  ByteBuilder want;
  sub(want, 0, "2:5020/1.5");
  sub(want, 1, "2:5030/7");
  sub(want, 2, "Ivan");
  sub(want, 3, "All");
  sub(want, 4, "2:5020/1.5 1a2b3c4d");
  sub(want, 5, "2:5030/7 00000001");
  sub(want, 6, "FILE.ZIP");
  sub(want, 7, "kip");
  // The writer puts 11 before 9, and both carry the subject because both attribute bits are set.
  sub(want, 11, "FILE.ZIP");
  sub(want, 9, "FILE.ZIP");
  // TID goes first among the 2000s, then the trace line without its 0x01, then other kludges. The
  // lower-case "tzutc:  0300" leaves the 2000s and becomes 2004, with its blanks dropped.
  sub(want, 2000, "TID: quib");
  sub(want, 2000, "Via 2:5020/1 @20240101");
  sub(want, 2000, "CHRS: CP866 2");
  sub(want, 2004, "0300");
  sub(want, 2003, "DIR");
  // Both SEEN-BY entries share zone and net, so they are written as one line, "5020/1 2".
  sub(want, 2001, "5020/1 2");
  sub(want, 2002, "5020/1");
  std::string got;
  AppendJamSubfields(r, got);
  EXPECT_EQ(got, want.str());

  // Empty fields and bits that are off write nothing but the addresses.
  MsgRecord bare;
  // Zone, net and node must all be set, or subfields 0 and 1 are left out.
  bare.origZone = bare.origNet = bare.origNode = 1;
  bare.origPoint = 0;
  bare.destZone = bare.destNet = bare.destNode = 1;
  bare.destPoint = 0;
  bare.subject = "x";
  ByteBuilder bareWant;
  sub(bareWant, 0, "1:1/1");
  sub(bareWant, 1, "1:1/1");
  sub(bareWant, 6, "x");
  got.clear();
  AppendJamSubfields(bare, got);
  EXPECT_EQ(got, bareWant.str());
}

TEST(JamSubfieldsTest, SubfieldDataIsCutToAShortString) {
  MsgRecord r;
  r.origZone = r.origNet = r.origNode = 1;
  r.origPoint = 0;
  r.destZone = r.destNet = r.destNode = 1;
  r.destPoint = 0;
  r.traceLines->Insert(std::make_unique<KludgePair>("\x01Via ", std::string(255, 'v')));
  std::string got;
  AppendJamSubfields(r, got);
  ByteBuilder want;
  want.U16(0).U16(0).U32(5).Bytes("1:1/1").U16(1).U16(0).U32(5).Bytes("1:1/1");
  // The pair's name loses its 0x01, giving "Via " plus 255 v; that is cut to 255 bytes, 4 + 251.
  want.U16(2000).U16(0).U32(255).Bytes("Via " + std::string(251, 'v'));
  EXPECT_EQ(got, want.str());
}

TEST(JamSubfieldsTest, TextGetsTearAndOriginLines) {
  struct Case {
    const char* what;
    std::string body;
    std::string tearLine;
    std::string origin;
    std::string area;
    std::string text;
  };
  // In these rows a set area makes the record echomail, so the origin line appears even with no
  // origin text. The origin's trailing blank is kept before "(".
  const Case kCases[] = {
      {"echomail", "Hi\r", "kip", "My BBS ", "RU.TEST",
       "Hi\r--- kip\r * Origin: My BBS (2:5020/1)\r"},
      {"echomail without origin text", "Hi\r", "", "", "RU.TEST", "Hi\r * Origin: (2:5020/1)\r"},
      {"netmail", "Hi\r", "kip", "", "", "Hi\r--- kip\r"},
      {"netmail with an origin", "", "", "Home ", "", " * Origin: Home (2:5020/1)\r"},
      {"cut at 255", "", std::string(255, 't'), "", "", "--- " + std::string(251, 't') + "\r"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    MsgRecord r;
    r.origZone = 2;
    r.origNet = 5020;
    r.origNode = 1;
    r.origPoint = 0;
    r.text->Assign(c.body);
    r.tearLine = c.tearLine;
    r.origin = c.origin;
    r.area = c.area;
    std::string got;
    AppendJamText(r, got);
    EXPECT_EQ(got, c.text);
  }
}

}  // namespace
}  // namespace quib
