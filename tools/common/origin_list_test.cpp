/*
 * Tests origin lists end to end: the normalising round trip, creating a missing list, failed
 * stores that leave the directory alone, and a store through a symbolic link that keeps mode bits.
 * It also covers a large set written in order, and OriginSet's ordering, length cut, capacity
 * limit and CleanOrigin rules.
 */
#include "tools/common/origin_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/fixtures.h"
#include "tools/common/origin_set.h"

namespace kip {
namespace {

using quib::testing::PathExists;
using quib::testing::ReadFile;
using quib::testing::TempDir;
using quib::testing::WriteFile;

// Loads `before` as a list file into an empty set and stores it back.
std::string LoadAndStore(const std::string& before) {
  // EXPECT rather than ASSERT, since gtest's ASSERT cannot be used in a function returning a
  // value. A failed load still shows in the returned text.
  TempDir dir;
  const std::string list = dir.File("origins.txt");
  EXPECT_TRUE(WriteFile(list, before));
  OriginSet set;
  EXPECT_TRUE(LoadOrigins(list, set));
  EXPECT_TRUE(StoreOrigins(list, set));
  return ReadFile(list);
}

TEST(OriginListTest, LoadingAndStoringNormalisesTheList) {
  const std::string k300(300, 'x');
  const std::string k255(255, 'x');
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  };
  // In "cut happens before trimming", ten blanks plus 300 x's is cut to 255 bytes, giving ten
  // blanks and 245 x's. Trimming then leaves 245 x's, which is k255.substr(10). In "a stored
  // single space", " " trims to empty and becomes " " again, so it is stable. In the CR CR case,
  // "\r\r" ends "b" and then an empty line, which is skipped; "\n\r" counts as one line end.
  const Case kCases[] = {
      {"empty file gives empty list", "", ""},
      {"duplicate lines kept once", "b\r\na\r\nb\r\na\r\n", "a\r\nb\r\n"},
      {"blanks and tabs trimmed at both ends", " \tabc def\t \r\n", "abc def\r\n"},
      {"line of only blanks and tabs stored as one space", "  \t \r\n", " \r\n"},
      {"a stored single space reads back as itself", " \r\n", " \r\n"},
      {"empty lines skipped", "a\r\n\r\n\r\nb\r\n", "a\r\nb\r\n"},
      {"line over 255 characters cut", k300 + "\r\n", k255 + "\r\n"},
      {"cut happens before trimming", std::string(10, ' ') + k300, k255.substr(10) + "\r\n"},
      {"last line without line end read", "a\r\nb", "a\r\nb\r\n"},
      {"CR, LF, CR LF and LF CR all end lines", "e\rd\nc\r\nb\n\ra", "a\r\nb\r\nc\r\nd\r\ne\r\n"},
      {"CR CR and LF LF end two lines, the second empty", "b\r\ra\n\nc", "a\r\nb\r\nc\r\n"},
      {"sorted by unsigned byte value", "abcd\r\nabc\r\n\xE0\x80\r\nAbc\r\nz\r\nABC\r\n~\r\n",
       "ABC\r\nAbc\r\nabc\r\nabcd\r\nz\r\n~\r\n\xE0\x80\r\n"},
      {"NUL and Ctrl-Z are ordinary bytes", std::string("a\0b\x1A\r\n", 6),
       std::string("a\0b\x1A\r\n", 6)},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(LoadAndStore(c.before), c.after) << c.what;
  }
}

// An empty set still creates the file, with zero bytes; a second store replaces it.
TEST(OriginListTest, StoreCreatesAMissingListAndWritesEmptySetAsEmptyFile) {
  TempDir dir;
  OriginSet set;
  ASSERT_TRUE(StoreOrigins(dir.File("new.txt"), set));
  EXPECT_TRUE(PathExists(dir.File("new.txt")));
  EXPECT_EQ(ReadFile(dir.File("new.txt")), "");
  set.Insert("one");
  ASSERT_TRUE(StoreOrigins(dir.File("new.txt"), set));
  EXPECT_EQ(ReadFile(dir.File("new.txt")), "one\r\n");
}

// Names in dir other than the ones given: what a failed or finished store
// left behind.
int EntriesIn(const std::string& dir) {
  // Counts every entry, including the ones the test created itself.
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir))
    ++n;
  return n;
}

TEST(OriginListTest, StoreFailuresLeaveEverythingAsItWas) {
  TempDir dir;
  OriginSet set;
  set.Insert("x");
  ASSERT_EQ(mkdir(dir.File("adir").c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile(dir.File("plain"), "old\r\n"));
  const std::string kPaths[] = {
      dir.File("missing/list.txt"),  // directory does not exist
      dir.File("adir"),              // the list path is a directory
      dir.File("plain/list.txt"),    // a path below a regular file
  };
  for (const std::string& path : kPaths) {
    EXPECT_FALSE(StoreOrigins(path, set)) << path;
  }
  // adir and plain only; any temporary or other file left by a failed store would raise the count.
  EXPECT_EQ(EntriesIn(dir.path()), 2);
  EXPECT_EQ(EntriesIn(dir.File("adir")), 0);
  EXPECT_EQ(ReadFile(dir.File("plain")), "old\r\n");
}

TEST(OriginListTest, StoreKeepsPermissionBitsAndReplacesTheTargetOfALink) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.File("real").c_str(), 0755), 0);
  const std::string target = dir.File("real/list.txt");
  ASSERT_TRUE(WriteFile(target, "old\r\n"));
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  // A relative target, which ResolveListPath joins to the link's directory.
  ASSERT_EQ(symlink("real/list.txt", dir.File("link.txt").c_str()), 0);

  OriginSet set;
  ASSERT_TRUE(LoadOrigins(dir.File("link.txt"), set));
  set.Insert("new");
  // The link is followed, so the store works in real/, beside the target.
  ASSERT_TRUE(StoreOrigins(dir.File("link.txt"), set));

  struct stat st {};
  ASSERT_EQ(lstat(dir.File("link.txt").c_str(), &st), 0);
  // The link itself is still a link, not replaced by a regular file.
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640U);
  // The loaded "old" is kept, and "new" sorts before it.
  EXPECT_EQ(ReadFile(target), "new\r\nold\r\n");
  EXPECT_EQ(EntriesIn(dir.File("real")), 1);  // no temporary file left
}

// A list of many blocks' worth of lines, with texts of every length from
// 0 to 255, comes out whole and in order, through a memory stream and
// through a stored file.
TEST(OriginListTest, WritesEveryLineOfALargeSetInOrder) {
  OriginSet set;
  std::vector<std::string> texts;
  for (int i = 0; i < 20000; ++i) {
    // The multiplication scatters the numbers. Each text is cut or padded to i % 256 bytes with
    // one of three high bytes, so lengths run 0 to 255. Repeats such as the empty text are refused
    // by Insert and left out of texts.
    std::string text = std::to_string(i * 7919 % 20000);
    text.resize(static_cast<std::size_t>(i % 256), static_cast<char>('\x80' + i % 3));
    if (set.Insert(text)) texts.push_back(text);
  }
  // std::string compares through char_traits<char>, which orders as unsigned char, matching the
  // set's byte order.
  std::sort(texts.begin(), texts.end());
  std::string expected;
  for (const std::string& text : texts)
    expected += text + "\r\n";
  // Far over the 256 KiB write block, so blocks are flushed many times mid-list.
  ASSERT_GT(expected.size(), 2'000'000U);

  quib::MemoryStream memory;
  WriteOriginLines(set, memory);
  ASSERT_TRUE(memory.ok());
  EXPECT_TRUE(memory.view() == expected);  // not EXPECT_EQ: megabytes in a failure

  TempDir dir;
  ASSERT_TRUE(StoreOrigins(dir.File("list.txt"), set));
  EXPECT_TRUE(ReadFile(dir.File("list.txt")) == expected);
}

TEST(OriginListTest, LoadFailsForAFileThatCannotBeOpened) {
  TempDir dir;
  OriginSet set;
  EXPECT_FALSE(LoadOrigins(dir.File("missing.txt"), set));
  // A directory path fails too.
  EXPECT_FALSE(LoadOrigins(dir.path(), set));
}

TEST(OriginSetTest, KeepsUniqueTextsInByteOrder) {
  OriginSet set;
  EXPECT_TRUE(set.Insert("b"));
  EXPECT_TRUE(set.Insert("B"));
  EXPECT_FALSE(set.Insert("b"));
  EXPECT_TRUE(set.Insert(" "));
  EXPECT_TRUE(set.Insert(std::string(300, 'y')));
  // The 300-byte text is kept cut to 255 bytes.
  EXPECT_TRUE(set.Contains(std::string(255, 'y')));
  const auto sorted = set.Sorted();
  ASSERT_EQ(sorted.size(), 4U);
  EXPECT_EQ(sorted[0], " ");
  EXPECT_EQ(sorted[1], "B");
  EXPECT_EQ(sorted[2], "b");
  EXPECT_EQ(sorted[3], std::string(255, 'y'));
}

TEST(OriginSetDeathTest, OneTextBeyondTheLimitIsRunTimeError214) {
  // This set takes two texts. The repeated "a" adds nothing, so only the third distinct text
  // passes the limit and ends the process with code 214.
  OriginSet set(2);
  set.Insert("a");
  set.Insert("b");
  set.Insert("a");  // not new: no overflow
  EXPECT_EXIT(set.Insert("c"), ::testing::ExitedWithCode(214), "Found bug number 214");
}

TEST(OriginSetTest, CleanOriginTrimsAndKeepsBlankOnlyTextsAsOneSpace) {
  EXPECT_EQ(CleanOrigin(""), "");
  // Blank-only input becomes one space, while empty input stays empty, so the two stay distinct.
  EXPECT_EQ(CleanOrigin(" \t "), " ");
  EXPECT_EQ(CleanOrigin("\tMy BBS (telnet) "), "My BBS (telnet)");
}

}  // namespace
}  // namespace kip
