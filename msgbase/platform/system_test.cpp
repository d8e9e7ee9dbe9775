/*
 * Tests the DOS-style platform services: the process command line, wildcard matching, directory
 * search with attribute filters, file attributes, directory creation and file deletion, the clock,
 * random numbers, free heap, console output and delays. Most tests build real files, directories,
 * FIFOs or symlinks in a TempDir and compare the results with the kDos* result codes and kAttr*
 * bits. SetCommandLine replaces the arguments captured at start-up, so later readers of ParamStr
 * see the replaced values. One test changes the process working directory and restores it before
 * checking anything.
 */
#include "msgbase/platform/system.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "testing/fixtures.h"

namespace quib {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// ------------------------------------------------------------ command line

TEST(CommandLineTest, TakesTheProcessArgumentsAndCanBeReplaced) {
  // Captured at start-up, before main.
  EXPECT_NE(ParamStr(0).view().find("kip_tests"), std::string_view::npos);

  // At 300 bytes this argument is longer than the 255 that ParamStr is expected to keep, so the
  // last check shows only its first 255 bytes survive.
  const std::string longArg(300, 'L');
  const char* const argv[] = {"kip", "in/*.pkt", "", longArg.c_str()};
  // argc counts the program name, so four entries give ParamCount 3, with index 0 being the
  // program name and the empty string a real argument.
  SetCommandLine(4, argv);
  EXPECT_EQ(ParamCount(), 3);
  EXPECT_EQ(ParamStr(0), "kip");
  EXPECT_EQ(ParamStr(1), "in/*.pkt");
  EXPECT_EQ(ParamStr(2), "");
  EXPECT_EQ(ParamStr(3), std::string(255, 'L'));
  // Indices past the last argument or below zero give an empty string instead of failing.
  EXPECT_EQ(ParamStr(4), "");
  EXPECT_EQ(ParamStr(-1), "");

  // With argc 1 only the program name is left, so there are no parameters; a null argv with count
  // 0 is accepted and leaves even index 0 empty.
  SetCommandLine(1, argv);
  EXPECT_EQ(ParamCount(), 0);
  SetCommandLine(0, nullptr);
  EXPECT_EQ(ParamCount(), 0);
  EXPECT_EQ(ParamStr(0), "");
}

// ------------------------------------------------------------ wildcard search

TEST(MatchesMaskTest, StarQuestionAndAsciiCase) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  };
  // '*' may match an empty run and '?' exactly one byte, an empty pattern matches only an empty
  // name, and the whole name must be used up, so x.pkt.bak fails against *.pkt; brackets are
  // literal.
  const Case kCases[] = {
      {"0000FFFF.PKT", "*.pkt", true},
      {"0000ffff.pkt", "*.PKT", true},
      {"abc", "ABC", true},
      {"a", "?", true},
      {"ab", "?", false},
      {"", "?", false},
      {"", "*", true},
      {"", "", true},
      {"abc", "", false},
      {"abc", "a*c", true},
      {"abc", "a*b", false},
      {"a.b.c", "*.c", true},
      {"abcabd", "*ab?", true},
      {"aaa", "a**a", true},
      {"x.pkt.bak", "*.pkt", false},
      {"\xC4", "\xE4", false},  // no case beyond ASCII
      {"\xC4x", "\xC4?", true},
      {"[a]", "[a]", true},
  };
  for (const auto& c : kCases) {
    // The name and pattern are streamed into the message so a failing case can be told apart.
    EXPECT_EQ(MatchesMask(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
  }
}

// Fills a fresh TempDir with five regular files (one dot-named), a subdirectory and a FIFO; all
// five .pkt entries differ in kind, so each attribute filter selects a different subset of them.
class DirSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"0000FFFF.PKT", "abcd1234.pkt", "a.txt", "ab.txt", ".hidden.pkt"}) {
      ASSERT_TRUE(WriteFile(dir_.File(name), "x"));
    }
    ASSERT_EQ(mkdir(dir_.File("sub.pkt").c_str(), 0755), 0);
    // The FIFO is the entry that is neither a regular file nor a directory; the cases expect it
    // only under kAttrSystem or kAttrAny.
    ASSERT_EQ(mkfifo(dir_.File("pipe.pkt").c_str(), 0644), 0);
  }

  // Calls FindFirst, then FindNext until a result other than kDosOk, collecting names in the order
  // returned; the first result goes back through firstResult so error codes such as
  // kDosPathNotFound can be checked. After the loop the search must still report a non-ok result.
  std::vector<std::string> Find(const std::string& mask, std::uint8_t attr, int* firstResult) {
    std::vector<std::string> out;
    DirSearch search;
    *firstResult = search.FindFirst(mask, attr);
    for (int r = *firstResult; r == kDosOk; r = search.FindNext()) {
      out.push_back(search.name().str());
    }
    EXPECT_NE(search.result(), kDosOk);
    return out;
  }

  // What readdir gives for the directory, in its order.
  std::vector<std::string> Listing() {
    std::vector<std::string> out;
    DIR* d = opendir(dir_.path().c_str());
    while (const dirent* e = readdir(d)) {
      out.emplace_back(e->d_name);
    }
    closedir(d);
    return out;
  }

  TempDir dir_;
};

TEST_F(DirSearchTest, MasksFindTheirEntries) {
  struct Case {
    std::string mask;
    std::uint8_t attr;
    int firstResult;
    std::set<std::string> names;
  };
  const std::string d = dir_.path() + "/";
  // Attribute 0 returns only regular files that are not dot-named; kAttrDirectory, kAttrHidden and
  // kAttrSystem each add just the directory, the dot-file or the FIFO. A mask with an empty name
  // part finds nothing, while a missing directory or a file used as one gives kDosPathNotFound.
  const Case kCases[] = {
      {d + "*.pkt",
       kAttrAny,
       kDosOk,
       {"0000FFFF.PKT", "abcd1234.pkt", ".hidden.pkt", "sub.pkt", "pipe.pkt"}},
      {d + "*.PKT",
       kAttrAny,
       kDosOk,
       {"0000FFFF.PKT", "abcd1234.pkt", ".hidden.pkt", "sub.pkt", "pipe.pkt"}},
      {d + "*.pkt", 0, kDosOk, {"0000FFFF.PKT", "abcd1234.pkt"}},
      {d + "*.pkt", kAttrDirectory, kDosOk, {"0000FFFF.PKT", "abcd1234.pkt", "sub.pkt"}},
      {d + "*.pkt", kAttrHidden, kDosOk, {"0000FFFF.PKT", "abcd1234.pkt", ".hidden.pkt"}},
      {d + "*.pkt", kAttrSystem, kDosOk, {"0000FFFF.PKT", "abcd1234.pkt", "pipe.pkt"}},
      {d + "?.txt", kAttrAny, kDosOk, {"a.txt"}},
      {d + "a?.TXT", kAttrAny, kDosOk, {"ab.txt"}},
      {d + "0000????.pkt", kAttrAny, kDosOk, {"0000FFFF.PKT"}},
      {d + ".*", kAttrAny, kDosOk, {".hidden.pkt"}},  // never "." or ".."
      {d + "*",
       kAttrAny,
       kDosOk,
       {"0000FFFF.PKT", "abcd1234.pkt", "a.txt", "ab.txt", ".hidden.pkt", "sub.pkt", "pipe.pkt"}},
      {d + "*.zip", kAttrAny, kDosNoMoreFiles, {}},
      {d, kAttrAny, kDosNoMoreFiles, {}},
      {d + "missing/*.pkt", kAttrAny, kDosPathNotFound, {}},
      {d + "a.txt/*", kAttrAny, kDosPathNotFound, {}},
  };
  for (const auto& c : kCases) {
    // Labels any failure inside the loop with its mask and attribute.
    SCOPED_TRACE(c.mask + " attr " + std::to_string(c.attr));
    int first = -1;
    const std::vector<std::string> found = Find(c.mask, c.attr, &first);
    EXPECT_EQ(first, c.firstResult);
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), c.names);
    EXPECT_EQ(found.size(), c.names.size());  // each entry once
  }
}

// DirSearch must not sort: its names have to match readdir's own order, less the . and .. entries
// it never returns.
TEST_F(DirSearchTest, EntriesComeInDirectoryOrder) {
  int first = -1;
  const std::vector<std::string> found = Find(dir_.path() + "/*", kAttrAny, &first);
  std::vector<std::string> expected = Listing();
  std::erase_if(expected, [](const std::string& n) { return n == "." || n == ".."; });
  EXPECT_EQ(found, expected);
}

TEST_F(DirSearchTest, MaskWithoutDirectorySearchesTheCurrentDirectory) {
  // The working directory is shared by the whole process, so it is saved and put back before any
  // expectation is checked.
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  std::set<std::string> names;
  // This form takes the mask in the constructor; First and Next return the current name or null at
  // the end. The mask's case is ignored, so *.TXT finds the lower-case files.
  DirSearch search("*.TXT");
  for (const String255* n = search.First(); n != nullptr; n = search.Next()) {
    names.insert(n->str());
  }
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_EQ(names, (std::set<std::string>{"a.txt", "ab.txt"}));
  EXPECT_EQ(search.Next(), nullptr);  // stays at the end
}

TEST_F(DirSearchTest, RootMaskListsTheRoot) {
  // A mask directly under / must list the root itself; the check relies on the host root holding
  // tmp.
  DirSearch search("/*");
  bool sawTmp = false;
  for (const String255* n = search.First(); n != nullptr; n = search.Next()) {
    sawTmp = sawTmp || *n == "tmp";
  }
  EXPECT_TRUE(sawTmp);
}

// ------------------------------------------------------------ file attributes

TEST(FileAttrTest, AttributesOfFilesDirectoriesAndMissingNames) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("file"), "x"));
  ASSERT_TRUE(WriteFile(dir.File(".dotfile"), "x"));
  ASSERT_TRUE(WriteFile(dir.File("readonly"), "x"));
  ASSERT_EQ(chmod(dir.File("readonly").c_str(), 0444), 0);
  ASSERT_EQ(mkdir(dir.File("dir").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0644), 0);
  // The link target is relative to the link's directory; dangling names nothing that exists, so
  // following it fails.
  ASSERT_EQ(symlink("file", dir.File("link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", dir.File("dangling").c_str()), 0);
  struct Case {
    std::string path;
    int result;
    std::uint8_t attr;
  };
  // Regular files carry kAttrArchive, a leading dot adds kAttrHidden and mode 0444 adds
  // kAttrReadOnly; directories get only kAttrDirectory and a FIFO only kAttrSystem. A path through
  // a regular file gives kDosPathNotFound, and an empty name or one holding a NUL gives
  // kDosFileNotFound with no bits.
  const Case kCases[] = {
      {dir.File("file"), kDosOk, kAttrArchive},
      {dir.File(".dotfile"), kDosOk, kAttrArchive | kAttrHidden},
      {dir.File("readonly"), kDosOk, kAttrArchive | kAttrReadOnly},
      {dir.File("dir"), kDosOk, kAttrDirectory},
      {dir.File("dir/"), kDosOk, kAttrDirectory},
      {dir.File("fifo"), kDosOk, kAttrSystem},
      {dir.File("link"), kDosOk, kAttrArchive},  // links are followed
      {dir.File("dangling"), kDosFileNotFound, 0},
      {dir.File("missing"), kDosFileNotFound, 0},
      {dir.File("file/under"), kDosPathNotFound, 0},
      {"", kDosFileNotFound, 0},
      {std::string("fi\0le", 5), kDosFileNotFound, 0},
  };
  for (const auto& c : kCases) {
    const FileAttrResult got = GetFileAttr(c.path);
    EXPECT_EQ(got.result, c.result) << c.path;
    EXPECT_EQ(got.attr, c.attr) << c.path;
  }
}

// MakeDir fails on an existing name, a missing parent or a parent that is a file; DeleteFile
// removes files only, so the directory is still there afterwards, as GetFileAttr confirms.
TEST(FileAttrTest, MakeDirAndDeleteFile) {
  TempDir dir;
  EXPECT_TRUE(MakeDir(dir.File("new")));
  EXPECT_FALSE(MakeDir(dir.File("new")));  // exists
  EXPECT_FALSE(MakeDir(dir.File("no/such")));
  ASSERT_TRUE(WriteFile(dir.File("f"), ""));
  EXPECT_FALSE(MakeDir(dir.File("f/sub")));
  EXPECT_TRUE(DeleteFile(dir.File("f")));
  EXPECT_FALSE(DeleteFile(dir.File("f")));
  EXPECT_FALSE(DeleteFile(dir.File("new")));  // not for directories
  EXPECT_EQ(GetFileAttr(dir.File("new")).attr, kAttrDirectory);
}

// ------------------------------------------------------- clock, numbers, heap

TEST(ClockTest, FieldsAreInRangeAndFollowTheLocalClock) {
  // The time is read before ReadClock, so if a year boundary passes between the two calls the
  // clock's year may be one more than the local year and the test still passes.
  const std::time_t before = std::time(nullptr);
  const ClockReading now = ReadClock();
  std::tm local{};
  localtime_r(&before, &local);
  EXPECT_GE(now.year, local.tm_year + 1900);
  EXPECT_LE(now.year, local.tm_year + 1901);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_GE(now.day, 1);
  EXPECT_LE(now.day, 31);
  EXPECT_GE(now.dayOfWeek, 0);
  EXPECT_LE(now.dayOfWeek, 6);
  EXPECT_GE(now.hour, 0);
  EXPECT_LE(now.hour, 23);
  EXPECT_GE(now.minute, 0);
  EXPECT_LE(now.minute, 59);
  EXPECT_GE(now.second, 0);
  EXPECT_LE(now.second, 59);
  EXPECT_GE(now.hundredths, 0);
  EXPECT_LE(now.hundredths, 99);
}

// Bounds of zero, below zero or 1 all give 0. Then 2000 draws below 10 must stay in range and hit
// all ten values, and a bound of 65535 checks the range of a larger bound.
TEST(RandomTest, StaysBelowTheBoundAndReachesEveryValue) {
  for (std::int32_t bound : {-5, 0, 1}) {
    EXPECT_EQ(Random(bound), 0);
  }
  std::set<std::int32_t> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::int32_t r = Random(10);
    ASSERT_GE(r, 0);
    ASSERT_LT(r, 10);
    seen.insert(r);
  }
  EXPECT_EQ(seen.size(), 10U);
  for (int i = 0; i < 100; ++i) {
    const std::int32_t r = Random(65535);
    ASSERT_GE(r, 0);
    ASSERT_LT(r, 65535);
  }
}

TEST(FreeHeapTest, ReportsAvailableMemory) {
  EXPECT_GT(FreeHeap(), 0);
}

// ------------------------------------------------------------------ console

TEST(ConsoleTest, WritesBytesAsTheyAreWithAndWithoutLineEnd) {
  TempDir dir;
  const std::string path = dir.File("out");
  const int file = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  // Flushing first keeps output already buffered in stdout from landing in the file.
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  // stdout's descriptor is pointed at the file and restored from the duplicate in saved
  // afterwards, so what the console functions write ends up in the file.
  dup2(file, STDOUT_FILENO);
  ConsoleWrite("processing packet [x]... ");
  ConsoleWriteLine("done!");
  // A NUL, a high byte and CR LF must pass through unchanged; ConsoleWriteLine adds only an LF.
  ConsoleWrite(std::string_view("\0\xFF\r\n", 4));
  ConsoleWriteLine("");
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(file);
  // 36 bytes: 25 for the first write, 5 for done!, its LF, the four raw bytes and the final LF.
  EXPECT_EQ(ReadFile(path), std::string("processing packet [x]... done!\n\0\xFF\r\n\n", 36));
}

TEST(DelayTest, WaitsAtLeastTheGivenTime) {
  // Zero and negative delays must simply return; the timed wait is measured on steady_clock so
  // changes to the wall clock cannot affect it.
  Delay(0);
  Delay(-10);
  const auto start = std::chrono::steady_clock::now();
  Delay(20);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

}  // namespace
}  // namespace quib
