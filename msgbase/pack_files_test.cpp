#include "msgbase/pack_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "testing/fixtures.h"

namespace quib {
namespace {

// A file of 3 MB whose every byte tells its offset, read in an order that
// goes forward, jumps back, skips ahead and ends at the end of the file:
// each read gives the file's bytes whether it comes from the window or from
// the file, and a read past the end fails.
TEST(ReadWindowTest, GivesTheFileBytesInAnyOrder) {
  const testing::TempDir dir;
  const std::string path = dir.File("data");
  constexpr std::size_t kSize = 3U * 1024U * 1024U + 17U;
  std::string bytes(kSize, '\0');
  for (std::size_t i = 0; i < kSize; ++i) {
    bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  }
  ASSERT_TRUE(testing::WriteFile(path, bytes));
  const FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(fd.get(), 0);
  ReadWindow window(fd.get(), kSize);
  struct Read {
    std::uint64_t offset;
    std::size_t size;
    bool ok;
  };
  const Read kReads[] = {
      {0, 256, true},
      {256, 28, true},
      {284, 4000, true},
      {1048000, 2000, true},
      {100, 10, true},
      {110, 600000, true},
      {2000000, 700000, true},
      {2700000, 20, true},
      {kSize - 5, 5, true},
      {kSize - 5, 6, false},
      {kSize + 1, 0, false},
      {1048576, 1048576, true},
      {5, 0, true},
      {3000000, 28, true},
      {3000028, 100000, true},
  };
  for (const Read& r : kReads) {
    SCOPED_TRACE(std::to_string(r.offset) + "+" + std::to_string(r.size));
    std::vector<std::byte> out(r.size, std::byte{0x55});
    ASSERT_EQ(window.Read(r.offset, out), r.ok);
    if (r.ok) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), out.size()),
                bytes.substr(r.offset, r.size));
    }
  }
}

}  // namespace
}  // namespace quib
