// A long seeded run of appends, replacements, deletions and reopenings on
// one Squish base, checked against a model of what the base must hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "msgbase/formats/squish/squish_base.h"
#include "msgbase/formats/squish/squish_check.h"
#include "msgbase/msg_record.h"
#include "msgbase/msgbase.h"
#include "testing/fixtures.h"
#include "testing/squish_builder.h"

namespace quib {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::U32At;
namespace sq = testing::squish;

// What one message of the base must read back as.
struct Expected {
  std::string from;
  std::string body;
  bool netmail = false;
  // Set by the caller after the write; 0 until then.
  std::uint32_t umsgid = 0;
};

// Drives one SquishBase through a seeded random series of operations, keeping model_ (the expected
// messages in base order), the umsgid the next append must get, and how many frames the free chain
// must hold.
class ModelRun {
 public:
  explicit ModelRun(std::uint32_t seed) : random_(seed) {
    base_ = std::make_unique<SquishBase>();
    EXPECT_EQ(base_->Create(Stem(), kDenyWrite), kStatusOk);
  }

  // A draw of 0..99 gives 45 appends, 27 replacements, 25 deletions and 3 reopenings in 100; an
  // empty model always appends, so Replace and Delete get a number in 1..size.
  void Step(int step) {
    const std::uint32_t pick = Below(100);
    if (model_.empty() || pick < 45) {
      Append(step);
    } else if (pick < 72) {
      Replace(step, 1 + static_cast<std::int32_t>(Below(model_.size())));
    } else if (pick < 97) {
      Delete(1 + static_cast<std::int32_t>(Below(model_.size())));
    } else {
      Reopen();
    }
  }

  // Checks the files' structure and reads every message back.
  void Check() {
    const std::string data = ReadFile(SquishBase::DataPath(Stem()));
    const std::string index = ReadFile(SquishBase::IndexPath(Stem()));
    const SquishCheckReport report = CheckSquishBase(data, index);
    ASSERT_TRUE(report.sound()) << report.problem;
    // The message chain must hold exactly the model's messages; the free chain, one frame per
    // replacement or deletion.
    ASSERT_EQ(report.messageChain.size(), model_.size());
    EXPECT_EQ(report.freeChain.size(), freed_);
    // No step leaves a gap in the numbering, so numMsg and highMsg both equal the model's size,
    // and endFrame is the data file's length.
    EXPECT_EQ(U32At(data, sq::kNumMsg), model_.size());
    EXPECT_EQ(U32At(data, sq::kHighMsg), model_.size());
    EXPECT_EQ(U32At(data, sq::kNextUid), nextUid_);
    EXPECT_EQ(U32At(data, sq::kEndFrame), data.size());
    // No frame is in both chains, and no frame twice in one.
    std::set<std::uint32_t> frames(report.messageChain.begin(), report.messageChain.end());
    frames.insert(report.freeChain.begin(), report.freeChain.end());
    EXPECT_EQ(frames.size(), report.messageChain.size() + report.freeChain.size());
    ASSERT_EQ(base_->count, static_cast<std::int32_t>(model_.size()));
    for (std::size_t i = 0; i < model_.size(); ++i) {
      const Expected& want = model_[i];
      const auto n = static_cast<std::int32_t>(i + 1);
      // Index records are 12 bytes each, with the umsgid 4 bytes in.
      EXPECT_EQ(U32At(index, i * 12 + 4), want.umsgid) << n;
      MsgRecord r;
      ASSERT_EQ(base_->ReadMsg(&r, n), kStatusOk) << n;
      EXPECT_EQ(r.fromName.view(), want.from) << n;
      EXPECT_EQ(r.text->view(), want.body) << n;
      EXPECT_EQ(r.uniqueId, want.umsgid) << n;
      // Fill gives echomail an origin and netmail none, so an empty origin marks netmail, which
      // also has point 3.
      EXPECT_EQ(r.origin.empty(), want.netmail) << n;
      EXPECT_EQ(r.origPoint, want.netmail ? 3 : 0) << n;
    }
  }

 private:
  std::string Stem() const { return dir_.File("model"); }

  // 0..bound-1; a bound of 0 would divide by zero, so callers pass only sizes of a nonempty model.
  std::uint32_t Below(std::size_t bound) {
    return static_cast<std::uint32_t>(random_() % static_cast<std::uint32_t>(bound));
  }

  // A body of zero to four lines, some empty, some in code page 866.
  std::string Body() {
    static const char* const kLines[] = {"Hello",         "",  "\x8F\xE0\xA8\xA2\xA5\xE2",
                                         "> quoted text", "-", "A longer line of the body"};
    std::string body;
    // Below(5) lines, each ending in a carriage return, so a body is empty or ends in '\r'.
    for (std::uint32_t k = Below(5); k > 0; --k) {
      body += kLines[Below(std::size(kLines))];
      body += '\r';
    }
    return body;
  }

  // Fills r with a message for this step, one in five netmail, and returns what it must read back
  // as; the caller sets the umsgid.
  Expected Fill(MsgRecord& r, int step) {
    Expected want;
    want.from = "Sender " + std::to_string(step);
    want.body = Body();
    want.netmail = Below(5) == 0;
    r.fromName = want.from;
    r.toName = want.netmail ? "Sysop" : "All";
    r.subject = "Step " + std::to_string(step);
    r.dateText = "05 Mar 99  14:02:34";
    r.origZone = 2;
    r.origNet = 5020;
    r.origNode = 100;
    r.origPoint = want.netmail ? 3 : 0;
    r.destZone = 2;
    r.destNet = 5020;
    r.destNode = 200;
    r.destPoint = 0;
    r.msgId = "2:5020/100 " + std::to_string(10000000 + step);
    // A tear line keeps the blank lines at the end of a body in it.
    r.tearLine = "model";
    if (want.netmail) {
      r.intl = "2:5020/200 2:5020/100";
    } else {
      r.area = "RU.TEST";
      r.origin = "Model BBS ";
      r.seenBy->items->Insert("2:5020/100");
      r.path->items->Insert("2:5020/100");
    }
    r.text->Assign(want.body);
    return want;
  }

  void Append(int step) {
    MsgRecord r;
    Expected want = Fill(r, step);
    // Any number past the end, or none, appends.
    const std::uint32_t how = Below(3);
    const auto count = static_cast<std::int32_t>(model_.size());
    // how 0: count + 1; how 1: 0; how 2: count + 2 to count + 101, e.g. 9 to 108 with 7 messages.
    const std::int32_t n = how == 0 ? count + 1 : how == 1 ? 0 : count + 2 + Below(100);
    ASSERT_EQ(base_->WriteMsg(&r, n), kStatusOk) << "append at step " << step;
    // Each append takes the next umsgid, counting up from the first value of nextUid_.
    want.umsgid = nextUid_++;
    model_.push_back(want);
  }

  void Replace(int step, std::int32_t n) {
    MsgRecord r;
    Expected want = Fill(r, step);
    ASSERT_EQ(base_->WriteMsg(&r, n), kStatusOk) << "replace " << n << " at step " << step;
    const auto count = static_cast<std::int32_t>(model_.size());
    const auto i = static_cast<std::size_t>(n - 1);
    // The last message keeps its umsgid; any other gets one more than its predecessor's, or 1 as
    // message 1. With umsgids 2, 5, 9, replacing message 2 gives 3.
    want.umsgid = n == count ? model_[i].umsgid : n > 1 ? model_[i - 1].umsgid + 1 : 1;
    model_[i] = want;
    // The replaced frame goes onto the free chain, just as a deleted one does.
    ++freed_;
  }

  void Delete(std::int32_t n) {
    ASSERT_EQ(base_->DeleteMsg(n), kStatusOk) << "delete " << n;
    model_.erase(model_.begin() + (n - 1));
    ++freed_;
  }

  // The old base is destroyed before the new one opens, so later steps work from what the files
  // hold.
  void Reopen() {
    base_ = std::make_unique<SquishBase>();
    ASSERT_EQ(base_->Open(Stem(), kDenyWrite), kStatusOk);
  }

  TempDir dir_;
  std::mt19937 random_;  // its output sequence is fixed by the standard
  std::unique_ptr<SquishBase> base_;
  std::vector<Expected> model_;
  // Compared in Check with the base header's next uid.
  std::uint32_t nextUid_ = 2;
  // Nothing in the run packs the base, so the free chain only grows.
  std::size_t freed_ = 0;
};

// Two seeds of 2000 steps each, checked every 250 steps and at the end; an ASSERT inside ModelRun
// leaves only the helper, so the loop looks for a fatal failure itself and stops.
TEST(SquishModelTest, ARandomRunKeepsChainsIndexAndMessagesInStep) {
  for (const std::uint32_t seed : {1U, 20240611U}) {
    SCOPED_TRACE(seed);
    ModelRun run(seed);
    for (int step = 1; step <= 2000; ++step) {
      run.Step(step);
      if (::testing::Test::HasFatalFailure()) return;
      if (step % 250 == 0) {
        run.Check();
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
    run.Check();
  }
}

}  // namespace
}  // namespace quib
