// Taking path texts apart: directory, file name, name and extension, and the
// trailing separator. Paths are whole: nothing here cuts a path to a short
// string's 255 bytes, so a path of any length the system takes comes back
// unchanged. '/' (kPathSeparator) separates directories and there are no
// drive letters. PathDelims decides what ends a directory part.
#ifndef KIP_MSGBASE_PLATFORM_PATHS_H_
#define KIP_MSGBASE_PLATFORM_PATHS_H_

#include <string>
#include <string_view>

#include "msgbase/platform/strings.h"

namespace quib {

// True when the last part of path has an extension: there is a dot and no
// separator follows it. dotPos receives the 1-based position of the last dot
// of path, or 0 when it has none.
bool HasExt(std::string_view path, int& dotPos);
[[nodiscard]] bool HasExt(std::string_view path);

// The characters after the last dot, or empty when HasExt is false.
[[nodiscard]] std::string ExtOf(std::string_view path);

// The directory part: empty for a bare name ("x.pkt"), the separator alone
// for a name in the root ("/x.pkt" gives "/"), otherwise everything before
// the last separator ("in/x.pkt" gives "in").
[[nodiscard]] std::string DirOf(std::string_view path);

// The characters after the last member of PathDelims: the whole last part.
[[nodiscard]] std::string FileNameOf(std::string_view path);

// FileNameOf, cut before its first dot ("my.base.jhr" gives "my").
[[nodiscard]] std::string NameOf(std::string_view path);

// path with a separator appended, unless its last character is a member of
// PathDelims; the empty path stays empty, so DirOf(name) + a file name is the
// bare file name.
[[nodiscard]] std::string AddTrailingSlash(std::string_view path);

// path without one trailing separator ("/" gives the empty path).
[[nodiscard]] std::string StripTrailingSlash(std::string_view path);

}  // namespace quib

#endif  // KIP_MSGBASE_PLATFORM_PATHS_H_
