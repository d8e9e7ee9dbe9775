// The quib command line: commands, their options and help, parsed with
// CLI11 and handed to the commands (commands.h).
#ifndef KIP_TOOLS_QUIB_QUIB_CLI_H_
#define KIP_TOOLS_QUIB_QUIB_CLI_H_

namespace quib::cli {

// Runs quib over the command line (argv[0] is the program) and returns the
// exit code: help and version 0, a wrong command line 64 (the error on
// standard error), otherwise the command's.
int RunQuib(int argc, const char* const* argv);

}  // namespace quib::cli

#endif  // KIP_TOOLS_QUIB_QUIB_CLI_H_
