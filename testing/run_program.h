// Runs a program as a child process and captures what it prints, for tests
// that check a command-line tool from the outside.
#ifndef KIP_TESTING_RUN_PROGRAM_H_
#define KIP_TESTING_RUN_PROGRAM_H_

#include <string>
#include <vector>

namespace quib::testing {

struct ProgramResult {
  int exitCode = -1;  // the exit code, or -1 when the program did not exit normally
  std::string out;    // standard output
  std::string err;    // standard error
};

// Runs program with args (argv[1]...) in directory cwd (empty: the current
// one) and waits for it to end.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd = "");

// Path of the kip binary built with the tests.
std::string KipBinary();

}  // namespace quib::testing

#endif  // KIP_TESTING_RUN_PROGRAM_H_
