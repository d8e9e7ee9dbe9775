/*
 * Makes uniquely named temporary files and directories under $TMPDIR or /tmp, and their
 * destructors remove them. A file is created and filled with the given bytes in its constructor. A
 * failure to create or write prints the system error and exits.
 */
#include "bench/support/scratch_file.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace kip::bench {
namespace {

// $TMPDIR, or /tmp when it is unset or empty.
std::string TemporaryDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

}  // namespace

ScratchFile::ScratchFile(std::string_view stem, std::string_view bytes) {
  std::string pattern = TemporaryDirectory() + "/" + std::string(stem) + "-XXXXXX.pkt";
  // mkstemps rewrites the name in place, so it needs a writable NUL-terminated buffer.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // A suffix length of 4 keeps ".pkt" after the six X's that are replaced.
  const int fd = ::mkstemps(name.data(), 4);
  if (fd < 0) {
    std::perror("mkstemps");
    std::exit(1);
  }
  path_ = name.data();
  std::size_t done = 0;
  // write may take fewer bytes than asked, so this loops until all are written.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      std::perror(path_.c_str());
      std::exit(1);
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

ScratchFile::~ScratchFile() {
  ::unlink(path_.c_str());
}

ScratchDirectory::ScratchDirectory(std::string_view stem) {
  std::string pattern = TemporaryDirectory() + "/" + std::string(stem) + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ec;
  // The error_code overload keeps remove_all from throwing inside the destructor.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace kip::bench
