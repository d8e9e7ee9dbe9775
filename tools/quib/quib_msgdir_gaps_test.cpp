// quib over message directories as other programs leave them: a message
// file that another program holds locked, and numbers without a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "testing/fixtures.h"
#include "testing/run_program.h"
#include "testing/tool_bases.h"
#include "tools/common/exit_codes.h"

namespace quib::cli {
namespace {

using testing::ProgramResult;
using testing::ReadFile;
using testing::RunQuib;
using testing::TempDir;

// Writes messages 1 to 3 into the directory base at dir, message n with
// subject "Message n" and origin "BBS n".
bool WriteThreeMessages(const std::string& dir) {
  std::unique_ptr<MsgBase> base = OpenBase("#" + dir, kDenyAll);
  if (base == nullptr) return false;
  for (int n = 1; n <= 3; ++n) {
    auto r = std::make_unique<MsgRecord>();
    testing::FillToolMessage(2, *r);
    r->subject = "Message " + std::to_string(n);
    r->origin = "BBS " + std::to_string(n);
    if (base->WriteMsg(r.get(), n) != kStatusOk) return false;
  }
  return true;
}

// An exclusive flock() on path through a descriptor of this process, as
// another program keeps a message file it works on: quib, another process,
// cannot have even a shared lock while it is held.
class FileLock {
 public:
  explicit FileLock(const std::string& path)
      : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)),
        held_(fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0) {}
  ~FileLock() {
    if (fd_ >= 0) close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  [[nodiscard]] bool held() const { return held_; }

 private:
  int fd_;
  bool held_;
};

TEST(QuibMsgDirGapsTest, AMessageFileLockedByAnotherProgramIsReportedNeverLeftOut) {
  TempDir dir;
  const std::string base = dir.File("area");
  ASSERT_TRUE(WriteThreeMessages(base));
  const std::string file = base + "/2.msg";
  const std::string locked = "message 2 (" + file + "): locked by another program";
  struct Case {
    std::vector<std::string> args;
    std::string err;     // what standard error holds
    std::string out;     // a part of standard output
    std::string notOut;  // what standard output must not hold
  };
  const std::vector<Case> cases = {
      // The copy stops at the locked message: the one before is copied.
      {{"copy", base, "jam:" + dir.File("copy")},
       "quib: " + base + ": " + locked + "; stopped: copy from message 2 on again later\n",
       "copied 1 message\n",
       "Message 2"},
      {{"list", base}, "quib: " + base + ": " + locked + "\n", "Message 3", "(deleted)"},
      {{"show", base, "2"}, "quib: " + base + ": " + locked + "\n", "", "no such message"},
      {{"show", base, "1-"}, "quib: " + base + ": " + locked + "\n", "Message 3", "Message 2"},
      // The others' origins are stored; the run says the list lacks one.
      {{"origins", base, "--into", dir.File("origins.txt")},
       "quib: " + base + ": " + locked + ": its origin is not in the list\n",
       "2 origins, 2 new",
       ""},
      {{"check", base}, "", base + ": file 2.msg: locked by another program\n", "no problems"},
      {{"delete", base, "1-3"}, "quib: " + base + ": " + locked + "\n", "", "deleted"},
  };
  const FileLock lock(file);
  ASSERT_TRUE(lock.held());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args[1 + (c.args.size() > 2 ? 1 : 0)]);
    const ProgramResult r = RunQuib(c.args);
    EXPECT_EQ(r.exitCode, kip::kExTempFail) << r.out << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    if (!c.notOut.empty()) {
      EXPECT_EQ(r.out.find(c.notOut), std::string::npos) << r.out;
    }
  }
  EXPECT_EQ(ReadFile(dir.File("origins.txt")), "BBS 1\r\nBBS 3\r\n");
  const ProgramResult copied = RunQuib({"list", "jam:" + dir.File("copy")});
  EXPECT_NE(copied.out.find("Message 1"), std::string::npos) << copied.out;
  EXPECT_EQ(copied.out.find("Message 3"), std::string::npos) << copied.out;
  // info does not wait, and does not count the locked message as live.
  const ProgramResult info = RunQuib({"info", base});
  EXPECT_EQ(info.exitCode, kip::kExOk);
  EXPECT_NE(info.out.find("messages:  3\nlive:      2\nlocked:    1\n"), std::string::npos)
      << info.out;
  EXPECT_EQ(access(file.c_str(), F_OK), 0);
}

TEST(QuibMsgDirGapsTest, NumbersWithoutAFileAreNoMessages) {
  TempDir dir;
  const std::string base = dir.File("area");
  ASSERT_TRUE(WriteThreeMessages(base));
  ASSERT_EQ(rename((base + "/1.msg").c_str(), (base + "/5000.msg").c_str()), 0);
  ASSERT_EQ(rename((base + "/3.msg").c_str(), (base + "/5003.msg").c_str()), 0);
  ASSERT_EQ(unlink((base + "/2.msg").c_str()), 0);
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
  };
  const std::string first = "  5000  ";
  const std::vector<Case> cases = {
      {{"show", base, "5001"},
       kip::kExDataErr,
       "",
       "quib: " + base + ": message 5001: no such message\n"},
      {{"list", base, "5001"}, kip::kExOk, "", ""},
      {{"copy", "-q", base, "jam:" + dir.File("copy")}, kip::kExOk, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const ProgramResult r = RunQuib(c.args);
    EXPECT_EQ(r.exitCode, c.code) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  const ProgramResult list = RunQuib({"list", base});
  EXPECT_EQ(list.exitCode, kip::kExOk) << list.err;
  ASSERT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 2) << list.out;
  EXPECT_EQ(list.out.find(first), 0U) << list.out;
  EXPECT_NE(list.out.find("\n  5003  "), std::string::npos) << list.out;
  const ProgramResult shown = RunQuib({"show", base, "4990-5010"});
  EXPECT_EQ(shown.exitCode, kip::kExOk) << shown.err;
  EXPECT_NE(shown.out.find("Message 3"), std::string::npos);
  const ProgramResult info = RunQuib({"info", base});
  EXPECT_NE(
      info.out.find("messages:  2\nlive:      2\nlowest:    5000\nhighest:   5003\ngaps:      2\n"),
      std::string::npos)
      << info.out;
  EXPECT_EQ(info.out.find("deleted"), std::string::npos) << info.out;
  EXPECT_EQ(RunQuib({"list", "jam:" + dir.File("copy")}).out.find("     3  "), std::string::npos);
}

}  // namespace
}  // namespace quib::cli
