// The kip run: banner, argument check, loading the origin list, scanning the
// packets that match the mask, storing the list and the closing memory figure.
#ifndef KIP_TOOLS_KIP_COLLECTOR_H_
#define KIP_TOOLS_KIP_COLLECTOR_H_

#include <string_view>

#include "tools/common/origin_set.h"

namespace kip {

// Exit codes of a run.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // usage, unreadable list, list not stored

// The most threads -j takes.
inline constexpr unsigned kMaxThreads = 1024;

// The command line: [-j N | -jN] [--] PKTMASK TEXTFILE, the option before,
// between or after the operands.
struct Arguments {
  std::string_view mask;
  std::string_view listPath;
  unsigned threads = 0;  // 0: one per core
};

// Fills args from the command line (argv[0] is the program). False for a
// wrong number of operands, an unknown option or a thread count that is not
// a decimal number from 1 to kMaxThreads.
bool ParseArguments(int argc, const char* const* argv, Arguments& args);

// Runs kip over the command line (argv[0] is the program) and returns the
// exit code. Progress goes to standard output.
int RunCollector(int argc, const char* const* argv);

// Adds the cleaned origins of every message of the packet at path to set.
// False when the packet is not there, cannot be had within the reader's
// wait, or is no packet. Safe to call from several threads at once, each
// with a set of its own.
bool CollectPacket(std::string_view path, OriginSet& set);

// CollectPacket, printing the packet's "processing packet [...]... " line
// with the outcome word.
void ProcessPacket(std::string_view path, OriginSet& set);

}  // namespace kip

#endif  // KIP_TOOLS_KIP_COLLECTOR_H_
