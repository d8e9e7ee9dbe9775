/*
 * Tests the list store: the temporary-file prefix for short and over-long list names, removal of
 * stale temporaries by that prefix, a store that swaps in a new file, a hard-linked list rewritten
 * in place, and a list replaced behind its lock. Each store but the last goes through
 * LockAndStore: acquire the ListLock, call StoreList, and mark the lock stored only after that
 * succeeds. That is the same order StoreOrigins uses.
 */
#include "tools/common/list_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <set>
#include <string>

#include "testing/fixtures.h"
#include "tools/common/list_lock.h"
#include "tools/common/origin_set.h"

namespace kip {
namespace {

using quib::testing::PathExists;
using quib::testing::ReadFile;
using quib::testing::TempDir;
using quib::testing::WriteFile;

// Every name in dir, so a test can check that a store left no temporary file beside the list.
std::set<std::string> NamesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

TEST(ListStoreTest, TemporaryPrefixNamesTheListAndLeavesRoomForSixLetters) {
  // 243 is the longest name kept whole: "." plus 243 plus ".kip-" is 249 bytes, and the six
  // letters and digits bring it to 255. At 244 the full name would need 256 and must be cut.
  const std::string k243(243, 'a');
  const std::string k244(244, 'a');
  const std::string k255(255, 'a');
  struct Case {
    std::string name;
    bool whole;  // the whole list name is in the prefix
  };
  const Case kCases[] = {
      {"list.txt", true}, {k243, true}, {k244, false}, {k255, false}, {k255.substr(1) + "b", false},
  };
  std::set<std::string> prefixes;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name.size());
    const std::string prefix = TemporaryPrefix(c.name);
    // Leaves room for the six letters and digits added when the temporary file is made.
    EXPECT_LE(prefix.size() + 6, static_cast<std::size_t>(NAME_MAX));
    EXPECT_TRUE(prefix.starts_with("."));
    EXPECT_TRUE(prefix.ends_with(".kip-"));
    // Names that fit appear verbatim; cut names must not take that form.
    EXPECT_EQ(prefix == "." + c.name + ".kip-", c.whole);
    // The last case differs from k255 only in its final byte, so it gets a distinct prefix only
    // through the hash of the whole name.
    EXPECT_TRUE(prefixes.insert(prefix).second) << "two lists share a prefix";
  }
}

TEST(ListStoreTest, StaleTemporariesOfALongListNameAreFoundByTheirCutPrefix) {
  TempDir dir;
  // A NAME_MAX-long name forces the cut prefix. The other name differs only in its last byte, so
  // its temporary carries a different prefix and must survive.
  const std::string name(NAME_MAX, 'n');
  const std::string other = name.substr(1) + "o";
  ASSERT_TRUE(WriteFile(dir.File(name), "Old\r\n"));
  const std::string stale = TemporaryPrefix(name) + "Ab12Cd";
  const std::string kept = TemporaryPrefix(other) + "Ab12Cd";
  ASSERT_TRUE(WriteFile(dir.File(stale), "half"));
  ASSERT_TRUE(WriteFile(dir.File(kept), "half"));
  // Only this list's prefix plus six letters and digits is taken. The list and the other list's
  // temporary remain.
  RemoveStaleTemporaries(dir.File(name));
  EXPECT_EQ(NamesIn(dir.path()), (std::set<std::string>{name, kept}));
}

// The list is locked and stored the way a run does it.
bool LockAndStore(const std::string& path, const OriginSet& set) {
  ListLock lock(path);
  if (lock.Acquire() != ListLock::Result::kLocked) return false;
  if (!StoreList(lock, set)) return false;
  // Reached only when StoreList succeeded; on failure the lock goes out of scope unmarked.
  lock.MarkStored();
  return true;
}

TEST(ListStoreTest, AStoreReplacesTheListWithANewFileAndLeavesNothingElse) {
  TempDir dir;
  const std::string path = dir.File("list.txt");
  ASSERT_TRUE(WriteFile(path, "Old\r\n"));
  // An unusual mode, so a store that fell back to default permission bits would show.
  ASSERT_EQ(chmod(path.c_str(), 0604), 0);
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  OriginSet set;
  set.Insert("b");
  set.Insert("a");
  ASSERT_TRUE(LockAndStore(path, set));
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  // A new inode shows the list was renamed over rather than written in place.
  EXPECT_NE(after.st_ino, before.st_ino);
  // The comparison covers the file-type bits as well as 0604.
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(ReadFile(path), "a\r\nb\r\n");
  EXPECT_EQ(NamesIn(dir.path()), std::set<std::string>{"list.txt"});
}

// A hard-linked list is written over in place, shorter or longer than it
// was, so that every name keeps seeing it.
TEST(ListStoreTest, AHardLinkedListIsRewrittenInPlaceToItsNewLength) {
  struct Case {
    const char* before;
    const char* text;
    const char* after;
  };
  const Case kCases[] = {
      {"a long old list\r\nwith two lines\r\n", "short", "short\r\n"},
      {"x\r\n", "a longer line than before", "a longer line than before\r\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    const std::string path = dir.File("list.txt");
    ASSERT_TRUE(WriteFile(path, c.before));
    // A second hard link makes StoreList write in place, since a rename would leave other.txt on
    // the old file.
    ASSERT_EQ(link(path.c_str(), dir.File("other.txt").c_str()), 0);
    OriginSet set;
    set.Insert(c.text);
    ASSERT_TRUE(LockAndStore(path, set));
    EXPECT_EQ(ReadFile(path), c.after);
    EXPECT_EQ(ReadFile(dir.File("other.txt")), c.after);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Still two links to one inode: the file was written over, not replaced.
    EXPECT_EQ(st.st_nlink, 2U);
    EXPECT_EQ(NamesIn(dir.path()).size(), 2U);
  }
}

// The lock is taken on one file, then another file is renamed over the path. StoreList must
// refuse, leaving the newcomer's text intact and creating nothing.
TEST(ListStoreTest, AListReplacedBehindTheLockIsNotStored) {
  TempDir dir;
  const std::string path = dir.File("list.txt");
  ASSERT_TRUE(WriteFile(path, "Old\r\n"));
  ListLock lock(path);
  ASSERT_EQ(lock.Acquire(), ListLock::Result::kLocked);
  ASSERT_TRUE(WriteFile(dir.File("other.txt"), "Other\r\n"));
  ASSERT_EQ(rename(dir.File("other.txt").c_str(), path.c_str()), 0);
  OriginSet set;
  set.Insert("New");
  EXPECT_FALSE(StoreList(lock, set));
  EXPECT_EQ(ReadFile(path), "Other\r\n");
  // other.txt is gone only because the test renamed it.
  EXPECT_FALSE(PathExists(dir.File("other.txt")));
  EXPECT_EQ(NamesIn(dir.path()).size(), 1U);
}

}  // namespace
}  // namespace kip
