// kip run from the outside: what it prints, its exit code and the list it
// leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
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

// The closing line of a run that reports memory: the heap figure is sampled once CollectOrigins
// has returned, and a run that released everything reports 0.
constexpr std::string_view kMemoryLine = "memory leak - 0\n";

// Counts the entries directly in dir, without descending, to show how many files a run created or
// left behind.
int EntriesIn(const std::string& dir) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir))
    ++n;
  return n;
}

// True when text finishes with tail; an empty tail always matches, and a tail longer than text
// never does.
bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Every malformed command line ends with exit code 1 and the usage and hint lines, before any file
// is opened. "-j *.pkt" fails because ParseThreads takes only digits; a trailing "-j" has no
// value; "0", "-j0" and "1025" fall outside 1 to kMaxThreads; "99999999999" is refused by its
// length of more than 4 digits before any value is built; "-x" is an unknown option.
TEST(KipCliTest, WrongArgumentsPrintUsageAndTouchNothing) {
  TempDir dir;
  const std::vector<std::vector<std::string>> kArgs = {{},
                                                       {"*.pkt"},
                                                       {"*.pkt", "list.txt", "extra"},
                                                       {"-j", "*.pkt", "list.txt"},
                                                       {"*.pkt", "list.txt", "-j"},
                                                       {"-j", "0", "*.pkt", "list.txt"},
                                                       {"-j0", "*.pkt", "list.txt"},
                                                       {"-j", "-1", "*.pkt", "list.txt"},
                                                       {"-j", "2x", "*.pkt", "list.txt"},
                                                       {"-j", "", "*.pkt", "list.txt"},
                                                       {"-j", "1025", "*.pkt", "list.txt"},
                                                       {"-j", "99999999999", "*.pkt", "list.txt"},
                                                       {"-j", "4", "*.pkt"},
                                                       {"-x", "*.pkt", "list.txt"}};
  for (const auto& args : kArgs) {
    std::string joined;
    for (const std::string& arg : args)
      joined += "[" + arg + "]";
    const ProgramResult r = RunProgram(KipBinary(), args, dir.path());
    EXPECT_EQ(r.exitCode, 1) << joined;
    ASSERT_GE(r.out.size(), 2U);
    // The banner opens with an empty line.
    EXPECT_EQ(r.out.substr(0, 1), "\n");
    EXPECT_TRUE(EndsWith(r.out,
                         "\n\nusage: kip [-j threads] pktmask textfile\nquote the mask, so that "
                         "kip rather than the shell expands it: 'in/*.pkt'\n"))
        << joined << r.out;
    EXPECT_NE(r.out.find("0.2"), std::string::npos) << "banner names the version";
    // No list file was created, because the run stopped before CollectOrigins.
    EXPECT_EQ(EntriesIn(dir.path()), 0);
  }
}

// With no packets matching, the list is still loaded, cleaned and written back. For example,
// "b\r\n a \r\nb\n" loses the blanks around "a" and the second "b", is sorted and gets CR LF
// endings, giving "a\r\nb\r\n".
TEST(KipCliTest, NoMatchStillStoresTheListSortedAndReportsNoLeak) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("list.txt"), "b\r\n a \r\nb\n"));
  const ProgramResult r = RunProgram(KipBinary(), {"in/*.pkt", "list.txt"}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("loading prev. origins... done!\n"), std::string::npos) << r.out;
  // FindPackets found nothing, so no packet line is printed.
  EXPECT_EQ(r.out.find("processing packet"), std::string::npos);
  EXPECT_TRUE(EndsWith(r.out, std::string("storing origins... done!\n").append(kMemoryLine)))
      << r.out;
  EXPECT_EQ(ReadFile(dir.File("list.txt")), "a\r\nb\r\n");
}

// The thread count goes before, between or after the operands, apart or
// joined, and "--" ends the options.
TEST(KipCliTest, ThreadCountIsTakenAnywhere) {
  // "-j 1024" is the largest count accepted. With no packets, CollectOrigins lowers the thread
  // count to 0, so Collect takes its single-thread loop over an empty list.
  TempDir dir;
  const std::vector<std::vector<std::string>> kArgs = {{"-j", "3", "*.none", "a.txt"},
                                                       {"*.none", "-j3", "b.txt"},
                                                       {"*.none", "c.txt", "-j", "1024"},
                                                       {"-j2", "--", "*.none", "d.txt"}};
  for (const auto& args : kArgs) {
    const ProgramResult r = RunProgram(KipBinary(), args, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(EndsWith(r.out, std::string("storing origins... done!\n").append(kMemoryLine)))
        << r.out;
  }
  // Each case names its own list, so four entries means each run stored exactly its list and left
  // no temporary file.
  EXPECT_EQ(EntriesIn(dir.path()), 4);
}

// A missing list skips the loading step entirely and is stored as an empty file.
TEST(KipCliTest, MissingListIsCreatedWithoutLoadingLine) {
  TempDir dir;
  const ProgramResult r = RunProgram(KipBinary(), {"*.none", "new.txt"}, dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.find("loading prev. origins"), std::string::npos);
  EXPECT_TRUE(PathExists(dir.File("new.txt")));
  EXPECT_EQ(ReadFile(dir.File("new.txt")), "");
}

// The upper-case mask still matches the lower-case names. A directory and a FIFO each fail on
// their own line, yet the run exits 0, because Collect returns true whatever each packet's
// outcome.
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

// Neither a list under a missing directory nor a list path that is a directory can be stored. The
// counts show that only adir exists and that it stayed empty, so no temporary file was left.
TEST(KipCliTest, ListThatCannotBeStoredFailsWithExitCode1) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.File("adir").c_str(), 0755), 0);
  const std::vector<std::string> kLists = {"missing/list.txt", "adir"};
  for (const std::string& list : kLists) {
    const ProgramResult r = RunProgram(KipBinary(), {"*.pkt", list}, dir.path());
    EXPECT_EQ(r.exitCode, 1) << list;
    EXPECT_NE(r.out.find("storing origins... failed!\n"), std::string::npos) << r.out;
  }
  EXPECT_EQ(EntriesIn(dir.path()), 1);
  EXPECT_EQ(EntriesIn(dir.File("adir")), 0);
}

// A load failure stops the run before FindPackets' packets are read and before the store, so the
// oversized list keeps its full size.
TEST(KipCliTest, ListThatCannotBeReadFailsBeforeScanningAndIsKept) {
  TempDir dir;
  // A sparse list file beyond the 2 GiB reach of the streams cannot be read
  // whole; it must not be replaced by the part that was read.
  const std::string list = dir.File("huge.txt");
  ASSERT_TRUE(WriteFile(list, "keep\r\n"));
  // 3LL << 30 is 3 GiB, past the 2 GiB the streams can read.
  ASSERT_EQ(truncate(list.c_str(), 3LL << 30), 0);
  ASSERT_TRUE(WriteFile(dir.File("x.pkt"), "not a packet"));
  const ProgramResult r = RunProgram(KipBinary(), {"*.pkt", "huge.txt"}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("loading prev. origins... failed!\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("processing packet"), std::string::npos);
  EXPECT_EQ(r.out.find("storing origins"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(list.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 3LL << 30);
}

// The lines of a CR LF list file.
std::set<std::string> ListLines(const std::string& list) {
  // Splits on CR LF only; any text after the last CR LF is dropped.
  std::set<std::string> lines;  // std::string orders bytes as unsigned, like the list
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = list.find("\r\n", at);
    if (end == std::string::npos) break;
    lines.insert(list.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

TEST(KipCliTest, ExamplesMergeIntoAnExistingListAndStayUnchanged) {
  TempDir dir;
  const std::string in = dir.File("in");
  ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
  std::vector<std::string> packets;
  for (const auto& entry :
       std::filesystem::directory_iterator(quib::testing::SourcePath("examples"))) {
    if (entry.path().extension() != ".pkt") continue;
    const std::string name = entry.path().filename().string();
    ASSERT_TRUE(quib::testing::CopyFile(entry.path().string(), dir.File("in/" + name)));
    packets.push_back(name);
  }
  // The examples directory must hold exactly four packets, one of them notapacket.pkt.
  ASSERT_EQ(packets.size(), 4U);

  const std::string expected = ReadFile(quib::testing::SourcePath("examples/expected-origins.txt"));
  std::set<std::string> want = ListLines(expected);
  ASSERT_FALSE(want.empty());
  // An existing list: one origin the examples hold too, one of its own, both
  // out of order and with blanks around them.
  const std::string known = *want.rbegin();
  ASSERT_TRUE(WriteFile(dir.File("list.txt"), "  zz Old Origin \n" + known + "\t\r\n"));
  want.insert("zz Old Origin");

  // Each packet's bytes are kept so the run can be shown to have opened them read-only.
  std::vector<std::string> before;
  before.reserve(packets.size());
  for (const std::string& p : packets)
    before.push_back(ReadFile(dir.File("in/" + p)));
  const ProgramResult r = RunProgram(KipBinary(), {"in/*.pkt", "list.txt"}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

  std::string list;
  // The expected file is want in std::set order, CR LF after every line.
  for (const std::string& line : want)
    list += line + "\r\n";
  EXPECT_EQ(ReadFile(dir.File("list.txt")), list);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const std::string line = "processing packet [in/" + packets[i] + "]... " +
                             (packets[i] == "notapacket.pkt" ? "failed!" : "done!") + "\n";
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    EXPECT_EQ(ReadFile(in + "/" + packets[i]), before[i]) << packets[i] << " was changed";
  }
  EXPECT_TRUE(EndsWith(r.out, kMemoryLine)) << r.out;
}

}  // namespace
}  // namespace kip
