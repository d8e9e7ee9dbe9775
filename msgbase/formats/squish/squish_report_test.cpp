// SquishBase::Describe and SquishBase::Check over a base that the library
// wrote and that one message was deleted from, clean and damaged.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "msgbase/base_report.h"
#include "msgbase/formats/squish/squish_base.h"
#include "msgbase/msg_record.h"
#include "msgbase/msgbase.h"
#include "testing/fixtures.h"
#include "testing/squish_builder.h"

namespace quib {
namespace {

using testing::PutU16;
using testing::PutU32;
using testing::ReadFile;
using testing::SquishFiles;
using testing::TempDir;
using testing::U32At;
using testing::WriteFile;
namespace sq = testing::squish;

// Writes messages 1 to 3 at stem and deletes message 2: two messages in the
// index and one frame in the free chain.
void WriteBase(const std::string& stem) {
  std::unique_ptr<MsgBase> base = OpenBase("S" + stem, kDenyAll);
  ASSERT_NE(base, nullptr);
  for (int n = 1; n <= 3; ++n) {
    MsgRecord r;
    r.fromName = "Sysop";
    r.toName = "All";
    r.subject = "Message " + std::to_string(n);
    r.text->Assign("Hello\r");
    // Asks for number count + 1, one past the last message, for each of the three writes.
    ASSERT_EQ(base->WriteMsg(&r, base->count + 1), kStatusOk);
  }
  ASSERT_EQ(base->DeleteMsg(2), kStatusOk);
}

// Each test starts from the same written base in its own temporary directory, and can read the raw
// files, overwrite them and reopen the base read-only.
class SquishReportTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteBase(stem_); }

  [[nodiscard]] SquishFiles Files() const {
    return {ReadFile(SquishBase::DataPath(stem_)), ReadFile(SquishBase::IndexPath(stem_))};
  }
  // ASSERT in a void helper only leaves the helper, so a failed write shows as a failure but the
  // test goes on.
  void Put(const SquishFiles& f) const {
    ASSERT_TRUE(WriteFile(SquishBase::DataPath(stem_), f.data));
    ASSERT_TRUE(WriteFile(SquishBase::IndexPath(stem_), f.index));
  }
  [[nodiscard]] std::unique_ptr<MsgBase> Open() const {
    return OpenBase("S" + stem_, kDenyWrite, BaseAccess::kReadOnly);
  }

  TempDir dir_;
  // Relies on dir_ being declared first: members are initialized in declaration order, so dir_
  // exists before File is called on it.
  std::string stem_ = dir_.File("area");
};

TEST_F(SquishReportTest, DescribesTheFilesCountsAndBaseHeader) {
  std::unique_ptr<MsgBase> base = Open();
  ASSERT_NE(base, nullptr);
  BaseFacts facts;
  base->Describe(facts);
  const SquishFiles f = Files();
  const BaseFacts want = {
      {"format", "Squish"},
      {"file", stem_ + ".sqd (" + std::to_string(f.data.size()) + " bytes)"},
      {"file", stem_ + ".sqi (24 bytes)"},
      {"messages", "2"},
      {"live", "2"},
      {"deleted", "0"},
      {"num msg", "2"},
      {"high msg", "2"},
      {"high water", std::to_string(U32At(f.data, sq::kHighWater))},
      {"next uid", "5"},
      {"free frames", "1"},
  };
  EXPECT_EQ(facts, want);
}

TEST_F(SquishReportTest, ReportsWhatTheStructuralCheckFinds) {
  const SquishFiles clean = Files();
  // Entry 2 at index byte 12 names message 3, because message 2's entry is gone.
  const std::uint32_t first = U32At(clean.index, 0);
  const std::uint32_t third = U32At(clean.index, 12);
  const std::uint32_t freed = U32At(clean.data, sq::kFreeFrame);
  struct Case {
    const char* what;
    std::function<void(SquishFiles&)> damage;
    BaseProblems problems;
  };
  const Case kCases[] = {
      {"clean base", [](SquishFiles&) {}, {}},
      {"a free frame still indexed",
       [freed](SquishFiles& f) { PutU32(f.index, 12, freed); },
       {{"frame at offset " + std::to_string(third), "a message frame that no index entry names"},
        {"index entry 2", "points at the free frame at offset " + std::to_string(freed)}}},
      {"num msg not the index's",
       [](SquishFiles& f) { PutU32(f.data, sq::kNumMsg, 5); },
       {{"base header", "num msg 5, but the index holds 2 entries"}}},
      {"a free chain that loops",
       [freed](SquishFiles& f) { PutU32(f.data, freed + sq::kNextFrame, freed); },
       {{"frame at offset " + std::to_string(freed),
         "the free chain loops back to the frame at offset " + std::to_string(freed)}}},
      {"a message frame without its id",
       [first](SquishFiles& f) { PutU16(f.data, first, 0); },
       {{"base header", "the message chain goes on to offset " + std::to_string(first) +
                            ", where no frame starts"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    SquishFiles f = clean;
    c.damage(f);
    Put(f);
    std::unique_ptr<MsgBase> base = Open();
    ASSERT_NE(base, nullptr);
    BaseProblems problems;
    // Check returns true even when it finds damage; the findings come back only in problems.
    EXPECT_TRUE(base->Check(problems));
    EXPECT_EQ(problems, c.problems);
  }
  // Writes the undamaged files back once all cases have run.
  Put(clean);
}

}  // namespace
}  // namespace quib
