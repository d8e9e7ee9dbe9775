// Real packets copied into a JAM base, from there into a Squish base and
// from there into a packet again, as quib copy copies (the kludges a read
// made up forgotten; the area tag, which a JAM or Squish base does not
// store, given back for the packet): every message comes back with the
// fields it had.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/formats/jam/jam_base.h"
#include "msgbase/formats/pkt/pkt_base.h"
#include "msgbase/formats/squish/squish_base.h"
#include "msgbase/msg_record.h"
#include "msgbase/msgbase.h"
#include "msgbase/text/flags.h"
#include "testing/fixtures.h"
#include "testing/record_helpers.h"

namespace quib {
namespace {

using testing::SamplePath;
using testing::TempDir;

constexpr std::uint16_t kShare = kDenyWrite;

// The date text as a base that keeps dates in steps of two seconds gives
// it back.
std::string EvenSeconds(std::string date) {
  if (date.size() == 19 && date[18] >= '0' && date[18] <= '9' && (date[18] - '0') % 2 == 1) {
    --date[18];
  }
  return date;
}

// The attribute bits that all three formats keep: a JAM base has no audit
// or update request.
std::uint32_t KeptAttr(std::uint32_t attr) {
  return attr & 0xFFFFU & ~(kAttrAuditRequest | kAttrFileUpdateRequest);
}

void ExpectSameMessage(const MsgRecord& got, const MsgRecord& want) {
  EXPECT_EQ(got.fromName.view(), want.fromName.view());
  EXPECT_EQ(got.toName.view(), want.toName.view());
  EXPECT_EQ(got.subject.view(), want.subject.view());
  EXPECT_EQ(got.dateText.view(), EvenSeconds(want.dateText.str()));
  EXPECT_EQ(KeptAttr(got.attr), KeptAttr(want.attr));
  EXPECT_EQ(got.otherFlags.view(), want.otherFlags.view());
  EXPECT_EQ(got.area.view(), want.area.view());
  EXPECT_EQ(IsEchomail(got), IsEchomail(want));
  EXPECT_EQ(got.hadMsgId, want.hadMsgId);
  if (want.hadMsgId) {
    EXPECT_EQ(got.msgId.view(), want.msgId.view());
  }
  EXPECT_EQ(got.hadIntl, want.hadIntl);
  if (want.hadIntl) {
    EXPECT_EQ(got.intl.view(), want.intl.view());
  }
  testing::ExpectSameTextAndAddresses(got, want);
}

// Reads every message of from and appends it to to as quib copy does;
// areas (one per message, from the first packet) are given back to the
// messages that lost theirs.
void CopyAll(MsgBase& from, MsgBase& to, const std::vector<std::string>& areas) {
  for (std::int32_t n = 1; n <= from.count; ++n) {
    MsgRecord r;
    ASSERT_EQ(from.ReadMsg(&r, n), kStatusOk) << n;
    if (!r.hadMsgId) r.msgId.Clear();
    if (!r.hadIntl) r.intl.Clear();
    if (IsEchomail(r) && r.area.empty()) r.area = areas[static_cast<std::size_t>(n - 1)];
    ASSERT_EQ(to.AppendMsg(&r), kStatusOk) << n;
  }
}

TEST(SampleRoundTripTest, PacketThroughJamAndSquishGivesTheSameMessages) {
  SKIP_WITHOUT_SAMPLES();
  for (const char* sample :
       {"pkt/real/9e9f245c.pkt", "pkt/real/9e9f2d64.pkt", "pkt/real/9e9f3a5b.pkt",
        "pkt/real/9e9f9764.pkt", "pkt/real/jnode-echomail.pkt"}) {
    SCOPED_TRACE(sample);
    TempDir dir;
    ASSERT_TRUE(testing::CopyFile(SamplePath(sample), dir.File("in.pkt")));
    PktBase in;
    ASSERT_EQ(in.Open(dir.File("in.pkt"), kShare), kStatusOk);
    ASSERT_GT(in.count, 0);
    std::vector<std::string> areas;
    for (std::int32_t n = 1; n <= in.count; ++n) {
      MsgRecord r;
      ASSERT_EQ(in.ReadMsg(&r, n), kStatusOk);
      areas.push_back(r.area.str());
    }
    {
      JamBase jam;
      ASSERT_EQ(jam.Create(dir.File("area"), kShare), kStatusOk);
      CopyAll(in, jam, areas);
    }
    {
      JamBase jam;
      ASSERT_EQ(jam.Open(dir.File("area"), kShare), kStatusOk);
      SquishBase squish;
      ASSERT_EQ(squish.Create(dir.File("area"), kShare), kStatusOk);
      CopyAll(jam, squish, areas);
    }
    {
      SquishBase squish;
      ASSERT_EQ(squish.Open(dir.File("area"), kShare), kStatusOk);
      PktBase out;
      out.SetOrigAddr(in.GetOrigAddr().view());
      out.SetDestAddr(in.GetDestAddr().view());
      ASSERT_EQ(out.Create(dir.File("out.pkt"), kShare), kStatusOk);
      CopyAll(squish, out, areas);
    }
    PktBase out;
    ASSERT_EQ(out.Open(dir.File("out.pkt"), kShare), kStatusOk);
    ASSERT_EQ(out.count, in.count);
    for (std::int32_t n = 1; n <= in.count; ++n) {
      SCOPED_TRACE(n);
      MsgRecord want;
      MsgRecord got;
      ASSERT_EQ(in.ReadMsg(&want, n), kStatusOk);
      ASSERT_EQ(out.ReadMsg(&got, n), kStatusOk);
      ExpectSameMessage(got, want);
    }
  }
}

}  // namespace
}  // namespace quib
