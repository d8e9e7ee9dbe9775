// Runs a program as a child process and captures what it prints, for tests
// that check a command-line tool from the outside.
#ifndef KIP_TESTING_RUN_PROGRAM_H_
#define KIP_TESTING_RUN_PROGRAM_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "testing/fixtures.h"

namespace quib::testing {

struct ProgramResult {
  int exitCode = -1;  // the exit code, or -1 when the program did not exit normally
  int signal = 0;     // the signal that ended the program; 0 when it exited
  std::string out;    // standard output
  std::string err;    // standard error
};

// A program started as a child process, running while the test goes on.
class StartedProgram {
 public:
  // Starts program with args (argv[1]...) in directory cwd (empty: the
  // current one).
  StartedProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::string& cwd = "");
  // Waits for the program unless Wait did.
  ~StartedProgram();
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  // The child's process id; -1 when it could not be started.
  [[nodiscard]] pid_t pid() const { return pid_; }
  // Waits for the program to end and gives what it printed; call it once.
  ProgramResult Wait();
  // What the program printed to standard output so far.
  [[nodiscard]] std::string OutSoFar() const;

 private:
  TempDir capture_;  // the child's output goes to files here, so it never blocks
  pid_t pid_ = -1;
};

// Runs program with args (argv[1]...) in directory cwd (empty: the current
// one) and waits for it to end.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd = "");

// Runs the quib binary built with the tests with args, in cwd (empty: the
// current directory).
ProgramResult RunQuib(const std::vector<std::string>& args, const std::string& cwd = "");

// Path of the kip binary built with the tests.
std::string KipBinary();
// Path of the quib binary built with the tests.
std::string QuibBinary();

}  // namespace quib::testing

#endif  // KIP_TESTING_RUN_PROGRAM_H_
