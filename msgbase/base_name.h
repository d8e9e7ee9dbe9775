// Naming a base: a scheme or the path itself says which format a base is
// in. The tools, the library's callers and OpenBase share this one naming.
//
//   pkt:FILE  msg:DIR  jam:PATH  squish:PATH     the format named (either case)
//   a directory with *.msg files or no files     message directory
//   .pkt  (either case)                          packet
//   .jhr .jdt .jdx  (either case)                JAM
//   .sqd .sqi  (either case)                     Squish
//   PATH with PATH.jhr / PATH.sqd beside it      JAM / Squish
//   a path ending in '/'                         message directory
//   a file whose header says packet type 2       packet
//   !PATH $PATH #PATH PPATH (or F, J, S)         the library's own identifiers
//
// The rows are tried in this order. The library's identifiers are only
// taken when the whole name is not itself a base by the rows above it:
// '!', '$' and '#' always, a type letter only when what follows it names
// something that is there. A JAM or Squish base is named by its stem, which
// may hold dots of its own (ru.linux.chainik.sqd names ru.linux.chainik).
// A name that no row fits names no format; so does a directory that holds
// other files but no *.msg file (a directory of packets or of JAM and
// Squish bases), unless it is named msg:DIR.
#ifndef KIP_MSGBASE_BASE_NAME_H_
#define KIP_MSGBASE_BASE_NAME_H_

#include <string>
#include <string_view>
#include <vector>

#include "msgbase/base_format.h"

namespace quib {

struct BaseName {
  // The format; null when the name tells none.
  const FormatDescriptor* format = nullptr;
  // The base's path as named: the packet file, the directory, the JAM or
  // Squish path with or without extension.
  std::string path;
  // Where the base is: the packet file, the directory, or the JAM or Squish
  // stem without extension. Empty when format is null.
  std::string basePath;
  // The library's identifier of the base: the format's symbol (its letter
  // when it has none) followed by basePath. Empty when format is null.
  std::string identifier;
  // True when a file or directory of the base is there.
  bool present = false;
};

// The base that name names; format null when no row of the table above
// applies (path then holds the name, and present says whether something is
// there).
BaseName NameBase(std::string_view name);

// What OpenBase and the pack functions open for name: NameBase's base,
// except when nothing of that base is there and name starts with a type
// letter or symbol followed by a path: then name is the library's
// identifier (the letter, then the path) when that base is there, when
// NameBase finds no format in name, when it starts with a symbol, or when
// the directory of the path it
// names is not there either ("P/tmp/new.pkt" is the packet /tmp/new.pkt,
// "!base.jdt" the JAM base "base"). A scheme name is always NameBase's.
// Empty names, and names that tell no format this way, give a null format.
BaseName ResolveBaseName(std::string_view name);

// The JAM and Squish bases whose files are in directory, as scheme names
// ("jam:DIR/area"), sorted: what a user who named the directory may have
// meant.
std::vector<std::string> BasesInDirectory(const std::string& directory);

// The files of a base that are there (the packet, the directory, the JAM
// or Squish files).
std::vector<std::string> PresentFiles(const BaseName& base);

}  // namespace quib

#endif  // KIP_MSGBASE_BASE_NAME_H_
