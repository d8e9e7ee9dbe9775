// Messages copied from every format into every format, as quib copy copies
// them: read with ReadMsg, the kludges the reader made up forgotten, the
// area tag given where a packet needs one, appended with AppendMsg. What
// the message is and every kludge must arrive whole.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "msgbase/formats/jam/jam_base.h"
#include "msgbase/formats/jam/jam_records.h"
#include "msgbase/formats/msgdir/msgdir_base.h"
#include "msgbase/formats/pkt/pkt_base.h"
#include "msgbase/formats/squish/squish_base.h"
#include "msgbase/msg_record.h"
#include "msgbase/msgbase.h"
#include "msgbase/text/flags.h"
#include "testing/fixtures.h"
#include "testing/record_helpers.h"

namespace quib {
namespace {

using testing::Lines;
using testing::ReadFile;
using testing::TempDir;

// Every base in the test, created or opened, uses this share mode.
constexpr std::uint16_t kShare = kDenyWrite;
// The echomail's area tag; PrepareCopy gives it again to an echomail bound for a packet that
// arrives without one, and the packet check counts "AREA:RU.TEST\r" exactly once.
constexpr std::string_view kArea = "RU.TEST";

enum class Kind : std::uint8_t { kPacket, kMsgDir, kJam, kSquish };

// One end of a copy; areaKept decides whether the area is checked after the copy.
struct Format {
  const char* name;
  Kind kind;
  bool areaKept;  // the format stores the area tag
};

// Combined with itself this gives 16 directions, each format into itself included.
const Format kFormats[] = {
    {"Packet", Kind::kPacket, true},
    {"MessageDirectory", Kind::kMsgDir, true},
    {"Jam", Kind::kJam, false},
    {"Squish", Kind::kSquish, false},
};

// Lets gtest name a Format by its name in failure messages and parameter output.
void PrintTo(const Format& format, std::ostream* os) {
  *os << format.name;
}

// The path a base of kind has in dir.
std::string BasePath(const TempDir& dir, Kind kind) {
  // A message directory is named by a wildcard over the directory; JAM and Squish take the stem
  // "area", so the JAM check below reads area.jhr.
  switch (kind) {
    case Kind::kPacket:
      return dir.File("out.pkt");
    case Kind::kMsgDir:
      return dir.path() + "/*.msg";
    case Kind::kJam:
    case Kind::kSquish:
      return dir.File("area");
  }
  // Reached only by a value outside the listed kinds.
  return {};
}

// A base of kind in dir: created when create, else opened.
std::unique_ptr<MsgBase> OpenIn(const TempDir& dir, Kind kind, bool create) {
  std::unique_ptr<MsgBase> base;
  switch (kind) {
    case Kind::kPacket: {
      auto pkt = std::make_unique<PktBase>();
      // The same addresses as the origin and destination that FillMessage gives.
      pkt->SetOrigAddr("2:5020/100");
      pkt->SetDestAddr("2:5020/200");
      base = std::move(pkt);
      break;
    }
    case Kind::kMsgDir:
      base = std::make_unique<MsgDirBase>();
      break;
    case Kind::kJam:
      base = std::make_unique<JamBase>();
      break;
    case Kind::kSquish:
      base = std::make_unique<SquishBase>();
      break;
  }
  const std::string path = BasePath(dir, kind);
  // A message directory is only ever opened, even when create is true: its directory already
  // exists.
  const bool made = create && kind != Kind::kMsgDir;
  // EXPECT rather than ASSERT because the function returns a value; the base is returned even
  // after a failure.
  EXPECT_EQ(made ? base->Create(path, kShare) : base->Open(path, kShare), kStatusOk);
  return base;
}

// An echomail and a netmail message that carry every kludge the record
// holds in a field of its own, FLAGS words with and without a bit, a TZUTC
// kludge and an origin with parentheses of its own.
void FillMessage(bool echomail, MsgRecord& r) {
  r.fromName = "Ivan Petrov";
  r.toName = echomail ? "All" : "Sysop";
  r.subject = echomail ? "Echo" : "Net";
  r.dateText = "05 Mar 99  14:02:32";
  r.origZone = 2;
  r.origNet = 5020;
  r.origNode = 100;
  r.origPoint = 0;
  r.destZone = 2;
  r.destNet = 5020;
  r.destNode = 200;
  r.destPoint = 0;
  r.msgId = "2:5020/100 1a2b3c4d";
  r.replyId = "2:5020/200 00000001";
  r.pid = "GoldED+ 1.1.5";
  r.tid = "hpt/lnx 1.9";
  r.tearLine = "GoldED+";
  // The trailing blank and the nested parentheses must survive exactly, as the origin comparison
  // below requires.
  r.origin = "Just another node ((double) parens) ";
  // kFlagDirect shows up as the kJamDirect bit in the JAM attribute check; "FOO" matches no switch
  // and must come back in otherFlags.
  r.flagSet[kFlagDirect] = true;
  r.flagSet[kFlagHubRoute] = true;
  r.otherFlags = "FOO";
  // TZUTC has no field of its own, so it travels among the kludges and is compared through Lines.
  r.kludges->Insert(std::make_unique<KludgePair>("\x01", "TZUTC: 0300"));
  if (echomail) {
    r.area = kArea;
    r.seenBy->items->Insert("2:5020/100");
    r.seenBy->items->Insert("2:5030/1");
    r.path->items->Insert("2:5020/100");
  } else {
    // Only the netmail gets INTL; the packet check expects exactly one INTL kludge in the whole
    // packet.
    r.intl = "2:5020/200 2:5020/100";
  }
  r.text->Assign("Hello\r");
}

// What quib copy does to a record between reading and writing.
void PrepareCopy(MsgRecord& r, Kind destination) {
  // A MSGID or INTL that the reader made up is cleared, so the destination does not store it as if
  // the message had carried it.
  if (!r.hadMsgId) r.msgId.Clear();
  if (!r.hadIntl) r.intl.Clear();
  // An echomail read from JAM or Squish has no area, and a packet needs one.
  if (destination == Kind::kPacket && IsEchomail(r) && r.area.empty()) r.area = kArea;
}

// The attribute words of the message headers of a JAM header file.
std::vector<std::uint32_t> JamAttributes(const std::string& jhr) {
  std::vector<std::uint32_t> out;
  // Message headers start behind the base header; each step skips the fixed header and its
  // subfieldLen bytes of subfields, and stops when less than a whole header is left.
  std::size_t at = JamBaseHeader::kSize;
  while (at + JamMessageHeader::kSize <= jhr.size()) {
    const JamMessageHeader h =
        JamMessageHeader::Decode(reinterpret_cast<const std::byte*>(jhr.data() + at));
    out.push_back(h.attribute);
    at += JamMessageHeader::kSize + h.subfieldLen;
  }
  return out;
}

// The search resumes one byte past each hit, so overlapping hits count: "aa" occurs 3 times in
// "aaaa".
std::size_t Occurrences(std::string_view bytes, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = bytes.find(what); at != std::string_view::npos;
       at = bytes.find(what, at + 1)) {
    ++n;
  }
  return n;
}

class CopyMatrixTest : public ::testing::TestWithParam<std::tuple<Format, Format>> {};

TEST_P(CopyMatrixTest, EveryKludgeAndTheMessageTypeArrive) {
  const Format& from = std::get<0>(GetParam());
  const Format& to = std::get<1>(GetParam());
  TempDir sourceDir;
  TempDir destinationDir;
  {
    std::unique_ptr<MsgBase> source = OpenIn(sourceDir, from.kind, true);
    // The echomail is written first, so it is message 1 and the netmail message 2, as the checks
    // below assume.
    for (const bool echomail : {true, false}) {
      MsgRecord r;
      FillMessage(echomail, r);
      ASSERT_EQ(source->AppendMsg(&r), kStatusOk);
    }
  }
  {
    // The scope above closed the source, so its files are reopened as written; this scope closes
    // both before the copy is read.
    std::unique_ptr<MsgBase> source = OpenIn(sourceDir, from.kind, false);
    std::unique_ptr<MsgBase> destination = OpenIn(destinationDir, to.kind, true);
    ASSERT_EQ(source->count, 2);
    for (std::int32_t n = 1; n <= 2; ++n) {
      MsgRecord r;
      ASSERT_EQ(source->ReadMsg(&r, n), kStatusOk);
      PrepareCopy(r, to.kind);
      ASSERT_EQ(destination->AppendMsg(&r), kStatusOk);
    }
  }
  std::unique_ptr<MsgBase> copied = OpenIn(destinationDir, to.kind, false);
  ASSERT_EQ(copied->count, 2);
  for (std::int32_t n = 1; n <= 2; ++n) {
    // Message 1 is the echomail, as written above.
    const bool echomail = n == 1;
    SCOPED_TRACE(echomail ? "echomail" : "netmail");
    MsgRecord want;
    FillMessage(echomail, want);
    MsgRecord got;
    ASSERT_EQ(copied->ReadMsg(&got, n), kStatusOk);
    EXPECT_EQ(IsEchomail(got), echomail);
    // hadIntl must be set only for the netmail.
    EXPECT_EQ(got.hadIntl, !echomail);
    if (!echomail) {
      EXPECT_EQ(got.intl.view(), want.intl.view());
    }
    // Checked only where the tag can survive: a packet always gets one from PrepareCopy, other
    // destinations only when both ends store it.
    if (echomail && (to.kind == Kind::kPacket || (from.areaKept && to.areaKept))) {
      EXPECT_EQ(got.area.view(), kArea);
    }
    // The original MSGID is expected, since the message carried it and PrepareCopy clears only one
    // that was made up.
    EXPECT_EQ(got.msgId.view(), want.msgId.view());
    EXPECT_EQ(got.replyId.view(), want.replyId.view());
    EXPECT_EQ(got.pid.view(), want.pid.view());
    EXPECT_EQ(got.tid.view(), want.tid.view());
    EXPECT_EQ(got.tearLine.view(), want.tearLine.view());
    EXPECT_EQ(got.origin.view(), want.origin.view());
    EXPECT_EQ(got.flagSet, want.flagSet);
    EXPECT_EQ(got.otherFlags.view(), want.otherFlags.view());
    EXPECT_EQ(Lines(*got.kludges), Lines(*want.kludges));
    EXPECT_EQ(testing::Entries(*got.seenBy), testing::Entries(*want.seenBy));
    EXPECT_EQ(testing::Entries(*got.path), testing::Entries(*want.path));
    EXPECT_EQ(got.text->view(), "Hello\r");
  }
  // Closing the base before its files are read as raw bytes.
  copied.reset();
  if (to.kind == Kind::kJam) {
    EXPECT_EQ(JamAttributes(ReadFile(destinationDir.File("area.jhr"))),
              (std::vector<std::uint32_t>{kJamTypeEcho | kJamDirect, kJamTypeNet | kJamDirect}));
  }
  if (to.kind == Kind::kPacket) {
    const std::string packet = ReadFile(destinationDir.File("out.pkt"));
    EXPECT_EQ(Occurrences(packet, "AREA:RU.TEST\r"), 1U);
    EXPECT_EQ(Occurrences(packet, "\x01INTL "), 1U);  // the netmail's alone
  }
}

INSTANTIATE_TEST_SUITE_P(EveryDirection, CopyMatrixTest,
                         ::testing::Combine(::testing::ValuesIn(kFormats),
                                            ::testing::ValuesIn(kFormats)),
                         [](const auto& info) {
                           // Gives test names such as "JamToSquish".
                           return std::string(std::get<0>(info.param).name) + "To" +
                                  std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace quib
