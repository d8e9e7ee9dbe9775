#include "msgbase/platform/pack_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>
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

bool IsLink(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A link planted where a pack writes a new file is replaced by a file of
// the pack's own; the file it pointed at is untouched.
TEST(PackOutputTest, ReplacesALinkAndNeverWritesThroughIt) {
  const testing::TempDir dir;
  const std::string victim = dir.File("victim");
  ASSERT_TRUE(testing::WriteFile(victim, "secret"));
  const std::string path = dir.File("area.jhr.new");
  ASSERT_EQ(symlink("victim", path.c_str()), 0);
  {
    PackOutput out(path, 0600);
    const std::string text = "packed";
    out.Write(std::as_bytes(std::span(text)));
    ASSERT_TRUE(out.Finish());
  }
  EXPECT_EQ(testing::ReadFile(victim), "secret");
  EXPECT_FALSE(IsLink(path));
  EXPECT_EQ(testing::ReadFile(path), "packed");
}

// Recovery from markers as found: the earlier form (one name a line) is
// finished; one of that form whose names do not start with the stem's
// name (the stem holds a line end) is refused, as is a new file that is a
// link; neither changes a file.
TEST(RecoverPackTest, FinishesWhatItCanReadAndRefusesTheRest) {
  struct Case {
    const char* what;
    std::string stemName;
    std::string marker;  // "%" stands for the stem's name
    bool newIsLink;
    bool recovered;
  };
  const Case kCases[] = {
      {"earlier form", "area", "%.jdx\n%.jhr\nend\n", false, true},
      {"earlier form, a line end in the name", "ar\nea", "%.jdx\n%.jhr\nend\n", false, false},
      {"marker not whole", "area", "%.jdx\n%.jhr\n", false, false},
      {"a new file that is a link", "area", "%.jdx\n%.jhr\nend\n", true, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const testing::TempDir dir;
    const std::string stem = dir.File(c.stemName);
    const std::vector<std::string> files = {stem + ".jdx", stem + ".jhr"};
    for (const std::string& file : files) {
      ASSERT_TRUE(testing::WriteFile(file, "old"));
      ASSERT_TRUE(testing::WriteFile(file + ".new", "new"));
    }
    ASSERT_TRUE(testing::WriteFile(dir.File("victim"), "secret"));
    if (c.newIsLink) {
      ASSERT_EQ(unlink((files[0] + ".new").c_str()), 0);
      ASSERT_EQ(symlink("victim", (files[0] + ".new").c_str()), 0);
    }
    std::string marker;
    for (const char ch : std::string(c.marker)) {
      marker += ch == '%' ? c.stemName : std::string(1, ch);
    }
    ASSERT_TRUE(testing::WriteFile(stem + ".pack", marker));
    EXPECT_EQ(RecoverPack(stem, files), c.recovered);
    for (const std::string& file : files) {
      EXPECT_FALSE(IsLink(file));
      EXPECT_EQ(testing::ReadFile(file), c.recovered ? "new" : "old");
    }
    EXPECT_EQ(testing::PathExists(stem + ".pack"), !c.recovered);
    EXPECT_EQ(testing::ReadFile(dir.File("victim")), "secret");
  }
}

// Names too long for a suffix are shortened within the longest file name,
// the same way each time, and differ for stems that differ only at their
// end.
TEST(PackNamesTest, StayWithinTheLongestFileName) {
  const std::string longStem = "/d/" + std::string(251, 'x');
  const std::string other = "/d/" + std::string(250, 'x') + "y";
  for (const std::string& path : {PackNewPath(longStem + ".jhr"), PackMarkerPath(longStem)}) {
    EXPECT_EQ(path.substr(0, 3), "/d/");
    EXPECT_LE(path.size() - 3, 255U);
  }
  EXPECT_EQ(PackNewPath(longStem + ".jhr"), PackNewPath(longStem + ".jhr"));
  EXPECT_NE(PackNewPath(longStem + ".jhr"), PackNewPath(other + ".jhr"));
  EXPECT_EQ(PackNewPath("/d/area.jhr"), "/d/area.jhr.new");
  EXPECT_EQ(PackMarkerPath("area"), "area.pack");
}

}  // namespace
}  // namespace quib
