#include "testing/sample_bases.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace quib::testing {
namespace {

// The sample folders of the formats, and how a base is found in them.
struct SampleFolder {
  const char* folder;     // below the sample directory
  const char* extension;  // a file with it is a base; empty: a directory of .msg files is
};
constexpr SampleFolder kFolders[] = {
    {"pkt", ".pkt"}, {"msgdir", ""}, {"jam", ".jhr"}, {"squish", ".sqd"}};

}  // namespace

std::vector<std::string> CopySampleBases(const TempDir& dir) {
  namespace fs = std::filesystem;
  std::vector<std::string> bases;
  if (!MissingSamples().empty()) return bases;
  const std::string root = dir.File("samples");
  std::error_code error;
  fs::copy(SamplePath(""), root, fs::copy_options::recursive, error);
  if (error) return bases;
  for (const SampleFolder& f : kFolders) {
    for (const auto& entry : fs::recursive_directory_iterator(root + "/" + f.folder, error)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file()) continue;
      if (*f.extension != '\0' && ext == f.extension) bases.push_back(entry.path().string());
      if (*f.extension == '\0' && ext == ".msg")
        bases.push_back(entry.path().parent_path().string());
    }
  }
  std::sort(bases.begin(), bases.end());
  bases.erase(std::unique(bases.begin(), bases.end()), bases.end());
  return bases;
}

}  // namespace quib::testing
