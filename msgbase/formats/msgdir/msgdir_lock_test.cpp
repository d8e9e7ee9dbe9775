// The writer lock of a message directory and the way new message files are
// named: another writer waits, a reader does not, a file that another
// program planted is never replaced, and what a killed writer left goes.
#include "msgbase/formats/msgdir/msgdir_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/formats/msgdir/msgdir_base.h"
#include "testing/fixtures.h"

namespace quib {
namespace {

using testing::PathExists;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

std::unique_ptr<MsgDirBase> Writer(const TempDir& dir, std::int32_t waitMs = 0) {
  auto base = std::make_unique<MsgDirBase>();
  base->lockWaitMs = waitMs;
  base->Open(dir.path() + "/*.msg", kDenyAll);
  return base;
}

void Fill(MsgRecord& record, std::string_view subject) {
  record.fromName = "Writer";
  record.subject = subject;
  record.text->Assign("text of " + std::string(subject) + "\r");
}

std::string SubjectOf(MsgDirBase& base, std::int32_t n) {
  MsgRecord record;
  return base.ReadMsg(&record, n) == kStatusOk ? record.subject.str() : "(none)";
}

// A child process that holds the directory's lock until it has slept holdMs.
class ChildHolder {
 public:
  ChildHolder(const std::string& directory, int holdMs) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY);
      const char ok = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 1 : 0;
      (void)!write(ready[1], &ok, 1);
      usleep(static_cast<useconds_t>(holdMs) * 1000);
      _exit(0);
    }
    close(ready[1]);
    char ok = 0;
    held_ = pid_ > 0 && read(ready[0], &ok, 1) == 1 && ok == 1;
    close(ready[0]);
  }
  ~ChildHolder() {
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  ChildHolder(const ChildHolder&) = delete;
  ChildHolder& operator=(const ChildHolder&) = delete;
  [[nodiscard]] bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

TEST(MsgDirLockTest, ASecondWriterWaitsForTheFirstAndThenGivesUp) {
  TempDir dir;
  auto first = Writer(dir);
  ASSERT_EQ(first->state, kBaseOpen);
  auto second = Writer(dir, 50);
  EXPECT_NE(second->state, kBaseOpen);
  EXPECT_EQ(second->openErrno, EWOULDBLOCK);
  // A reader takes no lock on the directory and reads what the writer wrote.
  MsgRecord record;
  Fill(record, "one");
  ASSERT_EQ(first->AppendMsg(&record), kStatusOk);
  MsgDirBase reader;
  reader.readOnly = true;
  ASSERT_EQ(reader.Open(dir.path() + "/*.msg", kDenyWrite), kStatusOk);
  EXPECT_EQ(SubjectOf(reader, 1), "one");
  first.reset();
  EXPECT_EQ(Writer(dir)->state, kBaseOpen);
}

TEST(MsgDirLockTest, AWriterGetsTheLockThatAnotherProcessLetsGoWithinTheWait) {
  TempDir dir;
  ChildHolder holder(dir.path(), 300);
  ASSERT_TRUE(holder.held());
  EXPECT_NE(Writer(dir, 0)->state, kBaseOpen);
  auto waiting = Writer(dir, kWriteOpenWaitMs);
  EXPECT_EQ(waiting->state, kBaseOpen);
}

// Another program writes message N between this base's listing of the
// directory and its write, in the same tick of the directory's clock (the
// modification time is put back), or later: its file stays as it is and the
// appended message takes the next free number.
TEST(MsgDirLockTest, AFilePlantedAtTheNextNumberIsNeverReplaced) {
  for (const bool sameTick : {true, false}) {
    TempDir dir;
    for (const char* f : {"1.msg", "2.msg"}) {
      MsgDirBase seed;
      ASSERT_EQ(seed.Open(dir.path() + "/*.msg", kDenyAll), kStatusOk);
      MsgRecord record;
      Fill(record, f);
      ASSERT_EQ(seed.WriteMsg(&record, MsgDirBase::NumberOfFileName(f)), kStatusOk);
    }
    auto base = Writer(dir);
    ASSERT_EQ(base->count, 2);
    MsgRecord first;
    Fill(first, "ours 1");
    ASSERT_EQ(base->AppendMsg(&first), kStatusOk);
    EXPECT_EQ(base->lastWritten, 3);
    struct stat before {};
    ASSERT_EQ(stat(dir.path().c_str(), &before), 0);
    const std::string planted(200, 'P');
    ASSERT_TRUE(WriteFile(dir.File("4.msg"), planted));
    if (sameTick) {
      const timespec times[2] = {before.st_atim, before.st_mtim};
      ASSERT_EQ(utimensat(AT_FDCWD, dir.path().c_str(), times, 0), 0);
    }
    MsgRecord second;
    Fill(second, "ours 2");
    ASSERT_EQ(base->AppendMsg(&second), kStatusOk) << sameTick;
    EXPECT_EQ(base->lastWritten, 5) << sameTick;
    EXPECT_EQ(base->count, 5) << sameTick;
    EXPECT_EQ(ReadFile(dir.File("4.msg")), planted) << sameTick;
    EXPECT_EQ(SubjectOf(*base, 5), "ours 2") << sameTick;
    EXPECT_EQ(testing::EntryNames(dir),
              (std::vector<std::string>{"1.msg", "2.msg", "3.msg", "4.msg", "5.msg"}))
        << sameTick;
  }
}

TEST(MsgDirLockTest, OnlyAWriteOfAnAskedNumberReplacesItsFile) {
  TempDir dir;
  auto base = Writer(dir);
  MsgRecord old;
  Fill(old, "old");
  ASSERT_EQ(base->WriteMsg(&old, 7), kStatusOk);
  MsgRecord appended;
  Fill(appended, "appended");
  ASSERT_EQ(base->AppendMsg(&appended), kStatusOk);
  EXPECT_EQ(base->lastWritten, 8);
  MsgRecord replacement;
  Fill(replacement, "replacement");
  ASSERT_EQ(base->WriteMsg(&replacement, 7), kStatusOk);
  EXPECT_EQ(base->lastWritten, 7);
  EXPECT_EQ(SubjectOf(*base, 7), "replacement");
  EXPECT_EQ(SubjectOf(*base, 8), "appended");
  EXPECT_EQ(testing::EntryNames(dir), (std::vector<std::string>{"7.msg", "8.msg"}));
}

// What a killed writer left is removed by the next writer when no one holds
// its lock; a reader removes nothing, and names of other patterns stay.
TEST(MsgDirLockTest, TheNextWriterRemovesTheTemporariesThatNoOneHolds) {
  struct Case {
    const char* name;
    bool held;
    bool removed;
  };
  const Case cases[] = {
      {".quib-abc123.tmp", false, true},  {".quib-def456.tmp", true, false},
      {".quib-ABC123.tmp", false, false}, {".quib-abc12.tmp", false, false},
      {"quib-abc123.tmp", false, false},  {"1.msg.tmp", false, false},
  };
  TempDir dir;
  std::vector<int> held;
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFile(dir.File(c.name), "left"));
    EXPECT_EQ(IsMsgDirTemporaryName(c.name), c.removed || c.held) << c.name;
    if (c.held) {
      const int fd = open(dir.File(c.name).c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_EQ(flock(fd, LOCK_EX), 0);
      held.push_back(fd);
    }
  }
  {
    MsgDirBase reader;
    reader.readOnly = true;
    ASSERT_EQ(reader.Open(dir.path() + "/*.msg", kDenyWrite), kStatusOk);
  }
  for (const Case& c : cases) {
    EXPECT_TRUE(PathExists(dir.File(c.name))) << c.name;
  }
  EXPECT_EQ(Writer(dir)->state, kBaseOpen);
  for (const Case& c : cases) {
    EXPECT_EQ(PathExists(dir.File(c.name)), !c.removed) << c.name;
  }
  for (const int fd : held)
    close(fd);
}

TEST(MsgDirLockTest, ATemporaryIsLockedWhileItLivesAndGoneAfterwards) {
  TempDir dir;
  std::string path;
  {
    MsgDirTemporary temporary(dir.path() + "/");
    ASSERT_TRUE(temporary.ok());
    path = temporary.path();
    EXPECT_TRUE(IsMsgDirTemporaryName(path.substr(path.rfind('/') + 1)));
    EXPECT_EQ(RemoveStaleTemporaries(dir.path() + "/"), 0);
    ASSERT_TRUE(WriteFile(dir.File("1.msg"), "taken"));
    EXPECT_EQ(temporary.LinkTo(dir.File("1.msg")), EEXIST);
    EXPECT_TRUE(PathExists(path));
    EXPECT_EQ(temporary.LinkTo(dir.File("2.msg")), 0);
    EXPECT_FALSE(PathExists(path));
  }
  EXPECT_EQ(ReadFile(dir.File("1.msg")), "taken");
  EXPECT_TRUE(PathExists(dir.File("2.msg")));
  {
    MsgDirTemporary unused(dir.path() + "/");
    ASSERT_TRUE(unused.ok());
    path = unused.path();
  }
  EXPECT_FALSE(PathExists(path));
  EXPECT_EQ(testing::EntryNames(dir), (std::vector<std::string>{"1.msg", "2.msg"}));
}

}  // namespace
}  // namespace quib
