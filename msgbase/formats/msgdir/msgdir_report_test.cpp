// MsgDirBase::Describe and MsgDirBase::Check over a directory that holds a
// sound message next to one entry of every kind of damage.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>

#include "msgbase/base_report.h"
#include "msgbase/formats/msgdir/stored_msg_header.h"
#include "msgbase/msgbase.h"
#include "testing/fixtures.h"

namespace quib {
namespace {

using testing::TempDir;
using testing::WriteFile;

const std::string kMessage = std::string(StoredMsgHeader::kSize, '\0') + "Hello\r";

class MsgDirReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WriteFile(dir_.File("1.msg"), kMessage));
    ASSERT_TRUE(WriteFile(dir_.File("3.msg"), std::string(100, '\0')));
    ASSERT_TRUE(WriteFile(dir_.File("4.MSG"), kMessage));
    ASSERT_TRUE(WriteFile(dir_.File("4.msg"), kMessage));
    ASSERT_TRUE(WriteFile(dir_.File("abc.msg"), kMessage));
    ASSERT_TRUE(WriteFile(dir_.File("notes.txt"), "not matched by the mask"));
    ASSERT_EQ(mkdir(dir_.File("5.msg").c_str(), 0755), 0);
  }

  std::unique_ptr<MsgBase> Open() {
    return OpenBase("#" + dir_.path(), kDenyWrite, BaseAccess::kReadOnly);
  }

  TempDir dir_;
};

TEST_F(MsgDirReportTest, ReportsEachBadEntryByItsFileInNumberOrder) {
  std::unique_ptr<MsgBase> base = Open();
  ASSERT_NE(base, nullptr);
  BaseProblems problems;
  EXPECT_TRUE(base->Check(problems));
  const BaseProblems want = {
      {"file abc.msg", "name is no message number"},
      {"file 3.msg", "short file: 100 of 190 header bytes"},
      {"file 4.msg", "another file holds message 4 too"},
      {"file 5.msg", "not a regular file"},
  };
  EXPECT_EQ(problems, want);
}

// The problems that Check finds in the base at directory, one
// "location: text" line each; "no base" when it does not open.
std::string CheckLines(const std::string& directory) {
  std::unique_ptr<MsgBase> base = OpenBase("#" + directory, kDenyWrite, BaseAccess::kReadOnly);
  if (base == nullptr) return "no base";
  BaseProblems problems;
  base->Check(problems);
  std::string lines;
  for (const BaseProblem& p : problems)
    lines += p.location + ": " + p.text + "\n";
  return lines;
}

// CheckLines run by an ordinary user: as the superuser, whom permission
// bits do not keep out, in a child process that enters directory and then
// becomes the user nobody (65534) before it opens anything, so that the
// directories above need not be open to nobody; else in this process.
std::string CheckLinesAsAnOrdinaryUser(const std::string& directory) {
  if (geteuid() != 0) return CheckLines(directory);
  std::array<int, 2> pipeEnds{};
  if (pipe(pipeEnds.data()) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    constexpr uid_t kNobody = 65534;
    if (chdir(directory.c_str()) != 0 || setgroups(0, nullptr) != 0 ||
        setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0) {
      _exit(2);
    }
    const std::string lines = CheckLines(".");
    const bool written =
        write(pipeEnds[1], lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
    _exit(written ? 0 : 3);
  }
  close(pipeEnds[1]);
  std::string lines;
  std::array<char, 4096> buffer{};
  for (ssize_t got = 0; (got = read(pipeEnds[0], buffer.data(), buffer.size())) > 0;) {
    lines.append(buffer.data(), static_cast<std::size_t>(got));
  }
  close(pipeEnds[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return "the child failed";
  }
  return lines;
}

TEST_F(MsgDirReportTest, ReportsAFileThatCannotBeRead) {
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir_.File("1.msg").c_str(), 0), 0);
  EXPECT_EQ(CheckLinesAsAnOrdinaryUser(dir_.path()),
            "file abc.msg: name is no message number\n"
            "file 1.msg: unreadable: Permission denied\n"
            "file 3.msg: short file: 100 of 190 header bytes\n"
            "file 4.msg: another file holds message 4 too\n"
            "file 5.msg: not a regular file\n");
}

TEST_F(MsgDirReportTest, DescribesNumbersAndSize) {
  std::unique_ptr<MsgBase> base = Open();
  ASSERT_NE(base, nullptr);
  BaseFacts facts;
  base->Describe(facts);
  // Messages are the numbers that have a file (4 once, whichever file
  // holds it); 2 is a gap, no deleted message.
  const std::string bytes = std::to_string(2 * kMessage.size() + 100) + " bytes";
  const BaseFacts want = {
      {"format", "message directory"},
      {"directory", dir_.path()},
      {"size", bytes},
      {"messages", "3"},
      {"live", "3"},
      {"lowest", "1"},
      {"highest", "4"},
      {"gaps", "1"},
  };
  EXPECT_EQ(facts, want);
}

TEST(MsgDirReportEmptyTest, DescribesAnEmptyDirectory) {
  TempDir dir;
  std::unique_ptr<MsgBase> base = OpenBase("#" + dir.path(), kDenyWrite, BaseAccess::kReadOnly);
  ASSERT_NE(base, nullptr);
  BaseFacts facts;
  base->Describe(facts);
  ASSERT_EQ(facts.size(), 8U);
  EXPECT_EQ(facts[3], (BaseFact{"messages", "0"}));
  EXPECT_EQ(facts[5], (BaseFact{"lowest", "none"}));
  EXPECT_EQ(facts[6], (BaseFact{"highest", "none"}));
  EXPECT_EQ(facts[7], (BaseFact{"gaps", "0"}));
  BaseProblems problems;
  EXPECT_TRUE(base->Check(problems));
  EXPECT_TRUE(problems.empty());
}

}  // namespace
}  // namespace quib
