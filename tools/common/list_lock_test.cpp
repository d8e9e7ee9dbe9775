#include "tools/common/list_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "testing/fixtures.h"

namespace kip {
namespace {

using quib::testing::PathExists;
using quib::testing::ReadFile;
using quib::testing::TempDir;
using quib::testing::WriteFile;
using std::chrono_literals::operator""ms;

// Descriptors of this process open on path.
int OpenDescriptorsOf(const std::string& path) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    if (std::filesystem::read_symlink(e.path(), ec) == path) ++n;
  }
  return n;
}

ino_t InodeOf(int fd) {
  struct stat st {};
  EXPECT_EQ(fstat(fd, &st), 0);
  return st.st_ino;
}

TEST(ListLockTest, AnExistingListIsLockedAndAMissingOneCreatedForTheLock) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("old.txt"), "Old\r\n"));
  struct Case {
    const char* name;
    bool exists;
  };
  for (const Case& c : {Case{"old.txt", true}, Case{"new.txt", false}}) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name);
    ListLock lock(path);
    ASSERT_EQ(lock.Acquire(), ListLock::Result::kLocked);
    EXPECT_EQ(lock.foundList(), c.exists);
    EXPECT_EQ(lock.created(), !c.exists);
    EXPECT_EQ(ReadFile(path), c.exists ? "Old\r\n" : "");
    // The lock excludes every other holder, in this process too.
    const int other = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
  }
}

TEST(ListLockTest, AListCreatedForTheLockIsRemovedUnlessStored) {
  for (const bool stored : {false, true}) {
    SCOPED_TRACE(stored);
    TempDir dir;
    {
      ListLock lock(dir.File("list.txt"));
      ASSERT_EQ(lock.Acquire(), ListLock::Result::kLocked);
      if (stored) lock.MarkStored();
    }
    EXPECT_EQ(PathExists(dir.File("list.txt")), stored);
  }
  // A list that was there before stays whatever happens.
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("list.txt"), ""));
  {
    ListLock lock(dir.File("list.txt"));
    ASSERT_EQ(lock.Acquire(), ListLock::Result::kLocked);
  }
  EXPECT_TRUE(PathExists(dir.File("list.txt")));
}

TEST(ListLockTest, WhatIsNoRegularFileFailsAtOnceAndNothingIsCreated) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("plain"), "x"));
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("loop", dir.File("loop").c_str()), 0);
  ASSERT_EQ(symlink("plain", dir.File("link").c_str()), 0);
  const char* const kPaths[] = {
      "missing/list.txt",  // no such directory
      "plain/list.txt",    // below a regular file
      ".",                 // a directory
      "fifo",              // must not block
      "loop",              // a link to itself
      "link",              // any link: the caller resolves links first
  };
  for (const char* name : kPaths) {
    SCOPED_TRACE(name);
    ListLock lock(dir.File(name));
    EXPECT_EQ(lock.Acquire(), ListLock::Result::kFailed);
    EXPECT_FALSE(lock.foundList());
    EXPECT_EQ(lock.fd(), -1);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 4);
}

TEST(ListLockTest, ALockHeldBeyondTheBoundIsBusyAndTheListUntouched) {
  TempDir dir;
  const std::string path = dir.File("list.txt");
  ASSERT_TRUE(WriteFile(path, "Old\r\n"));
  const int held = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  ListLock lock(path);
  EXPECT_EQ(lock.Acquire(100ms), ListLock::Result::kBusy);
  EXPECT_TRUE(lock.foundList());
  EXPECT_EQ(lock.fd(), -1);
  close(held);
  EXPECT_EQ(ReadFile(path), "Old\r\n");
  EXPECT_EQ(lock.Acquire(100ms), ListLock::Result::kLocked);
}

// The holder renames a new list over the locked one, as a store does, and
// then lets go: the waiter ends up holding the new list, not the old file.
TEST(ListLockTest, AWaiterFollowsAListRenamedOverTheLockedOne) {
  TempDir dir;
  const std::string path = std::filesystem::canonical(dir.path()).string() + "/list.txt";
  ASSERT_TRUE(WriteFile(path, "Old\r\n"));
  auto holder = std::make_unique<ListLock>(path);
  ASSERT_EQ(holder->Acquire(), ListLock::Result::kLocked);

  ListLock waiter(path);
  ListLock::Result result = ListLock::Result::kFailed;
  std::thread waiting([&] { result = waiter.Acquire(); });
  // Once the waiter has the old list open, it is waiting for its lock.
  for (int i = 0; i < 500 && OpenDescriptorsOf(path) < 2; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(OpenDescriptorsOf(path), 2);
  ASSERT_TRUE(WriteFile(dir.File("new.txt"), "New\r\n"));
  ASSERT_EQ(rename(dir.File("new.txt").c_str(), path.c_str()), 0);
  holder.reset();
  waiting.join();

  ASSERT_EQ(result, ListLock::Result::kLocked);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(InodeOf(waiter.fd()), st.st_ino);
  EXPECT_TRUE(waiter.IsLockedFile(st));
}

}  // namespace
}  // namespace kip
