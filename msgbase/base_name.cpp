/*
 * Turns a name that a user gives into a BaseName. NameBase tries a format scheme prefix first. It
 * then tries what the path shows: a directory that may hold messages, a known extension, a marked
 * file beside a stem, a trailing slash, or a format's own recogniser. The library's
 * letter-or-symbol identifier comes last. ResolveBaseName may prefer that identifier reading when
 * nothing of NameBase's base is there. Named fills each BaseName that has a format: it strips the
 * format's extension for basePath, builds the identifier and asks the format which files exist.
 */
#include "msgbase/base_name.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "msgbase/platform/paths.h"
#include "msgbase/platform/utils.h"

namespace quib {
namespace {

bool IsDirectory(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a directory counts as a directory here.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The names of the entries of directory, without "." and ".."; empty when
// it cannot be read.
std::vector<std::string> EntriesOf(const std::string& directory) {
  std::vector<std::string> names;
  // The deleter closes the handle on every return; a failed opendir yields a null pointer and an
  // empty list.
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(directory.c_str()), closedir);
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link is not a regular file and MayHoldMessages
  // skips it rather than counting it as another file.
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view tail) {
  if (text.size() < tail.size()) return false;
  // Compares only the last tail.size() characters and folds ASCII A–Z alone; "1.MSG" against
  // ".msg" compares ".MSG" and matches.
  return std::equal(tail.begin(), tail.end(), text.end() - static_cast<std::ptrdiff_t>(tail.size()),
                    [](char a, char b) {
                      const auto lower = [](char c) {
                        return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
                      };
                      return lower(a) == lower(b);
                    });
}

// True when the directory may be a message directory: it holds a *.msg
// file, or no file at all besides hidden ones and last-read files. A
// directory of packets or of JAM and Squish bases is none.
bool MayHoldMessages(const std::string& directory) {
  bool otherFiles = false;
  for (const std::string& name : EntriesOf(directory)) {
    // One *.msg entry decides at once, even after other files were seen.
    if (EndsWithIgnoringCase(name, ".msg")) return true;
    // Hidden entries, last-read files and anything that is not a regular file (subdirectories,
    // links) never count against the directory.
    if (name.front() == '.' || EndsWithIgnoringCase(name, "lastread") ||
        !IsRegularFile(AddTrailingSlash(directory) + name)) {
      continue;
    }
    otherFiles = true;
  }
  // An empty or unreadable directory has no other files, so it may hold messages.
  return !otherFiles;
}

// path without the extension that names a base of format, when it has one.
std::string StemOf(std::string_view path, const FormatDescriptor& format) {
  // Only a stem-named format whose own extension the path carries loses it. A packet path, or a
  // JAM path ending in ".sqd", is kept whole.
  if (!format.namedByStem || FormatOfExtension(ExtOf(path)) != &format) {
    return std::string(path);
  }
  // The extra 1 drops the dot: "area.jdx" is 8 characters, its extension 3, so the stem is the
  // first 4, "area".
  return std::string(path.substr(0, path.size() - ExtOf(path).size() - 1));
}

BaseName Named(const FormatDescriptor& format, std::string_view path) {
  BaseName base;
  base.format = &format;
  base.path = path;
  base.basePath = StemOf(path, format);
  // The symbol wins over the letter, so "Jarea" and "!area" get the same identifier "!area".
  base.identifier.assign(1, format.symbol != '\0' ? format.symbol : format.letter);
  base.identifier += base.basePath;
  // Presence is asked of basePath, so "new.JHR" with only area files there is not present.
  base.present = !format.presentFiles(base.basePath).empty();
  return base;
}

// The format a plain path names, or null.
const FormatDescriptor* FormatOfPath(const std::string& path) {
  const auto formats = BaseFormats();
  if (IsDirectory(path)) {
    // A directory that fails the check ends the search with no format; its name's extension is
    // never consulted. An empty "dir.pkt" directory is still a message directory.
    if (!MayHoldMessages(path)) return nullptr;
    for (const FormatDescriptor* format : formats) {
      if (format->directory) return format;
    }
  }
  if (const FormatDescriptor* format = FormatOfExtension(ExtOf(path)); format != nullptr) {
    return format;
  }
  for (const FormatDescriptor* format : formats) {
    if (!format->stemMark.empty()) {
      const std::array<std::string_view, 1> mark = {format->stemMark};
      // Finds a stem such as "area" through a file beside it carrying the format's mark, e.g.
      // "area.jhr".
      if (!FilesBesideStem(path, mark).empty()) return format;
    }
  }
  // A trailing slash names a message directory even when the directory does not exist yet.
  if (path.back() == '/') {
    for (const FormatDescriptor* format : formats) {
      if (format->directory) return format;
    }
  }
  for (const FormatDescriptor* format : formats) {
    if (format->recognise != nullptr && format->recognise(path)) return format;
  }
  return nullptr;
}

// The base of a scheme name ("jam:PATH"); format null when name has no
// scheme of a format. empty is set when it has one but no path.
BaseName SchemeName(std::string_view name, bool& schemed) {
  schemed = false;
  const std::size_t colon = name.find(':');
  // No colon, or one at the start, is no scheme.
  if (colon == std::string_view::npos || colon == 0) return {};
  const FormatDescriptor* format = FormatOfScheme(name.substr(0, colon));
  if (format == nullptr) return {};
  schemed = true;
  const std::string_view path = name.substr(colon + 1);
  // "pkt:" sets schemed yet returns no format, so NameBase stops there instead of reading "pkt:"
  // as a path.
  if (path.empty()) return {};
  return Named(*format, path);
}

// The identifier form: a type letter or symbol, then the path.
BaseName LetterName(std::string_view name) {
  // A single character cannot be a letter followed by a path.
  if (name.size() < 2) return {};
  const FormatDescriptor* format = FormatOfLetter(name[0]);
  if (format == nullptr) return {};
  return Named(*format, name.substr(1));
}

bool IsSymbol(char c) {
  for (const FormatDescriptor* format : BaseFormats()) {
    // The '\0' test keeps formats without a symbol from matching a NUL character.
    if (format->symbol != '\0' && c == format->symbol) return true;
  }
  return false;
}

}  // namespace

BaseName NameBase(std::string_view name) {
  bool schemed = false;
  // A scheme name is final, even an empty one.
  if (BaseName base = SchemeName(name, schemed); schemed) return base;
  if (name.empty()) return {};
  const std::string path(name);
  if (const FormatDescriptor* format = FormatOfPath(path); format != nullptr) {
    return Named(*format, path);
  }
  if (BaseName base = LetterName(name);
      base.format != nullptr && (IsSymbol(name[0]) || base.present)) {
    return base;
  }
  BaseName unknown;
  unknown.path = path;
  // With no format, path keeps the name and present still says whether something is there.
  unknown.present = PathPresent(path);
  return unknown;
}

BaseName ResolveBaseName(std::string_view name) {
  BaseName base = NameBase(name);
  if (base.present) return base;
  bool schemed = false;
  SchemeName(name, schemed);
  // Scheme names are never reread as identifiers.
  if (schemed) return base;
  BaseName letter = LetterName(name);
  if (letter.format == nullptr) return base;
  if (letter.present || base.format == nullptr || IsSymbol(name[0])) return letter;
  const std::string directory = DirOf(base.path);
  // For "P/tmp/new.pkt" the path reading is a packet in directory "P/tmp". When that directory is
  // missing, the letter reading (the packet "/tmp/new.pkt") wins.
  return directory.empty() || DirExists(directory) ? base : letter;
}

std::vector<std::string> BasesInDirectory(const std::string& directory) {
  std::vector<std::string> names;
  for (const std::string& entry : EntriesOf(directory)) {
    const std::string ext = ExtOf(entry);
    for (const FormatDescriptor* format : BaseFormats()) {
      // The length test rejects an extension that only ends with the mark. Only the marked file
      // matches, so a base with several files gives one name.
      if (!format->namedByStem || ext.size() != format->stemMark.size() ||
          !EndsWithIgnoringCase(entry, format->stemMark)) {
        continue;
      }
      // Drops the extension and its dot: "b.jhr" gives "b".
      const std::string stem = entry.substr(0, entry.size() - ext.size() - 1);
      names.push_back(std::string(format->scheme) + ":" + AddTrailingSlash(directory) + stem);
    }
  }
  // Sorting whole strings puts every "jam:" name before any "squish:" name, whatever the file
  // names.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> PresentFiles(const BaseName& base) {
  // A name with no format has no files to list.
  if (base.format == nullptr) return {};
  return base.format->presentFiles(base.basePath);
}

}  // namespace quib
