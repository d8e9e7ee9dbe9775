// Squish bases that several writers and readers use at once: our own
// programs, and another program (smapi-write, run as a black box).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "msgbase/base_report.h"
#include "msgbase/formats/squish/squish_base.h"
#include "msgbase/formats/squish/squish_check.h"
#include "msgbase/msg_record.h"
#include "msgbase/msgbase.h"
#include "testing/byte_builder.h"
#include "testing/fixtures.h"
#include "testing/interop.h"
#include "testing/run_program.h"
#include "testing/squish_builder.h"

namespace quib {
namespace {

using testing::BuildSquishBase;
using testing::PathExists;
using testing::ProgramResult;
using testing::ReadFile;
using testing::RunQuib;
using testing::SquishFiles;
using testing::SquishMessage;
using testing::StartedProgram;
using testing::TempDir;
using testing::WriteFile;
using testing::squish::kFreeFrame;

std::string SmapiWrite() {
  return testing::SmapiProgram("smapi-write");
}

// A script for smapi-write that appends one message from each of senders.
std::string SmapiScript(const std::vector<std::string>& senders) {
  std::string script;
  for (const std::string& from : senders) {
    script += "@msg\nfrom: ";
    script += from;
    script += "\nto: All\nsubject: Race\ndate: 2024-01-03 11:18:52\ntext: Written by ";
    script += from;
    script += "\n@end\n";
  }
  return script;
}

// The senders sender + "#1" ... sender + "#count".
std::vector<std::string> Numbered(const std::string& sender, int count) {
  std::vector<std::string> names;
  for (int k = 1; k <= count; ++k) {
    names.push_back(sender + "#" + std::to_string(k));
  }
  return names;
}

// A fixture base of messages from senders.
SquishFiles BaseFrom(const std::vector<std::string>& senders) {
  std::vector<SquishMessage> messages;
  for (const std::string& from : senders) {
    SquishMessage m;
    m.from = from;
    m.text = "Written by " + from + "\r--- test\r * Origin: Fixture (2:5020/100)\r";
    messages.push_back(m);
  }
  return BuildSquishBase(messages);
}

void Put(const std::string& stem, const SquishFiles& files) {
  ASSERT_TRUE(WriteFile(SquishBase::DataPath(stem), files.data));
  ASSERT_TRUE(WriteFile(SquishBase::IndexPath(stem), files.index));
}

SquishFiles Get(const std::string& stem) {
  return {ReadFile(SquishBase::DataPath(stem)), ReadFile(SquishBase::IndexPath(stem))};
}

// An echomail record from from.
void Echomail(MsgRecord& r, const std::string& from) {
  r.area = "RU.TEST";
  r.fromName = from;
  r.toName = "All";
  r.subject = "Race";
  r.dateText = "05 Mar 99  14:02:34";
  r.origZone = 2;
  r.origNet = 5020;
  r.origNode = 100;
  r.destZone = 2;
  r.destNet = 5020;
  r.destNode = 200;
  r.text->Assign("Written by " + from + "\r");
}

// How often each sender's message is in the base at stem, read through a
// fresh read-only base; a message that cannot be read counts as "?".
std::map<std::string, int> Census(const std::string& stem) {
  std::map<std::string, int> seen;
  SquishBase base;
  base.readOnly = true;
  EXPECT_EQ(base.Open(stem, kDenyWrite), kStatusOk);
  for (std::int32_t n = 1; n <= base.count; ++n) {
    MsgRecord r;
    ++seen[base.ReadMsg(&r, n) == kStatusOk ? r.fromName.str() : "?"];
  }
  return seen;
}

// Checks that every one of senders is in census exactly once.
void ExpectOnce(const std::map<std::string, int>& census, const std::vector<std::string>& senders) {
  for (const std::string& from : senders) {
    const auto found = census.find(from);
    EXPECT_EQ(found == census.end() ? 0 : found->second, 1) << from;
  }
}

void ExpectSound(const std::string& stem) {
  const SquishFiles files = Get(stem);
  const SquishCheckReport report = CheckSquishBase(files.data, files.index);
  EXPECT_TRUE(report.sound()) << report.problem;
}

// A writer as quib opens one: for writing, every file locked against our
// other programs.
std::unique_ptr<MsgBase> OpenWriter(const std::string& stem, OpenFailure* failure = nullptr) {
  return OpenBase("S" + stem, kDenyAll, BaseAccess::kReadWrite, failure);
}

// A child process that holds the base at stem open for writing (our flock
// locks) until holdMs have passed, then closes it and ends. The constructor
// returns once the base is open in the child.
class OpenWriterElsewhere {
 public:
  OpenWriterElsewhere(const std::string& stem, int holdMs) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      std::unique_ptr<MsgBase> base = OpenWriter(stem);
      const char ok = base != nullptr ? 1 : 0;
      if (write(ready[1], &ok, 1) != 1) _exit(1);
      usleep(static_cast<useconds_t>(holdMs) * 1000);
      base.reset();
      _exit(0);
    }
    close(ready[1]);
    char ok = 0;
    open_ = read(ready[0], &ok, 1) == 1 && ok == 1;
    close(ready[0]);
  }
  ~OpenWriterElsewhere() {
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  OpenWriterElsewhere(const OpenWriterElsewhere&) = delete;
  OpenWriterElsewhere& operator=(const OpenWriterElsewhere&) = delete;
  [[nodiscard]] bool open() const { return open_; }

 private:
  pid_t pid_ = -1;
  bool open_ = false;
};

// ------------------------------------------------------------ appending

// Another program appends between two of our appends: each append takes
// the number that is free under the lock, so no message is replaced.
TEST(SquishRaceTest, AnAppendKeepsWhatAnotherProgramAppendedMeanwhile) {
  SKIP_WITHOUT_INTEROP(testing::MissingSmapi());
  const TempDir dir;
  const std::string stem = dir.File("area");
  Put(stem, BaseFrom(Numbered("Fixture", 2)));
  std::unique_ptr<MsgBase> base = OpenWriter(stem);
  ASSERT_NE(base, nullptr);
  ASSERT_EQ(base->count, 2);
  MsgRecord r;
  Echomail(r, "Ours#1");
  ASSERT_EQ(base->AppendMsg(&r), kStatusOk);
  EXPECT_EQ(base->lastWritten, 3);

  ASSERT_TRUE(WriteFile(dir.File("script"), SmapiScript({"Theirs"})));
  const ProgramResult smapi =
      testing::RunProgram(SmapiWrite(), {"squish", stem, dir.File("script")});
  ASSERT_EQ(smapi.exitCode, 0) << smapi.err;

  Echomail(r, "Ours#2");
  ASSERT_EQ(base->AppendMsg(&r), kStatusOk);
  EXPECT_EQ(base->lastWritten, 5);
  EXPECT_EQ(base->count, 5);
  base.reset();
  const std::map<std::string, int> census = Census(stem);
  EXPECT_EQ(census.size(), 5u);
  ExpectOnce(census, {"Fixture#1", "Fixture#2", "Ours#1", "Theirs", "Ours#2"});
  // No frame was freed: nothing was replaced.
  EXPECT_EQ(testing::U32At(Get(stem).data, kFreeFrame), 0u);
  ExpectSound(stem);
}

// The other program appends while we do, many rounds: its write in
// progress (an index record without a frame yet) makes our writer wait,
// never fail, and every message of both is there once.
TEST(SquishRaceTest, AppendsBesideAnotherProgramsAppendsKeepEveryMessageOnce) {
  SKIP_WITHOUT_INTEROP(testing::MissingSmapi());
  constexpr int kRounds = 12;
  constexpr int kEach = 40;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const TempDir dir;
    const std::string stem = dir.File("area");
    Put(stem, BaseFrom({"Fixture"}));
    const std::vector<std::string> theirs = Numbered("Theirs", kEach);
    const std::vector<std::string> ours = Numbered("Ours", kEach);
    ASSERT_TRUE(WriteFile(dir.File("script"), SmapiScript(theirs)));
    std::unique_ptr<MsgBase> base = OpenWriter(stem);
    ASSERT_NE(base, nullptr);
    StartedProgram smapi(SmapiWrite(), {"squish", stem, dir.File("script")});
    for (const std::string& from : ours) {
      MsgRecord r;
      Echomail(r, from);
      ASSERT_EQ(base->AppendMsg(&r), kStatusOk) << from;
    }
    const ProgramResult done = smapi.Wait();
    ASSERT_EQ(done.exitCode, 0) << done.err;
    base.reset();
    const std::map<std::string, int> census = Census(stem);
    EXPECT_EQ(census.size(), 2u * kEach + 1);
    ExpectOnce(census, theirs);
    ExpectOnce(census, ours);
    ExpectSound(stem);
  }
}

// The index record another program puts in the index before it writes the
// frame: a writer waits for the frame and appends behind it; one that
// waits in vain gives up as for a lock, the files untouched.
TEST(SquishRaceTest, AWriterWaitsForAnotherProgramsWriteInProgress) {
  const TempDir dir;
  const std::string stem = dir.File("area");
  const SquishFiles whole = BaseFrom(Numbered("Fixture", 3));
  SquishFiles pending = whole;
  testing::PutU32(pending.index, 2 * 12, 0);  // message 3's frame offset
  for (const bool finished : {true, false}) {
    SCOPED_TRACE(finished ? "finished" : "never finished");
    Put(stem, pending);
    auto base = std::make_unique<SquishBase>();
    ASSERT_EQ(base->Open(stem, kDenyAll), kStatusOk);
    base->lockWaitMs = finished ? 10000 : 200;
    pid_t child = -1;
    if (finished) {
      child = fork();
      if (child == 0) {
        // The other program fills in the record.
        usleep(300 * 1000);
        const int fd = open(SquishBase::IndexPath(stem).c_str(), O_WRONLY | O_CLOEXEC);
        _exit(fd >= 0 && pwrite(fd, whole.index.data() + 24, 4, 24) == 4 ? 0 : 1);
      }
    }
    MsgRecord r;
    Echomail(r, "Ours");
    EXPECT_EQ(base->AppendMsg(&r), finished ? kStatusOk : kStatusFailed);
    if (child > 0) {
      int status = 0;
      waitpid(child, &status, 0);
      EXPECT_EQ(status, 0);
    }
    if (!finished) {
      EXPECT_TRUE(base->LockedElsewhere());
      EXPECT_EQ(Get(stem).data, pending.data);
      EXPECT_EQ(Get(stem).index, pending.index);
      continue;
    }
    EXPECT_EQ(base->lastWritten, 4);
    base.reset();
    ExpectOnce(Census(stem), {"Fixture#1", "Fixture#2", "Fixture#3", "Ours"});
    ExpectSound(stem);
  }
}

// A reader goes on reading while another program appends and replaces
// messages: every message it reads is whole, its text the one its header
// belongs to, whether it reads one message at a time or in blocks.
TEST(SquishRaceTest, AReaderBesideAnotherProgramsWritesReadsWholeMessages) {
  SKIP_WITHOUT_INTEROP(testing::MissingSmapi());
  constexpr int kRounds = 6;
  constexpr int kPasses = 200;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const bool runs = round % 2 == 1;
    const TempDir dir;
    const std::string stem = dir.File("area");
    Put(stem, BaseFrom(Numbered("Fixture", 20)));
    std::string script;
    for (int k = 1; k <= 30; ++k) {
      script += SmapiScript({"Appended#" + std::to_string(k)});
      script += "@replace " + std::to_string(k % 20 + 1) + "\nfrom: Replaced#" + std::to_string(k) +
                "\nto: All\nsubject: Race\ndate: 2024-01-03 11:18:52\ntext: Written by Replaced#" +
                std::to_string(k) + "\n@end\n";
    }
    ASSERT_TRUE(WriteFile(dir.File("script"), script));
    std::unique_ptr<MsgBase> reader = OpenBase("S" + stem, kDenyWrite, BaseAccess::kReadOnly);
    ASSERT_NE(reader, nullptr);
    reader->SetReadRuns(runs);
    StartedProgram smapi(SmapiWrite(), {"squish", stem, dir.File("script")});
    int whole = 0;
    for (int pass = 0; pass < kPasses; ++pass) {
      for (std::int32_t n = 1; n <= reader->count; ++n) {
        MsgRecord r;
        if (reader->ReadMsg(&r, n) != kStatusOk) continue;
        const std::string body(r.text->view());
        EXPECT_EQ(body.rfind("Written by " + r.fromName.str() + "\r", 0), 0u) << n << ": " << body;
        ++whole;
      }
    }
    const ProgramResult done = smapi.Wait();
    ASSERT_EQ(done.exitCode, 0) << done.err;
    EXPECT_GT(whole, 0);
  }
}

// ------------------------------------------------------------ creating

// Empty files that a creation left behind: a reader sees a base without
// messages (nothing to report), a writer finishes the base under its lock.
// An index with bytes beside an empty data file is someone's and is left.
TEST(SquishRaceTest, EmptyFilesACreationLeftAreFinishedByTheNextWriter) {
  struct Case {
    const char* what;
    const char* index;  // null: no index file
    bool finished;
  };
  const Case kCases[] = {
      {"both empty", "", true},
      {"no index file", nullptr, true},
      {"an index with bytes", "0123456789ab", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    const std::string stem = dir.File("area");
    ASSERT_TRUE(WriteFile(SquishBase::DataPath(stem), ""));
    if (c.index != nullptr) {
      ASSERT_TRUE(WriteFile(SquishBase::IndexPath(stem), c.index));
    }
    if (c.finished) {
      std::unique_ptr<MsgBase> reader = OpenBase("S" + stem, kDenyWrite, BaseAccess::kReadOnly);
      ASSERT_NE(reader, nullptr);
      EXPECT_EQ(reader->count, 0);
      BaseProblems problems;
      reader->Check(problems);
      EXPECT_TRUE(problems.empty());
      EXPECT_EQ(ReadFile(SquishBase::DataPath(stem)), "");
      EXPECT_EQ(PathExists(SquishBase::IndexPath(stem)), c.index != nullptr);
    }
    OpenFailure failure = OpenFailure::kNone;
    std::unique_ptr<MsgBase> writer = OpenWriter(stem, &failure);
    if (!c.finished) {
      EXPECT_EQ(writer, nullptr);
      EXPECT_EQ(ReadFile(SquishBase::DataPath(stem)), "");
      EXPECT_EQ(ReadFile(SquishBase::IndexPath(stem)), c.index);
      continue;
    }
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(ReadFile(SquishBase::DataPath(stem)), testing::EmptySquishHeader());
    MsgRecord r;
    Echomail(r, "First");
    ASSERT_EQ(writer->AppendMsg(&r), kStatusOk);
    writer.reset();
    ExpectOnce(Census(stem), {"First"});
    ExpectSound(stem);
  }
}

// In a child process: limits every file to limit bytes and creates the base
// at stem. 0 when the creation failed.
int CreateUnderFileSizeLimit(const std::string& stem, rlim_t limit) {
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit fsize{limit, limit};
  if (setrlimit(RLIMIT_FSIZE, &fsize) != 0) return 3;
  SquishBase base;
  return base.Create(stem, kDenyAll) == kStatusFailed ? 0 : 1;
}

// A creation that fails removes the files it made, and only those.
TEST(SquishRaceTest, AFailedCreationRemovesOnlyTheFilesItMade) {
  for (const bool indexThere : {false, true}) {
    SCOPED_TRACE(indexThere ? "an empty index was there" : "nothing was there");
    const TempDir dir;
    const std::string stem = dir.File("area");
    if (indexThere) {
      ASSERT_TRUE(WriteFile(SquishBase::IndexPath(stem), ""));
    }
    EXPECT_EXIT(std::_Exit(CreateUnderFileSizeLimit(stem, 100)), ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(PathExists(SquishBase::DataPath(stem)));
    EXPECT_EQ(PathExists(SquishBase::IndexPath(stem)), indexThere);
  }
}

// Several quib copies create one new base at once, many rounds: each one
// that exits 0 has every message there once; one that gives up exits 75
// and adds nothing; the loser of the creation opens the winner's base.
TEST(SquishRaceTest, CopiesRacingToCreateABaseKeepEveryMessageOnce) {
  constexpr int kRounds = 10;
  constexpr int kWriters = 3;
  constexpr int kEach = 30;
  const TempDir sources;
  std::vector<std::vector<std::string>> senders;
  for (int w = 0; w < kWriters; ++w) {
    senders.push_back(Numbered("Writer" + std::to_string(w), kEach));
    Put(sources.File("source" + std::to_string(w)), BaseFrom(senders.back()));
  }
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const TempDir dir;
    const std::string stem = dir.File("area");
    std::vector<std::unique_ptr<StartedProgram>> copies;
    copies.reserve(kWriters);
    for (int w = 0; w < kWriters; ++w) {
      copies.push_back(std::make_unique<StartedProgram>(
          testing::QuibBinary(),
          std::vector<std::string>{"copy", "--quiet",
                                   "squish:" + sources.File("source" + std::to_string(w)),
                                   "squish:" + stem}));
    }
    std::vector<int> codes;
    for (auto& copy : copies) {
      const ProgramResult r = copy->Wait();
      EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 75) << r.exitCode << " " << r.err;
      codes.push_back(r.exitCode);
    }
    ASSERT_TRUE(PathExists(SquishBase::DataPath(stem)));
    const std::map<std::string, int> census = Census(stem);
    std::size_t expected = 0;
    for (int w = 0; w < kWriters; ++w) {
      if (codes[w] == 0) {
        ExpectOnce(census, senders[w]);
        expected += kEach;
      }
    }
    EXPECT_EQ(census.size(), expected);
    ExpectSound(stem);
  }
}

// The same race, tighter: forked writers released at one moment, each
// opening (and so creating) the base and appending its messages. A writer
// exits 0 when every append worked, 75 when the base was locked, else 1.
TEST(SquishRaceTest, ForkedWritersRacingToCreateABaseKeepEveryMessageOnce) {
  constexpr int kRounds = 25;
  constexpr int kWriters = 4;
  constexpr int kEach = 10;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const TempDir dir;
    const std::string stem = dir.File("area");
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
      const pid_t pid = fork();
      if (pid == 0) {
        close(go[1]);
        char c = 0;
        if (read(go[0], &c, 1) != 0) _exit(1);
        OpenFailure failure = OpenFailure::kNone;
        std::unique_ptr<MsgBase> base = OpenWriter(stem, &failure);
        if (base == nullptr) _exit(failure == OpenFailure::kLocked ? 75 : 1);
        for (const std::string& from : Numbered("Writer" + std::to_string(w), kEach)) {
          MsgRecord r;
          Echomail(r, from);
          if (base->AppendMsg(&r) != kStatusOk) _exit(1);
        }
        _exit(0);
      }
      writers.push_back(pid);
    }
    close(go[0]);
    close(go[1]);  // every writer starts now
    std::map<std::string, int> census;
    std::vector<int> codes;
    for (const pid_t pid : writers) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    census = Census(stem);
    std::size_t expected = 0;
    for (int w = 0; w < kWriters; ++w) {
      EXPECT_TRUE(codes[w] == 0 || codes[w] == 75) << w << ": " << codes[w];
      if (codes[w] == 0) {
        ExpectOnce(census, Numbered("Writer" + std::to_string(w), kEach));
        expected += kEach;
      }
    }
    EXPECT_EQ(census.size(), expected);
    ExpectSound(stem);
  }
}

// ------------------------------------------------------------ waiting

// Another of our writers has the base open: a writer waits for it to close
// the base, and gives up (locked) only when that takes longer than
// kWriteOpenWaitMs.
TEST(SquishRaceTest, AWriterWaitsForOurOtherWriterBoundedly) {
  const TempDir dir;
  const std::string stem = dir.File("area");
  Put(stem, BaseFrom({"Fixture"}));
  {
    const OpenWriterElsewhere other(stem, 300);
    ASSERT_TRUE(other.open());
    std::unique_ptr<MsgBase> base = OpenWriter(stem);
    ASSERT_NE(base, nullptr);
    MsgRecord r;
    Echomail(r, "Patient");
    EXPECT_EQ(base->AppendMsg(&r), kStatusOk);
  }
  const SquishFiles before = Get(stem);
  const OpenWriterElsewhere other(stem, kWriteOpenWaitMs + 2000);
  ASSERT_TRUE(other.open());
  OpenFailure failure = OpenFailure::kNone;
  EXPECT_EQ(OpenWriter(stem, &failure), nullptr);
  EXPECT_EQ(failure, OpenFailure::kLocked);
  EXPECT_EQ(Get(stem).data, before.data);
  EXPECT_EQ(Get(stem).index, before.index);
}

// A reader holds no lock once the base is open, so it never stops a
// writer; its next read sees what the writer changed. A reader that scans
// in blocks sees it once its last look at the files is kReadRunFreshMs old.
TEST(SquishRaceTest, AnOpenReaderNeitherStopsAWriterNorReadsStaleBytes) {
  for (const bool runs : {false, true}) {
    SCOPED_TRACE(runs ? "in blocks" : "one message at a time");
    const TempDir dir;
    const std::string stem = dir.File("area");
    Put(stem, BaseFrom(Numbered("Fixture", 3)));
    std::unique_ptr<MsgBase> reader = OpenBase("S" + stem, kDenyWrite, BaseAccess::kReadOnly);
    ASSERT_NE(reader, nullptr);
    reader->SetReadRuns(runs);
    MsgRecord r;
    ASSERT_EQ(reader->ReadMsg(&r, 1), kStatusOk);
    EXPECT_EQ(r.fromName, "Fixture#1");
    const int probe = open(SquishBase::DataPath(stem).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    EXPECT_EQ(flock(probe, LOCK_EX | LOCK_NB), 0);
    close(probe);
    {
      std::unique_ptr<MsgBase> writer = OpenWriter(stem);
      ASSERT_NE(writer, nullptr);
      ASSERT_EQ(writer->DeleteMsg(1), kStatusOk);
    }
    if (runs) std::this_thread::sleep_for(std::chrono::milliseconds(kReadRunFreshMs + 50));
    // Message 1 is the old message 2 now, though the reader read the old
    // index record and frame a moment ago.
    ASSERT_EQ(reader->ReadMsg(&r, 1), kStatusOk);
    EXPECT_EQ(r.fromName, "Fixture#2");
  }
}

// A quib list stopped half-way through a large base (its output not read)
// and a writer started meanwhile: the writer goes ahead at once.
TEST(SquishRaceTest, AWriterGoesAheadWhileAQuibReaderIsHalfWay) {
  const TempDir dir;
  const std::string stem = dir.File("big");
  Put(stem, BaseFrom(Numbered("Fixture", 5000)));
  Put(dir.File("source"), BaseFrom({"Copied"}));
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const std::string quib = testing::QuibBinary();
  const std::string base = "squish:" + stem;
  const pid_t reader = fork();
  if (reader == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execl(quib.c_str(), "quib", "list", base.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  // The reader has begun: its first lines are there, the rest waits for
  // room in the pipe.
  char buffer[4096];
  ASSERT_GT(read(out[0], buffer, sizeof buffer), 0);
  const ProgramResult deleted = RunQuib({"delete", base, "5"});
  EXPECT_EQ(deleted.exitCode, 0) << deleted.err;
  const ProgramResult copied = RunQuib({"copy", "--quiet", "squish:" + dir.File("source"), base});
  EXPECT_EQ(copied.exitCode, 0) << copied.err;
  while (read(out[0], buffer, sizeof buffer) > 0) {
  }
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::map<std::string, int> census = Census(stem);
  EXPECT_EQ(census.count("Fixture#5"), 0u);
  ExpectOnce(census, {"Fixture#4", "Fixture#6", "Copied"});
  ExpectSound(stem);
}

// Two quib copies into one existing base, started together: both wait
// their turn and succeed.
TEST(SquishRaceTest, TwoCopiesStartedTogetherBothSucceed) {
  const TempDir dir;
  const std::string stem = dir.File("area");
  Put(stem, BaseFrom({"Fixture"}));
  const std::vector<std::string> a = Numbered("A", 400);
  const std::vector<std::string> b = Numbered("B", 400);
  Put(dir.File("a"), BaseFrom(a));
  Put(dir.File("b"), BaseFrom(b));
  StartedProgram first(testing::QuibBinary(),
                       {"copy", "--quiet", "squish:" + dir.File("a"), "squish:" + stem});
  StartedProgram second(testing::QuibBinary(),
                        {"copy", "--quiet", "squish:" + dir.File("b"), "squish:" + stem});
  const ProgramResult one = first.Wait();
  const ProgramResult two = second.Wait();
  EXPECT_EQ(one.exitCode, 0) << one.err;
  EXPECT_EQ(two.exitCode, 0) << two.err;
  const std::map<std::string, int> census = Census(stem);
  ExpectOnce(census, a);
  ExpectOnce(census, b);
  EXPECT_EQ(census.size(), a.size() + b.size() + 1);
  ExpectSound(stem);
}

}  // namespace
}  // namespace quib
