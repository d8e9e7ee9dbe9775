/*
 * Splits path texts by scanning them from the end. DirOf and FileNameOf cut at the delimiter
 * LastDelim finds, NameOf cuts FileNameOf again, and ExtOf slices at the position HasExt reports.
 */
#include "msgbase/platform/paths.h"

#include <cstddef>

namespace quib {
namespace {

// Index of the last member of PathDelims in path, or npos.
std::size_t LastDelim(std::string_view path) {
  // Counts down from the size so that i - 1 never underflows; an empty path skips the loop and
  // gives npos.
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
  // Set even when a separator follows the dot: "/var/mail.d/base" gets 10 and a false result.
  dotPos = static_cast<int>(dot + 1);
  return path.find(kPathSeparator, dot) == std::string_view::npos;
}

bool HasExt(std::string_view path) {
  int dotPos = 0;
  return HasExt(path, dotPos);
}

std::string ExtOf(std::string_view path) {
  int dotPos = 0;
  if (!HasExt(path, dotPos)) {
    return {};
  }
  // dotPos is 1-based, so as an index it points just past the dot: "my.base.jhr" gives 8 and
  // "jhr".
  return std::string(path.substr(static_cast<std::size_t>(dotPos)));
}

std::string DirOf(std::string_view path) {
  const std::size_t at = LastDelim(path);
  if (at == std::string_view::npos) {
    return {};
  }
  // Keeps the delimiter itself for a name in the root, since a cut before index 0 would give the
  // empty result of a bare name.
  if (at == 0) {
    return std::string(path.substr(0, 1));
  }
  return std::string(path.substr(0, at));
}

std::string FileNameOf(std::string_view path) {
  const std::size_t at = LastDelim(path);
  return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

std::string NameOf(std::string_view path) {
  std::string name = FileNameOf(path);
  const std::size_t dot = name.find('.');
  if (dot != std::string::npos) {
    name.resize(dot);
  }
  return name;
}

std::string AddTrailingSlash(std::string_view path) {
  std::string result(path);
  if (!result.empty() && !PathDelims.Contains(result.back())) {
    result.push_back(kPathSeparator);
  }
  return result;
}

std::string StripTrailingSlash(std::string_view path) {
  std::string result(path);
  // Only kPathSeparator is removed here, while AddTrailingSlash tests PathDelims, so a path ending
  // in NUL passes through both unchanged.
  if (!result.empty() && result.back() == kPathSeparator) {
    result.pop_back();
  }
  return result;
}

}  // namespace quib
