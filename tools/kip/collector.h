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

// Runs kip over the command line (argv[0] is the program) and returns the
// exit code. Progress goes to standard output.
int RunCollector(int argc, const char* const* argv);

// Adds the cleaned origins of every message of the packet at path to set and
// prints its "processing packet [...]... " line with the outcome word.
void ProcessPacket(std::string_view path, OriginSet& set);

}  // namespace kip

#endif  // KIP_TOOLS_KIP_COLLECTOR_H_
