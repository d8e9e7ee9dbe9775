#include "msgbase/formats/pkt/pkt_base.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "msgbase/msg_record.h"
#include "msgbase/msgbase.h"
#include "msgbase/platform/short_string.h"
#include "msgbase/text/flags.h"
#include "msgbase/version.h"
#include "testing/byte_builder.h"
#include "testing/file_size_limit.h"
#include "testing/fixtures.h"
#include "testing/packet_builder.h"

namespace quib {
namespace {

using testing::ByteBuilder;
using testing::PackedMessage;
using testing::PacketBytes;
using testing::ReadFile;
using testing::SampleMessageHeader;
using testing::SamplePktHeader;
using testing::TempDir;
using testing::WriteFile;

constexpr std::uint16_t kShare = kDenyWrite;

PackedMessage Echo(const std::string& text, const std::string& area = "FIDOTEST") {
  PackedMessage m;
  m.header = SampleMessageHeader();
  m.text = "AREA:" + area + "\r" + text;
  return m;
}

PackedMessage Netmail(std::string text) {
  PackedMessage m;
  m.header = SampleMessageHeader();
  m.text = std::move(text);
  return m;
}

std::vector<std::int32_t> Offsets(const PktBase& base) {
  std::vector<std::int32_t> out;
  for (const OffsetItem* item : *base.offsets) {
    out.push_back(item->offset);
  }
  return out;
}

std::string Body(const MsgRecord& record) {
  return std::string(record.text->view());
}

// Offsets of every NUL 0x02 0x00 that the index must find, by plain walking:
// from 92 on, and after a match at p from p + 35 on.
std::vector<std::int32_t> ReferenceOffsets(const std::string& bytes) {
  std::vector<std::int32_t> out = {57};
  std::size_t i = 92;
  while (i + 3 <= bytes.size()) {
    if (bytes[i] == '\0' && bytes[i + 1] == '\x02' && bytes[i + 2] == '\0') {
      out.push_back(static_cast<std::int32_t>(i));
      i += 35;
    } else {
      ++i;
    }
  }
  if (bytes.size() > 60) {
    out.push_back(static_cast<std::int32_t>(bytes.size() - 3));
  }
  return out;
}

class PktBaseTest : public ::testing::Test {
 protected:
  // Writes bytes to a packet file and opens it, reading it whole when it
  // takes up to wholeReadSize bytes.
  std::unique_ptr<PktBase> OpenBytes(std::string_view bytes, std::uint8_t expect = kStatusOk,
                                     std::int32_t wholeReadSize = kPktWholeReadSize) {
    EXPECT_TRUE(WriteFile(path_, bytes));
    auto base = std::make_unique<PktBase>();
    base->wholeReadSize = wholeReadSize;
    EXPECT_EQ(base->Open(path_, kShare), expect);
    return base;
  }

  // Reads every message of base, made by MessagesReadWholeAcrossWindows,
  // first to last and last to first, and checks each against bodies.
  static void ReadEveryMessageBothWays(std::unique_ptr<PktBase> base,
                                       const std::vector<std::string>& bodies);

  std::unique_ptr<PktBase> CreateNew() {
    auto base = std::make_unique<PktBase>();
    base->SetOrigAddr("2:5020/100");
    base->SetDestAddr("2:5020/200");
    EXPECT_EQ(base->Create(path_, kShare), kStatusOk);
    return base;
  }

  TempDir dir_;
  std::string path_ = dir_.File("test.pkt");
};

TEST_F(PktBaseTest, ShortFilesOpenWithoutMessages) {
  const std::string header = testing::PktHeaderBytes(SamplePktHeader());
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case kCases[] = {
      {"0 bytes", ""},
      {"59 bytes", header + std::string(1, '\0')},
      {"60 bytes: header and end mark", header + std::string(2, '\0')},
      {"60 bytes of another packet type", std::string(60, '\x07')},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    auto base = OpenBytes(c.bytes);
    EXPECT_EQ(base->state, kBaseOpen);
    EXPECT_EQ(base->count, 0);
    EXPECT_EQ(Offsets(*base), std::vector<std::int32_t>{57});
    MsgRecord record;
    EXPECT_EQ(base->ReadMsg(&record, 1), kStatusFailed);
    EXPECT_EQ(base->DeleteMsg(1), kStatusFailed);
    base.reset();
    EXPECT_EQ(ReadFile(path_), c.bytes);
  }
}

TEST_F(PktBaseTest, IndexesOneAndSeveralMessages) {
  struct Case {
    const char* what;
    std::vector<PackedMessage> messages;
  };
  const Case kCases[] = {
      {"one", {Echo("Hello\r")}},
      {"three", {Echo("one\r"), Netmail("two\r"), Echo("three\r", "OTHER")}},
      {"empty texts", {Netmail(""), Netmail(""), Netmail("")}},
      {"text holding the type word bytes",
       {Netmail(std::string("a\x02\x00", 3).substr(0, 2) + "b\r"), Netmail("c\r")}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = PacketBytes(SamplePktHeader(), c.messages);
    auto base = OpenBytes(bytes);
    EXPECT_EQ(base->count, static_cast<std::int32_t>(c.messages.size()));
    EXPECT_EQ(Offsets(*base), ReferenceOffsets(bytes));
    EXPECT_EQ(Offsets(*base).back(), static_cast<std::int32_t>(bytes.size()) - 3);
    EXPECT_EQ(base->headerBlock.header, SamplePktHeader());
    EXPECT_EQ(base->headerBlock.nextWord, kPktType);
  }
}

// A packet longer than the whole read is searched in windows, the first
// from message 1's type word: boundaries on and around a window's edge, and
// fixed parts that straddle one, are found exactly as a plain walk finds
// them, and as a whole read finds them.
TEST_F(PktBaseTest, BoundariesAroundChunkEdgesAreFound) {
  for (int shift = -40; shift <= 40; shift += 1) {
    SCOPED_TRACE(shift);
    const std::size_t first = kPktWindowSize + static_cast<std::size_t>(58 + shift) - 92 - 4;
    std::vector<PackedMessage> messages = {Netmail(std::string(first, 'x')), Netmail("y\r"),
                                           Netmail(std::string(40000, 'z')), Netmail("w\r")};
    const std::string bytes = PacketBytes(SamplePktHeader(), messages);
    for (const std::int32_t wholeReadSize : {0, kPktWholeReadSize}) {
      auto base = OpenBytes(bytes, kStatusOk, wholeReadSize);
      EXPECT_EQ(Offsets(*base), ReferenceOffsets(bytes)) << wholeReadSize;
      EXPECT_EQ(base->count, 4);
    }
  }
}

// Messages are read from windows of the file: one longer than a window,
// ones across a window's edge and the ones behind them read alike in any
// order.
TEST_F(PktBaseTest, MessagesReadWholeAcrossWindows) {
  std::vector<PackedMessage> messages;
  std::vector<std::string> bodies;
  const std::size_t kSizes[] = {
      100, kPktWindowSize - 300, 500,   7000, kPktWindowSize + 5000, 20, kPktWindowSize / 2,
      3,   kPktWindowSize / 2,   60000, 1};
  for (std::size_t i = 0; i < std::size(kSizes); ++i) {
    bodies.push_back(std::string(kSizes[i], static_cast<char>('a' + i)) + "\r");
    messages.push_back(Echo(bodies.back(), "AREA" + std::to_string(i)));
    messages.back().toName = "To " + std::to_string(i);
  }
  for (const std::int32_t wholeReadSize : {0, kPktWholeReadSize}) {
    SCOPED_TRACE(wholeReadSize);
    ReadEveryMessageBothWays(
        OpenBytes(PacketBytes(SamplePktHeader(), messages), kStatusOk, wholeReadSize), bodies);
  }
}

void PktBaseTest::ReadEveryMessageBothWays(std::unique_ptr<PktBase> base,
                                           const std::vector<std::string>& bodies) {
  ASSERT_EQ(base->count, static_cast<std::int32_t>(bodies.size()));
  const auto check = [&](std::int32_t n) {
    SCOPED_TRACE(n);
    MsgRecord record;
    ASSERT_EQ(base->ReadMsg(&record, n), kStatusOk);
    const auto i = static_cast<std::size_t>(n - 1);
    EXPECT_EQ(record.toName.view(), "To " + std::to_string(i));
    EXPECT_EQ(record.area.view(), "AREA" + std::to_string(i));
    EXPECT_TRUE(Body(record) == bodies[i]);
  };
  for (std::int32_t n = 1; n <= base->count; ++n) {
    check(n);
  }
  for (std::int32_t n = base->count; n >= 1; --n) {
    check(n);
  }
}

TEST_F(PktBaseTest, NamesAreCutAtTheirBoundAndSplitAtCr) {
  PackedMessage longName = Netmail("Hi\r");
  longName.toName = std::string(40, 'T');
  longName.fromName = std::string(50, 'F');
  longName.subject = std::string(80, 'S');
  PackedMessage crName = Netmail("Hi\r");
  crName.toName = "John\rDoe";
  crName.fromName = "Sysop";
  crName.subject = "Subj";
  auto base = OpenBytes(PacketBytes(SamplePktHeader(), {longName, crName}));

  MsgRecord record;
  ASSERT_EQ(base->ReadMsg(&record, 1), kStatusOk);
  EXPECT_EQ(record.toName.view(), std::string(36, 'T'));
  EXPECT_EQ(record.fromName.view(), std::string(36, 'F'));
  EXPECT_EQ(record.subject.view(), std::string(72, 'S'));
  EXPECT_EQ(Body(record), "Hi\r");

  // The CR ends the to-name; the rest is read as the from-name, and every
  // later string moves one place on.
  ASSERT_EQ(base->ReadMsg(&record, 2), kStatusOk);
  EXPECT_EQ(record.toName.view(), "John");
  EXPECT_EQ(record.fromName.view(), "Doe");
  EXPECT_EQ(record.subject.view(), "Sysop");
  EXPECT_EQ(Body(record), std::string("Subj\0Hi\r", 8));
}

TEST_F(PktBaseTest, AreaLineOnlyWhenFirst) {
  struct Case {
    const char* what;
    std::string text;
    std::string area;
    std::string body;
  };
  const Case kCases[] = {
      {"upper case", "AREA:FIDOTEST\rHello\r", "FIDOTEST", "Hello\r"},
      {"lower case", "area:fidotest\rHello\r", "fidotest", "Hello\r"},
      {"with a blank", "AREA: FIDOTEST\rHello\r", " FIDOTEST", "Hello\r"},
      {"CR LF line end", "AREA:X\r\nHello\r", "X", "Hello\r"},
      {"not first", "Hello\rAREA:FIDOTEST\r", "", "Hello\rAREA:FIDOTEST\r"},
      {"empty tag", "AREA:\rHello\r", "", "Hello\r"},
      {"no line end: the tag ends at the text's NUL", "AREA:LAST", "LAST", ""},
  };
  std::vector<PackedMessage> messages;
  for (const Case& c : kCases) {
    messages.push_back(Netmail(c.text));
  }
  auto base = OpenBytes(PacketBytes(SamplePktHeader(), messages));
  ASSERT_EQ(base->count, static_cast<std::int32_t>(std::size(kCases)));
  MsgRecord record;
  for (std::int32_t n = 1; n <= base->count; ++n) {
    const Case& c = kCases[n - 1];
    SCOPED_TRACE(c.what);
    ASSERT_EQ(base->ReadMsg(&record, n), kStatusOk);
    EXPECT_EQ(record.area.view(), c.area);
    EXPECT_EQ(Body(record), c.body);
    EXPECT_EQ(record.lastOp, kLastOpRead);
  }
}

TEST_F(PktBaseTest, ReadsPackedHeaderIntoRecord) {
  PackedMessage m = Netmail("\x01INTL 2:5020/200 2:5020/100\rHello\r");
  m.header.attr = 0x0101;  // Pvt, Loc
  m.header.cost = 7;
  auto base = OpenBytes(PacketBytes(SamplePktHeader(), {m}));
  MsgRecord record;
  ASSERT_EQ(base->ReadMsg(&record, 1), kStatusOk);
  EXPECT_EQ(record.origNet, 5020);
  EXPECT_EQ(record.origNode, 100);
  EXPECT_EQ(record.destNet, 5020);
  EXPECT_EQ(record.destNode, 200);
  EXPECT_EQ(record.origZone, 2);
  EXPECT_EQ(record.cost, 7);
  EXPECT_EQ(record.attr, 0x0101U);
  EXPECT_TRUE(record.flagSet[kFlagPrivate]);
  EXPECT_TRUE(record.flagSet[kFlagLocal]);
  EXPECT_EQ(record.dateText.view(), "05 Mar 99  14:02:33");
  EXPECT_NE(record.dateWritten, 0U);
}

// The origin read alone, for the texts whose bottom block decides it in
// different ways: it equals the origin of a whole read, which is given too.
TEST_F(PktBaseTest, OriginReadAloneIsTheOriginOfAWholeRead) {
  struct Case {
    std::string text;      // the message text behind the AREA line
    std::string expected;  // the origin ReadMsg gives
  };
  const Case cases[] = {
      {"Hi\r--- ed\r * Origin: Home (2:5020/1)\rSEEN-BY: 5020/1 2\r\x01PATH: 5020/1\r", "Home "},
      {"Hi\r * Origin: Home (2:5020/1)\r\r\r", "Home "},
      {"Hi\r * origin: lower case (1:2/3)", "lower case "},
      {"Hi\r * Origin: Upper\r * Origin: Lower (2:1/1)\r", "Lower "},
      {"Hi\r * Origin: (2:5020/1)\r", " "},
      {"Hi\r * Origin: Two (parts) here (2:5020/1)\r", "Two (parts) here "},
      {"Hi\r * Origin: \r", ""},
      {" * Origin: In the body\rlast line\r", ""},
      {"Hi\r * Origin: Above a blank\r\r--- tear\r", "Above a blank"},
      {"Hi\r * Origin: Blank under an empty tear\r--- \r\r", "Blank under an empty tear"},
      {std::string("Hi\r * Origin: Zeros\r\0\0", 22), "Zeros"},
      {"Hi\n * Origin: LF ends (2:2/2)\n\x01Via 2:2/2\n", "LF ends "},
      {"", ""},
  };
  std::vector<PackedMessage> messages;
  for (const Case& c : cases) {
    messages.push_back(Echo(c.text));
  }
  messages.push_back(Netmail("Net * Origin: no\r * Origin: Netmail (2:3/4)\r"));
  auto base = OpenBytes(PacketBytes(SamplePktHeader(), messages));
  ASSERT_EQ(base->count, static_cast<std::int32_t>(messages.size()));
  MsgRecord record;
  MsgRecord scratch;
  String255 origin = "stale";
  for (std::int32_t n = 1; n <= base->count; ++n) {
    SCOPED_TRACE(n);
    ASSERT_EQ(base->ReadMsg(&record, n), kStatusOk);
    ASSERT_EQ(base->ReadOrigin(&scratch, n, origin), kStatusOk);
    EXPECT_EQ(origin.view(), record.origin.view());
    const auto i = static_cast<std::size_t>(n - 1);
    EXPECT_EQ(origin.view(), i < std::size(cases) ? cases[i].expected : "Netmail ");
  }
  EXPECT_EQ(base->ReadOrigin(&scratch, base->count + 1, origin), kStatusFailed);
  EXPECT_TRUE(origin.empty());
  EXPECT_EQ(base->ReadOrigin(nullptr, 1, origin), kStatusFailed);
}

// A last message cut short inside its fixed header cannot be held in the
// window; its origin is read the whole way, as ReadMsg reads it.
TEST_F(PktBaseTest, OriginOfAMessageCutShortIsReadWhole) {
  std::string bytes = PacketBytes(SamplePktHeader(),
                                  {Echo("Hi\r * Origin: First (2:5020/1)\r"), Netmail("second\r")});
  const std::size_t lastStart = bytes.size() - 2 - Netmail("second\r").Bytes().size();
  bytes.resize(lastStart + 10);
  auto base = OpenBytes(bytes);
  ASSERT_EQ(base->count, 2);
  MsgRecord record;
  MsgRecord scratch;
  String255 origin;
  for (std::int32_t n = 1; n <= 2; ++n) {
    ASSERT_EQ(base->ReadMsg(&record, n), kStatusOk);
    ASSERT_EQ(base->ReadOrigin(&scratch, n, origin), kStatusOk);
    EXPECT_EQ(origin.view(), record.origin.view()) << n;
  }
  EXPECT_EQ(origin.view(), "");
  ASSERT_EQ(base->ReadOrigin(&scratch, 1, origin), kStatusOk);
  EXPECT_EQ(origin.view(), "First ");
}

TEST_F(PktBaseTest, PacketAddressesAndPassword) {
  struct Case {
    const char* text;
    std::uint16_t zone, net, node, point;
    const char* shown;
  };
  const Case kCases[] = {
      {"2:5020/100", 2, 5020, 100, 0, "2:5020/100"},
      {"2:5020/100.5", 2, 5020, 100, 5, "2:5020/100.5"},
      {"2:5020/100.5@fidonet", 2, 5020, 100, 5, "2:5020/100.5"},
      {"21:1/126", 21, 1, 126, 0, "21:1/126"},
      {"2:5020", 2, 5020, 0, 0, "2:5020/0"},
      {"", 0, 0, 0, 0, "0:0/0"},
      {"1:65536/2", 1, 0, 2, 0, "1:0/2"},  // stored in 16 bits
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    PktBase base;
    base.SetOrigAddr("9:9/9.9");
    base.SetOrigAddr(c.text);
    base.SetDestAddr(c.text);
    const PktHeader& h = base.headerBlock.header;
    EXPECT_EQ(h.origZone, c.zone);
    EXPECT_EQ(h.origZoneCopy, c.zone);
    EXPECT_EQ(h.origNet, c.net);
    EXPECT_EQ(h.origNode, c.node);
    EXPECT_EQ(h.origPoint, c.point);
    EXPECT_EQ(h.destZone, c.zone);
    EXPECT_EQ(h.destZoneCopy, c.zone);
    EXPECT_EQ(h.destNet, c.net);
    EXPECT_EQ(h.destNode, c.node);
    EXPECT_EQ(h.destPoint, c.point);
    EXPECT_EQ(base.GetOrigAddr().view(), c.shown);
    EXPECT_EQ(base.GetDestAddr().view(), c.shown);
  }

  PktBase base;
  base.SetPassword("ABCDEFGHIJ");
  EXPECT_EQ(base.GetPassword().view(), "ABCDEFGH");
  base.SetPassword("XY");
  EXPECT_EQ(base.GetPassword().view(), "XY");
  // A shorter password leaves nothing of the longer one in the field.
  EXPECT_EQ(std::string(base.headerBlock.header.password.data(), 8),
            std::string("XY\0\0\0\0\0\0", 8));
  base.SetPassword("");
  EXPECT_EQ(base.GetPassword().view(), "");
}

TEST_F(PktBaseTest, HeaderFieldsComeFromTheFile) {
  PktHeader h = SamplePktHeader();
  h.origZone = 21;
  h.origNet = 1;
  h.origNode = 126;
  h.origPoint = 3;
  h.destZone = 21;
  h.destNet = 1;
  h.destNode = 100;
  h.password = {'s', 'e', 'c', 'r', 'e', 't', '1', '2'};
  auto base = OpenBytes(PacketBytes(h, {Netmail("x\r")}));
  EXPECT_EQ(base->GetOrigAddr().view(), "21:1/126.3");
  EXPECT_EQ(base->GetDestAddr().view(), "21:1/100");
  EXPECT_EQ(base->GetPassword().view(), "secret12");
}

TEST_F(PktBaseTest, OtherPacketTypeIsRefusedAndLeftUnchanged) {
  PktHeader h = SamplePktHeader();
  h.packetType = 0x2B;
  const std::string bytes = PacketBytes(h, {Netmail("x\r")});
  auto base = OpenBytes(bytes, kStatusFailed);
  EXPECT_EQ(base->state, kBaseFailed);
  EXPECT_EQ(base->stream, nullptr);
  EXPECT_EQ(base->Create(path_, kShare), kStatusFailed);
  EXPECT_EQ(base->state, kBaseFailed);
  base.reset();
  EXPECT_EQ(ReadFile(path_), bytes);
}

// The factory gives a packet base for "p" and "P" identifiers and for a bare
// *.pkt path; a file whose packet type is not 2 gives none and stays exactly
// as it was.
TEST_F(PktBaseTest, OpenBaseOnPacketsAndOnOtherFiles) {
  const std::string packet = PacketBytes(SamplePktHeader(), {Echo("a\r"), Echo("b\r")});
  ASSERT_TRUE(WriteFile(path_, packet));
  for (const std::string& id : {"p" + path_, "P" + path_, path_}) {
    SCOPED_TRACE(id);
    std::unique_ptr<MsgBase> base = OpenBase(id, kDenyWrite);
    ASSERT_NE(base, nullptr);
    EXPECT_NE(dynamic_cast<PktBase*>(base.get()), nullptr);
    EXPECT_EQ(base->count, 2);
    EXPECT_EQ(base->GetOrigAddr().view(), "2:5020/100");
  }
  EXPECT_EQ(ReadFile(path_), packet);

  struct Case {
    const char* what;
    std::string bytes;
  };
  PktHeader type3 = SamplePktHeader();
  type3.packetType = 3;
  const Case kCases[] = {
      {"packet type 3", PacketBytes(type3, {Echo("a\r")})},
      {"plain text",
       "This file is named like a packet but holds plain text.\r\n"
       "It must be left exactly as it is.\r\n"},
      {"61 zero bytes", std::string(61, '\0')},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteFile(path_, c.bytes));
    EXPECT_EQ(OpenBase("p" + path_, kDenyWrite), nullptr);
    EXPECT_EQ(ReadFile(path_), c.bytes);
  }

  // A missing packet is created: a header block without messages.
  const std::string fresh = dir_.File("new.pkt");
  std::unique_ptr<MsgBase> base = OpenBase("p" + fresh, kDenyWrite);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->count, 0);
  EXPECT_EQ(ReadFile(fresh).size(), 60U);
}

TEST_F(PktBaseTest, OpenFailsOnMissingFileOrDirectory) {
  PktBase base;
  EXPECT_EQ(base.Open(dir_.File("missing.pkt"), kShare), kStatusFailed);
  EXPECT_EQ(base.state, kBaseClosed);
  EXPECT_EQ(base.Open(dir_.path(), kShare), kStatusFailed);
  EXPECT_EQ(base.state, kBaseClosed);
  // A path below a regular file: the directory can be neither found nor made.
  ASSERT_TRUE(WriteFile(dir_.File("plain"), "x"));
  EXPECT_EQ(base.Create(dir_.File("plain/x.pkt"), kShare), kStatusFailed);
  MsgRecord record;
  EXPECT_EQ(base.ReadMsg(&record, 1), kStatusFailed);
  EXPECT_EQ(base.WriteMsg(&record, 0), kStatusFailed);
  EXPECT_EQ(base.DeleteMsg(1), kStatusFailed);
}

// A writer waits for the lock of our other programs (a writer, or a reader,
// which keeps its lock while it reads the packet) and opens once it is
// let go; one that is held throughout makes the open fail.
TEST_F(PktBaseTest, AWriterWaitsForTheLockOfAnotherOfOurPrograms) {
  ASSERT_TRUE(WriteFile(path_, PacketBytes(SamplePktHeader(), {Netmail("x\r")})));
  for (const int held : {LOCK_SH, LOCK_EX}) {
    SCOPED_TRACE(held == LOCK_SH ? "reader" : "writer");
    const int holder = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, held), 0);
    std::thread release([holder] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      close(holder);
    });
    PktBase writer;
    EXPECT_EQ(writer.Open(path_, kDenyAll), kStatusOk);
    release.join();
    EXPECT_EQ(writer.count, 1);
  }
  PktBase holder;
  ASSERT_EQ(holder.Open(path_, kDenyAll), kStatusOk);
  PktBase second;
  EXPECT_EQ(second.Open(path_, kDenyWrite), kStatusFailed);
  EXPECT_EQ(second.state, kBaseClosed);
  EXPECT_EQ(second.openErrno, EWOULDBLOCK);
}

// A NUL ends a name and a text in a packet: the writer drops the NUL bytes
// (a text holding one is valid in other formats), keeps what follows them,
// and counts the messages it changed so, through the MsgBase interface.
TEST_F(PktBaseTest, NulBytesAreDroppedFromNamesAndTextAndCounted) {
  CreateNew().reset();
  std::unique_ptr<MsgBase> base = OpenBase("p" + path_, kDenyAll);
  ASSERT_NE(base, nullptr);
  struct Case {
    std::string_view toName;
    std::string_view area;
    std::string_view body;
    std::string_view kludge;  // a kludge value
    std::string_view wantToName;
    std::string_view wantArea;
    std::string_view wantBody;
    std::string_view wantKludge;
    std::int32_t wantCount;  // nulDroppedCount afterwards
  };
  using namespace std::string_view_literals;
  const Case kCases[] = {
      {"All", "", "plain\r", "x", "All", "", "plain\r", "x", 0},
      {"All", "", "before\0after\r"sv, "x", "All", "", "beforeafter\r", "x", 1},
      {"All", "ECHO", "\0\0two\rlines\0\r"sv, "x", "All", "ECHO", "two\rlines\r", "x", 2},
      {"A\0ll"sv, "EC\0HO"sv, "body\r", "x", "All", "ECHO", "body\r", "x", 3},
      {"All", "", "body\r", "a\0b"sv, "All", "", "body\r", "ab", 4},
      {"All", "", "still\r", "x", "All", "", "still\r", "x", 4},
  };
  std::int32_t n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(++n);
    MsgRecord record;
    record.toName = c.toName;
    record.area = c.area;
    record.text->Assign(c.body);
    record.kludges->Insert(std::make_unique<KludgePair>("\x01X-TEST: ", c.kludge));
    ASSERT_EQ(base->AppendMsg(&record), kStatusOk);
    EXPECT_EQ(base->lastWritten, n);
    EXPECT_EQ(base->nulDroppedCount, c.wantCount);
    MsgRecord back;
    ASSERT_EQ(base->ReadMsg(&back, n), kStatusOk);
    EXPECT_EQ(back.toName.view(), c.wantToName);
    EXPECT_EQ(back.area.view(), c.wantArea);
    EXPECT_EQ(Body(back), c.wantBody);
    ASSERT_EQ(back.kludges->count(), 1);
    EXPECT_EQ(back.kludges->At(0)->Line().view(), "\x01X-TEST: " + std::string(c.wantKludge));
  }
  BaseProblems problems(10);
  ASSERT_TRUE(base->Check(problems));
  EXPECT_TRUE(problems.empty());
}

// A write that the disk refuses at any byte (here a file size limit, the
// test runs as root) leaves the packet exactly as it was, with its end
// mark, and the base goes on appending as if it had not been tried.
TEST_F(PktBaseTest, AMessageThatCannotBeWrittenWholeIsTakenBack) {
  std::string withoutEndMark =
      PacketBytes(SamplePktHeader(), {Netmail("first\r"), Netmail("last\r")});
  withoutEndMark.resize(withoutEndMark.size() - 3);
  struct Case {
    const char* name;
    std::string packet;
  };
  const Case kCases[] = {
      {"no messages", PacketBytes(SamplePktHeader(), {})},
      {"messages", PacketBytes(SamplePktHeader(), {Echo("a\r"), Netmail("b\r")})},
      {"no end mark", withoutEndMark},
  };
  // Longer than the stream's buffer, so that a part of it reaches the file
  // before the write fails.
  MsgRecord record;
  record.toName = "All";
  record.area = "BIG";
  record.text->Assign(std::string(5000, 'x') + "\r");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteFile(path_, c.packet));
    {
      PktBase base;
      ASSERT_EQ(base.Open(path_, kDenyAll), kStatusOk);
      ASSERT_EQ(base.WriteMsg(&record, 0), kStatusOk);
    }
    const std::string written = ReadFile(path_);
    // Every byte near the start and the end of the message and near the
    // buffer's edges, every 97th byte elsewhere.
    const auto tried = [&](std::size_t limit) {
      const auto near = [](std::size_t a, std::size_t b) { return (a > b ? a - b : b - a) < 40; };
      return near(limit, c.packet.size()) || near(limit, written.size()) ||
             near(limit % FileStream::kBufferSize, 0) ||
             near(limit % FileStream::kBufferSize, FileStream::kBufferSize) || limit % 97 == 0;
    };
    for (std::size_t limit = c.packet.size(); limit < written.size(); ++limit) {
      if (!tried(limit)) {
        continue;
      }
      SCOPED_TRACE(limit);
      ASSERT_TRUE(WriteFile(path_, c.packet));
      PktBase base;
      ASSERT_EQ(base.Open(path_, kDenyAll), kStatusOk);
      const std::vector<std::int32_t> offsets = Offsets(base);
      {
        testing::FileSizeLimit full(limit);
        ASSERT_TRUE(full.set());
        ASSERT_EQ(base.WriteMsg(&record, 0), kStatusFailed);
      }
      ASSERT_EQ(ReadFile(path_), c.packet);
      ASSERT_EQ(Offsets(base), offsets);
      ASSERT_EQ(base.WriteMsg(&record, 0), kStatusOk);
      ASSERT_EQ(base.nulDroppedCount, 0);
      ASSERT_EQ(ReadFile(path_), written);
    }
  }
}

// A new packet whose header block the disk refuses is not left behind.
TEST_F(PktBaseTest, CreateLeavesNoFileWhenItsHeaderCannotBeWritten) {
  for (const std::size_t limit : {0, 30, 59}) {
    SCOPED_TRACE(limit);
    PktBase base;
    {
      testing::FileSizeLimit full(limit);
      ASSERT_TRUE(full.set());
      EXPECT_EQ(base.Create(path_, kShare), kStatusFailed);
    }
    EXPECT_EQ(base.openErrno, EFBIG);
    EXPECT_FALSE(std::filesystem::exists(path_));
  }
}

// A packet that another program holds (a tosser writing it, a second
// collector) must come out of any attempt to open it exactly as it was:
// the factory never creates over an existing packet.
TEST_F(PktBaseTest, OpenBaseNeverCreatesOverAPacketHeldElsewhere) {
  const std::string packet = PacketBytes(SamplePktHeader(), {Echo("a\r"), Echo("b\r")});
  ASSERT_TRUE(WriteFile(path_, packet));
  const int holder = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  EXPECT_EQ(OpenBase("p" + path_, kDenyWrite), nullptr);
  EXPECT_EQ(OpenBase("p" + path_, kDenyAll), nullptr);
  close(holder);
  EXPECT_EQ(ReadFile(path_), packet);
}

// A read-only open takes a shared lock: it reads beside other readers,
// waits for a writer that lets go within the wait, and gives up on one that
// does not; the packet never changes and no other file appears.
TEST_F(PktBaseTest, ReadOnlyOpenWaitsForAWriterAndReadsBesideReaders) {
  const std::string packet = PacketBytes(SamplePktHeader(), {Echo("a\r"), Echo("b\r")});
  ASSERT_TRUE(WriteFile(path_, packet));
  const auto openReadOnly = [&] {
    return OpenBase("p" + path_, kDenyWrite, BaseAccess::kReadOnly);
  };

  {  // another reader holds a shared lock
    auto reader = openReadOnly();
    ASSERT_NE(reader, nullptr);
    auto second = openReadOnly();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->count, 2);
  }

  {  // a writer lets go after a moment
    const int holder = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    std::thread release([holder] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      close(holder);
    });
    auto base = openReadOnly();
    release.join();
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->count, 2);
  }

  {  // a writer that keeps the lock
    const int holder = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    EXPECT_EQ(openReadOnly(), nullptr);
    close(holder);
  }
  EXPECT_EQ(ReadFile(path_), packet);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
}

// A read-only base refuses every change, and its file stays as it was,
// also after the base is gone (no pending deletion is applied).
TEST_F(PktBaseTest, ReadOnlyBaseRefusesWritesAndDeletes) {
  const std::string packet = PacketBytes(SamplePktHeader(), {Echo("a\r"), Echo("b\r")});
  ASSERT_TRUE(WriteFile(path_, packet));
  {
    auto base = OpenBase("p" + path_, kDenyWrite, BaseAccess::kReadOnly);
    ASSERT_NE(base, nullptr);
    MsgRecord record;
    ASSERT_EQ(base->ReadMsg(&record, 1), kStatusOk);
    EXPECT_EQ(base->DeleteMsg(1), kStatusFailed);
    EXPECT_EQ(base->WriteMsg(&record, 0), kStatusFailed);
    EXPECT_EQ(base->WriteMsg(&record, 2), kStatusFailed);
    EXPECT_EQ(base->Create(path_, kDenyWrite), kStatusFailed);
    EXPECT_EQ(base->count, 2);
  }
  EXPECT_EQ(ReadFile(path_), packet);

  // A packet removed before the open (a tosser took it) is not brought back.
  const std::string gone = dir_.File("gone.pkt");
  EXPECT_EQ(OpenBase("p" + gone, kDenyWrite, BaseAccess::kReadOnly), nullptr);
  EXPECT_FALSE(std::filesystem::exists(gone));
}

TEST_F(PktBaseTest, ReadMsgRefusesNumbersOutsideTheIndex) {
  auto base = OpenBytes(PacketBytes(SamplePktHeader(), {Netmail("a\r"), Netmail("b\r")}));
  MsgRecord record;
  for (std::int32_t n : {-1, 0, 3, 1000}) {
    EXPECT_EQ(base->ReadMsg(&record, n), kStatusFailed) << n;
    EXPECT_EQ(base->DeleteMsg(n), kStatusFailed) << n;
  }
  EXPECT_EQ(base->ReadMsg(nullptr, 1), kStatusFailed);
  EXPECT_EQ(base->WriteMsg(nullptr, 1), kStatusFailed);
}

TEST_F(PktBaseTest, PacketWithoutEndMarkEndsThreeBytesEarly) {
  std::string bytes = PacketBytes(SamplePktHeader(), {Netmail("first\r"), Netmail("second\rXYZ")});
  bytes.resize(bytes.size() - 3);  // drop the text's NUL and the end mark
  auto base = OpenBytes(bytes);
  ASSERT_EQ(base->count, 2);
  MsgRecord record;
  ASSERT_EQ(base->ReadMsg(&record, 2), kStatusOk);
  EXPECT_EQ(Body(record), "second\r");

  // Appending ends the old last text with a NUL; both messages read whole.
  MsgRecord added;
  added.toName = "All";
  added.text->Assign("added\r");
  ASSERT_EQ(base->WriteMsg(&added, 0), kStatusOk);
  ASSERT_EQ(base->count, 3);
  ASSERT_EQ(base->ReadMsg(&record, 2), kStatusOk);
  EXPECT_EQ(Body(record), "second\rXYZ");
  ASSERT_EQ(base->ReadMsg(&record, 3), kStatusOk);
  EXPECT_EQ(record.toName.view(), "All");
  EXPECT_EQ(Body(record), "added\r");
  base.reset();
  base = OpenBytes(ReadFile(path_));
  EXPECT_EQ(base->count, 3);
}

TEST_F(PktBaseTest, OneMessagePacketBytesAreExact) {
  auto base = CreateNew();
  EXPECT_EQ(base->count, 0);
  EXPECT_EQ(ReadFile(path_).size(), 60U);
  EXPECT_EQ(base->headerBlock.header.packetType, kPktType);

  MsgRecord r;
  r.fromName = "Sysop";
  r.toName = "All";
  r.subject = "Hi";
  r.dateText = "05 Mar 99  14:02:33";
  r.origZone = 2;
  r.origNet = 5020;
  r.origNode = 100;
  r.origPoint = 0;
  r.destNet = 5020;
  r.destNode = 200;
  r.area = "FIDOTEST";
  r.origin = "My BBS ";
  r.text->Assign("Hello\r");
  ASSERT_EQ(base->WriteMsg(&r, 0), kStatusOk);
  EXPECT_EQ(base->count, 1);

  std::vector<std::byte> header(PktHeader::kSize);
  base->headerBlock.header.Encode(header.data());
  ByteBuilder want;
  want.Bytes({reinterpret_cast<const char*>(header.data()), header.size()});
  want.U16(2);
  want.U16(100).U16(200).U16(5020).U16(5020).U16(0).U16(0).Fixed("05 Mar 99  14:02:33", 20);
  want.CString("All").CString("Sysop").CString("Hi");
  want.Bytes("AREA:FIDOTEST\r");
  want.Bytes("Hello\r * Origin: My BBS (2:5020/100)\r");
  want.Fill(3, 0);
  base.reset();
  const std::string got = ReadFile(path_);
  EXPECT_EQ(got, want.str());
  EXPECT_EQ(PktHeader::Decode(reinterpret_cast<const std::byte*>(got.data())).origNet, 5020);

  base = OpenBytes(got);
  EXPECT_EQ(Offsets(*base),
            (std::vector<std::int32_t>{57, static_cast<std::int32_t>(got.size()) - 3}));
}

TEST_F(PktBaseTest, CreateKeepsTheMessagesOfAnExistingPacket) {
  PktHeader h = SamplePktHeader();
  h.password = {'p', 'w', 0, 0, 0, 0, 0, 0};
  h.baud = 9600;
  const std::string bytes = PacketBytes(h, {Echo("a\r"), Echo("b\r")});
  ASSERT_TRUE(WriteFile(path_, bytes));
  PktBase base;
  ASSERT_EQ(base.Open(path_, kShare), kStatusOk);
  ASSERT_EQ(base.Create(path_, kShare), kStatusOk);
  EXPECT_EQ(base.count, 2);
  EXPECT_EQ(base.headerBlock.nextWord, kPktType);
  const std::string now = ReadFile(path_);
  ASSERT_EQ(now.size(), bytes.size());
  EXPECT_EQ(now.substr(60), bytes.substr(60));
  const PktHeader written = PktHeader::Decode(reinterpret_cast<const std::byte*>(now.data()));
  EXPECT_EQ(written.baud, 9600);  // carried
  EXPECT_EQ(written.password, h.password);
  EXPECT_EQ(written.origNet, h.origNet);
  EXPECT_GE(written.year, 2024);  // the current date
  EXPECT_LE(written.month, 11);
}

TEST_F(PktBaseTest, CreateMakesAMissingFileAndItsDirectories) {
  const std::string nested = dir_.File("a/b/new.pkt");
  PktBase base;
  base.SetOrigAddr("2:5020/100.1");
  base.SetPassword("pass");
  ASSERT_EQ(base.Create(nested, kShare), kStatusOk);
  EXPECT_EQ(base.count, 0);
  EXPECT_EQ(base.state, kBaseOpen);
  const std::string bytes = ReadFile(nested);
  ASSERT_EQ(bytes.size(), 60U);
  const PktHeaderBlock block =
      PktHeaderBlock::Decode(reinterpret_cast<const std::byte*>(bytes.data()));
  EXPECT_EQ(block.header.packetType, kPktType);
  EXPECT_EQ(block.header.origPoint, 1);
  EXPECT_EQ(block.header.origZoneCopy, 2);
  EXPECT_EQ(block.nextWord, 0);
}

TEST_F(PktBaseTest, DeletingTheFirstMessageKeepsTheHeader) {
  const std::vector<PackedMessage> messages = {Echo("one\r"), Echo("two\r"), Echo("three\r")};
  const std::string bytes = PacketBytes(SamplePktHeader(), messages);
  auto base = OpenBytes(bytes);
  ASSERT_EQ(base->DeleteMsg(1), kStatusOk);
  EXPECT_EQ(base->DeleteMsg(1), kStatusOk);  // recorded once
  EXPECT_EQ(base->deletions->count(), 1);
  EXPECT_EQ(base->count, 3);  // nothing changes before the base goes
  MsgRecord record;
  ASSERT_EQ(base->ReadMsg(&record, 1), kStatusOk);
  EXPECT_EQ(Body(record), "one\r");
  base.reset();

  const std::string want =
      bytes.substr(0, 58) + messages[1].Bytes() + messages[2].Bytes() + std::string(2, '\0');
  EXPECT_EQ(ReadFile(path_), want);
  base = OpenBytes(want);
  EXPECT_EQ(base->count, 2);
  ASSERT_EQ(base->ReadMsg(&record, 1), kStatusOk);
  EXPECT_EQ(Body(record), "two\r");
}

TEST_F(PktBaseTest, DeletingTheLastMessageLeavesTheEndMark) {
  const std::vector<PackedMessage> messages = {Echo("one\r"), Echo("two\r"), Echo("three\r")};
  const std::string bytes = PacketBytes(SamplePktHeader(), messages);
  auto base = OpenBytes(bytes);
  ASSERT_EQ(base->DeleteMsg(3), kStatusOk);
  base.reset();
  const std::string want =
      bytes.substr(0, 58) + messages[0].Bytes() + messages[1].Bytes() + std::string(2, '\0');
  EXPECT_EQ(ReadFile(path_), want);

  // Every message gone: the header and the end mark stay.
  base = OpenBytes(want);
  ASSERT_EQ(base->DeleteMsg(2), kStatusOk);
  ASSERT_EQ(base->DeleteMsg(1), kStatusOk);
  base.reset();
  EXPECT_EQ(ReadFile(path_), bytes.substr(0, 58) + std::string(2, '\0'));
}

TEST_F(PktBaseTest, WriteMsgWithAValidNumberReplacesByAppending) {
  const std::vector<PackedMessage> messages = {Echo("one\r"), Echo("two\r"), Echo("three\r")};
  auto base = OpenBytes(PacketBytes(SamplePktHeader(), messages));
  MsgRecord record;
  ASSERT_EQ(base->ReadMsg(&record, 2), kStatusOk);
  record.text->Assign("two, edited\r");
  ASSERT_EQ(base->WriteMsg(&record, 2), kStatusOk);
  EXPECT_EQ(base->count, 3);
  EXPECT_TRUE(base->deletions->empty());
  const char* const kBodies[] = {"one\r", "three\r", "two, edited\r"};
  for (std::int32_t n = 1; n <= 3; ++n) {
    MsgRecord got;
    ASSERT_EQ(base->ReadMsg(&got, n), kStatusOk);
    EXPECT_EQ(Body(got), kBodies[n - 1]) << n;
    EXPECT_EQ(got.area.view(), "FIDOTEST");
  }
}

TEST_F(PktBaseTest, WriteMsgRefusesAFileShorterThanAHeader) {
  auto base = OpenBytes(std::string(10, 'x'));
  MsgRecord record;
  EXPECT_EQ(base->WriteMsg(&record, 0), kStatusFailed);
  base.reset();
  EXPECT_EQ(ReadFile(path_), std::string(10, 'x'));
}

// Disposing of a base from which nothing was deleted leaves the file alone:
// not rewritten, not even touched.
TEST_F(PktBaseTest, DisposingWithoutDeletionsWritesNothing) {
  const std::string bytes = PacketBytes(SamplePktHeader(), {Echo("a\r"), Echo("b\r")});
  ASSERT_TRUE(WriteFile(path_, bytes));
  struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path_.c_str(), old, 0), 0);
  {
    PktBase base;
    ASSERT_EQ(base.Open(path_, kShare), kStatusOk);
    MsgRecord record;
    ASSERT_EQ(base.ReadMsg(&record, 2), kStatusOk);
  }
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(ReadFile(path_), bytes);
}

std::vector<std::string> SamplePackets() {
  std::vector<std::string> files;
  for (const char* dir : {"pkt/real", "pkt/peers"}) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(testing::SamplePath(dir), ec)) {
      if (entry.path().extension() == ".pkt") {
        files.push_back(entry.path().string());
      }
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Every packet that other FidoNet software wrote opens, and every message in
// it reads.
TEST(PktBaseSamplesTest, EveryMessageOfEverySamplePacketReads) {
  SKIP_WITHOUT_SAMPLES();
  const std::vector<std::string> files = SamplePackets();
  ASSERT_GE(files.size(), 20U);
  TempDir dir;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const std::string copy = dir.File("sample.pkt");
    ASSERT_TRUE(testing::CopyFile(file, copy));
    {
      PktBase base;
      ASSERT_EQ(base.Open(copy, kShare), kStatusOk);
      EXPECT_GE(base.count, 1);
      MsgRecord record;
      MsgRecord scratch;
      String255 origin;
      for (std::int32_t n = 1; n <= base.count; ++n) {
        ASSERT_EQ(base.ReadMsg(&record, n), kStatusOk) << n;
        EXPECT_EQ(record.lastOp, kLastOpRead);
        EXPECT_FALSE(record.fromName.empty()) << n;
        // The origin read alone is the origin of the whole read.
        ASSERT_EQ(base.ReadOrigin(&scratch, n, origin), kStatusOk) << n;
        EXPECT_EQ(origin.view(), record.origin.view()) << n;
      }
    }
    EXPECT_EQ(ReadFile(copy), ReadFile(file)) << "reading changed the packet";
  }
}

TEST(PktBaseSamplesTest, WhatTheWritersPutThere) {
  SKIP_WITHOUT_SAMPLES();
  struct Case {
    const char* file;
    std::int32_t count;
    const char* origAddr;
    const char* destAddr;
    const char* password;
    const char* area;  // of message 1
    const char* origin;
  };
  const Case kCases[] = {
      {"pkt/real/9e9f245c.pkt", 1, "21:1/100", "21:1/141", "", "FSX_DAT",
       "Al's Geek Lab -=- bbs.alsgeeklab.com:2323 "},
      {"pkt/real/9e9f2d64.pkt", 2, "21:1/100", "21:1/141", "", "FSX_BBS",
       "The Titantic BBS Telnet - ttb.rgbbs.info "},
      {"pkt/real/jnode-echomail.pkt", 7, "2:4500/1", "2:4500/1", "", "TG.TJOURNAL",
       "jNode ver. 1.5 "},
      {"pkt/peers/crashwrite-15bba400.pkt", 1, "99:99/99", "99:99/1", "", "testarea",
       "Another user of CrashMail II "},
      // From a point, with a packet password.
      {"pkt/peers/fidogate-input-1.pkt", 1, "2:4500/1.59", "2:4500/1", "priorit", "PVT.4500.TEST",
       "Belarus FTN IP network "},
      // Messages of 31 KB: boundaries beyond the first 32 KiB chunk.
      {"pkt/peers/fidogate-written-9.pkt", 4, "2:4500/1", "2:4500/1", "", "PVT.4500.TEST",
       "Belarus FTN IP network "},
      // Netmail; the zones at offsets 34 and 36 are 0, those at 46 and 48 count.
      {"pkt/peers/python-ftn-sample.pkt", 1, "1:322/761", "99:99/99", "", "", ""},
  };
  TempDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    const std::string copy = dir.File("sample.pkt");
    ASSERT_TRUE(testing::CopyFile(testing::SamplePath(c.file), copy));
    PktBase base;
    ASSERT_EQ(base.Open(copy, kShare), kStatusOk);
    EXPECT_EQ(base.count, c.count);
    EXPECT_EQ(base.GetOrigAddr().view(), c.origAddr);
    EXPECT_EQ(base.GetDestAddr().view(), c.destAddr);
    EXPECT_EQ(base.GetPassword().view(), c.password);
    MsgRecord record;
    ASSERT_EQ(base.ReadMsg(&record, 1), kStatusOk);
    EXPECT_EQ(record.area.view(), c.area);
    EXPECT_EQ(record.origin.view(), c.origin);
    for (std::int32_t n = 2; n <= base.count; ++n) {
      ASSERT_EQ(base.ReadMsg(&record, n), kStatusOk);
      EXPECT_EQ(record.origin.view(), c.origin) << n;
    }
  }
}

// The origin of every jNode message is taken whole, and the area tags and
// names in code page 866 come through byte for byte.
TEST(PktBaseSamplesTest, JnodeAreasInOrder) {
  SKIP_WITHOUT_SAMPLES();
  TempDir dir;
  const std::string copy = dir.File("jnode.pkt");
  ASSERT_TRUE(testing::CopyFile(testing::SamplePath("pkt/real/jnode-echomail.pkt"), copy));
  PktBase base;
  ASSERT_EQ(base.Open(copy, kShare), kStatusOk);
  const char* const kAreas[] = {"TG.TJOURNAL",   "TG.WAR_GONZO",  "TG.KARAULNIY", "TG.BBBREAKING",
                                "TG.BBBREAKING", "TG.BBBREAKING", "TG.BOILERNAYA"};
  ASSERT_EQ(base.count, static_cast<std::int32_t>(std::size(kAreas)));
  MsgRecord record;
  for (std::int32_t n = 1; n <= base.count; ++n) {
    ASSERT_EQ(base.ReadMsg(&record, n), kStatusOk);
    EXPECT_EQ(record.area.view(), kAreas[n - 1]) << n;
    EXPECT_EQ(record.fromName.view(), "Telegram Channels Robot");
    EXPECT_GT(record.seenBy->items->count(), 0) << n;
    EXPECT_GT(record.path->items->count(), 0) << n;
  }
}

// A packet made here names this library as its maker; an existing one keeps
// the maker it names.
TEST_F(PktBaseTest, CreateNamesTheMakerOfANewPacketOnly) {
  CreateNew().reset();
  const std::string made = ReadFile(path_);
  ASSERT_GE(made.size(), PktHeader::kSize);
  const PktHeader h = PktHeader::Decode(reinterpret_cast<const std::byte*>(made.data()));
  EXPECT_EQ(h.productCodeHigh << 8U | h.productCodeLow, kPktProductCode);
  EXPECT_EQ(std::to_string(h.majorRevision) + "." + std::to_string(h.minorRevision), kVersion);
  EXPECT_EQ(h.capability, kPktCapability);
  EXPECT_EQ(h.capabilitySwapped, 0x0100);

  PktHeader other = SamplePktHeader();
  other.productCodeLow = 0x1A;
  other.majorRevision = 3;
  ASSERT_TRUE(WriteFile(path_, PacketBytes(other, {Echo("a\r")})));
  PktBase base;
  ASSERT_EQ(base.Open(path_, kShare), kStatusOk);
  ASSERT_EQ(base.Create(path_, kShare), kStatusOk);
  const std::string kept = ReadFile(path_);
  const PktHeader written = PktHeader::Decode(reinterpret_cast<const std::byte*>(kept.data()));
  EXPECT_EQ(written.productCodeLow, 0x1A);
  EXPECT_EQ(written.majorRevision, 3);
  EXPECT_EQ(written.capability, other.capability);
}

// WriteHeaderData puts the addresses and password set in memory into the
// file's header and changes no other byte; a read-only base, a closed one
// and one shorter than a header block write nothing.
TEST_F(PktBaseTest, WriteHeaderDataChangesTheHeaderFieldsAlone) {
  const std::string bytes = PacketBytes(SamplePktHeader(), {Echo("a\r"), Netmail("b\r")});
  auto base = OpenBytes(bytes);
  base->SetOrigAddr("21:1/126.3");
  base->SetDestAddr("21:1/100");
  base->SetPassword("secret12");
  ASSERT_EQ(base->WriteHeaderData(), kStatusOk);
  EXPECT_EQ(base->count, 2);
  base.reset();
  const std::string now = ReadFile(path_);
  ASSERT_EQ(now.size(), bytes.size());
  EXPECT_EQ(now.substr(PktHeader::kSize), bytes.substr(PktHeader::kSize));
  PktHeader want = SamplePktHeader();
  want.origZone = want.origZoneCopy = 21;
  want.origNet = 1;
  want.origNode = 126;
  want.origPoint = 3;
  want.destZone = want.destZoneCopy = 21;
  want.destNet = 1;
  want.destNode = 100;
  want.destPoint = 0;
  want.password = {'s', 'e', 'c', 'r', 'e', 't', '1', '2'};
  EXPECT_EQ(PktHeader::Decode(reinterpret_cast<const std::byte*>(now.data())), want);
  base = std::make_unique<PktBase>();
  ASSERT_EQ(base->Open(path_, kShare), kStatusOk);
  EXPECT_EQ(base->GetOrigAddr().view(), "21:1/126.3");
  EXPECT_EQ(base->GetPassword().view(), "secret12");
  base.reset();

  {
    PktBase reader;
    reader.readOnly = true;
    ASSERT_EQ(reader.Open(path_, kShare), kStatusOk);
    reader.SetPassword("other");
    EXPECT_EQ(reader.WriteHeaderData(), kStatusFailed);
  }
  EXPECT_EQ(ReadFile(path_), now);
  PktBase closed;
  EXPECT_EQ(closed.WriteHeaderData(), kStatusFailed);
  const std::string shortFile = testing::PktHeaderBytes(SamplePktHeader()).substr(0, 40);
  auto cut = OpenBytes(shortFile);
  cut->SetPassword("other");
  EXPECT_EQ(cut->WriteHeaderData(), kStatusFailed);
  cut.reset();
  EXPECT_EQ(ReadFile(path_), shortFile);
}

}  // namespace
}  // namespace quib
