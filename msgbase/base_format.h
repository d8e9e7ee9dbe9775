// The storage formats the library knows, one descriptor each, in one table.
//
// Every format describes itself in its own folder (jam_format.cpp, ...):
// the letters and the name it goes by, the files a base of it has, how its
// base is told from a path or from content, how a base object is made, and
// its pack and repair. The factory (OpenBase), the naming of bases
// (base_name.h), pack and repair (base_pack.h) and the tools all work
// through BaseFormats(), so a new format is one descriptor and one row.
#ifndef KIP_MSGBASE_BASE_FORMAT_H_
#define KIP_MSGBASE_BASE_FORMAT_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/base_pack.h"

namespace quib {

class MsgBase;
enum class PackLeftover : std::uint8_t;  // pack_files.h

struct FormatDescriptor {
  // The library's type letter (upper case; either case names the format)
  // and its symbol ('\0' when the format has none): the first character of
  // a base identifier.
  char letter;
  char symbol;
  // The scheme of names such as "jam:/path/area".
  std::string_view scheme;
  // "JAM", "Squish", "packet", "message directory".
  std::string_view name;
  // What a thing of the format is called in "not a ..., or damaged".
  std::string_view noun;

  // The extensions (lower case, without the dot) of the files of a base.
  std::span<const std::string_view> fileExtensions;
  // A path that ends in one of these extensions (either case) names a base
  // of the format: the file itself, or for a stem-named format the base
  // beside it.
  std::span<const std::string_view> namingExtensions;
  // True when a base is named by a stem without extension, its files beside
  // it (JAM, Squish); stemMark is the extension of the file whose presence
  // beside a bare path makes that path a stem of the format.
  bool namedByStem;
  std::string_view stemMark;
  // True when a base is a directory of message files.
  bool directory;
  // True when the format stores reply links (MsgBase::WriteReplyLinks).
  bool keepsReplyLinks;
  // True when echomail is told only by its area tag (a packet's AREA
  // line): echomail without one cannot be written as echomail.
  bool echomailNeedsArea;
  // True when a base has header data of its own: an origin and a
  // destination address and a password (MsgBase::GetOrigAddr to
  // WriteHeaderData), which a packet has.
  bool hasHeaderData;

  // True when the file at path is of the format by its content (a packet
  // by its header); null when content does not tell the format.
  bool (*recognise)(std::string_view path);
  // The files of the base at path (a stem, a file or a directory) that are
  // there.
  std::vector<std::string> (*presentFiles)(std::string_view path);
  // A new, not yet opened base object of the format.
  std::unique_ptr<MsgBase> (*make)();
  // The path that Open and Create of the base object take for the base at
  // path: the stem, the file, or the directory plus its file pattern.
  std::string (*openPath)(std::string_view path);

  // Packing: the files a pack of the base at stem replaces and the file
  // whose first byte is the writer lock; both null when a pack replaces no
  // files.
  std::vector<std::string> (*packFiles)(std::string_view stem);
  std::string (*lockFile)(std::string_view stem);
  // The pack and repair of the base at path (as openPath's argument); null
  // when the format has none. renumber is for formats whose pack numbers
  // messages anew.
  PackResult (*pack)(std::string_view path, bool dryRun, bool renumber);
  PackResult (*repair)(std::string_view path);
  // What an interrupted pack of a format without packFiles left, and its
  // recovery; null for formats whose packs replace files (pack_files.h
  // finds and recovers theirs).
  PackLeftover (*findLeftover)(std::string_view path);
  bool (*recoverLeftover)(std::string_view path);
};

// Every format of this build, in the order naming tries them.
std::span<const FormatDescriptor* const> BaseFormats();

// The format whose letter (either case) or symbol is c; null for none.
const FormatDescriptor* FormatOfLetter(char c);
// The format whose scheme is scheme (either case); null for none.
const FormatDescriptor* FormatOfScheme(std::string_view scheme);
// The format whose naming extensions hold ext (either case); null for none.
const FormatDescriptor* FormatOfExtension(std::string_view ext);

// The name of format, or "unknown" for none.
std::string_view FormatName(const FormatDescriptor* format);

// The files stem + "." + ext that are there, for each of exts in lower and
// in upper case: the files of a stem-named base.
std::vector<std::string> FilesBesideStem(std::string_view stem,
                                         std::span<const std::string_view> exts);

// The path itself, for a format whose base is one file or a stem: its
// directory part with a separator, then its last part.
std::string FilePathForOpen(std::string_view path);

}  // namespace quib

#endif  // KIP_MSGBASE_BASE_FORMAT_H_
