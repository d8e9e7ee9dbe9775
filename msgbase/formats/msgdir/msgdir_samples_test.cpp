// MsgDirBase against *.msg directories written by other FidoNet software.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgbase/formats/msgdir/msgdir_base.h"
#include "msgbase/text/flags.h"
#include "testing/fixtures.h"
#include "testing/record_helpers.h"

namespace quib {
namespace {

using testing::Entries;
using testing::Lines;

using testing::PathExists;
using testing::SamplePath;
using testing::TempDir;

// Opens a sample folder in place; opening reads only. A missing folder is
// not opened, so that nothing is created where the samples should be.
std::unique_ptr<MsgDirBase> OpenSample(std::string_view folder) {
  // The base is made before the check, so every caller gets a base object; on a missing folder it
  // comes back unopened, and the caller's assertions then fail as well.
  auto base = std::make_unique<MsgDirBase>();
  if (!PathExists(SamplePath(folder))) {
    ADD_FAILURE() << "no sample folder " << SamplePath(folder);
    return base;
  }
  // A failed open is only reported, and the base is still returned, so that the test's own
  // assertions show what follows.
  EXPECT_EQ(base->Open(SamplePath(folder) + "/*.msg", kDenyWrite), kStatusOk) << folder;
  return base;
}

TEST(MsgDirSamplesTest, SmapiProbeMessagesNumberedOneThreeFour) {
  SKIP_WITHOUT_SAMPLES();
  auto base = OpenSample("msgdir/smapi");
  // count is 4 although only three messages exist: it follows the highest file number, and
  // IsValidIndex tells the gap at 2 apart.
  ASSERT_EQ(base->count, 4);
  EXPECT_FALSE(base->IsValidIndex(2));
  for (std::int32_t n : {1, 3, 4}) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(base->IsValidIndex(n));
    MsgRecord r;
    ASSERT_EQ(base->ReadMsg(&r, n), kStatusOk);
    // Traced: n 1 gives probe 1, n 3 gives 2, n 4 gives 3; that probe number then fills the names,
    // subject, point, origin and text expected below.
    const int k = n == 1 ? 1 : n - 1;  // the probes are numbered 1, 2, 3
    const std::string number = std::to_string(k);
    EXPECT_EQ(r.fromName, "Sender " + number);
    EXPECT_EQ(r.toName, "All");
    EXPECT_EQ(r.subject, "Test subject " + number);
    EXPECT_EQ(r.origNet, 5020);
    EXPECT_EQ(r.origNode, 1);
    EXPECT_EQ(r.origZone, 2);
    EXPECT_EQ(r.origPoint, k);  // from the MSGID, 2:5020/1.k
    EXPECT_EQ(r.attr, kAttrLocal);
    EXPECT_EQ(r.pid, "probe 1");
    EXPECT_EQ(r.tearLine, "probe");
    // The origin keeps its trailing blank as stored.
    EXPECT_EQ(r.origin, "Probe origin number " + number + " ");
    const std::string hello = "Hello from message " + number + ".\r";
    // Only the opening line of the text is compared, ending in CR as the stored text does.
    EXPECT_EQ(r.text->view().substr(0, hello.size()), hello);
    // Only the TZUTC line is left among the kludges; the PID line shows up in pid, checked above.
    EXPECT_EQ(Lines(*r.kludges), std::vector<std::string>{"\x01TZUTC: 0000"});
    EXPECT_EQ(Entries(*r.seenBy->items), (std::vector<std::string>{"2:5020/1", "2:5020/2"}));
    EXPECT_EQ(Entries(*r.path->items), std::vector<std::string>{"2:5020/1"});
    // smapi keeps binary dates in the fill bytes; they are not read.
    EXPECT_EQ(r.dateArrived, 0u);
    // The value is what the fill bytes of these samples hold; dateWritten must not be it.
    EXPECT_NE(r.dateWritten, 0xB1CA576Eu);
    EXPECT_EQ(r.dateText.view().substr(0, 9), "14 Nov 23");
  }
}

// These areas have no file for message 1: numbering starts at 2, so reading 1 fails while 2
// through count read.
TEST(MsgDirSamplesTest, CrashmailAreasStartAtTwo) {
  SKIP_WITHOUT_SAMPLES();
  struct Case {
    std::string folder;
    std::int32_t count;
    std::string from;
    std::string subjectStart;
    std::string msgId;
  };
  // The second case's subject start is raw bytes, so the subject must come back as stored, with no
  // character conversion.
  const Case kCases[] = {
      {"msgdir/crashmail/testarea", 2, "Test User", "Dupe check", "99:99/99.0 15bba400"},
      {"msgdir/crashmail/TG_BBBREAKING", 4, "Telegram Channels Robot", "\x8a\x20\xab",
       "2:5055/182 7e40ad78"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.folder);
    auto base = OpenSample(c.folder);
    ASSERT_EQ(base->count, c.count);
    EXPECT_FALSE(base->IsValidIndex(1));
    MsgRecord r;
    EXPECT_EQ(base->ReadMsg(&r, 1), kStatusFailed);
    // Every message present must have an origin and at least one SEEN-BY entry.
    for (std::int32_t n = 2; n <= c.count; ++n) {
      ASSERT_EQ(base->ReadMsg(&r, n), kStatusOk) << n;
      EXPECT_FALSE(r.origin.empty()) << n;
      EXPECT_GT(r.seenBy->items->count(), 0) << n;
    }
    // Message 2 is read again because r holds the last message of the loop.
    ASSERT_EQ(base->ReadMsg(&r, 2), kStatusOk);
    // Names are followed by stack bytes behind their NUL.
    EXPECT_EQ(r.fromName, c.from);
    EXPECT_EQ(r.subject.view().substr(0, c.subjectStart.size()), c.subjectStart);
    EXPECT_EQ(r.msgId, c.msgId);
    // attr must be exactly kAttrSent, with no other bit set.
    EXPECT_EQ(r.attr, kAttrSent);
  }
}

// Every message of a sample base, copied through a fresh base and read back,
// gives the same record.
TEST(MsgDirSamplesTest, SampleMessagesSurviveACopyThroughAnotherBase) {
  SKIP_WITHOUT_SAMPLES();
  for (const char* folder : {"msgdir/smapi", "msgdir/crashmail/TG_BBBREAKING"}) {
    SCOPED_TRACE(folder);
    auto source = OpenSample(folder);
    // Each folder is copied into a directory of its own, so copies of the two folders never mix.
    TempDir dir;
    MsgDirBase copy;
    ASSERT_EQ(copy.Create(dir.path() + "/*.msg", kNoShareMode), kStatusOk);
    for (std::int32_t n = 1; n <= source->count; ++n) {
      // Gaps are skipped, and each message is written at its own number, so the copy keeps the
      // source's numbering.
      if (!source->IsValidIndex(n)) {
        continue;
      }
      MsgRecord original;
      ASSERT_EQ(source->ReadMsg(&original, n), kStatusOk);
      ASSERT_EQ(copy.WriteMsg(&original, n), kStatusOk);
      MsgRecord again;
      MsgRecord back;
      // WriteMsg takes the record by pointer and may change it, so the comparison is made against
      // a fresh read of the source.
      ASSERT_EQ(source->ReadMsg(&again, n), kStatusOk);
      ASSERT_EQ(copy.ReadMsg(&back, n), kStatusOk);
      EXPECT_EQ(back.fromName, again.fromName);
      EXPECT_EQ(back.toName, again.toName);
      EXPECT_EQ(back.subject, again.subject);
      EXPECT_EQ(back.dateText, again.dateText);
      EXPECT_EQ(back.dateWritten, again.dateWritten);
      EXPECT_EQ(back.attr, again.attr);
      EXPECT_EQ(back.msgId, again.msgId);
      EXPECT_EQ(back.pid, again.pid);
      EXPECT_EQ(back.tid, again.tid);
      EXPECT_EQ(back.tearLine, again.tearLine);
      EXPECT_EQ(back.origin, again.origin);
      EXPECT_EQ(back.origZone, again.origZone);
      EXPECT_EQ(back.origNet, again.origNet);
      EXPECT_EQ(back.origNode, again.origNode);
      EXPECT_EQ(back.origPoint, again.origPoint);
      EXPECT_EQ(back.text->view(), again.text->view());
      EXPECT_EQ(Lines(*back.kludges), Lines(*again.kludges));
      EXPECT_EQ(Entries(*back.seenBy->items), Entries(*again.seenBy->items));
      EXPECT_EQ(Entries(*back.path->items), Entries(*again.path->items));
    }
  }
}

}  // namespace
}  // namespace quib
