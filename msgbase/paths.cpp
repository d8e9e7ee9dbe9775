/*
 * Splits a path into directory, file name, base name and extension, and adds or drops a trailing
 * separator; the first two part at the last member of PathDelims, the extension follows the last
 * dot.
 */
#include "msgbase/paths.h"

#include <cstddef>

namespace quib {
namespace {

// Index of the last member of PathDelims in path, or npos.
std::size_t LastDelim(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (PathDelims.Contains(path[i - 1])) {
      return i - 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

bool HasExt(std::string_view path, int& dotPos) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) {
    dotPos = 0;
    return false;
  }
  // dotPos is set even when false is returned; a dot followed by a kPathSeparator belongs to a
  // directory name, not an extension.
  dotPos = static_cast<int>(dot + 1);
  return path.find(kPathSeparator, dot) == std::string_view::npos;
}

bool HasExt(std::string_view path) {
  int dotPos = 0;
  return HasExt(path, dotPos);
}

String255 ExtOf(std::string_view path) {
  int dotPos = 0;
  if (!HasExt(path, dotPos)) {
    return {};
  }
  return String255(path.substr(static_cast<std::size_t>(dotPos)));
}

String255 DirOf(std::string_view path) {
  const std::size_t at = LastDelim(path);
  if (at == std::string_view::npos) {
    return {};
  }
  // A delimiter at index 0 is kept, so a file at the root gives that delimiter, not an empty
  // directory.
  if (at == 0) {
    return String255(path.substr(0, 1));
  }
  return String255(path.substr(0, at));
}

String255 FileNameOf(std::string_view path) {
  const std::size_t at = LastDelim(path);
  return String255(at == std::string_view::npos ? path : path.substr(at + 1));
}

String255 NameOf(std::string_view path) {
  String255 name = FileNameOf(path);
  // The first dot is used, so "a.tar.gz" gives "a".
  const std::size_t dot = name.view().find('.');
  if (dot != std::string_view::npos) {
    name.Truncate(dot);
  }
  return name;
}

String255 AddTrailingSlash(std::string_view path) {
  String255 result = path;
  // Any member of PathDelims counts as already trailing.
  if (!result.empty() && !PathDelims.Contains(result.back())) {
    result.PushBack(kPathSeparator);
  }
  return result;
}

String255 StripTrailingSlash(std::string_view path) {
  String255 result = path;
  // Only one kPathSeparator is removed.
  if (!result.empty() && result.back() == kPathSeparator) {
    result.Truncate(result.size() - 1);
  }
  return result;
}

}  // namespace quib
