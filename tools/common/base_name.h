// Naming a base on a command line: a format word or the path itself says
// which format a base is in, and the result is the library's identifier.
//
//   pkt:FILE  msg:DIR  jam:PATH  squish:PATH     the format named (either case)
//   a directory                                  message directory
//   .pkt  (any case)                             packet
//   .jhr .jdt .jdx  (any case)                   JAM
//   .sqd .sqi  (any case)                        Squish
//   PATH with PATH.jhr / PATH.sqd beside it      JAM / Squish
//   a path ending in '/'                         message directory
//   a file whose header says packet type 2       packet
//   !PATH $PATH #PATH PPATH (or F, J, S)         the library's own identifiers
//
// The rows are tried in this order. The library's identifiers are only
// taken when the whole argument is not itself a base by the rows above it:
// '!', '$' and '#' always, a type letter only when what follows it names
// something that is there.
#ifndef KIP_TOOLS_COMMON_BASE_NAME_H_
#define KIP_TOOLS_COMMON_BASE_NAME_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/msgbase.h"

namespace kip {

enum class BaseFormat : std::uint8_t { kUnknown, kPacket, kMsgDir, kJam, kSquish };

// "packet", "message directory", "JAM", "Squish"; "unknown".
std::string_view FormatName(BaseFormat format);

struct BaseName {
  BaseFormat format = BaseFormat::kUnknown;
  // The base's path: the packet file, the directory, the JAM or Squish path
  // with or without extension.
  std::string path;
  // The type character and path (a JAM or Squish path without its
  // extension), for OpenBase; empty when format is unknown.
  std::string identifier;
  // True when a file or directory of the base is there.
  bool present = false;
};

// The base that argument names; format kUnknown when no row of the table
// above applies.
BaseName NameBase(std::string_view argument);

// The files of a base that are there (the packet, the directory, the JAM
// or Squish files), for telling whether another path is one of them.
std::vector<std::string> PresentFiles(const BaseName& base);

// The exit code for a base that OpenBase did not give (exit_codes.h):
// missing 66, locked 75, damaged or of a format not built 65, unreadable 74,
// not created 73.
int ExitCodeFor(quib::OpenFailure failure);
// What went wrong, as one lower-case phrase: "no such base", "locked by
// another program", ...
std::string FailureText(quib::OpenFailure failure, BaseFormat format);

}  // namespace kip

#endif  // KIP_TOOLS_COMMON_BASE_NAME_H_
