// Reads that ask for less (MsgBase::readFields) and scans that read in
// blocks (MsgBase::readRuns) over every sample base of every format: each
// field asked for is what a read of everything, one message at a time,
// gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "testing/fixtures.h"
#include "testing/record_helpers.h"
#include "testing/sample_bases.h"

namespace quib {
namespace {

using testing::Entries;
using testing::Lines;

// The fields of the stored header, which every read fills.
void ExpectSameStoredHeader(const MsgRecord& got, const MsgRecord& want) {
  // String fields are compared through view(), so they are compared by content.
  EXPECT_EQ(got.fromName.view(), want.fromName.view());
  EXPECT_EQ(got.toName.view(), want.toName.view());
  EXPECT_EQ(got.subject.view(), want.subject.view());
  EXPECT_EQ(got.dateWritten, want.dateWritten);
  EXPECT_EQ(got.dateArrived, want.dateArrived);
  EXPECT_EQ(got.timesRead, want.timesRead);
  EXPECT_EQ(got.replyTo, want.replyTo);
  EXPECT_EQ(got.replies, want.replies);
  EXPECT_EQ(got.cost, want.cost);
  EXPECT_EQ(got.uniqueId, want.uniqueId);
}

// Every field but SEEN-BY and PATH.
void ExpectSameButAddressLists(const MsgRecord& got, const MsgRecord& want) {
  ExpectSameStoredHeader(got, want);
  EXPECT_EQ(got.dateText.view(), want.dateText.view());
  EXPECT_EQ(got.msgId.view(), want.msgId.view());
  EXPECT_EQ(got.replyId.view(), want.replyId.view());
  EXPECT_EQ(got.intl.view(), want.intl.view());
  EXPECT_EQ(got.pid.view(), want.pid.view());
  EXPECT_EQ(got.tid.view(), want.tid.view());
  EXPECT_EQ(got.tearLine.view(), want.tearLine.view());
  EXPECT_EQ(got.origin.view(), want.origin.view());
  EXPECT_EQ(got.area.view(), want.area.view());
  EXPECT_EQ(got.flagsText.view(), want.flagsText.view());
  EXPECT_EQ(got.otherFlags.view(), want.otherFlags.view());
  EXPECT_EQ(got.origZone, want.origZone);
  EXPECT_EQ(got.origNet, want.origNet);
  EXPECT_EQ(got.origNode, want.origNode);
  EXPECT_EQ(got.origPoint, want.origPoint);
  EXPECT_EQ(got.destZone, want.destZone);
  EXPECT_EQ(got.destNet, want.destNet);
  EXPECT_EQ(got.destNode, want.destNode);
  EXPECT_EQ(got.destPoint, want.destPoint);
  EXPECT_EQ(got.origDomain.view(), want.origDomain.view());
  EXPECT_EQ(got.destDomain.view(), want.destDomain.view());
  EXPECT_EQ(got.attr, want.attr);
  EXPECT_EQ(got.utcOffset, want.utcOffset);
  EXPECT_EQ(got.flagSet, want.flagSet);
  EXPECT_EQ(got.hadMsgId, want.hadMsgId);
  EXPECT_EQ(got.hadIntl, want.hadIntl);
  EXPECT_EQ(got.echomail, want.echomail);
  // text, kludges and traceLines are reached through pointers, so both records must have them
  // allocated.
  EXPECT_EQ(got.text->view(), want.text->view());
  EXPECT_EQ(Lines(*got.kludges), Lines(*want.kludges));
  EXPECT_EQ(Lines(*got.traceLines), Lines(*want.traceLines));
}

TEST(ReadFieldsTest, AReadOfLessGivesWhatAWholeReadGivesOfWhatItAsks) {
  // Skipped when the sample bases are unavailable.
  SKIP_WITHOUT_SAMPLES();
  testing::TempDir dir;
  const std::vector<std::string> bases = testing::CopySampleBases(dir);
  // At least 20 sample bases are expected, so a copy that found too few fails here instead of
  // passing on too little.
  ASSERT_GE(bases.size(), 20U);
  struct Case {
    const char* name;
    std::uint32_t fields;
  };
  // The three subsets are everything but SEEN-BY and PATH, the address lists without the text, and
  // nothing optional, which leaves only the stored header.
  const Case kCases[] = {
      {"no address lists", kReadAll & ~kReadAddressLists},
      {"no text", kReadAddressLists},
      {"the stored header alone", 0},
  };
  // Counts messages whose whole read found SEEN-BY entries. The final check uses it to show the
  // lists were really left out somewhere.
  std::int32_t withLists = 0;
  for (const std::string& name : bases) {
    SCOPED_TRACE(name);
    std::unique_ptr<MsgBase> base = OpenBase(name, kNoShareMode, BaseAccess::kReadOnly);
    ASSERT_NE(base, nullptr);
    // Both records are reused for every message, and part is reused across subsets. So each read
    // must clear whatever it does not fill, which the empty checks below rely on.
    auto whole = std::make_unique<MsgRecord>();
    auto part = std::make_unique<MsgRecord>();
    // Walks message numbers through NextMsg starting from 0. The loop stops once NextMsg fails to
    // move forward or passes count, so a repeated number cannot loop forever.
    for (std::int32_t n = base->NextMsg(0), before = 0; n > before && n <= base->count;
         before = n, n = base->NextMsg(n)) {
      SCOPED_TRACE(n);
      base->readFields = kReadAll;
      // The whole read sets the expected status. Every partial read must return the same status,
      // failing ones included.
      const std::uint8_t status = base->ReadMsg(whole.get(), n);
      if (status == kStatusOk && whole->seenBy->items->count() > 0) ++withLists;
      for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        base->readFields = c.fields;
        ASSERT_EQ(base->ReadMsg(part.get(), n), status);
        if (status != kStatusOk) continue;
        ExpectSameStoredHeader(*part, *whole);
        // When text is asked for, every field but the address lists must match. Otherwise the
        // text, tear line and trace lines must come back empty, even though part held a fuller
        // record before.
        if ((c.fields & kReadText) != 0) {
          ExpectSameButAddressLists(*part, *whole);
        } else {
          EXPECT_EQ(part->text->GetSize(), 0);
          EXPECT_EQ(part->tearLine.view(), "");
          EXPECT_EQ(part->traceLines->count(), 0);
        }
        // Leaving out the address lists must leave both SEEN-BY and PATH empty.
        if ((c.fields & kReadAddressLists) == 0) {
          EXPECT_EQ(part->seenBy->items->count(), 0);
          EXPECT_EQ(part->path->items->count(), 0);
        }
      }
      // A whole read after one of less is whole again.
      base->readFields = kReadAll;
      // Catches state left behind by a narrow read that would make the following whole read come
      // back short.
      ASSERT_EQ(base->ReadMsg(part.get(), n), status);
      if (status == kStatusOk) {
        EXPECT_EQ(Entries(*part->seenBy), Entries(*whole->seenBy));
        EXPECT_EQ(Entries(*part->path), Entries(*whole->path));
      }
    }
  }
  // The samples give the lists something to leave out.
  EXPECT_GT(withLists, 100);
}

// Every message of base read whole, each record compared with what other
// gives for it.
void ExpectSameScan(MsgBase& base, MsgBase& other) {
  // Both bases must report the same count before messages are compared by number.
  ASSERT_EQ(base.count, other.count);
  auto got = std::make_unique<MsgRecord>();
  auto want = std::make_unique<MsgRecord>();
  for (std::int32_t n = 1; n <= base.count; ++n) {
    SCOPED_TRACE(n);
    // other is read first, so its status is the one expected of base.
    const std::uint8_t status = other.ReadMsg(want.get(), n);
    ASSERT_EQ(base.ReadMsg(got.get(), n), status);
    if (status != kStatusOk) continue;
    ExpectSameButAddressLists(*got, *want);
    EXPECT_EQ(Entries(*got->seenBy), Entries(*want->seenBy));
    EXPECT_EQ(Entries(*got->path), Entries(*want->path));
  }
}

// The base named name read twice through bases of its own: in blocks, and
// one message at a time.
void ExpectBlocksReadLikeSingleMessages(const std::string& name) {
  std::unique_ptr<MsgBase> scan = OpenBase(name, kNoShareMode, BaseAccess::kReadOnly);
  std::unique_ptr<MsgBase> single = OpenBase(name, kNoShareMode, BaseAccess::kReadOnly);
  ASSERT_NE(scan, nullptr);
  ASSERT_NE(single, nullptr);
  // Only scan reads in blocks, while single reads one message at a time. The two opens of the same
  // files therefore give the two paths to compare.
  scan->SetReadRuns(true);
  ExpectSameScan(*scan, *single);
}

TEST(ReadFieldsTest, AScanInBlocksGivesWhatReadsOfOneMessageGive) {
  SKIP_WITHOUT_SAMPLES();
  testing::TempDir dir;
  for (const std::string& name : testing::CopySampleBases(dir)) {
    SCOPED_TRACE(name);
    ExpectBlocksReadLikeSingleMessages(name);
  }
}

// Bases whose messages lie out of order in the files and some of whose
// texts are larger than a block: rewritten, deleted and huge messages.
TEST(ReadFieldsTest, AScanInBlocksReadsMessagesLargerThanABlockAndOutOfOrder) {
  // Builds its own bases, so this test runs without the samples.
  for (const char* format : {"jam:", "squish:", "msg:"}) {
    SCOPED_TRACE(format);
    testing::TempDir dir;
    const std::string name = std::string(format) + dir.File("area");
    {
      std::unique_ptr<MsgBase> writer = OpenBase(name, kDenyAll, BaseAccess::kReadWrite);
      ASSERT_NE(writer, nullptr);
      MsgRecord r;
      // Writes sixty messages. Each 17th one (17, 34, 51) gets a text of one and a half read-run
      // blocks, and the rest get 100 bytes per message number, so message 20 has 2000.
      for (int k = 1; k <= 60; ++k) {
        r.Reset();
        r.fromName = "Writer " + std::to_string(k);
        r.toName = "All";
        r.subject = "Message " + std::to_string(k);
        r.dateText = "03 Jan 24  11:18:52";
        r.area = "TEST.AREA";
        // Gives each message a distinct MSGID by adding k to a fixed base number.
        r.msgId = "2:5020/100 " + std::to_string(10000000 + k);
        const std::size_t size = k % 17 == 0 ? 3 * kReadRunBlock / 2 : 100 * k;
        r.text->Assign(std::string(size, static_cast<char>('a' + k % 26)) + "\r--- test\r");
        ASSERT_EQ(writer->AppendMsg(&r), kStatusOk);
      }
      // Rewrites messages 3, 20 and 41 with a new subject and a 5000-byte text. Message 10 is
      // deleted after that.
      for (const std::int32_t n : {3, 20, 41}) {
        ASSERT_EQ(writer->ReadMsg(&r, n), kStatusOk);
        r.subject = "Rewritten";
        r.text->Assign(std::string(5000, 'r') + "\r");
        ASSERT_EQ(writer->WriteMsg(&r, n), kStatusOk);
      }
      ASSERT_EQ(writer->DeleteMsg(10), kStatusOk);
    }
    // The writer's scope has ended, so it is closed before the read-only opens.
    ExpectBlocksReadLikeSingleMessages(name);
    // Backwards, and with the blocks given back half way.
    std::unique_ptr<MsgBase> scan = OpenBase(name, kNoShareMode, BaseAccess::kReadOnly);
    std::unique_ptr<MsgBase> single = OpenBase(name, kNoShareMode, BaseAccess::kReadOnly);
    ASSERT_NE(scan, nullptr);
    ASSERT_NE(single, nullptr);
    auto got = std::make_unique<MsgRecord>();
    auto want = std::make_unique<MsgRecord>();
    // Reads from the last message down. Blocks stay on while n is above half the count, so with a
    // count of 60 they are on for 60 down to 31 and off from 30.
    for (std::int32_t n = scan->count; n >= 1; --n) {
      SCOPED_TRACE(n);
      scan->SetReadRuns(n > scan->count / 2);
      const std::uint8_t status = single->ReadMsg(want.get(), n);
      ASSERT_EQ(scan->ReadMsg(got.get(), n), status);
      // Address lists are not compared on this backward pass.
      if (status == kStatusOk) ExpectSameButAddressLists(*got, *want);
    }
  }
}

}  // namespace
}  // namespace quib
