// Exit codes of the tools that follow sysexits, as FidoNet tools on Unix do.
#ifndef KIP_TOOLS_COMMON_EXIT_CODES_H_
#define KIP_TOOLS_COMMON_EXIT_CODES_H_

namespace kip {

inline constexpr int kExOk = 0;
inline constexpr int kExUsage = 64;      // wrong command line
inline constexpr int kExDataErr = 65;    // damaged data, a check found problems
inline constexpr int kExNoInput = 66;    // no such base
inline constexpr int kExCantCreat = 73;  // a base or file cannot be created
inline constexpr int kExIoErr = 74;      // reading or writing failed
inline constexpr int kExTempFail = 75;   // locked by another program: try again later

}  // namespace kip

#endif  // KIP_TOOLS_COMMON_EXIT_CODES_H_
