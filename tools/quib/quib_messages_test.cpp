// What quib and kip tell a user who typed something wrong or whose origin
// list cannot be had: the exit code and the message, word for word.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/fixtures.h"
#include "testing/run_program.h"

namespace quib::cli {
namespace {

using testing::KipBinary;
using testing::ProgramResult;
using testing::QuibBinary;
using testing::RunProgram;
using testing::TempDir;

// The hint is the last line of kip's usage text, so each expected output ending below joins it
// after the usage line.
constexpr const char* kQuoteHint =
    "quote the mask, so that kip rather than the shell expands it: 'in/*.pkt'\n";

// One row of the table: which program to run, with what arguments, and what exit code and output
// it must give.
struct Case {
  std::string program;  // "quib", "kip", or the name of a link to kip in the test directory
  std::vector<std::string> args;
  int exitCode;
  std::string err{};                  // standard error, whole
  // It is checked with ends_with, so an empty value accepts any output. The kip rows put their
  // whole message here and leave err empty.
  std::string outEnd{};               // the end of standard output
  // When this is non-empty, quib runs a second time with these arguments. That run must give the
  // same exit code and exactly the same standard output, and the output must contain "Usage:
  // quib".
  std::vector<std::string> sameAs{};  // when given: quib with these prints the same
};

TEST(QuibMessagesTest, NameTheValueTheCommandOrTheSystemsReason) {
  TempDir dir;
  ASSERT_TRUE(testing::CopyFile(testing::SourcePath("examples/5020ff01.pkt"), dir.File("a.pkt")));
  ASSERT_EQ(mkdir(dir.File("adir").c_str(), 0755), 0);
  ASSERT_TRUE(testing::WriteFile(dir.File("plain"), "a regular file"));
  // The link starts kip under another name. The fidokip row expects that name in the usage line,
  // so the usage text uses the name the program was called by.
  ASSERT_EQ(symlink(KipBinary().c_str(), dir.File("fidokip").c_str()), 0);
  // A sparse list beyond the 2 GiB reach of the streams cannot be loaded.
  ASSERT_TRUE(testing::WriteFile(dir.File("huge.txt"), "keep\r\n"));
  // truncate grows the six-byte file to 3 << 30 = 3221225472 bytes without writing them. The stat
  // at the end checks that no case shrank or rewrote it.
  ASSERT_EQ(truncate(dir.File("huge.txt").c_str(), 3LL << 30), 0);

  // This ends usage errors that make no suggestion. A message with a "did you mean" suggestion
  // ends at the question mark instead.
  const std::string usage = " (quib --help shows the commands)\n";
  const std::vector<Case> cases = {
      {"quib", {"lsit", "x"}, 64, "quib: usage: unknown command 'lsit', did you mean 'list'?\n"},
      {"quib",
       {"dupse", "a.pkt"},
       64,
       "quib: usage: unknown command 'dupse', did you mean 'dupes'?\n"},
      {"quib",
       {"del", "a.pkt", "1"},
       64,
       "quib: usage: unknown command 'del', did you mean 'delete'?\n"},
      {"quib", {"frobnicate"}, 64, "quib: usage: unknown command 'frobnicate'" + usage},
      {"quib", {"help", "lsit"}, 64, "quib: usage: unknown command 'lsit', did you mean 'list'?\n"},
      {"quib", {"help", "list"}, 0, "", "", {"list", "--help"}},
      {"quib", {"help", "purge"}, 0, "", "", {"purge", "--help"}},
      {"quib", {"help"}, 0, "", "", {"--help"}},
      {"quib", {"show", "a.pkt", "0"}, 64, "quib: 0: not a message range\n"},
      {"quib", {"show", "a.pkt", "1", "3-2"}, 64, "quib: 3-2: not a message range\n"},
      {"quib", {"delete", "-n", "a.pkt", ""}, 64, "quib: '': not a message range\n"},
      {"quib",
       {"purge", "a.pkt", "--older-than", "-5"},
       64,
       "quib: usage: --older-than: '-5' is not a whole number from 0 to 2147483647" + usage},
      {"quib",
       {"purge", "a.pkt", "--keep", "99999999999"},
       64,
       "quib: usage: --keep: '99999999999' is not a whole number from 0 to 2147483647" + usage},
      {"quib",
       {"link", "-n", "a.pkt"},
       65,
       "quib: a.pkt: the packet format keeps no reply links\n"},
      {"quib",
       {"origins", "a.pkt", "--into", "plain/list.txt"},
       73,
       "quib: plain/list.txt: cannot open or create the origin list: Not a directory\n"},
      {"quib",
       {"origins", "a.pkt", "--into", "adir"},
       73,
       "quib: adir: cannot open or create the origin list: Is a directory\n"},
      {"quib",
       {"origins", "a.pkt", "--into", "huge.txt"},
       74,
       "quib: huge.txt: cannot read the origin list: Value too large for defined data type; it "
       "is left as it was\n"},
      {"kip",
       {"*.none", "huge.txt"},
       1,
       "",
       "loading prev. origins... failed!\nhuge.txt: Value too large for defined data type\n"},
      {"kip",
       {"*.pkt"},
       1,
       "",
       std::string("\nusage: kip [-j threads] pktmask textfile\n") + kQuoteHint},
      {"fidokip",
       {},
       1,
       "",
       std::string("\nusage: fidokip [-j threads] pktmask textfile\n") + kQuoteHint},
      {"kip",
       {"*.none", "plain/list.txt"},
       1,
       "",
       "storing origins... failed!\nplain/list.txt: Not a directory\nmemory leak - 0\n"},
      {"kip",
       {"*.none", "adir"},
       1,
       "",
       "storing origins... failed!\nadir: Is a directory\nmemory leak - 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + ::testing::PrintToString(c.args));
    // "quib" and "kip" select the built binaries. Any other name is a file in the temporary
    // directory, where the fidokip link was made.
    const std::string program = c.program == "quib"  ? QuibBinary()
                                : c.program == "kip" ? KipBinary()
                                                     : dir.File(c.program);
    // Each run uses the temporary directory as its working directory, so relative names such as
    // a.pkt, adir and plain/list.txt resolve inside it.
    const ProgramResult r = RunProgram(program, c.args, dir.path());
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(r.out.ends_with(c.outEnd)) << r.out;
    // A help request only passes if it prints exactly what the matching --help form prints.
    if (!c.sameAs.empty()) {
      const ProgramResult same = RunProgram(QuibBinary(), c.sameAs, dir.path());
      EXPECT_EQ(same.exitCode, c.exitCode);
      EXPECT_EQ(r.out, same.out);
      EXPECT_NE(r.out.find("Usage: quib"), std::string::npos) << r.out;
    }
  }
  // Nothing was made or changed on the way.
  EXPECT_EQ(testing::ReadFile(dir.File("plain")), "a regular file");
  EXPECT_EQ(testing::ReadFile(dir.File("a.pkt")),
            testing::ReadFile(testing::SourcePath("examples/5020ff01.pkt")));
  // rmdir fails on a directory that is not empty, so success shows that the adir rows created
  // nothing inside it.
  EXPECT_EQ(rmdir(dir.File("adir").c_str()), 0) << "adir is no longer empty";
  struct stat huge {};
  ASSERT_EQ(stat(dir.File("huge.txt").c_str(), &huge), 0);
  // Comparing the size shows that the failed reads of huge.txt left it as it was.
  EXPECT_EQ(huge.st_size, 3LL << 30);
}

}  // namespace
}  // namespace quib::cli
