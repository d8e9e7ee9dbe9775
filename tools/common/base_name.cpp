/*
 * Turns a command-line argument into a BaseName. A leading format word is tried first, then the
 * path's own shape and contents, then a leading type character, and Named builds the library
 * identifier and checks presence. Named strips a JAM or Squish extension to get the stem.
 * PresentFiles lists the files beside that stem, with extensions in either case, and the same list
 * sets present. FormatName, ExitCodeFor and FailureText turn a format and an OpenFailure into
 * words and sysexits codes for the tools' messages.
 */
#include "tools/common/base_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <span>

#include "msgbase/paths.h"
#include "msgbase/utils.h"
#include "tools/common/exit_codes.h"

namespace kip {
namespace {

struct FormatWord {
  std::string_view word;  // upper case, with its colon
  BaseFormat format;
};
// The longest word, "SQUISH:", is seven characters, which is why NameBase upper-cases only the
// first seven characters of the argument before comparing.
constexpr std::array<FormatWord, 4> kFormatWords = {{{"PKT:", BaseFormat::kPacket},
                                                     {"MSG:", BaseFormat::kMsgDir},
                                                     {"JAM:", BaseFormat::kJam},
                                                     {"SQUISH:", BaseFormat::kSquish}}};

// The extensions of the files of a JAM and of a Squish base, lower case.
constexpr std::array<std::string_view, 4> kJamExts = {"jhr", "jdt", "jdx", "jlr"};
constexpr std::array<std::string_view, 3> kSquishExts = {"sqd", "sqi", "sql"};

// Only ASCII a to z change, so the result does not depend on the locale as toupper's would.
char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}

std::string Upper(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    c = UpperAscii(c);
  return result;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// True when path is a regular file whose first bytes are a packet header
// of packet type 2.
bool HoldsPacketHeader(const std::string& path) {
  if (!quib::FileExists(path)) return false;
  // O_NONBLOCK keeps open from waiting should the path be a FIFO with no writer.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  std::array<unsigned char, 20> head{};
  const ssize_t got = pread(fd, head.data(), head.size(), 0);
  close(fd);
  // The type is the two bytes at offset 18, which must be 2 and then 0; a read of fewer than 20
  // bytes, as from a short file, gives false.
  constexpr std::size_t kTypeOffset = 18;
  return got == static_cast<ssize_t>(head.size()) && head[kTypeOffset] == 2 &&
         head[kTypeOffset + 1] == 0;
}

BaseFormat FormatOfExtension(std::string_view path) {
  // Compared in upper case, so .pkt, .PKT and .Pkt all match; .jlr and .sql are not listed, so a
  // path ending in them is not placed by its extension.
  const std::string ext = Upper(quib::ExtOf(path));
  if (ext == "PKT") return BaseFormat::kPacket;
  if (ext == "JHR" || ext == "JDT" || ext == "JDX") return BaseFormat::kJam;
  if (ext == "SQD" || ext == "SQI") return BaseFormat::kSquish;
  return BaseFormat::kUnknown;
}

// path without the extension of a JAM or Squish file.
std::string StemOf(std::string_view path, BaseFormat format) {
  if (FormatOfExtension(path) == format) {
    // Drops the dot and the extension: "ru.linux.chainik.sqd" has the 3-character extension "sqd",
    // so 4 characters are cut, giving "ru.linux.chainik". A path without one of the format's
    // extensions is kept whole, which is how "area" names a JAM base.
    return std::string(path.substr(0, path.size() - quib::ExtOf(path).size() - 1));
  }
  return std::string(path);
}

// The files stem + "." + ext that are there, ext in lower or upper case.
std::vector<std::string> FilesBeside(const std::string& stem,
                                     std::span<const std::string_view> exts) {
  std::vector<std::string> files;
  for (std::string_view ext : exts) {
    // Lower case is tried before upper for each extension, and the extensions in their array
    // order, so area.jhr and area.JDT come back as jhr, then JDT.
    for (const std::string& name : {stem + "." + std::string(ext), stem + "." + Upper(ext)}) {
      if (quib::PathPresent(name)) files.push_back(name);
    }
  }
  return files;
}

std::span<const std::string_view> ExtsOf(BaseFormat format) {
  if (format == BaseFormat::kJam) return kJamExts;
  if (format == BaseFormat::kSquish) return kSquishExts;
  return {};
}

bool StemHas(const std::string& stem, std::string_view ext) {
  const std::array<std::string_view, 1> one = {ext};
  return !FilesBeside(stem, one).empty();
}

char TypeChar(BaseFormat format) {
  switch (format) {
    case BaseFormat::kPacket:
      return 'P';
    case BaseFormat::kMsgDir:
      return '#';
    case BaseFormat::kJam:
      return '!';
    case BaseFormat::kSquish:
      return '$';
    case BaseFormat::kUnknown:
      break;
  }
  // Only kUnknown gets here, and Named is only given a known format in this file, so an identifier
  // always starts with a real type character.
  return 0;
}

BaseName Named(BaseFormat format, std::string_view path) {
  BaseName base;
  base.format = format;
  base.path = path;
  // A JAM or Squish base is named by its stem: the library would take
  // everything from the first dot of a name with such an extension for
  // one, and a stem may hold dots of its own (ru.linux.chainik.sqd).
  const bool stem = format == BaseFormat::kJam || format == BaseFormat::kSquish;
  base.identifier.assign(1, TypeChar(format));
  base.identifier += stem ? StemOf(path, format) : base.path;
  // present comes from the same list PresentFiles gives, so a JAM base counts as present once any
  // one of its four files is there.
  base.present = !PresentFiles(base).empty();
  return base;
}

// The format a plain path names, or kUnknown.
BaseFormat FormatOfPath(const std::string& path) {
  // The rows run in the order of the table in base_name.h: a directory wins over an extension, so
  // a directory named dir.pkt is a message directory.
  if (IsDirectory(path)) return BaseFormat::kMsgDir;
  if (const BaseFormat byExt = FormatOfExtension(path); byExt != BaseFormat::kUnknown) {
    return byExt;
  }
  if (StemHas(path, "jhr")) return BaseFormat::kJam;
  if (StemHas(path, "sqd")) return BaseFormat::kSquish;
  // path is never empty here, because NameBase returns before calling FormatOfPath on an empty
  // argument, so back() has a character to read.
  if (path.back() == '/') return BaseFormat::kMsgDir;
  // Last, as the only row that opens and reads the file.
  if (HoldsPacketHeader(path)) return BaseFormat::kPacket;
  return BaseFormat::kUnknown;
}

// The format of the library's type character c; kUnknown for any other.
BaseFormat FormatOfTypeChar(char c) {
  // Letters match in either case, so "j" works like "J"; '#', '!' and '$' are the characters
  // TypeChar gives back.
  switch (UpperAscii(c)) {
    case 'P':
      return BaseFormat::kPacket;
    case 'F':
    case '#':
      return BaseFormat::kMsgDir;
    case 'J':
    case '!':
      return BaseFormat::kJam;
    case 'S':
    case '$':
      return BaseFormat::kSquish;
    default:
      return BaseFormat::kUnknown;
  }
}

}  // namespace

std::string_view FormatName(BaseFormat format) {
  switch (format) {
    case BaseFormat::kPacket:
      return "packet";
    case BaseFormat::kMsgDir:
      return "message directory";
    case BaseFormat::kJam:
      return "JAM";
    case BaseFormat::kSquish:
      return "Squish";
    case BaseFormat::kUnknown:
      break;
  }
  return "unknown";
}

BaseName NameBase(std::string_view argument) {
  // Seven characters cover "SQUISH:"; a shorter argument gives a shorter string, and starts_with
  // then fails for the longer words.
  const std::string upper = Upper(argument.substr(0, 7));
  for (const FormatWord& word : kFormatWords) {
    if (upper.starts_with(word.word)) {
      const std::string_view path = argument.substr(word.word.size());
      // A word with nothing after it, as in "pkt:", names no base: format kUnknown, identifier
      // empty, present false.
      if (path.empty()) return {};
      return Named(word.format, path);
    }
  }
  if (argument.empty()) return {};
  const std::string path(argument);
  if (const BaseFormat format = FormatOfPath(path); format != BaseFormat::kUnknown) {
    return Named(format, path);
  }
  // Reached only when the whole argument names no base as a path, so "Pfoo" then tries "foo" as a
  // packet.
  const BaseFormat typed = FormatOfTypeChar(argument[0]);
  const std::string_view rest = argument.substr(1);
  if (typed != BaseFormat::kUnknown && !rest.empty()) {
    const bool symbol = argument[0] == '!' || argument[0] == '$' || argument[0] == '#';
    BaseName base = Named(typed, rest);
    // A symbol character is taken even when nothing is there, so "$none" can name a base not yet
    // made; a letter is taken only when the rest is present, else the argument falls through to
    // kUnknown.
    if (symbol || base.present) return base;
  }
  // No row applies: format and identifier stay empty, but present still tells whether anything is
  // at path, as for a plain text file.
  BaseName unknown;
  unknown.path = path;
  unknown.present = quib::PathPresent(path);
  return unknown;
}

std::vector<std::string> PresentFiles(const BaseName& base) {
  if (base.format == BaseFormat::kJam || base.format == BaseFormat::kSquish) {
    return FilesBeside(StemOf(base.path, base.format), ExtsOf(base.format));
  }
  // A packet or message directory is its single path; kUnknown has no files.
  if (base.format != BaseFormat::kUnknown && quib::PathPresent(base.path)) return {base.path};
  return {};
}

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
  // kUnknownFormat, kDamaged and any value outside the enum all end here, giving 65.
  return kExDataErr;
}

std::string FailureText(quib::OpenFailure failure, BaseFormat format) {
  const std::string name(FormatName(format));
  switch (failure) {
    case quib::OpenFailure::kNone:
      return "";
    case quib::OpenFailure::kUnknownFormat:
      return "this build cannot read " + name + " bases";
    case quib::OpenFailure::kMissing:
      return "no such base";
    case quib::OpenFailure::kLocked:
      return "locked by another program";
    case quib::OpenFailure::kDamaged:
      // "not a packet", "not a message directory", "not a JAM base".
      return "not a " + name +
             (format == BaseFormat::kJam || format == BaseFormat::kSquish ? " base" : "") +
             ", or damaged";
    case quib::OpenFailure::kUnreadable:
      return "cannot open the base's files";
    case quib::OpenFailure::kNotCreated:
      return "cannot create the base";
  }
  return "";
}

}  // namespace kip
