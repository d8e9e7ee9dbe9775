// The one table of formats: the only place outside the format folders that
// knows which formats there are.
#include "msgbase/base_format.h"

#include <array>

#include "msgbase/formats/jam/jam_format.h"
#include "msgbase/formats/msgdir/msgdir_format.h"
#include "msgbase/formats/pkt/pkt_format.h"
#include "msgbase/formats/squish/squish_format.h"
#include "msgbase/platform/paths.h"
#include "msgbase/platform/utils.h"

namespace quib {
namespace {

// Upper-cases only ASCII a to z and leaves every other byte, non-ASCII ones included, as it is, so
// matches do not depend on the locale.
char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}

// Different lengths fail at once, so "jam" matches "JAM" but not "jam ".
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

std::string Upper(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    c = UpperAscii(c);
  return result;
}

}  // namespace

// A function-local static array, so the span it returns stays valid for the whole run; its order
// is the order in which naming tries the formats.
std::span<const FormatDescriptor* const> BaseFormats() {
  static constexpr std::array<const FormatDescriptor*, 4> kTable = {&kPacketFormat, &kMsgDirFormat,
                                                                    &kJamFormat, &kSquishFormat};
  return kTable;
}

const FormatDescriptor* FormatOfLetter(char c) {
  // A format without a symbol stores '\0' there, so a '\0' would otherwise match the first such
  // format.
  if (c == '\0') return nullptr;
  for (const FormatDescriptor* format : BaseFormats()) {
    if (UpperAscii(c) == format->letter || c == format->symbol) return format;
  }
  return nullptr;
}

const FormatDescriptor* FormatOfScheme(std::string_view scheme) {
  for (const FormatDescriptor* format : BaseFormats()) {
    if (SameIgnoringCase(scheme, format->scheme)) return format;
  }
  return nullptr;
}

const FormatDescriptor* FormatOfExtension(std::string_view ext) {
  // An empty extension is refused before the scan, so it never matches.
  if (ext.empty()) return nullptr;
  for (const FormatDescriptor* format : BaseFormats()) {
    for (std::string_view known : format->namingExtensions) {
      if (SameIgnoringCase(ext, known)) return format;
    }
  }
  return nullptr;
}

std::string_view FormatName(const FormatDescriptor* format) {
  return format == nullptr ? "unknown" : format->name;
}

// Each extension is probed as given, then upper-cased. For stem "/b/area" and ext "sqd" that is
// "/b/area.sqd", then "/b/area.SQD". The second probe is skipped when upper-casing changes
// nothing, so the same path is not listed twice.
std::vector<std::string> FilesBesideStem(std::string_view stem,
                                         std::span<const std::string_view> exts) {
  std::vector<std::string> files;
  for (std::string_view ext : exts) {
    std::string lower(stem);
    lower += '.';
    lower += ext;
    if (PathPresent(lower)) files.push_back(lower);
    std::string upper(stem);
    upper += '.';
    upper += Upper(ext);
    if (upper != lower && PathPresent(upper)) files.push_back(upper);
  }
  return files;
}

std::string FilePathForOpen(std::string_view path) {
  return AddTrailingSlash(DirOf(path)) + FileNameOf(path);
}

}  // namespace quib
