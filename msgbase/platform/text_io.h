// Text lines and NUL-terminated strings over streams, and a byte-pattern
// search through a whole stream.
//
// The readers never report an error: reaching the end of the stream is how
// the last line ends. When a reader reaches the end (or finds the stream's
// status already set) it clears the status and leaves the position at the
// end of the stream, so a caller reads lines while GetPos() < GetSize().
// Results are short strings: bytes past the 255th of a line are read and
// dropped. Every function given a null stream does nothing.
#ifndef KIP_MSGBASE_PLATFORM_TEXT_IO_H_
#define KIP_MSGBASE_PLATFORM_TEXT_IO_H_

#include <cstdint>
#include <string_view>

#include "msgbase/platform/short_string.h"
#include "msgbase/platform/stream.h"

namespace quib {

// Reads the next line into line (emptied first). CR, LF, CR LF and LF CR
// each end one line, so CR CR and LF LF end two lines, the second empty. NUL
// and Ctrl-Z are ordinary characters. The position ends behind the line
// break. stream is borrowed for the call.
void ReadLine(Stream* stream, String255& line);

// Writes the bytes of text, then the bytes of terminator (CR, CR LF, a NUL,
// or whatever the caller passes).
void WriteLine(Stream* stream, std::string_view text, std::string_view terminator);

// Reads the line that ends just before the current position (its first 255
// bytes) and moves the position to the first byte of the line break in
// front of it (a CR LF or LF CR pair counts as one break). A line at the
// start of the stream leaves the position at 0, or at 1 when the stream
// begins with a single line break; a caller walking backwards stops at 0 or
// 1. At position 0 line is empty and nothing moves. A stream whose status is
// set gives an empty line and is left as it is.
void ReadLineBackward(Stream* stream, String255& line);

// Reads a string ended by NUL or CR (either ends it; the terminator is
// consumed) into text (emptied first).
void ReadCString(Stream* stream, String255& text);

// Finds the first occurrence of pattern that starts at or after the current
// position and lies wholly within the stream. exact compares bytes as they
// are; otherwise bytes equal after UpCase866 match too. On a match the
// stream is positioned right after it and the offset of its first byte is
// returned; otherwise -1 and the position is unspecified. An empty pattern,
// or a stream whose status is set, finds nothing.
[[nodiscard]] std::int32_t FindPattern(Stream* stream, std::string_view pattern, bool exact);

// FindPattern reads a stream that is not in memory in chunks of this many
// bytes plus the pattern's length, overlapping by the length less one.
inline constexpr std::int32_t kFindChunk = 32768;

}  // namespace quib

#endif  // KIP_MSGBASE_PLATFORM_TEXT_IO_H_
