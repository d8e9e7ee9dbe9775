/*
 * Starts a child process with fork and execv, sending its standard output and error into two files
 * in a private temporary directory, and reads those files back when the caller waits. RunProgram
 * and RunQuib construct a StartedProgram and wait at once. A test that needs the child to keep
 * running holds the object instead, polls OutSoFar and calls Wait itself; the destructor reaps any
 * child that Wait has not.
 */
#include "testing/run_program.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace quib::testing {

StartedProgram::StartedProgram(const std::string& program, const std::vector<std::string>& args,
                               const std::string& cwd) {
  const std::string outPath = capture_.File("out");
  const std::string errPath = capture_.File("err");
  // execv takes non-const char pointers, so argv points into local copies of the strings, which
  // live until execv runs in the child.
  std::vector<char*> argv;
  std::string prog = program;
  argv.push_back(prog.data());
  std::vector<std::string> copies(args);
  for (std::string& a : copies)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child ends with 126 when it cannot open, redirect or change directory, and with 127 when
    // execv returns, so Wait reports these as ordinary exit codes.
    if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) {
      _exit(126);
    }
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execv(prog.c_str(), argv.data());
    _exit(127);
  }
}

StartedProgram::~StartedProgram() {
  if (pid_ > 0) Wait();
}

std::string StartedProgram::OutSoFar() const {
  return ReadFile(capture_.File("out"));
}

ProgramResult StartedProgram::Wait() {
  ProgramResult result;
  int status = 0;
  // After a failed fork pid_ is -1, so nothing is waited for and exitCode keeps -1; the capture
  // files are still read.
  if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) {
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  }
  pid_ = -1;
  result.out = ReadFile(capture_.File("out"));
  result.err = ReadFile(capture_.File("err"));
  return result;
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd) {
  return StartedProgram(program, args, cwd).Wait();
}

ProgramResult RunQuib(const std::vector<std::string>& args, const std::string& cwd) {
  return RunProgram(QuibBinary(), args, cwd);
}

std::string KipBinary() {
  return KIP_BINARY;
}

std::string QuibBinary() {
  return QUIB_BINARY;
}

}  // namespace quib::testing
