#include "msgbase/platform/run_error.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <utility>

#include "testing/fixtures.h"

namespace quib {
namespace {

// Runs RunError(code) in a child whose standard error goes to a file; returns
// the exit code and what was printed.
std::pair<int, std::string> ReportOf(int code, const std::string& errFile) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (std::freopen(errFile.c_str(), "w", stderr) == nullptr) _exit(126);
    RunError(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testing::ReadFile(errFile)};
}

TEST(RunErrorTest, ReportNamesTheErrorAndAnAddressThatAddr2lineResolves) {
  testing::TempDir dir;
  const auto [exitCode, report] = ReportOf(kErrRangeCheck, dir.File("err"));
  EXPECT_EQ(exitCode, kErrRangeCheck);
  std::smatch m;
  const std::regex kReport(
      "^\nWarning! Please report to [^\n]+!!!\nFound bug number 213 at ([0-9A-F]{8})\n$");
  ASSERT_TRUE(std::regex_match(report, m, kReport)) << report;

  // The offset points into this file, at the call in ReportOf.
  const std::string command = "addr2line -e /proc/" + std::to_string(getpid()) + "/exe " +
                              m[1].str() + " > " + dir.File("where") + " 2>&1";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "addr2line is not available";
  EXPECT_NE(testing::ReadFile(dir.File("where")).find("run_error_test.cpp"), std::string::npos)
      << testing::ReadFile(dir.File("where"));
}

}  // namespace
}  // namespace quib
