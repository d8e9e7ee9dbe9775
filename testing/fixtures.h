// Test fixtures shared by the unit tests: scratch directories, whole-file
// reads and writes, and the location of the sample bases.
#ifndef KIP_TESTING_FIXTURES_H_
#define KIP_TESTING_FIXTURES_H_

#include <string>
#include <string_view>

namespace quib::testing {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory, without a trailing slash.
  [[nodiscard]] const std::string& path() const { return path_; }
  // path() + "/" + name.
  [[nodiscard]] std::string File(std::string_view name) const;

 private:
  std::string path_;
};

// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Creates or replaces a file with bytes; returns false on failure.
bool WriteFile(const std::string& path, std::string_view bytes);
// True when path names an existing file system entry of any kind.
bool PathExists(const std::string& path);
// Copies a file; returns false on failure.
bool CopyFile(const std::string& from, const std::string& to);

// Path of a file or folder below the shared sample directory.
std::string SamplePath(std::string_view relative);
// Path of a file or folder below the source tree.
std::string SourcePath(std::string_view relative);

}  // namespace quib::testing

#endif  // KIP_TESTING_FIXTURES_H_
