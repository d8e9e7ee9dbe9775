/*
 * Translates a quib::OpenFailure into an exit code from exit_codes.h and into one lower-case
 * phrase for messages.
 */
#include "tools/common/open_failure.h"

#include "tools/common/exit_codes.h"

namespace kip {

// Both format failures break out of the switch to the data-error code. The return after the switch
// also catches any value outside the listed cases.
int ExitCodeFor(quib::OpenFailure failure) {
  switch (failure) {
    case quib::OpenFailure::kNone:
      return kExOk;
    case quib::OpenFailure::kMissing:
      return kExNoInput;
    case quib::OpenFailure::kLocked:
      return kExTempFail;
    case quib::OpenFailure::kUnreadable:
      return kExIoErr;
    case quib::OpenFailure::kNotCreated:
      return kExCantCreat;
    case quib::OpenFailure::kUnknownFormat:
    case quib::OpenFailure::kDamaged:
      break;
  }
  return kExDataErr;
}

std::string FailureText(quib::OpenFailure failure, const quib::FormatDescriptor* format) {
  // The name is built before the switch, although only kUnknownFormat uses it.
  const std::string name(quib::FormatName(format));
  switch (failure) {
    case quib::OpenFailure::kNone:
      return "";
    case quib::OpenFailure::kUnknownFormat:
      return "this build cannot read " + name + " bases";
    case quib::OpenFailure::kMissing:
      return "no such base";
    case quib::OpenFailure::kLocked:
      return "locked by another program";
    // With no format known, the phrase becomes "not a base, or damaged".
    case quib::OpenFailure::kDamaged:
      // "not a packet", "not a message directory", "not a JAM base".
      return "not a " + std::string(format != nullptr ? format->noun : "base") + ", or damaged";
    case quib::OpenFailure::kUnreadable:
      return "cannot open the base's files";
    case quib::OpenFailure::kNotCreated:
      return "cannot create the base";
  }
  // Reached only for a value outside the enum's listed cases.
  return "";
}

}  // namespace kip
