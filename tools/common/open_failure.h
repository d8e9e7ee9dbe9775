// What the tools say and how they exit when OpenBase gives no base.
#ifndef KIP_TOOLS_COMMON_OPEN_FAILURE_H_
#define KIP_TOOLS_COMMON_OPEN_FAILURE_H_

#include <string>

#include "msgbase/base_format.h"
#include "msgbase/msgbase.h"

namespace kip {

// The exit code for a base that OpenBase did not give (exit_codes.h):
// missing 66, locked 75, damaged or of a format not built 65, unreadable 74,
// not created 73.
int ExitCodeFor(quib::OpenFailure failure);
// What went wrong, as one lower-case phrase: "no such base", "locked by
// another program", ...
std::string FailureText(quib::OpenFailure failure, const quib::FormatDescriptor* format);

}  // namespace kip

#endif  // KIP_TOOLS_COMMON_OPEN_FAILURE_H_
