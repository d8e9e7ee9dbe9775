/*
 * Mounts a tmpfs over a test directory for the object's lifetime and keeps the strerror text when
 * the mount fails. It offers two ways to make writes fail there: remounting read-only, or filling
 * the space with one file.
 */
#include "testing/small_file_system.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace quib::testing {

SmallFileSystem::SmallFileSystem(const std::string& at, const std::string& options) : at_(at) {
  if (mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) == 0) {
    mounted_ = true;
  } else {
    error_ = std::strerror(errno);
  }
}

SmallFileSystem::~SmallFileSystem() {
  if (mounted_) {
    umount2(at_.c_str(), MNT_DETACH);
  }
}

bool SmallFileSystem::MakeReadOnly() {
  return mounted_ && mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

bool SmallFileSystem::Fill(const std::string& name, std::int64_t freeBytes) {
  const std::string path = at_ + "/" + name;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    return false;
  }
  const std::vector<char> block(4096, 'f');
  std::int64_t size = 0;
  // Bounded by the file system's size: every round takes a block or ends.
  for (;;) {
    const ssize_t n = write(fd, block.data(), block.size());
    if (n <= 0) {
      break;
    }
    size += n;
  }
  // Cutting the full file to its size minus freeBytes hands that space back. For example, 262144
  // bytes written with freeBytes 8192 leaves a 253952-byte file. A freeBytes larger than what was
  // written empties the file.
  const bool cut = ftruncate(fd, size > freeBytes ? size - freeBytes : 0) == 0;
  close(fd);
  return cut;
}

bool MountRequired() {
  const char* required = std::getenv("KIP_REQUIRE_MOUNT");
  return required != nullptr && std::string(required) == "1";
}

}  // namespace quib::testing
