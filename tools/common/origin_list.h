// The origin list file: one origin text per line, read with any of the line
// ends CR, LF, CR LF and LF CR, written sorted by byte value with CR LF.
#ifndef KIP_TOOLS_COMMON_ORIGIN_LIST_H_
#define KIP_TOOLS_COMMON_ORIGIN_LIST_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "msgbase/platform/short_string.h"
#include "msgbase/platform/stream.h"
#include "tools/common/origin_set.h"

namespace kip {

// Cleans one origin text for the set: blanks and tabs are trimmed from both
// ends, and a text that was nothing but blanks and tabs becomes " ". The
// result is what the collector keeps; an empty text stays empty. It is a
// short string, so that cleaning the origin of every message read costs no
// heap allocation.
quib::String255 CleanOrigin(std::string_view text);

// Adds the lines of the list file at path to set. Empty lines (two line ends
// in a row) are skipped; every other line is cut to 255 bytes and cleaned.
// Returns false when the file cannot be opened or a read fails before its
// end, with errno set to the stream's error where it has one; the set may
// then hold part of the file, and the caller must not store it over the
// list.
bool LoadOrigins(std::string_view path, OriginSet& set);

// The same for the list file open as fd, read from its start whatever fd's
// offset; fd stays open and keeps its offset.
bool LoadOrigins(int fd, OriginSet& set);

// Adds the lines of the list held in data, from its current position to its
// end, with the rules of LoadOrigins.
void ReadOriginLines(quib::MemoryStream& data, OriginSet& set);

// Writes the texts of set to out, sorted, each followed by CR LF.
void WriteOriginLines(const OriginSet& set, quib::Stream& out);
// The same for texts sorted already.
void WriteOriginLines(const OriginSet::SortedView& sorted, quib::Stream& out);
// The number of bytes WriteOriginLines writes for sorted.
std::int64_t ListBytes(const OriginSet::SortedView& sorted);

// Replaces the list file at path with the texts of set, sorted, each followed
// by CR LF, under the list's lock (waiting for it up to kListLockWait), the
// way StoreList does; when path is a symbolic link the file it points to is
// replaced, and a missing list is created. Returns false, with the old list
// untouched and no file left behind, when the list cannot be stored.
bool StoreOrigins(std::string_view path, const OriginSet& set);

// The file that path names after following symbolic links (the path itself
// when it is no link). A link to a missing file gives that file's path.
std::string ResolveListPath(std::string_view path);

// The directory that holds the file at path: "." for a bare name, "/" for a
// name in the root, otherwise everything before the last '/'.
std::string ListDirectoryOf(std::string_view path);

}  // namespace kip

#endif  // KIP_TOOLS_COMMON_ORIGIN_LIST_H_
