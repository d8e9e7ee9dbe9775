/*
 * Helpers for tests: a self-removing scratch directory, whole-file reads and writes, existence
 * checks, and paths built from the compile-time macros KIP_SAMPLES_DIR and KIP_SOURCE_DIR.
 */
#include "testing/fixtures.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace quib::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp.
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kip-test-XXXXXX";
  // mkdtemp replaces the six X's in place, so pattern then holds the created path; failure aborts
  // the whole process instead of leaving path_ empty.
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing; entries that cannot be removed
  // stay behind without notice.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::File(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes;
  char block[65536];
  // The last, partial block fails read() yet still has gcount() > 0, so it is appended before the
  // loop ends; a file that fails to open yields an empty string.
  while (in.read(block, sizeof block) || in.gcount() > 0) {
    bytes.append(block, static_cast<std::size_t>(in.gcount()));
  }
  return bytes;
}

bool WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool PathExists(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling symlink counts as existing; any lookup
  // error counts as absent.
  return std::filesystem::symlink_status(path, ec).type() !=
             std::filesystem::file_type::not_found &&
         !ec;
}

bool CopyFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  return !ec;
}

std::string SamplePath(std::string_view relative) {
  return std::string(KIP_SAMPLES_DIR) + "/" + std::string(relative);
}

std::string MissingSamples() {
  std::error_code ec;
  // An error while checking also counts as missing.
  if (std::filesystem::is_directory(KIP_SAMPLES_DIR, ec)) {
    return {};
  }
  return std::string("no sample directory ") + KIP_SAMPLES_DIR +
         " (point the CMake variable KIP_SAMPLES_DIR at one to run this test)";
}

bool SamplesRequired() {
  const char* value = std::getenv("KIP_REQUIRE_SAMPLES");
  return value != nullptr && std::string_view(value) == "1";
}

std::string SourcePath(std::string_view relative) {
  return std::string(KIP_SOURCE_DIR) + "/" + std::string(relative);
}

std::vector<std::string> EntryNames(const TempDir& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.path().c_str());
  // When opendir fails, d is null and the loop never runs, giving an empty list.
  while (const dirent* e = d != nullptr ? readdir(d) : nullptr) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  if (d != nullptr) closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace quib::testing
