// The fatal-error report: programming errors and exhausted resources end the
// program at once with a run-time error number as exit code.
#ifndef KIP_MSGBASE_PLATFORM_RUN_ERROR_H_
#define KIP_MSGBASE_PLATFORM_RUN_ERROR_H_

namespace quib {

// Run-time error numbers.
inline constexpr int kErrHeapOverflow = 203;  // heap exhausted
inline constexpr int kErrAbstractCall = 211;  // abstract MsgBase operation called
inline constexpr int kErrRangeCheck = 213;    // list index out of range
inline constexpr int kErrCollectionOverflow = 214;

// Writes the report to standard error and exits with code; when threads
// call it at once, one reports and the others wait for the end. The report
// gives the address of the call to RunError as an offset from the start of
// the executable image (eight upper-case hex digits), ready for addr2line:
//
//   Warning! Please report to <address>!!!
//   Found bug number <code> at <offset>
[[noreturn]] void RunError(int code);

// The same report for a code address the caller already has (for example the
// return address of an operator new that found no memory).
[[noreturn]] void RunErrorAt(int code, const void* codeAddress);

}  // namespace quib

#endif  // KIP_MSGBASE_PLATFORM_RUN_ERROR_H_
