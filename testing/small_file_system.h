// A small tmpfs mounted over a test directory, for tests that need a file
// system that runs full or that cannot be written at all. Tests run as root,
// so permission bits make no file unwritable; a full or read-only file
// system does. Mounting needs the right to mount; without it a test skips
// visibly, and with KIP_REQUIRE_MOUNT=1 in the environment (as CI sets it)
// it fails instead.
#ifndef KIP_TESTING_SMALL_FILE_SYSTEM_H_
#define KIP_TESTING_SMALL_FILE_SYSTEM_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace quib::testing {

class SmallFileSystem {
 public:
  // Mounts a tmpfs with options (such as "size=256k") on the directory at,
  // which must exist, for as long as the object lives.
  SmallFileSystem(const std::string& at, const std::string& options);
  // Unmounts it (lazily, should a file still be open).
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  [[nodiscard]] bool mounted() const { return mounted_; }
  // Why mounting failed; empty when it did not.
  [[nodiscard]] const std::string& error() const { return error_; }

  // Makes the mounted file system read-only; false when that fails.
  bool MakeReadOnly();
  // Fills the file system with the file name below it until no block is
  // left, then gives back freeBytes (rounded down to whole blocks) by cutting
  // it. False when the file cannot be made.
  bool Fill(const std::string& name, std::int64_t freeBytes);

 private:
  std::string at_;
  bool mounted_ = false;
  std::string error_;
};

// True when KIP_REQUIRE_MOUNT=1 makes a missing mount an error.
bool MountRequired();

}  // namespace quib::testing

// Skips the test when fs could not be mounted, unless KIP_REQUIRE_MOUNT=1
// makes that an error.
#define KIP_SKIP_UNLESS_MOUNTED(fs)                                 \
  do {                                                              \
    if (!(fs).mounted()) {                                          \
      if (::quib::testing::MountRequired()) {                       \
        FAIL() << "cannot mount a tmpfs: " << (fs).error();         \
      }                                                             \
      GTEST_SKIP() << "cannot mount a tmpfs (" << (fs).error()      \
                   << "); KIP_REQUIRE_MOUNT=1 makes this an error"; \
    }                                                               \
  } while (false)

#endif  // KIP_TESTING_SMALL_FILE_SYSTEM_H_
