// Object, stream and file utilities shared by the library and kip: releasing
// owned objects, editing a seekable stream in place, a fixed-width number
// text, and the file-system tests and actions of the library.
#ifndef KIP_MSGBASE_PLATFORM_UTILS_H_
#define KIP_MSGBASE_PLATFORM_UTILS_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "msgbase/platform/ptr_list.h"
#include "msgbase/platform/short_string.h"
#include "msgbase/platform/stream.h"

namespace quib {

// Destroys the owned object, if any, and leaves the pointer null.
template <typename T, typename D>
void DisposeAndNil(std::unique_ptr<T, D>& p) {
  p.reset();
}

// The stream editors work on a borrowed stream (null is refused) through a
// temporary memory stream, and return false when they did their work, true
// when they refused and left the stream untouched. Errors of the stream while
// copying are not checked. Positions are 0-based.

// Opens a gap of len zero bytes at position at; the bytes from at on move
// behind it. A position at or behind at moves by len. Refused when at is
// negative or beyond the end. A len of 0 or less inserts nothing.
bool InsertGap(Stream* s, std::int32_t at, std::int32_t len);

// Removes the bytes at positions from .. to - 1. A position inside the range
// becomes from; one behind it moves back by to - from. Refused when from is
// negative, from > to, to is beyond the end, or the bytes that remain are
// more than FreeHeap().
bool CutRange(Stream* s, std::int32_t from, std::int32_t to);

// Removes several ranges in one pass. A RangeItem names the bytes numbered
// start .. stop when the first byte is numbered 1 (positions start - 1 ..
// stop - 1); a range that begins right where the previous one ended is cut
// from there. Items with start > stop are skipped; the first item reaching
// beyond the end ends the list. Overlapping ranges cut their union. Refused
// when the list is empty or the stream is larger than FreeHeap(). The
// position is then the end of the stream.
bool CutRanges(Stream* s, const SortedPtrList<RangeItem>& list);

// The last width digits of value, padded on the left with '0' to width
// characters: ZeroPadInt(7, 2) is "07", ZeroPadInt(1999, 2) is "99". A width
// of 0 or less gives the empty string.
String255 ZeroPadInt(std::int32_t value, std::int32_t width);

// Creates every missing directory level of the directory part of path (up to
// its last '/'), walking from the root for an absolute path and from the
// current directory otherwise; empty levels ("a//b") are skipped. Stops with
// false at the first level it cannot create; the levels made before stay.
// True when there is nothing to create.
bool ForceDirectories(std::string_view path);

// True when path names a directory. One trailing '/' is ignored ("/" stays
// the root); the empty path means the current directory.
bool DirExists(std::string_view path);

// True only when path names a regular file (not a directory, FIFO, socket or
// device), so that nothing ever opens a FIFO and blocks.
bool FileExists(std::string_view path);

// True when anything at all is at path: a file of any kind, a directory, or
// a symbolic link, even one that points nowhere. A path the system cannot
// take (too long, a NUL inside) counts as present, so that nothing is ever
// created in its place.
bool PathPresent(std::string_view path);

// Deletes path when it is a regular file; every failure is ignored.
void EraseFile(std::string_view path);

}  // namespace quib

#endif  // KIP_MSGBASE_PLATFORM_UTILS_H_
