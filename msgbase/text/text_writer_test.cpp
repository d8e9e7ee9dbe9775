/*
 * Tests the text writer: line order and the conditions on optional lines, the 255-character cut,
 * the body's error reset, WriteText's guards, and FormatNetNodes packing and wrapping. Round trips
 * go through MemoryBase and the parser. Echomail, Netmail and TraceLines fill records, and
 * Snapshot flattens a record into one text for comparison. WriteLikeAFormat and ReadLikeAFormat
 * add the FLAGS conversion and header completion around the base's write and read.
 */
#include "msgbase/text/text_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/msg_record.h"
#include "msgbase/msgbase.h"
#include "msgbase/platform/stream.h"
#include "msgbase/text/flags.h"
#include "msgbase/text/header_completion.h"
#include "msgbase/text/text_parser.h"
#include "testing/memory_base.h"

namespace quib {
namespace {

using ::quib::testing::MemoryBase;

// Writes into a fresh stream and returns its bytes, so each test sees only this record's text.
std::string Written(MsgRecord& record) {
  MemoryStream out;
  WriteMessageText(record, out);
  return std::string(out.view());
}

// Runs FormatNetNodes on the given addresses and returns its lines as plain strings.
std::vector<std::string> Format(const std::vector<std::string>& entries) {
  NetNodeList list(2);
  for (const std::string& entry : entries) {
    list.items->Insert(entry);
  }
  StringList lines;
  FormatNetNodes(list, &lines);
  std::vector<std::string> result;
  for (const String255* line : lines) {
    result.push_back(line->str());
  }
  return result;
}

TEST(WriteMessageTextTest, WritesEveryLineInOrderEndedByCr) {
  MsgRecord record;
  record.origZone = 2;
  record.origNet = 345;
  record.origNode = 6;
  record.origPoint = 1;
  record.destPoint = 2;
  record.intl = "2:345/7 2:345/6";
  record.msgId = "2:345/6.1 1a2b3c4d";
  record.replyId = "2:345/7 00000001";
  record.flagsText = "DIR IMM";
  record.pid = "GED 1";
  record.tid = "hpt 1";
  record.kludges->Insert(std::make_unique<KludgePair>("\x01", "CHRS: CP866 2"));
  record.text->Assign("Hello\r");
  record.tearLine = "GoldED";
  // The trailing blank of the origin gives "My BBS (" in the output; with origPoint 1, the address
  // in parentheses is 2:345/6.1.
  record.origin = "My BBS ";
  record.seenBy->items->Insert("2:345/6");
  record.seenBy->items->Insert("2:345/7");
  record.path->items->Insert("2:345/6");
  record.traceLines->Insert(std::make_unique<KludgePair>("\x01Via ", "2:345/7 @20260101"));
  // Both SEEN-BY entries share net 345, so the second shrinks to "7".
  EXPECT_EQ(Written(record),
            "\x01"
            "FMPT 1\r\x01TOPT 2\r\x01INTL 2:345/7 2:345/6\r\x01MSGID: 2:345/6.1 1a2b3c4d\r"
            "\x01REPLY: 2:345/7 00000001\r\x01"
            "FLAGS DIR IMM\r\x01PID: GED 1\r\x01TID: hpt 1\r"
            "\x01"
            "CHRS: CP866 2\rHello\r--- GoldED\r * Origin: My BBS (2:345/6.1)\r"
            "SEEN-BY: 345/6 7\r\x01PATH: 345/6\r\x01Via 2:345/7 @20260101\r");
  // After the copy, the body's position rests at its end.
  EXPECT_EQ(record.text->GetPos(), record.text->GetSize());
}

TEST(WriteMessageTextTest, ConditionsOfTheOptionalLines) {
  struct Case {
    const char* what;
    std::string_view area;
    std::uint16_t origPoint;
    std::uint16_t destPoint;
    std::string_view intl;
    std::string_view tearLine;
    std::string_view origin;
    std::string_view body;
    std::string written;
  };
  // A nonempty area makes a case echomail. Point 0 adds no ".0" to the origin address, and a body
  // without a final CR runs straight into the first control line.
  const Case cases[] = {
      {"echomail gets no FMPT, TOPT or INTL", "AREA", 1, 2, "2:1/2 2:1/3", "", "o ", "B\r",
       "B\r * Origin: o (2:1/3.1)\r"},
      {"netmail with both points 0 gets only INTL", "", 0, 0, "2:1/2 2:1/3", "", "", "B\r",
       "\x01INTL 2:1/2 2:1/3\rB\r"},
      {"echomail without origin still gets an origin line", "AREA", 0, 0, "", "", "", "B\r",
       "B\r * Origin: (2:1/3)\r"},
      {"netmail without tear line and origin gets neither", "", 0, 0, "", "", "", "B\r", "B\r"},
      {"a body without CR gets the tear line glued to it", "", 0, 0, "", "t", "", "Hello",
       "Hello--- t\r"},
      {"an empty body", "", 0, 0, "", "t", "o ", "", "--- t\r * Origin: o (2:1/3)\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MsgRecord record;
    record.origZone = 2;
    record.origNet = 1;
    record.origNode = 3;
    record.area = c.area;
    record.origPoint = c.origPoint;
    record.destPoint = c.destPoint;
    record.intl = c.intl;
    record.tearLine = c.tearLine;
    record.origin = c.origin;
    record.text->Assign(c.body);
    EXPECT_EQ(Written(record), c.written);
  }
}

TEST(WriteMessageTextTest, CutsLongLinesAt255AndCopiesABodyLeftWithAnError) {
  MsgRecord record;
  record.area = "AREA";
  record.origZone = 2;
  record.origNet = 1;
  record.origNode = 3;
  record.origPoint = 0;
  // Origin line: its 11-character prefix leaves room for only 244 of these characters. The "(",
  // the address and the ")" fall entirely past the cut, but the CR is still written.
  record.origin = std::string(255, 'o');
  record.text->Assign("Body\r");
  char bytes[8] = {};
  // Reading 8 bytes from a 5-byte stream fails, which leaves the body in an error state before
  // writing.
  record.text->Read(bytes, 8);  // past the end: sets the error status
  ASSERT_FALSE(record.text->ok());
  const std::string written = Written(record);
  EXPECT_EQ(written, "Body\r * Origin: " + std::string(255 - 11, 'o') + "\r");
  // The writer's reset cleared the body's error status.
  EXPECT_TRUE(record.text->ok());
}

TEST(WriteTextTest, WritesNothingWithoutRecordOrStream) {
  // A TextMsgBase with nothing overridden, so WriteText runs as the base class defines it.
  class Base final : public TextMsgBase {};
  Base base;
  MsgRecord record;
  record.origPoint = 0;
  record.destPoint = 0;
  record.text->Assign("Body\r");
  base.WriteText(&record, 0);  // no stream: nothing to do
  base.stream = std::make_unique<MemoryStream>();
  base.WriteText(nullptr, 0);
  // A null record writes nothing, even with a stream present.
  EXPECT_EQ(base.stream->GetSize(), 0);
  base.stream->Seek(0);
  base.WriteText(&record, 12345);  // the position argument is not used
  // Empty area, points 0, and no tear line or origin: only the 5-byte body "Body\r" is written.
  EXPECT_EQ(base.stream->GetSize(), 5);
}

TEST(FormatNetNodesTest, JoinsNodesOfOneNetAndStartsEveryLineWithANet) {
  // 2:123/5 shares its net with the entry before it and loses "123/", while 126/7 starts a new
  // net.
  EXPECT_EQ(Format({"2:123/4", "2:123/5", "2:126/7"}), (std::vector<std::string>{"123/4 5 126/7"}));
  EXPECT_TRUE(Format({}).empty());
  // The zone is dropped; a point suffix stays with its node.
  EXPECT_EQ(Format({"1:5020/1", "3:5020/2.1"}), (std::vector<std::string>{"5020/1 2.1"}));
  // The first net is compared with 0, so a net 0 entry starts with a bare node.
  EXPECT_EQ(Format({"2:0/5", "2:1/1"}), (std::vector<std::string>{"5 1/1"}));

  std::vector<std::string> entries;
  // Twenty nodes of one net. The first line grows by 4 characters per node from "5020/100 " (9) to
  // 65 after node 114; adding "115" would reach 68, which exceeds 67.
  for (int node = 100; node < 120; ++node) {
    entries.push_back("2:5020/" + std::to_string(node));
  }
  const std::vector<std::string> lines = Format(entries);
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0], "5020/100 101 102 103 104 105 106 107 108 109 110 111 112 113 114");
  // The wrapped line starts again with a net/node pair, not a bare node.
  EXPECT_EQ(lines[1], "5020/115 116 117 118 119");
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), kNetNodeLineWidth);
  }
}

TEST(TextRoundTripTest, ABodyThatWasReadIsWrittenBackUnchanged) {
  const std::string raw =
      "\x01MSGID: 2:345/6 1\rLine 1\r\nLine 2\n\r\rLast\r\n--- t\r\n * Origin: o (2:345/6)\r\n";
  MsgRecord record;
  record.text->Assign(raw);
  ParseMessageText(record);
  const std::string body(record.text->view());
  // The parser keeps the CR of the last body line but drops its LF.
  EXPECT_EQ(body, "Line 1\r\nLine 2\n\r\rLast\r");
  MemoryStream out;
  WriteMessageText(record, out);
  // The first control line follows the body's last byte, the CR it kept.
  EXPECT_NE(out.view().find(body + "--- t\r"), std::string_view::npos);
}

TEST(FormatNetNodesTest, NothingWithoutLines) {
  NetNodeList list(2);
  list.items->Insert("2:1/1");
  // With a null list of lines, the call returns without writing anything.
  FormatNetNodes(list, nullptr);
}

// Snapshot of everything a record holds, one field per line, for comparison.
std::string Snapshot(const MsgRecord& r) {
  // Every field, the body and each list entry become one "name=value" line, so unequal records
  // show which field differs.
  std::string s;
  auto add = [&s](std::string_view name, std::string_view value) {
    s.append(name).append("=").append(value).append("\n");
  };
  auto num = [&add](std::string_view name, long long value) { add(name, std::to_string(value)); };
  add("fromName", r.fromName);
  add("toName", r.toName);
  add("subject", r.subject);
  add("dateText", r.dateText);
  add("msgId", r.msgId);
  add("replyId", r.replyId);
  add("intl", r.intl);
  add("pid", r.pid);
  add("tid", r.tid);
  add("tearLine", r.tearLine);
  add("origin", r.origin);
  add("area", r.area);
  add("flagsText", r.flagsText);
  add("otherFlags", r.otherFlags);
  num("origZone", r.origZone);
  num("origNet", r.origNet);
  num("origNode", r.origNode);
  num("origPoint", r.origPoint);
  num("destZone", r.destZone);
  num("destNet", r.destNet);
  num("destNode", r.destNode);
  num("destPoint", r.destPoint);
  add("origDomain", r.origDomain);
  add("destDomain", r.destDomain);
  num("cost", r.cost);
  num("attr", r.attr);
  add("body", r.text->view());
  for (const KludgePair* k : *r.kludges) {
    add("kludge", k->Line());
  }
  for (const KludgePair* k : *r.traceLines) {
    add("trace", k->Line());
  }
  for (const String255* e : *r.seenBy->items) {
    add("seenBy", *e);
  }
  for (const String255* e : *r.path->items) {
    add("path", *e);
  }
  return s;
}

// The nonempty area makes this echomail. The origin ends with the blank that the writer leaves
// before "(", and point 0 puts no point into the origin line.
void Echomail(MsgRecord& r) {
  r.area = "FIDO.TEST";
  r.fromName = "Sender Name";
  r.toName = "All";
  r.subject = "Round trip";
  r.dateText = "05 Mar 99  14:02:33";
  r.attr = 0x0100;
  r.cost = 3;
  r.origZone = 2;
  r.origNet = 345;
  r.origNode = 6;
  r.origPoint = 0;
  r.destNet = 345;
  r.destNode = 7;
  r.msgId = "2:345/6 1a2b3c4d";
  r.replyId = "2:345/7 00000001";
  r.pid = "GED+W32 1.1.5";
  r.tid = "hpt/w32 1.9";
  r.kludges->Insert(std::make_unique<KludgePair>("\x01", "CHRS: CP866 2"));
  r.kludges->Insert(std::make_unique<KludgePair>("\x01", "TZUTC: 0300"));
  r.text->Assign("Hello\r\rWorld \xE0\xA8\r");
  r.tearLine = "GoldED+/W32 1.1.5";
  r.origin = "My BBS ";
  for (const char* a : {"2:345/6", "2:345/7", "2:5020/1", "2:5020/52.1"}) {
    r.seenBy->items->Insert(a);
  }
  for (const char* a : {"2:345/6", "2:5020/1"}) {
    r.path->items->Insert(a);
  }
}

// No area, so the writer treats this as netmail. Points 1 and 2 produce FMPT and TOPT lines next
// to INTL and FLAGS.
void Netmail(MsgRecord& r) {
  r.fromName = "Sender Name";
  r.toName = "Receiver";
  r.subject = "Netmail";
  r.dateText = "05 Mar 99  14:02:33";
  r.attr = 0x0001;
  r.origNet = 345;
  r.origNode = 6;
  r.destNet = 5020;
  r.destNode = 1;
  r.origPoint = 1;
  r.destPoint = 2;
  r.intl = "2:5020/1 2:345/6";
  r.msgId = "2:345/6.1 11223344";
  r.flagsText = "DIR IMM";
  r.text->Assign("Hi there\r");
}

// The same netmail with three trace lines, written after PATH in list order.
void TraceLines(MsgRecord& r) {
  Netmail(r);
  r.traceLines->Insert(std::make_unique<KludgePair>("\x01Via ", "2:345/6 @20260101.120000 hpt"));
  r.traceLines->Insert(std::make_unique<KludgePair>("\x01Recd ", "2:5020/1 @20260101"));
  r.traceLines->Insert(
      std::make_unique<KludgePair>("\x01"
                                   "Forwarded ",
                                   "by 2:5020/1"));
}

TEST(TextRoundTripTest, WriteThenReadGivesTheRecordBack) {
  struct Case {
    const char* what;
    void (*build)(MsgRecord&);
    // Turns the built record into what the read gives back.
    void (*expect)(MsgRecord&);
  };
  const Case cases[] = {
      {"echomail with kludges, SEEN-BY and PATH", Echomail,
       [](MsgRecord& r) {
         // The origin line carries the address that the header completion
         // cuts off again; zone and point travel in no line of echomail.
         r.origin = "My BBS (2:345/6)";
         // Echomail carries no FMPT line, so the reader cannot recover the zone and point fields
         // and leaves them unset.
         r.origZone = kUnsetAddress;
         r.origPoint = kUnsetAddress;
       }},
      {"netmail with INTL, FMPT, TOPT and FLAGS", Netmail, [](MsgRecord&) {}},
      {"Via, Recd and Forwarded trace lines", TraceLines, [](MsgRecord&) {}},
      {"CR LF line ends: the body keeps the CR of its last line end",
       [](MsgRecord& r) {
         Netmail(r);
         r.text->Assign("Line 1\r\nLine 2\r\n");
         r.tearLine = "t";
       },
       [](MsgRecord& r) { r.text->Assign("Line 1\r\nLine 2\r"); }},
      {"CR LF line ends without control lines lose the last LF as well",
       [](MsgRecord& r) {
         Netmail(r);
         r.text->Assign("Line 1\r\nLine 2\r\n");
       },
       [](MsgRecord& r) { r.text->Assign("Line 1\r\nLine 2\r"); }},
      {"a body without final CR takes the tear line into its last line",
       [](MsgRecord& r) {
         Netmail(r);
         r.text->Assign("No line end");
         r.tearLine = "t";
       },
       [](MsgRecord& r) {
         // The tear line was written right after "No line end" without a CR, so the reader sees it
         // as body text and finds no tear line.
         r.text->Assign("No line end--- t\r");
         r.tearLine.Clear();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryBase base;
    // A fresh base for each case, so the message just written is number 1.
    ASSERT_EQ(base.Create("roundtrip", kDenyNone), kStatusOk);
    MsgRecord written;
    c.build(written);
    ASSERT_EQ(base.WriteMsg(&written, 0), kStatusOk);
    MsgRecord read;
    ASSERT_EQ(base.ReadMsg(&read, 1), kStatusOk);
    MsgRecord expected;
    // The expected record is built the same way and then adjusted, so only the case's stated
    // differences are allowed.
    c.build(expected);
    c.expect(expected);
    EXPECT_EQ(Snapshot(read), Snapshot(expected));
  }
}

// What every format does around the text: the FLAGS conversion before
// writing; the FLAGS conversion and the header completion after reading.
void WriteLikeAFormat(MemoryBase& base, MsgRecord& record) {
  // With false, the flag set and otherFlags are turned into flagsText; the FLAGS DIR FOO test
  // below relies on this.
  SyncFlags(record, false);
  ASSERT_EQ(base.WriteMsg(&record, 0), kStatusOk);
}

void ReadLikeAFormat(MemoryBase& base, std::int32_t n, MsgRecord& record) {
  ASSERT_EQ(base.ReadMsg(&record, n), kStatusOk);
  // With true, the conversion runs the other way: the FLAGS text read back fills flagSet and
  // otherFlags.
  SyncFlags(record, true);
  CompleteHeader(record);
}

TEST(FormatRoundTripTest, ARecordThatWasReadComesBackTheSame) {
  for (void (*build)(MsgRecord&) : {Echomail, Netmail, TraceLines}) {
    MemoryBase base;
    ASSERT_EQ(base.Create("roundtrip", kDenyNone), kStatusOk);
    MsgRecord built;
    build(built);
    WriteLikeAFormat(base, built);
    MsgRecord first;
    ReadLikeAFormat(base, 1, first);
    WriteLikeAFormat(base, first);
    MsgRecord second;
    ReadLikeAFormat(base, 2, second);
    // Only the second cycle must match the first; the first read may differ from the built record,
    // e.g. in the origin and address fields that header completion changes.
    EXPECT_EQ(Snapshot(second), Snapshot(first));
    // The stored text is compared as well, so a change that the parser hides is still caught.
    EXPECT_EQ(base.MessageText(2), base.MessageText(1));
  }
}

TEST(FormatRoundTripTest, UnknownFlagsWordsAreWrittenBack) {
  MemoryBase base;
  ASSERT_EQ(base.Create("roundtrip", kDenyNone), kStatusOk);
  MsgRecord built;
  Netmail(built);
  built.flagsText.Clear();
  // The direct flag in the set yields "DIR", placed before the unknown word.
  built.flagSet[kFlagDirect] = true;
  built.otherFlags = "FOO";  // a word read from a FLAGS line the library does not know
  WriteLikeAFormat(base, built);
  EXPECT_NE(base.MessageText(1).find("\x01"
                                     "FLAGS DIR FOO\r"),
            std::string_view::npos);
  MsgRecord read;
  ReadLikeAFormat(base, 1, read);
  EXPECT_TRUE(read.flagSet[kFlagDirect]);
  EXPECT_EQ(read.otherFlags.view(), "FOO");
}

TEST(FormatRoundTripTest, AMessageWithoutMsgIdGainsTheCreatedOne) {
  MemoryBase base;
  ASSERT_EQ(base.Create("roundtrip", kDenyNone), kStatusOk);
  MsgRecord built;
  Echomail(built);
  // Without a MSGID line, the read path must create an identifier.
  built.msgId.Clear();
  WriteLikeAFormat(base, built);
  MsgRecord first;
  ReadLikeAFormat(base, 1, first);
  EXPECT_FALSE(first.hadMsgId);
  ASSERT_FALSE(first.msgId.empty());
  // The created identifier starts with the origin address, 2:345/6 for this echomail.
  EXPECT_EQ(first.msgId.view().substr(0, 8), "2:345/6 ");
  // Lossy on purpose: the serial is made at read time, so writing the record
  // back adds a MSGID line that the stored message did not have.
  WriteLikeAFormat(base, first);
  EXPECT_EQ(base.MessageText(1).find("\x01MSGID: "), std::string_view::npos);
  EXPECT_NE(base.MessageText(2).find("\x01MSGID: " + first.msgId.str() + "\r"),
            std::string_view::npos);
  MsgRecord second;
  ReadLikeAFormat(base, 2, second);
  // The second read finds the MSGID line that the second write added.
  EXPECT_TRUE(second.hadMsgId);
  EXPECT_EQ(second.msgId.view(), first.msgId.view());
}

}  // namespace
}  // namespace quib
