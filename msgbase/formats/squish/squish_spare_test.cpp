// Squish bases that other Squish software deleted a message from: it moves
// the later index records down and leaves a spare record (frame offset 0,
// umsgid and hash 0xFFFFFFFF) behind the ones num msg counts. Every change
// of ours goes on from there, and afterwards smapi and our reader list the
// same messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "msgbase/base_pack.h"
#include "msgbase/formats/squish/squish_base.h"
#include "msgbase/formats/squish/squish_check.h"
#include "msgbase/formats/squish/squish_repair.h"
#include "msgbase/msg_record.h"
#include "msgbase/msgbase.h"
#include "testing/byte_builder.h"
#include "testing/fixtures.h"
#include "testing/interop.h"
#include "testing/run_program.h"

namespace quib {
namespace {

using testing::ProgramResult;
using testing::ReadFile;
using testing::RunProgram;
using testing::RunQuib;
using testing::TempDir;
using testing::WriteFile;

using Senders = std::vector<std::string>;

// A script for smapi-write that appends one message from each sender, a day
// apart in that order.
std::string AppendSpec(const Senders& senders) {
  std::string script;
  int day = 1;
  for (const std::string& from : senders) {
    script += "@msg\nfrom: " + from + "\nto: All\nsubject: Spare\ndate: 2024-01-";
    if (day < 10) script += '0';
    script += std::to_string(day);
    ++day;
    script += " 11:18:52\ntext: Written by " + from + "\norigin: Test (2:5020/100)\n@end\n";
  }
  return script;
}

// Runs smapi-write on the Squish base at stem with script; true when it
// exits with 0.
bool SmapiWrite(const TempDir& dir, const std::string& stem, const std::string& script) {
  const std::string file = dir.File("script");
  EXPECT_TRUE(WriteFile(file, script));
  const ProgramResult r = RunProgram(testing::SmapiProgram("smapi-write"), {"squish", stem, file});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  return r.exitCode == 0;
}

// The senders of the messages smapi-list lists, in its order (on a copy:
// smapi opens the files for writing).
Senders SmapiSenders(const TempDir& dir, const std::string& stem) {
  const std::string copy = dir.File("listed");
  EXPECT_TRUE(testing::CopyFile(SquishBase::DataPath(stem), SquishBase::DataPath(copy)));
  EXPECT_TRUE(testing::CopyFile(SquishBase::IndexPath(stem), SquishBase::IndexPath(copy)));
  const ProgramResult r = RunProgram(testing::SmapiProgram("smapi-list"), {"squish", copy});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  Senders senders;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("FROM: ", 0) == 0) {
      senders.push_back(line.substr(6));
    }
  }
  return senders;
}

// The senders of the messages our reader reads, in order.
Senders OurSenders(const std::string& stem) {
  Senders senders;
  std::unique_ptr<MsgBase> base = OpenBase("S" + stem, kDenyNone, BaseAccess::kReadOnly);
  EXPECT_NE(base, nullptr);
  if (base == nullptr) {
    return senders;
  }
  MsgRecord r;
  for (std::int32_t n = 1; n <= base->count; ++n) {
    EXPECT_EQ(base->ReadMsg(&r, n), kStatusOk) << "message " << n;
    senders.emplace_back(r.fromName.view());
  }
  return senders;
}

// Index records beyond the num msg counted ones.
std::int64_t Spares(const std::string& stem) {
  const std::string data = ReadFile(SquishBase::DataPath(stem));
  const std::string index = ReadFile(SquishBase::IndexPath(stem));
  return static_cast<std::int64_t>(index.size() / 12) - testing::U32At(data, 4);
}

TEST(SquishSpareTest, EveryChangeGoesOnFromASpareRecordThatSmapiLeft) {
  SKIP_WITHOUT_INTEROP(testing::MissingSmapi());
  struct Case {
    const char* what;
    // The change; true when it succeeded.
    std::function<bool(const TempDir& dir, const std::string& stem)> change;
    Senders live;     // the messages afterwards, in order
    bool sparesKept;  // whether the spare record is still there
  };
  const auto quib = [](std::vector<std::string> args) {
    const ProgramResult r = RunQuib(args);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return r.exitCode == 0;
  };
  const Case kCases[] = {
      {"quib copy appends",
       [&](const TempDir& dir, const std::string& stem) {
         return SmapiWrite(dir, dir.File("more"), AppendSpec({"Copied"})) &&
                quib({"copy", "--quiet", "squish:" + dir.File("more"), "squish:" + stem});
       },
       {"First", "Third", "Fourth", "Copied"},
       false},
      {"quib delete",
       [&](const TempDir&, const std::string& stem) {
         return quib({"delete", "squish:" + stem, "1"});
       },
       {"Third", "Fourth"},
       false},
      {"replace through the library",
       [](const TempDir&, const std::string& stem) {
         std::unique_ptr<MsgBase> base = OpenBase("S" + stem, kDenyAll, BaseAccess::kReadWrite);
         if (base == nullptr || base->count != 3) {
           return false;
         }
         MsgRecord r;
         EXPECT_EQ(base->ReadMsg(&r, 2), kStatusOk);
         r.fromName = "Replaced";
         return base->WriteMsg(&r, 2) == kStatusOk && base->lastWritten == 2;
       },
       {"First", "Replaced", "Fourth"},
       true},
      {"quib check",
       [&](const TempDir&, const std::string& stem) {
         return quib({"check", "squish:" + stem});
       },
       {"First", "Third", "Fourth"},
       true},
      {"quib pack",
       [&](const TempDir&, const std::string& stem) {
         return quib({"pack", "squish:" + stem});
       },
       {"First", "Third", "Fourth"},
       false},
      {"quib purge",
       [&](const TempDir&, const std::string& stem) {
         return quib({"purge", "--keep", "2", "squish:" + stem});
       },
       {"Third", "Fourth"},
       false},
      {"quib check --repair finds nothing to repair",
       [&](const TempDir&, const std::string& stem) {
         return quib({"check", "--repair", "squish:" + stem});
       },
       {"First", "Third", "Fourth"},
       true},
      {"repair through the library",
       [](const TempDir&, const std::string& stem) {
         const PackResult r = RepairSquishBase(stem);
         EXPECT_TRUE(r.dropped.empty());
         return r.outcome == PackOutcome::kDone && r.live == 3;
       },
       {"First", "Third", "Fourth"},
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    const std::string stem = dir.File("area");
    // A base we wrote, copied from one that smapi wrote.
    ASSERT_TRUE(
        SmapiWrite(dir, dir.File("source"), AppendSpec({"First", "Second", "Third", "Fourth"})));
    ASSERT_TRUE(quib({"copy", "--quiet", "squish:" + dir.File("source"), "squish:" + stem}));
    // smapi deletes message 2 and leaves a spare record.
    ASSERT_TRUE(SmapiWrite(dir, stem, "@kill 2\n"));
    ASSERT_EQ(Spares(stem), 1);

    EXPECT_TRUE(c.change(dir, stem));

    EXPECT_EQ(OurSenders(stem), c.live);
    EXPECT_EQ(SmapiSenders(dir, stem), c.live);
    EXPECT_EQ(Spares(stem), c.sparesKept ? 1 : 0);
    const SquishCheckReport report = CheckSquishBase(ReadFile(SquishBase::DataPath(stem)),
                                                     ReadFile(SquishBase::IndexPath(stem)));
    EXPECT_TRUE(report.sound()) << report.problem;
  }
}

// The spare record is no write in progress: a writer does not wait for it,
// and the appended message takes its place; smapi then appends behind it.
TEST(SquishSpareTest, AnAppendTakesTheSpareRecordWithoutWaiting) {
  SKIP_WITHOUT_INTEROP(testing::MissingSmapi());
  const TempDir dir;
  const std::string stem = dir.File("area");
  ASSERT_TRUE(SmapiWrite(dir, stem, AppendSpec({"First", "Second", "Third"})));
  ASSERT_TRUE(SmapiWrite(dir, stem, "@kill 1\n@kill 1\n"));
  ASSERT_EQ(Spares(stem), 2);
  {
    std::unique_ptr<MsgBase> base = OpenBase("S" + stem, kDenyAll, BaseAccess::kReadWrite);
    ASSERT_NE(base, nullptr);
    auto* squish = dynamic_cast<SquishBase*>(base.get());
    ASSERT_NE(squish, nullptr);
    squish->lockWaitMs = 0;  // one try: a wait for the spare would fail
    MsgRecord r;
    ASSERT_EQ(base->ReadMsg(&r, 1), kStatusOk);
    r.fromName = "Ours";
    ASSERT_EQ(base->AppendMsg(&r), kStatusOk);
    EXPECT_EQ(base->lastWritten, 2);
  }
  EXPECT_EQ(Spares(stem), 1);
  ASSERT_TRUE(SmapiWrite(dir, stem, AppendSpec({"Theirs"})));
  const Senders live{"Third", "Ours", "Theirs"};
  EXPECT_EQ(OurSenders(stem), live);
  EXPECT_EQ(SmapiSenders(dir, stem), live);
}

}  // namespace
}  // namespace quib
