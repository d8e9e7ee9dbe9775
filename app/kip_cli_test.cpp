// kip run from the outside: what it prints, its exit code and the list it
// leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/fixtures.h"
#include "testing/run_program.h"

namespace kip {
namespace {

using quib::testing::KipBinary;
using quib::testing::PathExists;
using quib::testing::ProgramResult;
using quib::testing::ReadFile;
using quib::testing::RunProgram;
using quib::testing::TempDir;
using quib::testing::WriteFile;

// The closing line of every run that reaches the end: the heap monitor's count taken after the set
// is cleared, which these runs expect to be zero.
constexpr std::string_view kMemoryLine = "memory leak - 0\n";

// Counts only the direct entries of dir, without going into subdirectories; the tests use it to
// check what a run left behind.
int EntriesIn(const std::string& dir) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir))
    ++n;
  return n;
}

// The size check comes first so that the subtraction cannot wrap around when tail is longer than
// text.
bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Zero, one and three user arguments all give an argc other than 3, so the run stops after the
// banner without loading or storing.
TEST(KipCliTest, WrongArgumentCountPrintsUsageAndTouchesNothing) {
  TempDir dir;
  const std::vector<std::vector<std::string>> kArgs = {
      {}, {"*.pkt"}, {"*.pkt", "list.txt", "extra"}};
  for (const auto& args : kArgs) {
    const ProgramResult r = RunProgram(KipBinary(), args, dir.path());
    EXPECT_EQ(r.exitCode, 1) << args.size();
    ASSERT_GE(r.out.size(), 2U);
    EXPECT_EQ(r.out.substr(0, 1), "\n");
    // The banner closes with an empty line, so the usage text follows two line ends.
    EXPECT_TRUE(EndsWith(r.out, "\n\nusage: kip.exe pktmask textfile\n")) << r.out;
    EXPECT_NE(r.out.find("0.2"), std::string::npos) << "banner names the version";
    EXPECT_EQ(EntriesIn(dir.path()), 0);
  }
}

// The "in" directory is absent, so nothing matches, yet the list is still rewritten: " a " is
// trimmed to "a", the second "b" is dropped, and both lines end in CRLF.
TEST(KipCliTest, NoMatchStillStoresTheListSortedAndReportsNoLeak) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("list.txt"), "b\r\n a \r\nb\n"));
  const ProgramResult r = RunProgram(KipBinary(), {"in/*.pkt", "list.txt"}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("loading prev. origins... done!\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("processing packet"), std::string::npos);
  EXPECT_TRUE(EndsWith(r.out, std::string("storing origins... done!\n").append(kMemoryLine)))
      << r.out;
  EXPECT_EQ(ReadFile(dir.File("list.txt")), "a\r\nb\r\n");
}

// Without a list file nothing is loaded, and the empty set is stored as an empty file.
TEST(KipCliTest, MissingListIsCreatedWithoutLoadingLine) {
  TempDir dir;
  const ProgramResult r = RunProgram(KipBinary(), {"*.none", "new.txt"}, dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.find("loading prev. origins"), std::string::npos);
  EXPECT_TRUE(PathExists(dir.File("new.txt")));
  EXPECT_EQ(ReadFile(dir.File("new.txt")), "");
}

// A directory and a FIFO both match the upper-case mask; each reports failure on its own line,
// while the run still stores the list and exits 0.
TEST(KipCliTest, MatchesThatAreNoPacketsFailOneByOne) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.File("in").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.File("in/dir.pkt").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(dir.File("in/fifo.pkt").c_str(), 0644), 0);
  const ProgramResult r = RunProgram(KipBinary(), {"in/*.PKT", "list.txt"}, dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("processing packet [in/dir.pkt]... failed!\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("processing packet [in/fifo.pkt]... failed!\n"), std::string::npos) << r.out;
  EXPECT_TRUE(EndsWith(r.out, kMemoryLine)) << r.out;
}

// The first list path has no parent directory and the second is a directory, so storing fails each
// time.
TEST(KipCliTest, ListThatCannotBeStoredFailsWithExitCode1) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.File("adir").c_str(), 0755), 0);
  const std::vector<std::string> kLists = {"missing/list.txt", "adir"};
  for (const std::string& list : kLists) {
    const ProgramResult r = RunProgram(KipBinary(), {"*.pkt", list}, dir.path());
    EXPECT_EQ(r.exitCode, 1) << list;
    EXPECT_NE(r.out.find("storing origins... failed!\n"), std::string::npos) << r.out;
  }
  // Only "adir" remains, which shows that no list and no temporary file was left behind.
  EXPECT_EQ(EntriesIn(dir.path()), 1);
  EXPECT_EQ(EntriesIn(dir.File("adir")), 0);
}

TEST(KipCliTest, ListThatCannotBeReadFailsBeforeScanningAndIsKept) {
  TempDir dir;
  // A sparse list file beyond the 2 GiB reach of the streams cannot be read
  // whole; it must not be replaced by the part that was read.
  const std::string list = dir.File("huge.txt");
  ASSERT_TRUE(WriteFile(list, "keep\r\n"));
  ASSERT_EQ(truncate(list.c_str(), 3LL << 30), 0);
  // If the run went on to scan, this file would produce a "processing packet" line.
  ASSERT_TRUE(WriteFile(dir.File("x.pkt"), "not a packet"));
  const ProgramResult r = RunProgram(KipBinary(), {"*.pkt", "huge.txt"}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("loading prev. origins... failed!\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("processing packet"), std::string::npos);
  EXPECT_EQ(r.out.find("storing origins"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(list.c_str(), &st), 0);
  // An unchanged size shows that the list was not replaced.
  EXPECT_EQ(st.st_size, 3LL << 30);
}

}  // namespace
}  // namespace kip
