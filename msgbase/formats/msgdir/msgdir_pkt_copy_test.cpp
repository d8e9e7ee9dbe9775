// Messages copied between a packet and a message directory: a packet message
// written into a directory and from there into a new packet reads the same
// at every step. A message directory keeps no area tag, so the area is the
// one field that does not travel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgbase/formats/msgdir/msgdir_base.h"
#include "msgbase/formats/pkt/pkt_base.h"
#include "testing/fixtures.h"
#include "testing/record_helpers.h"
#include "testing/round_trip_records.h"

namespace quib {
namespace {

using testing::PathExists;
using testing::SamplePath;
using testing::TempDir;

// Everything of a read record except the MSGID and INTL that a read makes
// up for a message without them.
void ExpectSameMessage(const MsgRecord& got, const MsgRecord& want) {
  EXPECT_EQ(got.fromName.view(), want.fromName.view());
  EXPECT_EQ(got.toName.view(), want.toName.view());
  EXPECT_EQ(got.subject.view(), want.subject.view());
  EXPECT_EQ(got.dateText.view(), want.dateText.view());
  EXPECT_EQ(got.dateWritten, want.dateWritten);
  EXPECT_EQ(got.area.view(), want.area.view());
  EXPECT_EQ(IsEchomail(got), IsEchomail(want));
  EXPECT_EQ(got.attr, want.attr);
  EXPECT_EQ(got.flagSet, want.flagSet);
  EXPECT_EQ(got.otherFlags.view(), want.otherFlags.view());
  if (want.hadMsgId) {
    EXPECT_EQ(got.msgId.view(), want.msgId.view());
  }
  testing::ExpectSameTextAndAddresses(got, want);
}

// Copies every message of the packet at source through a message directory
// into a new packet and compares the three reads of each message.
void CopyThroughDirectory(const std::string& source) {
  TempDir dir;
  ASSERT_TRUE(testing::CopyFile(source, dir.File("in.pkt")));
  PktBase in;
  ASSERT_EQ(in.Open(dir.File("in.pkt"), kDenyWrite), kStatusOk);
  ASSERT_GT(in.count, 0);
  MsgDirBase msgdir;
  ASSERT_EQ(msgdir.Create(dir.path() + "/area/*.msg", kDenyWrite), kStatusOk);
  PktBase out;
  ASSERT_EQ(out.Create(dir.File("out.pkt"), kDenyWrite), kStatusOk);
  for (std::int32_t n = 1; n <= in.count; ++n) {
    SCOPED_TRACE(n);
    MsgRecord original;
    ASSERT_EQ(in.ReadMsg(&original, n), kStatusOk);
    MsgRecord copy;
    ASSERT_EQ(in.ReadMsg(&copy, n), kStatusOk);
    ASSERT_EQ(msgdir.WriteMsg(&copy, n), kStatusOk);
    MsgRecord fromDir;
    ASSERT_EQ(msgdir.ReadMsg(&fromDir, n), kStatusOk);
    // The area tag goes into an AREA line of the message file.
    EXPECT_EQ(fromDir.area.view(), original.area.view());
    ExpectSameMessage(fromDir, original);
    ASSERT_EQ(out.WriteMsg(&fromDir, 0), kStatusOk);
    MsgRecord back;
    ASSERT_EQ(out.ReadMsg(&back, out.count), kStatusOk);
    ExpectSameMessage(back, original);
  }
}

TEST(MsgDirPktCopyTest, RealPacketMessagesCopyThroughADirectoryAndBack) {
  SKIP_WITHOUT_SAMPLES();
  for (const char* sample :
       {"pkt/real/9e9f245c.pkt", "pkt/real/9e9f2d64.pkt", "pkt/real/jnode-echomail.pkt",
        "pkt/peers/python-ftn-sample.pkt", "pkt/peers/fidogate-written-4.pkt"}) {
    SCOPED_TRACE(sample);
    if (!PathExists(SamplePath(sample))) {
      ADD_FAILURE() << "no sample " << SamplePath(sample);
      continue;
    }
    CopyThroughDirectory(SamplePath(sample));
  }
}

TEST(MsgDirPktCopyTest, TheRoundTripTableCopiesThroughADirectoryAndBack) {
  TempDir dir;
  {
    PktBase packet;
    ASSERT_EQ(packet.Create(dir.File("table.pkt"), kDenyWrite), kStatusOk);
    for (const testing::RoundTripCase& c : testing::RoundTripCases()) {
      MsgRecord r;
      testing::FillRecord(c, r);
      ASSERT_EQ(packet.WriteMsg(&r, 0), kStatusOk) << c.what;
    }
  }
  CopyThroughDirectory(dir.File("table.pkt"));
}

}  // namespace
}  // namespace quib
