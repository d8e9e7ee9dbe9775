// A FIFO or directory where a file of a base should be: every command that
// reads or packs the base, and kip over packets, refuses it at once instead
// of waiting for a writer that never comes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/fixtures.h"
#include "testing/run_program.h"
#include "testing/tool_bases.h"

namespace quib::cli {
namespace {

using testing::ProgramResult;
using testing::StartedProgram;
using testing::TempDir;
using testing::ToolFormat;
using testing::ToolFormats;

// Far beyond any wait of the programs (a writer's lock is waited for 10
// seconds at most): a program still running then waits for the FIFO.
constexpr auto kHangLimit = std::chrono::seconds(60);

// Runs program with args in cwd; a program that has not ended within
// kHangLimit is killed, and hung is set.
ProgramResult RunBounded(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd, bool& hung) {
  StartedProgram started(program, args, cwd);
  hung = false;
  const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
  while (started.pid() > 0) {
    siginfo_t info{};
    // WNOWAIT leaves the child to Wait.
    if (waitid(P_PID, static_cast<id_t>(started.pid()), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != 0) {
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      hung = true;
      kill(started.pid(), SIGKILL);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return started.Wait();
}

const ToolFormat& Format(const std::string& name) {
  for (const ToolFormat& f : ToolFormats()) {
    if (f.name == name) return f;
  }
  return ToolFormats()[0];
}

enum class Kind { kFifo, kDirectory };

TEST(QuibNonRegularFilesTest, AreRefusedWithoutWaiting) {
  struct Case {
    const char* format;
    const char* file;  // below the test directory
    Kind kind;
    // Every command refuses the base (exit code not 0). Otherwise the file
    // is passed over where it is not needed: a FIFO among message files is
    // no message (its number is listed as one without a message), and a
    // JAM base is read without its lastread file.
    bool refused = true;
  };
  const Case kCases[] = {
      {"jam", "mail.jhr", Kind::kFifo},         {"jam", "mail.jdt", Kind::kFifo},
      {"jam", "mail.jdx", Kind::kFifo},         {"jam", "mail.jlr", Kind::kFifo, false},
      {"jam", "mail.jhr", Kind::kDirectory},    {"squish", "mail.sqd", Kind::kFifo},
      {"squish", "mail.sqi", Kind::kFifo},      {"packet", "mail.pkt", Kind::kFifo},
      {"packet", "mail.pkt", Kind::kDirectory}, {"msgdir", "mail/2.msg", Kind::kFifo, false},
  };
  for (const Case& c : kCases) {
    const ToolFormat& format = Format(c.format);
    SCOPED_TRACE(std::string(c.file) + (c.kind == Kind::kFifo ? " as a FIFO" : " as a directory"));
    TempDir dir;
    ASSERT_TRUE(format.write(dir.File(format.baseName)));
    const std::string file = dir.File(c.file);
    std::filesystem::remove(file);  // the lastread file of JAM is not there yet
    ASSERT_EQ(c.kind == Kind::kFifo ? mkfifo(file.c_str(), 0644) : mkdir(file.c_str(), 0755), 0);
    const std::string base = std::string(format.word) + format.baseName;
    std::vector<std::vector<std::string>> commands = {
        {"list", base}, {"check", base}, {"info", base}, {"origins", base, "--into", "list.txt"}};
    if (std::string(c.format) == "msgdir") {
      commands.push_back({"pack", "--renumber", "--dry-run", base});
    } else if (std::string(c.format) != "packet") {
      commands.push_back({"pack", "--dry-run", base});
      commands.push_back({"pack", base});
    }
    for (const std::vector<std::string>& args : commands) {
      SCOPED_TRACE(args[0]);
      bool hung = false;
      const ProgramResult r = RunBounded(testing::QuibBinary(), args, dir.path(), hung);
      EXPECT_FALSE(hung);
      if (c.refused) {
        EXPECT_NE(r.exitCode, 0) << r.out << r.err;
      } else if (args[0] == "list") {
        EXPECT_EQ(r.exitCode, 0) << r.err;
        if (std::string(c.format) == "msgdir") {
          // A FIFO is no message file: the messages around it are listed
          // and nothing in its place.
          EXPECT_NE(r.out.find("     1  "), std::string::npos) << r.out;
          EXPECT_NE(r.out.find("     3  "), std::string::npos) << r.out;
          EXPECT_EQ(r.out.find("     2  "), std::string::npos) << r.out;
        }
      }
    }
    if (std::string(c.format) == "packet") {
      bool hung = false;
      const ProgramResult r =
          RunBounded(testing::KipBinary(), {"*.pkt", "list.txt"}, dir.path(), hung);
      EXPECT_FALSE(hung);
      EXPECT_NE(r.out.find("failed!"), std::string::npos) << r.out << r.err;
    }
  }
}

}  // namespace
}  // namespace quib::cli
