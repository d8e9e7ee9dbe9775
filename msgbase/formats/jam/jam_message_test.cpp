// JamBase: messages read into and written from a MsgRecord.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/formats/jam/jam_base.h"
#include "msgbase/formats/jam/jam_records.h"
#include "msgbase/msgbase.h"
#include "msgbase/text/datetime.h"
#include "msgbase/text/flags.h"
#include "testing/byte_builder.h"
#include "testing/fixtures.h"
#include "testing/jam_builder.h"
#include "testing/record_helpers.h"

namespace quib {
namespace {

using testing::BuildJamBase;
using testing::ByteBuilder;
using testing::Entries;
using testing::JamFiles;
using testing::JamFixtureBase;
using testing::JamFixtureMessage;
using testing::JamFixtureSubfield;
using testing::Lines;
using testing::MakeDateTime;
using testing::SampleJamMessage;
using testing::TempDir;

constexpr std::uint16_t kShare = kDenyWrite;

// Writes messages as a base in dir and opens it.
std::unique_ptr<JamBase> OpenMessages(const TempDir& dir,
                                      const std::vector<JamFixtureMessage>& messages,
                                      const JamFixtureBase& header = {}) {
  const std::string stem = dir.File("base");
  EXPECT_TRUE(BuildJamBase(messages, header).WriteTo(stem));
  auto base = std::make_unique<JamBase>();
  EXPECT_EQ(base->Open(stem, kShare), kStatusOk);
  return base;
}

std::string Stem(const TempDir& dir) {
  return dir.File("base");
}

JamMessageHeader HeaderAt(const std::string& jhr, std::uint32_t at) {
  return JamMessageHeader::Decode(reinterpret_cast<const std::byte*>(jhr.data() + at));
}

JamIndexRecord IndexAt(const std::string& jdx, std::int32_t n) {
  return JamIndexRecord::Decode(
      reinterpret_cast<const std::byte*>(jdx.data() + static_cast<std::size_t>(n - 1) * 8));
}

JamBaseHeader BaseHeaderOf(const std::string& jhr) {
  return JamBaseHeader::Decode(reinterpret_cast<const std::byte*>(jhr.data()));
}

std::string Encoded(const JamMessageHeader& h) {
  std::array<std::byte, JamMessageHeader::kSize> raw{};
  h.Encode(raw.data());
  return {reinterpret_cast<const char*>(raw.data()), raw.size()};
}

// An echomail record from 2:5020/1 to 2:5020/2.
void FillEchomail(MsgRecord& r, const std::string& subject) {
  r.fromName = "Ivan Petrov";
  r.toName = "All";
  r.subject = subject;
  r.dateWritten = PackDateTime(MakeDateTime(1999, 3, 5, 14, 2, 32));
  r.origZone = 2;
  r.origNet = 5020;
  r.origNode = 1;
  r.origPoint = 0;
  r.destZone = 2;
  r.destNet = 5020;
  r.destNode = 2;
  r.destPoint = 0;
  r.msgId = "2:5020/1 1a2b3c4d";
  r.area = "RU.TEST";
  r.tearLine = "kip";
  r.origin = "My BBS ";
  r.text->Assign("Hello\r");
}

// ------------------------------------------------------------- reading

TEST(JamMessageTest, ReadTakesHeaderThenTextThenSubfields) {
  TempDir dir;
  JamFixtureMessage m;
  m.dateWritten = 1700000001;  // 14 Nov 23 22:13:21
  m.dateProcessed = 1700000600;
  m.timesRead = 0x00010005;
  m.replyTo = 4;
  m.reply1st = 9;
  m.cost = 0x00020003;
  m.attribute = kJamLocal | kJamPrivate | kJamDirect | kJamTypeEcho;
  m.text =
      "\x01MSGID: 2:9999/9 99999999\r\x01TZUTC: 0300\rHello\r\r--- GoldED\r"
      " * Origin: Somewhere (2:5020/1)\rSEEN-BY: 5020/1\r";
  m.subfields = {
      {kJamOAddress, "2:5020/1", std::nullopt},
      {kJamDAddress, "2:5020/2", std::nullopt},
      {kJamSenderName, "Ivan Petrov", std::nullopt},
      {kJamReceiverName, "All", std::nullopt},
      {kJamMsgId, "2:5020/1 1a2b3c4d", std::nullopt},
      {kJamSubject, "Greetings", std::nullopt},
      {kJamFtsKludge, "Via 2:5020/1 @20231114", std::nullopt},
      {kJamSeenBy2D, "5020/2", std::nullopt},
      {kJamPath2D, "5020/1", std::nullopt},
  };
  auto base = OpenMessages(dir, {m});
  MsgRecord r;
  ASSERT_EQ(base->ReadMsg(&r, 1), kStatusOk);
  EXPECT_EQ(r.lastOp, kLastOpRead);
  EXPECT_EQ(r.fromName, "Ivan Petrov");
  EXPECT_EQ(r.toName, "All");
  EXPECT_EQ(r.subject, "Greetings");
  EXPECT_EQ(r.msgId, "2:5020/1 1a2b3c4d");  // the subfield replaces the kludge
  // The date is the header's, to the packed date's two seconds.
  EXPECT_EQ(r.dateText, "14 Nov 23  22:13:20");
  EXPECT_EQ(r.dateWritten, PackDateTime(MakeDateTime(2023, 11, 14, 22, 13, 20)));
  EXPECT_EQ(r.dateArrived, PackDateTime(MakeDateTime(2023, 11, 14, 22, 23, 20)));
  EXPECT_EQ(r.timesRead, 5);
  EXPECT_EQ(r.replyTo, 4u);
  EXPECT_EQ(r.replies[0], 9u);
  EXPECT_EQ(r.cost, 3);
  EXPECT_EQ(r.attr, kAttrLocal | kAttrPrivate);
  EXPECT_TRUE(r.flagSet[kFlagDirect]);
  EXPECT_EQ(r.origZone, 2);
  EXPECT_EQ(r.origNet, 5020);
  EXPECT_EQ(r.origNode, 1);
  EXPECT_EQ(r.destNode, 2);
  EXPECT_EQ(r.tearLine, "GoldED");
  EXPECT_EQ(r.origin, "Somewhere ");
  EXPECT_EQ(r.text->view(), "Hello\r\r");
  EXPECT_EQ(Lines(*r.kludges), std::vector<std::string>{"\x01TZUTC: 0300"});
  EXPECT_EQ(Lines(*r.traceLines), std::vector<std::string>{"\x01Via 2:5020/1 @20231114"});
  EXPECT_EQ(Entries(*r.seenBy), (std::vector<std::string>{"2:5020/1", "2:5020/2"}));
  EXPECT_EQ(Entries(*r.path), std::vector<std::string>{"2:5020/1"});
}

TEST(JamMessageTest, AttributeBitsTravelBothWays) {
  struct Case {
    std::uint32_t jam;
    std::uint32_t attr;  // the record bit, 0 for a FLAGS word
    int flag;            // the flagSet switch
  };
  const Case kCases[] = {
      {kJamLocal, kAttrLocal, kFlagLocal},
      {kJamInTransit, kAttrInTransit, kFlagInTransit},
      {kJamPrivate, kAttrPrivate, kFlagPrivate},
      {kJamRead, kAttrReceived, kFlagReceived},
      {kJamSent, kAttrSent, kFlagSent},
      {kJamKillSent, kAttrKillSent, kFlagKillSent},
      {kJamArchiveSent, 0, kFlagArchiveSent},
      {kJamHold, kAttrHold, kFlagHold},
      {kJamCrash, kAttrCrash, kFlagCrash},
      {kJamImmediate, 0, kFlagImmediate},
      {kJamDirect, 0, kFlagDirect},
      {kJamFileRequest, kAttrFileRequest, kFlagFileRequest},
      {kJamFileAttach, kAttrFileAttached, kFlagFileAttached},
      {kJamTruncFile, 0, kFlagTruncFileSent},
      {kJamKillFile, 0, kFlagKillFileSent},
      {kJamReceiptReq, kAttrReturnReceiptRequest, kFlagReturnReceiptRequest},
      {kJamConfirmReq, kAttrIsReturnReceipt, kFlagIsReturnReceipt},
      {kJamOrphan, kAttrOrphan, kFlagOrphan},
      {kJamLocked, 0, kFlagLock},
      {kJamDeleted, kAttrDeleted, kFlagExtra3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.jam);
    JamBase base;
    base.workingHeader.attribute = c.jam | kJamGate | 0x00100000;  // bits without a meaning here
    MsgRecord r;
    base.TransferHeader(&r, true);
    SyncFlags(r, true);
    EXPECT_EQ(r.attr, c.attr);
    for (int i = 0; i < kFlagSetSize; ++i) {
      EXPECT_EQ(r.flagSet[static_cast<std::size_t>(i)], i == c.flag) << i;
    }

    MsgRecord w;
    w.flagSet[static_cast<std::size_t>(c.flag)] = true;
    SyncFlags(w, false);
    base.TransferHeader(&w, false);
    EXPECT_EQ(base.workingHeader.attribute, c.jam | kJamTypeNet);
  }
  // The FLAGS words of several bits, in their order, one blank apart.
  JamBase base;
  base.workingHeader.attribute = kJamImmediate | kJamDirect;
  MsgRecord r;
  base.TransferHeader(&r, true);
  EXPECT_EQ(r.flagsText, "Dir Imm");
}

TEST(JamMessageTest, OnlyAHeaderWithSignatureAndRevisionBothWrongIsRefused) {
  struct Case {
    std::string signature;
    std::uint16_t revision;
    bool read;
  };
  const Case kCases[] = {
      {std::string("JAM\0", 4), 1, true},
      {std::string("JAM\0", 4), 2, true},
      {"XYZ", 1, true},
      {"XYZ", 2, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.signature << " " << c.revision);
    TempDir dir;
    JamFixtureMessage m = SampleJamMessage(1);
    m.signature = c.signature;
    m.revision = c.revision;
    auto base = OpenMessages(dir, {m});
    MsgRecord r;
    r.subject = "as it was";
    r.lastOp = kLastOpWritten;
    EXPECT_EQ(base->ReadMsg(&r, 1), c.read ? kStatusOk : kStatusFailed);
    EXPECT_EQ(r.subject, c.read ? "Subject 1" : "as it was");
    EXPECT_EQ(r.lastOp, c.read ? kLastOpRead : kLastOpNone);
  }
}

// The MSGID that an origin address makes up is kept in msgId, as the
// reader gives it, but is not taken for the message's own; the INTL that
// the addresses give counts for netmail alone.
TEST(JamMessageTest, TellsAMadeUpMsgIdAndAnEchomailIntlFromCarriedOnes) {
  struct Case {
    const char* what;
    std::uint32_t type;  // attribute bit of the message's kind
    bool msgIdSubfield;  // SampleJamMessage's MSGID subfield is kept
    const char* kludge;  // a MSGID kludge in the text, or null
    bool hadMsgId;
    bool hadIntl;
  };
  const Case kCases[] = {
      {"echomail with a MSGID subfield", kJamTypeEcho, true, nullptr, true, false},
      {"echomail without a MSGID", kJamTypeEcho, false, nullptr, false, false},
      {"netmail without a MSGID", kJamTypeNet, false, nullptr, false, true},
      {"netmail with a MSGID in its text", kJamTypeNet, false, "\x01MSGID: 2:5020/1 0badcafe\r",
       true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    JamFixtureMessage m = SampleJamMessage(1);
    m.attribute = kJamLocal | c.type;
    m.subfields.push_back({kJamDAddress, "2:5020/2", std::nullopt});
    if (!c.msgIdSubfield) {
      std::erase_if(m.subfields, [](const JamFixtureSubfield& f) { return f.id == kJamMsgId; });
    }
    if (c.kludge != nullptr) m.text = c.kludge + m.text;
    auto base = OpenMessages(dir, {m});
    MsgRecord r;
    ASSERT_EQ(base->ReadMsg(&r, 1), kStatusOk);
    EXPECT_FALSE(r.msgId.empty());
    EXPECT_EQ(r.hadMsgId, c.hadMsgId);
    EXPECT_EQ(r.intl, "2:5020/2 2:5020/1");
    EXPECT_EQ(r.hadIntl, c.hadIntl);
  }
}

TEST(JamMessageTest, AFailedReadLeavesTheRecordAsItWas) {
  TempDir dir;
  std::vector<JamFixtureMessage> messages = {SampleJamMessage(1), SampleJamMessage(2)};
  messages[1].deleted = true;
  JamFixtureMessage huge = SampleJamMessage(3);
  huge.txtLen = kJamMaxTextLen + 1;
  messages.push_back(huge);
  auto base = OpenMessages(dir, messages);
  for (std::int32_t n : {0, 2, 3, 4}) {
    MsgRecord r;
    r.subject = "as it was";
    r.lastOp = kLastOpWritten;
    EXPECT_EQ(base->ReadMsg(&r, n), kStatusFailed) << n;
    EXPECT_EQ(r.subject, "as it was");
    EXPECT_EQ(r.lastOp, kLastOpWritten);
    String255 origin = "x";
    EXPECT_EQ(base->ReadOrigin(&r, n, origin), kStatusFailed);
    EXPECT_TRUE(origin.empty());
  }
  EXPECT_EQ(base->ReadMsg(nullptr, 1), kStatusFailed);
}

// Subfields 9 and 11 name files only for a message whose header has the
// matching attribute bit: the header is taken before the subfields.
TEST(JamMessageTest, FileSubfieldsFollowTheHeadersAttributeBits) {
  struct Case {
    std::uint32_t attribute;
    std::string subject;
  };
  const Case kCases[] = {
      {0, "Subject"},
      {kJamFileAttach, "ATTACH.ZIP"},
      {kJamFileRequest, "REQUEST.ZIP"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.attribute);
    TempDir dir;
    JamFixtureMessage m;
    m.attribute = c.attribute;
    m.subfields = {{kJamSubject, "Subject", std::nullopt},
                   {kJamEnclosedFile, "ATTACH.ZIP", std::nullopt},
                   {kJamEnclosedFreq, "REQUEST.ZIP", std::nullopt}};
    auto base = OpenMessages(dir, {m});
    MsgRecord r;
    ASSERT_EQ(base->ReadMsg(&r, 1), kStatusOk);
    EXPECT_EQ(r.subject.view(), c.subject);
  }
}

// Damaged and unusual subfield areas: what is whole is read, the rest is
// dropped, and nothing is read beyond the area.
TEST(JamMessageTest, SubfieldAreasReadAsFarAsTheyAreWhole) {
  const std::string head = ByteBuilder().U16(kJamSenderName).U16(0).U32(1).Bytes("A").str();
  struct Case {
    const char* what;
    std::vector<JamFixtureSubfield> subfields;
    std::optional<std::uint32_t> subfieldLen;
    std::string from;
    std::string to;
    std::string subject;
  };
  const Case kCases[] = {
      {"no subfields", {}, std::nullopt, "", "", ""},
      {"length 0 hides the subfields", {{kJamSenderName, "A", std::nullopt}}, 0, "", "", ""},
      {"a 300-byte subfield is skipped",
       {{kJamSenderName, "A", std::nullopt},
        {kJamReceiverName, std::string(300, 'B'), std::nullopt},
        {kJamSubject, "S", std::nullopt}},
       std::nullopt,
       "A",
       "",
       "S"},
      {"255 bytes are read",
       {{kJamSubject, std::string(255, 's'), std::nullopt}},
       std::nullopt,
       "",
       "",
       std::string(72, 's')},
      {"a length with its top bit set ends the area",
       {{kJamSenderName, "A", std::nullopt},
        {kJamReceiverName, "B", 0x80000001},
        {kJamSubject, "S", std::nullopt}},
       std::nullopt,
       "A",
       "",
       ""},
      {"data cut short by the end of the area is dropped",
       {{kJamSenderName, "A", std::nullopt}, {kJamSubject, "Subject", std::nullopt}},
       9 + 8 + 3,
       "A",
       "",
       ""},
      {"a head cut short by the end of the area is dropped",
       {{kJamSenderName, "A", std::nullopt}, {kJamSubject, "", std::nullopt}},
       9 + 5,
       "A",
       "",
       ""},
      {"a length beyond the area is no skip",
       {{kJamSenderName, "A", std::nullopt},
        {kJamReceiverName, "B", 100000},
        {kJamSubject, "S", std::nullopt}},
       std::nullopt,
       "A",
       "",
       ""},
      {"an area larger than the read window",
       {{kJamSenderName, "A", std::nullopt},
        {kJamEmbInDat, std::string(70000, 'e'), std::nullopt},
        {kJamReceiverName, "B", std::nullopt},
        {kJamEmbInDat, std::string(65530, 'e'), std::nullopt},
        {kJamSubject, "S", std::nullopt}},
       std::nullopt,
       "A",
       "B",
       "S"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    JamFixtureMessage m;
    m.subfields = c.subfields;
    m.subfieldLen = c.subfieldLen;
    m.text = "Hi\r";
    // A second message behind the first, whose subfields must stay unread.
    JamFixtureMessage next = SampleJamMessage(2);
    auto base = OpenMessages(dir, {m, next});
    MsgRecord r;
    ASSERT_EQ(base->ReadMsg(&r, 1), kStatusOk);
    EXPECT_EQ(r.fromName.view(), c.from);
    EXPECT_EQ(r.toName.view(), c.to);
    EXPECT_EQ(r.subject.view(), c.subject);
    EXPECT_EQ(r.text->view(), "Hi\r");
  }
}

TEST(JamMessageTest, AreasAndTextsPastTheEndOfTheirFilesReadWhatIsThere) {
  struct Case {
    const char* what;
    std::optional<std::uint32_t> subfieldLen;
    std::optional<std::uint32_t> txtOffset;
    std::optional<std::uint32_t> txtLen;
    std::string subject;
    std::string text;
  };
  const Case kCases[] = {
      {"subfields past the end of the header file", 0x7FFFFFFF, std::nullopt, std::nullopt,
       "Subject 1", "Hello 1\r"},
      {"text past the end of the text file", std::nullopt, std::nullopt, 1000, "Subject 1",
       "Hello 1\r"},
      {"text starting past the end", std::nullopt, 5000, std::nullopt, "Subject 1", ""},
      {"text offset near 4 GiB", std::nullopt, 0xFFFFFFF0, 0x20, "Subject 1", ""},
      {"empty text", std::nullopt, std::nullopt, 0, "Subject 1", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    JamFixtureMessage m = SampleJamMessage(1);
    m.subfieldLen = c.subfieldLen;
    m.txtOffset = c.txtOffset;
    m.txtLen = c.txtLen;
    auto base = OpenMessages(dir, {m});
    MsgRecord r;
    ASSERT_EQ(base->ReadMsg(&r, 1), kStatusOk);
    EXPECT_EQ(r.subject.view(), c.subject);
    EXPECT_EQ(r.text->view(), c.text);
    EXPECT_TRUE(base->stream->ok());
    EXPECT_TRUE(base->headerFile->ok());
  }
}

// A JAM text often starts with its control lines (the kludges are
// subfields): its body is then empty, not the first character of the block.
TEST(JamMessageTest, ATextOfControlLinesAloneHasAnEmptyBody) {
  struct Case {
    std::string text;
    std::string body;
    std::string tearLine;
    std::string origin;
  };
  const Case kCases[] = {
      {"--- kip\r * Origin: My BBS (2:5020/1)\r", "", "kip", "My BBS "},
      {" * Origin: My BBS (2:5020/1)\r", "", "", "My BBS "},
      {"\r--- kip\r", "\r", "kip", ""},
      {"\r\r--- kip\r", "\r\r", "kip", ""},
      {"Hello\r--- kip\r", "Hello\r", "kip", ""},
      {"\x01PID: x\rHello\r--- kip\r", "Hello\r", "kip", ""},
      {"\x01PID: x\r--- kip\r", "", "kip", ""},
      {"\n--- kip\r", "\n", "kip", ""},
      {"\r\n--- kip\r\n", "\r", "kip", ""},
      {"Hello", "Hello", "", ""},
      {std::string("\0\0", 2), "", "", ""},
  };
  TempDir dir;
  std::vector<JamFixtureMessage> messages;
  for (const Case& c : kCases) {
    JamFixtureMessage m = SampleJamMessage(1);
    m.text = c.text;
    messages.push_back(m);
  }
  auto base = OpenMessages(dir, messages);
  for (std::int32_t n = 1; n <= base->count; ++n) {
    const Case& c = kCases[n - 1];
    SCOPED_TRACE(c.text);
    MsgRecord r;
    ASSERT_EQ(base->ReadMsg(&r, n), kStatusOk);
    EXPECT_EQ(r.text->view(), c.body);
    EXPECT_EQ(r.tearLine.view(), c.tearLine);
    EXPECT_EQ(r.origin.view(), c.origin);
  }
}

// ReadOrigin gives what ReadMsg leaves in origin, without the subfields.
TEST(JamMessageTest, ReadOriginGivesTheOriginThatReadMsgGives) {
  const std::string kTexts[] = {
      "Hello\r--- x\r * Origin: My BBS (2:5020/1)\r",
      "Hello\r * Origin: Best BBS (Moscow) - welcome\rSEEN-BY: 5020/1\r",
      " * Origin: (2:5020/1)\r",
      "No origin here\r",
      "",
      "Hello\r * Origin: Node (City, 2:345/6)\r\x01PATH: 5020/1\r",
  };
  TempDir dir;
  std::vector<JamFixtureMessage> messages;
  for (const std::string& text : kTexts) {
    JamFixtureMessage m = SampleJamMessage(1);
    m.text = text;
    messages.push_back(m);
  }
  auto base = OpenMessages(dir, messages);
  for (std::int32_t n = 1; n <= base->count; ++n) {
    MsgRecord whole;
    ASSERT_EQ(base->ReadMsg(&whole, n), kStatusOk);
    MsgRecord scratch;
    String255 origin;
    ASSERT_EQ(base->ReadOrigin(&scratch, n, origin), kStatusOk);
    EXPECT_EQ(origin.view(), whole.origin.view()) << kTexts[n - 1];
  }
}

// ------------------------------------------------------------- writing

// Every byte of one written message: text, header, subfields, index
// record and base header.
TEST(JamMessageTest, AWrittenMessageHasExactlyTheseBytes) {
  TempDir dir;
  JamFixtureBase header;
  header.activeMsgs = 0;
  header.modCounter = 7;
  auto base = OpenMessages(dir, {}, header);
  MsgRecord r;
  FillEchomail(r, "FILE.ZIP");
  r.timesRead = 3;
  r.replyTo = 12;
  r.replies[0] = 14;
  r.cost = 5;
  r.dateArrived = PackDateTime(MakeDateTime(1999, 3, 6, 10, 0, 0));
  r.replyId = "2:5020/2 00000001";
  r.flagSet[kFlagFileAttached] = true;
  r.flagSet[kFlagLocal] = true;
  r.flagSet[kFlagImmediate] = true;
  ASSERT_EQ(base->WriteMsg(&r, 1), kStatusOk);
  EXPECT_EQ(r.lastOp, kLastOpWritten);
  EXPECT_EQ(base->count, 1);

  const JamFiles files = JamFiles::ReadFrom(Stem(dir));
  const std::string text = "Hello\r--- kip\r * Origin: My BBS (2:5020/1)\r";
  EXPECT_EQ(files.jdt, text);
  const auto sub = [](ByteBuilder& b, std::uint16_t id, std::string_view data) {
    b.U16(id).U16(0).U32(static_cast<std::uint32_t>(data.size())).Bytes(data);
  };
  ByteBuilder subfields;
  sub(subfields, 0, "2:5020/1");
  sub(subfields, 1, "2:5020/2");
  sub(subfields, 2, "Ivan Petrov");
  sub(subfields, 3, "All");
  sub(subfields, 4, "2:5020/1 1a2b3c4d");
  sub(subfields, 5, "2:5020/2 00000001");
  sub(subfields, 6, "FILE.ZIP");
  sub(subfields, 9, "FILE.ZIP");
  sub(subfields, 2003, "IMM");
  ByteBuilder want;
  want.Bytes(std::string_view("JAM\0", 4))
      .U16(1)
      .U16(0)
      .U32(static_cast<std::uint32_t>(subfields.size()))
      .U32(3)
      .U32(JamCrc("2:5020/1 1a2b3c4d"))
      .U32(JamCrc("2:5020/2 00000001"))
      .U32(12)
      .U32(14)
      .U32(0)                                                          // replyNext
      .U32(920642552)                                                  // 05 Mar 99 14:02:32
      .U32(0)                                                          // dateReceived
      .U32(920714400)                                                  // 06 Mar 99 10:00:00
      .U32(1)                                                          // msgNum
      .U32(kJamFileAttach | kJamLocal | kJamImmediate | kJamTypeEcho)  // attribute
      .U32(0)                                                          // attribute2
      .U32(0)
      .U32(static_cast<std::uint32_t>(text.size()))
      .U32(0xFFFFFFFF)
      .U32(5)
      .Bytes(subfields.str());
  EXPECT_EQ(files.jhr.substr(1024), want.str());
  EXPECT_EQ(files.jdx, ByteBuilder().U32(JamCrc("All")).U32(1024).str());
  const JamBaseHeader h = BaseHeaderOf(files.jhr);
  EXPECT_EQ(h.modCounter, 8u);
  EXPECT_EQ(h.activeMsgs, 1u);
  EXPECT_EQ(h.dateCreated, 1000000000u);
}

TEST(JamMessageTest, NetmailAndEchomailBitsAndTheOriginLine) {
  struct Case {
    std::string area;
    std::string origin;
    std::uint32_t typeBit;
    std::string text;
  };
  const Case kCases[] = {
      {"RU.TEST", "My BBS ", kJamTypeEcho, "Hello\r--- kip\r * Origin: My BBS (2:5020/1)\r"},
      {"RU.TEST", "", kJamTypeEcho, "Hello\r--- kip\r * Origin: (2:5020/1)\r"},
      {"", "", kJamTypeNet, "Hello\r--- kip\r"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.area + "|" + c.origin);
    TempDir dir;
    auto base = OpenMessages(dir, {});
    MsgRecord r;
    FillEchomail(r, "x");
    r.area = c.area;
    r.origin = c.origin;
    ASSERT_EQ(base->WriteMsg(&r, 1), kStatusOk);
    const JamFiles files = JamFiles::ReadFrom(Stem(dir));
    EXPECT_EQ(files.jdt, c.text);
    EXPECT_EQ(HeaderAt(files.jhr, 1024).attribute & (kJamTypeEcho | kJamTypeNet), c.typeBit);
  }
}

TEST(JamMessageTest, NumbersBeyondTheIndexOrBelowOneAppend) {
  for (std::int32_t n : {4, 5, 1000, 0, -3}) {
    SCOPED_TRACE(n);
    TempDir dir;
    JamFixtureBase header;
    header.activeMsgs = 3;
    auto base =
        OpenMessages(dir, {SampleJamMessage(1), SampleJamMessage(2), SampleJamMessage(3)}, header);
    const JamFiles before = JamFiles::ReadFrom(Stem(dir));
    MsgRecord r;
    FillEchomail(r, "appended");
    ASSERT_EQ(base->WriteMsg(&r, n), kStatusOk);
    EXPECT_EQ(base->count, 4);
    const JamFiles after = JamFiles::ReadFrom(Stem(dir));
    EXPECT_EQ(after.jdx.substr(0, 24), before.jdx);
    EXPECT_EQ(IndexAt(after.jdx, 4).hdrOffset, before.jhr.size());
    EXPECT_EQ(HeaderAt(after.jhr, static_cast<std::uint32_t>(before.jhr.size())).msgNum, 4u);
    EXPECT_EQ(after.jhr.substr(24, before.jhr.size() - 24), before.jhr.substr(24));
    EXPECT_EQ(BaseHeaderOf(after.jhr).activeMsgs, 4u);
    EXPECT_EQ(BaseHeaderOf(after.jhr).modCounter, 8u);
    MsgRecord got;
    ASSERT_EQ(base->ReadMsg(&got, 4), kStatusOk);
    EXPECT_EQ(got.subject, "appended");
  }
}

// Replacing message 2 of 3: its old header is marked deleted in place, the
// new one goes to the end and the index points at it. The new header keeps
// the fields of the old one that no record carries.
TEST(JamMessageTest, ReplacingAMessageMarksTheOldHeaderAndKeepsActiveMsgs) {
  TempDir dir;
  std::vector<JamFixtureMessage> messages = {SampleJamMessage(1), SampleJamMessage(2),
                                             SampleJamMessage(3)};
  messages[1].replyNext = 77;
  messages[1].dateReceived = 1700001234;
  messages[1].attribute2 = 0x55;
  messages[1].passwordCrc = 0x12345678;
  JamFixtureBase header;
  header.activeMsgs = 3;
  auto base = OpenMessages(dir, messages, header);
  const JamFiles before = JamFiles::ReadFrom(Stem(dir));
  const std::uint32_t oldAt = IndexAt(before.jdx, 2).hdrOffset;

  MsgRecord r;
  FillEchomail(r, "replacement");
  ASSERT_EQ(base->WriteMsg(&r, 2), kStatusOk);
  EXPECT_EQ(base->count, 3);

  const JamFiles after = JamFiles::ReadFrom(Stem(dir));
  JamMessageHeader old = HeaderAt(before.jhr, oldAt);
  old.attribute |= kJamDeleted;
  old.txtOffset = 0;
  old.txtLen = 0;
  EXPECT_EQ(after.jhr.substr(oldAt, 76), Encoded(old));
  const auto newAt = static_cast<std::uint32_t>(before.jhr.size());
  EXPECT_EQ(IndexAt(after.jdx, 2).hdrOffset, newAt);
  EXPECT_EQ(IndexAt(after.jdx, 2).toCrc, JamCrc("All"));
  EXPECT_EQ(after.jdx.substr(0, 8), before.jdx.substr(0, 8));
  EXPECT_EQ(after.jdx.substr(16), before.jdx.substr(16));
  const JamMessageHeader added = HeaderAt(after.jhr, newAt);
  EXPECT_EQ(added.msgNum, 2u);
  EXPECT_EQ(added.replyNext, 77u);
  EXPECT_EQ(added.dateReceived, 1700001234u);
  EXPECT_EQ(added.attribute2, 0x55u);
  EXPECT_EQ(added.passwordCrc, 0x12345678u);
  EXPECT_EQ(added.txtOffset, before.jdt.size());
  EXPECT_EQ(after.jdt.substr(0, before.jdt.size()), before.jdt);
  EXPECT_EQ(BaseHeaderOf(after.jhr).activeMsgs, 3u);
  EXPECT_EQ(BaseHeaderOf(after.jhr).modCounter, 8u);

  MsgRecord got;
  ASSERT_EQ(base->ReadMsg(&got, 2), kStatusOk);
  EXPECT_EQ(got.subject, "replacement");
}

// A message at a new position, or at a deleted one, starts from a fresh
// header, whatever message was read before.
TEST(JamMessageTest, ANewMessageStartsFromAFreshHeader) {
  TempDir dir;
  std::vector<JamFixtureMessage> messages = {SampleJamMessage(1), SampleJamMessage(2)};
  messages[0].replyNext = 77;
  messages[0].dateReceived = 1700001234;
  messages[0].attribute2 = 0x55;
  messages[0].passwordCrc = 0x12345678;
  messages[1].deleted = true;
  JamFixtureBase header;
  header.activeMsgs = 1;
  auto base = OpenMessages(dir, messages, header);
  for (std::int32_t n : {3, 2}) {
    SCOPED_TRACE(n);
    MsgRecord read;
    ASSERT_EQ(base->ReadMsg(&read, 1), kStatusOk);
    EXPECT_EQ(base->workingHeader.replyNext, 77u);
    ASSERT_EQ(base->WriteMsg(&read, n), kStatusOk);
    const JamFiles files = JamFiles::ReadFrom(Stem(dir));
    const JamMessageHeader added = HeaderAt(files.jhr, IndexAt(files.jdx, n).hdrOffset);
    EXPECT_EQ(added.replyNext, 0u);
    EXPECT_EQ(added.dateReceived, 0u);
    EXPECT_EQ(added.attribute2, 0u);
    EXPECT_EQ(added.passwordCrc, 0xFFFFFFFFu);
  }
  // Both a new and a deleted position gain a live message.
  EXPECT_EQ(base->baseHeader.activeMsgs, 3u);
}

TEST(JamMessageTest, DatesAsTextAloneAndMissingDatesAreKept) {
  struct Case {
    const char* what;
    std::string dateText;
    std::uint32_t dateWritten;
    std::uint32_t dateArrived;
    std::uint32_t storedWritten;
    std::uint32_t storedProcessed;
  };
  const Case kCases[] = {
      {"a packed date", "", PackDateTime(MakeDateTime(1999, 3, 5, 14, 2, 32)), 0, 920642552, 0},
      {"date text alone, to the second", "05 Mar 99  14:02:33", 0, 0, 920642553, 0},
      {"an arrival date", "", PackDateTime(MakeDateTime(1999, 3, 5, 14, 2, 32)),
       PackDateTime(MakeDateTime(1999, 3, 6, 10, 0, 0)), 920642552, 920714400},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto base = OpenMessages(dir, {});
    MsgRecord r;
    FillEchomail(r, "dated");
    r.dateText = c.dateText;
    r.dateWritten = c.dateWritten;
    r.dateArrived = c.dateArrived;
    ASSERT_EQ(base->WriteMsg(&r, 1), kStatusOk);
    const JamMessageHeader h = HeaderAt(JamFiles::ReadFrom(Stem(dir)).jhr, 1024);
    EXPECT_EQ(h.dateWritten, c.storedWritten);
    EXPECT_EQ(h.dateProcessed, c.storedProcessed);
    MsgRecord got;
    ASSERT_EQ(base->ReadMsg(&got, 1), kStatusOk);
    EXPECT_EQ(got.dateArrived, c.dateArrived);
  }
}

// The fields that JAM keeps beyond those of the shared round trip.
TEST(JamMessageTest, FieldsThatJamCarriesComeBack) {
  TempDir dir;
  auto base = OpenMessages(dir, {});
  MsgRecord r;
  FillEchomail(r, "C:\\FILES\\NODELIST.ZIP");
  r.replyId = "2:5020/2 00000001";
  r.replyTo = 12;
  r.replies[0] = 14;
  r.cost = 5;
  r.timesRead = 2;
  r.dateArrived = PackDateTime(MakeDateTime(1999, 3, 6, 10, 0, 0));
  r.flagSet[kFlagFileAttached] = true;
  r.flagSet[kFlagKillSent] = true;
  r.flagSet[kFlagLock] = true;
  r.flagSet[kFlagArchiveSent] = true;
  r.traceLines->Insert(std::make_unique<KludgePair>("\x01Via ", "2:5020/1 @19990305.140232"));
  r.traceLines->Insert(std::make_unique<KludgePair>("\x01Recd ", "2:5020/2"));
  r.seenBy->items->Insert("2:5020/1");
  ASSERT_EQ(base->WriteMsg(&r, 1), kStatusOk);

  MsgRecord got;
  ASSERT_EQ(base->ReadMsg(&got, 1), kStatusOk);
  EXPECT_EQ(got.subject, r.subject);
  EXPECT_EQ(got.replyId, r.replyId);
  EXPECT_EQ(got.replyTo, 12u);
  EXPECT_EQ(got.replies[0], 14u);
  EXPECT_EQ(got.cost, 5);
  EXPECT_EQ(got.timesRead, 2);
  EXPECT_EQ(got.dateWritten, r.dateWritten);
  EXPECT_EQ(got.dateArrived, r.dateArrived);
  EXPECT_EQ(got.flagSet, r.flagSet);
  EXPECT_EQ(Lines(*got.traceLines), Lines(*r.traceLines));
  EXPECT_EQ(got.destZone, 2);
  EXPECT_EQ(got.destNet, 5020);
  EXPECT_EQ(got.destNode, 2);
}

}  // namespace
}  // namespace quib
