// quib beside other quib runs on one JAM base: writers that wait for one
// another, readers that never stop a writer, and runs that race to create
// a new base.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "msgbase/base_report.h"
#include "msgbase/msg_record.h"
#include "msgbase/msgbase.h"
#include "msgbase/platform/stream.h"
#include "msgbase/text/flags.h"
#include "testing/fixtures.h"
#include "testing/jam_builder.h"
#include "testing/run_program.h"

namespace quib {
namespace {

using testing::ProgramResult;
using testing::QuibBinary;
using testing::ReadFile;
using testing::RunQuib;
using testing::StartedProgram;
using testing::TempDir;
using testing::WriteFile;

// Writes a new JAM base at stem holding count messages with the subjects
// "<tag> 1" to "<tag> count".
bool WriteSource(const std::string& stem, const std::string& tag, int count) {
  std::unique_ptr<MsgBase> base = OpenBase("J" + stem, kDenyAll);
  if (base == nullptr) return false;
  for (int i = 1; i <= count; ++i) {
    MsgRecord r;
    r.fromName = "Writer " + tag;
    r.toName = "All";
    r.subject = tag + " " + std::to_string(i);
    r.dateText = "03 Jan 24  11:18:52";
    r.origZone = 2;
    r.origNet = 5020;
    r.origNode = 1;
    r.area = "RU.TEST";
    r.text->Assign("Body of " + r.subject.str() + "\r");
    if (base->AppendMsg(&r) != kStatusOk) return false;
  }
  return true;
}

// How often each subject of a live message of the JAM base at stem occurs;
// a position that holds a message that does not read counts as
// "(unreadable)"; deleted positions do not count.
std::map<std::string, int> SubjectCounts(const std::string& stem) {
  std::map<std::string, int> counts;
  std::unique_ptr<MsgBase> base = OpenBase("J" + stem, kDenyWrite, BaseAccess::kReadOnly);
  if (base == nullptr) return counts;
  for (std::int32_t n = 1; n <= base->count; ++n) {
    MsgRecord r;
    if (!base->IsValidIndex(n)) continue;
    if (base->ReadMsg(&r, n) != kStatusOk) {
      ++counts["(unreadable)"];
    } else if ((r.attr & kAttrDeleted) == 0) {
      ++counts[r.subject.str()];
    }
  }
  return counts;
}

// Whether the base at stem is clean as the library's check sees it.
void ExpectClean(const std::string& stem) {
  std::unique_ptr<MsgBase> base = OpenBase("J" + stem, kDenyWrite, BaseAccess::kReadOnly);
  ASSERT_NE(base, nullptr);
  BaseProblems problems;
  base->Check(problems);
  for (const BaseProblem& p : problems) {
    ADD_FAILURE() << p.location << ": " << p.text;
  }
}

// Several writers run at once, each copying its own source of
// messagesEach messages into the JAM base at target: every message of a
// writer that exited 0 is there exactly once, a writer that gave up exited
// 75 and added nothing, and nothing else is in the base but what was there
// before (before).
void RaceCopies(const TempDir& dir, const std::string& target, int writers, int messagesEach,
                const std::map<std::string, int>& before) {
  std::vector<std::string> tags;
  tags.reserve(static_cast<std::size_t>(writers));
  for (int w = 0; w < writers; ++w) {
    tags.push_back('w' + std::to_string(w));
    ASSERT_TRUE(WriteSource(dir.File(tags.back()), tags.back(), messagesEach));
  }
  std::vector<std::unique_ptr<StartedProgram>> runs;
  runs.reserve(tags.size());
  for (const std::string& tag : tags) {
    runs.push_back(std::make_unique<StartedProgram>(
        QuibBinary(),
        std::vector<std::string>{"copy", "--quiet", "jam:" + dir.File(tag), "jam:" + target}));
  }
  std::map<std::string, int> expected = before;
  for (std::size_t w = 0; w < runs.size(); ++w) {
    const ProgramResult r = runs[w]->Wait();
    SCOPED_TRACE(tags[w]);
    ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 75) << r.exitCode << " " << r.err;
    if (r.exitCode == 0) {
      for (int i = 1; i <= messagesEach; ++i) {
        expected[tags[w] + " " + std::to_string(i)] = 1;
      }
    }
  }
  EXPECT_EQ(SubjectCounts(target), expected);
  ExpectClean(target);
}

TEST(QuibJamSharingTest, CopiesRacingToCreateABaseKeepEveryMessageOnce) {
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const TempDir dir;
    const std::string target = dir.File("new");
    // A reader started among them opens the new files while they are made.
    StartedProgram reader(QuibBinary(), {"list", "jam:" + target});
    RaceCopies(dir, target, 3, 300, {});
    // Each waited for the others: none gave up.
    EXPECT_EQ(SubjectCounts(target).size(), 3u * 300u);
    const ProgramResult listed = reader.Wait();
    EXPECT_TRUE(listed.exitCode == 0 || listed.exitCode == 66) << listed.exitCode << listed.err;
  }
}

TEST(QuibJamSharingTest, CopiesStartedTogetherIntoOneBaseWaitForEachOther) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const TempDir dir;
    const std::string target = dir.File("area");
    ASSERT_TRUE(WriteSource(target, "old", 3));
    RaceCopies(dir, target, 4, 300, SubjectCounts(target));
    // Each waited for the others: none gave up.
    EXPECT_EQ(SubjectCounts(target).size(), 3u + 4u * 300u);
  }
}

// The files of a base being created, opened by a reader that holds its
// shared flock lock for a moment: the writer that creates the base waits
// for it instead of giving up and leaving three empty files behind.
TEST(QuibJamSharingTest, ACreationWaitsForAReaderOfTheNewFiles) {
  const TempDir dir;
  ASSERT_TRUE(WriteSource(dir.File("source"), "s", 5));
  const std::string target = dir.File("new");
  for (const char* ext : {".jdx", ".jdt", ".jhr"}) {
    ASSERT_TRUE(WriteFile(target + ext, ""));
  }
  auto reading = std::make_unique<FileStream>(target + ".jhr", kOpenRead, kDenyWrite);
  ASSERT_TRUE(reading->ok());
  std::thread release([&reading] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    reading.reset();
  });
  const ProgramResult r =
      RunQuib({"copy", "--quiet", "jam:" + dir.File("source"), "jam:" + target});
  release.join();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(SubjectCounts(target).size(), 5u);
  ExpectClean(target);
}

// Empty files that a creator left when it died or failed: no command finds
// a damaged base, and a copy makes the base whole.
TEST(QuibJamSharingTest, EmptyFilesLeftByACreationAreNoDamagedBase) {
  struct Case {
    std::vector<const char*> left;
    int readExit;  // list and check
  };
  const Case kCases[] = {
      {{".jdx", ".jdt", ".jhr"}, 0},
      {{".jdx", ".jdt"}, 66},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.left));
    const TempDir dir;
    ASSERT_TRUE(WriteSource(dir.File("source"), "s", 2));
    const std::string target = dir.File("new");
    for (const char* ext : c.left) {
      ASSERT_TRUE(WriteFile(target + ext, ""));
    }
    for (const char* command : {"list", "check"}) {
      const ProgramResult r = RunQuib({command, "jam:" + target});
      EXPECT_EQ(r.exitCode, c.readExit) << command << " " << r.err;
      if (std::string(command) == "list") {
        EXPECT_EQ(r.out, "");
      }
    }
    for (const char* ext : c.left) {
      EXPECT_EQ(ReadFile(target + ext), "") << ext;
    }
    const ProgramResult copy =
        RunQuib({"copy", "--quiet", "jam:" + dir.File("source"), "jam:" + target});
    EXPECT_EQ(copy.exitCode, 0) << copy.err;
    EXPECT_EQ(SubjectCounts(target), (std::map<std::string, int>{{"s 1", 1}, {"s 2", 1}}));
    EXPECT_EQ(RunQuib({"check", "jam:" + target}).exitCode, 0);
  }
}

// quib with args, its standard output going into a pipe of one page that
// the test drains only in Finish: once the pipe is full, quib stops in the
// middle of its output, as it does in `quib list BASE | (sleep 5; head -1)`.
class PausedQuib {
 public:
  explicit PausedQuib(const std::vector<std::string>& args) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    fcntl(ends[1], F_SETPIPE_SZ, 4096);
    std::string program = QuibBinary();
    std::vector<std::string> copies(args);
    std::vector<char*> argv{program.data()};
    for (std::string& a : copies)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(ends[1], STDOUT_FILENO);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(ends[1]);
    out_ = ends[0];
  }
  ~PausedQuib() { Finish(); }
  PausedQuib(const PausedQuib&) = delete;
  PausedQuib& operator=(const PausedQuib&) = delete;

  // True once quib has filled the pipe and is still running (it waits to
  // write); gives up after a few seconds.
  bool WaitUntilStopped() {
    for (int i = 0; i < 500; ++i) {
      int queued = 0;
      if (ioctl(out_, FIONREAD, &queued) == 0 && queued >= 4096) {
        return waitpid(pid_, nullptr, WNOHANG) == 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Reads the rest of the output and waits for quib: its exit code, -1
  // when it did not exit normally.
  int Finish() {
    if (pid_ <= 0) return -1;
    std::vector<char> chunk(65536);
    while (read(out_, chunk.data(), chunk.size()) > 0) {
    }
    close(out_);
    int status = 0;
    const bool ended = waitpid(pid_, &status, 0) == pid_;
    pid_ = -1;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// A quib reader stopped in the middle of a large base (its output not
// read), and a reader of the library held open: writers go on beside them.
TEST(QuibJamSharingTest, AWriterGoesOnWhileAReaderIsMidWayThroughALargeBase) {
  const TempDir dir;
  const std::string big = dir.File("big");
  std::vector<testing::JamFixtureMessage> messages;
  for (int i = 1; i <= 2000; ++i) {
    messages.push_back(testing::SampleJamMessage(i));
  }
  testing::JamFixtureBase header;
  header.activeMsgs = 2000;
  ASSERT_TRUE(testing::BuildJamBase(messages, header).WriteTo(big));
  ASSERT_TRUE(WriteSource(dir.File("source"), "s", 3));

  PausedQuib listing({"list", "jam:" + big});
  ASSERT_TRUE(listing.WaitUntilStopped());
  std::unique_ptr<MsgBase> held = OpenBase("J" + big, kDenyWrite, BaseAccess::kReadOnly);
  ASSERT_NE(held, nullptr);

  const ProgramResult deleted = RunQuib({"delete", "jam:" + big, "5"});
  EXPECT_EQ(deleted.exitCode, 0) << deleted.err;
  const ProgramResult copied =
      RunQuib({"copy", "--quiet", "jam:" + dir.File("source"), "jam:" + big});
  EXPECT_EQ(copied.exitCode, 0) << copied.err;
  EXPECT_EQ(listing.Finish(), 0);

  const std::map<std::string, int> counts = SubjectCounts(big);
  EXPECT_EQ(counts.count("Subject 5"), 0u);
  EXPECT_EQ(counts.at("s 3"), 1);
  EXPECT_EQ(counts.size(), 1999u + 3u);
  for (const auto& [subject, times] : counts) {
    EXPECT_EQ(times, 1) << subject;
  }
}

}  // namespace
}  // namespace quib
