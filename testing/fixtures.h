// Test fixtures shared by the unit tests: scratch directories, whole-file
// reads and writes, and the location of the sample bases.
#ifndef KIP_TESTING_FIXTURES_H_
#define KIP_TESTING_FIXTURES_H_

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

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
// The names of the entries of dir (without "." and ".."), sorted.
std::vector<std::string> EntryNames(const TempDir& dir);
// True when path names an existing file system entry of any kind.
bool PathExists(const std::string& path);
// Copies a file; returns false on failure.
bool CopyFile(const std::string& from, const std::string& to);

// Path of a file or folder below the shared sample directory.
std::string SamplePath(std::string_view relative);
// Empty when the shared sample directory exists; otherwise a message that
// names the missing directory.
std::string MissingSamples();
// True when the environment sets KIP_REQUIRE_SAMPLES to 1: a missing sample
// directory is then an error of the test run rather than a reason to skip.
bool SamplesRequired();
// Path of a file or folder below the source tree.
std::string SourcePath(std::string_view relative);

}  // namespace quib::testing

// The first statement of every test that reads the shared sample directory.
// When the directory is absent the test ends there: skipped, with a message
// that names the directory, or failed when SamplesRequired(). Returns from
// the enclosing function, so it belongs in a test body or another function
// returning void.
#define SKIP_WITHOUT_SAMPLES()                                                                \
  do {                                                                                        \
    if (const std::string kipMissingSamples = ::quib::testing::MissingSamples();              \
        !kipMissingSamples.empty()) {                                                         \
      if (::quib::testing::SamplesRequired()) {                                               \
        FAIL() << kipMissingSamples << " (KIP_REQUIRE_SAMPLES=1 makes its absence an error)"; \
      }                                                                                       \
      GTEST_SKIP() << kipMissingSamples;                                                      \
    }                                                                                         \
  } while (false)

#endif  // KIP_TESTING_FIXTURES_H_
