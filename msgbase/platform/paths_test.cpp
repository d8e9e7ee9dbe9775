/*
 * Table-driven checks of the path helpers: each case gives a path with its expected extension,
 * directory, file name, name or trailing-slash result. Further tests confirm that very long paths
 * come back whole, and that joining DirOf and a file name rebuilds the path.
 */
#include "msgbase/platform/paths.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quib {
namespace {

TEST(PathsTest, ExtensionUsesTheLastDotOfTheLastPart) {
  struct Case {
    std::string_view path;
    bool has;
    int dotPos;
    std::string_view ext;
  };
  // dotPos is the 1-based index of the last dot of the whole path, so "a.b/c.d" gives 6. A
  // trailing dot gives true with an empty extension.
  const Case kCases[] = {
      {"in/0000ffff.pkt", true, 12, "pkt"},
      {"my.base.jhr", true, 8, "jhr"},
      {"/var/mail/base", false, 0, ""},
      {"/var/mail.d/base", false, 10, ""},  // the dot is in a directory
      {"name.", true, 5, ""},
      {".profile", true, 1, "profile"},
      {"dir/", false, 0, ""},
      {"", false, 0, ""},
      {"a.b/c.d", true, 6, "d"},
  };
  for (const Case& c : kCases) {
    // Starts at -1 so that each case proves HasExt writes dotPos, 0 included.
    int dotPos = -1;
    EXPECT_EQ(HasExt(c.path, dotPos), c.has) << c.path;
    EXPECT_EQ(dotPos, c.dotPos) << c.path;
    EXPECT_EQ(HasExt(c.path), c.has) << c.path;
    EXPECT_EQ(ExtOf(c.path), c.ext) << c.path;
  }
}

TEST(PathsTest, DirectoryFileNameAndName) {
  struct Case {
    std::string_view path, dir, fileName, name;
  };
  // A trailing separator leaves an empty file name. A doubled one stays partly in the directory,
  // because the cut is at the last delimiter: "a//b" gives "a/".
  const Case kCases[] = {
      {"/x.pkt", "/", "x.pkt", "x"},
      {"in/x.pkt", "in", "x.pkt", "x"},
      {"x.pkt", "", "x.pkt", "x"},
      {"/var/spool/in/0000FFFF.PKT", "/var/spool/in", "0000FFFF.PKT", "0000FFFF"},
      {"/var/spool/", "/var/spool", "", ""},
      {"/", "/", "", ""},
      {"", "", "", ""},
      {"bases/my.base.jhr", "bases", "my.base.jhr", "my"},
      {"a//b", "a/", "b", "b"},
      {"c:\\in\\x.pkt", "", "c:\\in\\x.pkt", "c:\\in\\x"},  // no drives or backslashes here
      {std::string_view("ab\0cd", 5), "ab", "cd", "cd"},    // NUL ends a directory part too
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(DirOf(c.path), c.dir) << c.path;
    EXPECT_EQ(FileNameOf(c.path), c.fileName) << c.path;
    EXPECT_EQ(NameOf(c.path), c.name) << c.path;
  }
}

TEST(PathsTest, FileNameOfKeepsTheWholeLastPart) {
  const std::string longName(70, 'n');
  EXPECT_EQ(FileNameOf("/in/" + longName + ".pkt"), longName + ".pkt");
  EXPECT_EQ(NameOf("/in/" + longName + ".pkt"), longName);
  const std::string maxName(255, 'm');
  EXPECT_EQ(FileNameOf("in/" + maxName), maxName);
}

TEST(PathsTest, PathsLongerThanAShortStringStayWhole) {
  // A path of nested directories far beyond 255 bytes, as Linux allows.
  std::string dir;
  for (int i = 0; i < 20; ++i)
    dir += "/" + std::string(200, static_cast<char>('a' + i));
  const std::string path = dir + "/0000ffff.pkt";
  // Twenty parts of 201 bytes plus the 13-byte file part give 4033 bytes, so this guards the
  // premise of the test.
  ASSERT_GT(path.size(), 4000U);
  EXPECT_EQ(DirOf(path), dir);
  EXPECT_EQ(AddTrailingSlash(dir), dir + "/");
  EXPECT_EQ(StripTrailingSlash(dir + "/"), dir);
  EXPECT_EQ(AddTrailingSlash(DirOf(path)) + FileNameOf(path), path);
  EXPECT_EQ(ExtOf(path), "pkt");
}

TEST(PathsTest, TrailingSlash) {
  struct Case {
    std::string_view path, added, stripped;
  };
  // The NUL case is a delimiter to AddTrailingSlash but no separator to StripTrailingSlash, so
  // neither changes it.
  const Case kCases[] = {
      {"", "", ""},
      {"in", "in/", "in"},
      {"in/", "in/", "in"},
      {"/", "/", ""},
      {"/var/mail", "/var/mail/", "/var/mail"},
      {"in//", "in//", "in/"},  // only one separator goes
      {std::string_view("in\0", 3), std::string_view("in\0", 3), std::string_view("in\0", 3)},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(AddTrailingSlash(c.path), c.added) << c.path;
    EXPECT_EQ(StripTrailingSlash(c.path), c.stripped) << c.path;
  }
}

TEST(PathsTest, JoiningTheDirectoryOfABareNameGivesTheBareName) {
  struct Case {
    std::string_view path, joined;
  };
  const Case kCases[] = {
      {"x.pkt", "y.pkt"}, {"in/x.pkt", "in/y.pkt"}, {"/x.pkt", "/y.pkt"}, {"/a/b/x", "/a/b/y.pkt"}};
  for (const Case& c : kCases) {
    // A bare name's DirOf is empty and AddTrailingSlash keeps it empty, so the join gives "y.pkt"
    // rather than a rooted "/y.pkt".
    std::string joined = AddTrailingSlash(DirOf(c.path));
    joined += "y.pkt";
    EXPECT_EQ(joined, c.joined) << c.path;
  }
}

}  // namespace
}  // namespace quib
